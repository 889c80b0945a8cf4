// The backup before a run and the restore of the way back, for every account set of the demo, against the
// simulator playing the demo's server (SQL Server 2008 R2, its default backup folder taken from the registry):
// the same calls the tool makes, timed over several rounds. Prints figures only; never fails on them.

#include "bench/Median.h"
#include "db/ADOConnection.h"
#include "db/ProgramFolder.h"
#include "db/Settings.h"
#include "db/ToolError.h"
#include "tests/support/SampleData.h"
#include "tests/support/ServerVersions.h"
#include "tests/support/SimServer.h"
#include "upgrade/AccountBackup.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int rounds = 5;

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString backupFolder = dir.path() + QStringLiteral("/backup");
    QDir().mkpath(backupFolder);
    QDir().mkpath(dir.path() + QStringLiteral("/program/Data"));
    setProgramFolder(dir.path() + QStringLiteral("/program"));
    setSettingsLocation(dir.path() + QStringLiteral("/settings.ini"));

    const QJsonObject scenario = withServerVersion(SampleData::scenario(), serverVersions().constFirst(), backupFolder);
    try {
        SimServer sim(scenario);
        QFile config(dir.path() + QStringLiteral("/program/CONFIG.INI"));
        if (!config.open(QIODevice::WriteOnly))
            return 1;
        config.write(QStringLiteral("[SERVER]\nPort=%1\nOdbcDriver=FreeTDS\n").arg(sim.port()).toUtf8());
        config.close();
        SaveConnectionString({ QStringLiteral("127.0.0.1"), QStringLiteral("master"), SampleData::kLogin,
                               SampleData::kPassword, QStringLiteral("False") });

        TADOConn connection;
        std::printf("%-16s %10s %12s %12s\n", "account set", "bytes", "backup ms", "restore ms");
        for (const QJsonValue &db : scenario.value(QStringLiteral("databases")).toArray()) {
            const QString name = db[QStringLiteral("name")].toString();
            if (!db.toObject().contains(QStringLiteral("sysdata")))
                continue; // not an account set: the tool never backs it up
            std::vector<double> backups;
            std::vector<double> restores;
            qint64 size = 0;
            for (int round = 0; round < rounds; ++round) {
                MasterConnection master(connection);
                AccountBackup backup(master);
                QElapsedTimer clock;
                clock.start();
                const AccountBackup::Taken taken = backup.take(name, QStringLiteral("bench%1").arg(round));
                backups.push_back(clock.nsecsElapsed() / 1e6);
                size = taken.size;
                clock.restart();
                const AccountBackup::Restored restored = backup.restore(name, taken.path);
                restores.push_back(clock.nsecsElapsed() / 1e6);
                if (!restored.ok)
                    std::fprintf(stderr, "restore of %s failed: %s\n", qPrintable(name), qPrintable(restored.error));
            }
            std::printf("%-16s %10lld %12.1f %12.1f\n", qPrintable(name), static_cast<long long>(size), median(backups),
                        median(restores));
        }
        std::printf("(medians of %d rounds; each restore includes the header check, offline and restore statements)\n",
                    rounds);
    } catch (const ToolError &error) {
        std::fprintf(stderr, "backup_restore: %s\n", error.what());
        return 1;
    }
    return 0;
}
