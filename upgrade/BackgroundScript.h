#pragma once

#include <QString>
#include <functional>

struct ScriptRunReport;
class QThread;

// Runs work on a worker thread while this thread keeps painting its windows, so that a script or a backup that
// runs for hours neither freezes the window nor lets the user act in the middle of it: user input meanwhile is
// dropped (OperationGuard), never queued for later. Raises what the work raised; a worker thread that cannot
// start raises ToolError at once.
void RunInBackground(const std::function<void()> &work);

// ExecuteSQLFile under the same rule. While the batches run, the wait prompt's "停止" button is enabled; a
// confirmed stop cancels the running batch, and the run raises the batch's error like any failing batch. An
// operation that handles the button itself (stopHandledByOperation) keeps it.
// Returns and raises what ExecuteSQLFile does; report is filled on the worker and complete on return.
bool RunScriptFile(const QString &DatabaseName, const QString &FileName, ScriptRunReport *report = nullptr);

// How the worker thread is started: returns whether it runs (or already ran). Tests replace it.
std::function<bool(QThread &worker)> &scriptThreadStarter();
