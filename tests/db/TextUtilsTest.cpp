#include "db/TextUtils.h"

#include <gtest/gtest.h>

TEST(SplitToList, KeepsTheRemainderAndDropsEmptyLeadingParts)
{
    const struct
    {
        const char *text;
        const char *separator;
        QStringList expected;
    } cases[] = {
        { "", ";", { "" } },
        { "a", ";", { "a" } },
        { "a;b", ";", { "a", "b" } },
        { ";a", ";", { "a" } },
        { "a;;b", ";", { "a", "b" } },
        { "a;", ";", { "a", "" } },
        { ";", ";", { "" } },
        { "RowNo;AccName;VersionNo", ";", { "RowNo", "AccName", "VersionNo" } },
        { "a--b---c", "--", { "a", "b", "-c" } },
        { "A;a", "A", { ";a" } },
        { "行号;账套名称;版本号", ";", { "行号", "账套名称", "版本号" } },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(SplitToList(QString::fromUtf8(c.text), QString::fromUtf8(c.separator)), c.expected) << c.text;
    }
}

TEST(IsBlankText, OnlySpacesAreBlank)
{
    EXPECT_TRUE(IsBlankText(QString()));
    EXPECT_TRUE(IsBlankText(QStringLiteral("   ")));
    EXPECT_FALSE(IsBlankText(QStringLiteral("\t")));
    EXPECT_FALSE(IsBlankText(QStringLiteral(" \n ")));
    EXPECT_FALSE(IsBlankText(QString(QChar(0x3000))));
    EXPECT_FALSE(IsBlankText(QStringLiteral(" a ")));
}

TEST(TrimText, RemovesControlCharactersAndSpacesAtBothEnds)
{
    EXPECT_EQ(TrimText(QStringLiteral("\t 127.0.0.1 \r\n")), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(TrimText(QStringLiteral(" a b ")), QStringLiteral("a b"));
    EXPECT_EQ(TrimText(QString(QChar(0x3000)) + QStringLiteral("x")), QString(QChar(0x3000)) + QStringLiteral("x"));
    EXPECT_EQ(TrimText(QStringLiteral("   ")), QString());
}
