// A run over many account sets: 200 account sets at 13.5 upgraded to 17.5 by AccountSetUpgrade with the demo's small
// scripts, backups off, against the simulator on 127.0.0.1. Prints the wall time and the client's CPU time per
// account set, the batches and logins the tool adds beside the scripts' own, and the peak memory as the run goes,
// so that growth with the number of account sets shows. Prints figures only; never fails on them.

#include "db/ADOConnection.h"
#include "db/ProgramFolder.h"
#include "db/Settings.h"
#include "tests/support/SampleData.h"
#include "tests/support/SimServer.h"
#include "upgrade/AccountSetUpgrade.h"
#include "upgrade/UpdateCatalogue.h"
#include "upgrade/UpgradeFrontEnd.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QSet>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kAccountSets = 200;

double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// User + system CPU seconds of the simulator, the one child process of this benchmark, from /proc.
double serverCpuSeconds()
{
    const QString self = QString::number(::getpid());
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromLatin1(stat.readAll());
        // The fields after the command name, which is in parentheses: state, ppid, ..., utime (14th), stime (15th).
        const QStringList fields = text.mid(text.lastIndexOf(u')') + 2).split(u' ');
        if (fields.size() > 12 && fields[1] == self)
            return (fields[11].toDouble() + fields[12].toDouble()) / double(::sysconf(_SC_CLK_TCK));
    }
    return 0;
}

long peakKiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

[[noreturn]] void fail(const QString &message)
{
    std::fprintf(stderr, "batch_upgrade: %s\n", qPrintable(message));
    std::exit(1);
}

QString setName(int i)
{
    return QStringLiteral("客户账套%1").arg(i, 3, 10, QLatin1Char('0'));
}

QJsonObject scenario()
{
    QJsonArray databases;
    QJsonArray registered;
    for (int i = 1; i <= kAccountSets; ++i) {
        databases.append(SampleData::accountSet(setName(i), QStringLiteral("13.5")));
        registered.append(QJsonObject { { QStringLiteral("AccName"), setName(i) },
                                        { QStringLiteral("VersionNo"), QStringLiteral("13.5") } });
    }
    QJsonObject s = SampleData::scenario();
    s.insert(QStringLiteral("databases"), databases);
    s.insert(QStringLiteral("systemDatabase"),
             QJsonObject {
                 { QStringLiteral("SysConfig"),
                   QJsonArray { QJsonObject { { QStringLiteral("SubName"), QStringLiteral("VersionNodetail") },
                                              { QStringLiteral("SubValue"), QStringLiteral("20161117") } } } },
                 { QStringLiteral("Account"), registered },
                 { QStringLiteral("LoginUser"), QJsonArray {} },
             });
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        fail(QStringLiteral("no temporary folder"));
    SimServer sim(scenario());

    const QString programDir = dir.filePath(QStringLiteral("program"));
    QDir().mkpath(programDir + QStringLiteral("/Data"));
    SampleData::writeDataFolder(programDir + QStringLiteral("/Data/"));
    {
        QFile config(programDir + QStringLiteral("/CONFIG.INI"));
        if (!config.open(QIODevice::WriteOnly))
            fail(QStringLiteral("cannot write CONFIG.INI"));
        config.write("[SERVER]\r\nPort=" + QByteArray::number(sim.port()) + "\r\nBackupBeforeUpgrade=0\r\n");
    }
    setProgramFolder(programDir);
    setSettingsLocation(dir.filePath(QStringLiteral("settings.ini")));
    SaveConnectionString({ QStringLiteral("127.0.0.1"), QStringLiteral("master"), SampleData::kLogin,
                           SampleData::kPassword, QStringLiteral("False") });

    TUpdateFileList chain;
    FillUpdateFileList(chain);
    QList<AccountSetUpgrade::Account> accounts;
    for (int i = 1; i <= kAccountSets; ++i)
        accounts.append({ setName(i), QStringLiteral("13.5") });

    // No window: the run is confirmed, and the peak memory is sampled as it goes.
    struct Quiet : UpgradeFrontEnd
    {
        std::vector<long> peaks;
        bool confirm(const QString &) override { return true; }
        void tell(Tone, const QString &) override { }
        void waitBegins(const QString &) override { }
        void promptChanged(const QString &) override { }
        void stageChanged(const QString &) override { }
        void waitEnds() override { }
        void accountStarting(int index, int, const QString &) override
        {
            if (index == 10 || index == 50 || index == 100 || index == 150)
                peaks.push_back(peakKiB());
        }
    } frontEnd;
    std::vector<long> &peaks = frontEnd.peaks;
    AccountSetUpgrade batch(chain, frontEnd);
    const long peakBefore = peakKiB();
    const double cpu = cpuSeconds();
    const double serverCpu = serverCpuSeconds();
    QElapsedTimer timer;
    timer.start();
    const QList<AccountSetOutcome> outcomes = batch.UpgradeMany(accounts, *FindUpdateStep(chain, 17.5)).outcomes;
    const double wall = timer.nsecsElapsed() / 1e9;
    const double client = cpuSeconds() - cpu;
    const double server = serverCpuSeconds() - serverCpu;
    peaks.push_back(peakKiB());
    FreeADOConn();

    int upgraded = 0;
    for (const AccountSetOutcome &o : outcomes)
        upgraded += o.kind == AccountSetOutcome::Upgraded;
    if (upgraded != kAccountSets)
        fail(QStringLiteral("%1 of %2 account sets upgraded: %3")
                 .arg(upgraded)
                 .arg(kAccountSets)
                 .arg(AccountSetUpgrade::SummaryText(outcomes)));

    // The server's log: the scripts' own batches against what the tool sends around them.
    qsizetype scriptBatches = 0;
    qsizetype otherBatches = 0;
    QSet<int> connections;
    qsizetype backups = 0;
    const QList<QJsonObject> log = sim.log();
    for (const QJsonObject &entry : log) {
        connections.insert(entry[QStringLiteral("conn")].toInt());
        backups += entry[QStringLiteral("sql")].toString().startsWith(QStringLiteral("BACKUP"));
        const QString database = entry[QStringLiteral("db")].toString();
        const QString sql = entry[QStringLiteral("sql")].toString();
        const bool ownConnection = database.startsWith(QStringLiteral("客户账套"))
            && (sql.startsWith(QStringLiteral("-- ")) || sql.startsWith(QStringLiteral("SET NOCOUNT"))
                || sql.startsWith(QStringLiteral("UPDATE T_Gbl_SysdataCw SET")));
        (ownConnection ? scriptBatches : otherBatches) += 1;
    }
    std::printf("batch_upgrade: %d account sets, 13.5 -> 17.5 (10 scripts each), backups off\n", kAccountSets);
    std::printf("  wall %.3f s: %.2f ms per account set\n", wall, wall / kAccountSets * 1e3);
    std::printf("  client CPU %.3f s: %.2f ms per account set (UI thread and script threads together)\n", client,
                client / kAccountSets * 1e3);
    std::printf("  server CPU %.3f s: %.2f ms per account set (the simulator's own work)\n", server,
                server / kAccountSets * 1e3);
    std::printf("  batches per account set: %.1f of the scripts, %.1f sent by the tool around them\n",
                double(scriptBatches) / kAccountSets, double(otherBatches) / kAccountSets);
    std::printf("  BACKUP statements: %lld\n", (long long)backups);
    std::printf("  connections opened: %.2f per account set (one per script; the shared one is kept)\n",
                double(connections.size()) / kAccountSets);
    std::printf("  peak memory: %ld KiB before the run; after 10, 50, 100, 150 and 200 account sets:", peakBefore);
    for (long p : peaks)
        std::printf(" %ld", p);
    std::printf(" KiB\n");
    return 0;
}
