/*
 * Builds and shows the tool's message boxes. ShowMessageBox turns a kind and a button set into a
 * fixed-size dialog laid out from the font's average character size, and ShowQuestionBox does the
 * same with caller-defined buttons. Both hand a MessageRequest to the current presenter, which by
 * default runs the dialog modally and returns its result. Requests without a built dialog (hints,
 * the fallback, application errors) become a platform QMessageBox. BoxOwner keeps a stack of
 * parent windows in g_boxOwner, and setMessagePresenter lets tests replace how requests are shown.
 */
#include "ui/MessageBox.h"

#include "ui/MessageBoxForm.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <cstdint>
#include <stdexcept>
#include <vector>

std::array<int, 13> ButtonWidthCache {};

namespace {

struct KindInfo
{
    const char *title;
    bool hasIcon;
    QStyle::StandardPixmap icon;
};

// Indexed by TMsgBoxKind, so the order must match the enum. The custom entry has no icon and an
// empty title; the caller's title is used instead.
const KindInfo kKinds[] = {
    { "警告", true, QStyle::SP_MessageBoxWarning },
    { "错误", true, QStyle::SP_MessageBoxCritical },
    { "信息", true, QStyle::SP_MessageBoxInformation },
    { "确认", true, QStyle::SP_MessageBoxQuestion },
    { "", false, QStyle::SP_CustomBase },
};

struct ButtonInfo
{
    const char *name;
    const char *caption;
    int modalResult; // 0: the button does not close the box
};

// Indexed by TMsgBoxButton in enum order, and a button's index is also its bit in a TMsgBoxButtons
// set. Help's result of 0 makes its click announce help instead of closing the box.
const ButtonInfo kButtons[] = {
    { "Save", "保存", 101 },  { "Audit", "审核", 104 }, { "SaveToDraft", "存为草稿", 102 },
    { "Yes", "是", 6 },       { "No", "否", 7 },        { "OK", "确定", 1 },
    { "Cancel", "取消", 2 },  { "Abort", "中断", 3 },   { "Retry", "重试", 4 },
    { "Ignore", "忽略", 5 },  { "All", "全部", 8 },     { "Help", "帮助", 0 },
    { "Close", "关闭", 103 },
};
static_assert(std::size(kButtons) == std::size(ButtonWidthCache));

const QString kApplicationTitle = QStringLiteral("账套升级工具");

bool has(TMsgBoxButtons set, TMsgBoxButton button)
{
    // Tests one bit: mbYes (3), for example, is bit 0x0008.
    return set & msgButtons({ button });
}

// Word-wrapped text that takes "&&" as one ampersand, laid out exactly as BuildMessageBox measured it.
class MessageLabel : public QLabel
{
public:
    // Shared by the paint and by the measuring in buildBox, so the wrapping matches.
    // TextShowMnemonic is why an '&' must be doubled to show.
    static constexpr int textFlags = Qt::TextWordWrap | Qt::TextExpandTabs | Qt::TextShowMnemonic;

    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        const int align = QStyle::visualAlignment(layoutDirection(), Qt::AlignLeft | Qt::AlignTop);
        // Drawing the text with the measuring flags keeps the lines exactly where buildBox
        // measured them.
        painter.drawText(rect(), textFlags | align, text());
    }
};

// Shows real windows: the built box modally, everything else in the platform's standard box.
class WindowPresenter : public MessagePresenter
{
public:
    int present(const MessageRequest &request) override
    {
        // Both built-box sources run the dialog modally and return the result of whatever closed
        // it. A Box or Question without a form falls to the platform box.
        if ((request.source == MessageRequest::Box || request.source == MessageRequest::Question) && request.form)
            return request.form->exec();
        BuildPlatformBox(request)->exec();
        // The platform box has only OK, so every such request reports 1.
        return 1;
    }
};

WindowPresenter defaultPresenter;
MessagePresenter *currentPresenter = &defaultPresenter;
QPointer<QWidget> g_boxOwner;

// A box waits for the user: whatever busy cursor an operation shows, the pointer over it is the ordinary one.
int present(const MessageRequest &request)
{
    // Set before presenting and undone by Restore's destructor, so the override stack stays
    // balanced even when the presenter throws.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    struct Restore
    {
        ~Restore() { QApplication::restoreOverrideCursor(); }
    } restore;
    return currentPresenter->present(request);
}

} // namespace

int mulDiv(int a, int b, int c)
{
    if (c == 0)
        return -1;
    // The product is taken in 64 bits so it cannot overflow before dividing. Rounding adds half
    // the divisor to the magnitude: mulDiv(14, 13, 8) is (182 + 4) / 8 = 23, and mulDiv(-3, 1, 2)
    // is -((3 + 1) / 2) = -2, so halves go away from zero.
    const std::int64_t product = std::int64_t(a) * b;
    const std::int64_t half = (c < 0 ? -std::int64_t(c) : c) / 2;
    const bool negative = (product < 0) != (c < 0);
    const std::int64_t magnitude = (product < 0 ? -product : product) + half;
    const std::int64_t quotient = magnitude / (c < 0 ? -std::int64_t(c) : c);
    return int(negative ? -quotient : quotient);
}

QSize GetAverageCharSize(const QFontMetrics &canvas)
{
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // Integer division truncates: letters spanning 370 pixels give an average width of 7.
    return QSize(canvas.horizontalAdvance(letters) / 52, canvas.height());
}

TfrmMessageBox::TfrmMessageBox(QWidget *parent)
    : QDialog(parent)
{
    // Explicitly resolved, so that a parent window with a font of its own does not pass it on.
    QFont font = QApplication::font();
    // Marking every property resolved makes the font count as set on the dialog itself, so the
    // parent's font does not replace it.
    font.setResolveMask(QFont::AllPropertiesResolved);
    setFont(font);
}

void TfrmMessageBox::setDefaultButton(QPushButton *button)
{
    m_default = button;
    button->setDefault(true);
    button->setFocus();
}

void TfrmMessageBox::HelpButtonClick()
{
    emit helpRequested();
}

void TfrmMessageBox::reject()
{
    // Every dismissal that is not a button, such as the title bar's close or reject(), ends with
    // 2, whatever buttons the box has.
    done(2);
}

void TfrmMessageBox::keyPressEvent(QKeyEvent *event)
{
    // Only a bare Escape is taken here; with modifiers it goes to QDialog. Clicking the cancel
    // button closes with that button's own result, e.g. 7 for a Yes/No box.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // A box without a cancel button ignores Escape; only its buttons or the title bar close it.
        if (m_cancel)
            m_cancel->click();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

namespace {

// One button of a built box: its component name, caption and modal result (0: the Help button, which closes
// nothing); width: its caption measured + 8, or 0 to measure it here.
struct BoxButton
{
    QString name;
    QString caption;
    int modalResult;
    int width;
};

// The layout every box of the tool shares: sizes from the font's average character size, the icon, the word-wrapped
// text and the row of buttons. The box is placed at the centre of `area`.
std::unique_ptr<TfrmMessageBox> buildBox(const QString &text, const QString &caption, TMsgBoxKind Kind,
                                         std::vector<BoxButton> buttons, int defaultIndex, int cancelIndex,
                                         QWidget *parent, const QRect &area)
{
    auto form = std::make_unique<TfrmMessageBox>(parent);
    form->setLayoutDirection(QGuiApplication::layoutDirection());
    form->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                         | Qt::MSWindowsFixedSizeDialogHint);

    const QFontMetrics fm(form->font());
    const QSize avg = GetAverageCharSize(fm);
    const int x = avg.width();
    const int y = avg.height();
    // All sizes are in average-character units. With x = 7 and y = 13, the margins are 14 and 13,
    // the icon gap is 18, the gap above the buttons is 16, and the buttons are 23 high, 7 apart
    // and at least 88 wide.
    const int hMargin = mulDiv(8, x, 4);
    const int vMargin = mulDiv(8, y, 8);
    const int hSpacing = mulDiv(10, x, 4);
    const int vSpacing = mulDiv(10, y, 8);
    const int buttonHeight = mulDiv(14, y, 8);
    const int buttonSpacing = mulDiv(4, x, 4);
    int buttonWidth = mulDiv(50, x, 4);
    for (BoxButton &b : buttons) {
        if (b.width == 0)
            b.width = fm.boundingRect(QRect(), Qt::AlignLeft | Qt::TextSingleLine, b.caption).width() + 8;
        // Every button gets the same width: the widest caption or the minimum, whichever is
        // larger.
        buttonWidth = std::max(buttonWidth, b.width);
    }
    const int buttonCount = int(buttons.size());

    const QScreen *screen = QGuiApplication::primaryScreen();
    // Without a screen there is no width to wrap against; for ShowMessageBox the throw leads to
    // its fallback.
    if (!screen)
        throw std::runtime_error("no screen to measure the message on");
    const QRect screenRect = screen->geometry();
    // The text wraps at half the screen width; the returned rect is its real extent, which may be
    // narrower.
    const QRect textRect = fm.boundingRect(QRect(0, 0, screenRect.width() / 2, 0),
                                           MessageLabel::textFlags | Qt::AlignLeft | Qt::AlignTop, text);
    const int textWidth = textRect.width();
    const int textHeight = textRect.height();

    const KindInfo &kind = kKinds[Kind];
    int blockWidth = textWidth;
    int blockHeight = textHeight;
    // The 32 × 32 icon sits beside the text, so the block widens by the gap and the icon, and is
    // at least as tall as the icon.
    if (kind.hasIcon) {
        blockWidth = textWidth + hSpacing + 32;
        blockHeight = std::max(blockHeight, 32);
    }
    // Three 88-wide buttons 7 apart make a group 278 wide.
    const int groupWidth = buttonCount == 0 ? 0 : buttonWidth * buttonCount + buttonSpacing * (buttonCount - 1);
    const int clientWidth = std::max(blockWidth, groupWidth) + 2 * hMargin;
    const int clientHeight = blockHeight + buttonHeight + vSpacing + 2 * vMargin;
    form->setFixedSize(clientWidth, clientHeight);
    // The frame is not known before the window exists, so the client size stands for the outer size.
    form->move(area.x() + area.width() / 2 - clientWidth / 2, area.y() + area.height() / 2 - clientHeight / 2);

    form->setWindowTitle(caption);

    if (kind.hasIcon) {
        auto *image = new QLabel(form.get());
        image->setObjectName(QStringLiteral("Image"));
        image->setGeometry(hMargin, vMargin, 32, 32);
        image->setPixmap(form->style()->standardIcon(kind.icon, nullptr, form.get()).pixmap(32, 32));
    }

    auto *label = new MessageLabel(form.get());
    label->setObjectName(QStringLiteral("Message"));
    label->setWordWrap(true);
    label->setText(text);
    label->setLayoutDirection(form->layoutDirection());
    // With an icon this puts the text after the icon and the gap; without one, at the left margin.
    // Right-to-left mirrors it within the client width.
    int labelLeft = blockWidth - textWidth + hMargin;
    if (label->layoutDirection() == Qt::RightToLeft)
        labelLeft = clientWidth - labelLeft - textWidth;
    label->setGeometry(labelLeft, vMargin, textWidth, textHeight);

    const int buttonTop = blockHeight + vMargin + vSpacing;
    int buttonLeft = (clientWidth - groupWidth) / 2;
    TfrmMessageBox *box = form.get();
    for (int i = 0; i < buttonCount; ++i) {
        auto *button = new QPushButton(buttons[i].caption, box);
        button->setObjectName(buttons[i].name);
        button->setAutoDefault(true); // Enter on a focused button presses that button
        button->setGeometry(buttonLeft, buttonTop, buttonWidth, buttonHeight);
        buttonLeft += buttonWidth + buttonSpacing;
        const int result = buttons[i].modalResult;
        if (result != 0)
            QObject::connect(button, &QPushButton::clicked, box, [box, result] { box->done(result); });
        else
            QObject::connect(button, &QPushButton::clicked, box, &TfrmMessageBox::HelpButtonClick);
        // An index of -1, or one past the end, matches no button, which leaves the box without a
        // default or without a cancel button.
        if (i == defaultIndex)
            box->setDefaultButton(button);
        if (i == cancelIndex)
            box->setCancelButton(button);
    }

    QPalette palette = form->palette();
    palette.setColor(QPalette::Window, Qt::white);
    form->setPalette(palette);
    form->setAutoFillBackground(true);
    return form;
}

} // namespace

std::unique_ptr<TfrmMessageBox> BuildMessageBox(const QString &Msg, const QString &Title, TMsgBoxKind Kind,
                                                TMsgBoxButtons Buttons)
{
    QString text = Msg;
    // Doubled so that the mnemonic-aware label shows each '&' literally instead of underlining the
    // next character.
    text.replace(QLatin1Char('&'), QLatin1String("&&"));

    // The default is chosen in the order Save, OK, Yes, Ignore, then Retry. If Retry is not in the
    // set either (e.g. Abort alone), no button matches and the box has no default.
    TMsgBoxButton defaultKind = mbRetry;
    if (has(Buttons, mbSave))
        defaultKind = mbSave;
    else if (has(Buttons, mbOK))
        defaultKind = mbOK;
    else if (has(Buttons, mbYes))
        defaultKind = mbYes;
    else if (has(Buttons, mbIgnore))
        defaultKind = mbIgnore;
    // A Yes/No box makes No the Escape button, and an OK box makes OK it. A box with none of
    // Cancel, No or OK ignores Escape.
    const TMsgBoxButton cancelKind = has(Buttons, mbCancel) ? mbCancel : has(Buttons, mbNo) ? mbNo : mbOK;

    // The widths are measured in the box's own font, once per kind.
    const QFontMetrics fm(QApplication::font());
    std::vector<BoxButton> buttons;
    int defaultIndex = -1;
    int cancelIndex = -1;
    // Buttons are placed in enum order, not in the caller's order: Yes comes before No, and OK
    // before Cancel.
    for (int b = 0; b < int(std::size(kButtons)); ++b) {
        if (!has(Buttons, TMsgBoxButton(b)))
            continue;
        const QString caption = QString::fromUtf8(kButtons[b].caption);
        if (ButtonWidthCache[b] == 0)
            ButtonWidthCache[b] = fm.boundingRect(QRect(), Qt::AlignLeft | Qt::TextSingleLine, caption).width() + 8;
        if (b == defaultKind)
            defaultIndex = int(buttons.size());
        if (b == cancelKind)
            cancelIndex = int(buttons.size());
        buttons.push_back(
            { QString::fromUtf8(kButtons[b].name), caption, kButtons[b].modalResult, ButtonWidthCache[b] });
    }
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->geometry() : QRect();
    // Only mkCustom shows the caller's Title; every other kind shows its fixed caption.
    return buildBox(text, Kind == mkCustom ? Title : QString::fromUtf8(kKinds[Kind].title), Kind, std::move(buttons),
                    defaultIndex, cancelIndex, BoxOwner::current(), area);
}

std::unique_ptr<TfrmMessageBox> BuildQuestionBox(const QString &Msg, const QString &Title, TMsgBoxKind Kind,
                                                 const QList<QuestionButton> &buttons, int defaultIndex,
                                                 int cancelIndex, QWidget *over)
{
    QString text = Msg;
    text.replace(QLatin1Char('&'), QLatin1String("&&"));
    std::vector<BoxButton> built;
    for (const QuestionButton &b : buttons)
        built.push_back({ b.name, b.caption, b.result, 0 });
    QWidget *parent = over ? over : BoxOwner::current();
    QRect area;
    // The box is centred on the frame of the parent's top-level window, else on the primary
    // screen; with neither, `area` stays empty.
    if (parent)
        area = parent->window()->frameGeometry();
    else if (const QScreen *screen = QGuiApplication::primaryScreen())
        area = screen->geometry();
    return buildBox(text, Title, Kind, std::move(built), defaultIndex, cancelIndex, parent, area);
}

int ShowQuestionBox(const QString &Msg, const QString &Title, TMsgBoxKind Kind, const QList<QuestionButton> &buttons,
                    int defaultIndex, int cancelIndex, QWidget *over)
{
    std::unique_ptr<TfrmMessageBox> form = BuildQuestionBox(Msg, Title, Kind, buttons, defaultIndex, cancelIndex, over);
    MessageRequest request;
    request.source = MessageRequest::Question;
    request.text = Msg;
    request.title = Title;
    request.kind = Kind;
    request.form = form.get();
    // A default index outside the buttons reports 2, the same as closing the box.
    request.defaultResult = defaultIndex >= 0 && defaultIndex < buttons.size() ? buttons[defaultIndex].result : 2;
    for (const QuestionButton &b : buttons)
        request.captions << b.caption;
    return present(request);
}

std::unique_ptr<QMessageBox> BuildPlatformBox(const MessageRequest &request)
{
    const QMessageBox::Icon icon
        = request.source == MessageRequest::PlatformHint ? QMessageBox::Information : QMessageBox::Critical;
    auto box = std::make_unique<QMessageBox>(icon, request.title, request.text, QMessageBox::Ok, BoxOwner::current());
    box->setTextFormat(Qt::PlainText);
    // Qt's own caption is English unless its Chinese catalogue is installed.
    box->button(QMessageBox::Ok)->setText(QString::fromUtf8(kButtons[mbOK].caption));
    return box;
}

int ShowMessageBox(const QString &Msg, const QString &Title, TMsgBoxKind Kind, TMsgBoxButtons Buttons)
{
    std::unique_ptr<TfrmMessageBox> form;
    try {
        form = BuildMessageBox(Msg, Title, Kind, Buttons);
    } catch (const std::exception &) {
        MessageRequest fallback;
        fallback.source = MessageRequest::PlatformFallback;
        fallback.text = Msg;
        fallback.title = Title;
        fallback.kind = mkError;
        fallback.buttons = msgButtons({ mbOK });
        return present(fallback);
    }
    MessageRequest request;
    request.source = MessageRequest::Box;
    request.text = Msg;
    // The caption actually shown, so for kinds other than mkCustom the fixed title rather than
    // Title.
    request.title = form->windowTitle();
    request.kind = Kind;
    request.buttons = Buttons;
    request.form = form.get();
    return present(request);
}

void ShowErrorBox(const QString &Msg)
{
    ShowMessageBox(Msg, QString(), mkError, msgButtons({ mbOK }));
}

void ShowWarningBox(const QString &Msg)
{
    ShowMessageBox(Msg, QString(), mkWarning, msgButtons({ mbOK }));
}

void ShowInfoBox(const QString &Msg)
{
    ShowMessageBox(Msg, QString(), mkInformation, msgButtons({ mbOK }));
}

bool ConfirmBox(const QString &Msg)
{
    // The title argument is not shown because the kind is not mkCustom, so the box reads 信息. Only
    // Yes (6) gives true; No, Escape (which presses No) and the title bar (2) all give false.
    return ShowMessageBox(Msg, Msg, mkInformation, msgButtons({ mbYes, mbNo })) == 6;
}

void AbortWithHint(bool Condition, const QString &Msg)
{
    if (!Condition)
        return;
    MessageRequest hint;
    hint.source = MessageRequest::PlatformHint;
    hint.text = Msg;
    hint.title = QStringLiteral("提示");
    hint.kind = mkInformation;
    hint.buttons = msgButtons({ mbOK });
    present(hint);
    // Thrown after the hint closes, so the caller's handler ends without a second message.
    throw SilentAbort();
}

void ShowApplicationError(const QString &Msg)
{
    MessageRequest error;
    error.source = MessageRequest::ApplicationError;
    error.text = Msg;
    error.title = kApplicationTitle;
    error.kind = mkError;
    error.buttons = msgButtons({ mbOK });
    present(error);
}

BoxOwner::BoxOwner(QWidget *window)
    : m_previous(g_boxOwner)
{
    g_boxOwner = window;
}

BoxOwner::~BoxOwner()
{
    g_boxOwner = m_previous;
}

QWidget *BoxOwner::current()
{
    // g_boxOwner is a QPointer, so an owner window that has been destroyed reads as null and the
    // active window is used instead.
    return g_boxOwner ? g_boxOwner.data() : QApplication::activeWindow();
}

void setMessagePresenter(MessagePresenter *presenter)
{
    currentPresenter = presenter ? presenter : &defaultPresenter;
}

MessagePresenter *messagePresenter()
{
    return currentPresenter;
}
