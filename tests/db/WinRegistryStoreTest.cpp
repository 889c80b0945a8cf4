#include "db/WinRegistryStore.h"
#include "tests/db/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// What the registry holds for a value, and what it means. The earlier QSettings store put one more "@" in front of
// a text beginning with "@"; those keys must read back as they were meant.
struct StoredCase
{
    QString value;
    QString stored;
};

TEST(WinRegistryStoreTest, TextsAreStoredAsTheyAreAndEarlierKeysKeepTheirMeaning)
{
    const StoredCase cases[] = {
        { QStringLiteral("127.0.0.1\\SQLEXPRESS"), QStringLiteral("127.0.0.1\\SQLEXPRESS") },
        { QStringLiteral(";srv;.\\SQL2008"), QStringLiteral(";srv;.\\SQL2008") },
        { QStringLiteral("0"), QStringLiteral("0") },
        { QString(), QString() },
        { QStringLiteral("@sa"), QStringLiteral("@sa") },
        { QStringLiteral("a@@b"), QStringLiteral("a@@b") },
        { QStringLiteral("@@sa"), QStringLiteral("@@@sa") },
        { QStringLiteral("@"), QStringLiteral("@") },
    };
    for (const StoredCase &c : cases) {
        EXPECT_EQ(registryTextFromValue(c.value), c.stored) << c.value.toStdString();
        EXPECT_EQ(valueFromRegistryText(c.stored), c.value) << c.stored.toStdString();
    }
    // As the earlier store wrote them: "@" doubled in front.
    const StoredCase earlier[] = {
        { QStringLiteral("@sa"), QStringLiteral("@@sa") },
        { QStringLiteral("@Variant(x)"), QStringLiteral("@@Variant(x)") },
        { QStringLiteral("@@sa"), QStringLiteral("@@@sa") },
    };
    for (const StoredCase &c : earlier)
        EXPECT_EQ(valueFromRegistryText(c.stored), c.value) << c.stored.toStdString();
}

} // namespace
