#pragma once

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QStringList>
#include <functional>

enum TLabelPosition { lpAbove, lpBelow, lpLeft, lpRight };

// A combo box with a caption label bound to it and a hidden value for each item: the user picks item texts, the
// program reads the value of the picked item. The label shares the box's parent and follows its position,
// visibility, enabled state and reading direction. In the drop-down-list style only Enter, Up and Down reach the
// box; typed characters never select an item. Change is raised for the user's changes only, never for
// setCurrentIndex() by the program.
class TPmxLabelValueComBox : public QComboBox
{
    Q_OBJECT

public:
    explicit TPmxLabelValueComBox(QWidget *parent = nullptr);
    ~TPmxLabelValueComBox() override;

    // Removes all items, the selection, the text and the values.
    void Clear();
    // Appends an item and its value; a box without a selection keeps none.
    void AddValueItem(const QString &ItemName, const QString &Value);
    // The value of the selected item; empty when nothing is selected or the item has no value.
    QString ItemValue() const;
    QString ValueForItem(int Index) const;
    // The first value equal to Value without regard to letter case; -1 when none.
    int IndexForValue(const QString &Value) const;
    // Selects the item of Value; an unknown value leaves the selection as it is.
    void SelItemForValue(const QString &Value);
    // Replaces the values only; the items stay as they are.
    void AssignValue(const QStringList &Values);
    const QStringList &valueItems() const { return FValueItem; }

    QString Caption() const;
    void setCaption(const QString &value);
    TLabelPosition LabelPosition() const { return m_labelPosition; }
    void setLabelPosition(TLabelPosition value);
    int LabelSpacing() const { return m_labelSpacing; }
    void setLabelSpacing(int value);
    bool LabelVisible() const { return m_labelVisible; }
    void setLabelVisible(bool value);
    bool ReturnNextCom() const { return m_returnNextCom; }
    void setReturnNextCom(bool value) { m_returnNextCom = value; }
    QColor FocusColor() const { return m_focusColor; }
    void setFocusColor(const QColor &value) { m_focusColor = value; }
    // The box's background colour.
    QColor Color() const;
    void setColor(const QColor &value);

    QLabel *label() const { return m_label; }

    // Enter, when ReturnNextCom is true: the box and the key.
    std::function<void(TPmxLabelValueComBox *Sender, int Key)> OnReturnNextCom;
    std::function<void(TPmxLabelValueComBox *Sender)> OnLabelClick;

signals:
    void Change();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void placeLabel();
    void applyLabelVisible();

    QStringList FValueItem;
    QPointer<QLabel> m_label;
    TLabelPosition m_labelPosition = lpLeft;
    int m_labelSpacing = 5;
    bool m_labelVisible = true;
    bool m_returnNextCom = true;
    QColor m_focusColor = Qt::white;
    QColor m_savedColor;
    bool m_focusColored = false;
};
