#include "db/ResultTable.h"
#include "db/ToolError.h"

#include "tests/db/QtPrinters.h"
#include <QDateTime>

#include <gtest/gtest.h>

namespace {

using Type = ResultTable::ColumnType;

class ResultTableTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        table.assign({ { QStringLiteral("AccName"), Type::Text },
                       { QStringLiteral("VersionNo"), Type::Decimal },
                       { QStringLiteral("Created"), Type::DateTime } },
                     { { QStringLiteral("AcctA"), 13.5, QDateTime(QDate(2024, 5, 1), QTime(8, 30)) },
                       { QStringLiteral(""), QVariant(), QVariant() } });
    }
    ResultTable table;
};

TEST_F(ResultTableTest, WalksRowsAndReadsColumnsByNameInAnyCase)
{
    EXPECT_EQ(table.rowCount(), 2);
    EXPECT_EQ(table.columnCount(), 3);
    QStringList seen;
    for (table.first(); !table.eof(); table.next())
        seen << table.fieldAsText(QStringLiteral("accname")) + QLatin1Char('|')
                + table.fieldAsText(QStringLiteral("VERSIONNO")) + QLatin1Char('|')
                + table.fieldAsText(QStringLiteral("created"));
    EXPECT_EQ(seen, (QStringList { QStringLiteral("AcctA|13.5|2024-05-01 08:30:00"), QStringLiteral("||") }));
    table.next();
    EXPECT_TRUE(table.eof()) << "next at the end stays at the end";
    EXPECT_EQ(table.position(), 2);
}

TEST_F(ResultTableTest, TellsNullFromEmptyText)
{
    table.first();
    table.next();
    EXPECT_FALSE(table.isNull(QStringLiteral("AccName")));
    EXPECT_TRUE(table.isNull(QStringLiteral("VersionNo")));
    EXPECT_FALSE(table.fieldValue(QStringLiteral("VersionNo")).isValid());
    EXPECT_EQ(table.fieldAsText(QStringLiteral("VersionNo")), QString());
}

TEST_F(ResultTableTest, RaisesForUnknownColumnsAndReadsPastTheEnd)
{
    table.first();
    try {
        table.fieldAsText(QStringLiteral("NoSuchColumn"));
        FAIL() << "an unknown column was read";
    } catch (const ToolError &error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("NoSuchColumn")));
    }
    EXPECT_EQ(table.columnIndex(QStringLiteral("NoSuchColumn")), -1);
    EXPECT_THROW(table.isNull(QString()), ToolError);
    EXPECT_THROW(table.value(2, 0), ToolError);
    EXPECT_THROW(table.value(0, 3), ToolError);

    table.next();
    table.next();
    ASSERT_TRUE(table.eof());
    EXPECT_THROW(table.fieldAsText(QStringLiteral("AccName")), ToolError);
    EXPECT_THROW(table.firstValue(), ToolError);
}

TEST_F(ResultTableTest, FirstValueKeepsTheCellType)
{
    ResultTable single;
    single.assign({ { QStringLiteral("n"), Type::Integer } }, { { 7 } });
    EXPECT_EQ(single.firstValue().typeId(), QMetaType::Int);
    EXPECT_EQ(single.firstValue().toInt(), 7);
    table.first();
    EXPECT_EQ(table.firstValue().toString(), QStringLiteral("AcctA"));
}

TEST_F(ResultTableTest, AssignReplacesRewindsAndPadsShortRows)
{
    table.next();
    table.assign({ { QStringLiteral("a"), Type::Text }, { QStringLiteral("b"), Type::Integer } },
                 { { QStringLiteral("only a") } });
    EXPECT_EQ(table.position(), 0);
    EXPECT_EQ(table.rowCount(), 1);
    EXPECT_TRUE(table.isNull(QStringLiteral("b")));
    EXPECT_EQ(table.columnIndex(QStringLiteral("AccName")), -1);

    table.clear();
    EXPECT_EQ(table.rowCount(), 0);
    EXPECT_TRUE(table.eof());
}

} // namespace
