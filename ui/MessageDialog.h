#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QLabel;
class QPushButton;
class TCaptionPanel;

// A duration as a clock reads it: "0:05", "12:34", "1:02:03".
QString elapsedText(qint64 ms);

// The wait prompt: a borderless grey strip with one line of text, shown while one account set is upgraded or
// repaired. It is not modal and takes no input but its "停止" button, which is enabled only while a script's
// batches run (the operation's front end decides what a click does).
class TfrmMessageDialog : public QWidget
{
    Q_OBJECT

public:
    // The prompt is centred on `mainWindow` when shown, else on the active window, else on the primary screen.
    explicit TfrmMessageDialog(QWidget *mainWindow = nullptr);

    // The text as written. A text wider than the strip is shown elided in the middle (within the account set's
    // name when it has one in 【】), with the whole text in the tooltip; the strip keeps its size.
    QString Prompt() const;
    // Repaints at once: the caller keeps the main thread and does not return to the event loop.
    void setPrompt(const QString &value);

    // A second line under the prompt saying which stage a long run is at; the prompt line keeps its place.
    // Plain text (no accelerator marks); empty hides it. Repaints at once.
    QString Stage() const;
    void setStage(const QString &value);

    // The time since the operation began ("已用 1:23"), at the top right, ticking once a second while the event
    // loop runs. Not shown until the clock is started.
    void startClock();
    void setElapsed(qint64 ms);

    TCaptionPanel *paPrompt;
    QLabel *lblStage;
    QLabel *lblElapsed;
    QPushButton *btnStop;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void showStage();

    QPointer<QWidget> m_mainWindow;
    QString m_prompt;
    QString m_stage;
    QElapsedTimer m_clock;
    QTimer m_tick;
};

// The one wait prompt of the process, nil when no operation runs.
extern TfrmMessageDialog *frmMessageDialog;

// Shows the wait prompt for one operation and takes it down when it goes out of scope or at close(): the form is
// hidden, freed and frmMessageDialog set back to nil, and the wait cursor is restored. Close it before showing
// the outcome, so that the prompt is never on screen together with a message box.
class WaitPrompt
{
public:
    explicit WaitPrompt(const QString &prompt, QWidget *mainWindow = nullptr);
    ~WaitPrompt();
    WaitPrompt(const WaitPrompt &) = delete;
    WaitPrompt &operator=(const WaitPrompt &) = delete;

    void setPrompt(const QString &prompt);
    void setStage(const QString &stage);
    void close();

private:
    bool m_open = true;
};
