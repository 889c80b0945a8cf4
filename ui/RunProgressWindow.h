#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

// The progress of a run over several account sets: the account set under way and its script, one bar over the
// whole run measured in bytes of script text (those run against those of the account sets still to run, so the
// total shrinks when a set is refused or fails), the elapsed time, an estimate of the time left once the run has
// gone far enough to make one, and a tally of the outcomes. It stays within the screen and shows "停止"; what a
// stop does is the caller's (stopClicked). It only shows what it is told; the single upgrade keeps its wait prompt.
class RunProgressWindow : public QWidget
{
    Q_OBJECT

public:
    struct Planned
    {
        QString name;
        qint64 bytes = 0; // the script text this account set's chain would run
    };
    enum class Ending { Upgraded, NotUpgraded, Failed };

    // Milliseconds since the run began; tests set their own.
    using Clock = std::function<qint64()>;

    // Centred on `mainWindow` when shown, moved into the screen where that would leave it.
    explicit RunProgressWindow(QWidget *mainWindow = nullptr);

    void setClock(Clock clock);

    void begin(const QList<Planned> &sets);
    void setStarted(int index);
    // What the account set under way is doing ("正在备份账套……", "正在执行 UpdateSimple140.sql（第 1 个，共 3 个）").
    void setStage(const QString &stage);
    // The bytes of script text of the account set under way that have run so far.
    void setBytesRunInSet(qint64 bytes);
    // The account set at `index` is done: what it did not run leaves the total.
    void setEnded(int index, Ending ending);

    qint64 bytesRun() const;
    qint64 bytesTotal() const;
    // Updates the figures from the clock; the window also does so once a second while the event loop runs.
    void refresh();

    QLabel *lblSet;
    QLabel *lblStage;
    QProgressBar *pbOverall;
    QLabel *lblElapsed;
    QLabel *lblRemaining;
    QLabel *lblTally;
    QPushButton *btnStop;

signals:
    void stopClicked();

protected:
    void showEvent(QShowEvent *event) override;

private:
    struct Set
    {
        QString name;
        qint64 bytes = 0;
        qint64 run = 0;
        bool ended = false;
    };
    void showSetLine();
    QString remainingText(qint64 elapsedMs) const;

    QPointer<QWidget> m_mainWindow;
    Clock m_clock;
    QElapsedTimer m_timer;
    QTimer m_tick;
    QList<Set> m_sets;
    int m_current = -1;
    int m_upgraded = 0;
    int m_failed = 0;
    int m_notUpgraded = 0;
    bool m_finishedAChain = false; // a chain has run to its end (or its failure): the pace is known
};
