#pragma once

#include "systemdb/SystemDatabase.h"
#include "ui/RunProgressWindow.h"

#include <QMetaObject>
#include <QPointer>
#include <functional>
#include <memory>

class QWidget;
class TfrmMessageDialog;
class WaitPrompt;

// The window's side of the upgrade layer and the system database's provisioning: its message boxes, its wait
// prompt with the stop button, its progress form and its list. A single run shows each outcome in its boxes and
// lets 停止 cut the running script after asking. A run over several account sets shows the progress window instead
// of the wait prompt and no box of its own (the summary follows); its 停止 asks whether to end the run once the
// account set under way is done or at once (the batch under way is cancelled and that set ends as a failure).
class WindowFrontEnd : public ProvisioningFrontEnd
{
public:
    enum class Mode { Single, Several };
    using RefreshList = std::function<void(const QString &selectName)>;

    WindowFrontEnd(QWidget *mainWindow, RefreshList refreshList, Mode mode = Mode::Single);
    ~WindowFrontEnd() override;
    WindowFrontEnd(const WindowFrontEnd &) = delete;
    WindowFrontEnd &operator=(const WindowFrontEnd &) = delete;

    bool confirm(const QString &question) override;
    void tell(Tone tone, const QString &text) override;
    void waitBegins(const QString &prompt) override;
    void promptChanged(const QString &prompt) override;
    void stageChanged(const QString &stage) override;
    void waitEnds() override;
    // Input aimed at the tool's windows meanwhile is dropped, not queued (OperationGuard).
    void runInBackground(const std::function<void()> &work) override;
    void scriptBatchesRunning(bool running) override;
    bool stopRequested() override { return m_stop; }
    void accountStarting(int index, int count, const QString &name) override;
    void accountEnded(const AccountSetOutcome &outcome) override;

    // A run over several account sets: each one's scripts with their sizes, in the run's order, so that the
    // progress window can measure the run (a set that will run nothing has none).
    struct PlannedScript
    {
        QString fileName;
        qint64 bytes = 0;
    };
    struct PlannedSet
    {
        QString name;
        QList<PlannedScript> scripts;
    };
    void setPlan(const QList<PlannedSet> &plan) { m_plan = plan; }
    RunProgressWindow *progressWindow() const { return m_progressWindow.get(); }
    void listChanged(const QString &selectName) override;

    void progressBegins() override;
    int progressCount() override;
    void setProgressCount(int count) override;
    void setProgressIndex(int index) override;
    void setProgressText(const QString &text) override;
    void progressEnds() override;

private:
    QWidget *m_mainWindow;
    RefreshList m_refreshList;
    Mode m_mode;
    std::unique_ptr<WaitPrompt> m_prompt;
    QPointer<TfrmMessageDialog> m_stopDialog;
    QMetaObject::Connection m_stopConnection;
    bool m_stop = false;
    QList<PlannedSet> m_plan;
    std::unique_ptr<RunProgressWindow> m_progressWindow;
    int m_current = -1;
};

// While on, every call of this thread that waits on the server (connecting, a statement of the shared connection or
// of the login's test) is made on a worker thread while the windows keep painting, input to them dropped
// (OperationGuard); the window turns it on while it exists.
void setWindowWaitsForServerCalls(bool on);
