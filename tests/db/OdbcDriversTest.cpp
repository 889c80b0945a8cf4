#include "db/OdbcDrivers.h"
#include "tests/db/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

struct ChoiceCase
{
    QStringList installed;
    QString chosen;
};

TEST(OdbcDriversTest, TakesTheNewestInstalledMicrosoftDriver)
{
    const QString d18 = QStringLiteral("ODBC Driver 18 for SQL Server");
    const QString d17 = QStringLiteral("ODBC Driver 17 for SQL Server");
    const QString d13 = QStringLiteral("ODBC Driver 13 for SQL Server");
    const QString d11 = QStringLiteral("ODBC Driver 11 for SQL Server");
    const QString snac = QStringLiteral("SQL Server Native Client 11.0");
    const QString snac10 = QStringLiteral("SQL Server Native Client 10.0");
    const QString snac9 = QStringLiteral("SQL Native Client");
    const QString legacy = QStringLiteral("SQL Server");
    const ChoiceCase cases[] = {
        { { legacy, snac, d17, d18 }, d18 },
        { { d18, d17 }, d18 },
        { { legacy, d17, snac }, d17 },
        { { snac9, snac10, snac, d11, d13, legacy }, d13 },
        { { snac9, snac10, snac, d11, legacy }, d11 },
        { { legacy, snac10, snac }, snac },
        { { snac9, snac10, legacy }, snac10 },
        { { legacy, snac9 }, snac9 },
        { { legacy }, legacy },
        // Only the Microsoft drivers count; "SQL Server" comes with Windows.
        { { QStringLiteral("FreeTDS"), QStringLiteral("Microsoft Access Driver (*.mdb, *.accdb)") }, legacy },
        { {}, legacy },
        // The driver manager's names are matched without regard to letter case.
        { { QStringLiteral("odbc driver 17 for sql server") }, d17 },
        // A future or unknown version is not guessed at.
        { { QStringLiteral("ODBC Driver 19 for SQL Server"), snac }, snac },
    };
    for (const ChoiceCase &c : cases)
        EXPECT_EQ(newestSqlServerDriver(c.installed), c.chosen) << c.installed.join(u'|').toStdString();
}

TEST(OdbcDriversTest, ChoosesFromTheListTheSeamGives)
{
    setInstalledOdbcDriversSource([] {
        return QStringList { QStringLiteral("SQL Server"), QStringLiteral("ODBC Driver 17 for SQL Server") };
    });
    EXPECT_EQ(installedSqlServerDriver(), QStringLiteral("ODBC Driver 17 for SQL Server"));
    setInstalledOdbcDriversSource({});
}

// The listing itself, against the driver manager of this machine (unixODBC with Debian's FreeTDS driver).
TEST(OdbcDriversTest, ListsTheDriversTheDriverManagerKnows)
{
    QStringList drivers = installedOdbcDrivers();
    EXPECT_TRUE(drivers.contains(QStringLiteral("FreeTDS"))) << drivers.join(u'|').toStdString();
    EXPECT_EQ(drivers.removeDuplicates(), 0) << "each driver once";
}

} // namespace
