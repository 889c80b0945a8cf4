#include "BannerFixture.h"

namespace {

const QByteArray accessRecord
    = "/Help/RecordAdAccess?ProductName=%E8%B4%A6%E5%A5%97%E5%8D%87%E7%BA%A7%E5%B7%A5%E5%85%B7"
      "&MainVersion=TalvaneMorvexUpdateTools&Version=17.5";

struct ClickCase
{
    const char *name;
    QString pageUrl;
    QString opened; // empty: nothing opened and no access record
};

void PrintTo(const ClickCase &c, std::ostream *os)
{
    *os << c.name;
}

class BannerClick : public BannerTest, public ::testing::WithParamInterface<ClickCase>
{
};

TEST_P(BannerClick, OpensOnlyWebPagesAndRecordsEachOpening)
{
    const ClickCase &c = GetParam();
    server.setResponse("/Help/RecordAdAccess", { 200, "ok" });
    FakeBannerWindow window;
    window.bannerPageUrl().PageUrl = c.pageUrl;

    imgTitleClick(window);

    if (c.opened.isEmpty()) {
        EXPECT_TRUE(opened.isEmpty());
        EXPECT_TRUE(server.targets().isEmpty());
    } else {
        EXPECT_EQ(opened, QList<QUrl> { QUrl(c.opened) });
        // The click waits for the record, so it has arrived by now, exactly as encoded.
        EXPECT_EQ(server.targets(), QList<QByteArray> { accessRecord });
    }
    EXPECT_EQ(window.bannerPageUrl().PageUrl, c.pageUrl);
}

INSTANTIATE_TEST_SUITE_P(
    Banner, BannerClick,
    ::testing::Values(ClickCase { "WebPage", "http://page.example.net/a?b=1", "http://page.example.net/a?b=1" },
                      ClickCase { "SecureWebPage", "https://page.example.net/", "https://page.example.net/" },
                      ClickCase { "UpperCaseScheme", "HTTP://page.example.net/", "http://page.example.net/" },
                      ClickCase { "SurroundingBlanks", "  http://page.example.net/ ", "http://page.example.net/" },
                      ClickCase { "Empty", "", "" }, ClickCase { "BlanksOnly", "   ", "" },
                      ClickCase { "LocalFile", "file:///etc/passwd", "" },
                      ClickCase { "Program", "C:\\Windows\\System32\\calc.exe", "" },
                      ClickCase { "Script", "javascript:alert(1)", "" },
                      ClickCase { "Mail", "mailto:someone@example.net", "" },
                      ClickCase { "SchemeWithoutHost", "http://", "" },
                      ClickCase { "SchemeLookalike", "httpx://page.example.net/", "" }),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
