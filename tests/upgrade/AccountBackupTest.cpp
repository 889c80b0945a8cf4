/*
 * Tests AccountBackup's pure builders (file names, paths, SQL statements, user texts), its config
 * switch and backup-folder lookup, taking a backup, and the restore path. Each test runs against
 * fake connections that record every SQL string in order and answer by substring rules, so the
 * tests can check both results and the exact statements that reach the server. WayBackServer adds
 * a database state that the accepted statements change, so the restore tests can check the state
 * left after each failure. A fixed clock makes every generated file name predictable, and the
 * fixture's TempEnvironment holds the config file that enabled, resolveFolder and take read.
 */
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
    // The statement is recorded before the failure check, so a refused statement still appears in
    // sent, but onExecute never sees it.
    void execute(const QString &sql) override
    {
        sent << sql;
        failIfAsked(sql);
        // onExecute stands in for the server's side effects, such as writing the backup file; with
        // no handler set, execute only records.
        if (onExecute)
            onExecute(sql);
    }
    // Rules are scanned in list order and the first contained fragment wins, so overlapping
    // fragments depend on insertion order.
    QVariant value(const QString &sql) override
    {
        sent << sql;
        failIfAsked(sql);
        for (const auto &[fragment, answer] : answers) {
            if (sql.contains(fragment))
                return answer;
        }
        // No matching rule gives a null QVariant, which the folder tests use to mean the server
        // has no value.
        return QVariant();
    }
    // Row answers are functions and not stored lists, so each query reads the fake's current
    // fields, such as the database state, when it is asked.
    QList<QVariantMap> rows(const QString &sql) override
    {
        sent << sql;
        failIfAsked(sql);
        for (const auto &[fragment, answer] : rowAnswers) {
            if (sql.contains(fragment))
                return answer();
        }
        return {};
    }

    // Every statement sent through any of the three calls, in call order; the tests compare it
    // whole or by kinds().
    QStringList sent;
    QList<QPair<QString, QVariant>> answers;
    // The server message becomes the text of the thrown DbError, so the tests can check that it is
    // quoted in user messages.
    QList<QPair<QString, QString>> failures; // fragment, server message
    std::function<void(const QString &)> onExecute; // what the server does with a statement it accepts
    QList<QPair<QString, std::function<QList<QVariantMap>()>>> rowAnswers;

private:
    // Throws for the first matching fragment, always with SQLSTATE 42000 and code 3201; the
    // fragment is matched anywhere in the statement.
    void failIfAsked(const QString &sql)
    {
        for (const auto &[fragment, message] : failures) {
            if (sql.contains(fragment))
                throw DbError(message, QStringLiteral("42000"), 3201);
        }
    }
};

// Substrings that tell the server-property query and the registry query apart in both the answer
// rules and the recorded statements.
const QString kProperty = QStringLiteral("InstanceDefaultBackupPath");
const QString kRegistry = QStringLiteral("xp_instance_regread");
const QDateTime kWhen(QDate(2026, 12, 12), QTime(20, 5, 9));

// Every AccountBackup built with this clock stamps files with kWhen, whose zero milliseconds give
// the -000 part of the expected names.
AccountBackup::Clock fixedClock()
{
    return [] { return kWhen; };
}

class AccountBackupTest : public ::testing::Test
{
protected:
    void writeConfig(const QStringList &lines) { env.writeConfig(lines); }

    // Each writeConfig call replaces the config file, so the table-driven tests can rewrite it for
    // each case on the same fixture.
    TempEnvironment env;
    RecordingConnection connection;
};

} // namespace

// Names follow name_version_yyyyMMdd-HHmmss-zzz.bak; each of <>:"/\|?* and each control character
// becomes one underscore, in the version too. For example, "tab\there\x01" with "1/2" gives
// tab_here_ plus the separator underscore, then 1_2. CJK letters, quotes, ] and & pass through
// unchanged.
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

// 7 ms is padded to three digits, 007, so names taken within one second still sort in time order.
TEST(AccountBackupNames, TheStampHoldsMilliseconds)
{
    const QDateTime when(QDate(2026, 1, 2), QTime(3, 4, 5, 7));
    EXPECT_EQ(AccountBackup::fileName(QStringLiteral("Acct"), QStringLiteral("13.5"), when),
              QStringLiteral("Acct_13.5_20260102-030405-007.bak"));
}

// The separator is taken from the folder's own text, and a trailing one is not doubled; a folder
// with neither kind uses QDir::separator().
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

// Identifiers go in square brackets with ] doubled (O'Neil]]&Co); paths go in N'' literals with
// single quotes doubled. An apostrophe inside brackets and a ] inside a literal stay single.
TEST(AccountBackupNames, StatementsQuoteNamesAndPaths)
{
    const QString name = QStringLiteral("O'Neil]&Co");
    const QString path = QStringLiteral("D:\\Bak's\\O'Neil]&Co_13.5_20261212-200509-000.bak");
    EXPECT_EQ(AccountBackup::backupStatement(name, path),
              QStringLiteral(
                  "BACKUP DATABASE [O'Neil]]&Co] TO DISK = N'D:\\Bak''s\\O''Neil]&Co_13.5_20261212-200509-000.bak' "
                  "WITH COPY_ONLY, INIT, CHECKSUM"));
    EXPECT_EQ(AccountBackup::headerStatement(path),
              QStringLiteral("RESTORE HEADERONLY FROM DISK = N'D:\\Bak''s\\O''Neil]&Co_13.5_20261212-200509-000.bak'"));
    EXPECT_EQ(AccountBackup::offlineStatement(name),
              QStringLiteral("ALTER DATABASE [O'Neil]]&Co] SET OFFLINE WITH ROLLBACK IMMEDIATE"));
    EXPECT_EQ(AccountBackup::restoreStatement(name, path),
              QStringLiteral(
                  "RESTORE DATABASE [O'Neil]]&Co] FROM DISK = N'D:\\Bak''s\\O''Neil]&Co_13.5_20261212-200509-000.bak' "
                  "WITH REPLACE, CHECKSUM"));
    EXPECT_EQ(AccountBackup::onlineStatement(name), QStringLiteral("ALTER DATABASE [O'Neil]]&Co] SET ONLINE"));
}

// The key name is matched in any letter case and its value is trimmed; only a value of 0 turns the
// backup off, while an empty value or "no" leaves it on, as does a missing key.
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

// The config key is trimmed and wins without any query; an empty key, a null or blank property, or
// a refused property falls through to the registry. A refused registry query yields no folder
// instead of an error.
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
        // Both rules are always present; a case steers the lookup through a null answer or a
        // failure fragment.
        server.answers = { { kProperty, c.property }, { kRegistry, c.registry } };
        if (c.propertyFails)
            server.failures << qMakePair(kProperty, *c.propertyFails);
        if (c.registryFails)
            server.failures << qMakePair(kRegistry, *c.registryFails);
        AccountBackup backup(server, fixedClock());
        EXPECT_EQ(backup.resolveFolder(), c.expected);
        QStringList asked;
        // Each recorded statement is reduced to the fragment it contains, so the check is on which
        // queries were made and in what order, not on their SQL text.
        for (const QString &sql : server.sent)
            asked << (sql.contains(kProperty) ? kProperty : sql.contains(kRegistry) ? kRegistry : sql);
        EXPECT_EQ(asked, c.asked);
    }
}

// The connection has no answers, so both folder queries return null and no folder is found; take
// must then throw before any BACKUP statement, naming the key and the account set in 【】.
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
    // Folder lookup queries may be sent; only a BACKUP statement would break this rule.
    for (const QString &sql : connection.sent)
        EXPECT_FALSE(sql.contains(QStringLiteral("BACKUP"))) << sql.toStdString();
}

// The config folder is a real directory so that take can measure the file that the fake server
// writes.
TEST_F(AccountBackupTest, TakesTheBackupIntoTheFolderAndMeasuresTheFile)
{
    const QString folder = env.root() + QStringLiteral("/bak");
    QDir().mkpath(folder);
    writeConfig({ QStringLiteral("BackupFolder=") + folder });
    const QString path = folder + QStringLiteral("/Acct_13.5_20261212-200509-000.bak");
    // The handler runs on the BACKUP statement and writes 1234 bytes at the expected path, so
    // taken.size can only be right if take reads the file after execute returns.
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
    // The folder comes from the key, so the one statement sent is the backup itself, built by
    // backupStatement with the chosen path.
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
    // An empty file is enough, since the clash is found by name in the folder, whatever the letter
    // case.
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

// The expected message has a fixed line naming the account set, a folder line, then the server's
// text verbatim.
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
    // Exactly one statement: the refused backup is not retried, and nothing else is sent after it.
    EXPECT_EQ(connection.sent.size(), 1);
}

// A server of one database for the way back: the state its statements leave, and who else is in it.
class WayBackServer : public RecordingConnection
{
public:
    // The rows for HEADERONLY, sys.databases and sysprocesses read fileHolds, state/access and
    // others when queried, so a test can set these fields after construction.
    WayBackServer()
    {
        rowAnswers << qMakePair(QStringLiteral("HEADERONLY"), std::function([this] {
                                    return QList<QVariantMap> { { { QStringLiteral("DatabaseName"), fileHolds } } };
                                }))
                   << qMakePair(QStringLiteral("sys.databases"), std::function([this] {
                                    return QList<QVariantMap> { { { QStringLiteral("state_desc"), state },
                                                                  { QStringLiteral("user_access_desc"), access } } };
                                }))
                   << qMakePair(QStringLiteral("sysprocesses"), std::function([this] { return others; }));
        // setSysadmin relies on the sysadmin rule being the last one appended here.
        answers << qMakePair(QStringLiteral("HAS_PERMS_BY_NAME"), QVariant(0))
                << qMakePair(QStringLiteral("IS_SRVROLEMEMBER('sysadmin')"), QVariant(1));
        // Only statements that pass the failure check reach here, so a refused SET OFFLINE leaves
        // the state ONLINE.
        onExecute = [this](const QString &sql) {
            if (sql.contains(QStringLiteral("SET OFFLINE")))
                state = QStringLiteral("OFFLINE");
            else if (sql.contains(QStringLiteral("SET ONLINE")))
                state = QStringLiteral("ONLINE");
            else if (sql.startsWith(QStringLiteral("RESTORE DATABASE")))
                state = QStringLiteral("ONLINE");
        };
    }
    void execute(const QString &sql) override
    {
        // A failing restore is recorded, leaves restoreLeaves as the state and throws code 3013,
        // skipping both the failure rules and onExecute.
        if (sql.startsWith(QStringLiteral("RESTORE DATABASE")) && !restoreLeaves.isEmpty()) {
            sent << sql;
            state = restoreLeaves;
            throw DbError(QStringLiteral("restore failed"), QStringLiteral("42000"), 3013);
        }
        RecordingConnection::execute(sql);
    }
    void setSysadmin(bool sysadmin) { answers.last().second = QVariant(sysadmin ? 1 : 0); }

    QString fileHolds = QStringLiteral("Acct");
    QString state = QStringLiteral("ONLINE");
    QString access = QStringLiteral("MULTI_USER");
    // Empty means RESTORE DATABASE succeeds and leaves the database ONLINE.
    QString restoreLeaves; // a failing restore: the state it leaves
    QList<QVariantMap> others;
};

// Each statement by its telling word.
QStringList kinds(const QStringList &sent)
{
    // Order matters: a statement is labelled by the first word it contains, and one with no listed
    // word keeps its full SQL, so an unexpected statement shows up verbatim in a failed
    // comparison.
    const char *words[] = { "HEADERONLY",   "SET OFFLINE", "RESTORE DATABASE", "SET ONLINE",
                            "sysprocesses", "HAS_PERMS",   "IS_SRVROLEMEMBER", "sys.databases" };
    QStringList out;
    for (const QString &sql : sent) {
        QString kind = sql;
        for (const char *word : words) {
            if (sql.contains(QLatin1String(word))) {
                kind = QLatin1String(word);
                break;
            }
        }
        out << kind;
    }
    return out;
}

// The way back: the file checked first, offline before the restore, online again only when the restore never
// started; after a failure, the state and who holds the account set.
TEST_F(AccountBackupTest, TheWayBackChecksTheFileTakesTheDatabaseOfflineAndSaysWhatItLeft)
{
    const QString name = QStringLiteral("Acct");
    const QString path = QStringLiteral("D:\\Bak\\Acct_13.5_20261212-200509-000.bak");
    const QVariantMap stranger { { QStringLiteral("spid"), 61 },
                                 { QStringLiteral("hostname"), QStringLiteral("PC-7") },
                                 { QStringLiteral("program_name"), QStringLiteral("Morvex 服务") } };
    const QString offline = AccountBackup::offlineStatement(name);
    const QString restore = AccountBackup::restoreStatement(name, path);
    const QString online = AccountBackup::onlineStatement(name);
    const struct
    {
        const char *label;
        QString fileHolds;
        QString failing; // fragment of a statement the server refuses
        // A non-empty value makes RESTORE DATABASE fail and leave this state, so "OFFLINE" means
        // the restore never started and "RESTORING" means it stopped part-way.
        QString restoreLeaves;
        bool seesAll;
        QStringList sent;
        bool ok;
        QString stateAfter;
        QStringList inText; // what the failure's text must say
        QStringList notInText;
    } cases[] = {
        { "restored", name, {}, {}, true, { "HEADERONLY", "SET OFFLINE", "RESTORE DATABASE" }, true, "ONLINE", {}, {} },
        { "unreadable file",
          name,
          QStringLiteral("HEADERONLY"),
          {},
          true,
          { "HEADERONLY" },
          false,
          "ONLINE",
          { QStringLiteral("server says no"), QStringLiteral("账套没有任何改动") },
          { QStringLiteral("ALTER DATABASE") } },
        { "another database's backup",
          QStringLiteral("Other"),
          {},
          {},
          true,
          { "HEADERONLY" },
          false,
          "ONLINE",
          { QStringLiteral("数据库【Other】的备份"), QStringLiteral("账套没有任何改动") },
          { QStringLiteral("ALTER DATABASE") } },
        { "offline refused while a stranger holds it",
          name,
          QStringLiteral("SET OFFLINE"),
          {},
          true,
          { "HEADERONLY", "SET OFFLINE", "sys.databases", "IS_SRVROLEMEMBER", "sysprocesses" },
          false,
          "ONLINE",
          { QStringLiteral("server says no"), QStringLiteral("会话 61（主机 PC-7，程序 Morvex 服务）"),
            QStringLiteral("账套现在的状态：ONLINE，MULTI_USER"), QStringLiteral("账套没有任何改动"),
            offline + u'\n' + restore },
          {} },
        { "offline refused, others unseen",
          name,
          QStringLiteral("SET OFFLINE"),
          {},
          false,
          { "HEADERONLY", "SET OFFLINE", "sys.databases", "IS_SRVROLEMEMBER", "HAS_PERMS", "sysprocesses" },
          false,
          "ONLINE",
          { QStringLiteral("正在使用该账套的连接：未知"), offline + u'\n' + restore },
          { QStringLiteral("KILL") } },
        { "restore never started",
          name,
          {},
          QStringLiteral("OFFLINE"),
          true,
          { "HEADERONLY", "SET OFFLINE", "RESTORE DATABASE", "sys.databases", "SET ONLINE", "sys.databases",
            "IS_SRVROLEMEMBER", "sysprocesses" },
          false,
          "ONLINE",
          { QStringLiteral("还原没有开始，账套仍是还原前的状态"), offline + u'\n' + restore },
          {} },
        { "restore failed part-way",
          name,
          {},
          QStringLiteral("RESTORING"),
          true,
          { "HEADERONLY", "SET OFFLINE", "RESTORE DATABASE", "sys.databases", "sys.databases" },
          false,
          "RESTORING",
          { QStringLiteral("账套现在的状态：RESTORING"), QStringLiteral("：\n") + restore },
          { online, offline, QStringLiteral("会话") } },
        { "restore never started, online refused",
          name,
          QStringLiteral("SET ONLINE"),
          QStringLiteral("OFFLINE"),
          true,
          { "HEADERONLY", "SET OFFLINE", "RESTORE DATABASE", "sys.databases", "SET ONLINE", "sys.databases" },
          false,
          "OFFLINE",
          { QStringLiteral("恢复联机也失败了"), QStringLiteral("账套现在的状态：OFFLINE"), restore, online },
          { offline } },
    };
    // A new server per case, so state, recorded statements and failure rules never carry over
    // between cases.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        WayBackServer server;
        server.fileHolds = c.fileHolds;
        server.restoreLeaves = c.restoreLeaves;
        // Only the last answer rule, the sysadmin query, changes.
        server.setSysadmin(c.seesAll);
        server.others = { stranger };
        if (!c.seesAll)
            server.others.clear(); // such a login sees only its own sessions
        if (!c.failing.isEmpty())
            server.failures << qMakePair(c.failing, QStringLiteral("server says no"));
        // restore reports failure through Restored.ok and error instead of throwing; the failure
        // text is then built from that outcome.
        const AccountBackup::Restored outcome = AccountBackup(server, fixedClock()).restore(name, path);
        EXPECT_EQ(kinds(server.sent), c.sent);
        EXPECT_EQ(outcome.ok, c.ok) << outcome.error.toStdString();
        EXPECT_EQ(server.state, c.stateAfter);
        if (outcome.ok)
            continue;
        // Every failure text starts with the same heading naming the account set and contains the
        // backup path.
        const QString text = AccountBackup::restoreFailedText(name, path, outcome);
        EXPECT_TRUE(text.startsWith(QStringLiteral("还原账套【Acct】失败：\n"))) << text.toStdString();
        EXPECT_TRUE(text.contains(path)) << text.toStdString();
        for (const QString &part : c.inText)
            EXPECT_TRUE(text.contains(part)) << part.toStdString() << " in " << text.toStdString();
        for (const QString &part : c.notInText)
            EXPECT_FALSE(text.contains(part)) << part.toStdString() << " in " << text.toStdString();
    }
}

// A server-role answer of 1 settles it with one query; otherwise a second query checks the
// database's owner by the quoted name, and a null owner answer means no.
TEST_F(AccountBackupTest, MayRestoreAsServerRoleOrOwner)
{
    const struct
    {
        const char *label;
        int role; // the server-role query's answer
        QVariant owner; // the owner query's answer (null: no such database)
        bool may;
        int asked;
    } cases[] = {
        { "sysadmin or dbcreator", 1, 0, true, 1 },
        { "the database's owner", 0, 1, true, 2 },
        { "db_owner only", 0, 0, false, 2 },
        { "no such database", 0, QVariant(), false, 2 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        RecordingConnection server;
        server.answers = { { QStringLiteral("IS_SRVROLEMEMBER('dbcreator')"), c.role },
                           { QStringLiteral("SUSER_SNAME(owner_sid) = SUSER_SNAME()"), c.owner } };
        // AccountBackup is built without a clock here, so mayRestore must not depend on one.
        EXPECT_EQ(AccountBackup(server).mayRestore(QStringLiteral("O'Neil")), c.may);
        EXPECT_EQ(server.sent.size(), c.asked);
        // The second statement must quote the name as an N'' literal with the apostrophe doubled.
        if (c.asked == 2) {
            EXPECT_TRUE(server.sent[1].contains(QStringLiteral("name = N'O''Neil'"))) << server.sent[1].toStdString();
        }
    }
    EXPECT_TRUE(AccountBackup::noWayBackText(QStringLiteral("Acct")).contains(QStringLiteral("【Acct】")));
}

// The question renders the backup time as yyyy-MM-dd HH:mm:ss and keeps & in the name as it is,
// and the restored text names the new data version.
TEST(AccountBackupTexts, QuestionAndOutcomeNameTheAccountSetUnchanged)
{
    const QString path = QStringLiteral("D:\\Bak\\A&B_13.5_20261212-200509-000.bak");
    EXPECT_EQ(
        AccountBackup::restoreQuestion(QStringLiteral("升级"), QStringLiteral("A&B"), path, kWhen),
        QStringLiteral("是否用升级前的备份还原账套【A&B】？备份文件：") + path
            + QStringLiteral("\n还原后账套回到备份时（2026-12-12 20:05:09）的状态，此后对它所做的全部更改都将丢失；"
                             "正在使用该账套的连接将被断开。"));
    EXPECT_EQ(AccountBackup::restoredText(QStringLiteral("A&B"), QStringLiteral("13.5")),
              QStringLiteral("已用备份还原账套【A&B】，现在的数据版本为 13.5。"));
}
