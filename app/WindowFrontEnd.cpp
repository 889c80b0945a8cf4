#include "app/WindowFrontEnd.h"

#include "db/TextUtils.h"
#include "ui/LoadSystem.h"
#include "ui/MessageBox.h"
#include "ui/MessageDialog.h"
#include "ui/OperationGuard.h"
#include "upgrade/AccountSetUpgrade.h"
#include "upgrade/BackgroundScript.h"
#include "upgrade/ScriptRunner.h"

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
    m_prompt = std::make_unique<WaitPrompt>(prompt, m_mainWindow);
    if (m_mode != Mode::Several || !frmMessageDialog)
        return;
    // Over several account sets 停止 ends the run between them: the one under way finishes its chain.
    QPushButton *stop = frmMessageDialog->btnStop;
    stop->setEnabled(true);
    QObject::connect(stop, &QPushButton::clicked, stop, [this, stop] {
        m_stop = true;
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
}

void WindowFrontEnd::waitEnds()
{
    scriptBatchesRunning(false);
    m_prompt.reset();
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
        showBesideOperation([&stop] { stop = ConfirmBox(QStringLiteral("停止后账套将处于两个版本之间……是否停止？")); });
        if (stop)
            StopRunningScript();
    });
}

void WindowFrontEnd::accountEnded(const AccountSetOutcome &outcome)
{
    if (m_mode == Mode::Several || outcome.endedAt == AccountSetOutcome::Confirmation)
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
