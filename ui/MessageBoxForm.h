#pragma once

#include "ui/MessageBox.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QSize>
#include <QString>
#include <array>
#include <memory>

// The empty shell every message box is built on. It carries no designed layout: BuildMessageBox creates the icon,
// the text and the buttons. Escape presses the cancel button (when the box has one); closing by the title bar or
// reject() ends the box with 2.
class TfrmMessageBox : public QDialog
{
    Q_OBJECT

public:
    // Takes the system's message font.
    explicit TfrmMessageBox(QWidget *parent = nullptr);

    QPushButton *defaultButton() const { return m_default; }
    QPushButton *cancelButton() const { return m_cancel; }
    void setDefaultButton(QPushButton *button);
    void setCancelButton(QPushButton *button) { m_cancel = button; }

    // The Help button's click. There is no help system behind the tool; the request is only announced.
    void HelpButtonClick();

public slots:
    void reject() override;

signals:
    void helpRequested();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QPointer<QPushButton> m_default;
    QPointer<QPushButton> m_cancel;
};

// Builds the whole box for the given arguments without showing it: icon "Image", text "Message", the buttons named
// after their kind, sizes from the font's average character size, centred on the primary screen. Throws
// std::runtime_error when the text cannot be measured (no screen), which makes ShowMessageBox fall back to the
// platform's standard box.
std::unique_ptr<TfrmMessageBox> BuildMessageBox(const QString &Msg, const QString &Title, TMsgBoxKind Kind,
                                                TMsgBoxButtons Buttons);

// A button of a question of our own: component name, caption, and the modal result it closes the box with.
struct QuestionButton
{
    QString name;
    QString caption;
    int result;
};

// A box in the look of the message boxes with buttons of the caller's, centred on the window `over` (else the
// active window), which is also its parent: for questions whose answers are not 是/否/确定, or whose default is
// not the one ShowMessageBox picks.
std::unique_ptr<TfrmMessageBox> BuildQuestionBox(const QString &Msg, const QString &Title, TMsgBoxKind Kind,
                                                 const QList<QuestionButton> &buttons, int defaultIndex,
                                                 int cancelIndex, QWidget *over = nullptr);
// Shows it modally through the presenter (source Question); returns the result of the button that closed it, 2
// when closed by the title bar.
int ShowQuestionBox(const QString &Msg, const QString &Title, TMsgBoxKind Kind, const QList<QuestionButton> &buttons,
                    int defaultIndex, int cancelIndex, QWidget *over = nullptr);

class QFontMetrics;
class QMessageBox;

// The platform's standard box for a request that is not a built box (AbortWithHint's hint, the fallback, the
// application's error report): its text, title and icon, and one OK button captioned "确定".
std::unique_ptr<QMessageBox> BuildPlatformBox(const MessageRequest &request);

// a × b / c rounded to the nearest integer (halves away from zero); -1 when c is 0.
int mulDiv(int a, int b, int c);

// The extent of "A".."Z" followed by "a".."z": width / 52 (integer division) and the height.
QSize GetAverageCharSize(const QFontMetrics &canvas);

// Per button kind: the width of its caption + 8, measured the first time a box shows that button and never again.
extern std::array<int, 13> ButtonWidthCache;
