#include "tests/app/SimWindowFixture.h"

#include "db/Settings.h"

// A server already in the history, typed in another letter case, is the same server: the history is not
// extended and the drop-down list shows it once.
TEST_F(SimWindowTest, AServerInTheHistoryInAnotherLetterCaseIsNotAddedAgain)
{
    startServer(scenarioWith({}, systemDatabase({})));
    TfrmMain &first = makeWindow();
    login(first, QStringLiteral("localhost"));
    first.close();
    TfrmMain &next = makeWindow();
    login(next, QStringLiteral("LOCALHOST"));
    EXPECT_TRUE(boxes.shown().isEmpty()) << boxes.texts().join(u'|').toStdString();
    EXPECT_EQ(ReadSettingValue(QStringLiteral("ServerNames"), QString()), QStringLiteral(";localhost"));
    EXPECT_EQ(ReadSettingValue(QStringLiteral("LoginNames"), QString()), QStringLiteral(";sa"));
}

// Each login starts the shared connection afresh: after going back and logging in to another server, the list is
// that server's, not the one of the connection made at the first login.
TEST_F(SimWindowTest, ALoginAfterGoingBackListsTheServerLoggedInTo)
{
    startServer(scenarioWith({}, systemDatabase({ { QStringLiteral("OnFirst"), QStringLiteral("14.0") } })));
    TfrmMain &w = makeWindow();
    login(w);
    EXPECT_EQ(w.MainGrid->Cells(1, 1), QStringLiteral("OnFirst"));

    SimServer second(scenarioWith({}, systemDatabase({ { QStringLiteral("OnSecond"), QStringLiteral("14.0") } })));
    env.writeConfig({ QStringLiteral("WantAdUrl=http://127.0.0.1:9/banner/"),
                      QStringLiteral("Port=%1").arg(second.port()), QStringLiteral("OdbcDriver=FreeTDS") });
    w.btnBack->click();
    login(w);
    EXPECT_TRUE(boxes.shown().isEmpty()) << boxes.texts().join(u'|').toStdString();
    EXPECT_EQ(w.MainGrid->Cells(1, 1), QStringLiteral("OnSecond"));
}
