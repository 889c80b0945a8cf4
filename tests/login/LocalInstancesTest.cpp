#include "app/login/LocalInstances.h"
#include "tests/login/FakeInstanceRegistry.h"

#include <gtest/gtest.h>

namespace {
const QString kFailed = QStringLiteral("连接数据库失败，请检查连接参数。");
} // namespace

TEST(LocalInstances, NamesTheDefaultAndNamedInstancesOfBothRegistryViews)
{
    const struct
    {
        const char *name;
        QStringList view64;
        QStringList view32;
        QStringList servers;
    } cases[] = {
        { "no SQL Server", {}, {}, {} },
        { "a default instance", { QStringLiteral("MSSQLSERVER") }, {}, { QStringLiteral(".") } },
        { "Express", { QStringLiteral("SQLEXPRESS") }, {}, { QStringLiteral(".\\SQLEXPRESS") } },
        { "a 32-bit instance only", {}, { QStringLiteral("SQL2008") }, { QStringLiteral(".\\SQL2008") } },
        { "a 32-bit default instance", {}, { QStringLiteral("mssqlserver") }, { QStringLiteral(".") } },
        { "the default first, then the named by name, from both views",
          { QStringLiteral("SQLEXPRESS"), QStringLiteral("MSSQLSERVER") },
          { QStringLiteral("ACCT2008") },
          { QStringLiteral("."), QStringLiteral(".\\ACCT2008"), QStringLiteral(".\\SQLEXPRESS") } },
        { "each once though both views list it",
          { QStringLiteral("SQLEXPRESS"), QStringLiteral("MSSQLSERVER") },
          { QStringLiteral("SqlExpress"), QStringLiteral("MSSQLSERVER") },
          { QStringLiteral("."), QStringLiteral(".\\SQLEXPRESS") } },
        { "an empty value name is no instance", { QString() }, {}, {} },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const FakeInstanceRegistry registry(c.view64, c.view32);
        EXPECT_EQ(LocalInstances::onThisMachine(), c.servers);
    }
}

TEST(LocalInstances, TheHintFollowsWhatTheLoginSaidFirst)
{
    const QString timeOut = kFailed + QStringLiteral("\n登录超时（15 秒）。");
    EXPECT_EQ(LocalInstances::loginFailureText(timeOut, QStringLiteral("127.0.0.1"), { QStringLiteral(".") }),
              timeOut + QStringLiteral("\n本机的 SQL Server 实例：."));
}
