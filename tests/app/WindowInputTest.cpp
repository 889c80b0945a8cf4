#include "tests/app/SimWindowFixture.h"

#include "tests/support/SampleData.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QStackedWidget>
#include <QStyleHints>
#include <QTest>
#include <QWindow>

// What the window does with input around its operations: a double-click on 连接 is not a click on 升级, which takes
// its place on the next page, and a close asked for while the window was busy is answered once the work is over.

namespace {

class WindowInputTest : public SimWindowTest
{
protected:
    void TearDown() override
    {
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(m_interval);
        SimWindowTest::TearDown();
    }

    TfrmMain &openOnLogon()
    {
        startServer(registeredScenario(SampleData::accountSet(QStringLiteral("Acct"), QStringLiteral("16.0"))));
        TfrmMain &w = makeWindow();
        typeLogin(w, QStringLiteral("127.0.0.1"), QStringLiteral("sa"), kSimPassword);
        boxes.clear();
        return w;
    }

    const int m_interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
};

// Posts the window system's close request while a box of an operation is up, as a user closing a window that
// does not answer would, and declines the box.
class CloseWhileAsked : public RecordingPresenter
{
public:
    explicit CloseWhileAsked(QWindow *window)
        : m_window(window)
    {
    }
    int present(const MessageRequest &request) override
    {
        const int answer = RecordingPresenter::present(request);
        if (shown().size() == 1)
            QCoreApplication::postEvent(m_window, new QCloseEvent);
        return answer;
    }

private:
    QWindow *m_window;
};

} // namespace

TEST_F(WindowInputTest, ADoubleClickOnConnectPressesNothingOnTheNextPage)
{
    const struct
    {
        const char *name;
        int interval; // the system's double-click interval
        bool confirmation; // the second press reaches 升级
    } cases[] = {
        { "within the system's interval", 10'000, false },
        { "without one, the second press is a click of its own", 0, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(c.interval);
        TfrmMain &w = openOnLogon();
        const QPoint at = w.btnOk->mapTo(&w, w.btnOk->rect().center());
        boxes.queueAnswer(7); // a confirmation, if one comes, is declined
        QTest::mouseDClick(w.windowHandle(), Qt::LeftButton, {}, at);
        EXPECT_EQ(w.Notebook1->currentWidget(), w.pageMain) << "the first click logged in";
        ASSERT_TRUE(w.btnUpdate->isEnabled());
        EXPECT_EQ(w.btnUpdate->geometry().contains(w.btnUpdate->parentWidget()->mapFrom(&w, at)), true);
        EXPECT_EQ(!boxes.shown().isEmpty(), c.confirmation) << boxes.texts().join(u'|').toStdString();
        window.reset();
        sim.reset();
        boxes.clear();
    }
}

TEST_F(WindowInputTest, ACloseAskedForDuringAnOperationClosesOnceItIsOver)
{
    startServer(registeredScenario(SampleData::accountSet(QStringLiteral("Acct"), QStringLiteral("16.0"))));
    TfrmMain &w = makeWindow();
    login(w);
    ASSERT_TRUE(w.btnUpdate->isEnabled());
    {
        CloseWhileAsked presenter(w.windowHandle());
        presenter.queueAnswer(7);
        w.btnUpdate->click(); // the confirmation is declined; the close waited in the queue meanwhile
        EXPECT_EQ(presenter.texts().size(), 1) << presenter.texts().join(u'|').toStdString();
    }
    EXPECT_FALSE(w.isVisible()) << "nothing runs any more: the window closes";
}
