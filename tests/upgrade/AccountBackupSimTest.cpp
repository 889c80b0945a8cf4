/*
 * Tests AccountBackup against a simulated database server. AccountBackup takes a backup of an
 * account set into a resolved folder and restores it. It also reports who may restore, which
 * folder it uses for each server version, and what a failed restore left behind. The fixture's
 * start() launches a SimServer from a JSON scenario, writes the tool's config with the simulator's
 * port, and saves a login. start() must therefore run before any TADOConn is made. Each
 * AccountBackup is built on a MasterConnection wrapped around a TADOConn. Tests read the outcome
 * back through sim->dump(), sim->loggedSql() or fresh connections.
 */
#include "db/ADOConnection.h"
#include "db/Settings.h"
#include "db/ToolError.h"
#include "tests/support/ServerVersions.h"
#include "tests/support/SimServer.h"
#include "tests/support/TempEnvironment.h"
#include "upgrade/AccountBackup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

// The password of the saved login and of every login in the scenarios.
const QString kPassword = QStringLiteral("Passw0rd!");
// A fixed clock for AccountBackup, so backup file names are predictable through
// AccountBackup::fileName.
const QDateTime kWhen(QDate(2026, 12, 12), QTime(20, 5, 9));

// A database entry whose sysdata rows include DataVersion, the row the restore tests read back.
QJsonObject accountSet(const QString &name, const QString &version)
{
    return QJsonObject { { "name", name },
                         { "sysdata",
                           QJsonArray { QJsonObject { { "Subname", "version2" }, { "Subvalue", "680" } },
                                        QJsonObject { { "Subname", "DataVersion" }, { "Subvalue", version } } } } };
}

QString dataVersion(const QJsonObject &database)
{
    // Returns "<missing>" when the row is absent, so a comparison fails visibly instead of
    // matching an empty string.
    for (const QJsonValue &row : database.value(QStringLiteral("sysdata")).toArray()) {
        if (row[QStringLiteral("Subname")].toString() == QStringLiteral("DataVersion"))
            return row[QStringLiteral("Subvalue")].toString();
    }
    return QStringLiteral("<missing>");
}

// A simulator holding the account sets, the stored settings of a login to it, and a folder of this machine that
// the server may take as its default backup folder.
class AccountBackupSimTest : public ::testing::Test
{
protected:
    void start(const QJsonObject &scenario, const QStringList &config = {})
    {
        // Assigning a new simulator destroys the previous one, so each start() begins with a fresh
        // server and a fresh SQL log.
        sim = std::make_unique<SimServer>(scenario);
        // The port line comes first, then any extra config lines the test gives.
        env.writeConfig(QStringList { QStringLiteral("Port=%1").arg(sim->port()) } + config);
        SaveConnectionString({ QStringLiteral("127.0.0.1"), QStringLiteral("master"), QStringLiteral("sa"), kPassword,
                               QStringLiteral("False") });
    }

    QJsonObject scenario(const QJsonArray &databases, const ServerVersion &server, bool serverHasFolder = true) const
    {
        QJsonObject s = SimServer::basicScenario();
        s.insert(QStringLiteral("databases"), databases);
        // An empty folder string stands for a server with no default backup folder.
        return withServerVersion(s, server, serverHasFolder ? folder() : QString());
    }

    // The folder lies under the temporary root. Tests create it before start() because the
    // simulator writes backups into it.
    QString folder() const { return env.root() + QStringLiteral("/server-backup"); }

    QJsonObject databaseIn(const QJsonObject &model, const QString &name) const
    {
        for (const QJsonValue &db : model.value(QStringLiteral("databases")).toArray()) {
            if (db[QStringLiteral("name")].toString() == name)
                return db.toObject();
        }
        // An empty object when no database has the name; dataVersion then gives "<missing>".
        return {};
    }

    TempEnvironment env;
    std::unique_ptr<SimServer> sim;
};

const ServerVersion &version(const char *name)
{
    for (const ServerVersion &v : serverVersions()) {
        if (QLatin1String(v.name) == QLatin1String(name))
            return v;
    }
    // An unknown version name throws, so a misspelt name fails the test instead of picking a
    // default.
    throw std::runtime_error(name);
}

} // namespace

TEST_F(AccountBackupSimTest, BackupAndRestoreGiveBackTheAccountSetAsItWas)
{
    // The second name has an ampersand, a quote, a closing bracket, a space and CJK characters,
    // which must all survive in the statements and file names.
    for (const QString &name : { QStringLiteral("Acct"), QStringLiteral("R&D O'Brien] 财务") }) {
        SCOPED_TRACE(name.toStdString());
        QDir().mkpath(folder());
        start(scenario({ accountSet(name, QStringLiteral("13.5")) }, version("2008R2")));
        TADOConn connection;
        AccountBackup::Taken taken;
        {
            MasterConnection master(connection);
            // The backup is taken on master, with a fixed clock, of a set at version 13.5.
            taken = AccountBackup(master, [] { return kWhen; }).take(name, QStringLiteral("13.5"));
        }
        EXPECT_EQ(taken.folder, folder());
        EXPECT_EQ(taken.path, folder() + u'/' + AccountBackup::fileName(name, QStringLiteral("13.5"), kWhen));
        EXPECT_GT(taken.size, 0);

        connection.ChangeDB(name);
        // The set is changed after the backup, so the restore has something to put back.
        connection.ExecuteSQL(
            QStringLiteral("UPDATE T_Gbl_SysdataCw SET Subvalue = '15.5' WHERE Subname = 'DataVersion'"));
        AccountBackup::Restored restored;
        {
            MasterConnection master(connection);
            restored = AccountBackup(master).restore(name, taken.path);
        }
        EXPECT_TRUE(restored.ok) << restored.error.toStdString();
        // Read after the MasterConnection scope ends: the connection must be in the database
        // selected before it, not left on master.
        EXPECT_EQ(connection.currentDatabase(), name) << "the connection is back where it was";
        const QJsonObject model = sim->dump();
        EXPECT_EQ(dataVersion(databaseIn(model, name)), QStringLiteral("13.5"));
    }
}

// "贸易A/B" and "贸易A_B" meet once "/" is replaced; backed up in the same millisecond, each gets a file of its own,
// and each file puts back its own account set.
TEST_F(AccountBackupSimTest, NamesThatMeetAfterReplacementGetTwoFilesEachRestoringItsOwnDatabase)
{
    const QString names[2] = { QStringLiteral("贸易A/B"), QStringLiteral("贸易A_B") };
    // Both at 17.0; each knows whose books it holds.
    QJsonArray databases;
    for (const QString &name : names) {
        QJsonObject db = accountSet(name, QStringLiteral("17.0"));
        QJsonArray sysdata = db.value(QStringLiteral("sysdata")).toArray();
        // Each database gets a Company row holding its own name, so the database a file was
        // restored into can be told apart.
        sysdata.append(QJsonObject { { "Subname", "Company" }, { "Subvalue", name } });
        db.insert(QStringLiteral("sysdata"), sysdata);
        databases.append(db);
    }
    QDir().mkpath(folder());
    start(scenario(databases, version("2019")));
    TADOConn connection;
    QString paths[2];
    {
        MasterConnection master(connection);
        // One AccountBackup with the fixed clock takes both backups at the same instant.
        AccountBackup backup(master, [] { return kWhen; });
        for (int i = 0; i < 2; ++i)
            paths[i] = backup.take(names[i], QStringLiteral("17.0")).path;
    }
    // Compared case-folded, so two paths differing only in letter case still count as the same
    // file.
    ASSERT_NE(paths[0].toCaseFolded().toStdString(), paths[1].toCaseFolded().toStdString());

    for (const QString &name : names) {
        connection.ChangeDB(name);
        // Both Company rows are overwritten, so each must come back from its own file.
        connection.ExecuteSQL(
            QStringLiteral("UPDATE T_Gbl_SysdataCw SET Subvalue = 'changed' WHERE Subname = 'Company'"));
    }
    {
        MasterConnection master(connection);
        AccountBackup backup(master);
        for (int i = 0; i < 2; ++i) {
            const AccountBackup::Restored restored = backup.restore(names[i], paths[i]);
            EXPECT_TRUE(restored.ok) << restored.error.toStdString();
        }
    }
    for (const QString &name : names) {
        connection.ChangeDB(name);
        EXPECT_EQ(
            connection.GetValueFromSQL(QStringLiteral("SELECT Subvalue FROM T_Gbl_SysdataCw WHERE Subname = 'Company'"))
                .toString(),
            name);
    }
}

// The way back holds against other sessions. One in the account set is cut off by OFFLINE WITH ROLLBACK
// IMMEDIATE; one that comes back between the tool's statements (the product's own services reconnect at once)
// finds the database offline and cannot take it, so the restore goes through and leaves it open to all.
TEST_F(AccountBackupSimTest, ASecondSessionCannotBlockTheWayBack)
{
    QDir().mkpath(folder());
    QJsonObject s = scenario({ accountSet(QStringLiteral("Acct"), QStringLiteral("13.5")) }, version("2008R2"));
    // The simulator holds at the RESTORE statement until it is released, leaving the database
    // offline with the restore not yet run.
    s.insert(QStringLiteral("faults"),
             QJsonArray { QJsonObject { { "match", "^RESTORE DATABASE" }, { "hold", true } } });
    start(s);
    TADOConn tool;
    AccountBackup::Taken taken;
    {
        MasterConnection master(tool);
        taken = AccountBackup(master).take(QStringLiteral("Acct"), QStringLiteral("13.5"));
    }
    // Left connected in the account set, after changing it, so the way back has a session to cut
    // off.
    TADOConn stranger; // in the account set, as the failed upgrade left it
    stranger.ChangeDB(QStringLiteral("Acct"));
    stranger.ExecuteSQL(QStringLiteral("UPDATE T_Gbl_SysdataCw SET Subvalue = '15.5' WHERE Subname = 'DataVersion'"));

    AccountBackup::Restored restored;
    // The restore runs on another thread because it blocks at the hold. restored is only read
    // after join().
    std::thread wayBack([&] {
        MasterConnection master(tool);
        restored = AccountBackup(master).restore(QStringLiteral("Acct"), taken.path);
    });
    const bool held = sim->waitUntilHeld(); // offline, the restore not yet run
    EXPECT_TRUE(held);
    TADOConn comesBack;
    // The check is only meaningful when the simulator reached the hold; otherwise the database may
    // not be offline yet.
    if (held) {
        EXPECT_THROW(comesBack.ChangeDB(QStringLiteral("Acct")), ToolError) << "an offline database lets no one in";
    }
    sim->releaseHeld();
    wayBack.join();
    EXPECT_TRUE(restored.ok) << restored.error.toStdString();

    TADOConn after;
    EXPECT_EQ(after
                  .GetValueFromSQL(QStringLiteral(
                      "SELECT state_desc + N'/' + user_access_desc FROM sys.databases WHERE name = N'Acct'"))
                  .toString(),
              QStringLiteral("ONLINE/MULTI_USER"));
    after.ChangeDB(QStringLiteral("Acct"));
    EXPECT_EQ(
        after.GetValueFromSQL(QStringLiteral("SELECT Subvalue FROM T_Gbl_SysdataCw WHERE Subname = 'DataVersion'"))
            .toString(),
        QStringLiteral("13.5"));
}

// Each way the way back can fail leaves the account set in a state the message names, with what to run.
TEST_F(AccountBackupSimTest, AFailedWayBackSaysWhatItLeft)
{
    // Each case names its faults, which backup file is given, whether another session holds the
    // set in single-user mode, the state expected afterwards, the statements sent, and phrases the
    // failure text must contain.
    const struct
    {
        const char *label;
        QJsonArray faults;
        bool otherDatabasesBackup; // the file given holds the backup of another account set
        bool strangerHoldsSingleUser; // a session left holding the account set in single-user mode
        QString state; // sys.databases afterwards
        QStringList sent; // the way back's statements to the account set, by their telling words
        QStringList inText;
    } cases[] = {
        { "the backup of another account set",
          {},
          true,
          false,
          QStringLiteral("ONLINE/MULTI_USER"),
          { "HEADERONLY" },
          { QStringLiteral("数据库【Other】的备份"), QStringLiteral("账套没有任何改动") } },
        { "a restore failing part-way",
          { QJsonObject { { "match", "^RESTORE DATABASE" }, { "restoreFails", true } } },
          false,
          false,
          QStringLiteral("RESTORING/MULTI_USER"),
          { "HEADERONLY", "SET OFFLINE", "RESTORE DATABASE" },
          { QStringLiteral("RESTORING"), QStringLiteral("：\nRESTORE DATABASE [Acct] FROM DISK") } },
        { "a restore refused before it began",
          { QJsonObject { { "match", "^RESTORE DATABASE" }, { "error", "no room" }, { "number", 3257 } } },
          false,
          false,
          QStringLiteral("ONLINE/MULTI_USER"),
          { "HEADERONLY", "SET OFFLINE", "RESTORE DATABASE", "SET ONLINE" },
          { QStringLiteral("no room"), QStringLiteral("还原没有开始，账套仍是还原前的状态") } },
        { "a stranger holding the single-user slot",
          {},
          false,
          true,
          QStringLiteral("ONLINE/SINGLE_USER"),
          { "HEADERONLY", "SET OFFLINE" },
          { QStringLiteral("程序 账套升级工具"), QStringLiteral("账套现在的状态：ONLINE，SINGLE_USER"),
            QStringLiteral("ALTER DATABASE [Acct] SET OFFLINE WITH ROLLBACK IMMEDIATE\nRESTORE DATABASE") } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        QDir().mkpath(folder());
        QJsonObject s = scenario({ accountSet(QStringLiteral("Acct"), QStringLiteral("15.5")),
                                   accountSet(QStringLiteral("Other"), QStringLiteral("13.5")) },
                                 version("2008R2"));
        s.insert(QStringLiteral("faults"), c.faults);
        start(s);
        TADOConn tool;
        QString path;
        {
            MasterConnection master(tool);
            // For the first case, a backup of Other stands in as the file given for Acct.
            path = AccountBackup(master)
                       .take(c.otherDatabasesBackup ? QStringLiteral("Other") : QStringLiteral("Acct"),
                             QStringLiteral("13.5"))
                       .path;
        }
        TADOConn stranger;
        if (c.strangerHoldsSingleUser) {
            // The stranger puts the set in single-user mode and then enters it, taking the only
            // slot.
            stranger.ExecuteSQL(QStringLiteral("ALTER DATABASE [Acct] SET SINGLE_USER WITH ROLLBACK IMMEDIATE"));
            stranger.ChangeDB(QStringLiteral("Acct"));
        }
        // Only statements logged from here on, the restore's own, are counted.
        const qsizetype logStart = sim->loggedSql().size();
        AccountBackup::Restored restored;
        {
            MasterConnection master(tool);
            restored = AccountBackup(master).restore(QStringLiteral("Acct"), path);
        }
        EXPECT_FALSE(restored.ok);
        QStringList sent;
        // Each statement adds every listed word it contains, in the list's order. A case only
        // checks for HEADERONLY and then stops at the first step it reaches: a wrong file stops
        // after HEADERONLY, and a held slot stops after SET OFFLINE.
        for (const QString &sql : sim->loggedSql().mid(logStart)) {
            for (const char *word :
                 { "HEADERONLY", "SET OFFLINE", "RESTORE DATABASE", "SET ONLINE", "SINGLE_USER", "MULTI_USER" }) {
                if (sql.contains(QLatin1String(word)))
                    sent << QLatin1String(word);
            }
        }
        EXPECT_EQ(sent, c.sent);
        // The message is built from the set's name, the file and the result. It is checked for the
        // state left behind and the statements to run.
        const QString text = AccountBackup::restoreFailedText(QStringLiteral("Acct"), path, restored);
        for (const QString &part : c.inText)
            EXPECT_TRUE(text.contains(part)) << part.toStdString() << " in " << text.toStdString();
        TADOConn after;
        EXPECT_EQ(after
                      .GetValueFromSQL(QStringLiteral("SELECT state_desc + N'/' + user_access_desc FROM "
                                                      "sys.databases WHERE name = N'Acct'"))
                      .toString(),
                  c.state);
    }
}

// RESTORE over an existing database is for sysadmin, dbcreator and the database's owner; db_owner can take the
// backup but has no way back.
TEST_F(AccountBackupSimTest, WhoMayRestore)
{
    QJsonObject acct = accountSet(QStringLiteral("Acct"), QStringLiteral("13.5"));
    acct.insert(QStringLiteral("owner"), QStringLiteral("keeper"));
    QJsonObject s = scenario({ acct }, version("2008R2"));
    // A login with server roles and per-database roles. The default is none of either.
    const auto login = [](const char *name, const QJsonArray &roles, const QJsonObject &databases = {}) {
        return QJsonObject {
            { "name", name }, { "password", kPassword }, { "roles", roles }, { "databases", databases }
        };
    };
    s.insert(QStringLiteral("logins"),
             QJsonArray { QJsonObject { { "name", "sa" }, { "password", kPassword } },
                          login("creator", { "dbcreator" }), login("keeper", {}),
                          login("dbo", {}, { { "Acct", "db_owner" } }) });
    start(s);
    const struct
    {
        const char *login;
        bool may;
    } cases[] = { { "sa", true }, { "creator", true }, { "keeper", true }, { "dbo", false } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.login);
        // The login is saved before each TADOConn, which connects as the saved login.
        SaveConnectionString({ QStringLiteral("127.0.0.1"), QStringLiteral("master"), QString::fromLatin1(c.login),
                               kPassword, QStringLiteral("False") });
        TADOConn connection;
        MasterConnection master(connection);
        EXPECT_EQ(AccountBackup(master).mayRestore(QStringLiteral("Acct")), c.may);
    }
}

TEST_F(AccountBackupSimTest, AMissingBackupFileChangesNothing)
{
    QDir().mkpath(folder());
    start(scenario({ accountSet(QStringLiteral("Acct"), QStringLiteral("15.5")) }, version("2008R2")));
    TADOConn connection;
    MasterConnection master(connection);
    const QString missing = folder() + QStringLiteral("/gone.bak");
    // The server's own error for the missing file comes back in restored.error.
    const AccountBackup::Restored restored = AccountBackup(master).restore(QStringLiteral("Acct"), missing);
    EXPECT_FALSE(restored.ok);
    EXPECT_TRUE(restored.error.contains(QStringLiteral("Cannot open backup device"))) << restored.error.toStdString();
    // No ALTER DATABASE is sent, so the set is never taken offline or out of multi-user mode.
    EXPECT_TRUE(sim->loggedSql().filter(QStringLiteral("ALTER DATABASE")).isEmpty());
    EXPECT_EQ(connection.GetValueFromSQL(QStringLiteral("SELECT DATABASEPROPERTYEX(N'Acct', 'UserAccess')")).toString(),
              QStringLiteral("MULTI_USER"));
}

TEST_F(AccountBackupSimTest, FolderOfEachServerVersion)
{
    const QString configured = env.root() + QStringLiteral("/configured");
    QDir().mkpath(configured);
    // Every version in the list is checked with a configured key, with the server's default
    // folder, and with neither.
    for (const ServerVersion &server : serverVersions()) {
        const struct
        {
            const char *label;
            QStringList config;
            bool serverHasFolder;
            QString expected;
        } cases[] = {
            { "key", { QStringLiteral("BackupFolder=") + configured }, true, configured },
            { "server's default", {}, true, folder() },
            { "none", {}, false, QString() },
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(server.name) + ", " + c.label);
            // start() makes a fresh simulator for each case, so loggedSql holds only that case's
            // statements.
            start(scenario({ accountSet(QStringLiteral("Acct"), QStringLiteral("13.5")) }, server, c.serverHasFolder),
                  c.config);
            TADOConn connection;
            MasterConnection master(connection);
            EXPECT_EQ(AccountBackup(master).resolveFolder(), c.expected);
            // The server's property where it has one, the registry where it has not.
            const bool registryAsked = !sim->loggedSql().filter(QStringLiteral("xp_instance_regread")).isEmpty();
            // The registry is read only when no key is configured and the server either lacks the
            // default-path property or has no folder set. A configured key means no server lookup
            // at all.
            EXPECT_EQ(registryAsked, c.config.isEmpty() && !(server.hasDefaultBackupPath && c.serverHasFolder));
        }
    }
}

TEST_F(AccountBackupSimTest, ABackupTheServerRefusesNamesTheFolderAndChangesNothing)
{
    const QString missing = env.root() + QStringLiteral("/no-such-folder");
    // The configured folder does not exist.
    start(scenario({ accountSet(QStringLiteral("Acct"), QStringLiteral("13.5")) }, version("2008R2")),
          { QStringLiteral("BackupFolder=") + missing });
    TADOConn connection;
    MasterConnection master(connection);
    try {
        AccountBackup(master).take(QStringLiteral("Acct"), QStringLiteral("13.5"));
        FAIL() << "a backup into a missing folder passed";
    } catch (const ToolError &error) {
        // The message carries the server's operating-system error and the folder that was used.
        EXPECT_TRUE(error.message().contains(QStringLiteral("Operating system error 3"))) << error.what();
        EXPECT_TRUE(error.message().contains(QStringLiteral("备份文件夹：") + missing)) << error.what();
    }
    // A failed backup leaves the folder uncreated.
    EXPECT_FALSE(QDir(missing).exists());
}
