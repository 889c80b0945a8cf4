#pragma once

#include <QPointer>
#include <QWidget>

class QProgressBar;
class TCaptionPanel;

// The progress form: a borderless strip with a status line above a progress bar, shown while the system database
// is provisioned or the account register rebuilt. Not modal, takes no input; created once and reused.
class TfrmLoadSystem : public QWidget
{
    Q_OBJECT

public:
    // The form is centred on `mainWindow` when shown, else on the active window, else on the primary screen.
    explicit TfrmLoadSystem(QWidget *mainWindow = nullptr);

    void setFileCaption(const QString &value);
    // Sets the status line, lets the pending events run once and repaints, so that the line is seen while the
    // main thread stays busy.
    void setManageName(const QString &value);
    int ProgressCount() const;
    void setProgressCount(int value);
    void setProgressIndex(int value);

    void setMainWindow(QWidget *mainWindow) { m_mainWindow = mainWindow; }

    TCaptionPanel *pnlManageName;
    QProgressBar *ProgressBar1;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void FormCreate();

    QString FProcessCaption;
    QPointer<QWidget> m_mainWindow;
};

// The one progress form of the process: nil until first used, then kept until the application quits.
extern TfrmLoadSystem *frmLoadSystem;

// The start of every operation that shows progress: creates the form when needed, shows the start text alone,
// shows and repaints the form and resets the bar to position 0 of maximum 1. The caller hides it at the end.
TfrmLoadSystem *startLoadSystemProgress(QWidget *mainWindow = nullptr);
