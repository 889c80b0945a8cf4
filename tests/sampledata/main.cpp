// Writes the sample program folder's Data files and the simulator scenario used by the demo:
//   sampledata --data DIR --scenario FILE [--backup DIR] [--server 2008R2|2012|2016|2019|2022]
// --backup creates the folder and makes it the server's default backup folder; --server picks the version
// the simulator plays (2008 R2 when not given).
#include "tests/support/SampleData.h"
#include "tests/support/ServerVersions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString data;
    QString scenario;
    QString backup;
    QString server = QStringLiteral("2008R2");
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QStringLiteral("--data"))
            data = args[i + 1];
        else if (args[i] == QStringLiteral("--scenario"))
            scenario = args[i + 1];
        else if (args[i] == QStringLiteral("--backup"))
            backup = args[i + 1];
        else if (args[i] == QStringLiteral("--server"))
            server = args[i + 1];
    }
    const ServerVersion *version = nullptr;
    for (const ServerVersion &v : serverVersions())
        if (server == QLatin1String(v.name))
            version = &v;
    if (data.isEmpty() || scenario.isEmpty() || !version) {
        std::fprintf(stderr,
                     "usage: sampledata --data DIR --scenario FILE [--backup DIR] "
                     "[--server 2008R2|2012|2016|2019|2022]\n");
        return 2;
    }
    QDir().mkpath(data);
    SampleData::writeDataFolder(QDir(data).absolutePath() + QDir::separator());
    QFile file(scenario);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(scenario));
        return 1;
    }
    if (!backup.isEmpty())
        QDir().mkpath(backup);
    const QString backupFolder = backup.isEmpty() ? QString() : QDir(backup).absolutePath();
    file.write(QJsonDocument(withServerVersion(SampleData::scenario(), *version, backupFolder)).toJson());
    return 0;
}
