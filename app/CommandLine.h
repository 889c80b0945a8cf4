#pragma once

#include <QStringList>

// The tool without its window: list, upgrade, repair and synchronize from a command line, a batch file or a
// scheduled task. It never asks; a change is made only with --yes. The exit codes:
enum CommandLineExit {
    ExitDone = 0, // every named account set is at or above the target afterwards (the operation succeeded)
    ExitSetFailed = 1, // some account set failed or was refused, or a change was refused without --yes
    ExitBadInput = 2, // the command line or the login was refused
    ExitServerLost = 3, // the server could not be reached or was lost
    ExitStopped = 4, // stopped by Ctrl+C
};

// Runs the command line given (the program's arguments, the program first) under a QCoreApplication; returns the
// exit code. Output goes to standard output, one line per step.
int runCommandLine(const QStringList &arguments);
