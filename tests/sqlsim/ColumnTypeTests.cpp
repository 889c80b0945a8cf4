#include "RawOdbc.h"
#include "SimTestSupport.h"
#include "tests/support/SimServer.h"

#include <QJsonArray>
#include <gtest/gtest.h>

namespace {

// A Chinese server: VARCHAR bytes are code page 936 and only the column's collation lets the driver decode them.
QJsonObject typedScenario()
{
    QJsonObject s = SimServer::basicScenario();
    s.insert("collation", "Chinese_PRC_CI_AS");
    s.insert("systemDatabase",
             QJsonObject {
                 { "SysConfig",
                   QJsonArray { QJsonObject { { "SubName", "VersionNodetail" }, { "SubValue", "20161117" } } } },
                 { "Account",
                   QJsonArray { QJsonObject { { "AccName", "账套甲" }, { "VersionNo", "13.5" } },
                                QJsonObject { { "AccName", "Acct" }, { "VersionNo", QJsonValue::Null } } } },
                 { "columnTypes",
                   QJsonObject {
                       { "Account", QJsonObject { { "AccName", "varchar(50)" }, { "VersionNo", "decimal(18,4)" } } },
                       { "SysConfig", QJsonObject { { "SubValue", "varchar(100)" } } } } },
             });
    QJsonArray databases = s.value("databases").toArray();
    QJsonObject first = databases.at(0).toObject();
    first.insert("columnTypes",
                 QJsonObject { { "T_Gbl_SysdataCw",
                                 QJsonObject { { "Subname", "varchar(30)" }, { "Subvalue", "varchar(255)" } } } });
    databases.replace(0, first);
    // A Western database on the same server: its VARCHAR bytes are code page 1252.
    QJsonObject second = databases.at(1).toObject();
    second.insert("collation", "SQL_Latin1_General_CP1_CI_AS");
    second.insert(
        "tables",
        QJsonArray { QJsonObject {
            { "name", "Typed" },
            { "columns", QJsonArray { "n", "flag", "at", "amount", "latin", "wide" } },
            { "types", QJsonArray { "int", "bit", "datetime", "decimal(5,2)", "varchar(10)", "nvarchar(20)" } },
            { "rows",
              QJsonArray { QJsonArray { 7, true, "2016-11-17 08:30:00", "-0.5", "Café", "宽字符" },
                           QJsonArray { QJsonValue::Null, QJsonValue::Null, QJsonValue::Null, QJsonValue::Null,
                                        QJsonValue::Null, QJsonValue::Null } } } } });
    databases.replace(1, second);
    s.insert("databases", databases);
    return s;
}

struct TypeCase
{
    const char *name;
    QString sql;
    QStringList types;
    QList<QStringList> rows;
};

class ColumnTypeTest : public ::testing::TestWithParam<TypeCase>
{
protected:
    static void SetUpTestSuite() { sim = new SimServer(typedScenario()); }
    static void TearDownTestSuite()
    {
        delete sim;
        sim = nullptr;
    }
    static SimServer *sim;
};
SimServer *ColumnTypeTest::sim = nullptr;

TEST_P(ColumnTypeTest, DriverSeesTheDeclaredTypeAndDecodesTheValue)
{
    const TypeCase &c = GetParam();
    RawOdbc odbc;
    ASSERT_TRUE(SQL_SUCCEEDED(odbc.connect(sim->odbcConnectionString("sa", "Passw0rd!"))));
    const QList<RawOdbc::Result> results = odbc.run(c.sql);
    ASSERT_FALSE(results.isEmpty());
    ASSERT_TRUE(SQL_SUCCEEDED(results.front().rc)) << render(results).join('\n').toStdString();
    EXPECT_EQ(results.front().types, c.types);
    EXPECT_EQ(results.front().rows, c.rows);
}

INSTANTIATE_TEST_SUITE_P(
    Simulator, ColumnTypeTest,
    ::testing::Values(TypeCase { "register_varchar_names_and_decimal_versions",
                                 "Exec MorvexSystem..P_Gbl_GetAccountsInfo",
                                 { "varchar(50)", "decimal(18,4)" },
                                 { { "账套甲", "13.5000" }, { "Acct", "<NULL>" } } },
                      TypeCase { "select_keeps_the_declared_types",
                                 "SELECT VersionNo, AccName FROM MorvexSystem..Account WHERE VersionNo IS NOT NULL",
                                 { "decimal(18,4)", "varchar(50)" },
                                 { { "13.5000", "账套甲" } } },
                      TypeCase { "product_code_as_varchar",
                                 "Select Subname, Subvalue From AcctA..T_Gbl_SysdataCw Where Subname in ('version2')",
                                 { "varchar(30)", "varchar(255)" },
                                 { { "version2", "680" } } },
                      TypeCase { "int_bit_datetime_decimal_latin1_varchar_nvarchar",
                                 "SELECT * FROM AcctB..Typed",
                                 { "int", "bit", "datetime", "decimal(5,2)", "varchar(10)", "nvarchar(20)" },
                                 { { "7", "1", "2016-11-17 08:30:00.000", "-0.50", "Café", "宽字符" },
                                   { "<NULL>", "<NULL>", "<NULL>", "<NULL>", "<NULL>", "<NULL>" } } },
                      TypeCase { "untyped_columns_stay_nvarchar",
                                 "SELECT SubName FROM MorvexSystem..SysConfig",
                                 { "nvarchar(4000)" },
                                 { { "VersionNodetail" } } }),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SimulatorColumnTypes, StoringConvertsToTheColumnType)
{
    SimServer sim(typedScenario());
    RawOdbc odbc;
    ASSERT_TRUE(SQL_SUCCEEDED(odbc.connect(sim.odbcConnectionString("sa", "Passw0rd!", "MorvexSystem"))));
    EXPECT_EQ(render(odbc.run("UPDATE Account SET VersionNo = '14.80005' WHERE AccName = 'Acct'\n"
                              "SELECT VersionNo FROM Account WHERE AccName = 'Acct'")),
              (QStringList { "rows=1", "VersionNo:14.8001" }));
    EXPECT_EQ(render(odbc.run("UPDATE Account SET VersionNo = 'abc'")),
              (QStringList { "error=8114:Error converting data type nvarchar to decimal(18,4)." }));
    EXPECT_EQ(render(odbc.run("UPDATE AcctB..Typed SET at = 'yesterday'")),
              (QStringList { "error=241:Conversion failed when converting date and/or time from character string." }));
}

TEST(SimulatorColumnTypes, AScenarioWithAnUnknownTypeIsRefused)
{
    QJsonObject s = typedScenario();
    QJsonObject system = s.value("systemDatabase").toObject();
    system.insert("columnTypes", QJsonObject { { "Account", QJsonObject { { "VersionNo", "money" } } } });
    s.insert("systemDatabase", system);
    EXPECT_ANY_THROW(SimServer sim(s));
}

} // namespace
