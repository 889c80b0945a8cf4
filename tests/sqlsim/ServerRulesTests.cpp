/*
 * Runs the simulator as each listed server version and checks what a client sees. That covers
 * version strings, the default backup path, which compatibility levels are accepted and the
 * refusal text for the rest. It also checks used-space figures that FILEPROPERTY gives only for
 * the current database's files, and the errors that procedure calls raise for unknown names or
 * mismatched parameters. Direct queries go through RawOdbc. Scripts that must continue past errors
 * go through runTsql and are judged by their printed messages and a trailing "went on" SELECT.
 */
#include "RawOdbc.h"
#include "SimTestSupport.h"
#include "tests/support/ServerVersions.h"
#include "tests/support/SimServer.h"

#include <QJsonArray>
#include <gtest/gtest.h>

// What differs between SQL Server versions, and the refusals of procedure calls, as FreeTDS reports them.

namespace {

// Parameterised by ServerVersion, so PlaysTheVersion runs once per entry of serverVersions().
class ServerVersionTest : public ::testing::TestWithParam<ServerVersion>
{
};

TEST_P(ServerVersionTest, PlaysTheVersion)
{
    const ServerVersion &server = GetParam();
    SimServer sim(withServerVersion(SimServer::basicScenario(), server, QStringLiteral("D:\\SQLBackup\\")));
    RawOdbc odbc;
    ASSERT_TRUE(SQL_SUCCEEDED(odbc.connect(sim.odbcConnectionString("sa", "Passw0rd!"))));
    EXPECT_EQ(odbc.value("SELECT @@VERSION"), server.version);
    EXPECT_EQ(odbc.value("SELECT SERVERPROPERTY('ProductVersion')"), server.productVersion);
    // The backup path given to the scenario is reported only for versions that have a default
    // backup path, otherwise as NULL.
    EXPECT_EQ(odbc.value("SELECT SERVERPROPERTY('InstanceDefaultBackupPath')"),
              server.hasDefaultBackupPath ? "D:\\SQLBackup\\" : "<NULL>");

    // Every level the version takes is accepted, its neighbours outside the list are refused with the list.
    QStringList levels;
    for (int level : server.compatibilityLevels)
        levels << QString::number(level);
    // Messages compare as number/severity/state:text. The last level is split off to build the
    // "%1, or %2" form, so levels 100, 110, 120 give "100, 110, or 120".
    const QString last = levels.takeLast();
    const QString refusal = QStringLiteral("15048/16/1:Valid values of the database compatibility level are %1, or %2.")
                                .arg(levels.join(", "), last);
    // Levels are set in list order, so after the loop the database holds the last one. Both
    // refusals below must leave it there.
    for (int level : server.compatibilityLevels) {
        EXPECT_EQ(render(odbc.run(QStringLiteral("EXEC sp_dbcmptlevel [AcctB], %1").arg(level))), QStringList());
        EXPECT_EQ(odbc.value("SELECT cmptlevel FROM master..sysdatabases WHERE name = 'AcctB'"),
                  QString::number(level));
    }
    // below and above lie 10 beyond the ends of the list, for example 90 and 130 when the list
    // runs from 100 to 120.
    const int below = server.compatibilityLevels.constFirst() - 10;
    const int above = server.compatibilityLevels.constLast() + 10;
    const QString script = QStringLiteral("EXEC sp_dbcmptlevel [AcctB], %1\nALTER DATABASE [AcctB] SET "
                                          "COMPATIBILITY_LEVEL = %2\nSELECT N'went on' AS a\ngo\n")
                               .arg(below)
                               .arg(above);
    // Both refused statements sit in one batch, so two identical refusals followed by the SELECT's
    // output show the batch continued.
    const QByteArray output = runTsql(sim.port(), script);
    EXPECT_EQ(tsqlMessages(output), (QStringList { refusal, refusal }));
    EXPECT_TRUE(output.contains("went on")) << output.toStdString();
    EXPECT_EQ(odbc.value("SELECT cmptlevel FROM master..sysdatabases WHERE name = 'AcctB'"), last);
}

INSTANTIATE_TEST_SUITE_P(Simulator, ServerVersionTest, ::testing::ValuesIn(serverVersions()),
                         [](const auto &info) { return std::string("SqlServer") + info.param.name; });

TEST(ServerVersionTest, AnOlderDatabaseIsRaisedToTheLowestLevelOfANewerServer)
{
    // Uses the last version in serverVersions(). AcctA comes from the scenario at level 80 and
    // must read back as 100.
    SimServer sim(withServerVersion(SimServer::basicScenario(), serverVersions().constLast()));
    RawOdbc odbc;
    ASSERT_TRUE(SQL_SUCCEEDED(odbc.connect(sim.odbcConnectionString("sa", "Passw0rd!"))));
    EXPECT_EQ(odbc.value("SELECT cmptlevel FROM master..sysdatabases WHERE name = 'AcctA'"), "100")
        << "the scenario gives 80";
}

// The used space of a database's files, as the upgrade's confirmation reads it before a backup: FILEPROPERTY
// answers only for the current database's files, in 8-KB pages; a scenario may set the figure, else the rows decide.
TEST(SpaceUsedTest, FilePropertyCountsTheCurrentDatabasesPages)
{
    // QJsonArray and QJsonObject are values, so the edited database and array must be written back
    // for the scenario to change.
    QJsonObject scenario = SimServer::basicScenario();
    QJsonArray databases = scenario.value("databases").toArray();
    QJsonObject big = databases[0].toObject();
    big.insert("usedMB", 300);
    databases[0] = big;
    scenario.insert("databases", databases);
    SimServer sim(scenario);
    RawOdbc odbc;
    ASSERT_TRUE(SQL_SUCCEEDED(odbc.connect(sim.odbcConnectionString("sa", "Passw0rd!"))));
    const QString used = QStringLiteral("SELECT SUM(CAST(FILEPROPERTY(name, 'SpaceUsed') AS bigint)) "
                                        "FROM sys.database_files WHERE type = 0");

    EXPECT_EQ(render(odbc.run("USE [AcctA]")), QStringList { "rows=-1" });
    // 300 MB is 307,200 KB, which in 8-KB pages is 38,400.
    EXPECT_EQ(odbc.value(used), "38400") << "300 MB in 8-KB pages";
    EXPECT_EQ(render(odbc.run("SELECT name, type, type_desc FROM sys.database_files ORDER BY file_id")),
              QStringList { "name,type,type_desc:AcctA,0,ROWS;AcctA_log,1,LOG" });
    EXPECT_EQ(odbc.value("SELECT COUNT(*) FROM sys.database_files WHERE type = 0 AND size >= 38400"), "1")
        << "a file is at least as large as what it holds";
    // A name that is not a file of the current database gives NULL rather than an error.
    EXPECT_EQ(odbc.value("SELECT FILEPROPERTY('AcctB', 'SpaceUsed')"), "<NULL>") << "not a file of this database";
    EXPECT_EQ(odbc.value("SELECT FILEPROPERTY('AcctA_log', 'IsLogFile')"), "1");

    // Without a figure of the scenario's the pages follow the rows.
    EXPECT_EQ(render(odbc.run("USE [AcctB]")), QStringList { "rows=-1" });
    // Only a lower bound is checked: 20 rows of 4,000 nvarchar characters are 8,000 bytes each, so
    // they must add at least one page per row.
    const qint64 before = odbc.value(used).toLongLong();
    EXPECT_GT(before, 0);
    odbc.run("CREATE TABLE Big (Memo nvarchar(4000))");
    const QString memo = QString(4000, QLatin1Char('x'));
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(render(odbc.run(QStringLiteral("INSERT INTO Big (Memo) VALUES (N'%1')").arg(memo))),
                  QStringList { "rows=1" });
    EXPECT_GE(odbc.value(used).toLongLong(), before + 20) << "8,000 bytes a row, one page each";

    // From master, the same view named with the database lists its files, but FILEPROPERTY sees master's only.
    EXPECT_EQ(render(odbc.run("USE master")), QStringList { "rows=-1" });
    // The three-part name lists AcctA's two files, yet FILEPROPERTY evaluated from master finds
    // none of them and sums to NULL.
    EXPECT_EQ(odbc.value("SELECT COUNT(*) FROM [AcctA].sys.database_files"), "2");
    EXPECT_EQ(odbc.value("SELECT SUM(CAST(FILEPROPERTY(name, 'SpaceUsed') AS bigint)) FROM [AcctA].sys.database_files "
                         "WHERE type = 0"),
              "<NULL>");
}

// One procedure-call case. name becomes the test's suffix, and expected lists the messages runTsql
// must print, in order.
struct CallCase
{
    const char *name;
    const char *batch; // run in AcctA, followed by a SELECT that shows the batch went on
    QStringList expected;
};

class ProcedureCallTest : public RichSimTest<CallCase>
{
};

TEST_P(ProcedureCallTest, RefusesAsSqlServerAndGoesOn)
{
    // The USE runs in its own batch ending at "go", so the case's batch starts in AcctA. The
    // SELECT shares the case's batch, so "went on" proves execution continued after the error.
    const QByteArray output = runTsql(
        sim->port(), QStringLiteral("USE [AcctA]\ngo\n%1\nSELECT N'went on' AS a\ngo\n").arg(GetParam().batch));
    EXPECT_EQ(tsqlMessages(output), GetParam().expected);
    EXPECT_TRUE(output.contains("went on")) << output.toStdString();
}

// The cases cover an unknown procedure both local and three-part, an unknown named parameter, a
// missing required parameter, too many positional arguments, and a system procedure the simulator
// does not model, which is refused like an unknown one with 2812.
INSTANTIATE_TEST_SUITE_P(
    Simulator, ProcedureCallTest,
    ::testing::Values(
        CallCase { "unknown_procedure",
                   "EXEC P_Nope @cDBName = N'x'",
                   { "2812/16/62:Could not find stored procedure 'P_Nope'." } },
        CallCase { "unknown_procedure_elsewhere",
                   "Exec MorvexSystem..P_Gbl_Nope @AccountName = N'AcctA'",
                   { "2812/16/62:Could not find stored procedure 'MorvexSystem..P_Gbl_Nope'." } },
        CallCase { "unknown_parameter",
                   "EXEC P_Test @cDBName = N'x', @nCount = 1, @cExtra = 2",
                   { "8145/16/2:@cExtra is not a parameter for procedure P_Test." } },
        CallCase { "unknown_parameter_of_a_product_procedure",
                   "Exec MorvexSystem..P_Gbl_UpdateSysAccountVersion @AccName = N'AcctA'",
                   { "8145/16/2:@AccName is not a parameter for procedure P_Gbl_UpdateSysAccountVersion." } },
        CallCase { "parameter_left_out",
                   "Exec MorvexSystem..P_GBL_LoadOneAccountUser",
                   { "201/16/4:Procedure or function 'P_GBL_LoadOneAccountUser' expects parameter '@AccountName', "
                     "which was not supplied." } },
        CallCase { "too_many_arguments",
                   "Exec MorvexSystem..P_Gbl_UpdateSysAccountUser N'AcctA', 1",
                   { "8144/16/2:Procedure or function P_Gbl_UpdateSysAccountUser has too many arguments "
                     "specified." } },
        CallCase { "system_procedure_not_modelled",
                   "EXEC sp_addextendedproperty N'a'",
                   { "2812/16/62:Could not find stored procedure 'sp_addextendedproperty'." } }),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
