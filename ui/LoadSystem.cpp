/*
 * Runs the process's single progress strip. startLoadSystemProgress creates the strip on first use
 * and resets it, and the caller then sets the caption, the status detail and the bar as work
 * advances. The status line is the file caption alone, or the caption, a full-width colon and the
 * detail. Each change lets pending events run once and repaints, so the line appears while the
 * main thread is busy. The strip is freed on the application's aboutToQuit.
 */
#include "ui/LoadSystem.h"

#include "ui/CaptionPanel.h"
#include "ui/CentreOnWindow.h"

#include <QApplication>
#include <QProgressBar>
#include <QShowEvent>

TfrmLoadSystem *frmLoadSystem = nullptr;

namespace {

// Typed and shown texts are trimmed of characters of code 32 or less, not of every Unicode space.
bool isBlankAfterTrim(const QString &text)
{
    // Empty text counts as blank; a single character above code 32 makes it non-blank.
    for (QChar c : text) {
        if (c.unicode() > 32)
            return false;
    }
    return true;
}

} // namespace

TfrmLoadSystem::TfrmLoadSystem(QWidget *mainWindow)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus)
    , m_mainWindow(mainWindow)
{
    setObjectName(QStringLiteral("frmLoadSystem"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(431, 45);
    QPalette palette = this->palette();
    // The window role takes the button colour, which gives the strip a button-grey face.
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    setPalette(palette);
    setAutoFillBackground(true);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    setFont(font);

    pnlManageName = new TCaptionPanel(this);
    pnlManageName->setObjectName(QStringLiteral("pnlManageName"));
    pnlManageName->setGeometry(3, 2, 425, 19);
    pnlManageName->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pnlManageName->setLineWidth(1);
    pnlManageName->setCaption(QStringLiteral("正在加载系统模块："));

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(3, 24, 425, 19);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);

    FormCreate();
}

void TfrmLoadSystem::FormCreate()
{
    FProcessCaption = QStringLiteral("正在初始化");
}

void TfrmLoadSystem::setFileCaption(const QString &value)
{
    FProcessCaption = value;
}

void TfrmLoadSystem::setManageName(const QString &value)
{
    // A blank detail shows the caption alone, with no trailing colon.
    if (isBlankAfterTrim(value))
        pnlManageName->setCaption(FProcessCaption);
    else
        pnlManageName->setCaption(FProcessCaption + QStringLiteral("：") + value);
    QCoreApplication::processEvents();
    repaint();
}

int TfrmLoadSystem::ProgressCount() const
{
    return ProgressBar1->maximum();
}

void TfrmLoadSystem::setProgressCount(int value)
{
    ProgressBar1->setMaximum(value);
}

void TfrmLoadSystem::setProgressIndex(int value)
{
    // A position outside the range is held at its nearest end instead of being ignored.
    ProgressBar1->setValue(qBound(ProgressBar1->minimum(), value, ProgressBar1->maximum()));
}

void TfrmLoadSystem::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only shows that the program asks for are centred; a spontaneous show from the window system
    // keeps the current place.
    if (!event->spontaneous())
        centreOnWindow(this, m_mainWindow);
}

TfrmLoadSystem *startLoadSystemProgress(QWidget *mainWindow)
{
    if (!frmLoadSystem) {
        frmLoadSystem = new TfrmLoadSystem(mainWindow);
        // Owned by the application: freed when it quits, never by the operations that use it.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
            delete frmLoadSystem;
            frmLoadSystem = nullptr;
        });
    } else if (mainWindow) {
        frmLoadSystem->setMainWindow(mainWindow);
    }
    frmLoadSystem->setFileCaption(QStringLiteral("账套升级工具初始化，请稍候······"));
    frmLoadSystem->setManageName(QString());
    frmLoadSystem->show();
    frmLoadSystem->repaint();
    // A maximum of 1 and a position of 0 leave the bar empty until the caller sets its own count.
    frmLoadSystem->setProgressCount(1);
    frmLoadSystem->setProgressIndex(0);
    return frmLoadSystem;
}
