#pragma once

#include <QString>
#include <functional>

struct ScriptRunReport;

// Runs work on a worker thread while this thread keeps painting its windows but takes no user input, so that a
// script or a backup that runs for hours neither freezes the window nor lets the user act in the middle of it.
// Raises what the work raised.
void RunInBackground(const std::function<void()> &work);

// ExecuteSQLFile under the same rule. Returns and raises exactly what ExecuteSQLFile does; report is filled on the
// worker and complete on return.
bool RunScriptFile(const QString &DatabaseName, const QString &FileName, ScriptRunReport *report = nullptr);
