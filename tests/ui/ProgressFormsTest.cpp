/*
 * Tests the wait prompt (TfrmMessageDialog and its WaitPrompt guard) and the load-system progress
 * form. They check what reaches the screen, either by comparing a grabbed widget image pixel for
 * pixel with text drawn directly by QPainter, or by measuring the columns and rows that hold ink.
 * To prove a setter repaints before it returns, PaintCounter counts paint events right after the
 * call, with no wait on the event loop. The tests also check the shared globals frmMessageDialog
 * and frmLoadSystem: how they are created, reused, reset and torn down.
 */
#include "ui/CaptionPanel.h"
#include "ui/LoadSystem.h"
#include "ui/MessageDialog.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

// The caption startLoadSystemProgress leaves on the panel; the ManageName tests also use it as the
// leading text that a name is joined to.
const QString kStartText = QStringLiteral("账套升级工具初始化，请稍候······");

// Counts the paint events that reach one widget, so a test can tell whether a call painted at
// once. It must be created after the window is exposed, so the first show's paints are not
// counted.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // Returning false passes the event on, so the widget still paints; the filter only counts.
        return false;
    }
};

QImage render(QWidget *widget)
{
    // grab() paints the widget into a pixmap. Converting to RGB32 puts every image in one format,
    // so QImage equality and pixel reads compare like with like.
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The panel's caption drawn as plain text, without accelerator processing, on the panel's background.
QImage plainCaption(TCaptionPanel *panel, const QString &text)
{
    // The grabbed image gives only the size and device pixel ratio, so the reference image lines
    // up with it pixel for pixel.
    const QImage painted = render(panel);
    QImage image(painted.size(), QImage::Format_RGB32);
    image.setDevicePixelRatio(painted.devicePixelRatio());
    image.fill(panel->palette().color(QPalette::Window));
    QPainter painter(&image);
    painter.setFont(panel->font());
    painter.setPen(panel->palette().color(panel->foregroundRole()));
    // The flags leave out Qt::TextShowMnemonic, so an '&' is drawn as a literal character. This is
    // the baseline the panel's accelerator handling is measured against.
    painter.drawText(panel->contentsRect(), Qt::AlignCenter | Qt::TextSingleLine, text);
    return image;
}

// Columns holding any pixel that differs from the background.
int inkWidth(const QImage &image, QRgb background)
{
    // Starting first at the width and last at -1 makes an image with no ink return 0. For example,
    // ink only in columns 3 and 7 gives 7 - 3 + 1 = 5.
    int first = image.width(), last = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != background) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
        }
    }
    return last < first ? 0 : last - first + 1;
}

TEST(WaitPrompt, PromptShowsAmpersandsAsAcceleratorMarks)
{
    TfrmMessageDialog form;
    EXPECT_EQ(form.size(), QSize(358, 54));
    EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
    // The prompt panel covers the whole frameless strip, so its caption is the only text before a
    // stage line is set.
    EXPECT_EQ(form.paPrompt->geometry(), form.rect());

    form.setPrompt(QStringLiteral("正在升级账套【R&&D】"));
    // Prompt() returns the text as it was set, with both ampersands kept; only the drawing treats
    // them as marks.
    EXPECT_EQ(form.Prompt(), QStringLiteral("正在升级账套【R&&D】"));
    EXPECT_EQ(render(form.paPrompt), plainCaption(form.paPrompt, QStringLiteral("正在升级账套【R&D】")))
        << "a doubled ampersand shows once";

    form.setPrompt(QStringLiteral("正在修复账套【R&D】"));
    const QRgb background = form.paPrompt->palette().color(QPalette::Window).rgb();
    const int withMark = inkWidth(render(form.paPrompt), background);
    const int literal = inkWidth(plainCaption(form.paPrompt, QStringLiteral("正在修复账套【R&D】")), background);
    const int withoutAmpersand
        = inkWidth(plainCaption(form.paPrompt, QStringLiteral("正在修复账套【RD】")), background);
    // A literal '&' would widen the ink, so a narrower result shows the single ampersand was not
    // drawn as a character.
    EXPECT_LT(withMark, literal) << "a single ampersand is not shown";
    // The ink width must match the text with the ampersand removed to within 2 pixels.
    EXPECT_LE(std::abs(withMark - withoutAmpersand), 2);
}

TEST(WaitPrompt, WritingThePromptPaintsAtOnce)
{
    TfrmMessageDialog form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // Created after exposure and read right after setPrompt with no qWait, so any counted paint
    // happened inside the call.
    PaintCounter counter(form.paPrompt);
    form.setPrompt(QStringLiteral("正在升级账套【A】"));
    EXPECT_GT(counter.paints, 0) << "painted without returning to the event loop";
}

// Rows holding any pixel that differs from the background, as [first, last]; {-1, -1} when none.
std::pair<int, int> inkRows(const QImage &image, QRgb background)
{
    // Stays {-1, -1} when no row has ink. The break moves on at the first differing pixel, because
    // one pixel is enough to mark the row.
    int first = -1, last = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != background) {
                if (first < 0)
                    first = y;
                last = y;
                break;
            }
        }
    }
    return { first, last };
}

TEST(WaitPrompt, TheStageLineGoesBelowThePromptWhichKeepsItsPlaceAndSize)
{
    TfrmMessageDialog form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.setPrompt(QStringLiteral("正在升级账套【Acct】"));
    // The texts' columns, left of the stop button that stands at the stage line's end.
    auto texts = [&form] {
        const QImage image = render(&form);
        // btnStop->x() is in logical pixels, so it is scaled by the device pixel ratio to crop the
        // device-pixel image. int() truncates a fractional ratio.
        return image.copy(0, 0, form.btnStop->x() * int(image.devicePixelRatio()), image.height());
    };
    const QImage promptOnly = texts();
    // The top-left corner is taken as the background colour, so it must hold no text.
    const QRgb background = promptOnly.pixel(0, 0);
    const auto promptRows = inkRows(promptOnly, background);
    ASSERT_GE(promptRows.first, 0);

    // Made before setStage, so only that call's paints are counted.
    PaintCounter counter(form.lblStage);
    const QString stage = QStringLiteral("正在执行 UpdateSimple145.sql（第 3 个，共 8 个）");
    form.setStage(stage);
    EXPECT_GT(counter.paints, 0) << "painted without returning to the event loop";
    EXPECT_EQ(form.Stage(), stage);
    // The stage line fits inside the same 358 by 54 strip; the form does not grow to hold it.
    EXPECT_EQ(form.size(), QSize(358, 54));
    EXPECT_EQ(form.paPrompt->geometry(), form.rect());

    const QImage both = texts();
    const int dpr = int(both.devicePixelRatio());
    // The prompt's rows are unchanged and the stage's ink lies wholly below them and inside the strip.
    EXPECT_EQ(both.copy(0, 0, both.width(), (promptRows.second + 1)),
              promptOnly.copy(0, 0, both.width(), promptRows.second + 1));
    QImage below = both.copy(0, promptRows.second + 1, both.width(), both.height() - promptRows.second - 1);
    const auto stageRows = inkRows(below, background);
    ASSERT_GE(stageRows.first, 0) << "the stage line shows";
    // The last stage row, measured from the top of the image, ends above the strip's height of 54
    // logical pixels.
    EXPECT_LT(promptRows.second + 1 + stageRows.second, 54 * dpr);
    EXPECT_LT(inkWidth(below, background), form.btnStop->x() * dpr) << "the whole stage line fits";
    // More than half of the stage text's advance is inked, so the line is drawn and not cut down
    // to a stub.
    EXPECT_GT(inkWidth(below, background), form.fontMetrics().horizontalAdvance(stage) * dpr / 2);

    form.setStage(QString());
    // Clearing the stage must restore the prompt-only image exactly, pixel for pixel.
    EXPECT_EQ(texts(), promptOnly) << "an empty stage leaves the prompt alone";
}

// A long name keeps the strip's size: the prompt says what it does and which one of how many, with the name
// shortened in its middle; nothing touches the strip's edges.
TEST(WaitPrompt, ALongNameIsElidedInItsMiddleAndTheLinesKeepAMargin)
{
    // A long account-set name that does not fit the strip at its fixed width.
    const QString name = QStringLiteral("广州恒信商贸有限公司2023年账套45广州恒信商贸有限公司");
    const QString prompt = QStringLiteral("正在升级账套【%1】（第 1 个，共 11 个）").arg(name);
    const QString stage = QStringLiteral("正在执行 UpdateSimple145.sql（第 3 个，共 8 个）第 12 批，%1").arg(name);
    TfrmMessageDialog form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.setPrompt(prompt);
    form.setStage(stage);
    EXPECT_EQ(form.size(), QSize(358, 54));
    EXPECT_EQ(form.Prompt(), prompt);
    EXPECT_EQ(form.Stage(), stage);

    // caption() is the text actually shown, elided in the middle of the name, while Prompt() above
    // still returns the full text.
    const QString shown = form.paPrompt->caption();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("正在升级账套【广州"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("】（第 1 个，共 11 个）"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("…")));
    EXPECT_EQ(form.toolTip(), prompt);
    EXPECT_EQ(form.lblStage->toolTip(), stage);

    const QImage image = render(&form);
    const QRgb background = image.pixel(0, 0);
    const int dpr = int(image.devicePixelRatio());
    // The leftmost 9 and rightmost 4 logical pixels, scaled to device pixels, must hold no ink.
    EXPECT_EQ(inkWidth(image.copy(0, 0, 9 * dpr, image.height()), background), 0) << "no text against the left edge";
    EXPECT_EQ(inkWidth(image.copy(image.width() - 4 * dpr, 0, 4 * dpr, image.height()), background), 0)
        << "no text against the right edge";

    form.setPrompt(QStringLiteral("正在升级账套【短】"));
    EXPECT_EQ(form.paPrompt->caption(), QStringLiteral("正在升级账套【短】")) << "a text that fits stands whole";
    EXPECT_TRUE(form.toolTip().isEmpty());
}

TEST(WaitPrompt, TheElapsedTimeShowsOnceTheOperationsClockRuns)
{
    TfrmMessageDialog form;
    form.show();
    // The elapsed label stays hidden until startClock is called.
    EXPECT_FALSE(form.lblElapsed->isVisible());
    form.startClock();
    EXPECT_TRUE(form.lblElapsed->isVisible());
    EXPECT_EQ(form.lblElapsed->text(), QStringLiteral("已用 0:00"));
    const struct
    {
        qint64 ms;
        const char *text;
    } cases[] = { { 59'999, "已用 0:59" }, { 754'000, "已用 12:34" }, { 3'723'000, "已用 1:02:03" } };
    for (const auto &c : cases) {
        form.setElapsed(c.ms);
        EXPECT_EQ(form.lblElapsed->text(), QString::fromUtf8(c.text));
        // At each length the label is wide enough for its text and does not overlap the stage
        // label.
        EXPECT_LE(form.lblElapsed->fontMetrics().horizontalAdvance(form.lblElapsed->text()), form.lblElapsed->width());
        EXPECT_FALSE(form.lblElapsed->geometry().intersects(form.lblStage->geometry()));
    }
}

TEST(WaitPrompt, IsCentredOnTheMainWindow)
{
    QWidget mainWindow;
    mainWindow.setGeometry(100, 80, 585, 497);
    mainWindow.show();
    TfrmMessageDialog form(&mainWindow);
    form.show();
    const QRect area = mainWindow.frameGeometry();
    // The dialog is centred on the parent's frame geometry, with integer halves. For example, a
    // frame of 585 by 497 at (100, 80) gives x = 100 + 227/2 = 213 and y = 80 + 443/2 = 301.
    EXPECT_EQ(form.pos(), QPoint(area.x() + (area.width() - 358) / 2, area.y() + (area.height() - 54) / 2));
}

TEST(WaitPrompt, GuardTakesThePromptDownOnEveryWayOut)
{
    {
        // Constructing the guard creates the global dialog with the prompt, shows it and sets an
        // override cursor.
        WaitPrompt prompt(QStringLiteral("正在升级账套【A】"));
        ASSERT_NE(frmMessageDialog, nullptr);
        EXPECT_TRUE(frmMessageDialog->isVisible());
        EXPECT_EQ(frmMessageDialog->Prompt(), QStringLiteral("正在升级账套【A】"));
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        prompt.close();
        // close() deletes the dialog and clears the global at once, before the guard leaves scope.
        EXPECT_EQ(frmMessageDialog, nullptr) << "gone before the outcome is shown";
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
    // Leaving scope after close() does not pop the override cursor a second time.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the cursor is restored once only";

    // A QPointer becomes null when its object is deleted, so it shows the dialog was freed and not
    // merely hidden.
    QPointer<TfrmMessageDialog> shown;
    try {
        WaitPrompt prompt(QStringLiteral("正在修复账套【B】"));
        shown = frmMessageDialog;
        // When an exception leaves the scope, the guard's destructor alone must delete the dialog
        // and restore the cursor.
        throw std::runtime_error("script failed");
    } catch (const std::runtime_error &) {
    }
    EXPECT_EQ(frmMessageDialog, nullptr);
    EXPECT_TRUE(shown.isNull()) << "freed";
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(LoadSystem, StatusLineBeforeTheStartSequence)
{
    TfrmLoadSystem form;
    EXPECT_EQ(form.pnlManageName->caption(), QStringLiteral("正在加载系统模块："));
    form.setManageName(QStringLiteral("检查数据库"));
    // With no file caption set, setManageName uses a leading text of its own, which differs from
    // the panel's initial caption.
    EXPECT_EQ(form.pnlManageName->caption(), QStringLiteral("正在初始化：检查数据库"));
}

TEST(LoadSystem, ManageNameJoinsTheLeadingTextWithAFullWidthColon)
{
    struct Case
    {
        const char *name;
        const char *expected; // after the start text
    } cases[] = {
        { "", "" },
        { "   ", "" },
        { "\t \r\n", "" },
        { "升级系统数据库", "：升级系统数据库" },
        { " 升级 ", "： 升级 " }, // not trimmed once it is not blank
        { "\u3000", "：\u3000" }, // only characters of code 32 or less count as blank
    };
    // A name made only of characters of code 32 or less shows the leading text alone, with no
    // colon. Any other name is joined with a full-width colon and kept untrimmed.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TfrmLoadSystem form;
        // Sets the leading text that the next setManageName joins the name to.
        form.setFileCaption(kStartText);
        form.setManageName(QString::fromUtf8(c.name));
        EXPECT_EQ(form.pnlManageName->caption(), kStartText + QString::fromUtf8(c.expected));
    }
}

TEST(LoadSystem, FileCaptionWaitsForTheNextManageName)
{
    TfrmLoadSystem form;
    form.setManageName(QStringLiteral("甲"));
    form.setFileCaption(QStringLiteral("正在同步账套"));
    // setFileCaption does not change the caption on its own; it takes effect at the next
    // setManageName.
    EXPECT_EQ(form.pnlManageName->caption(), QStringLiteral("正在初始化：甲"));
    form.setManageName(QStringLiteral("乙"));
    EXPECT_EQ(form.pnlManageName->caption(), QStringLiteral("正在同步账套：乙"));
}

TEST(LoadSystem, ManageNameLetsPendingEventsRunAndRepaints)
{
    TfrmLoadSystem form;
    form.show();
    PaintCounter counter(form.pnlManageName);
    bool ran = false;
    QObject context;
    // The queued call can only run if setManageName processes pending events before it returns.
    QMetaObject::invokeMethod(
        &context, [&] { ran = true; }, Qt::QueuedConnection);
    form.setManageName(QStringLiteral("升级系统数据库"));
    EXPECT_TRUE(ran);
    EXPECT_GT(counter.paints, 0);
}

TEST(LoadSystem, ProgressIndexStaysWithinTheCount)
{
    TfrmLoadSystem form;
    EXPECT_EQ(form.ProgressBar1->minimum(), 0);
    form.setProgressCount(5);
    EXPECT_EQ(form.ProgressCount(), 5);
    struct Case
    {
        int index, value;
    } cases[] = { { 0, 0 }, { 3, 3 }, { 5, 5 }, { 9, 5 }, { -1, 0 } };
    for (const Case &c : cases) {
        form.setProgressIndex(c.index);
        EXPECT_EQ(form.ProgressBar1->value(), c.value) << c.index;
    }
}

TEST(LoadSystem, StartSequenceReusesTheOneFormAndResetsIt)
{
    // Returns the global frmLoadSystem, shown, with its caption, count and bar reset.
    TfrmLoadSystem *first = startLoadSystemProgress();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, frmLoadSystem);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->pnlManageName->caption(), kStartText);
    EXPECT_EQ(first->ProgressCount(), 1);
    EXPECT_EQ(first->ProgressBar1->value(), 0);

    // Changes every field that the reset must undo: count 13, index 7, a file caption and a name.
    first->setProgressCount(first->ProgressCount() + 12);
    first->setProgressIndex(7);
    first->setFileCaption(QStringLiteral("正在同步账套"));
    first->setManageName(QStringLiteral("账套A"));
    first->hide();

    TfrmLoadSystem *second = startLoadSystemProgress();
    // The second call returns the same form rather than making a new one.
    EXPECT_EQ(second, first);
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(second->pnlManageName->caption(), kStartText);
    EXPECT_EQ(second->ProgressCount(), 1);
    EXPECT_EQ(second->ProgressBar1->value(), 0);
    second->setManageName(QStringLiteral("升级系统数据库"));
    // The reset also drops the earlier file caption, so the next name is joined to kStartText.
    EXPECT_EQ(second->pnlManageName->caption(), kStartText + QStringLiteral("：升级系统数据库"));
    second->hide();
}

} // namespace
