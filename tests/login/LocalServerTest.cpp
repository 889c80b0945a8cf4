#include "app/login/LocalServer.h"

#include <gtest/gtest.h>

TEST(IsLocalServer, AcceptsOnlyNamesOfThisMachine)
{
    const QString host = GetLocalComputerName();
    const QString address = GetLocalHostIP();
    ASSERT_FALSE(host.isEmpty());
    const struct
    {
        QString name;
        bool local;
    } cases[] = {
        { QStringLiteral("localhost"), true },
        { QStringLiteral("LocalHost"), true },
        { QStringLiteral("LOCALHOST\\SQLEXPRESS"), true },
        { QStringLiteral("."), true },
        { QStringLiteral(".\\SQL2008"), true },
        { QStringLiteral("127.0.0.1"), true },
        { host.toUpper(), true },
        { host.toLower() + QStringLiteral("\\INST"), true },
        { QStringLiteral("(local)"), false },
        { QStringLiteral("127.0.0.1,1433"), false },
        { QStringLiteral("127.0.0.2"), false },
        { QStringLiteral("10.255.255.1"), false },
        { QStringLiteral("db.example.com"), false },
        { QString(), false },
        { QStringLiteral(" localhost"), false },
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsLocalServer(c.name), c.local) << c.name.toStdString();
    if (!address.isEmpty()) {
        EXPECT_TRUE(IsLocalServer(address));
    }
}

// On Windows the rule takes the NetBIOS name, which may be Chinese, or shorter than the DNS host name. Only names
// accepted by the computer-name candidate are tried here: a refused one would go on to the system resolver.
TEST(IsLocalServer, TakesTheComputerNameTheSystemReports)
{
    const QString names[] = {
        QStringLiteral("财务部服务器A"),
        QStringLiteral("FINANCE-SRV-01"),
        QStringLiteral("会计PC"),
    };
    for (const QString &name : names) {
        setComputerNameSource([name] { return name; });
        EXPECT_EQ(GetLocalComputerName(), name);
        for (const QString &typed : { name, name.toLower(), name.toUpper() + QStringLiteral("\\SQLEXPRESS") })
            EXPECT_TRUE(IsLocalServer(typed)) << typed.toStdString();
    }
    setComputerNameSource({});
    EXPECT_FALSE(GetLocalComputerName().isEmpty());
}
