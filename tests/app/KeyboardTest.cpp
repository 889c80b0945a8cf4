#include "tests/app/WindowFixture.h"

#include "app/StringGrid.h"
#include "ui/PmxLabelValueComBox.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <functional>

namespace {

// The control that holds the focus; an editable combo box's editor stands for the box.
QWidget *focused()
{
    QWidget *w = QApplication::focusWidget();
    if (w && qobject_cast<QComboBox *>(w->parentWidget()))
        return w->parentWidget();
    return w;
}

// A main page with one account set listed and selected, so that every control of the page takes the focus.
void showMainPageWithARow(TfrmMain &w)
{
    w.SwitchPage(true);
    w.MainGrid->setCells(0, 1, QStringLiteral("1"));
    w.MainGrid->setCells(1, 1, QStringLiteral("Acct"));
    w.MainGrid->setCells(2, 1, QStringLiteral("13.0"));
    w.FillTargetVersions(1);
}

} // namespace

TEST_F(WindowTest, TabWalksEachPageInItsOrderAndLeavesTheGrid)
{
    struct Case
    {
        const char *page;
        bool main;
        std::function<QList<QWidget *>(TfrmMain &)> order;
    };
    const Case cases[] = {
        { "logon", false,
          [](TfrmMain &w) {
              return QList<QWidget *> { w.edtLoginUser, w.edtPassword, w.cbServerList, w.btnOk, w.btnCancel };
          } },
        { "main", true,
          [](TfrmMain &w) {
              return QList<QWidget *> { w.MainGrid,  w.cbTargetAccountVersion, w.btnCancel, w.btnBack,
                                        w.btnUpdate, w.btnSynchronousAccData,  w.btnRePair };
          } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.page);
        TfrmMain &w = makeWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        if (c.main)
            showMainPageWithARow(w);
        const QList<QWidget *> expected = c.order(w);
        expected.first()->setFocus();
        ASSERT_EQ(focused(), expected.first());
        // Once round the page and back to its first control.
        QList<QWidget *> visited;
        for (int i = 0; i < expected.size(); ++i) {
            visited << focused();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        EXPECT_EQ(visited, expected);
        EXPECT_EQ(focused(), expected.first());
    }
}

TEST_F(WindowTest, EnterAndSpaceOnAFocusedButtonPressIt)
{
    TfrmMain &w = makeWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    struct Case
    {
        const char *name;
        bool main;
        QPushButton *TfrmMain::*button;
    };
    const Case buttons[] = {
        { "btnOk", false, &TfrmMain::btnOk },
        { "btnCancel", false, &TfrmMain::btnCancel },
        { "btnBack", true, &TfrmMain::btnBack },
        { "btnUpdate", true, &TfrmMain::btnUpdate },
        { "btnSynchronousAccData", true, &TfrmMain::btnSynchronousAccData },
        { "btnRePair", true, &TfrmMain::btnRePair },
    };
    // Only the key's effect on the button is watched here; what each handler does is tested with the handler.
    for (const Case &c : buttons)
        (w.*c.button)->disconnect(&w);
    for (const Case &c : buttons) {
        for (const Qt::Key key : { Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space }) {
            SCOPED_TRACE(std::string(c.name) + " " + QKeySequence(key).toString().toStdString());
            w.SwitchPage(c.main);
            if (c.main)
                showMainPageWithARow(w);
            QPushButton *button = w.*c.button;
            button->setFocus();
            ASSERT_TRUE(button->hasFocus());
            QSignalSpy pressed(button, &QPushButton::clicked);
            QTest::keyClick(button, key);
            EXPECT_EQ(pressed.size(), 1);
        }
    }
}

TEST_F(WindowTest, EnterOnTheConnectButtonLogsIn)
{
    TfrmMain &w = makeWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    w.cbServerList->setEditText(QStringLiteral("db.example.com"));
    w.btnOk->setFocus();
    QTest::keyClick(w.btnOk, Qt::Key_Return);
    EXPECT_EQ(boxes.texts(), QStringList { QStringLiteral("请连接本地数据库。") });
}

TEST_F(WindowTest, ThePasswordBoxShowsAStarForEveryCharacter)
{
    TfrmMain &w = makeWindow();
    w.edtPassword->setText(QStringLiteral("a 口令;"));
    EXPECT_EQ(w.edtPassword->displayText(), QStringLiteral("*****"));
    EXPECT_EQ(w.edtPassword->text(), QStringLiteral("a 口令;"));
}
