/*
 * Shows the wait prompt: a grey, frameless strip over the main window with a centred prompt line,
 * an optional stage line, a running elapsed time and a disabled stop button. WaitPrompt creates
 * the shared frmMessageDialog when needed, sets the prompt, starts the clock and sets a wait
 * cursor. Its destruction or close() hides and deletes the strip and restores the cursor. Prompt
 * and stage texts too wide for their space are shortened in the middle, with the full text as a
 * tooltip.
 */
#include "ui/MessageDialog.h"

#include "ui/CaptionPanel.h"
#include "ui/CentreOnWindow.h"

#include "ui/LightLook.h"
#include "ui/OperationGuard.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>

TfrmMessageDialog *frmMessageDialog = nullptr;

namespace {

// Room left and right of the texts, so that no line starts against the strip's edge.
constexpr int kMargin = 8;

// Drops each '&' that escapes the next character: 保存(&S) becomes 保存(S) and && becomes &; a lone
// '&' at the end is kept.
QString withoutMnemonics(const QString &caption)
{
    QString plain;
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == u'&' && i + 1 < caption.size())
            ++i;
        plain += caption[i];
    }
    return plain;
}

// The text shortened in the middle to fit `width`: within the name between 【 and 】 when there is one, so that
// what the prompt says about it stays whole.
QString elidedToFit(const QString &text, const QFontMetrics &fm, int width)
{
    // Text that fits comes back unchanged, and setPrompt compares against it to learn that nothing
    // was shortened.
    if (fm.horizontalAdvance(text) <= width)
        return text;
    const qsizetype open = text.indexOf(u'【');
    const qsizetype close = text.indexOf(u'】', open + 1);
    if (open >= 0 && close > open) {
        const QString before = text.left(open + 1);
        const QString after = text.mid(close);
        const int room = width - fm.horizontalAdvance(before) - fm.horizontalAdvance(after);
        // The name alone is shortened only when more than three ellipsis widths remain for it;
        // otherwise the whole text is elided in the middle.
        if (room > fm.horizontalAdvance(QStringLiteral("…")) * 3)
            return before + fm.elidedText(text.mid(open + 1, close - open - 1), Qt::ElideMiddle, room) + after;
    }
    return fm.elidedText(text, Qt::ElideMiddle, width);
}

} // namespace

QString elapsedText(qint64 ms)
{
    // Hours appear only when non-zero: 3 725 000 ms shows as 1:02:05 and 65 000 ms as 1:05, with
    // minutes unpadded in the short form.
    const qint64 seconds = ms / 1000;
    const qint64 h = seconds / 3600;
    const qint64 m = seconds / 60 % 60;
    const qint64 s = seconds % 60;
    if (h > 0)
        return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

TfrmMessageDialog::TfrmMessageDialog(QWidget *mainWindow)
    : QWidget(mainWindow, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus)
    , m_mainWindow(mainWindow)
{
    setObjectName(QStringLiteral("frmMessageDialog"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(358, 54);
    givePromptLook(this);

    paPrompt = new TCaptionPanel(this);
    paPrompt->setObjectName(QStringLiteral("paPrompt"));
    paPrompt->setFrameShape(QFrame::NoFrame);
    paPrompt->setGeometry(rect());

    // Below the centred prompt line (about 21 to 33), within the strip.
    lblStage = new QLabel(this);
    lblStage->setObjectName(QStringLiteral("lblStage"));
    lblStage->setTextFormat(Qt::PlainText);
    lblStage->setAlignment(Qt::AlignCenter);
    lblStage->hide();

    // Beside the stage line, at its right end, within the strip's size: the prompt keeps its text and its place.
    btnStop = new QPushButton(QStringLiteral("停止"), this);
    btnStop->setObjectName(QStringLiteral("btnStop"));
    // At 18 high from y 35 it ends at 53, within the 54-pixel strip.
    btnStop->setGeometry(width() - 52, 35, 48, 18);
    btnStop->setFocusPolicy(Qt::NoFocus);
    btnStop->setEnabled(false);
    OperationGuard::allowInputDuringOperation(btnStop);
    // The stage line, centred, keeps a margin at the strip's left edge and ends where the button begins. The time
    // since the operation began stands above the button, where the centred prompt line never reaches.
    lblStage->setGeometry(kMargin, 36, btnStop->x() - 4 - kMargin, 16);
    lblElapsed = new QLabel(this);
    lblElapsed->setObjectName(QStringLiteral("lblElapsed"));
    lblElapsed->setTextFormat(Qt::PlainText);
    lblElapsed->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Sized for a ten-hour reading, so the right-aligned label keeps a fixed place as the time
    // grows.
    const int elapsedWidth = fontMetrics().horizontalAdvance(QStringLiteral("已用 10:00:00"));
    lblElapsed->setGeometry(width() - 4 - elapsedWidth, 3, elapsedWidth, 14);
    lblElapsed->hide();

    m_tick.setInterval(1000);
    // Each tick reads the clock afresh, so a late tick does not make the shown time drift.
    connect(&m_tick, &QTimer::timeout, this, [this] { setElapsed(m_clock.elapsed()); });
}

void TfrmMessageDialog::startClock()
{
    m_clock.start();
    m_tick.start();
    // Shows 0:00 at once instead of after the first tick.
    setElapsed(0);
}

void TfrmMessageDialog::setElapsed(qint64 ms)
{
    lblElapsed->setText(QStringLiteral("已用 ") + elapsedText(ms));
    lblElapsed->show();
}

QString TfrmMessageDialog::Prompt() const
{
    return m_prompt;
}

void TfrmMessageDialog::setPrompt(const QString &value)
{
    m_prompt = value;
    const QString plain = withoutMnemonics(value);
    const QString shown = elidedToFit(plain, paPrompt->fontMetrics(), paPrompt->width() - 2 * kMargin);
    if (shown == plain) {
        paPrompt->setCaption(value);
        setToolTip(QString());
    } else {
        // The shortened text has lost its mnemonics, so each '&' is doubled to show literally; the
        // full plain text becomes the tooltip.
        paPrompt->setCaption(QString(shown).replace(QLatin1Char('&'), QLatin1String("&&")));
        setToolTip(plain);
    }
    // Painted at once, since the caller's work may keep the event loop from running.
    repaint();
}

QString TfrmMessageDialog::Stage() const
{
    return m_stage;
}

void TfrmMessageDialog::setStage(const QString &value)
{
    m_stage = value;
    showStage();
    repaint();
}

void TfrmMessageDialog::showStage()
{
    const QString shown = elidedToFit(m_stage, lblStage->fontMetrics(), lblStage->width());
    lblStage->setText(shown);
    lblStage->setToolTip(shown == m_stage ? QString() : m_stage);
    // An empty stage hides the line.
    lblStage->setVisible(!m_stage.isEmpty());
}

void TfrmMessageDialog::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        centreOnWindow(this, m_mainWindow);
}

WaitPrompt::WaitPrompt(const QString &prompt, QWidget *mainWindow)
{
    if (!frmMessageDialog)
        frmMessageDialog = new TfrmMessageDialog(mainWindow);
    frmMessageDialog->show();
    frmMessageDialog->repaint();
    frmMessageDialog->setPrompt(prompt);
    frmMessageDialog->startClock();
    // Balanced by the one restoreOverrideCursor in close().
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

WaitPrompt::~WaitPrompt()
{
    close();
}

void WaitPrompt::setPrompt(const QString &prompt)
{
    if (frmMessageDialog)
        frmMessageDialog->setPrompt(prompt);
}

void WaitPrompt::setStage(const QString &stage)
{
    if (frmMessageDialog)
        frmMessageDialog->setStage(stage);
}

void WaitPrompt::close()
{
    // m_open stops a second close, e.g. close() followed by the destructor, from restoring the
    // cursor twice.
    if (!m_open)
        return;
    m_open = false;
    if (frmMessageDialog) {
        frmMessageDialog->hide();
        // Deleted rather than kept, so the next WaitPrompt builds a fresh strip; until then
        // setPrompt and setStage do nothing.
        delete frmMessageDialog;
        frmMessageDialog = nullptr;
    }
    QApplication::restoreOverrideCursor();
}
