#include "ui/PmxLabelValueComBox.h"

#include <QEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>

TPmxLabelValueComBox::TPmxLabelValueComBox(QWidget *parent)
    : QComboBox(parent)
{
    QFont boxFont(QStringLiteral("宋体"));
    boxFont.setPointSize(9);
    setFont(boxFont);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::ButtonText, Qt::black);
    setPalette(palette);

    m_label = new QLabel(parent);
    m_label->setTextFormat(Qt::PlainText);
    QFont labelFont(QStringLiteral("新宋体"));
    labelFont.setPointSize(9);
    m_label->setFont(labelFont);
    m_label->installEventFilter(this);

    installEventFilter(this);
    connect(this, &QComboBox::activated, this, &TPmxLabelValueComBox::Change);
}

TPmxLabelValueComBox::~TPmxLabelValueComBox()
{
    removeEventFilter(this);
    FValueItem.clear();
    if (m_label) {
        m_label->removeEventFilter(this);
        delete m_label;
    }
}

void TPmxLabelValueComBox::Clear()
{
    clear();
    clearEditText();
    FValueItem.clear();
}

void TPmxLabelValueComBox::AddValueItem(const QString &ItemName, const QString &Value)
{
    // QComboBox selects the first item put into an empty box; this box leaves the choice to the program or user.
    const bool noSelection = currentIndex() < 0;
    addItem(ItemName);
    FValueItem.append(Value);
    if (noSelection)
        setCurrentIndex(-1);
}

QString TPmxLabelValueComBox::ItemValue() const
{
    return ValueForItem(currentIndex());
}

QString TPmxLabelValueComBox::ValueForItem(int Index) const
{
    return Index >= 0 && Index < FValueItem.size() ? FValueItem.at(Index) : QString();
}

int TPmxLabelValueComBox::IndexForValue(const QString &Value) const
{
    for (int i = 0; i < FValueItem.size(); ++i) {
        if (FValueItem.at(i).compare(Value, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

void TPmxLabelValueComBox::SelItemForValue(const QString &Value)
{
    const int index = IndexForValue(Value);
    if (index >= 0 && index < count())
        setCurrentIndex(index);
}

void TPmxLabelValueComBox::AssignValue(const QStringList &Values)
{
    FValueItem = Values;
}

QString TPmxLabelValueComBox::Caption() const
{
    return m_label->text();
}

void TPmxLabelValueComBox::setCaption(const QString &value)
{
    m_label->setText(value);
    m_label->adjustSize();
    placeLabel();
}

void TPmxLabelValueComBox::setLabelPosition(TLabelPosition value)
{
    m_labelPosition = value;
    placeLabel();
}

void TPmxLabelValueComBox::setLabelSpacing(int value)
{
    m_labelSpacing = value;
    placeLabel();
}

void TPmxLabelValueComBox::setLabelVisible(bool value)
{
    m_labelVisible = value;
    applyLabelVisible();
}

QColor TPmxLabelValueComBox::Color() const
{
    return palette().color(QPalette::Base);
}

void TPmxLabelValueComBox::setColor(const QColor &value)
{
    // A drop-down list paints its face with the button colour, an editable box with the base colour.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, value);
    palette.setColor(QPalette::Button, value);
    setPalette(palette);
}

void TPmxLabelValueComBox::placeLabel()
{
    if (!m_label)
        return;
    const QRect box = geometry();
    const int w = m_label->width();
    const int h = m_label->height();
    QPoint at;
    switch (m_labelPosition) {
    case lpAbove:
        at = QPoint(box.left(), box.top() - h - m_labelSpacing);
        break;
    case lpBelow:
        at = QPoint(box.left(), box.top() + box.height() + m_labelSpacing);
        break;
    case lpLeft:
        at = QPoint(box.left() - w - m_labelSpacing, box.top() + (box.height() - h) / 2);
        break;
    case lpRight:
        at = QPoint(box.left() + box.width() + m_labelSpacing, box.top() + (box.height() - h) / 2);
        break;
    }
    m_label->move(at);
}

void TPmxLabelValueComBox::applyLabelVisible()
{
    // Without a parent the label would become a window of its own.
    if (m_label)
        m_label->setVisible(m_labelVisible && parentWidget() && !isHidden());
}

bool TPmxLabelValueComBox::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != this) {
        // The label, the only other object watched; a release is only ever sent to a live label.
        if (event->type() == QEvent::MouseButtonRelease && OnLabelClick) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() == Qt::LeftButton && m_label && m_label->rect().contains(mouse->position().toPoint()))
                OnLabelClick(this);
        }
        return false;
    }
    if (!m_label)
        return false;
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
        placeLabel();
        break;
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ShowToParent: // also sent for show() and hide() while the parent is hidden
    case QEvent::HideToParent:
        applyLabelVisible();
        break;
    case QEvent::EnabledChange:
        m_label->setEnabled(isEnabled());
        break;
    case QEvent::LayoutDirectionChange:
        m_label->setLayoutDirection(layoutDirection());
        break;
    case QEvent::ParentChange:
        m_label->setParent(parentWidget());
        m_label->setLayoutDirection(layoutDirection());
        m_label->setEnabled(isEnabled());
        placeLabel();
        applyLabelVisible();
        break;
    default:
        break;
    }
    return false;
}

void TPmxLabelValueComBox::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (m_returnNextCom && OnReturnNextCom) {
            OnReturnNextCom(this, key);
            event->accept();
        } else {
            event->ignore();
        }
        return;
    }
    if (isEditable() || key == Qt::Key_Up || key == Qt::Key_Down) {
        // QComboBox moves the selection and reports it through activated(), which raises Change.
        QComboBox::keyPressEvent(event);
        return;
    }
    // Discarded here, but left to the parent (Escape still reaches the window).
    event->ignore();
}

void TPmxLabelValueComBox::inputMethodEvent(QInputMethodEvent *event)
{
    // QComboBox would search the items for committed input-method text.
    if (isEditable())
        QComboBox::inputMethodEvent(event);
    else
        event->ignore();
}

void TPmxLabelValueComBox::focusInEvent(QFocusEvent *event)
{
    if (!m_focusColored) {
        m_savedColor = Color();
        m_focusColored = true;
        setColor(m_focusColor);
    }
    QComboBox::focusInEvent(event);
}

void TPmxLabelValueComBox::focusOutEvent(QFocusEvent *event)
{
    // Dropping the list down keeps the box focused as far as the user can tell.
    if (m_focusColored && event->reason() != Qt::PopupFocusReason) {
        m_focusColored = false;
        setColor(m_savedColor);
    }
    QComboBox::focusOutEvent(event);
}
