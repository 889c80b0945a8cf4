#pragma once

#include <QFrame>

// A panel whose caption is drawn on one line, centred both ways, with "&" taken as an accelerator mark: "&&" shows
// one ampersand and a single "&" is not shown (it underlines the next character).
class TCaptionPanel : public QFrame
{
    Q_OBJECT

public:
    explicit TCaptionPanel(QWidget *parent = nullptr);

    QString caption() const { return m_caption; }
    // Schedules a repaint only; callers that cannot return to the event loop repaint() themselves.
    void setCaption(const QString &caption);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_caption;
};
