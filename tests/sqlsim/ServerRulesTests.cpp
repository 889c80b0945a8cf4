#include "RawOdbc.h"
#include "SimTestSupport.h"
#include "tests/support/ServerVersions.h"
#include "tests/support/SimServer.h"

#include <gtest/gtest.h>

// What differs between SQL Server versions, and the refusals of procedure calls, as FreeTDS reports them.

namespace {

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
    EXPECT_EQ(odbc.value("SELECT SERVERPROPERTY('InstanceDefaultBackupPath')"),
              server.hasDefaultBackupPath ? "D:\\SQLBackup\\" : "<NULL>");

    // Every level the version takes is accepted, its neighbours outside the list are refused with the list.
    QStringList levels;
    for (int level : server.compatibilityLevels)
        levels << QString::number(level);
    const QString last = levels.takeLast();
    const QString refusal = QStringLiteral("15048/16/1:Valid values of the database compatibility level are %1, or %2.")
                                .arg(levels.join(", "), last);
    for (int level : server.compatibilityLevels) {
        EXPECT_EQ(render(odbc.run(QStringLiteral("EXEC sp_dbcmptlevel [AcctB], %1").arg(level))), QStringList());
        EXPECT_EQ(odbc.value("SELECT cmptlevel FROM master..sysdatabases WHERE name = 'AcctB'"),
                  QString::number(level));
    }
    const int below = server.compatibilityLevels.constFirst() - 10;
    const int above = server.compatibilityLevels.constLast() + 10;
    const QString script = QStringLiteral("EXEC sp_dbcmptlevel [AcctB], %1\nALTER DATABASE [AcctB] SET "
                                          "COMPATIBILITY_LEVEL = %2\nSELECT N'went on' AS a\ngo\n")
                               .arg(below)
                               .arg(above);
    const QByteArray output = runTsql(sim.port(), script);
    EXPECT_EQ(tsqlMessages(output), (QStringList { refusal, refusal }));
    EXPECT_TRUE(output.contains("went on")) << output.toStdString();
    EXPECT_EQ(odbc.value("SELECT cmptlevel FROM master..sysdatabases WHERE name = 'AcctB'"), last);
}

INSTANTIATE_TEST_SUITE_P(Simulator, ServerVersionTest, ::testing::ValuesIn(serverVersions()),
                         [](const auto &info) { return std::string("SqlServer") + info.param.name; });

TEST(ServerVersionTest, AnOlderDatabaseIsRaisedToTheLowestLevelOfANewerServer)
{
    SimServer sim(withServerVersion(SimServer::basicScenario(), serverVersions().constLast()));
    RawOdbc odbc;
    ASSERT_TRUE(SQL_SUCCEEDED(odbc.connect(sim.odbcConnectionString("sa", "Passw0rd!"))));
    EXPECT_EQ(odbc.value("SELECT cmptlevel FROM master..sysdatabases WHERE name = 'AcctA'"), "100")
        << "the scenario gives 80";
}

struct CallCase
{
    const char *name;
    const char *batch; // run in AcctA, followed by a SELECT that shows the batch went on
    QStringList expected;
};

class ProcedureCallTest : public ::testing::TestWithParam<CallCase>
{
protected:
    static void SetUpTestSuite() { sim = new SimServer(richScenario()); }
    static void TearDownTestSuite()
    {
        delete sim;
        sim = nullptr;
    }
    static SimServer *sim;
};
SimServer *ProcedureCallTest::sim = nullptr;

TEST_P(ProcedureCallTest, RefusesAsSqlServerAndGoesOn)
{
    const QByteArray output = runTsql(
        sim->port(), QStringLiteral("USE [AcctA]\ngo\n%1\nSELECT N'went on' AS a\ngo\n").arg(GetParam().batch));
    EXPECT_EQ(tsqlMessages(output), GetParam().expected);
    EXPECT_TRUE(output.contains("went on")) << output.toStdString();
}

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
