#include "tests/app/SimWindowFixture.h"

#include "db/Settings.h"
#include "tests/support/SampleData.h"

#include <QFile>

#include <QStackedWidget>

TEST_F(SimWindowTest, RefusesAServerOfAnotherMachineBeforeConnecting)
{
    startServer(scenarioWith({}, systemDatabase({})));
    TfrmMain &w = makeWindow();
    for (const QString &server :
         { QStringLiteral("db.example.com"), QStringLiteral("   "), QStringLiteral("(local)") }) {
        boxes.clear();
        typeLogin(w, server, QStringLiteral("sa"), kSimPassword);
        w.btnOk->click();
        ASSERT_EQ(boxes.shown().size(), 1) << server.toStdString();
        EXPECT_EQ(boxes.shown()[0].source, MessageRequest::PlatformHint);
        EXPECT_EQ(boxes.shown()[0].title, QStringLiteral("提示"));
        EXPECT_EQ(boxes.shown()[0].text, QStringLiteral("请连接本地数据库。"));
        EXPECT_EQ(w.Notebook1->currentWidget(), w.pageLogon);
    }
    EXPECT_TRUE(sim->loggedSql().isEmpty()) << "nothing may reach a server before the name is accepted";
    EXPECT_EQ(ReadSettingValue(QStringLiteral("ServerNames"), QStringLiteral("none")), QStringLiteral("none"));
}

TEST_F(SimWindowTest, AFailedLoginKeepsTheTypedTextsAndStoresNothing)
{
    startServer(scenarioWith({}, systemDatabase({})));
    TfrmMain &w = makeWindow();
    typeLogin(w, QStringLiteral(" localhost "), QStringLiteral("sa"), QStringLiteral(" wrong "));
    w.btnOk->click();
    ASSERT_EQ(boxes.texts(), QStringList { QStringLiteral("连接数据库失败，请检查连接参数。") });
    EXPECT_EQ(boxes.shown()[0].kind, mkError);
    EXPECT_EQ(w.Notebook1->currentWidget(), w.pageLogon);
    EXPECT_EQ(w.cbServerList->currentText(), QStringLiteral(" localhost "));
    EXPECT_EQ(w.edtPassword->text(), QStringLiteral(" wrong "));
    EXPECT_EQ(ReadSettingValue(QStringLiteral("LoginName"), QStringLiteral("none")), QStringLiteral("none"));
    EXPECT_FALSE(w.serverLogin.ADOConnection1.isOpen());

    // Pressing connect again repeats the whole attempt, which now succeeds.
    w.edtPassword->setText(kSimPassword);
    boxes.clear();
    w.btnOk->click();
    EXPECT_TRUE(boxes.shown().isEmpty()) << boxes.texts().join(u'|').toStdString();
    EXPECT_EQ(w.Notebook1->currentWidget(), w.pageMain);
}

TEST_F(SimWindowTest, RefusesSqlServer2000ButNotABuildNumberWith2000)
{
    const struct
    {
        const char *version;
        bool refused;
    } cases[] = {
        { "Microsoft SQL Server  2000 - 8.00.2039 (Intel X86) \n\tMay  3 2005 23:18:38 \n\tStandard Edition", true },
        { "Microsoft SQL Server 2019 (RTM) - 15.0.2000.5 (X64) \n\tSep 24 2019 13:48:23 \n\tDeveloper Edition", false },
        { "Microsoft SQL Server 2005 - 9.00.2000.00 (Intel X86)", false },
    };
    for (const auto &c : cases) {
        startServer(scenarioWith({}, systemDatabase({}), QString::fromLatin1(c.version)));
        TfrmMain &w = makeWindow();
        boxes.clear();
        login(w);
        if (c.refused) {
            EXPECT_EQ(boxes.texts(),
                      QStringList { QStringLiteral("账套升级工具不支持SQL Server2000，请重新选择正确的数据库。") });
            EXPECT_EQ(w.Notebook1->currentWidget(), w.pageLogon);
            EXPECT_FALSE(w.serverLogin.ADOConnection1.isOpen());
        } else {
            EXPECT_EQ(w.Notebook1->currentWidget(), w.pageMain) << c.version;
        }
    }
}

TEST_F(SimWindowTest, ASuccessfulLoginStoresSettingsHistoriesAndTheServerMarker)
{
    startServer(scenarioWith({}, systemDatabase({})));
    TfrmMain &w = makeWindow();
    typeLogin(w, QStringLiteral("  127.0.0.1 "), QStringLiteral(" sa "), kSimPassword);
    w.btnOk->click();
    ASSERT_TRUE(boxes.shown().isEmpty()) << boxes.texts().join(u'|').toStdString();
    EXPECT_EQ(w.Notebook1->currentWidget(), w.pageMain);

    TConnectionString stored;
    LoadConnectionString(stored);
    EXPECT_EQ(stored.DBServerName, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(stored.DataBaseName, QStringLiteral("master"));
    EXPECT_EQ(stored.LoginName, QStringLiteral("sa"));
    EXPECT_EQ(stored.Password, kSimPassword);
    EXPECT_EQ(stored.WindowsSecurity, QStringLiteral("False"));
    EXPECT_EQ(ReadSettingValue(QStringLiteral("ServerNames"), QString()), QStringLiteral(";127.0.0.1"));
    EXPECT_EQ(ReadSettingValue(QStringLiteral("LoginNames"), QString()), QStringLiteral(";sa"));
    EXPECT_EQ(ReadSettingValue(QStringLiteral("127.0.0.1"), QString()), QStringLiteral("0"));
    EXPECT_FALSE(w.serverLogin.ADOConnection1.isOpen());
}

TEST_F(SimWindowTest, HistoriesKeepTheFirstLoginOfAServerAndNeverRepeatIt)
{
    QJsonObject scenario = scenarioWith({}, systemDatabase({}));
    scenario.insert(QStringLiteral("logins"),
                    QJsonArray { QJsonObject { { QStringLiteral("name"), QStringLiteral("sa") },
                                               { QStringLiteral("password"), kSimPassword } },
                                 QJsonObject { { QStringLiteral("name"), QStringLiteral("auditor") },
                                               { QStringLiteral("password"), QStringLiteral("x") } } });
    startServer(scenario);
    TfrmMain &w = makeWindow();
    login(w, QStringLiteral("127.0.0.1"));
    w.btnBack->click();
    typeLogin(w, QStringLiteral("127.0.0.1"), QStringLiteral("auditor"), QStringLiteral("x"));
    w.btnOk->click();
    w.btnBack->click();
    login(w, QStringLiteral("localhost"));
    EXPECT_EQ(ReadSettingValue(QStringLiteral("ServerNames"), QString()), QStringLiteral(";127.0.0.1;localhost"));
    EXPECT_EQ(ReadSettingValue(QStringLiteral("LoginNames"), QString()), QStringLiteral(";sa;sa"));
    int count = 0;
    for (int i = 0; i < w.cbServerList->count(); ++i)
        count += w.cbServerList->itemText(i) == QStringLiteral("127.0.0.1");
    EXPECT_EQ(count, 1);

    // A new window reads the histories: choosing a server fills in its first login; others leave the box alone.
    w.close();
    TfrmMain &next = makeWindow();
    EXPECT_EQ(next.cbServerList->count(), 2);
    next.edtLoginUser->setText(QStringLiteral("typed"));
    next.cbServerList->setEditText(QStringLiteral("elsewhere"));
    EXPECT_EQ(next.edtLoginUser->text(), QStringLiteral("typed"));
    next.cbServerList->setCurrentIndex(next.cbServerList->findText(QStringLiteral("127.0.0.1")));
    EXPECT_EQ(next.edtLoginUser->text(), QStringLiteral("sa"));
    next.cbServerList->setEditText(QStringLiteral("LOCALHOST"));
    EXPECT_EQ(next.edtLoginUser->text(), QStringLiteral("sa"));
    EXPECT_TRUE(next.edtPassword->text().isEmpty());
}

TEST_F(SimWindowTest, ATypedValueThatCannotBeSentIsNamedNotTakenForAFailedLogin)
{
    startServer(scenarioWith({}, systemDatabase({})));
    TfrmMain &w = makeWindow();
    const struct
    {
        QString login;
        QString password;
        QString message;
    } cases[] = {
        { QStringLiteral("sa"), QStringLiteral("ab};cd"),
          QStringLiteral("密码中含有 ODBC 驱动程序无法原样传递的字符组合（如“};”），请修改后再试。") },
        { QStringLiteral("s};a"), kSimPassword,
          QStringLiteral("登录名中含有 ODBC 驱动程序无法原样传递的字符组合（如“};”），请修改后再试。") },
        // A wrong password is the server's business: the general message stays.
        { QStringLiteral("sa"), QStringLiteral("wrong"), QStringLiteral("连接数据库失败，请检查连接参数。") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.login.toStdString() + " / " + c.password.toStdString());
        boxes.clear();
        typeLogin(w, QStringLiteral("127.0.0.1"), c.login, c.password);
        w.btnOk->click();
        EXPECT_EQ(boxes.texts(), QStringList { c.message });
        ASSERT_EQ(boxes.shown().size(), 1);
        EXPECT_EQ(boxes.shown()[0].kind, mkError);
        EXPECT_EQ(w.Notebook1->currentWidget(), w.pageLogon);
        EXPECT_FALSE(w.serverLogin.ADOConnection1.isOpen());
    }
    EXPECT_EQ(ReadSettingValue(QStringLiteral("LoginName"), QStringLiteral("none")), QStringLiteral("none"));
}

// A login whose settings cannot be stored says so, names why, and goes on with what was typed.
TEST_F(SimWindowTest, ASettingsSaveThatFailsIsSaidAndTheLoginGoesOn)
{
    const QString chinesePassword = QStringLiteral("口令Pw1");
    struct Case
    {
        const char *name;
        bool blockLocation; // the settings location lies under a file: nothing can be written there
        bool noConverter;
        QString password;
        QString warning; // %1: the settings location
    };
    const Case cases[] = {
        { "unwritable location", true, false, kSimPassword,
          QStringLiteral(
              "无法保存连接设置到“%1”，请检查该位置是否可写。本次运行仍使用刚输入的设置，下次启动时不会记住它们。") },
        { "no code page converter", false, true, chinesePassword,
          QStringLiteral(
              "密码中有本机无法转换为GB18030编码的字符，为不以明文保存密码，连接设置未保存。本次运行仍使用刚输入"
              "的设置，下次启动时不会记住它们。") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject scenario = scenarioWith({ SampleData::accountSet(QStringLiteral("Acct"), QStringLiteral("13.5")) },
                                            systemDatabase({ { QStringLiteral("Acct"), QStringLiteral("13.5") } }));
        scenario.insert(QStringLiteral("logins"),
                        QJsonArray { QJsonObject { { QStringLiteral("name"), QStringLiteral("sa") },
                                                   { QStringLiteral("password"), c.password } } });
        startServer(scenario);
        const QString location
            = c.blockLocation ? env.root() + QStringLiteral("/blocker/settings.ini") : env.settingsFile();
        if (c.blockLocation) {
            QFile blocker(env.root() + QStringLiteral("/blocker"));
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        }
        setSettingsLocation(location);
        setQtCodePageConverterDisabled(c.noConverter);
        TfrmMain &w = makeWindow();
        boxes.clear();
        typeLogin(w, QStringLiteral("127.0.0.1"), QStringLiteral("sa"), c.password);
        w.btnOk->click();
        setQtCodePageConverterDisabled(false);

        ASSERT_EQ(boxes.shown().size(), 1) << boxes.texts().join(u'|').toStdString();
        EXPECT_EQ(boxes.shown()[0].kind, mkWarning);
        EXPECT_EQ(boxes.shown()[0].text, c.blockLocation ? c.warning.arg(location) : c.warning);
        // The rest of the login ran with the typed settings.
        EXPECT_EQ(w.Notebook1->currentWidget(), w.pageMain);
        EXPECT_EQ(w.MainGrid->Cells(1, 1), QStringLiteral("Acct"));
        // Nothing of the password reached the store, in any form.
        QFile stored(location);
        const QByteArray content = stored.open(QIODevice::ReadOnly) ? stored.readAll() : QByteArray();
        EXPECT_FALSE(content.contains("Password"));
        EXPECT_FALSE(content.contains(c.password.toUtf8()));
        EXPECT_FALSE(content.contains("Pw1"));
        setSettingsLocation(env.settingsFile());
    }
}
