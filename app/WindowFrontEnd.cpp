#include "app/WindowFrontEnd.h"

#include "db/BlockingCall.h"
#include "db/TextUtils.h"
#include "ui/LoadSystem.h"
#include "ui/MessageBox.h"
#include "ui/MessageDialog.h"
#include "ui/OperationGuard.h"
#include "ui/StopQuestion.h"
#include "upgrade/AccountSetUpgrade.h"
#include "upgrade/BackgroundScript.h"
#include "upgrade/ScriptRunner.h"

#include <QApplication>
#include <QPushButton>

WindowFrontEnd::WindowFrontEnd(QWidget *mainWindow, RefreshList refreshList, Mode mode)
    : m_mainWindow(mainWindow)
    , m_refreshList(std::move(refreshList))
    , m_mode(mode)
{
}

WindowFrontEnd::~WindowFrontEnd()
{
    scriptBatchesRunning(false);
}

bool WindowFrontEnd::confirm(const QString &question)
{
    return ConfirmBox(question);
}

void WindowFrontEnd::tell(Tone tone, const QString &text)
{
    switch (tone) {
    case Tone::Information:
        ShowInfoBox(text);
        break;
    case Tone::Warning:
        ShowWarningBox(text);
        break;
    case Tone::Error:
        // An error ends the operation: a box must not stand beside a progress bar that still says it runs.
        if (frmLoadSystem)
            frmLoadSystem->hide();
        ShowErrorBox(text);
        break;
    }
}

void WindowFrontEnd::waitBegins(const QString &prompt)
{
    if (m_mode != Mode::Several) {
        m_prompt = std::make_unique<WaitPrompt>(prompt, m_mainWindow);
        return;
    }
    m_progressWindow = std::make_unique<RunProgressWindow>(m_mainWindow);
    QList<RunProgressWindow::Planned> planned;
    for (const PlannedSet &set : m_plan) {
        qint64 bytes = 0;
        for (const PlannedScript &script : set.scripts)
            bytes += script.bytes;
        planned.append({ set.name, bytes });
    }
    m_progressWindow->begin(planned);
    m_progressWindow->show();
    m_progressWindow->repaint();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QPushButton *stop = m_progressWindow->btnStop;
    QObject::connect(m_progressWindow.get(), &RunProgressWindow::stopClicked, stop, [this, stop] {
        switch (StopQuestion::Ask(QStringLiteral("完成当前账套后停止：正在升级的账套照常升级完，其余的账套不再开始。\n"
                                                 "立即停止：还没有开始执行脚本的账套不作任何改动（正在进行的备份被"
                                                 "取消）；正在执行的脚本被中断，正在升级的账套停在两个版本之间，"
                                                 "可用升级前的备份还原。\n是否停止？"),
                                  true, m_progressWindow.get())) {
        case StopQuestion::Continue:
            return;
        case StopQuestion::Now:
            m_stop = true;
            // Cancels the backup or the batch under way; before or between them the run stops at the next step.
            StopRunningScript();
            break;
        case StopQuestion::AfterCurrent:
            m_stop = true;
            break;
        }
        stop->setEnabled(false);
    });
}

void WindowFrontEnd::promptChanged(const QString &prompt)
{
    if (m_prompt)
        m_prompt->setPrompt(prompt);
}

void WindowFrontEnd::stageChanged(const QString &stage)
{
    if (m_prompt)
        m_prompt->setStage(stage);
    if (!m_progressWindow)
        return;
    m_progressWindow->setStage(stage);
    // The scripts before the one starting have run whole.
    if (m_current < 0 || m_current >= m_plan.size())
        return;
    qint64 run = 0;
    for (const PlannedScript &script : m_plan[m_current].scripts) {
        if (stage.contains(QLatin1Char(' ') + script.fileName + QStringLiteral("（"))) {
            m_progressWindow->setBytesRunInSet(run);
            return;
        }
        run += script.bytes;
    }
}

void WindowFrontEnd::waitEnds()
{
    scriptBatchesRunning(false);
    m_prompt.reset();
    if (m_progressWindow) {
        m_progressWindow.reset();
        QApplication::restoreOverrideCursor();
    }
}

void WindowFrontEnd::accountStarting(int index, int, const QString &)
{
    m_current = index;
    if (m_progressWindow)
        m_progressWindow->setStarted(index);
}

void WindowFrontEnd::runInBackground(const std::function<void()> &work)
{
    const OperationGuard guard;
    RunInBackground(work);
}

void WindowFrontEnd::scriptBatchesRunning(bool running)
{
    if (!running) {
        if (m_stopDialog) {
            QObject::disconnect(m_stopConnection);
            m_stopDialog->btnStop->setEnabled(false);
        }
        m_stopDialog = nullptr;
        return;
    }
    if (m_mode != Mode::Single || !frmMessageDialog)
        return;
    // A single run's 停止 cuts the script under way, after asking: the account set is then between versions.
    m_stopDialog = frmMessageDialog;
    m_stopDialog->btnStop->setEnabled(true);
    m_stopConnection = QObject::connect(m_stopDialog->btnStop, &QPushButton::clicked, m_stopDialog, [] {
        if (!frmMessageDialog || !frmMessageDialog->btnStop->isEnabled())
            return;
        bool stop = false;
        showBesideOperation([&stop] {
            stop = StopQuestion::Ask(QStringLiteral("停止后账套将处于两个版本之间……是否停止？"), false)
                == StopQuestion::Now;
        });
        if (stop)
            StopRunningScript();
    });
}

void WindowFrontEnd::accountEnded(const AccountSetOutcome &outcome)
{
    if (m_mode == Mode::Several) {
        if (m_progressWindow && m_current >= 0) {
            m_progressWindow->setEnded(m_current,
                                       outcome.kind == AccountSetOutcome::Upgraded ? RunProgressWindow::Ending::Upgraded
                                           : outcome.kind == AccountSetOutcome::Failed
                                           ? RunProgressWindow::Ending::Failed
                                           : RunProgressWindow::Ending::NotUpgraded);
        }
        return;
    }
    if (outcome.endedAt == AccountSetOutcome::Confirmation)
        return;
    // A check whose query the server refused ends as any error of an event handler does: its own text in the
    // application's error box.
    if (outcome.kind == AccountSetOutcome::Failed && outcome.endedAt == AccountSetOutcome::Checks) {
        ShowApplicationError(outcome.message);
        return;
    }
    if (TrimText(outcome.message).isEmpty())
        return;
    if (outcome.kind != AccountSetOutcome::Upgraded) {
        ShowErrorBox(outcome.message);
        return;
    }
    ShowInfoBox(outcome.message);
    if (!outcome.warning.isEmpty())
        ShowWarningBox(outcome.warning);
}

void WindowFrontEnd::listChanged(const QString &selectName)
{
    if (m_refreshList)
        m_refreshList(selectName);
}

void WindowFrontEnd::progressBegins()
{
    startLoadSystemProgress(m_mainWindow);
}

int WindowFrontEnd::progressCount()
{
    return frmLoadSystem ? frmLoadSystem->ProgressCount() : 0;
}

void WindowFrontEnd::setProgressCount(int count)
{
    if (frmLoadSystem)
        frmLoadSystem->setProgressCount(count);
}

void WindowFrontEnd::setProgressIndex(int index)
{
    if (frmLoadSystem)
        frmLoadSystem->setProgressIndex(index);
}

void WindowFrontEnd::setProgressText(const QString &text)
{
    if (frmLoadSystem)
        frmLoadSystem->setManageName(text);
}

void WindowFrontEnd::progressEnds()
{
    if (frmLoadSystem)
        frmLoadSystem->hide();
}

void setWindowWaitsForServerCalls(bool on)
{
    if (!on) {
        setBlockingCallWaiter({});
        return;
    }
    setBlockingCallWaiter([](const std::function<void()> &call) {
        const OperationGuard guard;
        RunCallInBackground(call);
    });
}
