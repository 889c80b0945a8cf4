#include "upgrade/VersionNumber.h"
#include "db/ToolError.h"
#include "upgrade/UpdateCatalogue.h"

#include <gtest/gtest.h>

namespace {

struct ParseCase
{
    const char *text;
    double expected;
};

class ParseVersionNumberTest : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(ParseVersionNumberTest, TakesTheLeadingNumberAtFourDecimals)
{
    const ParseCase &c = GetParam();
    EXPECT_EQ(ParseVersionNumber(QString::fromUtf8(c.text), kVersionMask), c.expected) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Examples, ParseVersionNumberTest,
                         ::testing::Values(ParseCase { "13.5", 13.5 }, ParseCase { "13.5000", 13.5 },
                                           ParseCase { "   13.5", 13.5 }, ParseCase { "13.5 beta 2", 13.5 },
                                           ParseCase { "13.5.1", 13.5 }, ParseCase { "14.8", 14.8 },
                                           ParseCase { "14.8000", 14.8 }, ParseCase { "15.1", 15.1 },
                                           ParseCase { "15.8000", 15.8 }, ParseCase { "-2", -2.0 },
                                           ParseCase { "1.35E1", 13.5 }, ParseCase { "12.34567", 12.3457 },
                                           ParseCase { "12.34565", 12.3457 }, ParseCase { "-12.34565", -12.3457 },
                                           ParseCase { "+13", 0.0 }, ParseCase { "a13", 0.0 }, ParseCase { "E5", 0.0 },
                                           ParseCase { "", 0.0 }, ParseCase { "    ", 0.0 }, ParseCase { "13E", 13.0 },
                                           ParseCase { "9.99995", 10.0 }, ParseCase { "\t13.5", 0.0 }));

TEST(ParseVersionNumber, ConversionErrorsReachTheCaller)
{
    for (const char *text : { ".", "1E+", "-.", "1E999" }) {
        EXPECT_THROW(ParseVersionNumber(QString::fromLatin1(text), kVersionMask), ToolError) << text;
    }
}

TEST(ParseVersionNumber, GivesEveryCatalogueVersionExactly)
{
    TUpdateFileList list;
    FillUpdateFileList(list);
    for (const TUpdateFileInfo &step : list) {
        EXPECT_EQ(ParseVersionNumber(step.sVersion, kVersionMask), step.dVersion) << step.sVersion.toStdString();
        EXPECT_EQ(ParseVersionNumber(step.sVersion + QStringLiteral("000"), kVersionMask), step.dVersion);
        EXPECT_EQ(ParseVersionNumber(VersionToText(step.dVersion), kVersionMask), step.dVersion);
    }
}

TEST(VersionToText, WritesTheShortestText)
{
    const struct
    {
        double value;
        const char *text;
    } cases[] = { { 13.0, "13" },   { 13.5, "13.5" },        { 14.8, "14.8" }, { 17.5, "17.5" },
                  { 15.1, "15.1" }, { 12.34567, "12.3457" }, { 0.0, "0" },     { -2.0, "-2" } };
    for (const auto &c : cases)
        EXPECT_EQ(VersionToText(c.value), QString::fromLatin1(c.text)) << c.value;
}

TEST(FormatFloatMask, RoundsHalfAwayFromZero)
{
    EXPECT_EQ(FormatFloatMask(kVersionMask, 0.00005), QStringLiteral("0.0001"));
    EXPECT_EQ(FormatFloatMask(kVersionMask, -0.00005), QStringLiteral("-0.0001"));
    EXPECT_EQ(FormatFloatMask(kVersionMask, 0.00004), QStringLiteral("0.0000"));
    EXPECT_EQ(FormatFloatMask(kVersionMask, 99.99995), QStringLiteral("100.0000"));
    EXPECT_EQ(FormatFloatMask(kVersionMask, 14.8), QStringLiteral("14.8000"));
}

} // namespace
