#include "upgrade/AccountBackup.h"

#include "db/ToolError.h"
#include "tests/support/TempEnvironment.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

// Records every statement; answers a query by the first rule whose fragment it contains, and raises the server's
// error for a statement holding a failing fragment.
class RecordingConnection : public AccountBackup::Connection
{
public:
    void execute(const QString &sql) override
    {
        sent << sql;
        failIfAsked(sql);
        if (onExecute)
            onExecute(sql);
    }
    QVariant value(const QString &sql) override
    {
        sent << sql;
        failIfAsked(sql);
        for (const auto &[fragment, answer] : answers) {
            if (sql.contains(fragment))
                return answer;
        }
        return QVariant();
    }

    QStringList sent;
    QList<QPair<QString, QVariant>> answers;
    QList<QPair<QString, QString>> failures; // fragment, server message
    std::function<void(const QString &)> onExecute; // what the server does with a statement it accepts

private:
    void failIfAsked(const QString &sql)
    {
        for (const auto &[fragment, message] : failures) {
            if (sql.contains(fragment))
                throw DbError(message, QStringLiteral("42000"), 3201);
        }
    }
};

const QString kProperty = QStringLiteral("InstanceDefaultBackupPath");
const QString kRegistry = QStringLiteral("xp_instance_regread");
const QDateTime kWhen(QDate(2026, 12, 12), QTime(20, 5, 9));

AccountBackup::Clock fixedClock()
{
    return [] { return kWhen; };
}

class AccountBackupTest : public ::testing::Test
{
protected:
    void writeConfig(const QStringList &lines) { env.writeConfig(lines); }

    TempEnvironment env;
    RecordingConnection connection;
};

} // namespace

TEST(AccountBackupNames, FileNameKeepsWhatWindowsAllowsAndReplacesTheRest)
{
    const struct
    {
        QString name;
        QString version;
        QString expected;
    } cases[] = {
        { QStringLiteral("Acct"), QStringLiteral("13.5"), QStringLiteral("Acct_13.5_20261212-200509-000.bak") },
        { QStringLiteral("财务账套"), QStringLiteral("16.0"), QStringLiteral("财务账套_16.0_20261212-200509-000.bak") },
        { QStringLiteral("a<b>c:d\"e/f\\g|h?i*j"), QStringLiteral("13.5"),
          QStringLiteral("a_b_c_d_e_f_g_h_i_j_13.5_20261212-200509-000.bak") },
        { QStringLiteral("tab\there\x01"), QStringLiteral("1/2"),
          QStringLiteral("tab_here__1_2_20261212-200509-000.bak") },
        { QStringLiteral("O'Neil]&Co"), QStringLiteral("13.5"),
          QStringLiteral("O'Neil]&Co_13.5_20261212-200509-000.bak") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(AccountBackup::fileName(c.name, c.version, kWhen), c.expected);
    }
}

TEST(AccountBackupNames, TheStampHoldsMilliseconds)
{
    const QDateTime when(QDate(2026, 1, 2), QTime(3, 4, 5, 7));
    EXPECT_EQ(AccountBackup::fileName(QStringLiteral("Acct"), QStringLiteral("13.5"), when),
              QStringLiteral("Acct_13.5_20260102-030405-007.bak"));
}

TEST(AccountBackupNames, PathUsesTheFoldersOwnSeparator)
{
    const QString native = QDir::separator();
    const struct
    {
        QString folder;
        QString expected;
    } cases[] = {
        { QStringLiteral("D:\\Backups"), QStringLiteral("D:\\Backups\\x.bak") },
        { QStringLiteral("D:\\Backups\\"), QStringLiteral("D:\\Backups\\x.bak") },
        { QStringLiteral("/var/opt/mssql/backup"), QStringLiteral("/var/opt/mssql/backup/x.bak") },
        { QStringLiteral("/var/opt/mssql/backup/"), QStringLiteral("/var/opt/mssql/backup/x.bak") },
        { QStringLiteral("Backups"), QStringLiteral("Backups") + native + QStringLiteral("x.bak") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        EXPECT_EQ(AccountBackup::filePath(c.folder, QStringLiteral("x.bak")), c.expected);
    }
}

TEST(AccountBackupNames, StatementsQuoteNamesAndPaths)
{
    const QString name = QStringLiteral("O'Neil]&Co");
    const QString path = QStringLiteral("D:\\Bak's\\O'Neil]&Co_13.5_20261212-200509-000.bak");
    EXPECT_EQ(AccountBackup::backupStatement(name, path),
              QStringLiteral(
                  "BACKUP DATABASE [O'Neil]]&Co] TO DISK = N'D:\\Bak''s\\O''Neil]&Co_13.5_20261212-200509-000.bak' "
                  "WITH COPY_ONLY, INIT, CHECKSUM"));
    EXPECT_EQ(AccountBackup::singleUserStatement(name),
              QStringLiteral("ALTER DATABASE [O'Neil]]&Co] SET SINGLE_USER WITH ROLLBACK IMMEDIATE"));
    EXPECT_EQ(AccountBackup::restoreStatement(name, path),
              QStringLiteral(
                  "RESTORE DATABASE [O'Neil]]&Co] FROM DISK = N'D:\\Bak''s\\O''Neil]&Co_13.5_20261212-200509-000.bak' "
                  "WITH REPLACE, CHECKSUM"));
    EXPECT_EQ(AccountBackup::multiUserStatement(name), QStringLiteral("ALTER DATABASE [O'Neil]]&Co] SET MULTI_USER"));
}

TEST_F(AccountBackupTest, SwitchIsOnUnlessSetToZero)
{
    const struct
    {
        QStringList lines;
        bool enabled;
    } cases[] = {
        { {}, true },
        { { QStringLiteral("BackupBeforeUpgrade=1") }, true },
        { { QStringLiteral("BackupBeforeUpgrade=0") }, false },
        { { QStringLiteral("backupbeforeupgrade= 0 ") }, false },
        { { QStringLiteral("BackupBeforeUpgrade=") }, true },
        { { QStringLiteral("BackupBeforeUpgrade=no") }, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lines.join(u' ').toStdString());
        writeConfig(c.lines);
        EXPECT_EQ(AccountBackup::enabled(), c.enabled);
    }
}

TEST_F(AccountBackupTest, FolderComesFromTheKeyThenTheServerPropertyThenTheRegistry)
{
    const struct
    {
        const char *label;
        QStringList config;
        QVariant property; // null: the server does not know it
        std::optional<QString> propertyFails;
        QVariant registry;
        std::optional<QString> registryFails;
        QString expected; // empty: no folder
        QStringList asked; // the queries that reach the server, by their telling word
    } cases[] = {
        { "key set: the server is not asked",
          { QStringLiteral("BackupFolder= D:\\Bak ") },
          QStringLiteral("E:\\Prop"),
          {},
          QStringLiteral("F:\\Reg"),
          {},
          QStringLiteral("D:\\Bak"),
          {} },
        { "empty key: the server property",
          { QStringLiteral("BackupFolder=") },
          QStringLiteral("E:\\Prop"),
          {},
          QStringLiteral("F:\\Reg"),
          {},
          QStringLiteral("E:\\Prop"),
          { kProperty } },
        { "property null (before 2019): the registry",
          {},
          QVariant(),
          {},
          QStringLiteral("F:\\Reg"),
          {},
          QStringLiteral("F:\\Reg"),
          { kProperty, kRegistry } },
        { "property blank: the registry",
          {},
          QStringLiteral("  "),
          {},
          QStringLiteral("F:\\Reg"),
          {},
          QStringLiteral("F:\\Reg"),
          { kProperty, kRegistry } },
        { "property refused: the registry",
          {},
          QStringLiteral("E:\\Prop"),
          QStringLiteral("denied"),
          QStringLiteral("F:\\Reg"),
          {},
          QStringLiteral("F:\\Reg"),
          { kProperty, kRegistry } },
        { "none", {}, QVariant(), {}, QVariant(), {}, QString(), { kProperty, kRegistry } },
        { "registry refused",
          {},
          QVariant(),
          {},
          QStringLiteral("F:\\Reg"),
          QStringLiteral("denied"),
          QString(),
          { kProperty, kRegistry } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        writeConfig(c.config);
        RecordingConnection server;
        server.answers = { { kProperty, c.property }, { kRegistry, c.registry } };
        if (c.propertyFails)
            server.failures << qMakePair(kProperty, *c.propertyFails);
        if (c.registryFails)
            server.failures << qMakePair(kRegistry, *c.registryFails);
        AccountBackup backup(server, fixedClock());
        EXPECT_EQ(backup.resolveFolder(), c.expected);
        QStringList asked;
        for (const QString &sql : server.sent)
            asked << (sql.contains(kProperty) ? kProperty : sql.contains(kRegistry) ? kRegistry : sql);
        EXPECT_EQ(asked, c.asked);
    }
}

TEST_F(AccountBackupTest, WithoutAFolderNothingIsSentAndTheMessageNamesTheKey)
{
    AccountBackup backup(connection, fixedClock());
    try {
        backup.take(QStringLiteral("Acct"), QStringLiteral("13.5"));
        FAIL() << "a backup without a folder";
    } catch (const ToolError &error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("BackupFolder"))) << error.what();
        EXPECT_TRUE(error.message().contains(QStringLiteral("【Acct】"))) << error.what();
    }
    for (const QString &sql : connection.sent)
        EXPECT_FALSE(sql.contains(QStringLiteral("BACKUP"))) << sql.toStdString();
}

TEST_F(AccountBackupTest, TakesTheBackupIntoTheFolderAndMeasuresTheFile)
{
    const QString folder = env.root() + QStringLiteral("/bak");
    QDir().mkpath(folder);
    writeConfig({ QStringLiteral("BackupFolder=") + folder });
    const QString path = folder + QStringLiteral("/Acct_13.5_20261212-200509-000.bak");
    connection.onExecute = [&](const QString &) {
        QFile file(path); // what the server writes
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(1234, 'x'));
    };
    AccountBackup backup(connection, fixedClock());
    const AccountBackup::Taken taken = backup.take(QStringLiteral("Acct"), QStringLiteral("13.5"));
    EXPECT_EQ(taken.folder, folder);
    EXPECT_EQ(taken.path, path);
    EXPECT_EQ(taken.size, 1234);
    EXPECT_EQ(connection.sent, QStringList { AccountBackup::backupStatement(QStringLiteral("Acct"), path) });
}

// Names that meet once Windows' forbidden characters are replaced, or differ only in letter case, taken in the
// same millisecond, and a file of the folder (of another letter case) that the server would overwrite WITH INIT:
// each backup gets a file of its own.
TEST_F(AccountBackupTest, EachBackupGetsAFileNoOtherHasInAnyLetterCase)
{
    const QString folder = env.root() + QStringLiteral("/bak");
    QDir().mkpath(folder);
    writeConfig({ QStringLiteral("BackupFolder=") + folder });
    QFile old(folder + QStringLiteral("/ACCT_13.5_20261212-200509-000.BAK")); // left from another run
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.close();
    const struct
    {
        QString name;
        QString expected;
    } takes[] = {
        { QStringLiteral("贸易A/B"), QStringLiteral("贸易A_B_13.5_20261212-200509-000.bak") },
        { QStringLiteral("贸易A_B"), QStringLiteral("贸易A_B_13.5_20261212-200509-000_2.bak") },
        { QStringLiteral("贸易a:b"), QStringLiteral("贸易a_b_13.5_20261212-200509-000_3.bak") },
        { QStringLiteral("Acct"), QStringLiteral("Acct_13.5_20261212-200509-000_2.bak") },
    };
    AccountBackup backup(connection, fixedClock());
    for (const auto &take : takes) {
        SCOPED_TRACE(take.name.toStdString());
        const AccountBackup::Taken taken = backup.take(take.name, QStringLiteral("13.5"));
        EXPECT_EQ(taken.path, folder + u'/' + take.expected);
        EXPECT_EQ(connection.sent.last(), AccountBackup::backupStatement(take.name, taken.path));
    }
}

TEST_F(AccountBackupTest, RefusedBackupSaysTheServersMessageAndTheFolder)
{
    writeConfig({ QStringLiteral("BackupFolder=D:\\Missing") });
    const QString serverMessage
        = QStringLiteral("Cannot open backup device 'D:\\Missing\\Acct_13.5_20261212-200509-000.bak'.");
    connection.failures << qMakePair(QStringLiteral("BACKUP DATABASE"), serverMessage);
    AccountBackup backup(connection, fixedClock());
    try {
        backup.take(QStringLiteral("Acct"), QStringLiteral("13.5"));
        FAIL() << "the refused backup passed";
    } catch (const ToolError &error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("备份账套【Acct】失败，账套没有任何改动。\n备份文件夹：D:\\Missing\n")
                      + serverMessage);
    }
    EXPECT_EQ(connection.sent.size(), 1);
}

TEST_F(AccountBackupTest, RestoreAlwaysGivesTheDatabaseBackToAllUsers)
{
    const QString name = QStringLiteral("Acct");
    const QString path = QStringLiteral("D:\\Bak\\Acct_13.5_20261212-200509-000.bak");
    const QString single = AccountBackup::singleUserStatement(name);
    const QString restore = AccountBackup::restoreStatement(name, path);
    const QString multi = AccountBackup::multiUserStatement(name);
    const struct
    {
        const char *label;
        QString failing; // statement that the server refuses
        QStringList sent;
        bool ok;
        bool restoreError;
        bool multiUserError;
    } cases[] = {
        { "all succeed", QString(), { single, restore, multi }, true, false, false },
        { "restore refused", QStringLiteral("RESTORE"), { single, restore, multi }, false, true, false },
        { "single user refused", QStringLiteral("SINGLE_USER"), { single, multi }, false, true, false },
        { "multi user refused", QStringLiteral("MULTI_USER"), { single, restore, multi }, true, false, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        RecordingConnection server;
        if (!c.failing.isEmpty())
            server.failures << qMakePair(c.failing, QStringLiteral("server says no"));
        AccountBackup backup(server, fixedClock());
        const AccountBackup::Restored outcome = backup.restore(name, path);
        EXPECT_EQ(server.sent, c.sent);
        EXPECT_EQ(outcome.ok, c.ok);
        EXPECT_EQ(!outcome.error.isEmpty(), c.restoreError);
        EXPECT_EQ(!outcome.multiUserError.isEmpty(), c.multiUserError);
        if (!outcome.ok) {
            const QString text = AccountBackup::restoreFailedText(name, path, outcome);
            EXPECT_TRUE(text.contains(QStringLiteral("server says no"))) << text.toStdString();
            EXPECT_TRUE(text.contains(path)) << text.toStdString();
        }
    }
}

TEST(AccountBackupTexts, QuestionAndOutcomeNameTheAccountSetUnchanged)
{
    const QString path = QStringLiteral("D:\\Bak\\A&B_13.5_20261212-200509-000.bak");
    EXPECT_EQ(AccountBackup::restoreQuestion(QStringLiteral("升级"), QStringLiteral("A&B"), path),
              QStringLiteral("是否用升级前的备份还原账套【A&B】？备份文件：") + path);
    EXPECT_EQ(AccountBackup::restoredText(QStringLiteral("A&B"), QStringLiteral("13.5")),
              QStringLiteral("已用备份还原账套【A&B】，现在的数据版本为 13.5。"));
}
