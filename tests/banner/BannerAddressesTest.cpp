#include "BannerFixture.h"

#include "banner/BannerAddresses.h"

#include <QFile>

namespace {

struct EncodingCase
{
    const char *name;
    QString address;
    QByteArray encoded;
};

void PrintTo(const EncodingCase &c, std::ostream *os)
{
    *os << c.name;
}

class PercentEncoding : public ::testing::TestWithParam<EncodingCase>
{
};

TEST_P(PercentEncoding, EncodesExactlyTheUnsafeBytes)
{
    EXPECT_EQ(percentEncodeAddress(GetParam().address).toStdString(), GetParam().encoded.toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    Banner, PercentEncoding,
    ::testing::Values(
        EncodingCase { "AccessRecord", accessRecordAddress(QStringLiteral("17.5")),
                       "http://help.example.com/Help/RecordAdAccess?ProductName=%E8%B4%A6%E5%A5%97%E5%8D%87%E7%BA%A7"
                       "%E5%B7%A5%E5%85%B7&MainVersion=TalvaneMorvexUpdateTools&Version=17.5" },
        EncodingCase { "SpaceAndControls", QStringLiteral("a b\tc\x01\x7f"), "a%20b%09c%01%7F" },
        EncodingCase { "UnsafeAscii", QStringLiteral("*<>#%\"{}|\\^[]`"),
                       "%2A%3C%3E%23%25%22%7B%7D%7C%5C%5E%5B%5D%60" },
        EncodingCase { "SeparatorsStay", QStringLiteral("http://h:80/a/b?x=1&y=2;z@!$'()+,~-._"),
                       "http://h:80/a/b?x=1&y=2;z@!$'()+,~-._" },
        EncodingCase { "AlreadyEncodedIsEncodedAgain", QStringLiteral("a%20b"), "a%2520b" },
        EncodingCase { "NonAsciiAsUtf8", QStringLiteral("é€😀"), "%C3%A9%E2%82%AC%F0%9F%98%80" }),
    [](const auto &info) { return std::string(info.param.name); });

struct ServiceAddressCase
{
    const char *name;
    bool writeConfig;
    QStringList configLines;
    QString expected; // empty: the default address
};

void PrintTo(const ServiceAddressCase &c, std::ostream *os)
{
    *os << c.name;
}

class ServiceAddress : public ::testing::TestWithParam<ServiceAddressCase>
{
protected:
    TempEnvironment env;
};

TEST_P(ServiceAddress, ComesFromWantAdUrlOrTheDefault)
{
    const ServiceAddressCase &c = GetParam();
    if (c.writeConfig)
        env.writeConfig(c.configLines);
    ASSERT_EQ(QFile::exists(env.programFolder() + QStringLiteral("/CONFIG.INI")), c.writeConfig);
    const QString expected
        = c.expected.isEmpty() ? QStringLiteral("http://banner.example.com/banner/pellanorban/") : c.expected;
    EXPECT_EQ(bannerServiceAddress().toStdString(), expected.toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    Banner, ServiceAddress,
    ::testing::Values(ServiceAddressCase { "NoConfigFile", false, {}, {} },
                      ServiceAddressCase { "KeyMissing", true, { QStringLiteral("Other=http://127.0.0.1:9/x") }, {} },
                      ServiceAddressCase { "KeyEmpty", true, { QStringLiteral("WantAdUrl=") }, {} },
                      ServiceAddressCase { "KeyBlank", true, { QStringLiteral("WantAdUrl=   ") }, {} },
                      ServiceAddressCase { "KeySet",
                                           true,
                                           { QStringLiteral("WantAdUrl= http://127.0.0.1:9/ads/ ") },
                                           QStringLiteral("http://127.0.0.1:9/ads/") }),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
