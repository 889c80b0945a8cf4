#include "tests/app/WindowFixture.h"

#include "banner/BannerAddresses.h"
#include "banner/UrlOpener.h"

#include <QLabel>
#include <QTest>
#include <QUrl>

namespace {

struct MouseStep
{
    enum Action { Press, Release, DoubleClick } action;
    Qt::MouseButton button;
    QPoint pos;
};

const QPoint inside(20, 20);
const QPoint outside(20, 300); // below the banner

struct ClickCase
{
    const char *name;
    QList<MouseStep> steps;
    int openings;
};

void PrintTo(const ClickCase &c, std::ostream *os)
{
    *os << c.name;
}

class BannerMouse : public WindowTest, public ::testing::WithParamInterface<ClickCase>
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        setHelpServerHost(QStringLiteral("127.0.0.1:9")); // the access record goes nowhere
        setUrlOpener([this](const QUrl &url) {
            opened.append(url);
            return true;
        });
    }
    void TearDown() override
    {
        setUrlOpener({});
        setHelpServerHost({});
        WindowTest::TearDown();
    }
    QList<QUrl> opened;
};

TEST_P(BannerMouse, OnlyALeftClickInsideThePictureOpensThePageOnce)
{
    TfrmMain &w = makeWindow();
    w.FPageUrl.PageUrl = QStringLiteral("http://page.example.net/");
    for (const MouseStep &step : GetParam().steps) {
        switch (step.action) {
        case MouseStep::Press:
            QTest::mousePress(w.imgTitle, step.button, {}, step.pos);
            break;
        case MouseStep::Release:
            QTest::mouseRelease(w.imgTitle, step.button, {}, step.pos);
            break;
        case MouseStep::DoubleClick:
            QTest::mouseDClick(w.imgTitle, step.button, {}, step.pos);
            break;
        }
    }
    EXPECT_EQ(opened.size(), GetParam().openings);
}

using S = MouseStep;
INSTANTIATE_TEST_SUITE_P(
    Banner, BannerMouse,
    ::testing::Values(
        ClickCase { "LeftClick", { { S::Press, Qt::LeftButton, inside }, { S::Release, Qt::LeftButton, inside } }, 1 },
        ClickCase {
            "RightClick", { { S::Press, Qt::RightButton, inside }, { S::Release, Qt::RightButton, inside } }, 0 },
        ClickCase {
            "MiddleClick", { { S::Press, Qt::MiddleButton, inside }, { S::Release, Qt::MiddleButton, inside } }, 0 },
        ClickCase {
            "ReleasedOutside", { { S::Press, Qt::LeftButton, inside }, { S::Release, Qt::LeftButton, outside } }, 0 },
        ClickCase { "ReleaseWithoutPress", { { S::Release, Qt::LeftButton, inside } }, 0 },
        ClickCase { "RightPressedDuringTheClick",
                    { { S::Press, Qt::LeftButton, inside },
                      { S::Press, Qt::RightButton, inside },
                      { S::Release, Qt::LeftButton, inside },
                      { S::Release, Qt::RightButton, inside } },
                    0 },
        // As the window system delivers a double-click: press, release, double-click, release.
        ClickCase { "DoubleClick",
                    { { S::Press, Qt::LeftButton, inside },
                      { S::Release, Qt::LeftButton, inside },
                      { S::DoubleClick, Qt::LeftButton, inside },
                      { S::Release, Qt::LeftButton, inside } },
                    1 },
        ClickCase { "DoubleClickWithItsSecondPress",
                    { { S::Press, Qt::LeftButton, inside },
                      { S::Release, Qt::LeftButton, inside },
                      { S::Press, Qt::LeftButton, inside },
                      { S::DoubleClick, Qt::LeftButton, inside },
                      { S::Release, Qt::LeftButton, inside } },
                    1 },
        ClickCase { "TwoSeparateClicks",
                    { { S::Press, Qt::LeftButton, inside },
                      { S::Release, Qt::LeftButton, inside },
                      { S::Press, Qt::LeftButton, inside },
                      { S::Release, Qt::LeftButton, inside } },
                    2 }),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
