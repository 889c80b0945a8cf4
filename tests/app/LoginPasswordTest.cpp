#include "tests/app/SimWindowFixture.h"

#include "db/Settings.h"

#include <QJsonArray>
#include <QStackedWidget>

// Blanks at the ends of a password belong to it: the server refuses the password without them. The login, the
// stored settings and every later connection (the shared one and the script runner's) must keep them.
TEST_F(SimWindowTest, APasswordWithBlanksAtItsEndsLogsInThroughTheWindow)
{
    const QString passwords[]
        = { QStringLiteral(" lead"), QStringLiteral("trail "), QStringLiteral("  both\t "), QStringLiteral("   ") };
    for (const QString &password : passwords) {
        SCOPED_TRACE(("[" + password + "]").toStdString());
        QJsonObject scenario = scenarioWith({}, systemDatabase({ { "Acct", "13.5" } }));
        scenario.insert("logins", QJsonArray { QJsonObject { { "name", "sa" }, { "password", password } } });
        startServer(scenario);
        TfrmMain &w = makeWindow();
        boxes.clear();
        typeLogin(w, QStringLiteral("127.0.0.1"), QStringLiteral("sa"), password);
        w.btnOk->click();
        EXPECT_TRUE(boxes.shown().isEmpty()) << boxes.texts().join(u'|').toStdString();
        EXPECT_EQ(w.Notebook1->currentWidget(), w.pageMain);
        EXPECT_EQ(w.MainGrid->Cells(1, 1), QStringLiteral("Acct")) << "the shared connection logged in as well";
        TConnectionString stored;
        LoadConnectionString(stored);
        EXPECT_EQ(stored.Password, password);
    }
}
