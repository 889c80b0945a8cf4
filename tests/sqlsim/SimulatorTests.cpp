/*
 * Checks the SQL Server simulator through a real ODBC connection. `BatchTest` runs a table of
 * single batches, each against its own database of one shared rich-scenario simulator. It compares
 * the rendered results and then checks that the connection still answers the next query. The
 * `SimulatorState` tests each start a private `SimServer`, because they empty and rewrite the
 * system database's register. `RestoreTest` writes a backup document into a temporary folder and
 * restores the system database from it, varying the path form and the failure cases.
 */
#include "RawOdbc.h"
#include "SimTestSupport.h"
#include "tests/support/SimServer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ostream>
#include <thread>

namespace {

// One batch case: its test name, the database to connect to, the batch text and the rendered lines
// expected.
struct BatchCase
{
    const char *name;
    const char *database;
    QString sql;
    QStringList expected;
};

// Exists only to give the parameterised suite a name; the shared simulator comes from
// `RichSimTest`.
class BatchTest : public RichSimTest<BatchCase>
{
};

// Each case runs on a fresh connection to its database; the cases change nothing that another case reads.
TEST_P(BatchTest, AnswersAsSqlServer)
{
    const BatchCase &c = GetParam();
    RawOdbc odbc;
    // `ASSERT` ends the case at once if the connection fails, so no result lines are compared
    // against a dead connection.
    ASSERT_TRUE(
        SQL_SUCCEEDED(odbc.connect(sim->odbcConnectionString("sa", "Passw0rd!", QString::fromUtf8(c.database)))));
    EXPECT_EQ(render(odbc.run(c.sql)), c.expected);
    // Whatever the batch did, the connection is still in step: the next reply belongs to the next query.
    EXPECT_EQ(odbc.value("SELECT 'next' AS n"), "next");
}

// Sums rows with draft = 4 over five tables. AcctA's scenario gives Dlyndx 2 and DlyNdxGX 1, so
// the count is 3; AcctB has none and counts 0.
const QString unauditedQuery = QStringLiteral(
    "select count(1) from ( select 1 as c from DlyndxOrder where draft = 4  union all select 1 as c from DlyndxSc "
    "where draft = 4  union all select 1 as c from T_XunJia_DlyNdx where draft = 4  union all select 1 as c from "
    "DlyNdxGX where draft = 4  union all select 1 as c from Dlyndx where draft = 4 )a ");
// AcctA's outsourcing bills put Vchtype 211 in DlyNdxSc, so the first EXISTS holds and the batch
// selects 1.
const QString outsourcingQuery = QStringLiteral(
    "if exists(Select 1 From DlyNdxSc Where Vchtype = 211) or exists(Select 1 From DlyNdx Where Vchtype in (211, "
    "212, 213, 214))    Select 1  Else    Select 0 ");
// %1 is filled with an object name; P_Test exists only in AcctA, so the same check answers 0 in
// master.
const QString procedureCheck = QStringLiteral(
    "IF EXISTS(SELECT 1 FROM dbo.sysobjects WHERE id = object_id(N'%1') AND type='P') SELECT 1 ELSE SELECT 0");
// A procedure has an id but is no user table, so OBJECTPROPERTY rules P_Test out and the check
// answers 0.
const QString tableCheck = QStringLiteral("IF EXISTS(SELECT 1 FROM dbo.sysobjects WHERE id = object_id('%1') AND "
                                          "OBJECTPROPERTY(id, N'IsUserTable') = 1) SELECT 1 ELSE SELECT 0");

// The cases contrast how SQL Server goes on. A 208 in mid-batch ends it, so "SELECT 2" never runs,
// while RAISERROR at level 16 lets the next SELECT run. An empty expected list means the batch
// produced no results, as for whitespace or SET statements. The ROLLBACK after the failed script
// undoes its UPDATE, so AcctA's data version stays as other cases read it.
INSTANTIATE_TEST_SUITE_P(
    Simulator, BatchTest,
    ::testing::Values(
        BatchCase { "nulls_and_quoted_literal",
                    "master",
                    "SELECT 1 AS a, NULL AS b, N'O''Brien' AS [c]]d]",
                    { "a,b,c]d:1,<NULL>,O'Brien" } },
        BatchCase { "version_digits",
                    "master",
                    "SELECT LEFT(REPLACE(REPLACE(@@VERSION, ' ', ''), 'MicrosoftSQLServer', ''), 4)",
                    { ":2008" } },
        BatchCase { "error_in_second_statement_aborts",
                    "master",
                    "SELECT 1 AS a\nSELECT * FROM T_Gbl_SysdataCw\nSELECT 2 AS b",
                    { "a:1", "error=208:Invalid object name 'T_Gbl_SysdataCw'." } },
        BatchCase { "raiserror_after_results",
                    "master",
                    "SELECT 1 AS a; RAISERROR('stop here', 16, 1); SELECT 2 AS b",
                    { "a:1", "error=50000:stop here", "b:2" } },
        BatchCase { "script_update_then_raiserror",
                    "AcctA",
                    "BEGIN TRAN\r\nUPDATE T_Gbl_SysdataCw SET Subvalue = '14.0' WHERE Subname = 'DataVersion'\r\n"
                    "RAISERROR('脚本失败 %s', 16, 1, N'x')\r\nROLLBACK TRAN\r\n",
                    { "rows=1", "error=50000:脚本失败 x" } },
        BatchCase { "product_code",
                    "AcctA",
                    "Select Subname, Subvalue From T_Gbl_SysdataCw Where Subname in ('version2')",
                    { "Subname,Subvalue:version2,680" } },
        BatchCase { "product_code_not_account_set",
                    "NotAnAccountSet",
                    "Select Subname, Subvalue From T_Gbl_SysdataCw Where Subname in ('version2')",
                    { "error=208:Invalid object name 'T_Gbl_SysdataCw'." } },
        BatchCase { "unaudited_bills", "AcctA", unauditedQuery, { ":3" } },
        BatchCase { "no_unaudited_bills", "AcctB", unauditedQuery, { ":0" } },
        BatchCase { "unaudited_bills_not_account_set",
                    "NotAnAccountSet",
                    unauditedQuery,
                    { "error=208:Invalid object name 'DlyndxOrder'." } },
        BatchCase { "outsourcing_bills", "AcctA", outsourcingQuery, { ":1" } },
        BatchCase { "no_outsourcing_bills", "AcctB", outsourcingQuery, { ":0" } },
        BatchCase { "account_database_list",
                    "master",
                    " SELECT [Name] FROM master..sysdatabases  Where [Name] not in ('master', 'tempdb', 'model', "
                    "'msdb', 'MorvexSystem')  Order BY DbId",
                    { "Name:AcctA;AcctB;NotAnAccountSet;O'Brien]&Co;测试账套" } },
        BatchCase { "system_database_by_id",
                    "master",
                    "if DB_ID('MorvexSystem') IS NOT NULL Select 1 Else Select 0",
                    { ":1" } },
        BatchCase { "system_database_by_catalogue",
                    "master",
                    "if exists(Select 1 From sysdatabases where name = 'MorvexSystem') Select 1 Else Select 0",
                    { ":1" } },
        BatchCase { "patch_level",
                    "master",
                    "if not exists(Select 1 From MorvexSystem..SysConfig Where SubName = 'VersionNodetail' and "
                    "SubValue >= '20161117')    Select 1  Else    Select 0",
                    { ":1" } },
        BatchCase { "procedure_exists", "AcctA", procedureCheck.arg("P_Test"), { ":1" } },
        BatchCase { "procedure_elsewhere", "master", procedureCheck.arg("P_Test"), { ":0" } },
        BatchCase { "table_exists", "AcctA", tableCheck.arg("T_Gbl_SysdataCw"), { ":1" } },
        BatchCase { "procedure_is_no_table", "AcctA", tableCheck.arg("P_Test"), { ":0" } },
        BatchCase { "agent_state",
                    "master",
                    "EXEC master.dbo.XP_SERVICECONTROL N'QUERYSTATE', N'SQLSERVERAGENT'",
                    { "Current Service State:Running." } },
        BatchCase { "procedure_parameters",
                    "AcctA",
                    "SELECT name, is_output FROM sys.parameters WHERE object_id = OBJECT_ID(N'P_Test') ORDER BY "
                    "parameter_id",
                    { "name,is_output:@cDBName,0;@nCount,1" } },
        BatchCase { "procedure_call",
                    "AcctA",
                    "DECLARE @RETURN_VALUE int; EXEC @RETURN_VALUE = [P_Test] @cDBName = N'x', @nCount = 12; SELECT "
                    "@RETURN_VALUE AS RETURN_VALUE",
                    { "a,b:1,x", "RETURN_VALUE:3" } },
        BatchCase { "procedure_unknown_parameter",
                    "AcctA",
                    "EXEC P_Test @nope = 1",
                    { "error=8145:@nope is not a parameter for procedure P_Test." } },
        BatchCase { "agent_job_prepare",
                    "master",
                    "Exec MorvexSystem..P_Gbl_AddJob_Prepare @cDBName = N'master', @cDBVersion = N'2005'",
                    {} },
        BatchCase {
            "register_list", "master", "Exec MorvexSystem..P_Gbl_GetAccountsInfo", { "AccName,VersionNo:AcctA,13.5" } },
        BatchCase {
            "compatibility_of_missing_database",
            "master",
            "EXEC sp_dbcmptlevel [Nowhere], 90",
            { "error=15010:The database 'Nowhere' does not exist. Use sp_helpdb to show available databases." } },
        BatchCase { "transaction_count",
                    "master",
                    "BEGIN TRANSACTION; SELECT @@TRANCOUNT AS n; COMMIT TRANSACTION",
                    { "n:1" } },
        BatchCase { "commit_without_begin",
                    "master",
                    "COMMIT TRAN",
                    { "error=3902:The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION." } },
        // The USE's message 5701 makes the driver report its DONE as a result of its own, as with SQL Server.
        BatchCase { "use_in_batch", "master", "USE [测试账套]; SELECT DB_NAME() AS db", { "rows=-1", "db:测试账套" } },
        BatchCase { "use_missing_database",
                    "master",
                    "USE Nowhere",
                    { "error=911:Database 'Nowhere' does not exist. Make sure that the name is entered correctly." } },
        BatchCase { "white_space_only", "master", " \r\n\t ", {} },
        BatchCase { "driver_housekeeping", "master", "SET NOCOUNT ON; SET TEXTSIZE 2147483647; SET ANSI_NULLS ON", {} },
        // NOCOUNT hides the count from the client (no DONE_COUNT), not from @@ROWCOUNT.
        BatchCase { "nocount_leaves_the_row_count_out",
                    "AcctA",
                    "SET NOCOUNT ON\r\nUPDATE T_Gbl_SysdataCw SET Subvalue = Subvalue WHERE Subname = 'version2'\r\n"
                    "SELECT @@ROWCOUNT AS n",
                    { "n:1" } },
        BatchCase { "nocount_off_counts_again",
                    "AcctA",
                    "SET NOCOUNT ON\r\nSET NOCOUNT OFF\r\n"
                    "UPDATE T_Gbl_SysdataCw SET Subvalue = Subvalue WHERE Subname = 'version2'",
                    { "rows=1" } }),
    [](const auto &info) { return std::string(info.param.name); });

// Uses a private simulator because it truncates and rewrites the register, which would break cases
// sharing one.
TEST(SimulatorState, RegisterProceduresFollowTheAccountSets)
{
    SimServer sim(richScenario());
    RawOdbc odbc;
    ASSERT_TRUE(SQL_SUCCEEDED(odbc.connect(sim.odbcConnectionString("sa", "Passw0rd!"))));
    const QString listUsers = "SELECT AccName, UserName FROM MorvexSystem..LoginUser";
    // Both TRUNCATEs in one batch return no results at all.
    EXPECT_EQ(render(odbc.run("Truncate Table MorvexSystem..Account Truncate Table MorvexSystem..LoginUser")),
              QStringList());
    // An empty register still returns its columns, rendered with nothing after the colon.
    EXPECT_EQ(render(odbc.run("Exec MorvexSystem..P_Gbl_GetAccountsInfo")), QStringList { "AccName,VersionNo:" });
    // NotAnAccountSet has no sysdata and never enters the register; the quote is doubled for the
    // literal; the register keeps load order, AcctB first.
    for (const char *name : { "AcctB", "NotAnAccountSet", "O''Brien]&Co", "AcctA" })
        odbc.run(QStringLiteral("Exec MorvexSystem..P_GBL_LoadOneAccountUser @AccountName = N'%1'").arg(name));
    EXPECT_EQ(render(odbc.run("Exec MorvexSystem..P_Gbl_GetAccountsInfo")),
              QStringList { "AccName,VersionNo:AcctB,16.0;O'Brien]&Co,15.1;AcctA,13.5" });
    EXPECT_EQ(render(odbc.run(listUsers)),
              QStringList { "AccName,UserName:AcctB,admin;O'Brien]&Co,o;AcctA,admin;AcctA,clerk" });

    // An upgrade script raises the data version; the register follows only when asked.
    odbc.run("USE [AcctA]\r\nUPDATE T_Gbl_SysdataCw SET Subvalue = '14.0' WHERE Subname = 'DataVersion'\r\nUSE master");
    EXPECT_EQ(odbc.value("Exec MorvexSystem..P_Gbl_GetAccountsInfo"), "AcctB");
    // Copies AcctA's new data version 14.0 into the register; the check below shows it in place of
    // 13.5 with the order unchanged.
    odbc.run("Exec MorvexSystem..P_Gbl_UpdateSysAccountVersion @AccountName = 'AcctA'");
    EXPECT_EQ(render(odbc.run("Exec MorvexSystem..P_Gbl_GetAccountsInfo")),
              QStringList { "AccName,VersionNo:AcctB,16.0;O'Brien]&Co,15.1;AcctA,14.0" });
    odbc.run("DELETE FROM MorvexSystem..LoginUser");
    // After LoginUser was emptied, only AcctA's users are loaded again.
    odbc.run("Exec MorvexSystem..P_Gbl_UpdateSysAccountUser @AccountName = 'AcctA'");
    EXPECT_EQ(render(odbc.run(listUsers)), QStringList { "AccName,UserName:AcctA,admin;AcctA,clerk" });

    // Afterwards the compatibility level shows up in master's sysdatabases as 90.
    odbc.run("EXEC sp_dbcmptlevel [AcctA], 90");
    EXPECT_EQ(odbc.value("SELECT cmptlevel FROM master..sysdatabases WHERE name = N'AcctA'"), "90");
}

TEST(SimulatorState, RegisterFailsWithoutSystemDatabase)
{
    // The basic scenario has no system database, so every MorvexSystem reference fails with 208.
    SimServer sim(SimServer::basicScenario());
    RawOdbc odbc;
    ASSERT_TRUE(SQL_SUCCEEDED(odbc.connect(sim.odbcConnectionString("sa", "Passw0rd!"))));
    EXPECT_EQ(odbc.value("if DB_ID('MorvexSystem') IS NOT NULL Select 1 Else Select 0"), "0");
    EXPECT_EQ(render(odbc.run("Exec MorvexSystem..P_Gbl_GetAccountsInfo")),
              QStringList { "error=208:Invalid object name 'MorvexSystem..P_Gbl_GetAccountsInfo'." });
    EXPECT_EQ(render(odbc.run("if not exists(Select 1 From MorvexSystem..SysConfig Where SubName = 'VersionNodetail' "
                              "and SubValue >= '20161117')    Select 1  Else    Select 0")),
              QStringList { "error=208:Invalid object name 'MorvexSystem..SysConfig'." });
    // The first TRUNCATE's 208 ends the batch, so only Account is named and LoginUser is never
    // reached.
    EXPECT_EQ(render(odbc.run("Truncate Table MorvexSystem..Account Truncate Table MorvexSystem..LoginUser")),
              QStringList { "error=208:Invalid object name 'MorvexSystem..Account'." });
}

struct RestoreCase
{
    const char *name;
    // True picks the rich scenario, whose MorvexSystem is already in place.
    bool systemDatabaseExists;
    // False leaves the backup file unwritten, which is what gives error 3201.
    bool writeBackup;
    bool windowsPath; // the tool writes '\' between folders
    bool quoteInPath; // doubled inside the statement's literals
    QString expectedError; // empty: the restore succeeds
};

class RestoreTest : public ::testing::TestWithParam<RestoreCase>
{
};

TEST_P(RestoreTest, RestoresTheSystemDatabaseFromItsBackupDocument)
{
    const RestoreCase &c = GetParam();
    QTemporaryDir root;
    // The "it's" folder puts a quote into every path in the statement.
    QDir(root.path()).mkpath(c.quoteInPath ? "it's" : "plain");
    const QDir dir(root.filePath(c.quoteInPath ? "it's" : "plain"));
    // The file is named plainly MorvexSystem, matching the "disk" path, which is the folder plus
    // "MorvexSystem".
    const QString backup = dir.filePath("Data/MorvexSystem");
    QDir(dir.path()).mkpath("Data");
    if (c.writeBackup) {
        QFile f(backup);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const QJsonObject contents = QJsonDocument::fromJson(R"({
                   "SysConfig":[{"SubName":"VersionNodetail","SubValue":"20161117"}],
                   "Account":[{"AccName":"Old","VersionNo":"12.0"}],
                   "LoginUser":[{"AccName":"Old","UserName":"u"}]})")
                                         .object();
        // SysConfig holds 20161117, so after the restore the patch-level query answers 0 rather
        // than 1.
        f.write(QJsonDocument(SimServer::backupDocument("MorvexSystem", contents)).toJson());
    }
    QJsonObject scenario = c.systemDatabaseExists ? richScenario() : SimServer::basicScenario();
    SimServer sim(scenario);
    RawOdbc odbc;
    ASSERT_TRUE(SQL_SUCCEEDED(odbc.connect(sim.odbcConnectionString("sa", "Passw0rd!"))));
    // Quotes are doubled before separators are added. The Windows form mixes separators, e.g.
    // "/tmp/x/it''s\Data\MorvexSystem".
    QString folder = dir.path().replace("'", "''");
    if (c.windowsPath)
        folder += "\\Data\\";
    else
        folder += "/Data/";
    // `arg` replaces all three occurrences of %1 with the same folder.
    const QString sql = QStringLiteral("Restore Database [MorvexSystem] from disk=N'%1MorvexSystem' with move "
                                       "N'MorvexSystem' to N'%1MorvexSystem.mdf',move N'MorvexSystem_Log' to "
                                       "N'%1MorvexSystem.ldf'")
                            .arg(folder);
    const QStringList result = render(odbc.run(sql));
    // Only the start of the single line is compared, so the expected text may end before the full
    // message does.
    if (!c.expectedError.isEmpty()) {
        ASSERT_EQ(result.size(), 1);
        EXPECT_TRUE(result[0].startsWith(c.expectedError)) << result[0].toStdString();
        return;
    }
    EXPECT_EQ(result, QStringList { "rows=-1" }); // the restore's message 3014 comes as a result of its own
    EXPECT_EQ(render(odbc.run("Exec MorvexSystem..P_Gbl_GetAccountsInfo")),
              QStringList { "AccName,VersionNo:Old,12.0" });
    EXPECT_EQ(odbc.value("if not exists(Select 1 From MorvexSystem..SysConfig Where SubName = 'VersionNodetail' and "
                         "SubValue >= '20161117')    Select 1  Else    Select 0"),
              "0");
    // Restored after the account sets, it takes the next database id.
    EXPECT_EQ(odbc.value("SELECT TOP 1 name FROM master..sysdatabases ORDER BY dbid DESC"), "MorvexSystem");
    // `value(0)` gives an empty string on an empty result, so a missing reply fails the check
    // rather than the test run.
    EXPECT_TRUE(render(odbc.run(sql)).value(0).startsWith("error=3159")) << "a second restore finds it in place";
}

// In database_exists the backup is written, yet the restore is refused with 3159 because the rich
// scenario's MorvexSystem is already there.
INSTANTIATE_TEST_SUITE_P(Simulator, RestoreTest,
                         ::testing::Values(RestoreCase { "restores", false, true, false, false, {} },
                                           RestoreCase { "restores_from_quoted_path", false, true, false, true, {} },
                                           RestoreCase { "restores_from_windows_path", false, true, true, false, {} },
                                           RestoreCase { "missing_backup", false, false, false, false,
                                                         "error=3201:Cannot open backup device" },
                                           RestoreCase { "database_exists", true, true, false, false,
                                                         "error=3159:The tail of the log for the database "
                                                         "\"MorvexSystem\" has not been backed up." }),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
