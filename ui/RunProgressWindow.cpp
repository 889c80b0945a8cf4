/*
 * Shows the progress of upgrading a list of account sets as one bar, an elapsed time, a
 * remaining-time estimate and a tally of outcomes. begin() takes the planned sets with their
 * script sizes in bytes; setStarted(), setBytesRunInSet() and setEnded() then move through them,
 * and each change, like the one-second tick, calls refresh(), which recomputes every line from the
 * per-set run and total byte counts. The stop button still takes input while an OperationGuard
 * drops the rest and is connected to stopClicked. The window is a frameless tool window that never
 * takes focus and is centred on the main window, kept within its screen.
 */
#include "ui/RunProgressWindow.h"

#include "ui/CentreOnWindow.h"
#include "ui/LightLook.h"
#include "ui/MessageDialog.h"
#include "ui/OperationGuard.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

constexpr int kWidth = 440;
// The bar counts in tenths of a percent; "%p%" still shows whole percents.
constexpr int kBarSteps = 1000;
// No estimate before this: the first seconds hold the pre-flight and a backup, not the pace of the scripts.
constexpr qint64 kFirstEstimateMs = 5000;

QLabel *plainLabel(QWidget *parent, const char *name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

RunProgressWindow::RunProgressWindow(QWidget *mainWindow)
    : QWidget(mainWindow, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus)
    , m_mainWindow(mainWindow)
{
    setObjectName(QStringLiteral("frmRunProgress"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    givePromptLook(this);

    lblSet = plainLabel(this, "lblSet");
    lblStage = plainLabel(this, "lblStage");
    pbOverall = new QProgressBar(this);
    pbOverall->setObjectName(QStringLiteral("pbOverall"));
    pbOverall->setRange(0, kBarSteps);
    pbOverall->setValue(0);
    pbOverall->setFormat(QStringLiteral("%p%"));
    lblElapsed = plainLabel(this, "lblElapsed");
    lblRemaining = plainLabel(this, "lblRemaining");
    lblRemaining->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblTally = plainLabel(this, "lblTally");
    btnStop = new QPushButton(QStringLiteral("停止"), this);
    btnStop->setObjectName(QStringLiteral("btnStop"));
    btnStop->setFocusPolicy(Qt::NoFocus);
    // NoFocus keeps a click from moving focus to a window that takes none; the allowance lets the
    // click through the guard's filter.
    OperationGuard::allowInputDuringOperation(btnStop);
    connect(btnStop, &QPushButton::clicked, this, &RunProgressWindow::stopClicked);

    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setVerticalSpacing(6);
    layout->addWidget(lblSet, 0, 0, 1, 2);
    layout->addWidget(lblStage, 1, 0, 1, 2);
    layout->addWidget(pbOverall, 2, 0, 1, 2);
    layout->addWidget(lblElapsed, 3, 0);
    layout->addWidget(lblRemaining, 3, 1);
    layout->addWidget(lblTally, 4, 0);
    layout->addWidget(btnStop, 4, 1, Qt::AlignRight);
    setFixedWidth(kWidth);
    // Every label holds one line that the window elides itself: their width never pushes the window wider.
    for (QLabel *label : { lblSet, lblStage, lblElapsed, lblRemaining, lblTally })
        label->setMinimumWidth(0);
    lblSet->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lblStage->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Taken after the size policies are set, so the height fits the rows and no later text changes
    // it.
    setFixedHeight(sizeHint().height());

    m_timer.start();
    // The default clock is the time since construction; setClock() replaces it.
    m_clock = [this] { return m_timer.elapsed(); };
    m_tick.setInterval(1000);
    connect(&m_tick, &QTimer::timeout, this, &RunProgressWindow::refresh);
    m_tick.start();
    refresh();
}

void RunProgressWindow::setClock(Clock clock)
{
    m_clock = std::move(clock);
    refresh();
}

void RunProgressWindow::begin(const QList<Planned> &sets)
{
    m_sets.clear();
    for (const Planned &p : sets)
        m_sets.append({ p.name, p.bytes, 0, false });
    // -1 means no set has started yet: showSetLine() then shows the count of sets being prepared.
    m_current = -1;
    m_upgraded = m_failed = m_notUpgraded = 0;
    m_finishedAChain = false;
    showSetLine();
    refresh();
}

void RunProgressWindow::setStarted(int index)
{
    m_current = index;
    lblStage->clear();
    lblStage->setToolTip(QString());
    showSetLine();
    refresh();
}

void RunProgressWindow::setStage(const QString &stage)
{
    const QFontMetrics fm = lblStage->fontMetrics();
    // 420 pixels: the window's width less the layout's 10-pixel margins on each side.
    const int width = kWidth - 20;
    const QString shown = fm.elidedText(stage, Qt::ElideMiddle, width);
    lblStage->setText(shown);
    lblStage->setToolTip(shown == stage ? QString() : stage);
    // Painted at once, as the wait prompt is: a stage may begin with work that holds the thread a while.
    if (isVisible())
        repaint();
}

void RunProgressWindow::setBytesRunInSet(qint64 bytes)
{
    // Bytes reported before any set has started are ignored.
    if (m_current < 0 || m_current >= m_sets.size())
        return;
    Set &set = m_sets[m_current];
    // A set may run more than planned (a script read again); the total follows rather than the bar passing it.
    set.run = bytes;
    // Example: planned 800, reported 900, then the set's total becomes 900 and its share stays
    // full rather than past full.
    set.bytes = qMax(set.bytes, bytes);
    refresh();
}

void RunProgressWindow::setEnded(int index, Ending ending)
{
    if (index < 0 || index >= m_sets.size())
        return;
    Set &set = m_sets[index];
    // A second ending for the same set is ignored, so the tally counts each set once.
    if (set.ended)
        return;
    set.ended = true;
    switch (ending) {
    case Ending::Upgraded:
        ++m_upgraded;
        // An upgraded set counts as fully run before its total is cut to what ran.
        set.run = set.bytes;
        break;
    case Ending::NotUpgraded:
        ++m_notUpgraded;
        break;
    case Ending::Failed:
        ++m_failed;
        break;
    }
    // What it did not run will not run: the total shrinks to what it did.
    set.bytes = set.run;
    // A set that ran something and ended gives a pace that covers a whole chain.
    if (set.run > 0)
        m_finishedAChain = true;
    refresh();
}

qint64 RunProgressWindow::bytesRun() const
{
    qint64 run = 0;
    for (const Set &set : m_sets)
        run += set.run;
    return run;
}

qint64 RunProgressWindow::bytesTotal() const
{
    qint64 total = 0;
    for (const Set &set : m_sets)
        total += set.bytes;
    return total;
}

void RunProgressWindow::refresh()
{
    const qint64 run = bytesRun();
    const qint64 total = bytesTotal();
    // Computed in 64 bits before dividing. Example: run 300 of 1200 gives 300 * 1000 / 1200 = 250,
    // shown as 25%.
    pbOverall->setValue(total > 0 ? int(run * kBarSteps / total) : 0);
    const qint64 elapsed = m_clock ? m_clock() : 0;
    lblElapsed->setText(QStringLiteral("已用时间：") + elapsedText(elapsed));
    lblRemaining->setText(remainingText(elapsed));
    lblTally->setText(QStringLiteral("成功 %1　失败 %2　未升级 %3").arg(m_upgraded).arg(m_failed).arg(m_notUpgraded));
}

QString RunProgressWindow::remainingText(qint64 elapsedMs) const
{
    const qint64 run = bytesRun();
    const qint64 left = bytesTotal() - run;
    if (left <= 0 || m_sets.isEmpty())
        return QString();
    // The pace so far, backups and checks included, once a whole chain or a tenth of the text has set it.
    const bool paceKnown = m_finishedAChain || run * 10 >= bytesTotal();
    if (run <= 0 || elapsedMs < kFirstEstimateMs || !paceKnown)
        return QStringLiteral("剩余时间：正在估计");
    // Linear extrapolation: 60000 ms for 200 bytes with 600 left gives 180000 ms.
    const double leftMs = double(elapsedMs) * double(left) / double(run);
    // Whole minutes: the pace of the next account set's scripts is not known to the second.
    const qint64 minutes = qMax<qint64>(1, qint64(leftMs / 60000.0 + 0.5));
    if (minutes < 60)
        return QStringLiteral("剩余时间：约 %1 分钟").arg(minutes);
    // Example: 135 minutes reads "2 小时 15 分钟".
    return QStringLiteral("剩余时间：约 %1 小时 %2 分钟").arg(minutes / 60).arg(minutes % 60);
}

void RunProgressWindow::showSetLine()
{
    // With no current set the line gives the number of sets, or nothing when there are none.
    if (m_current < 0 || m_current >= m_sets.size()) {
        lblSet->setText(m_sets.isEmpty() ? QString() : QStringLiteral("正在准备升级 %1 个账套").arg(m_sets.size()));
        lblSet->setToolTip(QString());
        return;
    }
    const QString name = m_sets[m_current].name;
    const QString before = QStringLiteral("正在升级账套【");
    const QString after = QStringLiteral("】（第 %1 个，共 %2 个）").arg(m_current + 1).arg(m_sets.size());
    const QFontMetrics fm = lblSet->fontMetrics();
    // The name gets what is left of 420 pixels after the fixed text before and after it; at least
    // the width of "…", so a long suffix still leaves elidedText a positive width.
    const int room = kWidth - 20 - fm.horizontalAdvance(before) - fm.horizontalAdvance(after);
    const QString shown = fm.elidedText(name, Qt::ElideMiddle, qMax(room, fm.horizontalAdvance(QStringLiteral("…"))));
    lblSet->setText(before + shown + after);
    lblSet->setToolTip(shown == name ? QString() : name);
}

void RunProgressWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A show the window system makes by itself (a restore) keeps the place the window has; only
    // the program's show() places it.
    if (event->spontaneous())
        return;
    centreOnWindow(this, m_mainWindow);
    // A main window near the screen's edge would push the window off it.
    const QScreen *screen = m_mainWindow ? m_mainWindow->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    QRect placed = frameGeometry();
    // Clamped so the window's frame lies inside the available area; the qMax keeps the upper bound
    // from falling below the lower one when the window is wider than the area, pinning it to the
    // left edge.
    placed.moveLeft(qBound(area.left(), placed.left(), qMax(area.left(), area.right() - placed.width() + 1)));
    placed.moveTop(qBound(area.top(), placed.top(), qMax(area.top(), area.bottom() - placed.height() + 1)));
    move(placed.topLeft());
}
