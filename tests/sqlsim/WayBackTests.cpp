/*
 * Google Test cases that drive the SQL Server simulator through ODBC and check the answers it
 * gives. Each test calls start. start builds a SimServer from a scenario with an added dbcreator
 * login, points its data folder at a temporary directory and keeps an sa connection to master in
 * admin. Further sessions come from connect, which records the result of the latest connection
 * attempt in last and lastDiagnostics. Backup files go into the same temporary directory, so each
 * test works on files of its own.
 */
#include "RawOdbc.h"
#include "SimTestSupport.h"
#include "tests/support/SimServer.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

// What the way back after a failed upgrade reads and does, as SQL Server answers it: RESTORE HEADERONLY, who holds
// a database (sys.sysprocesses), its state and user access (sys.databases), the rights of the login
// (IS_SRVROLEMEMBER, SUSER_SNAME), a database taken offline and restored over, and one left RESTORING.

namespace {

// Only SQL_ERROR counts as failure, so warnings and SQL_SUCCESS_WITH_INFO pass.
bool succeeded(const QList<RawOdbc::Result> &results)
{
    return std::none_of(results.begin(), results.end(), [](const RawOdbc::Result &r) { return r.rc == SQL_ERROR; });
}

class WayBackTest : public ::testing::Test
{
protected:
    // Takes the scenario by value, so a test can pass its own, for example one with faults, and
    // this method amends the copy.
    void start(QJsonObject scenario = SimServer::basicScenario())
    {
        // The trailing slash lets Model::filesOf join names directly. For example, "/tmp/x/" and
        // AcctA give "/tmp/x/AcctA.mdf".
        scenario.insert("dataFolder", dir.path() + "/");
        QJsonArray logins = scenario.value("logins").toArray();
        // The extra login is appended, so the scenario's own logins stay; it holds only dbcreator.
        logins.append(
            QJsonObject { { "name", "creator" }, { "password", "Cr3ator!" }, { "roles", QJsonArray { "dbcreator" } } });
        scenario.insert("logins", logins);
        sim = std::make_unique<SimServer>(scenario);
        admin = connect("sa", "Passw0rd!", "master");
        ASSERT_TRUE(admin);
    }
    std::unique_ptr<RawOdbc> connect(const QString &login, const QString &password, const QString &database)
    {
        auto odbc = std::make_unique<RawOdbc>();
        // Every call overwrites last and lastDiagnostics, so tests read them right after the
        // connect they concern.
        last = odbc->connect(sim->odbcConnectionString(login, password, database));
        lastDiagnostics.clear();
        for (const auto &d : odbc->connectionDiagnostics())
            lastDiagnostics << QString::number(d.native) + ":" + d.message.section(']', -1);
        return odbc;
    }
    QString stateOf(const QString &database)
    {
        // Reads one string such as "ONLINE/MULTI_USER".
        return admin->value("SELECT state_desc + N'/' + user_access_desc FROM sys.databases WHERE name = N'" + database
                            + "'");
    }
    // Runs a script split by go through runTsql on the simulator's port. It yields messages in the
    // form the expectations below use, such as "5069/16/1:ALTER DATABASE statement failed.".
    QStringList messages(const QString &script) { return tsqlMessages(runTsql(sim->port(), script)); }

    QTemporaryDir dir;
    std::unique_ptr<SimServer> sim;
    std::unique_ptr<RawOdbc> admin;
    SQLRETURN last = SQL_SUCCESS;
    QStringList lastDiagnostics;
};

TEST_F(WayBackTest, HeaderOfABackupSet)
{
    start();
    const QString file = dir.path() + "/AcctA.bak";
    // INIT starts the file afresh. The second BACKUP, with NOINIT, then appends AcctB as set 2.
    ASSERT_TRUE(succeeded(admin->run("BACKUP DATABASE [AcctA] TO DISK = N'" + file
                                     + "' WITH COPY_ONLY, INIT, CHECKSUM, NAME = N'升级前'")));
    ASSERT_TRUE(succeeded(admin->run("BACKUP DATABASE [AcctB] TO DISK = N'" + file + "' WITH NOINIT")));
    const QList<RawOdbc::Result> results = admin->run("RESTORE HEADERONLY FROM DISK = N'" + file + "'");
    ASSERT_EQ(results.size(), 1);
    const RawOdbc::Result &header = results.front();
    // Only the first 11 columns are checked by position; the rest are looked up by name through
    // cell.
    ASSERT_GE(header.columns.size(), 11);
    EXPECT_EQ(header.columns.mid(0, 11),
              (QStringList { "BackupName", "BackupDescription", "BackupType", "ExpirationDate", "Compressed",
                             "Position", "DeviceType", "UserName", "ServerName", "DatabaseName", "DatabaseVersion" }));
    // An unknown column or row gives an empty string: indexOf returns -1, and value() out of range
    // returns a default.
    auto cell = [&](int row, const char *column) {
        return header.rows.value(row).value(int(header.columns.indexOf(QLatin1String(column))));
    };
    ASSERT_EQ(header.rows.size(), 2) << "one row per set in the file";
    EXPECT_EQ(cell(0, "DatabaseName"), "AcctA");
    EXPECT_EQ(cell(1, "DatabaseName"), "AcctB");
    EXPECT_EQ(cell(0, "BackupName"), "升级前");
    // A set taken without NAME reports NULL, rendered as "<NULL>".
    EXPECT_EQ(cell(1, "BackupName"), "<NULL>");
    EXPECT_EQ(cell(1, "Position"), "2");
    EXPECT_EQ(cell(0, "DatabaseVersion"), "661") << "SQL Server 2008 R2";
    EXPECT_EQ(cell(0, "IsCopyOnly"), "1");
    EXPECT_EQ(cell(1, "IsCopyOnly"), "0");
    EXPECT_EQ(cell(0, "HasBackupChecksums"), "1");
    EXPECT_EQ(cell(0, "UserName"), "sa");
    EXPECT_FALSE(cell(0, "BackupFinishDate").isEmpty());
    EXPECT_EQ(header.types.value(int(header.columns.indexOf("BackupFinishDate"))), "datetime");

    // FILE = 2 limits the header to the second set, whose first column, BackupName, is NULL.
    EXPECT_EQ(admin->value("RESTORE HEADERONLY FROM DISK = N'" + file + "' WITH FILE = 2"), "<NULL>");
    // A missing file fails with error 3201, which begins the first rendered line.
    EXPECT_EQ(render(admin->run("RESTORE HEADERONLY FROM DISK = N'" + dir.path() + "/none.bak'")).value(0).left(10),
              "error=3201");
}

TEST_F(WayBackTest, WhoHoldsADatabase)
{
    start();
    // A second session in AcctA. admin stays in master, so the AcctA query below finds exactly
    // this one.
    auto user = connect("sa", "Passw0rd!", "AcctA");
    ASSERT_TRUE(SQL_SUCCEEDED(last));
    const QString spid = user->value("SELECT @@SPID");
    const QList<RawOdbc::Result> held = admin->run(
        "SELECT spid, program_name, loginame, hostname FROM master.dbo.sysprocesses WHERE dbid = DB_ID(N'AcctA')");
    ASSERT_EQ(held.size(), 1);
    ASSERT_EQ(held.front().rows.size(), 1) << "only the session in AcctA";
    const QStringList row = held.front().rows.front();
    EXPECT_EQ(row.value(0), spid);
    EXPECT_EQ(row.value(1), QStringLiteral("账套升级工具").leftJustified(128)) << "nchar(128), as SQL Server has it";
    EXPECT_EQ(row.value(2).trimmed(), "sa");
    EXPECT_FALSE(row.value(3).trimmed().isEmpty()) << "the client's host";
    EXPECT_EQ(admin->value("SELECT COUNT(*) FROM sys.sysprocesses WHERE dbid = DB_ID(N'AcctB')"), "0");

    // USE moves the session's dbid, so sysprocesses now counts it under AcctB.
    user->run("USE [AcctB]");
    EXPECT_EQ(admin->value("SELECT COUNT(*) FROM sys.sysprocesses WHERE dbid = DB_ID(N'AcctB')"), "1")
        << "it follows the session";
}

TEST_F(WayBackTest, OfflineThenRestoredOver)
{
    start();
    const QString file = dir.path() + "/AcctA.bak";
    ASSERT_TRUE(succeeded(admin->run("BACKUP DATABASE [AcctA] TO DISK = N'" + file + "' WITH COPY_ONLY, INIT")));
    auto user = connect("sa", "Passw0rd!", "AcctA");
    // Changes DataVersion after the backup, so the restore below can be seen to bring back the
    // earlier value.
    user->run("UPDATE T_Gbl_SysdataCw SET Subvalue = N'99.0' WHERE Subname = N'DataVersion'");

    // A plain SET OFFLINE fails while user still holds AcctA.
    EXPECT_EQ(messages("ALTER DATABASE [AcctA] SET OFFLINE\ngo\n"),
              (QStringList { "5070/16/2:Database state cannot be changed while other users are using the database "
                             "'AcctA'",
                             "5069/16/1:ALTER DATABASE statement failed." }));
    // ROLLBACK IMMEDIATE ends the other sessions, so user's next statement finds its connection
    // gone.
    EXPECT_TRUE(succeeded(admin->run("ALTER DATABASE [AcctA] SET OFFLINE WITH ROLLBACK IMMEDIATE")));
    user->run("SELECT 1");
    EXPECT_TRUE(user->connectionDead());
    EXPECT_EQ(stateOf("AcctA"), "OFFLINE/MULTI_USER");
    EXPECT_EQ(admin->value("SELECT DATABASEPROPERTYEX(N'AcctA', 'Status')"), "OFFLINE");

    const QString offline = "942/14/4:Database 'AcctA' cannot be opened because it is offline.";
    EXPECT_EQ(messages("USE [AcctA]\nSELECT 1 AS one\ngo\nSELECT * FROM AcctA..T_Gbl_SysdataCw\ngo\n"),
              (QStringList { offline, offline }));
    connect("sa", "Passw0rd!", "AcctA");
    EXPECT_FALSE(SQL_SUCCEEDED(last));
    // Connection diagnostics keep only "native:text", so "942/14/4:Database ..." is rebuilt as
    // "942:Database ..." for the search.
    EXPECT_TRUE(lastDiagnostics.contains(offline.section(':', 0, 0).section('/', 0, 0) + ":" + offline.section(':', 1)))
        << lastDiagnostics.join('|').toStdString();

    // A restore over the offline database brings it back online, as it was when backed up.
    EXPECT_TRUE(succeeded(admin->run("RESTORE DATABASE [AcctA] FROM DISK = N'" + file + "' WITH REPLACE")));
    EXPECT_EQ(stateOf("AcctA"), "ONLINE/MULTI_USER");
    // 13.5 is the value the backup holds, not the 99.0 written after it.
    EXPECT_EQ(admin->value("SELECT Subvalue FROM AcctA..T_Gbl_SysdataCw WHERE Subname = N'DataVersion'"), "13.5");

    // Taking AcctB offline and back online, with no one else in it, leaves its user access as it
    // was.
    EXPECT_TRUE(succeeded(admin->run("ALTER DATABASE [AcctB] SET OFFLINE")));
    EXPECT_TRUE(succeeded(admin->run("ALTER DATABASE [AcctB] SET ONLINE")));
    EXPECT_EQ(stateOf("AcctB"), "ONLINE/MULTI_USER");
}

TEST_F(WayBackTest, ARestoreThatStopsPartWayLeavesTheDatabaseRestoring)
{
    QJsonObject scenario = SimServer::basicScenario();
    // The fault matches statements containing "STATS = 7". Only the first restore below fails; the
    // final one, without STATS, succeeds.
    scenario.insert("faults", QJsonArray { QJsonObject { { "match", "STATS = 7" }, { "restoreFails", true } } });
    start(scenario);
    const QString file = dir.path() + "/AcctA.bak";
    ASSERT_TRUE(succeeded(admin->run("BACKUP DATABASE [AcctA] TO DISK = N'" + file + "' WITH COPY_ONLY, INIT")));

    EXPECT_EQ(messages("RESTORE DATABASE [AcctA] FROM DISK = N'" + file + "' WITH REPLACE, STATS = 7\ngo\n"),
              (QStringList { "3203/16/1:Read on \"" + file + "\" failed: 13(The data is invalid.)",
                             "3013/16/1:RESTORE DATABASE is terminating abnormally." }));
    // The interrupted restore leaves AcctA in RESTORING.
    EXPECT_EQ(stateOf("AcctA"), "RESTORING/MULTI_USER");
    const QString restoring = "927/14/2:Database 'AcctA' cannot be opened. It is in the middle of a restore.";
    // Neither USE, a three-part name nor ALTER DATABASE reaches a RESTORING database. Each ALTER
    // answers 5052 and then 5069.
    EXPECT_EQ(messages("USE [AcctA]\ngo\nSELECT * FROM AcctA..T_Gbl_SysdataCw\ngo\n"
                       "ALTER DATABASE [AcctA] SET MULTI_USER\ngo\nALTER DATABASE [AcctA] SET ONLINE\ngo\n"),
              (QStringList { restoring, restoring,
                             "5052/16/1:ALTER DATABASE is not permitted while a database is in the Restoring state.",
                             "5069/16/1:ALTER DATABASE statement failed.",
                             "5052/16/1:ALTER DATABASE is not permitted while a database is in the Restoring state.",
                             "5069/16/1:ALTER DATABASE statement failed." }));
    // A connection whose database is AcctA is refused as well.
    connect("sa", "Passw0rd!", "AcctA");
    EXPECT_FALSE(SQL_SUCCEEDED(last));

    // The way out: the restore again, to the end.
    EXPECT_TRUE(succeeded(admin->run("RESTORE DATABASE [AcctA] FROM DISK = N'" + file + "' WITH REPLACE")));
    EXPECT_EQ(stateOf("AcctA"), "ONLINE/MULTI_USER");
    EXPECT_EQ(admin->value("SELECT Subvalue FROM AcctA..T_Gbl_SysdataCw WHERE Subname = N'DataVersion'"), "13.5");
}

TEST_F(WayBackTest, RightsAndOwners)
{
    start();
    EXPECT_EQ(admin->value("SELECT IS_SRVROLEMEMBER('sysadmin')"), "1");
    EXPECT_EQ(admin->value("SELECT SUSER_SNAME()"), "sa");
    EXPECT_EQ(admin->value("SELECT SUSER_SNAME(owner_sid) FROM sys.databases WHERE name = N'AcctA'"), "sa");
    // An unknown role gives NULL, not 0.
    EXPECT_EQ(admin->value("SELECT IS_SRVROLEMEMBER('nosuchrole')"), "<NULL>");
    // The two-argument form asks about another login, here the one start added.
    EXPECT_EQ(admin->value("SELECT IS_SRVROLEMEMBER('dbcreator', N'creator')"), "1");

    auto creator = connect("creator", "Cr3ator!", "master");
    ASSERT_TRUE(SQL_SUCCEEDED(last));
    EXPECT_EQ(creator->value("SELECT IS_SRVROLEMEMBER('sysadmin')"), "0");
    EXPECT_EQ(creator->value("SELECT IS_SRVROLEMEMBER('dbcreator')"), "1");
    EXPECT_EQ(creator->value("SELECT SUSER_SNAME()"), "creator");

    // A database a login restores as a new one is its own.
    const QString file = dir.path() + "/AcctA.bak";
    ASSERT_TRUE(succeeded(admin->run("BACKUP DATABASE [AcctA] TO DISK = N'" + file + "' WITH COPY_ONLY, INIT")));
    // The MOVE clauses give Copy files of its own beside AcctA's, so the restore creates a second
    // database.
    EXPECT_TRUE(
        succeeded(creator->run("RESTORE DATABASE [Copy] FROM DISK = N'" + file + "' WITH MOVE N'AcctA' TO N'"
                               + dir.path() + "/Copy.mdf', MOVE N'AcctA_log' TO N'" + dir.path() + "/Copy.ldf'")));
    // The login that ran the restore owns the new database.
    EXPECT_EQ(admin->value("SELECT SUSER_SNAME(owner_sid) FROM sys.databases WHERE name = N'Copy'"), "creator");
}

// The backup keeps the database's user access; RESTORE brings it back with it.
TEST_F(WayBackTest, UserAccessTravelsWithTheBackup)
{
    start();
    const QString file = dir.path() + "/AcctA.bak";
    // The backup taken next records SINGLE_USER.
    ASSERT_TRUE(succeeded(admin->run("ALTER DATABASE [AcctA] SET SINGLE_USER WITH ROLLBACK IMMEDIATE")));
    ASSERT_TRUE(succeeded(admin->run("BACKUP DATABASE [AcctA] TO DISK = N'" + file + "' WITH COPY_ONLY, INIT")));
    // Going back to MULTI_USER first makes the restore's effect visible.
    ASSERT_TRUE(succeeded(admin->run("ALTER DATABASE [AcctA] SET MULTI_USER")));
    EXPECT_TRUE(succeeded(admin->run("RESTORE DATABASE [AcctA] FROM DISK = N'" + file + "' WITH REPLACE")));
    EXPECT_EQ(stateOf("AcctA"), "ONLINE/SINGLE_USER");
    const QList<RawOdbc::Result> header = admin->run("RESTORE HEADERONLY FROM DISK = N'" + file + "'");
    ASSERT_EQ(header.size(), 1);
    // RESTORE HEADERONLY reports the set's single-user flag as 1.
    EXPECT_EQ(header.front().rows.value(0).value(int(header.front().columns.indexOf("IsSingleUser"))), "1");
}

} // namespace
