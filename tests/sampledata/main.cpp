// Writes the sample program folder's Data files and the simulator scenario used by the demo:
//   sampledata --data DIR --scenario FILE
#include "tests/support/SampleData.h"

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
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QStringLiteral("--data"))
            data = args[i + 1];
        else if (args[i] == QStringLiteral("--scenario"))
            scenario = args[i + 1];
    }
    if (data.isEmpty() || scenario.isEmpty()) {
        std::fprintf(stderr, "usage: sampledata --data DIR --scenario FILE\n");
        return 2;
    }
    QDir().mkpath(data);
    SampleData::writeDataFolder(QDir(data).absolutePath() + QDir::separator());
    QFile file(scenario);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(scenario));
        return 1;
    }
    file.write(QJsonDocument(SampleData::scenario()).toJson());
    return 0;
}
