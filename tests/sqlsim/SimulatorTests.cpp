#include "RawOdbc.h"
#include "tests/support/SimServer.h"

#include <QJsonArray>
#include <gtest/gtest.h>

namespace {

struct LoginCase
{
    const char *name;
    QString login;
    QString password;
    QString database;
    bool accepted;
    int nativeError; // when refused
};

class LoginTest : public ::testing::TestWithParam<LoginCase>
{
};

QJsonObject loginScenario()
{
    QJsonObject s = SimServer::basicScenario();
    QJsonArray logins = s.value("logins").toArray();
    logins.append(QJsonObject { { "name", "管理员" }, { "password", "密码 Ω;1" } });
    s.insert("logins", logins);
    return s;
}

TEST_P(LoginTest, ChecksLoginPasswordAndDatabase)
{
    const LoginCase &c = GetParam();
    SimServer sim(loginScenario());
    RawOdbc odbc;
    const SQLRETURN rc = odbc.connect(sim.odbcConnectionString(c.login, c.password, c.database));
    if (c.accepted) {
        ASSERT_TRUE(SQL_SUCCEEDED(rc));
        EXPECT_EQ(odbc.currentCatalog(), c.database);
        EXPECT_EQ(odbc.value("SELECT DB_NAME()"), c.database);
        return;
    }
    ASSERT_EQ(rc, SQL_ERROR);
    const auto diagnostics = odbc.connectionDiagnostics();
    const bool found = std::any_of(diagnostics.begin(), diagnostics.end(),
                                   [&](const RawOdbc::Diagnostic &d) { return d.native == c.nativeError; });
    EXPECT_TRUE(found) << c.name;
    if (c.nativeError == 18456) {
        const bool message = std::any_of(diagnostics.begin(), diagnostics.end(), [&](const RawOdbc::Diagnostic &d) {
            return d.message.contains(QStringLiteral("Login failed for user '%1'.").arg(c.login));
        });
        EXPECT_TRUE(message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Simulator, LoginTest,
    ::testing::Values(LoginCase { "right", "sa", "Passw0rd!", "master", true, 0 },
                      LoginCase { "login name case-insensitive", "SA", "Passw0rd!", "AcctA", true, 0 },
                      LoginCase { "chinese login and password", "管理员", "密码 Ω;1", "AcctB", true, 0 },
                      LoginCase { "wrong password", "sa", "passw0rd!", "master", false, 18456 },
                      LoginCase { "unknown login", "nobody", "Passw0rd!", "master", false, 18456 },
                      LoginCase { "missing database", "sa", "Passw0rd!", "Nowhere", false, 4060 }),
    [](const auto &info) {
        std::string n = info.param.name;
        for (char &ch : n)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

} // namespace
