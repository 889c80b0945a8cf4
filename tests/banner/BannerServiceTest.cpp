#include "BannerFixture.h"

#include "banner/BannerService.h"

namespace {

struct ReplyCase
{
    const char *name;
    int status;
    QByteArray body;
    QString pageUrl;
    QString gifUrl;
};

void PrintTo(const ReplyCase &c, std::ostream *os)
{
    *os << c.name;
}

class BannerReply : public BannerTest, public ::testing::WithParamInterface<ReplyCase>
{
};

TEST_P(BannerReply, FillsThePageAndPictureAddresses)
{
    const ReplyCase &c = GetParam();
    server.setResponse("/banner/", { c.status, c.body });

    TPageUrl info { QStringLiteral("stale page"), QStringLiteral("stale picture") };
    FetchBannerInfo(info);

    EXPECT_EQ(info.PageUrl.toStdString(), c.pageUrl.toStdString());
    EXPECT_EQ(info.GifUrl.toStdString(), c.gifUrl.toStdString());
    EXPECT_EQ(server.targets(), QList<QByteArray> { "/banner/" });
}

INSTANTIATE_TEST_SUITE_P(
    Banner, BannerReply,
    ::testing::Values(
        ReplyCase {
            "DomainWithScheme", 200,
            R"({"domain":"http://pics.example.net/","pics":[{"url":" http://page.example.net/a ","pic":"b.gif"}]})",
            "http://page.example.net/a", "http://pics.example.net/b.gif" },
        ReplyCase { "SecureDomain", 200,
                    R"({"domain":"https://pics.example.net","pics":[{"url":"http://p.example.net/","pic":"/b.gif"}]})",
                    "http://p.example.net/", "https://pics.example.net/b.gif" },
        ReplyCase { "DomainWithoutSchemeIsTrimmedAndCompleted", 200,
                    R"({"domain":"  pics.example.net/ ","pics":[{"url":"http://p.example.net/","pic":"b.gif"}]})",
                    "http://p.example.net/", "http://pics.example.net/b.gif" },
        ReplyCase { "UpperCaseSchemeIsNoScheme", 200,
                    R"({"domain":"HTTP://pics.example.net/","pics":[{"url":"http://p.example.net/","pic":"b.gif"}]})",
                    "http://p.example.net/", "http://HTTP://pics.example.net/b.gif" },
        ReplyCase { "NoSeparatorIsAdded", 200,
                    R"({"domain":"http://pics.example.net","pics":[{"url":"http://p.example.net/","pic":"b.gif"}]})",
                    "http://p.example.net/", "http://pics.example.netb.gif" },
        ReplyCase { "EmptyUrlOpensTheDomain", 200,
                    R"({"domain":"pics.example.net/","pics":[{"url":"","pic":"b.gif"}]})", "http://pics.example.net/",
                    "http://pics.example.net/b.gif" },
        ReplyCase { "BlankUrlOpensTheDomain", 200,
                    R"({"domain":"pics.example.net/","pics":[{"url":"   ","pic":"b.gif"}]})",
                    "http://pics.example.net/", "http://pics.example.net/b.gif" },
        ReplyCase {
            "OnlyTheFirstPictureAndOtherMembersIgnored", 200,
            R"({"id":7,"domain":"http://d.example.net/","pics":[{"url":"http://one.example.net/","pic":"1.gif",)"
            R"("alt":"x"},{"url":"http://two.example.net/","pic":"2.gif"}]})",
            "http://one.example.net/", "http://d.example.net/1.gif" },
        ReplyCase {
            "PictureGivenAsJsonText", 200,
            R"({"domain":"http://d.example.net/","pics":["{\"url\":\"http://s.example.net/\",\"pic\":\"s.gif\"}"]})",
            "http://s.example.net/", "http://d.example.net/s.gif" },
        ReplyCase { "PicsMissing", 200, R"({"domain":"http://d.example.net/"})", "", "" },
        ReplyCase { "PicsEmpty", 200, R"({"domain":"http://d.example.net/","pics":[]})", "", "" },
        ReplyCase { "PicsNotAnArray", 200, R"({"domain":"http://d.example.net/","pics":{"url":"u","pic":"p"}})", "",
                    "" },
        ReplyCase { "FirstPictureNoObject", 200, R"({"domain":"http://d.example.net/","pics":[5]})", "", "" },
        ReplyCase { "NoJson", 200, "<html><body>banner</body></html>", "", "" },
        ReplyCase { "JsonButNoObject", 200, R"([{"domain":"http://d.example.net/"}])", "", "" },
        ReplyCase { "ErrorStatus", 500,
                    R"({"domain":"http://d.example.net/","pics":[{"url":"http://p.example.net/","pic":"b.gif"}]})", "",
                    "" },
        ReplyCase { "NotFound", 404, "not found", "", "" }, ReplyCase { "EmptyBody", 200, "", "", "" },
        ReplyCase { "BlankBody", 200, " \r\n\t ", "", "" }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(BannerTest, UnreachableServiceLeavesTheRecordEmpty)
{
    // A port that nobody listens on: take one from a server that is gone.
    QString address;
    {
        LocalHttpServer gone;
        address = gone.url(QStringLiteral("/banner/"));
    }
    env.writeConfig({ QStringLiteral("WantAdUrl=") + address });

    TPageUrl info { QStringLiteral("stale page"), QStringLiteral("stale picture") };
    FetchBannerInfo(info);

    EXPECT_TRUE(info.PageUrl.isEmpty());
    EXPECT_TRUE(info.GifUrl.isEmpty());
}

} // namespace
