#include "ui/MessageBox.h"
#include "db/ToolError.h"
#include "tests/support/RecordingPresenter.h"
#include "ui/HandlerGuard.h"
#include "ui/MessageBoxForm.h"
#include "ui/OperationGuard.h"
#include "ui/StopQuestion.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace {

// The box's measures as its font gives them.
struct Measures
{
    int x, y, H, V, HS, VS, BW, BH, BS;
};

Measures measuresOf(const QFont &font)
{
    const QSize avg = GetAverageCharSize(QFontMetrics(font));
    const int x = avg.width();
    const int y = avg.height();
    return { x,
             y,
             mulDiv(8, x, 4),
             mulDiv(8, y, 8),
             mulDiv(10, x, 4),
             mulDiv(10, y, 8),
             mulDiv(50, x, 4),
             mulDiv(14, y, 8),
             mulDiv(4, x, 4) };
}

QList<QPushButton *> buttonsLeftToRight(const TfrmMessageBox &form)
{
    QList<QPushButton *> buttons = form.findChildren<QPushButton *>();
    std::sort(buttons.begin(), buttons.end(), [](QPushButton *a, QPushButton *b) { return a->x() < b->x(); });
    return buttons;
}

QStringList namesOf(const QList<QPushButton *> &buttons)
{
    QStringList names;
    for (QPushButton *b : buttons)
        names << b->objectName();
    return names;
}

int screenWidth()
{
    return QGuiApplication::primaryScreen()->geometry().width();
}

// Each case starts from an empty width cache, as a fresh process would, and leaves none behind.
class MessageBoxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_savedCache = ButtonWidthCache;
        ButtonWidthCache.fill(0);
    }
    void TearDown() override { ButtonWidthCache = m_savedCache; }

private:
    std::array<int, 13> m_savedCache {};
};

// Answers every box by acting on the built form, as a user would, and returns the form's result.
class FormPresenter : public MessagePresenter
{
public:
    explicit FormPresenter(std::function<void(TfrmMessageBox *)> act)
        : m_act(std::move(act))
        , m_previous(messagePresenter())
    {
        setMessagePresenter(this);
    }
    ~FormPresenter() override { setMessagePresenter(m_previous); }

    int present(const MessageRequest &request) override
    {
        ++presented;
        if (!request.form)
            return -1;
        m_act(request.form);
        return request.form->result();
    }

    int presented = 0;

private:
    std::function<void(TfrmMessageBox *)> m_act;
    MessagePresenter *m_previous;
};

TEST(MulDiv, RoundsToNearestWithHalvesAwayFromZero)
{
    struct Case
    {
        int a, b, c, expected;
    } cases[] = {
        { 8, 7, 4, 14 },
        { 50, 7, 4, 88 },
        { 50, 5, 4, 63 },
        { 10, 13, 8, 16 },
        { 14, 13, 8, 23 },
        { 8, 15, 8, 15 },
        { -50, 7, 4, -88 },
        { 50, 7, -4, -88 },
        { 1, 1, 3, 0 },
        { 2, 1, 3, 1 },
        { 7, 0, 4, 0 },
        { 5, 5, 0, -1 },
        { 65536, 65536, 65536, 65536 }, // no overflow in between
    };
    for (const Case &c : cases)
        EXPECT_EQ(mulDiv(c.a, c.b, c.c), c.expected) << c.a << " * " << c.b << " / " << c.c;
}

TEST_F(MessageBoxTest, DefaultAndCancelButtonsFollowTheRequestedSet)
{
    struct Case
    {
        std::initializer_list<TMsgBoxButton> buttons;
        const char *defaultName; // "" when no button is the default
        int escapeResult; // 0 when Escape leaves the box open
    } cases[] = {
        { { mbSave, mbOK }, "Save", 1 },
        { { mbYes, mbNo }, "Yes", 7 },
        { { mbAbort, mbRetry, mbIgnore }, "Ignore", 0 },
        { { mbOK, mbCancel }, "OK", 2 },
        { { mbYes, mbNo, mbCancel }, "Yes", 2 },
        { { mbRetry, mbCancel }, "Retry", 2 },
        { { mbOK }, "OK", 1 },
        { { mbNo }, "", 7 },
        { { mbAbort }, "", 0 },
        { { mbSave, mbYes, mbNo }, "Save", 7 },
    };
    for (const Case &c : cases) {
        const TMsgBoxButtons set = msgButtons(c.buttons);
        SCOPED_TRACE(set);
        auto form = BuildMessageBox(QStringLiteral("消息"), QString(), mkInformation, set);

        QStringList defaults;
        for (QPushButton *b : form->findChildren<QPushButton *>()) {
            if (b->isDefault())
                defaults << b->objectName();
        }
        EXPECT_EQ(defaults, c.defaultName[0] ? QStringList { QString::fromUtf8(c.defaultName) } : QStringList {});
        if (c.defaultName[0]) {
            EXPECT_EQ(form->focusWidget(), form->defaultButton());
        }

        QSignalSpy finished(form.get(), &QDialog::finished);
        QTest::keyClick(form.get(), Qt::Key_Escape);
        if (c.escapeResult == 0) {
            EXPECT_EQ(finished.count(), 0);
        } else {
            ASSERT_EQ(finished.count(), 1);
            EXPECT_EQ(form->result(), c.escapeResult);
        }
    }
}

TEST_F(MessageBoxTest, EveryButtonCarriesItsNameCaptionAndResult)
{
    struct Case
    {
        TMsgBoxButton button;
        const char *name;
        const char *caption;
        int result; // 0: does not close
    } cases[] = {
        { mbSave, "Save", "保存", 101 },
        { mbAudit, "Audit", "审核", 104 },
        { mbSaveToDraft, "SaveToDraft", "存为草稿", 102 },
        { mbYes, "Yes", "是", 6 },
        { mbNo, "No", "否", 7 },
        { mbOK, "OK", "确定", 1 },
        { mbCancel, "Cancel", "取消", 2 },
        { mbAbort, "Abort", "中断", 3 },
        { mbRetry, "Retry", "重试", 4 },
        { mbIgnore, "Ignore", "忽略", 5 },
        { mbAll, "All", "全部", 8 },
        { mbHelp, "Help", "帮助", 0 },
        { mbClose, "Close", "关闭", 103 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto form = BuildMessageBox(QStringLiteral("消息"), QString(), mkCustom, msgButtons({ c.button }));
        const QList<QPushButton *> buttons = form->findChildren<QPushButton *>();
        ASSERT_EQ(buttons.size(), 1);
        EXPECT_EQ(buttons[0]->objectName(), QString::fromUtf8(c.name));
        EXPECT_EQ(buttons[0]->text(), QString::fromUtf8(c.caption));

        QSignalSpy finished(form.get(), &QDialog::finished);
        QSignalSpy help(form.get(), &TfrmMessageBox::helpRequested);
        buttons[0]->click();
        if (c.result == 0) {
            EXPECT_EQ(finished.count(), 0);
            EXPECT_EQ(help.count(), 1);
        } else {
            ASSERT_EQ(finished.count(), 1);
            EXPECT_EQ(form->result(), c.result);
            EXPECT_EQ(help.count(), 0);
        }
    }
}

TEST_F(MessageBoxTest, ButtonsStandInTheOrderOfTheirKindsCentredBelowTheText)
{
    const TMsgBoxButtons set = msgButtons({ mbClose, mbHelp, mbCancel, mbOK, mbYes, mbSave });
    auto form = BuildMessageBox(QStringLiteral("短"), QString(), mkWarning, set);
    const Measures m = measuresOf(form->font());
    const QList<QPushButton *> buttons = buttonsLeftToRight(*form);

    EXPECT_EQ(namesOf(buttons), (QStringList { "Save", "Yes", "OK", "Cancel", "Help", "Close" }));
    const int n = buttons.size();
    const int groupWidth = m.BW * n + m.BS * (n - 1);
    const int blockHeight = 32; // a one-line text beside the icon
    ASSERT_EQ(form->width(), groupWidth + 2 * m.H) << "six buttons are wider than the text block";
    EXPECT_EQ(buttons[0]->x(), (form->width() - groupWidth) / 2);
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(buttons[i]->geometry(),
                  QRect(buttons[0]->x() + i * (m.BW + m.BS), blockHeight + m.V + m.VS, m.BW, m.BH));
    }
    EXPECT_EQ(form->height(), blockHeight + m.BH + m.VS + 2 * m.V);
}

TEST_F(MessageBoxTest, KindGivesTitleAndStockIcon)
{
    struct Case
    {
        TMsgBoxKind kind;
        const char *title;
        const char *caption;
        bool hasIcon;
        QStyle::StandardPixmap icon;
    } cases[] = {
        { mkWarning, "调用者", "警告", true, QStyle::SP_MessageBoxWarning },
        { mkError, "", "错误", true, QStyle::SP_MessageBoxCritical },
        { mkInformation, "调用者", "信息", true, QStyle::SP_MessageBoxInformation },
        { mkConfirmation, "", "确认", true, QStyle::SP_MessageBoxQuestion },
        { mkCustom, "调用者", "调用者", false, QStyle::SP_CustomBase },
        { mkCustom, "", "", false, QStyle::SP_CustomBase },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.caption);
        auto form = BuildMessageBox(QStringLiteral("消息"), QString::fromUtf8(c.title), c.kind, msgButtons({ mbOK }));
        EXPECT_EQ(form->windowTitle(), QString::fromUtf8(c.caption));
        auto *image = form->findChild<QLabel *>(QStringLiteral("Image"));
        ASSERT_EQ(image != nullptr, c.hasIcon);
        if (!image)
            continue;
        const Measures m = measuresOf(form->font());
        EXPECT_EQ(image->geometry(), QRect(m.H, m.V, 32, 32));
        const QImage expected = form->style()->standardIcon(c.icon, nullptr, form.get()).pixmap(32, 32).toImage();
        EXPECT_FALSE(expected.isNull());
        EXPECT_EQ(image->pixmap().toImage(), expected);
    }
}

TEST_F(MessageBoxTest, TextBlockAndBoxSizeFollowTheMeasuredText)
{
    const QString latinWords
        = QString("The account set could not be upgraded because the script stopped. ").repeated(6);
    const QString chinese = QString("账套升级失败，请检查数据库连接后重试。").repeated(8);
    struct Case
    {
        const char *name;
        QString text;
        TMsgBoxKind kind;
        bool wraps;
    } cases[] = {
        { "one line with icon", QStringLiteral("升级成功。"), mkInformation, false },
        { "one line without icon", QStringLiteral("升级成功。"), mkCustom, false },
        { "latin words wrap", latinWords, mkError, true },
        { "chinese wraps", chinese, mkWarning, true },
        { "line breaks kept", QStringLiteral("第一行\n第二行\n第三行"), mkCustom, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto form = BuildMessageBox(c.text, QString(), c.kind, msgButtons({ mbOK }));
        const Measures m = measuresOf(form->font());
        const QFontMetrics fm(form->font());
        auto *label = form->findChild<QLabel *>(QStringLiteral("Message"));
        ASSERT_NE(label, nullptr);
        const QRect text = label->geometry();
        const int lines = c.text.count('\n') + 1;

        if (c.wraps) {
            EXPECT_LE(text.width(), screenWidth() / 2);
            EXPECT_GT(text.width(), screenWidth() / 2 - fm.horizontalAdvance(QStringLiteral("account ")));
            EXPECT_GE(text.height(), 3 * fm.lineSpacing());
        } else {
            const int unlimited
                = fm.boundingRect(QRect(0, 0, 100000, 0), Qt::AlignLeft | Qt::TextWordWrap | Qt::TextExpandTabs, c.text)
                      .height();
            EXPECT_EQ(text.height(), unlimited) << "no wrapping";
            EXPECT_GE(text.height(), lines * fm.lineSpacing());
        }

        const bool icon = c.kind != mkCustom;
        const int blockWidth = icon ? text.width() + m.HS + 32 : text.width();
        const int blockHeight = icon ? std::max(text.height(), 32) : text.height();
        EXPECT_EQ(text.topLeft(), QPoint(blockWidth - text.width() + m.H, m.V));
        EXPECT_EQ(form->width(), std::max(blockWidth, m.BW) + 2 * m.H);
        EXPECT_EQ(form->height(), blockHeight + m.BH + m.VS + 2 * m.V);
        EXPECT_EQ(form->findChild<QPushButton *>("OK")->y(), blockHeight + m.V + m.VS);

        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        EXPECT_EQ(form->pos(),
                  QPoint(screen.width() / 2 - form->width() / 2, screen.height() / 2 - form->height() / 2));
    }
}

TEST_F(MessageBoxTest, OneLineTextBesideTheIconTakesTheIconsHeight)
{
    auto form = BuildMessageBox(QStringLiteral("完成"), QString(), mkInformation, msgButtons({ mbOK }));
    const Measures m = measuresOf(form->font());
    const int textHeight = form->findChild<QLabel *>(QStringLiteral("Message"))->height();
    ASSERT_LT(textHeight, 32);
    auto *ok = form->findChild<QPushButton *>(QStringLiteral("OK"));
    EXPECT_EQ(ok->y(), 32 + m.V + m.VS);
    EXPECT_GE(ok->y(), form->findChild<QLabel *>(QStringLiteral("Image"))->geometry().bottom());
}

TEST_F(MessageBoxTest, AmpersandsShowAsThemselves)
{
    const struct
    {
        const char *message;
        const char *shown;
    } cases[] = {
        { "A&B", "A&B" },
        { "R&&D & QA", "R&&D & QA" },
        { "&", "&" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        const QString message = QString::fromUtf8(c.message);
        auto form = BuildMessageBox(message, QString(), mkCustom, msgButtons({ mbOK }));
        auto *label = form->findChild<QLabel *>(QStringLiteral("Message"));
        QString escaped = message;
        EXPECT_EQ(label->text(), escaped.replace("&", "&&"));

        const QString shown = QString::fromUtf8(c.shown);
        const QFontMetrics fm(label->font());
        EXPECT_EQ(label->width(),
                  fm.boundingRect(QRect(0, 0, 1000, 0), Qt::AlignLeft | Qt::TextWordWrap, shown).width())
            << "measured as shown, not as escaped";

        // What the label paints is the plain text, drawn without any accelerator processing.
        const QImage painted = label->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QImage expected(painted.size(), QImage::Format_RGB32);
        expected.setDevicePixelRatio(painted.devicePixelRatio());
        expected.fill(label->palette().color(QPalette::Window));
        {
            QPainter painter(&expected);
            painter.setFont(label->font());
            painter.setPen(label->palette().color(label->foregroundRole()));
            painter.drawText(label->rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | Qt::TextExpandTabs,
                             shown);
        }
        EXPECT_EQ(painted, expected);
    }
}

TEST_F(MessageBoxTest, ShortCaptionsGiveTheMinimumWidthALongOneWidensAllButtons)
{
    const TMsgBoxButtons set = msgButtons({ mbAbort, mbRetry, mbIgnore });
    {
        auto form = BuildMessageBox(QStringLiteral("消息"), QString(), mkError, set);
        const Measures m = measuresOf(form->font());
        const QFontMetrics fm(form->font());
        for (TMsgBoxButton b : { mbAbort, mbRetry, mbIgnore }) {
            const QString caption = form->findChildren<QPushButton *>()[b - mbAbort]->text();
            EXPECT_EQ(ButtonWidthCache[b], fm.horizontalAdvance(caption) + 8) << "filled on first use";
            EXPECT_LT(ButtonWidthCache[b], m.BW);
        }
        EXPECT_EQ(ButtonWidthCache[mbOK], 0) << "only shown buttons are measured";
        for (QPushButton *b : form->findChildren<QPushButton *>())
            EXPECT_EQ(b->width(), m.BW) << b->objectName().toStdString();
    }

    // A caption wider than the minimum (as a larger font measured it when first shown) widens every button alike.
    const int wide = ButtonWidthCache[mbRetry] + 200;
    ButtonWidthCache[mbRetry] = wide;
    auto form = BuildMessageBox(QStringLiteral("消息"), QString(), mkError, set);
    const Measures m = measuresOf(form->font());
    EXPECT_EQ(ButtonWidthCache[mbRetry], wide) << "never measured again";
    const QList<QPushButton *> buttons = buttonsLeftToRight(*form);
    for (QPushButton *b : buttons)
        EXPECT_EQ(b->width(), wide) << b->objectName().toStdString();
    EXPECT_EQ(buttons[1]->x() - buttons[0]->x(), wide + m.BS);
    EXPECT_EQ(form->width(), 3 * wide + 2 * m.BS + 2 * m.H);
}

TEST_F(MessageBoxTest, RightToLeftMirrorsTheText)
{
    QGuiApplication::setLayoutDirection(Qt::RightToLeft);
    auto form = BuildMessageBox(QStringLiteral("完成"), QString(), mkInformation, msgButtons({ mbOK }));
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    const Measures m = measuresOf(form->font());
    auto *label = form->findChild<QLabel *>(QStringLiteral("Message"));
    const int ltrLeft = m.H + 32 + m.HS;
    EXPECT_EQ(label->x(), form->width() - ltrLeft - label->width());
}

TEST_F(MessageBoxTest, ClosingByTheTitleBarGivesCancel)
{
    for (TMsgBoxButtons set :
         { msgButtons({ mbYes, mbNo }), msgButtons({ mbAbort, mbRetry, mbIgnore }), TMsgBoxButtons(0) }) {
        SCOPED_TRACE(set);
        auto form = BuildMessageBox(QStringLiteral("消息"), QString(), mkConfirmation, set);
        form->show();
        EXPECT_TRUE(form->close());
        EXPECT_EQ(form->result(), 2);
    }
}

TEST_F(MessageBoxTest, WrappersFixKindButtonsAndTitle)
{
    struct Case
    {
        const char *name;
        std::function<void(const QString &)> call;
        TMsgBoxKind kind;
        const char *title;
        TMsgBoxButtons buttons;
    } cases[] = {
        { "error", ShowErrorBox, mkError, "错误", msgButtons({ mbOK }) },
        { "warning", ShowWarningBox, mkWarning, "警告", msgButtons({ mbOK }) },
        { "info", ShowInfoBox, mkInformation, "信息", msgButtons({ mbOK }) },
        { "confirm", [](const QString &m) { ConfirmBox(m); }, mkInformation, "信息", msgButtons({ mbYes, mbNo }) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingPresenter presenter;
        c.call(QStringLiteral("账套【A&B】"));
        ASSERT_EQ(presenter.shown().size(), 1);
        const MessageRequest &r = presenter.shown().front();
        EXPECT_EQ(r.source, MessageRequest::Box);
        EXPECT_EQ(r.text, QStringLiteral("账套【A&B】")) << "recorded as the caller gave it";
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.title, QString::fromUtf8(c.title));
        EXPECT_EQ(r.buttons, c.buttons);
    }
}

TEST_F(MessageBoxTest, ConfirmBoxIsTrueOnlyForYes)
{
    struct Case
    {
        const char *name;
        std::function<void(TfrmMessageBox *)> act;
        bool expected;
    } cases[] = {
        { "是", [](TfrmMessageBox *f) { f->findChild<QPushButton *>("Yes")->click(); }, true },
        { "Enter on the default button",
          [](TfrmMessageBox *f) {
              f->show();
              QTest::keyClick(f, Qt::Key_Return);
          },
          true },
        { "否", [](TfrmMessageBox *f) { f->findChild<QPushButton *>("No")->click(); }, false },
        { "Escape", [](TfrmMessageBox *f) { QTest::keyClick(f, Qt::Key_Escape); }, false },
        { "title bar", [](TfrmMessageBox *f) { f->reject(); }, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FormPresenter presenter(c.act);
        EXPECT_EQ(ConfirmBox(QStringLiteral("确定要升级吗？")), c.expected);
        EXPECT_EQ(presenter.presented, 1);
    }
}

// The stop question is a box of the same look whose safe answer, "否", is what Enter, Esc and the title bar give.
TEST_F(MessageBoxTest, StopQuestionDefaultsToGoingOnInBothModes)
{
    struct Case
    {
        const char *name;
        bool severalSets;
        std::function<void(TfrmMessageBox *)> act;
        StopQuestion::Choice expected;
    } cases[] = {
        { "one: Enter", false,
          [](TfrmMessageBox *f) {
              f->show();
              QTest::keyClick(f, Qt::Key_Return);
          },
          StopQuestion::Continue },
        { "one: Escape", false, [](TfrmMessageBox *f) { QTest::keyClick(f, Qt::Key_Escape); }, StopQuestion::Continue },
        { "one: title bar", false, [](TfrmMessageBox *f) { f->reject(); }, StopQuestion::Continue },
        { "one: 是", false, [](TfrmMessageBox *f) { f->findChild<QPushButton *>("Yes")->click(); }, StopQuestion::Now },
        { "several: Enter", true,
          [](TfrmMessageBox *f) {
              f->show();
              QTest::keyClick(f, Qt::Key_Return);
          },
          StopQuestion::Continue },
        { "several: Escape", true, [](TfrmMessageBox *f) { QTest::keyClick(f, Qt::Key_Escape); },
          StopQuestion::Continue },
        { "several: after the current one", true,
          [](TfrmMessageBox *f) { f->findChild<QPushButton *>("AfterCurrent")->click(); }, StopQuestion::AfterCurrent },
        { "several: now", true, [](TfrmMessageBox *f) { f->findChild<QPushButton *>("Now")->click(); },
          StopQuestion::Now },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList captions;
        bool warningIcon = false;
        QString defaultCaption;
        FormPresenter presenter([&](TfrmMessageBox *f) {
            for (QPushButton *b : buttonsLeftToRight(*f))
                captions << b->text();
            warningIcon = f->findChild<QLabel *>(QStringLiteral("Image")) != nullptr;
            defaultCaption = f->defaultButton() ? f->defaultButton()->text() : QString();
            EXPECT_EQ(f->palette().color(QPalette::Window), QColor(Qt::white)) << "the boxes' look";
            c.act(f);
        });
        EXPECT_EQ(StopQuestion::Ask(QStringLiteral("是否停止？"), c.severalSets), c.expected);
        EXPECT_EQ(presenter.presented, 1);
        EXPECT_TRUE(warningIcon);
        EXPECT_EQ(defaultCaption, QStringLiteral("否"));
        EXPECT_EQ(captions,
                  c.severalSets ? QStringList(
                      { QStringLiteral("完成当前账套后停止"), QStringLiteral("立即停止"), QStringLiteral("否") })
                                : QStringList({ QStringLiteral("是"), QStringLiteral("否") }));
    }
}

TEST_F(MessageBoxTest, StopQuestionIsRecordedAsAQuestionAnsweredByItsDefault)
{
    RecordingPresenter presenter;
    EXPECT_EQ(StopQuestion::Ask(QStringLiteral("是否停止？"), true), StopQuestion::Continue)
        << "an unanswered question goes on, as Enter does";
    ASSERT_EQ(presenter.shown().size(), 1);
    EXPECT_EQ(presenter.shown()[0].source, MessageRequest::Question);
    EXPECT_EQ(presenter.shown()[0].kind, mkWarning);
    presenter.queueAnswer(StopQuestion::kAfterCurrent);
    EXPECT_EQ(StopQuestion::Ask(QStringLiteral("是否停止？"), true), StopQuestion::AfterCurrent);
}

// The operation's busy cursor never stands over a box that waits for an answer, and comes back after it.
TEST_F(MessageBoxTest, ABoxWaitsUnderTheOrdinaryCursor)
{
    class CursorPresenter : public RecordingPresenter
    {
    public:
        QList<Qt::CursorShape> cursors;
        int present(const MessageRequest &request) override
        {
            const QCursor *cursor = QApplication::overrideCursor();
            cursors << (cursor ? cursor->shape() : Qt::BitmapCursor);
            return RecordingPresenter::present(request);
        }
    } presenter;
    {
        const OperationGuard operation;
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        ConfirmBox(QStringLiteral("是否升级？"));
        ShowInfoBox(QStringLiteral("升级完成"));
        StopQuestion::Ask(QStringLiteral("是否停止？"), true);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor) << "the work goes on under it";
    }
    EXPECT_EQ(presenter.cursors, QList<Qt::CursorShape>({ Qt::ArrowCursor, Qt::ArrowCursor, Qt::ArrowCursor }));
}

TEST_F(MessageBoxTest, AbortWithHintShowsTheHintThenEndsTheHandlerSilently)
{
    RecordingPresenter presenter;
    bool reachedEnd = false;
    runGuarded([&] {
        AbortWithHint(false, QStringLiteral("不会显示"));
        AbortWithHint(true, QStringLiteral("请连接本地数据库。"));
        reachedEnd = true;
    });
    EXPECT_FALSE(reachedEnd);
    ASSERT_EQ(presenter.shown().size(), 1) << "the hint only; no error box after it";
    const MessageRequest &hint = presenter.shown().front();
    EXPECT_EQ(hint.source, MessageRequest::PlatformHint);
    EXPECT_EQ(hint.text, QStringLiteral("请连接本地数据库。"));
    EXPECT_EQ(hint.title, QStringLiteral("提示"));
    EXPECT_EQ(hint.kind, mkInformation);
    EXPECT_EQ(hint.buttons, msgButtons({ mbOK }));

    presenter.clear();
    EXPECT_NO_THROW(AbortWithHint(false, QStringLiteral("不会显示")));
    EXPECT_THROW(AbortWithHint(true, QStringLiteral("提示文字")), SilentAbort);
}

TEST_F(MessageBoxTest, OtherErrorsEscapingAHandlerShowTheApplicationErrorBox)
{
    struct Case
    {
        const char *name;
        std::function<void()> handler;
        const char *text;
    } cases[] = {
        { "tool error", [] { throw DbError(QStringLiteral("对象名 'T_Gbl' 无效。"), "42S02", 208); },
          "对象名 'T_Gbl' 无效。" },
        { "std exception", [] { throw std::runtime_error("disk full"); }, "disk full" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingPresenter presenter;
        runGuarded(c.handler);
        ASSERT_EQ(presenter.shown().size(), 1);
        const MessageRequest &r = presenter.shown().front();
        EXPECT_EQ(r.source, MessageRequest::ApplicationError);
        EXPECT_EQ(r.text, QString::fromUtf8(c.text));
        EXPECT_EQ(r.title, QStringLiteral("账套升级工具"));
    }
}

} // namespace

TEST_F(MessageBoxTest, EnterAndSpacePressTheFocusedButtonNotTheDefaultOne)
{
    const struct
    {
        TMsgBoxButtons buttons;
        const char *focused;
        Qt::Key key;
        int result;
    } cases[] = {
        { msgButtons({ mbYes, mbNo }), "No", Qt::Key_Return, 7 },
        { msgButtons({ mbYes, mbNo }), "No", Qt::Key_Enter, 7 },
        { msgButtons({ mbYes, mbNo }), "No", Qt::Key_Space, 7 },
        { msgButtons({ mbYes, mbNo }), "Yes", Qt::Key_Return, 6 },
        { msgButtons({ mbOK, mbCancel }), "Cancel", Qt::Key_Return, 2 },
        { msgButtons({ mbAbort, mbRetry, mbIgnore }), "Retry", Qt::Key_Return, 4 },
        { msgButtons({ mbOK }), "OK", Qt::Key_Space, 1 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.focused) + " " + QKeySequence(c.key).toString().toStdString());
        auto form = BuildMessageBox(QStringLiteral("消息"), QString(), mkConfirmation, c.buttons);
        form->show();
        auto *button = form->findChild<QPushButton *>(QString::fromLatin1(c.focused));
        ASSERT_NE(button, nullptr);
        button->setFocus();
        QTest::keyClick(button, c.key);
        EXPECT_EQ(form->result(), c.result);
        EXPECT_FALSE(form->isVisible());
    }
}
