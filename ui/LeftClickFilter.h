#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

// Counts clicks on plain widgets (a picture) as a button does: the left button pressed on the widget and released
// inside it. Other buttons never click, a release outside the widget cancels, and the second press of a
// double-click starts nothing, so a double-click is one click. The events themselves pass on unchanged.
class LeftClickFilter : public QObject
{
    Q_OBJECT
public:
    explicit LeftClickFilter(QObject *parent = nullptr);
    void watch(QWidget *widget);

signals:
    void clicked(QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_pressed;
};
