#include "tests/app/WindowFixture.h"

#include "app/StringGrid.h"
#include "db/Settings.h"
#include "ui/PmxLabelValueComBox.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

namespace {

QStringList visibleButtons(const TfrmMain &w)
{
    QStringList texts;
    for (QPushButton *b : { w.btnBack, w.btnSynchronousAccData, w.btnRePair, w.btnUpdate, w.btnOk, w.btnCancel }) {
        if (b->isVisibleTo(const_cast<TfrmMain *>(&w)))
            texts << b->text();
    }
    return texts;
}

} // namespace

TEST_F(WindowTest, OpensOnTheLogonPageWithConnectAndCancel)
{
    TfrmMain &w = makeWindow();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("账套升级工具"));
    EXPECT_EQ(w.size(), QSize(585, 497));
    EXPECT_EQ(w.Notebook1->currentWidget(), w.pageLogon);
    EXPECT_EQ(visibleButtons(w), (QStringList { QStringLiteral("连接"), QStringLiteral("取消") }));
    EXPECT_EQ(w.btnOk->geometry(), QRect(419, 7, 75, 25));
    EXPECT_EQ(w.btnCancel->geometry(), QRect(500, 7, 75, 25));
    EXPECT_FALSE(w.btnUpdate->isEnabled());
    EXPECT_FALSE(w.btnRePair->isEnabled());
}

TEST_F(WindowTest, MainPageShowsItsButtonsWithUpgradeInPlaceOfConnect)
{
    TfrmMain &w = makeWindow();
    w.btnRePair->setEnabled(true);
    w.SwitchPage(true);
    EXPECT_EQ(w.Notebook1->currentWidget(), w.pageMain);
    EXPECT_EQ(visibleButtons(w),
              (QStringList { QStringLiteral("上一步"), QStringLiteral("同步账套数据"), QStringLiteral("账套修复"),
                             QStringLiteral("升级"), QStringLiteral("取消") }));
    EXPECT_EQ(w.btnUpdate->pos(), QPoint(419, 7));
    EXPECT_TRUE(w.btnRePair->isEnabled()) << "the main page leaves the enabled state of repair to the list";
    EXPECT_FALSE(w.btnUpdate->isEnabled());
    EXPECT_TRUE(w.btnBack->isEnabled());
    EXPECT_TRUE(w.btnSynchronousAccData->isEnabled());

    w.btnBack->click();
    EXPECT_EQ(w.Notebook1->currentWidget(), w.pageLogon);
    EXPECT_FALSE(w.btnRePair->isEnabled());
}

TEST_F(WindowTest, FirstStartFillsTheDefaultsAndFocusesTheServer)
{
    TfrmMain &w = makeWindow();
    EXPECT_EQ(w.cbServerList->currentText(), QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(w.edtLoginUser->text().isEmpty());
    EXPECT_TRUE(w.edtPassword->text().isEmpty());
    ASSERT_EQ(w.cbServerList->count(), 1);
    EXPECT_TRUE(w.cbServerList->itemText(0).isEmpty());
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    EXPECT_TRUE(w.focusWidget() == w.cbServerList || w.focusWidget() == w.cbServerList->lineEdit());
}

TEST_F(WindowTest, ShowsTheStoredServerAndLoginButNeverThePassword)
{
    TConnectionString stored { QStringLiteral("   "), QStringLiteral("master"), QStringLiteral("admin"),
                               QStringLiteral("secret"), QStringLiteral("False") };
    SaveConnectionString(stored);
    TfrmMain &w = makeWindow();
    EXPECT_EQ(w.cbServerList->currentText(), QStringLiteral("127.0.0.1")) << "a server of spaces reads as 127.0.0.1";
    EXPECT_EQ(w.edtLoginUser->text(), QStringLiteral("admin"));
    EXPECT_TRUE(w.edtPassword->text().isEmpty());

    stored.DBServerName = QStringLiteral("localhost\\SQLEXPRESS");
    SaveConnectionString(stored);
    TfrmMain &second = makeWindow();
    EXPECT_EQ(second.cbServerList->currentText(), QStringLiteral("localhost\\SQLEXPRESS"));
}

TEST_F(WindowTest, EnterMovesTheFocusAlongTheLogonPage)
{
    TfrmMain &w = makeWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    w.edtLoginUser->setFocus();
    QTest::keyClick(w.edtLoginUser, Qt::Key_Return);
    EXPECT_TRUE(w.edtPassword->hasFocus());
    QTest::keyClick(w.edtPassword, Qt::Key_Enter);
    EXPECT_TRUE(w.cbServerList->hasFocus() || w.cbServerList->lineEdit()->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(w.btnOk->hasFocus());
    EXPECT_TRUE(boxes.shown().isEmpty()) << "Enter moves the focus; it does not log in";

    w.edtLoginUser->setFocus();
    QTest::keyClick(w.edtLoginUser, Qt::Key_A);
    EXPECT_TRUE(w.edtLoginUser->hasFocus());
    EXPECT_EQ(w.edtLoginUser->text(), QStringLiteral("a"));
}

TEST_F(WindowTest, EscapeAndCancelEndTheProgramOnEitherPage)
{
    TfrmMain &w = makeWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QTest::keyClick(&w, Qt::Key_Escape);
    EXPECT_EQ(terminated, 1);
    w.SwitchPage(true);
    w.MainGrid->setFocus();
    QTest::keyClick(w.MainGrid, Qt::Key_Escape);
    EXPECT_EQ(terminated, 2);
    w.btnCancel->click();
    EXPECT_EQ(terminated, 3);
}

TEST_F(WindowTest, GridStartsWithItsHeaderAndOneEmptyRow)
{
    TfrmMain &w = makeWindow(false);
    StringGrid &grid = *w.MainGrid;
    EXPECT_EQ(grid.RowCount(), 2);
    ASSERT_EQ(grid.ColCount(), 3);
    EXPECT_EQ(grid.Cells(0, 0), QStringLiteral("行号"));
    EXPECT_EQ(grid.Cells(1, 0), QStringLiteral("账套名称"));
    EXPECT_EQ(grid.Cells(2, 0), QStringLiteral("版本号"));
    for (int c = 0; c < 3; ++c)
        EXPECT_TRUE(grid.Cells(c, 1).isEmpty());
    EXPECT_EQ(*w.ColFieldList, (QStringList { "RowNo", "AccName", "VersionNo" }));
    EXPECT_EQ(grid.columnWidth(0), 56);
    EXPECT_EQ(grid.columnWidth(1), 183);
    EXPECT_EQ(grid.columnWidth(2), 186);
    EXPECT_FALSE(w.cbTargetAccountVersion->isEnabled() && w.cbTargetAccountVersion->count() > 0);
    EXPECT_EQ(w.FUpdateFileList->size(), 12);
    EXPECT_TRUE(w.lblSelectHint->text().contains(QStringLiteral("13.5至17.0")));
}

TEST_F(WindowTest, ClosingFreesTheHistoriesAndTheChain)
{
    TfrmMain &w = makeWindow();
    ASSERT_TRUE(w.ServerNameList);
    w.close();
    EXPECT_FALSE(w.ServerNameList);
    EXPECT_FALSE(w.LoginNameList);
    EXPECT_FALSE(w.FUpdateFileList);
    EXPECT_TRUE(w.ColFieldList) << "the column lists live until the window is destroyed";
}
