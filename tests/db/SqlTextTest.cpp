#include "db/SqlText.h"
#include "db/ToolError.h"
#include "tests/db/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

struct QuoteCase
{
    QString input;
    QString name;
    QString literal;
};

TEST(SqlTextTest, QuotesNamesAndTextsSoNothingEscapes)
{
    const QuoteCase cases[] = {
        { QStringLiteral("AcctA"), QStringLiteral("[AcctA]"), QStringLiteral("N'AcctA'") },
        { QStringLiteral("O'Brien]&Co"), QStringLiteral("[O'Brien]]&Co]"), QStringLiteral("N'O''Brien]&Co'") },
        { QStringLiteral("[abc]"), QStringLiteral("[[abc]]]"), QStringLiteral("N'[abc]'") },
        { QStringLiteral("a]]b''c"), QStringLiteral("[a]]]]b''c]"), QStringLiteral("N'a]]b''''c'") },
        { QString(), QStringLiteral("[]"), QStringLiteral("N''") },
        { QStringLiteral("账套 甲"), QStringLiteral("[账套 甲]"), QStringLiteral("N'账套 甲'") },
        { QStringLiteral("x'; DROP DATABASE y; --"), QStringLiteral("[x'; DROP DATABASE y; --]"),
          QStringLiteral("N'x''; DROP DATABASE y; --'") },
    };
    for (const QuoteCase &c : cases) {
        EXPECT_EQ(quoteName(c.input), c.name) << c.input.toStdString();
        EXPECT_EQ(quoteString(c.input), c.literal) << c.input.toStdString();
    }
}

struct FormatCase
{
    const char *format;
    QVariantList args;
    const char *expected;
};

TEST(SqlTextTest, DelphiFormatFillsPlaceholders)
{
    const FormatCase cases[] = {
        { "Exec P @a = '%s', @b = '%s'", { QStringLiteral("x"), QStringLiteral("y") }, "Exec P @a = 'x', @b = 'y'" },
        { "%1:s then %0:s", { QStringLiteral("a"), QStringLiteral("b") }, "b then a" },
        // An index moves the running position, as Delphi's Format does.
        { "%1:s %s", { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") }, "b c" },
        { "%0:s/%0:s", { QStringLiteral("same") }, "same/same" },
        { "%d rows, 100%%", { 42 }, "42 rows, 100%" },
        { "%d", { qlonglong(-9000000000LL) }, "-9000000000" },
        { "%S and %D", { QStringLiteral("upper"), 7u }, "upper and 7" },
        { "[%s]", { QVariant() }, "[]" },
        { "%s", { 12 }, "12" },
        { "no placeholders", {}, "no placeholders" },
        { "名称 %s", { QStringLiteral("账套") }, "名称 账套" },
    };
    for (const FormatCase &c : cases)
        EXPECT_EQ(DelphiFormat(QString::fromUtf8(c.format), c.args), QString::fromUtf8(c.expected)) << c.format;
}

TEST(SqlTextTest, DelphiFormatRefusesBadPlaceholdersAndMissingArguments)
{
    const FormatCase cases[] = {
        { "%s %s", { QStringLiteral("only one") }, nullptr },
        { "%2:s", { QStringLiteral("a"), QStringLiteral("b") }, nullptr },
        { "%x", { 1 }, nullptr },
        { "%5d", { 1 }, nullptr },
        { "%d", { QStringLiteral("5") }, nullptr },
        { "%d", { 2.5 }, nullptr },
        { "trailing %", {}, nullptr },
        { "%0:", { QStringLiteral("a") }, nullptr },
    };
    for (const FormatCase &c : cases) {
        try {
            DelphiFormat(QString::fromUtf8(c.format), c.args);
            ADD_FAILURE() << "accepted " << c.format;
        } catch (const ToolError &error) {
            EXPECT_TRUE(error.message().contains(QString::fromUtf8(c.format))) << error.what();
        }
    }
}

} // namespace
