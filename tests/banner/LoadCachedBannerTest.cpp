#include "BannerFixture.h"

namespace {

const QByteArray noFile = "<no file>";

struct CacheCase
{
    const char *name;
    QByteArray picture; // "log.gif"
    QByteArray pageUrlFile; // "log.txt"
    bool cachedPictureShown;
    QString pageUrl;
};

void PrintTo(const CacheCase &c, std::ostream *os)
{
    *os << c.name;
}

class CachedBanner : public BannerTest, public ::testing::WithParamInterface<CacheCase>
{
};

TEST_P(CachedBanner, ShowsThePictureAndTakesASingleLineAddress)
{
    const CacheCase &c = GetParam();
    if (c.picture != noFile)
        env.writeDataFile(QStringLiteral("log.gif"), c.picture);
    if (c.pageUrlFile != noFile)
        env.writeDataFile(QStringLiteral("log.txt"), c.pageUrlFile);

    FakeBannerWindow window;
    startBanner(window);

    // Read before the thread could change anything: the service answers 404 and it changes nothing anyway.
    EXPECT_EQ(window.shownColor(), c.cachedPictureShown ? cachedColor : FakeBannerWindow::builtInColor());
    EXPECT_EQ(window.bannerLabel()->cursor().shape(), c.cachedPictureShown ? Qt::PointingHandCursor : Qt::ArrowCursor);
    EXPECT_EQ(window.bannerPageUrl().PageUrl.toStdString(), c.pageUrl.toStdString());

    ASSERT_TRUE(waitForEnd(threads.last()));
    EXPECT_EQ(server.targets(), QList<QByteArray> { "/banner/" });
    EXPECT_EQ(window.bannerPageUrl().PageUrl.toStdString(), c.pageUrl.toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    Banner, CachedBanner,
    ::testing::Values(CacheCase { "NoCache", noFile, noFile, false, "" },
                      CacheCase { "OneLine", tinyGif(cachedColor), "http://cached.example.net/\n", true,
                                  "http://cached.example.net/" },
                      CacheCase { "OneLineWindowsBreak", tinyGif(cachedColor), "http://cached.example.net/\r\n", true,
                                  "http://cached.example.net/" },
                      CacheCase { "OneLineNotTrimmed", tinyGif(cachedColor), "  http://cached.example.net/ ", true,
                                  "  http://cached.example.net/ " },
                      CacheCase { "OneLineUtf8", tinyGif(cachedColor), "http://cached.example.net/账套\n", true,
                                  QStringLiteral("http://cached.example.net/账套") },
                      CacheCase { "TwoLines", tinyGif(cachedColor), "http://a.example.net/\nhttp://b.example.net/\n",
                                  true, "" },
                      CacheCase { "LineAndEmptyLine", tinyGif(cachedColor), "http://a.example.net/\r\n\r\n", true, "" },
                      CacheCase { "EmptyAddressFile", tinyGif(cachedColor), "", true, "" },
                      CacheCase { "NoAddressFile", tinyGif(cachedColor), noFile, true, "" },
                      CacheCase { "AddressWithoutPicture", noFile, "http://cached.example.net/\n", false, "" },
                      CacheCase { "PictureNoGif", tinyPng(cachedColor), "http://cached.example.net/\n", false, "" },
                      CacheCase { "PictureNoImage", "GIF89a broken", "http://cached.example.net/\n", false, "" }),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
