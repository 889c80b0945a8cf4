// One script of 20,000 small batches run end to end against the simulator, by ExecuteSQLFile and by FreeTDS's
// bsqldb -i, alternating, over several rounds: wall times and their ratio (goal: ours / bsqldb <= 1.0).
// Starts its own simulator on 127.0.0.1 and stops it. Prints figures only; never fails on them.

#include "bench/Median.h"
#include "db/ProgramFolder.h"
#include "db/Settings.h"
#include "db/ToolError.h"
#include "upgrade/ScriptRunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr int batchCount = 20000;
constexpr int rounds = 7;
const QString login = QStringLiteral("sa");
const QString password = QStringLiteral("Passw0rd!");
const QString database = QStringLiteral("BenchSet");

// User + system CPU seconds of this process or of its finished children.
double cpuSeconds(int who)
{
    rusage usage {};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Timing
{
    double wall;
    double cpu; // client side only
};

[[noreturn]] void fail(const QString &message)
{
    std::fprintf(stderr, "script_e2e: %s\n", qPrintable(message));
    std::exit(1);
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        fail(QStringLiteral("cannot write %1").arg(path));
}

QJsonObject scenario()
{
    return QJsonObject {
        { "version", "Microsoft SQL Server 2008 R2 (RTM) - 10.50.1600.1 (X64) Express Edition" },
        { "productVersion", "10.50.1600.1" },
        { "logins", QJsonArray { QJsonObject { { "name", login }, { "password", password } } } },
        { "databases",
          QJsonArray { QJsonObject {
              { "name", database },
              { "sysdata",
                QJsonArray { QJsonObject { { "Subname", "version2" }, { "Subvalue", "680" } },
                             QJsonObject { { "Subname", "DataVersion" }, { "Subvalue", "13.5" } } } } } } },
    };
}

// Small batches of the kind an upgrade script holds; no empty batch, which bsqldb refuses.
QByteArray script()
{
    QByteArray text;
    for (int i = 0; i < batchCount; ++i) {
        text += "-- step " + QByteArray::number(i) + "\r\n";
        text += "UPDATE T_Gbl_SysdataCw SET Subvalue = '" + QByteArray::number(i)
            + "' WHERE Subname = 'DataVersion'\r\nGO\r\n";
    }
    return text;
}

class Simulator
{
public:
    explicit Simulator(const QString &scenarioFile)
    {
        m_process.setProgram(QStringLiteral(SQLSIM_PATH));
        m_process.setArguments({ QStringLiteral("--scenario"), scenarioFile });
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (!m_process.waitForStarted())
            fail(QStringLiteral("sqlsim did not start: %1").arg(m_process.errorString()));
        static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
        QByteArray output;
        while (m_port == 0) {
            if (!m_process.waitForReadyRead(10000))
                fail(QStringLiteral("sqlsim did not report its port: %1").arg(QString::fromUtf8(output)));
            output += m_process.readAllStandardOutput();
            const auto match = listening.match(QString::fromUtf8(output));
            if (match.hasMatch())
                m_port = match.captured(1).toUShort();
        }
    }
    ~Simulator()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }
    quint16 port() const { return m_port; }

private:
    QProcess m_process;
    quint16 m_port = 0;
};

Timing runOurs(const QString &scriptFile)
{
    const double cpu = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer timer;
    timer.start();
    try {
        if (!ExecuteSQLFile(database, scriptFile))
            fail(QStringLiteral("ExecuteSQLFile: no script"));
    } catch (const ToolError &error) {
        fail(QStringLiteral("ExecuteSQLFile: %1").arg(error.message()));
    }
    return { timer.nsecsElapsed() / 1e9, cpuSeconds(RUSAGE_SELF) - cpu };
}

Timing runBsqldb(const QString &bsqldb, const QString &scriptFile, const QProcessEnvironment &environment)
{
    const double cpu = cpuSeconds(RUSAGE_CHILDREN);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(bsqldb,
                  { QStringLiteral("-S"), QStringLiteral("sqlsim"), QStringLiteral("-U"), login, QStringLiteral("-P"),
                    password, QStringLiteral("-D"), database, QStringLiteral("-q"), QStringLiteral("-i"), scriptFile });
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        fail(QStringLiteral("bsqldb failed (%1): %2")
                 .arg(process.exitCode())
                 .arg(QString::fromUtf8(process.readAllStandardError())));
    }
    return { timer.nsecsElapsed() / 1e9, cpuSeconds(RUSAGE_CHILDREN) - cpu };
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString bsqldb = QStandardPaths::findExecutable(QStringLiteral("bsqldb"));
    if (bsqldb.isEmpty())
        fail(QStringLiteral("bsqldb not found (package freetds-bin)"));
    QTemporaryDir dir;
    if (!dir.isValid())
        fail(QStringLiteral("no temporary folder"));

    const QString scenarioFile = dir.filePath(QStringLiteral("scenario.json"));
    writeFile(scenarioFile, QJsonDocument(scenario()).toJson());
    const QString scriptFile = dir.filePath(QStringLiteral("script.sql"));
    writeFile(scriptFile, script());

    Simulator simulator(scenarioFile);
    const QString port = QString::number(simulator.port());

    // Our side: the stored settings of a login to the simulator, in a program folder of the benchmark's own.
    const QString programDir = dir.filePath(QStringLiteral("program"));
    QDir().mkpath(programDir);
    writeFile(programDir + QStringLiteral("/CONFIG.INI"), "[SERVER]\r\nPort=" + port.toUtf8() + "\r\n");
    setProgramFolder(programDir);
    setSettingsLocation(dir.filePath(QStringLiteral("settings.ini")));
    SaveConnectionString(
        { QStringLiteral("127.0.0.1"), QStringLiteral("master"), login, password, QStringLiteral("False") });

    // bsqldb's side: a freetds.conf of its own naming the simulator.
    const QString freetdsConf = dir.filePath(QStringLiteral("freetds.conf"));
    writeFile(freetdsConf,
              "[sqlsim]\n\thost = 127.0.0.1\n\tport = " + port.toUtf8()
                  + "\n\ttds version = 7.4\n\tclient charset = UTF-8\n");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("FREETDSCONF"), freetdsConf);
    for (const char *name : { "TDSVER", "TDSPORT", "TDSDUMP", "DSQUERY" })
        environment.remove(QString::fromLatin1(name));

    std::printf("script_e2e: %d batches, %lld bytes, simulator on 127.0.0.1:%s\n", batchCount,
                (long long)QFile(scriptFile).size(), qPrintable(port));
    std::vector<Timing> ours;
    std::vector<Timing> theirs;
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        // Alternate who goes first, so that warming up favours neither.
        if (round % 2 == 0) {
            ours.push_back(runOurs(scriptFile));
            theirs.push_back(runBsqldb(bsqldb, scriptFile, environment));
        } else {
            theirs.push_back(runBsqldb(bsqldb, scriptFile, environment));
            ours.push_back(runOurs(scriptFile));
        }
        ratios.push_back(ours.back().wall / theirs.back().wall);
        std::printf("  round %d: ExecuteSQLFile %.3f s (%.0f batches/s, client CPU %.1f us/batch), "
                    "bsqldb %.3f s (%.0f batches/s, client CPU %.1f us/batch), ratio %.2f\n",
                    round + 1, ours.back().wall, batchCount / ours.back().wall, ours.back().cpu / batchCount * 1e6,
                    theirs.back().wall, batchCount / theirs.back().wall, theirs.back().cpu / batchCount * 1e6,
                    ratios.back());
    }
    const auto walls = [](const std::vector<Timing> &timings) {
        std::vector<double> values;
        for (const Timing &t : timings)
            values.push_back(t.wall);
        return values;
    };
    double oursTotal = 0;
    double theirsTotal = 0;
    for (int i = 0; i < rounds; ++i) {
        oursTotal += ours[i].wall;
        theirsTotal += theirs[i].wall;
    }
    std::printf("  => median ExecuteSQLFile %.3f s, bsqldb %.3f s; median ratio %.2f, ratio of totals %.2f "
                "(goal <= 1.0)\n",
                median(walls(ours)), median(walls(theirs)), median(ratios), oursTotal / theirsTotal);
    return 0;
}
