#include "RawOdbc.h"
#include "SimTestSupport.h"
#include "tests/support/SimServer.h"

#include <QJsonArray>
#include <gtest/gtest.h>

// The protocol as clients other than plain batches use it: remote procedure calls with typed parameters.

namespace {

std::unique_ptr<RawOdbc> connectTo(const SimServer &sim, const QString &database = QStringLiteral("AcctA"))
{
    auto odbc = std::make_unique<RawOdbc>();
    EXPECT_TRUE(SQL_SUCCEEDED(odbc->connect(sim.odbcConnectionString("sa", "Passw0rd!", database))));
    return odbc;
}

// ---- parameters as FreeTDS's SQLBindParameter sends them

struct ParameterCase
{
    const char *name;
    RawOdbc::Parameter parameter;
    QString expected; // SELECT ? gives it back as this text
};

void PrintTo(const ParameterCase &c, std::ostream *os)
{
    *os << c.name;
}

class ParameterTest : public ::testing::TestWithParam<ParameterCase>
{
};

TEST_P(ParameterTest, TypedParameterArrivesWithItsValue)
{
    SimServer sim(richScenario());
    auto odbc = connectTo(sim);
    EXPECT_EQ(render(odbc->run("SELECT ? AS v", { GetParam().parameter })),
              QStringList { QStringLiteral("v:") + GetParam().expected });
    ASSERT_EQ(sim.loggedSql().size(), 1);
    EXPECT_TRUE(sim.loggedSql().front().startsWith("EXEC sp_executesql")) << sim.loggedSql().front().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Simulator, ParameterTest,
    ::testing::Values(ParameterCase { "int", RawOdbc::Parameter::integer(-42), "-42" },
                      ParameterCase { "nvarchar", RawOdbc::Parameter::nvarchar("长江 O'Brien"), "长江 O'Brien" },
                      ParameterCase { "varchar", RawOdbc::Parameter::varchar("abc de"), "abc de" },
                      ParameterCase { "decimal", RawOdbc::Parameter::decimal("-12.34", 18, 4), "-12.3400" },
                      ParameterCase { "bit", RawOdbc::Parameter::bit(true), "1" },
                      ParameterCase { "datetime", RawOdbc::Parameter::datetime(2024, 2, 29, 13, 45, 10, 123),
                                      "2024-02-29 13:45:10.123" },
                      ParameterCase { "null", RawOdbc::Parameter::nullOf(SQL_C_SLONG, SQL_INTEGER), "<NULL>" }),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SimulatorRpc, ParametersDriveAnUpdateAndAQuery)
{
    SimServer sim(richScenario());
    auto odbc = connectTo(sim);
    EXPECT_EQ(render(odbc->run("UPDATE T_Gbl_SysdataCw SET Subvalue = ? WHERE Subname = ?",
                               { RawOdbc::Parameter::nvarchar("14.0"), RawOdbc::Parameter::nvarchar("DataVersion") })),
              QStringList { "rows=1" });
    EXPECT_EQ(render(odbc->run("SELECT Subvalue FROM T_Gbl_SysdataCw WHERE Subname = ? AND ? = 1",
                               { RawOdbc::Parameter::varchar("DataVersion"), RawOdbc::Parameter::integer(1) })),
              QStringList { "Subvalue:14.0" });
    EXPECT_EQ(render(odbc->run("SELECT * FROM NotThere..Dlyndx WHERE 1 = ?", { RawOdbc::Parameter::integer(1) })),
              QStringList { "error=208:Invalid object name 'NotThere..Dlyndx'." });
    EXPECT_EQ(odbc->value("SELECT 'in step' AS s"), "in step");
}

TEST(SimulatorRpc, PreparedStatementRunsWithEachParameterSet)
{
    SimServer sim(richScenario());
    auto odbc = connectTo(sim);
    const auto results = odbc->runPrepared(
        "SELECT Subvalue FROM T_Gbl_SysdataCw WHERE Subname = ?",
        { { RawOdbc::Parameter::nvarchar("DataVersion") }, { RawOdbc::Parameter::nvarchar("version2") } });
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(render(results[0]), QStringList { "Subvalue:13.5" });
    EXPECT_EQ(render(results[1]), QStringList { "Subvalue:680" });
    EXPECT_EQ(odbc->value("SELECT 'in step' AS s"), "in step");
    QStringList procedures;
    for (const QString &sql : sim.loggedSql())
        procedures << sql.section(QLatin1Char(' '), 0, 1);
    EXPECT_EQ(procedures, (QStringList { "EXEC sp_prepexec", "EXEC sp_execute", "EXEC sp_unprepare", "SELECT 'in" }));
}

} // namespace
