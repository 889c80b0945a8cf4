#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

class QWidget;

// While an operation runs (login, system database set-up, synchronization, upgrade, repair), user input aimed
// at the tool's windows is dropped, not queued: a click or key made meanwhile must not act afterwards on whatever
// control is then under the pointer. Message boxes opened during the operation, and widgets marked with
// allowInputDuringOperation (the wait prompt's stop button), still take input. Scopes nest; the outermost one
// shows the wait cursor and, when it ends, lets the input that arrived meanwhile be delivered (and dropped)
// before the guard goes. This class does not stop the window from closing; the window decides that.
class OperationGuard
{
public:
    OperationGuard();
    ~OperationGuard();
    OperationGuard(const OperationGuard &) = delete;
    OperationGuard &operator=(const OperationGuard &) = delete;

    static bool active();
    // True while the outermost guard delivers the input that arrived during the operation: the work is over.
    static bool ending();
    static void allowInputDuringOperation(QWidget *widget);
};

// Runs box (a message box that must come up while an operation runs: the stop's confirmation, the answer to a
// close request) with the wait prompt and the progress form off the screen, so that a box is never seen together
// with them; those that were shown come back afterwards.
void showBesideOperation(const std::function<void()> &box);
