#include "ui/CaptionPanel.h"

#include <QPainter>

TCaptionPanel::TCaptionPanel(QWidget *parent)
    : QFrame(parent)
{
}

void TCaptionPanel::setCaption(const QString &caption)
{
    m_caption = caption;
    update();
}

void TCaptionPanel::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(contentsRect(), Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, m_caption);
}
