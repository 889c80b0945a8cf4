#include "BannerFixture.h"

#include <memory>

namespace {

const QString oldPage = QStringLiteral("http://old.example.net/");
const QString newPage = QStringLiteral("http://new.example.net/");

TEST_F(BannerTest, DownloadedPictureAndAddressReachTheWindowAndTheCache)
{
    writeCache(tinyGif(cachedColor), oldPage.toUtf8() + "\n");
    serveBanner(newPage, { 200, tinyGif(downloadedColor) });
    {
        FakeBannerWindow window;
        TGetPicThread *thread = startBanner(window);
        QSignalSpy delivered(thread, &TGetPicThread::bannerDelivered);
        ASSERT_TRUE(delivered.wait(60000));

        EXPECT_EQ(window.shownColor(), downloadedColor);
        EXPECT_EQ(window.bannerLabel()->cursor().shape(), Qt::PointingHandCursor);
        EXPECT_EQ(window.bannerPageUrl().PageUrl, newPage);
        ASSERT_TRUE(waitForEnd(threads.last()));
    }
    EXPECT_EQ(server.targets(), (QList<QByteArray> { "/banner/", "/pics/new.gif" }));
    EXPECT_EQ(dataFile(QStringLiteral("log.gif")), tinyGif(downloadedColor));
    EXPECT_EQ(dataFile(QStringLiteral("log.txt")), newPage.toUtf8() + "\n");
    EXPECT_EQ(dataFiles(), (QStringList { QStringLiteral("log.gif"), QStringLiteral("log.txt") }));

    // The next start shows what this one cached.
    server.setResponse("/banner/", { 404, "gone" });
    FakeBannerWindow nextStart;
    startBanner(nextStart);
    EXPECT_EQ(nextStart.shownColor(), downloadedColor);
    EXPECT_EQ(nextStart.bannerPageUrl().PageUrl, newPage);
}

TEST_F(BannerTest, DownloadThatIsNoGifShowsTheBuiltInPicture)
{
    writeCache(tinyGif(cachedColor), oldPage.toUtf8() + "\n");
    serveBanner(newPage, { 200, tinyPng(downloadedColor) });
    {
        FakeBannerWindow window;
        TGetPicThread *thread = startBanner(window);
        ASSERT_EQ(window.shownColor(), cachedColor);
        QSignalSpy delivered(thread, &TGetPicThread::bannerDelivered);
        ASSERT_TRUE(delivered.wait(60000));

        EXPECT_EQ(window.shownColor(), FakeBannerWindow::builtInColor());
        EXPECT_EQ(window.bannerPageUrl().PageUrl, newPage);
        ASSERT_TRUE(waitForEnd(threads.last()));
    }
    EXPECT_EQ(dataFile(QStringLiteral("log.gif")), tinyPng(downloadedColor));

    // The next start cannot read the cached picture either: built-in picture, no address.
    server.setResponse("/banner/", { 404, "gone" });
    FakeBannerWindow nextStart;
    startBanner(nextStart);
    EXPECT_EQ(nextStart.shownColor(), FakeBannerWindow::builtInColor());
    EXPECT_TRUE(nextStart.bannerPageUrl().PageUrl.isEmpty());
}

struct FailedDownloadCase
{
    const char *name;
    LocalHttpServer::Response picture;
};

void PrintTo(const FailedDownloadCase &c, std::ostream *os)
{
    *os << c.name;
}

class FailedDownload : public BannerTest, public ::testing::WithParamInterface<FailedDownloadCase>
{
};

TEST_P(FailedDownload, KeepsTheOldPictureAndCacheFile)
{
    writeCache(tinyGif(cachedColor), oldPage.toUtf8() + "\n");
    serveBanner(newPage, GetParam().picture);

    FakeBannerWindow window;
    TGetPicThread *thread = startBanner(window);
    QSignalSpy delivered(thread, &TGetPicThread::bannerDelivered);
    ASSERT_TRUE(waitForEnd(threads.last()));

    EXPECT_EQ(server.targets(), (QList<QByteArray> { "/banner/", "/pics/new.gif" }));
    EXPECT_EQ(delivered.count(), 0);
    EXPECT_EQ(window.shownColor(), cachedColor);
    EXPECT_EQ(window.bannerPageUrl().PageUrl, oldPage);
    EXPECT_EQ(dataFile(QStringLiteral("log.gif")), tinyGif(cachedColor));
    // The address is cached before the download, whatever becomes of it.
    EXPECT_EQ(dataFile(QStringLiteral("log.txt")), newPage.toUtf8() + "\n");
    EXPECT_EQ(dataFiles(), (QStringList { QStringLiteral("log.gif"), QStringLiteral("log.txt") }));
}

INSTANTIATE_TEST_SUITE_P(Banner, FailedDownload,
                         ::testing::Values(FailedDownloadCase { "NotFound", { 404, tinyGif(downloadedColor) } },
                                           FailedDownloadCase { "ServerError", { 500, tinyGif(downloadedColor) } },
                                           FailedDownloadCase { "EmptyBody", { 200, "" } },
                                           FailedDownloadCase {
                                               "CutShort", { 200, tinyGif(downloadedColor).left(20), false, 4000 } }),
                         [](const auto &info) { return std::string(info.param.name); });

struct WindowGoneCase
{
    const char *name;
    bool holdInfo; // else the picture is held
    QByteArray expectedPicture; // "log.gif" after the thread has ended
};

void PrintTo(const WindowGoneCase &c, std::ostream *os)
{
    *os << c.name;
}

class WindowGone : public BannerTest, public ::testing::WithParamInterface<WindowGoneCase>
{
};

TEST_P(WindowGone, WhileTheServerHangsNothingIsHandedOver)
{
    const WindowGoneCase &c = GetParam();
    writeCache(tinyGif(cachedColor), oldPage.toUtf8() + "\n");
    serveBanner(newPage, { 200, tinyGif(downloadedColor), !c.holdInfo }, c.holdInfo);

    auto window = std::make_unique<FakeBannerWindow>();
    TGetPicThread *thread = startBanner(*window);
    QSignalSpy delivered(thread, &TGetPicThread::bannerDelivered);
    QSignalSpy requests(&server, &LocalHttpServer::requestReceived);
    const QByteArray heldPath = c.holdInfo ? "/banner/" : "/pics/new.gif";
    while (!server.targets().contains(heldPath))
        ASSERT_TRUE(requests.wait(60000));

    window.reset();
    server.releaseHanging();
    ASSERT_TRUE(waitForEnd(threads.last()));

    EXPECT_EQ(delivered.count(), 0);
    EXPECT_EQ(dataFile(QStringLiteral("log.txt")), newPage.toUtf8() + "\n");
    EXPECT_EQ(dataFile(QStringLiteral("log.gif")), c.expectedPicture);
}

INSTANTIATE_TEST_SUITE_P(Banner, WindowGone,
                         ::testing::Values(
                             // Gone before the picture was asked for: no download at all.
                             WindowGoneCase { "DuringTheServiceRequest", true, tinyGif(cachedColor) },
                             // Gone during the download: the download completes, the hand-over is skipped.
                             WindowGoneCase { "DuringTheDownload", false, tinyGif(downloadedColor) }),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
