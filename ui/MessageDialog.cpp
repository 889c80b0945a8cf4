#include "ui/MessageDialog.h"

#include "ui/CaptionPanel.h"
#include "ui/CentreOnWindow.h"

#include "ui/OperationGuard.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>

TfrmMessageDialog *frmMessageDialog = nullptr;

TfrmMessageDialog::TfrmMessageDialog(QWidget *mainWindow)
    : QWidget(mainWindow, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus)
    , m_mainWindow(mainWindow)
{
    setObjectName(QStringLiteral("frmMessageDialog"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(358, 54);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(240, 240, 240));
    setPalette(palette);
    setAutoFillBackground(true);
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    setFont(font);

    paPrompt = new TCaptionPanel(this);
    paPrompt->setObjectName(QStringLiteral("paPrompt"));
    paPrompt->setFrameShape(QFrame::NoFrame);
    paPrompt->setGeometry(rect());

    // Below the centred prompt line (about 21 to 33), within the strip.
    lblStage = new QLabel(this);
    lblStage->setObjectName(QStringLiteral("lblStage"));
    lblStage->setTextFormat(Qt::PlainText);
    lblStage->setAlignment(Qt::AlignCenter);
    lblStage->setGeometry(0, 36, width(), 16);
    lblStage->hide();

    // Beside the stage line, at its right end, within the strip's size: the prompt keeps its text and its place.
    btnStop = new QPushButton(QStringLiteral("停止"), this);
    btnStop->setObjectName(QStringLiteral("btnStop"));
    btnStop->setGeometry(width() - 52, 35, 48, 18);
    btnStop->setFocusPolicy(Qt::NoFocus);
    btnStop->setEnabled(false);
    OperationGuard::allowInputDuringOperation(btnStop);
    // The stage line, centred, ends where the button begins.
    lblStage->setGeometry(0, lblStage->y(), btnStop->x() - 4, lblStage->height());
}

QString TfrmMessageDialog::Prompt() const
{
    return paPrompt->caption();
}

void TfrmMessageDialog::setPrompt(const QString &value)
{
    paPrompt->setCaption(value);
    repaint();
}

QString TfrmMessageDialog::Stage() const
{
    return lblStage->text();
}

void TfrmMessageDialog::setStage(const QString &value)
{
    lblStage->setText(value);
    lblStage->setVisible(!value.isEmpty());
    repaint();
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
    if (!m_open)
        return;
    m_open = false;
    if (frmMessageDialog) {
        frmMessageDialog->hide();
        delete frmMessageDialog;
        frmMessageDialog = nullptr;
    }
    QApplication::restoreOverrideCursor();
}
