#include "tests/app/SimWindowFixture.h"

#include "app/StringGrid.h"
#include "db/ADOConnection.h"
#include "ui/PmxLabelValueComBox.h"

#include <QStackedWidget>

namespace {

QStringList targetTexts(const TfrmMain &w)
{
    QStringList texts;
    for (int i = 0; i < w.cbTargetAccountVersion->count(); ++i)
        texts << w.cbTargetAccountVersion->itemText(i);
    return texts;
}

QStringList gridRows(const TfrmMain &w)
{
    QStringList rows;
    for (int r = 1; r < w.MainGrid->RowCount(); ++r)
        rows << w.MainGrid->Cells(0, r) + u'|' + w.MainGrid->Cells(1, r) + u'|' + w.MainGrid->Cells(2, r);
    return rows;
}

const QStringList kAll
    = { "13.0", "13.5", "14.0", "14.5", "14.8", "15.1", "15.5", "15.8", "16.0", "16.5", "17.0", "17.5" };

} // namespace

TEST_F(SimWindowTest, ListsTheRegisterInReverseOrderNumberedFromTheTop)
{
    startServer(scenarioWith({}, systemDatabase({ { "First", "13.5" }, { "Second", "12.0" }, { "Third", "17.5" } })));
    TfrmMain &w = makeWindow();
    login(w);
    ASSERT_TRUE(boxes.shown().isEmpty()) << boxes.texts().join(u'|').toStdString();
    EXPECT_EQ(gridRows(w), (QStringList { "1|Third|17.5", "2|Second|12.0", "3|First|13.5" }));
    EXPECT_EQ(w.MainGrid->Row(), 1) << "the first login selects the first data row";
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the wait cursor is restored";
}

TEST_F(SimWindowTest, TargetChoicesAndButtonsFollowTheSelectedVersion)
{
    startServer(scenarioWith({},
                             systemDatabase({ { "A1750", "17.5" },
                                              { "A1350b", "13.5000" },
                                              { "A1350", "13.5" },
                                              { "A1200", "12.0" },
                                              { "A1180", "11.8" } })));
    TfrmMain &w = makeWindow();
    login(w);
    ASSERT_EQ(w.MainGrid->RowCount(), 6);
    const struct
    {
        const char *name;
        QStringList targets;
        bool update;
        bool repair;
    } cases[] = {
        { "A1180", {}, false, false },         { "A1200", kAll, true, false }, { "A1350", kAll.mid(2), true, true },
        { "A1350b", kAll.mid(2), true, true }, { "A1750", {}, false, true },
    };
    for (const auto &c : cases) {
        int row = 1;
        while (row < w.MainGrid->RowCount() && w.MainGrid->Cells(1, row) != QString::fromLatin1(c.name))
            ++row;
        ASSERT_LT(row, w.MainGrid->RowCount()) << c.name;
        w.MainGrid->setRow(row);
        EXPECT_EQ(targetTexts(w), c.targets) << c.name;
        EXPECT_EQ(w.btnUpdate->isEnabled(), c.update) << c.name;
        EXPECT_EQ(w.btnRePair->isEnabled(), c.repair) << c.name;
        EXPECT_EQ(w.cbTargetAccountVersion->isEnabled(), !c.targets.isEmpty()) << c.name;
        if (!c.targets.isEmpty()) {
            EXPECT_EQ(w.cbTargetAccountVersion->currentText(), QStringLiteral("17.5")) << c.name;
            EXPECT_EQ(w.cbTargetAccountVersion->ItemValue(), QStringLiteral("17.5"));
        }
    }
    EXPECT_EQ(w.dOldSelVersion, 0.0) << "selections by the program are not remembered";
}

TEST_F(SimWindowTest, TheUsersTargetIsRememberedAcrossRowsBelowIt)
{
    startServer(scenarioWith({}, systemDatabase({ { "A1600", "16.0" }, { "A1400", "14.0" }, { "A1300", "13.0" } })));
    TfrmMain &w = makeWindow();
    login(w);
    // Rows from the top: A1300, A1400, A1600.
    w.MainGrid->setRow(1);
    w.cbTargetAccountVersion->setCurrentIndex(w.cbTargetAccountVersion->findText(QStringLiteral("15.5")));
    emit w.cbTargetAccountVersion->Change();
    EXPECT_EQ(w.dOldSelVersion, 15.5);
    w.MainGrid->setRow(2);
    EXPECT_EQ(w.cbTargetAccountVersion->currentText(), QStringLiteral("15.5"));
    w.MainGrid->setRow(3);
    EXPECT_EQ(w.cbTargetAccountVersion->currentText(), QStringLiteral("17.5")) << "16.0 is not below 15.5";
    EXPECT_EQ(w.dOldSelVersion, 15.5);
}

TEST_F(SimWindowTest, ARefreshSelectsTheNamedRowOrKeepsThePosition)
{
    startServer(scenarioWith({}, systemDatabase({ { "C", "14.0" }, { "B", "14.0" }, { "A", "14.0" } })));
    TfrmMain &w = makeWindow();
    login(w);
    w.RefreshAccountList(QStringLiteral("B"));
    EXPECT_EQ(w.MainGrid->Cells(1, w.MainGrid->Row()), QStringLiteral("B"));
    w.MainGrid->setRow(3);
    w.RefreshAccountList(QStringLiteral("not listed"));
    EXPECT_EQ(w.MainGrid->Row(), 3);
    w.RefreshAccountList(QStringLiteral("b"));
    EXPECT_EQ(w.MainGrid->Row(), 3) << "names are compared with their letter case";
}

TEST_F(SimWindowTest, AFailingOrEmptyListLeavesAnEmptyRowWithNothingToDo)
{
    startServer(scenarioWith({}, systemDatabase({ { "A", "14.0" } })));
    TfrmMain &w = makeWindow();
    login(w);
    ASSERT_TRUE(w.btnUpdate->isEnabled());

    // The system database disappears: the procedure fails.
    startServer(scenarioWith({}));
    FreeADOConn();
    boxes.clear();
    w.RefreshAccountList(QString());
    ASSERT_FALSE(boxes.shown().isEmpty());
    EXPECT_EQ(boxes.shown().last().text, QStringLiteral("无法获取账套信息，请确认在此数据库中安装了Talvane软件。"));
    EXPECT_EQ(w.MainGrid->RowCount(), 2);
    EXPECT_TRUE(w.MainGrid->Cells(1, 1).isEmpty());
    EXPECT_FALSE(w.btnUpdate->isEnabled());
    EXPECT_FALSE(w.btnRePair->isEnabled());
    EXPECT_FALSE(w.cbTargetAccountVersion->isEnabled());

    // The server is gone: the error reaches the caller, and the empty grid offers nothing.
    w.MainGrid->setRow(1);
    startServer(scenarioWith({}, systemDatabase({ { "A", "14.0" } })));
    FreeADOConn();
    w.RefreshAccountList(QString());
    ASSERT_TRUE(w.btnUpdate->isEnabled());
    sim->stop();
    FreeADOConn();
    EXPECT_ANY_THROW(w.RefreshAccountList(QString()));
    EXPECT_EQ(w.MainGrid->RowCount(), 2);
    EXPECT_FALSE(w.btnUpdate->isEnabled());
    EXPECT_FALSE(w.btnRePair->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // An empty register: no message, the same empty state.
    startServer(scenarioWith({}, systemDatabase({})));
    FreeADOConn();
    boxes.clear();
    w.RefreshAccountList(QString());
    EXPECT_TRUE(boxes.shown().isEmpty());
    EXPECT_EQ(w.MainGrid->RowCount(), 2);
    EXPECT_FALSE(w.btnUpdate->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}
