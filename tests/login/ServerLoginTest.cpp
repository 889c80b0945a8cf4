#include "app/login/ServerLogin.h"

#include "db/ADOConnection.h"
#include "tests/support/SimServer.h"
#include "tests/support/TempEnvironment.h"

#include <QFile>
#include <QJsonArray>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>

// Outcomes by name in failures.
inline void PrintTo(LoginOutcome::Kind kind, std::ostream *os)
{
    static const char *const names[] = { "Ok", "BadInput", "Refused", "Unreachable" };
    *os << names[int(kind)];
}
inline void PrintTo(LoginOutcome::Check check, std::ostream *os)
{
    static const char *const names[] = { "None", "LocalServer", "Input", "Connection", "ServerVersion" };
    *os << names[int(check)];
}

namespace {

const QString kPassword = QStringLiteral("Passw0rd!");
const QString kConnectFailed = QStringLiteral("连接数据库失败，请检查连接参数。");

using Kind = LoginOutcome::Kind;
using Check = LoginOutcome::Check;

class ServerLoginTest : public ::testing::Test
{
protected:
    void startServer(const QString &version = {})
    {
        QJsonObject scenario = SimServer::basicScenario();
        if (!version.isEmpty())
            scenario.insert(QStringLiteral("version"), version);
        sim.emplace(scenario);
        env.writeConfig({ QStringLiteral("Port=%1").arg(sim->port()), QStringLiteral("OdbcDriver=FreeTDS") });
    }

    TempEnvironment env;
    std::optional<SimServer> sim;
};

// Every way the login's test ends, with the text the window shows and the kind a command line turns into its exit
// code. Nothing is stored by the test, and its connection is closed again on every path.
TEST_F(ServerLoginTest, EachOutcomeHasItsKindCheckAndText)
{
    struct Case
    {
        const char *name;
        QString server;
        QString login;
        QString password;
        QString version; // @@VERSION of the simulator (empty: its default)
        bool serverDown;
        Kind kind;
        Check check;
        QString message;
        bool reachesServer; // a batch arrives at the simulator
    };
    const Case cases[] = {
        { "good login",
          QStringLiteral(" 127.0.0.1 "),
          QStringLiteral(" sa "),
          kPassword,
          {},
          false,
          Kind::Ok,
          Check::None,
          {},
          true },
        { "refused login",
          QStringLiteral("127.0.0.1"),
          QStringLiteral("sa"),
          QStringLiteral("wrong"),
          {},
          false,
          Kind::Refused,
          Check::Connection,
          kConnectFailed,
          false },
        { "unreachable server",
          QStringLiteral("127.0.0.1"),
          QStringLiteral("sa"),
          kPassword,
          {},
          true,
          Kind::Unreachable,
          Check::Connection,
          kConnectFailed,
          false },
        { "SQL Server 2000", QStringLiteral("localhost"), QStringLiteral("sa"), kPassword,
          QStringLiteral("Microsoft SQL Server  2000 - 8.00.2039 (Intel X86) \n\tMay  3 2005 23:18:38"), false,
          Kind::Refused, Check::ServerVersion,
          QStringLiteral("账套升级工具不支持SQL Server2000，请重新选择正确的数据库。"), true },
        { "a later version with 2000 in its build number",
          QStringLiteral("127.0.0.1"),
          QStringLiteral("sa"),
          kPassword,
          QStringLiteral("Microsoft SQL Server 2019 (RTM) - 15.0.2000.5 (X64)"),
          false,
          Kind::Ok,
          Check::None,
          {},
          true },
        { "server of another machine",
          QStringLiteral("db.example.com"),
          QStringLiteral("sa"),
          kPassword,
          {},
          false,
          Kind::BadInput,
          Check::LocalServer,
          QStringLiteral("请连接本地数据库。"),
          false },
        { "blank server",
          QStringLiteral("   "),
          QStringLiteral("sa"),
          kPassword,
          {},
          false,
          Kind::BadInput,
          Check::LocalServer,
          QStringLiteral("请连接本地数据库。"),
          false },
        { "password the driver cannot pass on",
          QStringLiteral("127.0.0.1"),
          QStringLiteral("sa"),
          QStringLiteral("ab};cd"),
          {},
          false,
          Kind::BadInput,
          Check::Input,
          QStringLiteral("密码中含有 ODBC 驱动程序无法原样传递的字符组合（如“};”），请修改后再试。"),
          false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startServer(c.version);
        if (c.serverDown)
            sim->stop();
        ServerLogin login;
        const TConnectionString attempt = ServerLogin::Attempt(c.server, c.login, c.password);
        const LoginOutcome outcome = login.Test(attempt);
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.check, c.check);
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_EQ(outcome.ok(), c.kind == Kind::Ok);
        if (c.check == Check::Connection) {
            EXPECT_FALSE(outcome.detail.isEmpty()) << "the driver's or server's own text is kept";
        }
        EXPECT_FALSE(login.ADOConnection1.isOpen());
        if (!c.serverDown) {
            EXPECT_EQ(sim->loggedSql().contains(QStringLiteral("Select @@Version")), c.reachesServer);
        }
        EXPECT_FALSE(QFile::exists(env.settingsFile())) << "a test stores nothing";
    }
}

// A version query held past the time limit is a time-out, not wrong settings: the login's own text stays and a
// line naming the statement and the time-out follows.
TEST_F(ServerLoginTest, AVersionQueryHeldPastTheLimitSaysItTimedOut)
{
    QJsonObject scenario = SimServer::basicScenario();
    scenario.insert(QStringLiteral("faults"),
                    QJsonArray { QJsonObject { { QStringLiteral("match"), QStringLiteral("@@Version") },
                                               { QStringLiteral("hold"), 4000 } } });
    sim.emplace(scenario);
    env.writeConfig({ QStringLiteral("Port=%1").arg(sim->port()), QStringLiteral("CommandTimeout=1") });
    ServerLogin login;
    const LoginOutcome outcome = login.Test(ServerLogin::Attempt("127.0.0.1", "sa", kPassword));
    EXPECT_EQ(outcome.kind, Kind::Unreachable);
    EXPECT_EQ(outcome.check, Check::Connection);
    EXPECT_TRUE(outcome.message.startsWith(kConnectFailed + u'\n')) << outcome.message.toStdString();
    EXPECT_TRUE(outcome.message.contains(QStringLiteral("Select @@Version")));
    EXPECT_TRUE(outcome.message.contains(QStringLiteral("数据库操作超时（1 秒）"))) << outcome.message.toStdString();
    EXPECT_FALSE(login.ADOConnection1.isOpen());
}

// The attempt is what the user typed: server and login trimmed, the password as typed.
TEST_F(ServerLoginTest, AnAttemptTrimsServerAndLoginButNotThePassword)
{
    const TConnectionString attempt
        = ServerLogin::Attempt(QStringLiteral(" 127.0.0.1\t"), QStringLiteral(" sa "), QStringLiteral(" pw "));
    EXPECT_EQ(attempt.DBServerName, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(attempt.LoginName, QStringLiteral("sa"));
    EXPECT_EQ(attempt.Password, QStringLiteral(" pw "));
    EXPECT_EQ(attempt.DataBaseName, QStringLiteral("master"));
    EXPECT_EQ(attempt.WindowsSecurity, QStringLiteral("False"));
}

// A kept login is stored; a run that keeps nothing leaves the store alone. Either way the shared connection
// connects with the tested settings next.
TEST_F(ServerLoginTest, ATestedLoginIsKeptOrUsedForThisRunOnly)
{
    for (const bool keep : { true, false }) {
        SCOPED_TRACE(keep ? "kept" : "this run only");
        startServer();
        QFile::remove(env.settingsFile());
        const TConnectionString attempt
            = ServerLogin::Attempt(QStringLiteral("127.0.0.1"), QStringLiteral("sa"), kPassword);
        ASSERT_TRUE(ServerLogin().Test(attempt).ok());
        if (keep) {
            EXPECT_TRUE(ServerLogin::Remember(attempt).isEmpty());
        } else {
            ServerLogin::UseForThisRun(attempt);
        }
        EXPECT_EQ(QFile::exists(env.settingsFile()), keep);
        TConnectionString now;
        LoadConnectionString(now);
        EXPECT_EQ(now.LoginName, QStringLiteral("sa"));
        EXPECT_EQ(now.Password, kPassword);
        EXPECT_EQ(GetADOConn()->GetValueFromSQL(QStringLiteral("SELECT 7")).toInt(), 7);
        FreeADOConn();
        setSettingsLocation(env.settingsFile()); // forgets the settings of this run
    }
}

} // namespace
