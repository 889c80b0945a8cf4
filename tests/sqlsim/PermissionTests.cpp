/*
 * Runs a table of statements, each as a chosen login, through tsql against one shared simulated
 * server, and compares the server's messages and whether the batch went on with the SQL Server
 * behaviour each case records. SetUpTestSuite builds that server once, from richScenario plus five
 * extra logins, with data and backup folders in a temporary directory, and takes an sa backup of
 * AcctA that the restore cases read. Every case runs against the same server, so whatever one case
 * changes there is still in place for the cases after it. A separate test checks that a default
 * database without a user for the login refuses an ODBC login.
 */
#include "RawOdbc.h"
#include "SimTestSupport.h"
#include "tests/support/SimServer.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Logins with and without rights, as SQL Server checks them: server roles (sysadmin, dbcreator) and users of a
// database (db_owner, db_backupoperator, a plain user). A login whose scenario entry names no roles is sysadmin.
// Seen through tsql: number, severity, state, text, and whether the rest of the batch ran.

namespace {

// "number/severity/state:text" of the server's messages, without the ones every login and backup brings.
QStringList refusals(const QByteArray &output)
{
    QStringList out;
    // tsqlMessages yields lines such as "262/14/1:text", so matching the number with its trailing
    // slash drops 4035 but would keep a 40350; the order of the remaining messages is kept because
    // the expected lists are compared position by position.
    for (const QString &m : tsqlMessages(output))
        if (!m.startsWith(QLatin1String("4035/")) && !m.startsWith(QLatin1String("3014/")))
            out << m;
    return out;
}

struct PermissionCase
{
    // Also becomes the gtest parameter name through the instantiation's name generator, so it must
    // be unique and usable as an identifier.
    const char *name;
    const char *login;
    const char *statement; // in master, followed in the same batch by SELECT N'ran after'
    // Compared exactly after refusals() filters the output; an empty list means the statement
    // passed with no message left.
    QStringList expected;
    bool after; // the rest of the batch ran
};

class PermissionTest : public ::testing::TestWithParam<PermissionCase>
{
protected:
    // Runs once before the first case, and the server and folder live in statics until
    // TearDownTestSuite, so each case costs only a tsql run.
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        QJsonObject scenario = richScenario();
        // Both folders get a trailing slash, while %DIR% in the statements is replaced by the path
        // without one, which is why the statements write "%DIR%/name".
        scenario.insert("dataFolder", dir->path() + "/");
        scenario.insert("backupFolder", dir->path() + "/");
        // Starts from the scenario's own logins so that sa, used below for the backup, is kept;
        // the new entries are only appended.
        QJsonArray logins = scenario.value("logins").toArray();
        // Every extra login shares the password Pw1!, which is also the password each case passes
        // to runTsql.
        auto login = [](const char *name, QJsonArray roles, QJsonObject databases) {
            return QJsonObject {
                { "name", name }, { "password", "Pw1!" }, { "roles", roles }, { "databases", databases }
            };
        };
        logins.append(login("owner", {}, { { "AcctA", "db_owner" } }));
        logins.append(login("operator", {}, { { "AcctA", "db_backupoperator" } }));
        // clerk is a user in AcctA and MorvexSystem but not in AcctB, which is what the 916 and
        // 4060 expectations rely on.
        logins.append(login("clerk", {}, { { "AcctA", "user" }, { "MorvexSystem", "user" } }));
        logins.append(login("creator", { "dbcreator" }, {}));
        // No roles or databases keys at all: the expected empty refusal list of
        // restore_over_by_login_without_roles shows this login is treated as sysadmin.
        logins.append(QJsonObject { { "name", "legacy" }, { "password", "Pw1!" } });
        scenario.insert("logins", logins);
        // Built only after the login list is written back at 56; the server reads its logins from
        // the scenario it is given.
        sim = new SimServer(scenario);
        RawOdbc sa;
        sa.connect(sim->odbcConnectionString("sa", "Passw0rd!"));
        // WITH INIT overwrites any earlier file, and the resulting AcctA.bak is the source of both
        // the REPLACE restores and the restore into Fresh.
        sa.run("BACKUP DATABASE [AcctA] TO DISK = N'" + dir->path() + "/AcctA.bak' WITH INIT");
    }
    static void TearDownTestSuite()
    {
        // The server is deleted before the folder that holds its data and backup files; both
        // pointers are reset so a later suite setup starts from null.
        delete sim;
        delete dir;
        sim = nullptr;
        dir = nullptr;
    }
    static SimServer *sim;
    static QTemporaryDir *dir;
};
SimServer *PermissionTest::sim = nullptr;
QTemporaryDir *PermissionTest::dir = nullptr;

TEST_P(PermissionTest, RefusesAsSqlServer)
{
    const PermissionCase &c = GetParam();
    // Each occurrence of %DIR% becomes the temporary path, for example "N'%DIR%/o.bak'" becomes
    // "N'<path>/o.bak'".
    const QString statement = QString::fromUtf8(c.statement).replace(QStringLiteral("%DIR%"), dir->path());
    // The marker SELECT shares the batch with the statement, and "go" ends the batch, so the
    // marker shows whether the server went on after the statement's messages.
    const QByteArray output = runTsql(sim->port(), statement + "\nSELECT N'ran after' AS b\ngo\n",
                                      QString::fromUtf8(c.login), QStringLiteral("Pw1!"));
    EXPECT_EQ(refusals(output), c.expected) << output.toStdString();
    // True for every refusal except 916, which ends the batch before the marker SELECT can run.
    EXPECT_EQ(output.contains("ran after"), c.after) << output.toStdString();
}

const QString restoreOver = QStringLiteral("RESTORE DATABASE [AcctA] FROM DISK = N'%DIR%/AcctA.bak' WITH REPLACE");
// Shared by the four cases in which clerk names or uses AcctB, where that login has no user.
const QString denied916 = QStringLiteral("916/14/1:The server principal \"clerk\" is not able to access the database "
                                         "\"AcctB\" under the current security context.");

// Cases run in the order listed against the one server; the restores with REPLACE overwrite AcctA
// from the backup taken at setup, and the name generator uses each case's name field.
INSTANTIATE_TEST_SUITE_P(
    Simulator, PermissionTest,
    ::testing::Values(
        // BACKUP: sysadmin, db_owner, db_backupoperator.
        PermissionCase { "backup_by_db_owner",
                         "owner",
                         "BACKUP DATABASE [AcctA] TO DISK = N'%DIR%/o.bak' WITH COPY_ONLY, INIT",
                         {},
                         true },
        PermissionCase { "backup_by_backup_operator",
                         "operator",
                         "BACKUP DATABASE [AcctA] TO DISK = N'%DIR%/b.bak' WITH COPY_ONLY, INIT",
                         {},
                         true },
        PermissionCase { "backup_by_plain_user",
                         "clerk",
                         "BACKUP DATABASE [AcctA] TO DISK = N'%DIR%/c.bak' WITH COPY_ONLY, INIT",
                         { "262/14/1:BACKUP DATABASE permission denied in database 'AcctA'.",
                           "3013/16/1:BACKUP DATABASE is terminating abnormally." },
                         true },
        // RESTORE over an existing database: sysadmin, dbcreator, the owner; a db_owner member may not.
        PermissionCase { "restore_over_by_db_owner",
                         "owner",
                         "RESTORE DATABASE [AcctA] FROM DISK = N'%DIR%/AcctA.bak' WITH REPLACE",
                         { "3110/14/1:User does not have permission to RESTORE database 'AcctA'.",
                           "3013/16/1:RESTORE DATABASE is terminating abnormally." },
                         true },
        PermissionCase { "restore_over_by_dbcreator",
                         "creator",
                         "RESTORE DATABASE [AcctA] FROM DISK = N'%DIR%/AcctA.bak' WITH REPLACE",
                         {},
                         true },
        PermissionCase { "restore_over_by_login_without_roles",
                         "legacy",
                         "RESTORE DATABASE [AcctA] FROM DISK = N'%DIR%/AcctA.bak' WITH REPLACE",
                         {},
                         true },
        PermissionCase { "restore_new_by_plain_user",
                         "clerk",
                         "RESTORE DATABASE [Fresh] FROM DISK = N'%DIR%/AcctA.bak' WITH MOVE N'AcctA' TO "
                         "N'%DIR%/Fresh.mdf', MOVE N'AcctA_log' TO N'%DIR%/Fresh.ldf'",
                         { "262/14/1:CREATE DATABASE permission denied in database 'master'.",
                           "3013/16/1:RESTORE DATABASE is terminating abnormally." },
                         true },
        // ALTER DATABASE and sp_dbcmptlevel: db_owner may, a plain user may not.
        PermissionCase { "alter_database_by_db_owner", "owner", "ALTER DATABASE [AcctA] SET MULTI_USER", {}, true },
        PermissionCase { "alter_database_by_plain_user",
                         "clerk",
                         "ALTER DATABASE [AcctA] SET SINGLE_USER WITH ROLLBACK IMMEDIATE",
                         { "5011/14/9:User does not have permission to alter database 'AcctA', the database does not "
                           "exist, or the database is not in a state that allows access checks.",
                           "5069/16/1:ALTER DATABASE statement failed." },
                         true },
        PermissionCase { "compatibility_level_by_db_owner", "owner", "EXEC sp_dbcmptlevel [AcctA], 100", {}, true },
        PermissionCase { "compatibility_level_by_plain_user",
                         "clerk",
                         "EXEC sp_dbcmptlevel [AcctA], 100",
                         { "15247/16/1:User does not have permission to perform this action." },
                         true },
        // The registry: without sysadmin the output stays NULL, with an informational message.
        PermissionCase { "registry_without_sysadmin",
                         "owner",
                         "DECLARE @d nvarchar(512)\nEXEC master.dbo.xp_instance_regread N'HKEY_LOCAL_MACHINE', "
                         "N'Software\\Microsoft\\MSSQLServer\\MSSQLServer', N'BackupDirectory', @d OUTPUT\n"
                         "IF @d IS NOT NULL RAISERROR(N'the folder was read', 16, 1)",
                         { "22001/1/1:RegOpenKeyEx() returned error 5, 'Access is denied.'" },
                         true },
        // A database without a user for the login: 916, and the batch ends.
        PermissionCase { "use_without_user", "clerk", "USE [AcctB]", { denied916 }, false },
        PermissionCase { "name_without_user", "clerk", "SELECT * FROM AcctB..T_Gbl_SysdataCw", { denied916 }, false },
        // The used space that the upgrade reads: any user of the database may read it, others cannot get in.
        PermissionCase { "space_used_by_plain_user",
                         "clerk",
                         "USE [AcctA] SELECT SUM(CAST(FILEPROPERTY(name, 'SpaceUsed') AS bigint)) AS pages FROM "
                         "sys.database_files WHERE type = 0",
                         {},
                         true },
        PermissionCase { "space_used_without_user",
                         "clerk",
                         "USE [AcctB] SELECT SUM(CAST(FILEPROPERTY(name, 'SpaceUsed') AS bigint)) AS pages FROM "
                         "sys.database_files WHERE type = 0",
                         { denied916 },
                         false },
        PermissionCase { "database_files_named_without_user",
                         "clerk",
                         "SELECT COUNT(*) AS files FROM AcctB.sys.database_files",
                         { denied916 },
                         false },
        // The product's procedures: EXECUTE is granted to nobody.
        PermissionCase { "product_procedure_by_plain_user",
                         "clerk",
                         "EXEC MorvexSystem..P_Gbl_GetAccountsInfo",
                         { "229/14/5:The EXECUTE permission was denied on the object 'P_Gbl_GetAccountsInfo', "
                           "database 'MorvexSystem', schema 'dbo'." },
                         true },
        PermissionCase { "truncate_by_plain_user",
                         "clerk",
                         "TRUNCATE TABLE AcctA..Dlyndx",
                         { "1088/16/7:Cannot find the object \"Dlyndx\" because it does not exist or you do not have "
                           "permissions." },
                         true },
        PermissionCase { "truncate_by_db_owner", "owner", "TRUNCATE TABLE AcctA..Dlyndx", {}, true }),
    [](const auto &info) { return std::string(info.param.name); });

// A login's default database without a user for it refuses the login; with one, the login works.
TEST_F(PermissionTest, LoginToADatabaseWithoutAUser)
{
    // The third argument of odbcConnectionString sets the login's default database; with AcctB the
    // connection must fail.
    RawOdbc refused;
    EXPECT_FALSE(SQL_SUCCEEDED(refused.connect(sim->odbcConnectionString("clerk", "Pw1!", "AcctB"))));
    // Native error numbers are collected as text, so a failure prints every diagnostic the driver
    // returned, not only whether 4060 was among them.
    QStringList natives;
    for (const auto &d : refused.connectionDiagnostics())
        natives << QString::number(d.native);
    EXPECT_TRUE(natives.contains("4060")) << natives.join(',').toStdString();
    RawOdbc admitted;
    // The same login and password succeed with AcctA, which shows the refusal above comes from the
    // missing user, not from the credentials.
    EXPECT_TRUE(SQL_SUCCEEDED(admitted.connect(sim->odbcConnectionString("clerk", "Pw1!", "AcctA"))));
}

} // namespace
