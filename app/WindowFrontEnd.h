#pragma once

#include "systemdb/SystemDatabase.h"

#include <QMetaObject>
#include <QPointer>
#include <functional>
#include <memory>

class QWidget;
class TfrmMessageDialog;
class WaitPrompt;

// The window's side of the upgrade layer and the system database's provisioning: its message boxes, its wait
// prompt with the stop button, its progress form and its list. A single run shows each outcome in its boxes and
// lets 停止 cut the running script after asking; a run over several account sets shows no box of its own (the
// summary follows) and lets 停止 end the run once the account set under way is done.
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
    void accountEnded(const AccountSetOutcome &outcome) override;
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
};
