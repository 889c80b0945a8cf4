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
