#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <exception>
#include <initializer_list>

class TfrmMessageBox;
class QWidget;

enum TMsgBoxKind { mkWarning, mkError, mkInformation, mkConfirmation, mkCustom };

enum TMsgBoxButton {
    mbSave,
    mbAudit,
    mbSaveToDraft,
    mbYes,
    mbNo,
    mbOK,
    mbCancel,
    mbAbort,
    mbRetry,
    mbIgnore,
    mbAll,
    mbHelp,
    mbClose
};

// A set of buttons: bit n stands for the button of value n.
using TMsgBoxButtons = std::uint16_t;
constexpr TMsgBoxButtons msgButtons(std::initializer_list<TMsgBoxButton> buttons)
{
    TMsgBoxButtons set = 0;
    for (TMsgBoxButton b : buttons)
        set |= TMsgBoxButtons(1u << b);
    return set;
}

// Ends the current event handler without any further message (see AbortWithHint and HandlerGuard).
class SilentAbort : public std::exception
{
public:
    const char *what() const noexcept override { return "silent abort"; }
};

int ShowMessageBox(const QString &Msg, const QString &Title, TMsgBoxKind Kind, TMsgBoxButtons Buttons);
void ShowErrorBox(const QString &Msg);
void ShowWarningBox(const QString &Msg);
void ShowInfoBox(const QString &Msg);
bool ConfirmBox(const QString &Msg);
void AbortWithHint(bool Condition, const QString &Msg);

// The application's default error report for an error that escaped an event handler: the platform's standard
// box with the error's own text.
void ShowApplicationError(const QString &Msg);

// Every box goes through one presenter. The default one shows real windows; tests install their own to record
// what was shown and to answer confirmations.
struct MessageRequest
{
    enum Source {
        Box, // ShowMessageBox and its wrappers
        PlatformHint, // AbortWithHint: the platform's standard box, title "提示", information icon, OK
        PlatformFallback, // ShowMessageBox could not measure its text: the standard box with the error icon
        ApplicationError, // ShowApplicationError
        Question // ShowQuestionBox: a box of the same look with buttons of its own
    };
    Source source = Box;
    QString text; // as given by the caller, before any escaping
    QString title; // the caption the box shows
    TMsgBoxKind kind = mkCustom;
    TMsgBoxButtons buttons = 0;
    // Source Box only: the built box, not yet shown. The presenter that shows real windows runs it modally; a test
    // presenter may press its buttons and return its result(). ShowMessageBox frees it after present() returns.
    TfrmMessageBox *form = nullptr;
    // Source Question only: the buttons' captions in order, and the result of the default button (what Enter
    // gives).
    QStringList captions;
    int defaultResult = 0;
};

class MessagePresenter
{
public:
    virtual ~MessagePresenter() = default;
    // Returns the modal result (1 OK, 2 Cancel/closed, 6 Yes, 7 No, ...).
    virtual int present(const MessageRequest &request) = 0;
};

// While one lives, the boxes open over `window` (their parent) rather than over whichever window is active: a
// dialog that starts an operation of the main window keeps that operation's questions over itself. Nests.
class BoxOwner
{
public:
    explicit BoxOwner(QWidget *window);
    ~BoxOwner();
    BoxOwner(const BoxOwner &) = delete;
    BoxOwner &operator=(const BoxOwner &) = delete;

    // The window the next box opens over: the innermost owner still alive, else the active window.
    static QWidget *current();

private:
    QWidget *m_previous;
};

// nullptr restores the presenter that shows real windows. The caller keeps ownership.
void setMessagePresenter(MessagePresenter *presenter);
MessagePresenter *messagePresenter();
