#include "upgrade/AccountChecks.h"
#include "db/ADOConnection.h"
#include "db/Settings.h"
#include "tests/support/SimServer.h"
#include "tests/support/TempEnvironment.h"

#include <QJsonArray>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

const QString kPassword = QStringLiteral("Passw0rd!");
const QString kNotOurs = QStringLiteral("你连接的不是TalvanePellanorMorvex系列的账套，请选择正确的账套。");

QJsonObject accountSet(const QString &name, const QString &code)
{
    return QJsonObject { { "name", name },
                         { "sysdata",
                           QJsonArray { QJsonObject { { "Subname", "version2" }, { "Subvalue", code } },
                                        QJsonObject { { "Subname", "DataVersion" }, { "Subvalue", "12.0" } } } } };
}

// Every product code and its neighbours, account sets with and without bills, a database that is no account set
// and one whose name needs its bracket doubled, all on one server with the shared connection's settings stored.
class AccountChecksTest : public ::testing::Test
{
protected:
    static const QStringList &codes()
    {
        static const QStringList list
            = { "680",  "880",  "2680", "3680", "4680", "5680", "6680", "679",  "681",  "879",
                "881",  "2679", "2681", "3679", "3681", "4679", "4681", "5679", "5681", "6679",
                "6681", "780",  "1680", "7680", "68",   "6800", "0",    "",     "680a", "-680" };
        return list;
    }

    static void SetUpTestSuite()
    {
        QJsonArray databases;
        for (const QString &code : codes())
            databases.append(accountSet(QStringLiteral("P_") + code, code));
        QJsonObject bills = accountSet("Bills", "680");
        bills.insert("unauditedBills", QJsonObject { { "DlyNdxGX", 1 } });
        bills.insert("outsourcingBills", QJsonObject { { "DlyNdx", QJsonArray { 213 } } });
        databases.append(bills);
        databases.append(accountSet("Clean", "880"));
        databases.append(accountSet("Odd]Name", "680"));
        databases.append(QJsonObject { { "name", "NoAccountSet" } });
        QJsonObject scenario = SimServer::basicScenario();
        scenario.insert("logins", QJsonArray { QJsonObject { { "name", "sa" }, { "password", kPassword } } });
        scenario.insert("databases", databases);
        sim = new SimServer(scenario);
    }
    static void TearDownTestSuite()
    {
        delete sim;
        sim = nullptr;
    }

    void SetUp() override
    {
        env.writeConfig({ QStringLiteral("Port=%1").arg(sim->port()) });
        SaveConnectionString(
            { QStringLiteral("127.0.0.1"), QStringLiteral("master"), QStringLiteral("sa"), kPassword, "False" });
    }
    void TearDown() override { FreeADOConn(); }

    static SimServer *sim;
    TempEnvironment env;
};
SimServer *AccountChecksTest::sim = nullptr;

TEST_F(AccountChecksTest, AcceptsExactlyTheSevenProductCodes)
{
    const QStringList accepted = { "680", "880", "2680", "3680", "4680", "5680", "6680" };
    for (const QString &code : codes()) {
        SCOPED_TRACE(code.toStdString());
        const bool expected = accepted.contains(code);
        const CheckRefusal refusal = CheckAccountSetProduct(QStringLiteral("P_") + code);
        EXPECT_EQ(refusal.text, expected ? QString() : kNotOurs);
    }
}

// Each check works in the account set's database and leaves the shared connection where it found it, whatever
// the outcome: later statements of the upgrade and the list refresh run in the database they expect.
TEST_F(AccountChecksTest, EveryCheckSwitchesTheSharedConnectionBack)
{
    const struct
    {
        const char *name;
        std::function<void()> check;
    } cases[] = {
        { "product accepted", [] { CheckAccountSetProduct("Clean"); } },
        { "product refused", [] { CheckAccountSetProduct("P_681"); } },
        { "product on a database without its table", [] { CheckAccountSetProduct("NoAccountSet"); } },
        { "product on a missing database", [] { CheckAccountSetProduct("Missing"); } },
        { "unaudited bills found", [] { HasUnauditedBills("Bills"); } },
        { "no unaudited bills", [] { HasUnauditedBills("Clean"); } },
        { "unaudited bills on a database without bill tables", [] { HasUnauditedBills("NoAccountSet"); } },
        { "outsourcing bills found", [] { HasSimpleOutsourcingBills("Bills"); } },
        { "no outsourcing bills", [] { HasSimpleOutsourcingBills("Clean"); } },
        { "outsourcing bills on a database without bill tables", [] { HasSimpleOutsourcingBills("NoAccountSet"); } },
        { "compatibility level set", [] { SetCompatibilityLevel90("Clean"); } },
        { "compatibility level on a missing database", [] { SetCompatibilityLevel90("Missing"); } },
    };
    for (const QString &previous : { QStringLiteral("master"), QStringLiteral("Odd]Name"), QStringLiteral("Bills") }) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + " from " + previous.toStdString());
            TADOConn *connection = GetADOConn();
            connection->ChangeDB(QStringLiteral("[") + QString(previous).replace("]", "]]") + QStringLiteral("]"));
            ASSERT_EQ(connection->currentDatabase(), previous);
            try {
                c.check();
            } catch (const std::exception &) {
                // Bill-check query errors pass on to the caller; the switch back has happened before.
            }
            EXPECT_EQ(GetADOConn()->currentDatabase(), previous);
        }
    }
}

TEST_F(AccountChecksTest, BillChecksLookInTheAccountSetsOwnDatabase)
{
    GetADOConn()->ChangeDB(QStringLiteral("Bills"));
    EXPECT_FALSE(HasUnauditedBills("Clean")) << "the bills of the current database do not count";
    EXPECT_FALSE(HasSimpleOutsourcingBills("Clean"));
    GetADOConn()->ChangeDB(QStringLiteral("Clean"));
    EXPECT_EQ(HasUnauditedBills("Bills").text, QStringLiteral("账套【Bills】中还有未审核的单据，不能继续。"));
    EXPECT_EQ(HasSimpleOutsourcingBills("Bills").text,
              QStringLiteral("16.5版本暂不支持简单委外加工，请删除账套【Bills】中的简单委外加工单据后再升级。"));
}

// A bill query that fails (here: no bill tables) is not taken for "no bills": the error reaches the caller, which
// fails the account set with the server's message.
TEST_F(AccountChecksTest, BillQueryErrorsReachTheCaller)
{
    EXPECT_THROW(HasUnauditedBills("NoAccountSet"), std::exception);
    EXPECT_THROW(HasSimpleOutsourcingBills("NoAccountSet"), std::exception);
}

} // namespace
