#include "app/login/LocalInstances.h"
#include "db/Settings.h"
#include "db/TextUtils.h"
#include "tests/app/SimWindowFixture.h"
#include "tests/login/FakeInstanceRegistry.h"

#include <QComboBox>
#include <QStackedWidget>

namespace {

QStringList boxItems(const QComboBox &box)
{
    QStringList items;
    for (int i = 0; i < box.count(); ++i)
        items.append(box.itemText(i));
    return items;
}

const QString kFailed = QStringLiteral("连接数据库失败，请检查连接参数。");

} // namespace

TEST_F(WindowTest, TheServerBoxOffersTheHistoryThenTheLocalInstancesItLacks)
{
    const struct
    {
        const char *name;
        QString history;
        QStringList view64;
        QStringList view32;
        QStringList items;
    } cases[] = {
        { "first start without instances", QString(), {}, {}, { QString() } },
        { "first start",
          QString(),
          { QStringLiteral("SQLEXPRESS") },
          {},
          { QString(), QStringLiteral(".\\SQLEXPRESS") } },
        { "history first, an instance it holds not again",
          QStringLiteral(";127.0.0.1;.\\sqlexpress"),
          { QStringLiteral("SQLEXPRESS"), QStringLiteral("MSSQLSERVER") },
          { QStringLiteral("SQL2008") },
          { QStringLiteral("127.0.0.1"), QStringLiteral(".\\sqlexpress"), QStringLiteral("."),
            QStringLiteral(".\\SQL2008") } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WriteSettingValue(QStringLiteral("ServerNames"), c.history);
        WriteSettingValue(QStringLiteral("LoginNames"), c.history.isEmpty() ? QString() : QStringLiteral(";sa;admin"));
        const FakeInstanceRegistry registry(c.view64, c.view32);
        TfrmMain &w = makeWindow();
        EXPECT_EQ(boxItems(*w.cbServerList), c.items);
        // The history's logins stay with their servers; an instance fills in none.
        EXPECT_EQ(*w.ServerNameList, SplitToList(c.history, QStringLiteral(";")));
        w.edtLoginUser->clear();
        w.cbServerList->setEditText(QStringLiteral(".\\SQL2008"));
        EXPECT_TRUE(w.edtLoginUser->text().isEmpty());
        window.reset();
    }
}

// "127.0.0.1" means TCP, which a default Express or Developer install has off: a failed login there names the
// instances that can be reached, after the text the login always gives.
TEST_F(SimWindowTest, AFailedLoginToTheLoopbackAddressNamesTheLocalInstances)
{
    startServer(scenarioWith({}, systemDatabase({})));
    const struct
    {
        const char *name;
        QString server;
        QStringList view64;
        QString text;
    } cases[] = {
        { "instances",
          QStringLiteral("127.0.0.1"),
          { QStringLiteral("SQLEXPRESS"), QStringLiteral("MSSQLSERVER") },
          kFailed + QStringLiteral("\n本机的 SQL Server 实例：.、.\\SQLEXPRESS") },
        { "no instance", QStringLiteral("127.0.0.1"), {}, kFailed },
        { "another server name", QStringLiteral("localhost"), { QStringLiteral("SQLEXPRESS") }, kFailed },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const FakeInstanceRegistry registry(c.view64, {});
        TfrmMain &w = makeWindow();
        boxes.clear();
        typeLogin(w, c.server, QStringLiteral("sa"), QStringLiteral("wrong"));
        w.btnOk->click();
        EXPECT_EQ(boxes.texts(), QStringList { c.text });
        EXPECT_EQ(w.Notebook1->currentWidget(), w.pageLogon);
        window.reset();
    }
}
