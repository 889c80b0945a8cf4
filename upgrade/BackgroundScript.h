#pragma once

#include <QString>

struct ScriptRunReport;

// Runs ExecuteSQLFile on a worker thread while this thread keeps painting its windows but takes no user input,
// so that a script that runs for hours neither freezes the window nor lets the user act in the middle of it.
// Returns and raises exactly what ExecuteSQLFile does; report is filled on the worker and complete on return.
bool RunScriptFile(const QString &DatabaseName, const QString &FileName, ScriptRunReport *report = nullptr);
