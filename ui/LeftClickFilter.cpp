#include "ui/LeftClickFilter.h"

#include <QMouseEvent>
#include <QWidget>

LeftClickFilter::LeftClickFilter(QObject *parent)
    : QObject(parent)
{
}

void LeftClickFilter::watch(QWidget *widget)
{
    widget->installEventFilter(this);
}

bool LeftClickFilter::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // Another button pressed while the left one is down also cancels the click.
        m_pressed = mouse->button() == Qt::LeftButton && mouse->buttons() == Qt::LeftButton
            ? qobject_cast<QWidget *>(watched)
            : nullptr;
        break;
    }
    case QEvent::MouseButtonDblClick:
        m_pressed = nullptr;
        break;
    case QEvent::MouseButtonRelease: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton)
            break;
        QWidget *const pressed = m_pressed;
        m_pressed = nullptr;
        if (pressed && pressed == watched && pressed->rect().contains(mouse->position().toPoint()))
            emit clicked(pressed);
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
