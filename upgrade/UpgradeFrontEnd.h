#pragma once

#include <QString>
#include <functional>

struct AccountSetOutcome;

// Everything an operation of the upgrade layer asks of, and tells to, whoever started it: the window, a command
// line, a test. The layer never opens a window itself; a front end decides how a question is put, how a stage
// is shown and how an outcome reads. Calls come on the thread that started the run.
class UpgradeFrontEnd
{
public:
    virtual ~UpgradeFrontEnd() = default;

    // A yes/no question (the confirmation of a run, the way back); true goes on.
    virtual bool confirm(const QString &question) = 0;

    enum class Tone { Information, Warning, Error };
    // A message the operation itself ends with (the way back's outcome, a run that could not start).
    virtual void tell(Tone tone, const QString &text) = 0;

    // The wait: it begins with the run's prompt line, which may change (the account set under way); the stage
    // line says which step runs; it ends before an outcome is told.
    virtual void waitBegins(const QString &prompt) = 0;
    virtual void promptChanged(const QString &prompt) = 0;
    virtual void stageChanged(const QString &stage) = 0;
    virtual void waitEnds() = 0;

    // Runs work off this thread and returns when it is done, raising what it raised. This default keeps this
    // thread's event loop turning meanwhile; a front end may add what it needs around it (dropping input).
    virtual void runInBackground(const std::function<void()> &work);

    // A script's batches start or stop running: between the two, StopRunningScript cancels the batch under way.
    virtual void scriptBatchesRunning(bool running) { (void)running; }
    // Asked before each account set of a run over several: true ends the run there, the rest not begun.
    virtual bool stopRequested() { return false; }

    // A run over several account sets: one starts (index from 0), one has ended.
    virtual void accountStarting(int index, int count, const QString &name)
    {
        (void)index;
        (void)count;
        (void)name;
    }
    virtual void accountEnded(const AccountSetOutcome &outcome) { (void)outcome; }

    // The register of an account set changed: the list is to be read again with it selected. A failure to read
    // it is raised (ToolError with the text to show) and the list keeps what it showed; the operation tells that
    // text after its outcome, so that it never hides the outcome.
    virtual void listChanged(const QString &selectName) { (void)selectName; }
};
