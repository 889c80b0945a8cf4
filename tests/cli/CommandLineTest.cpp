// The command line as a user runs it: the real program as a child process, with a temporary home, settings and
// program folder, against the simulator. What it shares with the window (the upgrade layer's steps) is tested
// there; here what the command line adds: its options, its exit codes, its summary, its refusals.

#include "app/CommandLine.h"
#include "db/OdbcConnection.h"
#include "db/Settings.h"
#include "tests/app/JournalRecords.h"
#include "tests/support/SampleData.h"
#include "tests/support/SimServer.h"
#include "tests/support/TempEnvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <csignal>
#include <optional>

namespace {

const QString kPassword = SampleData::kPassword;

struct Ran
{
    int exitCode = -1;
    QString output;
};

QJsonObject hold(const QString &match)
{
    return QJsonObject { { QStringLiteral("match"), match }, { QStringLiteral("hold"), true } };
}

QJsonObject failWith(const QString &match)
{
    return QJsonObject { { QStringLiteral("match"), match },
                         { QStringLiteral("error"), QStringLiteral("Invalid column name 'FNoSuch'.") },
                         { QStringLiteral("number"), 207 } };
}

class CommandLineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The child's own folders: its settings file, its journal, its home. Nothing of the real user's.
        QDir(env.root()).mkpath(QStringLiteral("home"));
        m_childEnv = QProcessEnvironment::systemEnvironment();
        m_childEnv.insert(QStringLiteral("HOME"), env.root() + QStringLiteral("/home"));
        m_childEnv.insert(QStringLiteral("XDG_CONFIG_HOME"), env.root() + QStringLiteral("/xdg-config"));
        m_childEnv.insert(QStringLiteral("XDG_DATA_HOME"), env.root() + QStringLiteral("/xdg-data"));
        m_childEnv.insert(QStringLiteral("XDG_CACHE_HOME"), env.root() + QStringLiteral("/xdg-cache"));
        // No display: the command line must not need one.
        m_childEnv.remove(QStringLiteral("QT_QPA_PLATFORM"));
        m_childEnv.remove(QStringLiteral("DISPLAY"));
        m_childEnv.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // The settings file the child finds under its configuration folder, written here through the same code.
        const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", m_childEnv.value(QStringLiteral("XDG_CONFIG_HOME")).toLocal8Bit());
        setSettingsLocation(QString());
        m_settingsFile = settingsLocation();
        qputenv("XDG_CONFIG_HOME", previous);
        setSettingsLocation(m_settingsFile);

        m_program = env.programFolder() + QStringLiteral("/AccountSetUpgradeTool");
        ASSERT_TRUE(QFile::copy(QStringLiteral(TOOL_PROGRAM), m_program));
        SampleData::writeDataFolder(env.dataFolder());
        m_backupFolder = env.root() + QStringLiteral("/server-backup");
        QDir().mkpath(m_backupFolder);
    }

    // The sample server with a registered system database holding these account sets.
    void startServer(const QList<QPair<QString, QString>> &sets, const QJsonArray &faults = {},
                     bool withSystemDatabase = true)
    {
        QJsonObject scenario = SampleData::scenario();
        QJsonArray databases;
        QJsonArray rows;
        for (const auto &set : sets) {
            QJsonObject database = SampleData::accountSet(set.first, set.second);
            if (m_usedMB > 0)
                database.insert(QStringLiteral("usedMB"), double(m_usedMB));
            databases.append(database);
            rows.append(
                QJsonObject { { QStringLiteral("AccName"), set.first }, { QStringLiteral("VersionNo"), set.second } });
        }
        scenario.insert(QStringLiteral("databases"), databases);
        if (withSystemDatabase)
            scenario.insert(QStringLiteral("systemDatabase"),
                            QJsonObject { { QStringLiteral("SysConfig"),
                                            QJsonArray { QJsonObject {
                                                { QStringLiteral("SubName"), QStringLiteral("VersionNodetail") },
                                                { QStringLiteral("SubValue"), QStringLiteral("20161117") } } } },
                                          { QStringLiteral("Account"), rows },
                                          { QStringLiteral("LoginUser"), QJsonArray {} } });
        scenario.insert(QStringLiteral("backupFolder"), m_backupFolder);
        if (!faults.isEmpty())
            scenario.insert(QStringLiteral("faults"), faults);
        sim.emplace(scenario);
        env.writeConfig({ QStringLiteral("WantAdUrl=http://127.0.0.1:9/banner/"),
                          QStringLiteral("Port=%1").arg(sim->port()), QStringLiteral("OdbcDriver=FreeTDS") });
    }

    // The last login as the window leaves it: settings, history and the server marker.
    void storeLogin(const QString &password = kPassword)
    {
        TConnectionString stored;
        stored.DBServerName = QStringLiteral("127.0.0.1");
        stored.DataBaseName = QStringLiteral("master");
        stored.LoginName = SampleData::kLogin;
        stored.Password = password;
        stored.WindowsSecurity = QStringLiteral("False");
        ASSERT_EQ(SaveConnectionString(stored), SettingsSave::Saved);
        WriteSettingValue(QStringLiteral("ServerNames"), QStringLiteral(";127.0.0.1"));
        WriteSettingValue(QStringLiteral("LoginNames"), QStringLiteral(";sa"));
        WriteSettingValue(QStringLiteral("127.0.0.1"), QStringLiteral("0"));
    }

    void start(QProcess &process, const QStringList &arguments, const std::optional<QByteArray> &stdinText = {})
    {
        process.setProcessEnvironment(m_childEnv);
        process.setProgram(m_program);
        process.setArguments(arguments);
        process.start();
        ASSERT_TRUE(process.waitForStarted());
        if (stdinText)
            process.write(*stdinText);
        process.closeWriteChannel();
    }

    static Ran finish(QProcess &process)
    {
        EXPECT_TRUE(process.waitForFinished(120000));
        Ran run;
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.output = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
        return run;
    }

    Ran run(const QStringList &arguments, const std::optional<QByteArray> &stdinText = {})
    {
        QProcess process;
        start(process, arguments, stdinText);
        return finish(process);
    }

    QByteArray settingsBytes() const
    {
        QFile file(m_settingsFile);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
    }

    // The data version of an account set in the server's model (stops the server).
    static QString dataVersionIn(const QJsonObject &model, const QString &name)
    {
        for (const QJsonValue &db : model[QStringLiteral("databases")].toArray()) {
            if (db[QStringLiteral("name")].toString() != name)
                continue;
            for (const QJsonValue &row : db[QStringLiteral("sysdata")].toArray()) {
                if (row[QStringLiteral("Subname")].toString() == QStringLiteral("DataVersion"))
                    return row[QStringLiteral("Subvalue")].toString();
            }
        }
        return {};
    }

    bool serverReceived(const QString &fragment) const
    {
        for (const QString &sql : sim->loggedSql()) {
            if (sql.contains(fragment, Qt::CaseInsensitive))
                return true;
        }
        return false;
    }

    QString journalFolder() const { return env.root() + QStringLiteral("/xdg-data/账套升级工具/journal"); }

    TempEnvironment env;
    std::optional<SimServer> sim;
    QProcessEnvironment m_childEnv;
    QString m_settingsFile;
    QString m_program;
    QString m_backupFolder;
    qint64 m_usedMB = 0; // the used space of every account set; 0 leaves it to the simulator
};

TEST_F(CommandLineTest, ListsTheAccountSetsWithTheStoredLogin)
{
    startServer({ { QStringLiteral("云端贸易"), QStringLiteral("13.0") },
                  { QStringLiteral("Morvex16"), QStringLiteral("16.0") } });
    storeLogin();
    const Ran r = run({ QStringLiteral("--list") });
    EXPECT_EQ(r.exitCode, ExitDone) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("云端贸易\t13.0\n"))) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("Morvex16\t16.0\n"))) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("已登录。"))) << r.output.toStdString();
}

TEST_F(CommandLineTest, ListsInEnglishWithThePasswordFromStandardInputAndSavesNothing)
{
    startServer({ { QStringLiteral("云端贸易"), QStringLiteral("13.0") } });
    // Another login was stored; the one given here is held for this run only.
    storeLogin(QStringLiteral("an old password"));
    WriteSettingValue(QStringLiteral("LastLogin"), QStringLiteral("kept"));
    const QByteArray before = settingsBytes();
    const Ran r = run({ QStringLiteral("--list"), QStringLiteral("--server"), QStringLiteral("localhost"),
                        QStringLiteral("--login"), SampleData::kLogin, QStringLiteral("--password-stdin"),
                        QStringLiteral("--lang"), QStringLiteral("en") },
                      kPassword.toUtf8() + "\n");
    EXPECT_EQ(r.exitCode, ExitDone) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("Logged in."))) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("云端贸易\t13.0\n"))) << r.output.toStdString();
    // The window's remembered login, history and server marker are as they were: no "localhost" anywhere.
    EXPECT_EQ(settingsBytes(), before);
    EXPECT_FALSE(settingsBytes().contains("localhost"));
}

TEST_F(CommandLineTest, UpgradesSeveralAccountSetsOneFailingAndSaysSoInTheSummary)
{
    // The 13.0 set alone runs UpdateSimple135, which fails in its second batch.
    startServer({ { QStringLiteral("Alpha & Co"), QStringLiteral("13.5") },
                  { QStringLiteral("云端贸易"), QStringLiteral("13.0") },
                  { QStringLiteral("Gamma"), QStringLiteral("14.0") },
                  { QStringLiteral("Ahead"), QStringLiteral("15.1") } },
                { failWith(QStringLiteral("SET Subvalue = '13.5'")) });
    storeLogin();
    const QString json = env.root() + QStringLiteral("/summary.json");
    const Ran r = run({ QStringLiteral("--upgrade"), QStringLiteral("Alpha & Co"), QStringLiteral("云端贸易"),
                        QStringLiteral("gamma"), QStringLiteral("Ahead"), QStringLiteral("--to"),
                        QStringLiteral("14.8000"), QStringLiteral("--yes"), QStringLiteral("--json"), json });
    EXPECT_EQ(r.exitCode, ExitSetFailed) << r.output.toStdString();

    QFile file(json);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << r.output.toStdString();
    const QJsonObject summary = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(summary[QStringLiteral("target")].toString(), QStringLiteral("14.8"));
    const QString journal = summary[QStringLiteral("journal")].toString();
    EXPECT_TRUE(journal.startsWith(journalFolder())) << journal.toStdString();
    QMap<QString, QJsonObject> sets;
    for (const QJsonValue &set : summary[QStringLiteral("sets")].toArray())
        sets.insert(set[QStringLiteral("name")].toString(), set.toObject());
    ASSERT_EQ(sets.size(), 4);
    EXPECT_EQ(sets[QStringLiteral("Alpha & Co")][QStringLiteral("outcome")].toString(), QStringLiteral("upgraded"));
    EXPECT_EQ(sets[QStringLiteral("Alpha & Co")][QStringLiteral("versionNow")].toString(), QStringLiteral("14.8"));
    EXPECT_EQ(sets[QStringLiteral("Gamma")][QStringLiteral("outcome")].toString(), QStringLiteral("upgraded"));
    EXPECT_EQ(sets[QStringLiteral("Ahead")][QStringLiteral("outcome")].toString(), QStringLiteral("not-upgraded"));
    const QJsonObject failed = sets[QStringLiteral("云端贸易")];
    EXPECT_EQ(failed[QStringLiteral("outcome")].toString(), QStringLiteral("failed"));
    EXPECT_EQ(failed[QStringLiteral("from")].toString(), QStringLiteral("13.0"));
    EXPECT_EQ(failed[QStringLiteral("script")].toString(), QStringLiteral("UpdateSimple135.sql"));
    EXPECT_EQ(failed[QStringLiteral("batch")].toInt(), 2);
    EXPECT_GT(failed[QStringLiteral("line")].toInt(), 0);
    EXPECT_EQ(failed[QStringLiteral("versionNow")].toString(), QStringLiteral("13.0"));
    const QString backup = failed[QStringLiteral("backup")].toString();
    EXPECT_TRUE(backup.startsWith(m_backupFolder)) << backup.toStdString();
    EXPECT_FALSE(failed[QStringLiteral("reason")].toString().isEmpty());

    // The confirmation it answered said what the backups take and what the drive has (its real free space).
    EXPECT_TRUE(r.output.contains(QStringLiteral("这些账套的备份约需 "))) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("，备份文件夹所在磁盘剩余 "))) << r.output.toStdString();
    // The output tells the same: the place, the version now, the backup and the way back, not taken.
    EXPECT_TRUE(r.output.contains(QStringLiteral("UpdateSimple135.sql"))) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(backup)) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("RESTORE DATABASE"), Qt::CaseInsensitive)) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(journal)) << r.output.toStdString();
    EXPECT_FALSE(serverReceived(QStringLiteral("FROM DISK"))) << "the way back is printed, not taken";
    // A name's "&" reads once, though the window's prompt doubles it for its accelerator mark.
    EXPECT_TRUE(r.output.contains(QStringLiteral("【Alpha & Co】"))) << r.output.toStdString();
    EXPECT_FALSE(r.output.contains(QStringLiteral("&&"))) << r.output.toStdString();

    QFile journalFile(journal);
    ASSERT_TRUE(journalFile.open(QIODevice::ReadOnly));
    QMap<QString, QString> outcomes;
    for (const JournalRecord &record : parseJournal(QString::fromUtf8(journalFile.readAll())))
        outcomes.insert(record.field("database"), record.field("outcome"));
    EXPECT_EQ(outcomes.value(QStringLiteral("云端贸易")), QStringLiteral("failed"));
    EXPECT_EQ(outcomes.value(QStringLiteral("Alpha & Co")), QStringLiteral("succeeded"));
    EXPECT_EQ(outcomes.value(QStringLiteral("Gamma")), QStringLiteral("succeeded"));

    const QJsonObject model = sim->dump();
    EXPECT_EQ(dataVersionIn(model, QStringLiteral("Alpha & Co")), QStringLiteral("14.8"));
    EXPECT_EQ(dataVersionIn(model, QStringLiteral("Ahead")), QStringLiteral("15.1"));
}

// --repair runs the full script of the account set's own version and journals it as a repair; --sync rebuilds a
// register that lost its rows from the databases themselves, then lists them.
TEST_F(CommandLineTest, RepairsOneAccountSetAndRebuildsTheRegisterWithYes)
{
    startServer(
        { { QStringLiteral("Alpha"), QStringLiteral("13.5") }, { QStringLiteral("Beta"), QStringLiteral("16.0") } });
    storeLogin();
    const Ran repaired = run({ QStringLiteral("--repair"), QStringLiteral("beta"), QStringLiteral("--yes") });
    EXPECT_EQ(repaired.exitCode, ExitDone) << repaired.output.toStdString();
    EXPECT_TRUE(serverReceived(QStringLiteral("IF 1 = 0 SELECT 1"))) << "the full script ran";
    EXPECT_TRUE(serverReceived(QStringLiteral("BACKUP DATABASE")))
        << "a backup before the full script, as in the window";

    {
        OdbcConnection other;
        other.open(sim->odbcConnectionString(SampleData::kLogin, kPassword, QStringLiteral("MorvexSystem")), 5);
        other.execute(QStringLiteral("DELETE FROM Account"));
    }
    const Ran synced = run({ QStringLiteral("--sync"), QStringLiteral("--yes") });
    EXPECT_EQ(synced.exitCode, ExitDone) << synced.output.toStdString();
    EXPECT_TRUE(synced.output.contains(QStringLiteral("账套登记已重建。"))) << synced.output.toStdString();
    EXPECT_TRUE(synced.output.contains(QStringLiteral("Alpha\t13.5\n"))) << synced.output.toStdString();
    EXPECT_TRUE(synced.output.contains(QStringLiteral("Beta\t16.0\n"))) << synced.output.toStdString();

    QMap<QString, QString> operations;
    const QDir folder(journalFolder());
    for (const QString &name : folder.entryList({ QStringLiteral("*.txt") }, QDir::Files)) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        for (const JournalRecord &record : parseJournal(QString::fromUtf8(file.readAll())))
            operations.insert(record.field("operation"), record.field("database") + u' ' + record.field("outcome"));
    }
    EXPECT_EQ(operations.value(QStringLiteral("repair")), QStringLiteral("Beta succeeded"));
    EXPECT_EQ(operations.value(QStringLiteral("synchronize register")), QStringLiteral("MorvexSystem succeeded"));

    QMap<QString, QString> register_;
    for (const QJsonValue &row : sim->dump()[QStringLiteral("systemDatabase")][QStringLiteral("Account")].toArray())
        register_.insert(row[QStringLiteral("AccName")].toString(), row[QStringLiteral("VersionNo")].toString());
    EXPECT_EQ(register_.value(QStringLiteral("Alpha")), QStringLiteral("13.5"));
    EXPECT_EQ(register_.value(QStringLiteral("Beta")), QStringLiteral("16.0"));
}

// Backups that would not fit on the backup folder's drive refuse the run before anything is asked or changed,
// saying what they need and what the drive has free. The drive is the real one here (no seam in a child process),
// so the account sets are made larger than any drive of a test machine.
TEST_F(CommandLineTest, RefusesARunWhoseBackupsWouldNotFit)
{
    m_usedMB = 100000000; // 95.4 TB each
    startServer(
        { { QStringLiteral("Alpha"), QStringLiteral("13.5") }, { QStringLiteral("Gamma"), QStringLiteral("14.0") } });
    storeLogin();
    const QString json = env.root() + QStringLiteral("/summary.json");
    const Ran r = run({ QStringLiteral("--upgrade-all"), QStringLiteral("--to"), QStringLiteral("14.8"),
                        QStringLiteral("--yes"), QStringLiteral("--json"), json });
    EXPECT_EQ(r.exitCode, ExitSetFailed) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(
        QStringLiteral("备份文件夹 %1 所在磁盘的空间不足：这些账套的备份约需 190.7 TB，磁盘只剩 ").arg(m_backupFolder)))
        << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("升级没有开始，没有做任何更改。"))) << r.output.toStdString();
    EXPECT_FALSE(r.output.contains(QStringLiteral("--yes：是"))) << "nothing was asked";
    EXPECT_FALSE(serverReceived(QStringLiteral("BACKUP DATABASE")));
    EXPECT_FALSE(serverReceived(QStringLiteral("Subname in ('version2')"))) << "not even the checks";

    QFile file(json);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << r.output.toStdString();
    const QJsonArray sets = QJsonDocument::fromJson(file.readAll()).object()[QStringLiteral("sets")].toArray();
    ASSERT_EQ(sets.size(), 2);
    for (const QJsonValue &set : sets) {
        EXPECT_EQ(set[QStringLiteral("outcome")].toString(), QStringLiteral("not-upgraded"));
        EXPECT_EQ(set[QStringLiteral("reason")].toString(), QStringLiteral("备份文件夹所在磁盘的空间不足，没有开始"));
    }
    EXPECT_EQ(dataVersionIn(sim->dump(), QStringLiteral("Alpha")), QStringLiteral("13.5"));
}

TEST_F(CommandLineTest, AnUpgradeOfSetsAlreadyThereIsDone)
{
    startServer(
        { { QStringLiteral("Ahead"), QStringLiteral("15.1") }, { QStringLiteral("Later"), QStringLiteral("16.0") } });
    storeLogin();
    // No --yes needed: nothing is to change.
    const Ran r = run({ QStringLiteral("--upgrade-all"), QStringLiteral("--to"), QStringLiteral("15.1") });
    EXPECT_EQ(r.exitCode, ExitDone) << r.output.toStdString();
    EXPECT_FALSE(serverReceived(QStringLiteral("BACKUP DATABASE")));
}

// Every way the run is refused before anything changes, and its exit code.
struct RefusedCase
{
    const char *name;
    QStringList arguments;
    QByteArray stdinText; // "" for none
    bool storedLogin;
    bool systemDatabase;
    int exitCode;
    const char *said; // a fragment of the output
};

class CommandLineRefusals : public CommandLineTest, public ::testing::WithParamInterface<RefusedCase>
{
};

TEST_P(CommandLineRefusals, ChangeNothingAndEndWithTheirCode)
{
    const RefusedCase &c = GetParam();
    startServer({ { QStringLiteral("Alpha"), QStringLiteral("13.5") } }, {}, c.systemDatabase);
    if (c.storedLogin)
        storeLogin();
    const QByteArray before = settingsBytes();
    const Ran r = c.stdinText.isEmpty() ? run(c.arguments) : run(c.arguments, c.stdinText);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QString::fromUtf8(c.said))) << r.output.toStdString();
    EXPECT_EQ(settingsBytes(), before);
    EXPECT_FALSE(serverReceived(QStringLiteral("BACKUP DATABASE")));
    EXPECT_FALSE(serverReceived(QStringLiteral("RESTORE DATABASE")));
    EXPECT_FALSE(serverReceived(QStringLiteral("UPDATE T_Gbl_SysdataCw")));
    EXPECT_EQ(dataVersionIn(sim->dump(), QStringLiteral("Alpha")), QStringLiteral("13.5"));
}

const QStringList kUpgradeAlpha { QStringLiteral("--upgrade"), QStringLiteral("Alpha"), QStringLiteral("--to"),
                                  QStringLiteral("14.0") };

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineRefusals,
    ::testing::Values(
        RefusedCase { "UpgradeWithoutYes", kUpgradeAlpha, "", true, true, ExitSetFailed, "没有 --yes" },
        RefusedCase { "SystemDatabaseRestoreWithoutYes",
                      { QStringLiteral("--list") },
                      "",
                      true,
                      false,
                      ExitSetFailed,
                      "没有 --yes" },
        RefusedCase { "SyncWithoutYes", { QStringLiteral("--sync") }, "", true, true, ExitSetFailed, "没有 --yes" },
        RefusedCase { "RepairWithoutYes",
                      { QStringLiteral("--repair"), QStringLiteral("Alpha") },
                      "",
                      true,
                      true,
                      ExitSetFailed,
                      "没有 --yes" },
        RefusedCase { "RepairOfAnUnknownAccountSet",
                      { QStringLiteral("--repair"), QStringLiteral("Nobody"), QStringLiteral("--yes") },
                      "",
                      true,
                      true,
                      ExitBadInput,
                      "没有这个账套：Nobody" },
        RefusedCase { "WrongPassword",
                      { QStringLiteral("--list"), QStringLiteral("--login"), QStringLiteral("sa"),
                        QStringLiteral("--password-stdin") },
                      "not the password\n",
                      false,
                      true,
                      ExitBadInput,
                      "连接数据库失败" },
        RefusedCase { "AServerOfAnotherMachine",
                      { QStringLiteral("--list"), QStringLiteral("--server"), QStringLiteral("10.1.2.3"),
                        QStringLiteral("--login"), QStringLiteral("sa"), QStringLiteral("--password-stdin") },
                      "x\n",
                      false,
                      true,
                      ExitBadInput,
                      "请连接本地数据库" },
        RefusedCase { "NoStoredPasswordForThisLogin",
                      { QStringLiteral("--list"), QStringLiteral("--login"), QStringLiteral("other") },
                      "",
                      true,
                      true,
                      ExitBadInput,
                      "--password-stdin" },
        RefusedCase { "NoTarget",
                      { QStringLiteral("--upgrade"), QStringLiteral("Alpha") },
                      "",
                      true,
                      true,
                      ExitBadInput,
                      "--to" },
        RefusedCase { "ATargetOutsideTheCatalogue",
                      { QStringLiteral("--upgrade"), QStringLiteral("Alpha"), QStringLiteral("--to"),
                        QStringLiteral("14.7"), QStringLiteral("--yes") },
                      "",
                      true,
                      true,
                      ExitBadInput,
                      "14.7" },
        RefusedCase { "AnUnknownAccountSet",
                      { QStringLiteral("--upgrade"), QStringLiteral("Alpha"), QStringLiteral("Nobody"),
                        QStringLiteral("--to"), QStringLiteral("14.0"), QStringLiteral("--yes") },
                      "",
                      true,
                      true,
                      ExitBadInput,
                      "Nobody" },
        RefusedCase { "TwoActions",
                      { QStringLiteral("--list"), QStringLiteral("--sync") },
                      "",
                      true,
                      true,
                      ExitBadInput,
                      "--list" },
        RefusedCase { "APasswordAsAnArgument",
                      { QStringLiteral("--list"), QStringLiteral("--password"), kPassword },
                      "",
                      true,
                      true,
                      ExitBadInput,
                      "password" }),
    [](const ::testing::TestParamInfo<RefusedCase> &info) { return std::string(info.param.name); });

TEST_F(CommandLineTest, ADeadServerEndsWithThree)
{
    startServer({ { QStringLiteral("Alpha"), QStringLiteral("13.5") } });
    storeLogin();
    sim->stop();
    const Ran r = run({ QStringLiteral("--list") });
    EXPECT_EQ(r.exitCode, ExitServerLost) << r.output.toStdString();
}

TEST_F(CommandLineTest, ServerVersion2000IsARefusedLogin)
{
    startServer({ { QStringLiteral("Alpha"), QStringLiteral("13.5") } });
    sim.reset();
    QJsonObject scenario = SampleData::scenario();
    scenario.insert(QStringLiteral("version"),
                    QStringLiteral("Microsoft SQL Server  2000 - 8.00.2039 (Intel X86) \n\tMay  3 2005 23:18:38 \n"));
    scenario.insert(QStringLiteral("productVersion"), QStringLiteral("8.00.2039"));
    sim.emplace(scenario);
    env.writeConfig({ QStringLiteral("Port=%1").arg(sim->port()), QStringLiteral("OdbcDriver=FreeTDS") });
    storeLogin();
    const Ran r = run({ QStringLiteral("--list") });
    EXPECT_EQ(r.exitCode, ExitBadInput) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("SQL Server2000"))) << r.output.toStdString();
}

// A login that may back up an account set but not restore it (db_owner, not its owner): the question names the
// set as one without a way back, and it is upgraded only with --yes; without it, its reason says so.
TEST_F(CommandLineTest, ASetThisLoginCannotRestoreIsNamedAndUpgradedOnlyWithYes)
{
    startServer(
        { { QStringLiteral("Alpha"), QStringLiteral("13.5") }, { QStringLiteral("Beta"), QStringLiteral("13.5") } });
    QJsonObject scenario = SampleData::scenario();
    QJsonArray databases;
    for (const char *name : { "Alpha", "Beta" }) {
        QJsonObject db = SampleData::accountSet(QLatin1String(name), QStringLiteral("13.5"));
        if (QLatin1String(name) == QLatin1String("Beta"))
            db.insert(QStringLiteral("owner"), QStringLiteral("dbo"));
        databases.append(db);
    }
    scenario.insert(QStringLiteral("databases"), databases);
    scenario.insert(QStringLiteral("systemDatabase"), sim->dump()[QStringLiteral("systemDatabase")]);
    QJsonArray logins = scenario[QStringLiteral("logins")].toArray();
    logins.append(QJsonObject {
        { "name", "dbo" },
        { "password", kPassword },
        { "roles", QJsonArray {} },
        { "databases",
          QJsonObject { { "Alpha", "db_owner" }, { "Beta", "db_owner" }, { "MorvexSystem", "db_owner" } } } });
    scenario.insert(QStringLiteral("logins"), logins);
    scenario.insert(QStringLiteral("backupFolder"), m_backupFolder);
    sim.emplace(scenario);
    // The registry read that finds the default folder is for sysadmin only: the folder is set.
    env.writeConfig({ QStringLiteral("WantAdUrl=http://127.0.0.1:9/banner/"),
                      QStringLiteral("Port=%1").arg(sim->port()), QStringLiteral("OdbcDriver=FreeTDS"),
                      QStringLiteral("BackupFolder=") + m_backupFolder });
    const QString json = env.root() + QStringLiteral("/summary.json");
    const QStringList upgrade { QStringLiteral("--upgrade"), QStringLiteral("Alpha"),
                                QStringLiteral("Beta"),      QStringLiteral("--to"),
                                QStringLiteral("14.0"),      QStringLiteral("--login"),
                                QStringLiteral("dbo"),       QStringLiteral("--password-stdin"),
                                QStringLiteral("--json"),    json };
    const QString noWayBack = QStringLiteral("当前登录没有还原账套【Alpha】的权限");

    const Ran refused = run(upgrade, kPassword.toUtf8() + '\n');
    EXPECT_EQ(refused.exitCode, ExitSetFailed) << refused.output.toStdString();
    EXPECT_TRUE(refused.output.contains(noWayBack)) << refused.output.toStdString();
    EXPECT_FALSE(refused.output.contains(QStringLiteral("【Beta】的权限"))) << "its owner may restore it";
    EXPECT_FALSE(serverReceived(QStringLiteral("BACKUP DATABASE")));
    QFile file(json);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << refused.output.toStdString();
    const QJsonArray sets = QJsonDocument::fromJson(file.readAll()).object()[QStringLiteral("sets")].toArray();
    file.close();
    ASSERT_EQ(sets.size(), 2);
    EXPECT_EQ(sets[0][QStringLiteral("outcome")].toString(), QStringLiteral("not-upgraded"));
    EXPECT_TRUE(sets[0][QStringLiteral("reason")].toString().contains(QStringLiteral("当前登录不能还原此账套")))
        << sets[0][QStringLiteral("reason")].toString().toStdString();
    EXPECT_EQ(sets[1][QStringLiteral("reason")].toString(), QStringLiteral("没有 --yes，没有升级"));

    const Ran upgraded = run(upgrade + QStringList { QStringLiteral("--yes") }, kPassword.toUtf8() + '\n');
    EXPECT_EQ(upgraded.exitCode, ExitDone) << upgraded.output.toStdString();
    EXPECT_TRUE(upgraded.output.contains(noWayBack)) << upgraded.output.toStdString();
    const QJsonObject model = sim->dump();
    EXPECT_EQ(dataVersionIn(model, QStringLiteral("Alpha")), QStringLiteral("14.0"));
    EXPECT_EQ(dataVersionIn(model, QStringLiteral("Beta")), QStringLiteral("14.0"));
}

TEST_F(CommandLineTest, CtrlCDuringAHeldBatchStopsTheSetThroughItsFailure)
{
    startServer(
        { { QStringLiteral("Alpha"), QStringLiteral("13.5") }, { QStringLiteral("Beta"), QStringLiteral("13.5") } },
        { hold(QStringLiteral("SET Subvalue = '14.0'")) });
    storeLogin();
    const QString json = env.root() + QStringLiteral("/summary.json");
    QProcess process;
    start(process,
          { QStringLiteral("--upgrade"), QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("--to"),
            QStringLiteral("14.0"), QStringLiteral("--yes"), QStringLiteral("--json"), json });
    ASSERT_TRUE(sim->waitUntilHeld()) << process.readAllStandardOutput().toStdString();
    ::kill(pid_t(process.processId()), SIGINT);
    const Ran r = finish(process);
    EXPECT_EQ(r.exitCode, ExitStopped) << r.output.toStdString();

    QFile file(json);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << r.output.toStdString();
    const QJsonArray sets = QJsonDocument::fromJson(file.readAll()).object()[QStringLiteral("sets")].toArray();
    ASSERT_EQ(sets.size(), 2);
    EXPECT_EQ(sets[0][QStringLiteral("outcome")].toString(), QStringLiteral("failed"));
    EXPECT_FALSE(sets[0][QStringLiteral("backup")].toString().isEmpty());
    EXPECT_EQ(sets[1][QStringLiteral("outcome")].toString(), QStringLiteral("not-upgraded"));
    // The way back is printed, not taken; the second set was not begun.
    EXPECT_TRUE(r.output.contains(QStringLiteral("RESTORE DATABASE"), Qt::CaseInsensitive)) << r.output.toStdString();
    EXPECT_FALSE(serverReceived(QStringLiteral("FROM DISK")));
    const QJsonObject model = sim->dump();
    EXPECT_EQ(dataVersionIn(model, QStringLiteral("Alpha")), QStringLiteral("13.5"));
    EXPECT_EQ(dataVersionIn(model, QStringLiteral("Beta")), QStringLiteral("13.5"));
}

} // namespace
