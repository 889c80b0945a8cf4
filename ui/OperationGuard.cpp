#include "ui/OperationGuard.h"

#include "ui/LoadSystem.h"
#include "ui/MessageDialog.h"

#include <QApplication>
#include <QShortcut>
#include <QWidget>

namespace {

const char kAllowProperty[] = "allowInputDuringOperation";

bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
        return true;
    default:
        return false;
    }
}

QWidget *widgetOf(QObject *receiver)
{
    if (receiver->isWidgetType())
        return static_cast<QWidget *>(receiver);
    if (auto *shortcut = qobject_cast<QShortcut *>(receiver))
        return qobject_cast<QWidget *>(shortcut->parent());
    return nullptr;
}

bool mayTakeInput(QWidget *widget)
{
    for (QWidget *w = widget; w; w = w->parentWidget()) {
        if (w->property(kAllowProperty).toBool())
            return true;
    }
    // A box opened during the operation asks the user something now; input queued earlier never reaches it,
    // because it was aimed at the window under the pointer at the time.
    QWidget *modal = QApplication::activeModalWidget();
    return modal && (modal == widget || modal->isAncestorOf(widget));
}

class InputFilter : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!isUserInput(event->type()))
            return false;
        QWidget *widget = widgetOf(watched);
        if (!widget || mayTakeInput(widget))
            return false;
        // Accepted: a widget that "wants" the key keeps any shortcut from firing on it.
        event->accept();
        return true;
    }
};

int g_depth = 0;
bool g_ending = false;
InputFilter *g_filter = nullptr;

} // namespace

OperationGuard::OperationGuard()
{
    if (g_depth++ > 0)
        return;
    g_filter = new InputFilter;
    qApp->installEventFilter(g_filter);
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

OperationGuard::~OperationGuard()
{
    if (--g_depth > 0)
        return;
    // What the user did during the operation may still wait in the window system's queue: deliver it while the
    // filter drops it, so that nothing of it is left to act once the operation is over.
    g_ending = true;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    g_ending = false;
    qApp->removeEventFilter(g_filter);
    delete g_filter;
    g_filter = nullptr;
    QApplication::restoreOverrideCursor();
}

bool OperationGuard::ending()
{
    return g_ending;
}

bool OperationGuard::active()
{
    return g_depth > 0;
}

void showBesideOperation(const std::function<void()> &box)
{
    QList<QPointer<QWidget>> hidden;
    for (QWidget *form : { static_cast<QWidget *>(frmMessageDialog), static_cast<QWidget *>(frmLoadSystem) }) {
        if (form && form->isVisible()) {
            form->hide();
            hidden.append(form);
        }
    }
    struct ShowAgain
    {
        QList<QPointer<QWidget>> &forms;
        ~ShowAgain()
        {
            for (const QPointer<QWidget> &form : forms) {
                if (form)
                    form->show();
            }
        }
    } showAgain { hidden };
    box();
}

void OperationGuard::allowInputDuringOperation(QWidget *widget)
{
    widget->setProperty(kAllowProperty, true);
}
