#pragma once

#include <QString>

#include <functional>

// The command line's side of the console, the same on every system: a line out and Ctrl+C in.
namespace Console {

// Writes one line to standard output: to a Windows console as UTF-16 (WriteConsoleW, whatever its code page),
// anywhere else (a file, a pipe, a terminal on Linux) as UTF-8. Written at once, not buffered.
void writeLine(const QString &text);

// Ctrl+C (SIGINT; on Windows the console's Ctrl+C and Ctrl+Break) calls onInterrupt instead of ending the
// program, on a thread of its own: it must be safe to call from there. Until removeInterruptHandler.
void installInterruptHandler(std::function<void()> onInterrupt);
void removeInterruptHandler();

} // namespace Console
