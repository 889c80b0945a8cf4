#include "tests/app/SimWindowFixture.h"

#include "app/StringGrid.h"
#include "tests/support/SampleData.h"
#include "ui/CaptionPanel.h"
#include "ui/LoadSystem.h"
#include "ui/MessageDialog.h"
#include "ui/PmxLabelValueComBox.h"
#include "upgrade/BackgroundScript.h"
#include "upgrade/UpdateCatalogue.h"

#include <QDir>
#include <QJsonArray>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>
#include <functional>
#include <qpa/qwindowsysteminterface.h>

namespace {

const QString kHeldPatch = QStringLiteral("UPDATE SysConfig SET SubValue = '20161117'");
const QString kPatchScript = QStringLiteral("-- 系统数据库补丁\r\nGO\r\n") + kHeldPatch
    + QStringLiteral(" WHERE SubName = 'VersionNodetail'\r\nGO\r\n");

QJsonObject hold(const QString &match, const QJsonValue &how = true, int from = 1)
{
    return QJsonObject { { QStringLiteral("match"), match },
                         { QStringLiteral("hold"), how },
                         { QStringLiteral("from"), from } };
}

// Input as the window system hands it over: queued, delivered when the event loop next reads its queue. This is
// how a click made while the tool is busy reaches it.
class QueuedInput
{
public:
    explicit QueuedInput(QWidget &window)
        : m_window(window)
    {
    }

    void click(QWidget *target, int times = 1)
    {
        const QPointF local = target->mapTo(&m_window, QPointF(target->rect().center()));
        const QPointF global = m_window.mapToGlobal(local);
        for (int i = 0; i < times; ++i) {
            QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
                m_window.windowHandle(), local, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress);
            QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
                m_window.windowHandle(), local, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease);
        }
    }

    void key(int key)
    {
        for (QEvent::Type type : { QEvent::KeyPress, QEvent::KeyRelease })
            QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(
                m_window.windowHandle(), type, key, Qt::NoModifier);
    }

    // Hands whatever is still queued to the application, as its event loop would once the tool is idle.
    static void deliver() { QWindowSystemInterface::flushWindowSystemEvents(); }

private:
    QWidget &m_window;
};

// Calls back once, from inside the run, when the wait prompt's stop button is enabled for the script of the given
// index: its batches run.
class WhenBatchesRun : public QObject
{
public:
    WhenBatchesRun(int script, std::function<void(QPushButton *)> action)
        : m_script(script)
        , m_action(std::move(action))
    {
        qApp->installEventFilter(this);
    }
    ~WhenBatchesRun() override { qApp->removeEventFilter(this); }
    int calls = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::EnabledChange && watched->objectName() == QLatin1String("btnStop")) {
            auto *button = static_cast<QPushButton *>(watched);
            if (button->isEnabled() && calls++ == m_script)
                QTimer::singleShot(0, button, [this, button] { m_action(button); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    int m_script;
    std::function<void(QPushButton *)> m_action;
};

class RunControlTest : public SimWindowTest
{
protected:
    void SetUp() override
    {
        SimWindowTest::SetUp();
        writeChainScripts(
            [](const QString &file, const QString &version, bool) { return announcingScript(file, version); });
        env.writeDataFile(QStringLiteral("SysAccountPatch.Sql"), kPatchScript.toUtf8());
    }
    void TearDown() override
    {
        scriptThreadStarter() = [](QThread &worker) {
            worker.start();
            return worker.isRunning() || worker.isFinished();
        };
        SimWindowTest::TearDown();
    }

    // A server with account set Acct at version, registered at the patch level (or below it: patched at login).
    void startWith(const QString &version, const QJsonArray &faults, bool patched = true,
                   const QStringList &extraConfig = {})
    {
        QJsonObject system = systemDatabase({ { QStringLiteral("Acct"), version } });
        if (!patched)
            system.insert(QStringLiteral("SysConfig"),
                          QJsonArray { QJsonObject { { QStringLiteral("SubName"), QStringLiteral("VersionNodetail") },
                                                     { QStringLiteral("SubValue"), QStringLiteral("20100101") } } });
        QJsonObject scenario = scenarioWith({ SampleData::accountSet(QStringLiteral("Acct"), version) }, system);
        scenario.insert(QStringLiteral("faults"), faults);
        // The server's default backup folder: every upgrade and repair takes its backup first.
        const QString backups = env.root() + QStringLiteral("/server-backup");
        QDir().mkpath(backups);
        scenario.insert(QStringLiteral("backupFolder"), backups);
        startServer(scenario);
        env.writeConfig(QStringList { QStringLiteral("WantAdUrl=http://127.0.0.1:9/banner/"),
                                      QStringLiteral("Port=%1").arg(sim->port()), QStringLiteral("OdbcDriver=FreeTDS") }
                        + extraConfig);
    }

    TfrmMain &openAcct(const QString &version, const QJsonArray &faults = {}, const QStringList &extraConfig = {})
    {
        startWith(version, faults, true, extraConfig);
        TfrmMain &w = makeWindow();
        login(w);
        EXPECT_TRUE(boxes.shown().isEmpty()) << boxes.texts().join(u'|').toStdString();
        EXPECT_EQ(rowOf(w, QStringLiteral("Acct")), 1);
        boxes.clear();
        return w;
    }

    void chooseTarget(TfrmMain &w, const QString &target)
    {
        w.cbTargetAccountVersion->setCurrentIndex(w.cbTargetAccountVersion->findText(target));
    }

    qsizetype countSent(const QString &fragment) const
    {
        qsizetype n = 0;
        for (const QString &sql : sim->loggedSql())
            n += sql.contains(fragment, Qt::CaseInsensitive) ? 1 : 0;
        return n;
    }

    QString dataVersion()
    {
        for (const QJsonValue &db : sim->dump()[QStringLiteral("databases")].toArray()) {
            if (db[QStringLiteral("name")].toString() != QStringLiteral("Acct"))
                continue;
            for (const QJsonValue &row : db[QStringLiteral("sysdata")].toArray()) {
                if (row[QStringLiteral("Subname")].toString() == QStringLiteral("DataVersion"))
                    return row[QStringLiteral("Subvalue")].toString();
            }
        }
        return {};
    }
};

// ---- Input made during a run ----

struct InputCase
{
    const char *name;
    bool atLogin; // the run is the login, with the system database's patch; else an operation on Acct at 13.5
    const char *clicked; // the button under the pointer when the user clicks during the run
    int clicks;
    std::function<void(TfrmMain &)> run;
    qsizetype boxes; // what the operation itself shows
    const char *replayed; // a statement that only the clicked button's operation sends
};

class InputDuringRunTest : public RunControlTest, public ::testing::WithParamInterface<InputCase>
{
};

// Clicks and keys made while the tool works have no effect afterwards: not on the button that was clicked, not on
// the one that is under the pointer once the page has changed, and neither "取消" nor Esc ends the program.
TEST_P(InputDuringRunTest, IsDroppedAndNeverActsAfterwards)
{
    const InputCase &c = GetParam();
    TfrmMain *window = nullptr;
    if (c.atLogin) {
        startWith(QStringLiteral("13.5"), {}, false);
        window = &makeWindow();
        typeLogin(*window, QStringLiteral("127.0.0.1"), QStringLiteral("sa"), kSimPassword);
    } else {
        window = &openAcct(QStringLiteral("13.5"));
        chooseTarget(*window, QStringLiteral("16.5"));
    }
    TfrmMain &w = *window;
    QueuedInput input(w);
    input.click(w.findChild<QPushButton *>(QString::fromLatin1(c.clicked)), c.clicks);
    input.click(w.btnCancel);
    input.key(Qt::Key_Escape);

    c.run(w);
    const qsizetype boxesAfterRun = boxes.shown().size();
    const QStringList sqlAfterRun = sim->loggedSql();
    QueuedInput::deliver();

    EXPECT_EQ(boxes.shown().size(), boxesAfterRun) << boxes.texts().join(u'|').toStdString();
    EXPECT_EQ(sim->loggedSql(), sqlAfterRun);
    // Nor did it act in the middle of the run.
    EXPECT_EQ(boxesAfterRun, c.boxes) << boxes.texts().join(u'|').toStdString();
    EXPECT_EQ(countSent(QString::fromLatin1(c.replayed)), 0);
    EXPECT_EQ(terminated, 0) << "取消 or Esc ended the program";
    EXPECT_EQ(countSent(QStringLiteral("Select @@Version")), 1) << "one login, however often 连接 was clicked";
    EXPECT_EQ(frmMessageDialog, nullptr);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(w.isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    EveryKindOfRun, InputDuringRunTest,
    ::testing::Values(
        // After the login the upgrade button stands where "连接" was: a replayed click would ask to upgrade.
        InputCase { "LoginWithPatch", true, "btnOk", 2,
                    [](TfrmMain &w) {
                        w.btnOk->click();
                        EXPECT_EQ(w.Notebook1->currentWidget(), w.pageMain);
                    },
                    0, "-- Update" },
        // A replayed click on the synchronization would truncate and rebuild the register.
        InputCase { "Upgrade", false, "btnSynchronousAccData", 1, [](TfrmMain &w) { w.btnUpdate->click(); }, 2,
                    "Truncate Table" },
        InputCase { "Repair", false, "btnSynchronousAccData", 1, [](TfrmMain &w) { w.btnRePair->click(); }, 2,
                    "Truncate Table" },
        InputCase { "Synchronization", false, "btnUpdate", 1, [](TfrmMain &w) { w.btnSynchronousAccData->click(); }, 0,
                    "-- Update" }),
    [](const ::testing::TestParamInfo<InputCase> &info) { return std::string(info.param.name); });

// ---- Time limit of the shared connection's statements ----

struct TimeoutCase
{
    const char *name;
    const char *version;
    const char *heldStatement;
    int heldFrom; // which sending of it is held (the list is also read at the login)
    int holdMs; // 0: until released (the list is read again by the operation that follows)
    std::function<void(TfrmMain &)> run;
};

class StatementTimeoutTest : public RunControlTest, public ::testing::WithParamInterface<TimeoutCase>
{
};

TEST_P(StatementTimeoutTest, AHeldStatementEndsAtTheLimitWithTheTimeOutMessage)
{
    const TimeoutCase &c = GetParam();
    TfrmMain &w = openAcct(QString::fromLatin1(c.version),
                           { hold(QString::fromLatin1(c.heldStatement),
                                  c.holdMs > 0 ? QJsonValue(c.holdMs) : QJsonValue(true), c.heldFrom) },
                           { QStringLiteral("CommandTimeout=1") });
    chooseTarget(w, QStringLiteral("16.5"));
    c.run(w);
    ASSERT_FALSE(boxes.shown().isEmpty());
    const QString text = boxes.shown().last().text;
    EXPECT_TRUE(text.startsWith(QStringLiteral("数据库操作超时（1 秒），可能有其他用户正在使用该账套。请稍后再试。\n")))
        << text.toStdString();
    EXPECT_GT(text.size(), 40) << "the server's text follows";
    EXPECT_EQ(frmMessageDialog, nullptr);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(countSent(QStringLiteral("-- Update")), 0);
    // The statement was cancelled, not left running: the connection serves the next operation.
    boxes.clear();
    sim->releaseHeld();
    w.btnSynchronousAccData->click();
    EXPECT_TRUE(boxes.shown().isEmpty()) << boxes.texts().join(u'|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    SharedConnection, StatementTimeoutTest,
    ::testing::Values(TimeoutCase { "ProductCheck", "13.5", "From T_Gbl_SysdataCw Where Subname in \\('version2'\\)", 1,
                                    60000, [](TfrmMain &w) { w.btnRePair->click(); } },
                      TimeoutCase { "BillCheck", "12.5", "from DlyndxOrder where draft = 4", 1, 60000,
                                    [](TfrmMain &w) { w.btnUpdate->click(); } },
                      TimeoutCase { "List", "13.5", "P_Gbl_GetAccountsInfo", 2, 0,
                                    [](TfrmMain &w) { w.btnSynchronousAccData->click(); } }),
    [](const ::testing::TestParamInfo<TimeoutCase> &info) { return std::string(info.param.name); });

// ---- The window answers while a statement waits ----

struct WaitCase
{
    const char *name;
    enum Start {
        FirstLogin,
        Login,
        LoggedIn
    } start; // FirstLogin: the system database is missing, the login restores it
    const char *held; // the statement held for a while by the server
    int heldFrom;
    std::function<void(TfrmMain &)> run;
    const char *progressLine; // the progress form's line meanwhile; empty when it is not shown
};

class WaitingTest : public RunControlTest, public ::testing::WithParamInterface<WaitCase>
{
};

// While a statement of the shared connection (or the login's test, or the system database's restore) is held by
// the server, the window's event loop turns: the probe below runs before the statement is answered, sees the busy
// cursor, and a close asked then is answered with the reason and refused; the operation ends as usual.
TEST_P(WaitingTest, TheWindowAnswersWhileAStatementIsHeld)
{
    const WaitCase &c = GetParam();
    const QJsonArray faults { hold(QString::fromLatin1(c.held), 3000, c.heldFrom) };
    TfrmMain *window = nullptr;
    if (c.start == WaitCase::FirstLogin) {
        SampleData::writeDataFolder(env.dataFolder());
        QJsonObject scenario = SampleData::scenario();
        scenario.insert(QStringLiteral("faults"), faults);
        startServer(scenario);
        window = &makeWindow();
        typeLogin(*window, QStringLiteral("127.0.0.1"), SampleData::kLogin, SampleData::kPassword);
    } else if (c.start == WaitCase::Login) {
        startWith(QStringLiteral("13.5"), faults);
        window = &makeWindow();
        typeLogin(*window, QStringLiteral("127.0.0.1"), QStringLiteral("sa"), kSimPassword);
    } else {
        window = &openAcct(QStringLiteral("13.5"), faults);
    }
    TfrmMain &w = *window;
    const QRegularExpression held(QString::fromLatin1(c.held));
    const qsizetype answeredBefore = sim->loggedSql().filter(held).size(); // the list is also read at the login
    bool probed = false;
    bool answeredYet = true;
    bool busyCursor = false;
    bool closed = true;
    QString progressLine;
    sim->whenHeld(&w, [&] {
        probed = true;
        answeredYet = sim->loggedSql().filter(held).size() > answeredBefore;
        busyCursor = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        if (frmLoadSystem && frmLoadSystem->isVisible())
            progressLine = frmLoadSystem->pnlManageName->caption();
        closed = w.close();
    });
    c.run(w);
    ASSERT_TRUE(probed);
    EXPECT_FALSE(answeredYet) << "the event loop turned only after the statement";
    EXPECT_TRUE(busyCursor);
    EXPECT_EQ(progressLine, QString::fromUtf8(c.progressLine));
    EXPECT_FALSE(closed);
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(boxes.texts().contains(QStringLiteral("正在执行操作，请等待完成后再关闭。")))
        << boxes.texts().join(u'|').toStdString();
    EXPECT_EQ(sim->loggedSql().filter(held).size(), answeredBefore + 1) << "the held statement ran once, to its end";
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    SharedStatements, WaitingTest,
    ::testing::Values(
        WaitCase { "LoginTest", WaitCase::Login, "^Select @@Version$", 1, [](TfrmMain &w) { w.btnOk->click(); }, "" },
        WaitCase { "SystemDatabaseRestore", WaitCase::FirstLogin, "^Restore Database \\[MorvexSystem\\]", 1,
                   [](TfrmMain &w) { w.btnOk->click(); },
                   "账套升级工具初始化，请稍候······：正在还原系统数据库（不能中途停止）" },
        WaitCase { "ListReload", WaitCase::LoggedIn, "P_Gbl_GetAccountsInfo", 2,
                   [](TfrmMain &w) { w.btnSynchronousAccData->click(); }, "" },
        WaitCase { "ProductCheck", WaitCase::LoggedIn, "From T_Gbl_SysdataCw Where Subname in \\('version2'\\)", 1,
                   [](TfrmMain &w) { w.btnRePair->click(); }, "" },
        WaitCase { "RegisterUpdate", WaitCase::LoggedIn, "P_Gbl_UpdateSysAccountVersion", 1,
                   [](TfrmMain &w) { w.btnRePair->click(); }, "" }),
    [](const ::testing::TestParamInfo<WaitCase> &info) { return std::string(info.param.name); });

// ---- Stopping a script ----

struct StopCase
{
    const char *name;
    bool confirm;
};

class StopTest : public RunControlTest, public ::testing::WithParamInterface<StopCase>
{
};

TEST_P(StopTest, TheStopButtonCancelsTheHeldBatchOnlyWhenConfirmed)
{
    const StopCase &c = GetParam();
    TfrmMain &w = openAcct(QStringLiteral("13.5"), { hold(QStringLiteral("^-- UpdateSimple145")) });
    chooseTarget(w, QStringLiteral("16.5"));
    boxes.queueAnswer(6); // the upgrade's own confirmation
    boxes.queueAnswer(c.confirm ? 6 : 7);
    boxes.queueAnswer(1); // the failure
    boxes.queueAnswer(6); // the way back: restore from the backup
    // Should the stop fail, the held batch is let go late rather than hanging the test.
    ReleaseHeldLate safety(*sim, 30000);
    const WhenBatchesRun stop(1, [&](QPushButton *button) {
        ASSERT_TRUE(sim->waitUntilHeld());
        // The prompt keeps its size with the button on it.
        EXPECT_EQ(frmMessageDialog->size(), QSize(358, 54));
        button->click();
        if (!c.confirm)
            sim->releaseHeld();
    });
    w.btnUpdate->click();
    safety.stop();
    EXPECT_FALSE(safety.lateRelease());

    ASSERT_GE(boxes.shown().size(), 2);
    EXPECT_EQ(boxes.shown()[1].text, QStringLiteral("停止后账套将处于两个版本之间……是否停止？"));
    EXPECT_EQ(frmMessageDialog, nullptr);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    if (c.confirm) {
        EXPECT_EQ(countSent(QStringLiteral("UpdateFull165")), 0) << "no script after the stopped one";
        ASSERT_EQ(boxes.shown().size(), 5) << boxes.texts().join(u'|').toStdString();
        // The failure names the stopped script, as a failing batch's does, and says where the account set is.
        const QString failure = boxes.shown()[2].text;
        EXPECT_EQ(boxes.shown()[2].kind, mkError);
        EXPECT_TRUE(failure.contains(QStringLiteral("UpdateSimple145.sql"))) << failure.toStdString();
        EXPECT_TRUE(failure.contains(QStringLiteral("脚本的执行已被用户停止。"))) << failure.toStdString();
        EXPECT_TRUE(failure.contains(QStringLiteral("现在的数据版本为 14.0"))) << failure.toStdString();
        // The way back is offered and, on 是, the account set is restored from the backup taken before the run.
        EXPECT_TRUE(boxes.shown()[3].text.startsWith(QStringLiteral("是否用升级前的备份还原账套【Acct】？")));
        EXPECT_EQ(boxes.shown()[4].text, QStringLiteral("已用备份还原账套【Acct】，现在的数据版本为 13.5。"));
        EXPECT_EQ(dataVersion(), QStringLiteral("13.5"));
    } else {
        EXPECT_EQ(countSent(QStringLiteral("UpdateFull165")), 1);
        EXPECT_EQ(dataVersion(), QStringLiteral("16.5"));
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, StopTest, ::testing::Values(StopCase { "Yes", true }, StopCase { "No", false }),
                         [](const ::testing::TestParamInfo<StopCase> &info) { return std::string(info.param.name); });

TEST_F(RunControlTest, AWorkerThatCannotStartFailsTheRunWithAMessageInsteadOfHanging)
{
    TfrmMain &w = openAcct(QStringLiteral("13.5"));
    chooseTarget(w, QStringLiteral("16.5"));
    int attempts = 0;
    scriptThreadStarter() = [&](QThread &) {
        ++attempts;
        return false;
    };
    w.btnUpdate->click();
    EXPECT_EQ(attempts, 1);
    ASSERT_EQ(boxes.shown().size(), 2) << boxes.texts().join(u'|').toStdString();
    EXPECT_TRUE(boxes.shown()[1].text.contains(QStringLiteral("无法启动后台线程")));
    EXPECT_EQ(countSent(QStringLiteral("-- Update")), 0);
    EXPECT_EQ(countSent(QStringLiteral("P_Gbl_UpdateSysAccount")), 0);
    EXPECT_EQ(frmMessageDialog, nullptr);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// ---- A server that went away ----

struct RestartCase
{
    const char *name;
    bool restarted;
    std::function<void(TfrmMain &)> run;
};

class ServerRestartTest : public RunControlTest, public ::testing::WithParamInterface<RestartCase>
{
};

TEST_P(ServerRestartTest, TheSharedConnectionIsMadeAgainOnceOrTheLossIsSaid)
{
    const RestartCase &c = GetParam();
    TfrmMain &w = openAcct(QStringLiteral("13.5"));
    sim->stop();
    if (c.restarted)
        sim->start();
    c.run(w);
    if (c.restarted) {
        EXPECT_TRUE(boxes.shown().isEmpty() || boxes.shown().last().kind == mkInformation)
            << boxes.texts().join(u'|').toStdString();
        EXPECT_EQ(rowOf(w, QStringLiteral("Acct")), 1);
    } else {
        ASSERT_FALSE(boxes.shown().isEmpty());
        EXPECT_TRUE(boxes.shown().last().text.startsWith(
            QStringLiteral("与数据库服务器的连接已断开，请检查服务器后重新登录。")))
            << boxes.shown().last().text.toStdString();
    }
    EXPECT_EQ(frmMessageDialog, nullptr);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    SameOrNoServer, ServerRestartTest,
    ::testing::Values(RestartCase { "RepairAfterRestart", true, [](TfrmMain &w) { w.btnRePair->click(); } },
                      RestartCase { "SyncAfterRestart", true, [](TfrmMain &w) { w.btnSynchronousAccData->click(); } },
                      RestartCase { "RepairWithTheServerDown", false, [](TfrmMain &w) { w.btnRePair->click(); } },
                      RestartCase { "SyncWithTheServerDown", false,
                                    [](TfrmMain &w) { w.btnSynchronousAccData->click(); } }),
    [](const ::testing::TestParamInfo<RestartCase> &info) { return std::string(info.param.name); });

TEST_F(RunControlTest, ClosingDuringARunSaysWhyAndTheProgramDoesNotEndLater)
{
    TfrmMain &w = openAcct(QStringLiteral("13.5"), { hold(QStringLiteral("^-- UpdateSimple145")) });
    chooseTarget(w, QStringLiteral("16.5"));
    bool closed = true;
    const WhenBatchesRun closeMeanwhile(1, [&](QPushButton *) {
        EXPECT_TRUE(sim->waitUntilHeld());
        closed = w.close();
        sim->releaseHeld();
    });
    w.btnUpdate->click();
    QueuedInput::deliver();
    EXPECT_FALSE(closed);
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(terminated, 0);
    EXPECT_TRUE(boxes.texts().contains(QStringLiteral("正在执行操作，请等待完成后再关闭。")))
        << boxes.texts().join(u'|').toStdString();
    EXPECT_EQ(dataVersion(), QStringLiteral("16.5")) << "the run went on to its end";
}

} // namespace
