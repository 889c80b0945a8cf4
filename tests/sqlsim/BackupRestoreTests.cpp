#include "RawOdbc.h"
#include "SimTestSupport.h"
#include "tests/support/SimServer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

// BACKUP and RESTORE DATABASE as SQL Server answers them: every refusal with its number, severity, state and text
// as FreeTDS reports them, the batch going on after it, and nothing changed by a refused statement.

namespace {

const QString kTerminated = QStringLiteral("3013/16/1:RESTORE DATABASE is terminating abnormally.");
const QString kBackupTerminated = QStringLiteral("3013/16/1:BACKUP DATABASE is terminating abnormally.");
const QString kPlanning = QStringLiteral(
    "3119/16/1:Problems were identified while planning for the RESTORE statement. Previous messages provide details.");
const QString kWindowsData
    = QStringLiteral("C:\\Program Files\\Microsoft SQL Server\\MSSQL10_50.MSSQLSERVER\\MSSQL\\DATA\\");

QJsonObject systemContents()
{
    return QJsonObject {
        { "SysConfig", QJsonArray { QJsonObject { { "SubName", "VersionNodetail" }, { "SubValue", "20161117" } } } },
        { "Account", QJsonArray {} },
        { "LoginUser", QJsonArray {} }
    };
}

void writeJson(const QString &path, const QJsonObject &doc)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QJsonDocument(doc).toJson());
}

QJsonObject readJson(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

// The basic server (AcctA, AcctB, no system database), a folder for files and backups, and three backups in it:
// sys.bak (MorvexSystem), acct.bak (AcctA) and bare.bak (no file list).
class BackupRestoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = dir.path();
        writeJson(folder + "/sys.bak", SimServer::backupDocument("MorvexSystem", systemContents()));
        writeJson(folder + "/acct.bak", SimServer::backupDocument("AcctA", {}));
        writeJson(folder + "/bare.bak", systemContents());
    }

    void start(QJsonObject scenario = SimServer::basicScenario()) { sim = std::make_unique<SimServer>(scenario); }

    // The script with %F replaced by the folder, run through tsql; the messages it brought.
    QStringList messages(QString script, QByteArray *output = nullptr)
    {
        const QByteArray out = runTsql(sim->port(), script.replace("%F", folder));
        if (output)
            *output = out;
        return tsqlMessages(out);
    }

    QStringList expand(QStringList lines) const
    {
        for (QString &l : lines)
            l.replace("%F", folder);
        return lines;
    }

    QTemporaryDir dir;
    QString folder;
    std::unique_ptr<SimServer> sim;
};

struct RefusalCase
{
    const char *name;
    const char *statement; // %F: the test's folder
    QStringList expected;
    const char *existingFile = nullptr; // created in the folder before the statement
};

class RestoreRefusalTest : public BackupRestoreTest, public ::testing::WithParamInterface<RefusalCase>
{
};

const char *const kGoodMoves = "MOVE N'MorvexSystem' TO N'%F/MorvexSystem.mdf', MOVE N'MorvexSystem_Log' TO "
                               "N'%F/MorvexSystem.ldf'";

TEST_P(RestoreRefusalTest, RefusesAsSqlServerAndGoesOnWithTheBatch)
{
    const RefusalCase &c = GetParam();
    if (c.existingFile) {
        QFile f(folder + "/" + c.existingFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("kept");
    }
    start();
    QByteArray output;
    const QString statement = QString::fromUtf8(c.statement).replace("%M", kGoodMoves);
    EXPECT_EQ(messages(statement
                           + "\nSELECT N'went on' AS a, COUNT(*) AS n FROM master..sysdatabases\ngo\n"
                             "IF @@TRANCOUNT > 0 ROLLBACK\ngo\n",
                       &output),
              expand(c.expected));
    EXPECT_TRUE(output.contains("went on\t6")) << "the batch goes on, no database added:\n" << output.toStdString();
    EXPECT_FALSE(QFile::exists(folder + "/MorvexSystem.mdf"));
    if (c.existingFile) {
        QFile f(folder + "/" + c.existingFile);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), "kept");
    }
    // AcctA is what it was.
    RawOdbc odbc;
    ASSERT_TRUE(SQL_SUCCEEDED(odbc.connect(sim->odbcConnectionString("sa", "Passw0rd!", "AcctA"))));
    EXPECT_EQ(odbc.value("SELECT Subvalue FROM T_Gbl_SysdataCw WHERE Subname = 'DataVersion'"), "13.5");
}

INSTANTIATE_TEST_SUITE_P(
    Simulator, RestoreRefusalTest,
    ::testing::Values(
        RefusalCase { "logical_name_not_in_backup",
                      "RESTORE DATABASE [MorvexSystem] FROM DISK = N'%F/sys.bak' WITH MOVE N'MorvexSystem' TO "
                      "N'%F/MorvexSystem.mdf', MOVE N'MorvexSystem_Data_Log' TO N'%F/MorvexSystem.ldf'",
                      { "3234/16/2:Logical file 'MorvexSystem_Data_Log' is not part of database 'MorvexSystem'. Use "
                        "RESTORE FILELISTONLY to list the logical file names.",
                        kTerminated } },
        RefusalCase {
            "target_folder_missing",
            "RESTORE DATABASE [MorvexSystem] FROM DISK = N'%F/sys.bak' WITH MOVE N'MorvexSystem' TO "
            "N'%F/nowhere/MorvexSystem.mdf', MOVE N'MorvexSystem_Log' TO N'%F/MorvexSystem.ldf'",
            { "5133/16/1:Directory lookup for the file \"%F/nowhere/MorvexSystem.mdf\" failed with the operating "
              "system "
              "error 3(The system cannot find the path specified.).",
              "3156/16/3:File 'MorvexSystem' cannot be restored to '%F/nowhere/MorvexSystem.mdf'. Use WITH MOVE to "
              "identify a valid location for the file.",
              kPlanning, kTerminated } },
        RefusalCase {
            "no_move_leaves_the_files_where_the_backup_had_them",
            "RESTORE DATABASE [MorvexSystem] FROM DISK = N'%F/sys.bak'",
            { "5133/16/1:Directory lookup for the file \"" + kWindowsData
                  + "MorvexSystem.mdf\" failed with the operating system error 3(The system cannot find the path "
                    "specified.).",
              "3156/16/3:File 'MorvexSystem' cannot be restored to '" + kWindowsData
                  + "MorvexSystem.mdf'. Use WITH MOVE to identify a valid location for the file.",
              "5133/16/1:Directory lookup for the file \"" + kWindowsData
                  + "MorvexSystem_Log.ldf\" failed with the operating system error 3(The system cannot find the path "
                    "specified.).",
              "3156/16/3:File 'MorvexSystem_Log' cannot be restored to '" + kWindowsData
                  + "MorvexSystem_Log.ldf'. Use WITH MOVE to identify a valid location for the file.",
              kPlanning, kTerminated } },
        RefusalCase { "target_file_exists_without_replace",
                      "RESTORE DATABASE [MorvexSystem] FROM DISK = N'%F/sys.bak' WITH %M",
                      { "3142/16/1:File \"MorvexSystem_Log\" cannot be restored over the existing "
                        "\"%F/MorvexSystem.ldf\". Reissue the RESTORE statement using WITH REPLACE to overwrite "
                        "pre-existing files, or WITH MOVE to identify an alternate location.",
                        kPlanning, kTerminated },
                      "MorvexSystem.ldf" },
        RefusalCase { "inside_a_user_transaction",
                      "BEGIN TRANSACTION\nRESTORE DATABASE [MorvexSystem] FROM DISK = N'%F/sys.bak' WITH %M",
                      { "3021/16/0:Cannot perform a backup or restore operation within a transaction.", kTerminated } },
        RefusalCase { "backup_file_missing",
                      "RESTORE DATABASE [MorvexSystem] FROM DISK = N'%F/none.bak' WITH %M",
                      { "3201/16/2:Cannot open backup device '%F/none.bak'. Operating system error 2(The system "
                        "cannot find the file specified.).",
                        kTerminated } },
        RefusalCase { "backup_without_file_list",
                      "RESTORE DATABASE [MorvexSystem] FROM DISK = N'%F/bare.bak' WITH %M",
                      { "3241/16/0:The media family on device '%F/bare.bak' is incorrectly formed. SQL Server "
                        "cannot process this media family.",
                        kTerminated } },
        RefusalCase { "checksum_the_backup_lacks",
                      "RESTORE DATABASE [MorvexSystem] FROM DISK = N'%F/sys.bak' WITH %M, CHECKSUM",
                      { "3187/16/1:RESTORE WITH CHECKSUM cannot be specified because the backup set does not contain "
                        "checksum information.",
                        kTerminated } },
        RefusalCase { "files_of_another_database",
                      "RESTORE DATABASE [AcctCopy] FROM DISK = N'%F/acct.bak'",
                      { "1834/16/1:The file '" + kWindowsData
                            + "AcctA.mdf' cannot be overwritten.  It is being used by database 'AcctA'.",
                        "3156/16/4:File 'AcctA' cannot be restored to '" + kWindowsData
                            + "AcctA.mdf'. Use WITH MOVE to identify a valid location for the file.",
                        "1834/16/1:The file '" + kWindowsData
                            + "AcctA_Log.ldf' cannot be overwritten.  It is being used by database 'AcctA'.",
                        "3156/16/4:File 'AcctA_Log' cannot be restored to '" + kWindowsData
                            + "AcctA_Log.ldf'. Use WITH MOVE to identify a valid location for the file.",
                        kPlanning, kTerminated } },
        RefusalCase { "same_database_without_replace",
                      "RESTORE DATABASE [AcctA] FROM DISK = N'%F/acct.bak'",
                      { "3159/16/1:The tail of the log for the database \"AcctA\" has not been backed up. Use BACKUP "
                        "LOG WITH NORECOVERY to backup the log if it contains work you do not want to lose. Use the "
                        "WITH REPLACE or WITH STOPAT clause of the RESTORE statement to just overwrite the contents "
                        "of the log.",
                        kTerminated } },
        RefusalCase { "other_database_without_replace",
                      "RESTORE DATABASE [AcctA] FROM DISK = N'%F/sys.bak'",
                      { "3154/16/4:The backup set holds a backup of a database other than the existing 'AcctA' "
                        "database.",
                        kTerminated } },
        RefusalCase { "restoring_session_in_the_database",
                      "USE [AcctA]\nRESTORE DATABASE [AcctA] FROM DISK = N'%F/acct.bak' WITH REPLACE",
                      { "3102/16/1:RESTORE cannot process database 'AcctA' because it is in use by this session. It "
                        "is recommended that the master database be used when performing this operation.",
                        kTerminated } }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(BackupRestoreTest, ARestoreCreatesItsFilesAndReplacesThemOnlyWhenAskedTo)
{
    start();
    const QString restore = QStringLiteral("RESTORE DATABASE [MorvexSystem] FROM DISK = N'%F/sys.bak' WITH ")
        + QString::fromUtf8(kGoodMoves);
    EXPECT_EQ(messages(restore + "\ngo\n"),
              expand({ "4035/0/1:Processed 328 pages for database 'MorvexSystem', file 'MorvexSystem' on file 1.",
                       "4035/0/1:Processed 2 pages for database 'MorvexSystem', file 'MorvexSystem_Log' on file 1.",
                       "3014/0/1:RESTORE DATABASE successfully processed 330 pages in 0.021 seconds (122.698 "
                       "MB/sec)." }));
    EXPECT_TRUE(QFile::exists(folder + "/MorvexSystem.mdf"));
    EXPECT_TRUE(QFile::exists(folder + "/MorvexSystem.ldf"));

    QByteArray output;
    messages("RESTORE FILELISTONLY FROM DISK = N'%F/sys.bak'\ngo\n", &output);
    EXPECT_TRUE(output.contains("MorvexSystem\t" + kWindowsData.toUtf8() + "MorvexSystem.mdf\tD"))
        << output.toStdString();
    EXPECT_TRUE(output.contains("MorvexSystem_Log\t" + kWindowsData.toUtf8() + "MorvexSystem_Log.ldf\tL"));

    // Dropped by hand, its files left behind: only REPLACE restores over them.
    sim->start();
    EXPECT_EQ(messages(restore + "\ngo\n").value(0).left(4), "3142");
    EXPECT_EQ(messages(restore + ", REPLACE\ngo\n").value(2).left(4), "3014");
    RawOdbc odbc;
    ASSERT_TRUE(SQL_SUCCEEDED(odbc.connect(sim->odbcConnectionString("sa", "Passw0rd!"))));
    EXPECT_EQ(odbc.value("SELECT SubValue FROM MorvexSystem..SysConfig"), "20161117");
    const QJsonObject dumped = sim->dump().value("systemDatabase").toObject();
    EXPECT_EQ(dumped.value("files").toArray().at(1).toObject().value("path").toString(), folder + "/MorvexSystem.ldf")
        << "the database keeps where its files were placed";
}

struct BackupRefusal
{
    const char *name;
    const char *statement;
    QStringList expected;
};

class BackupRefusalTest : public BackupRestoreTest, public ::testing::WithParamInterface<BackupRefusal>
{
};

TEST_P(BackupRefusalTest, RefusesAsSqlServerAndWritesNothing)
{
    start();
    QByteArray output;
    EXPECT_EQ(messages(QString::fromUtf8(GetParam().statement) + "\nSELECT N'went on' AS a\ngo\n", &output),
              expand(GetParam().expected));
    EXPECT_TRUE(output.contains("went on")) << output.toStdString();
    EXPECT_FALSE(QFile::exists(folder + "/a.bak"));
}

INSTANTIATE_TEST_SUITE_P(
    Simulator, BackupRefusalTest,
    ::testing::Values(
        BackupRefusal { "folder_missing",
                        "BACKUP DATABASE [AcctA] TO DISK = N'%F/nowhere/a.bak' WITH COPY_ONLY, INIT, CHECKSUM",
                        { "3201/16/1:Cannot open backup device '%F/nowhere/a.bak'. Operating system error 3(The "
                          "system cannot find the path specified.).",
                          kBackupTerminated } },
        BackupRefusal {
            "inside_a_user_transaction",
            "BEGIN TRAN\nBACKUP DATABASE [AcctA] TO DISK = N'%F/a.bak' WITH COPY_ONLY, INIT, CHECKSUM\n"
            "ROLLBACK",
            { "3021/16/0:Cannot perform a backup or restore operation within a transaction.", kBackupTerminated } },
        BackupRefusal { "database_missing",
                        "BACKUP DATABASE [Nowhere] TO DISK = N'%F/a.bak' WITH COPY_ONLY, INIT, CHECKSUM",
                        { "911/16/11:Database 'Nowhere' does not exist. Make sure that the name is entered correctly.",
                          kBackupTerminated } }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(BackupRestoreTest, ABackupHoldsTheDatabaseAsItWasAndRestoresIt)
{
    QJsonObject scenario = SimServer::basicScenario();
    QJsonArray databases = scenario.value("databases").toArray();
    QJsonObject acct = databases[0].toObject();
    acct.insert("tables",
                QJsonArray { QJsonObject { { "name", "Items" },
                                           { "columns", QJsonArray { "Name", "Qty" } },
                                           { "types", QJsonArray { "text", "int" } },
                                           { "rows", QJsonArray { QJsonArray { "pen", 3 } } } } });
    databases[0] = acct;
    scenario.insert("databases", databases);
    start(scenario);
    RawOdbc odbc;
    ASSERT_TRUE(SQL_SUCCEEDED(odbc.connect(sim->odbcConnectionString("sa", "Passw0rd!"))));
    const QString backup = QStringLiteral("BACKUP DATABASE [AcctA] TO DISK = N'%1' WITH COPY_ONLY, INIT, CHECKSUM")
                               .arg(folder + "/a.bak");
    ASSERT_EQ(render(odbc.run(backup)), QStringList { "rows=-1" });

    const QJsonObject file = readJson(folder + "/a.bak");
    EXPECT_EQ(file.value("backupOf").toString(), "AcctA");
    EXPECT_EQ(file.value("sysdata").toArray().at(1).toObject().value("Subvalue").toString(), "13.5");
    EXPECT_EQ(file.value("users").toArray().size(), 2);
    EXPECT_EQ(file.value("tables").toArray().at(0).toObject().value("rows").toArray().at(0).toArray().at(1).toInt(), 3);
    EXPECT_EQ(file.value("files").toArray().size(), 2);

    // The scripts move it on; the restore without REPLACE is refused, with REPLACE it brings 13.5 back.
    odbc.run("UPDATE AcctA..T_Gbl_SysdataCw SET Subvalue = '16.5' WHERE Subname = 'DataVersion'\n"
             "UPDATE AcctA..Items SET Qty = 0");
    const QString restore = QStringLiteral("RESTORE DATABASE [AcctA] FROM DISK = N'%1'").arg(folder + "/a.bak");
    EXPECT_EQ(render(odbc.run(restore)).value(0).left(10), "error=3159");
    EXPECT_EQ(render(odbc.run(restore + " WITH REPLACE, CHECKSUM")), QStringList { "rows=-1" });
    EXPECT_EQ(odbc.value("SELECT Subvalue FROM AcctA..T_Gbl_SysdataCw WHERE Subname = 'DataVersion'"), "13.5");
    EXPECT_EQ(odbc.value("SELECT Qty FROM AcctA..Items"), "3");
    EXPECT_EQ(odbc.value("SELECT dbid FROM master..sysdatabases WHERE name = 'AcctA'"), "5") << "same database id";

    // Without INIT a second backup is appended: FILE = 2 restores it, the first stays the default.
    odbc.run("UPDATE AcctA..Items SET Qty = 7");
    odbc.run(QStringLiteral("BACKUP DATABASE [AcctA] TO DISK = N'%1' WITH COPY_ONLY").arg(folder + "/a.bak"));
    odbc.run(restore + " WITH REPLACE, FILE = 2");
    EXPECT_EQ(odbc.value("SELECT Qty FROM AcctA..Items"), "7");
    odbc.run(restore + " WITH REPLACE");
    EXPECT_EQ(odbc.value("SELECT Qty FROM AcctA..Items"), "3");
    EXPECT_EQ(render(odbc.run(restore + " WITH REPLACE, CHECKSUM, FILE = 2")).value(0).left(10), "error=3187")
        << "the appended backup was taken without CHECKSUM";
    // INIT starts the file anew.
    odbc.run(backup);
    EXPECT_FALSE(readJson(folder + "/a.bak").contains("appended"));
}

TEST_F(BackupRestoreTest, DefaultBackupFolderByServerVersionAndRegistry)
{
    struct Case
    {
        const char *productVersion;
        const char *backupFolder;
        const char *property; // SERVERPROPERTY('InstanceDefaultBackupPath')
        const char *registry; // xp_instance_regread ... BackupDirectory
    };
    const Case cases[] = {
        { "10.50.4000.0", "D:\\Backup", "<NULL>", "D:\\Backup" },
        { "14.0.1000.169", "D:\\Backup", "<NULL>", "D:\\Backup" },
        { "15.0.2000.5", "D:\\Backup", "D:\\Backup", "D:\\Backup" },
        { "16.0.1000.6", nullptr, "<NULL>", "<NULL>" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.productVersion);
        QJsonObject scenario = SimServer::basicScenario();
        scenario.insert("productVersion", c.productVersion);
        if (c.backupFolder)
            scenario.insert("backupFolder", c.backupFolder);
        start(scenario);
        RawOdbc odbc;
        ASSERT_TRUE(SQL_SUCCEEDED(odbc.connect(sim->odbcConnectionString("sa", "Passw0rd!"))));
        EXPECT_EQ(odbc.value("SELECT SERVERPROPERTY('InstanceDefaultBackupPath')"), c.property);
        EXPECT_EQ(odbc.value("DECLARE @dir nvarchar(4000)\nEXEC master.dbo.xp_instance_regread N'HKEY_LOCAL_MACHINE', "
                             "N'Software\\Microsoft\\MSSQLServer\\MSSQLServer', N'BackupDirectory', @dir OUTPUT\n"
                             "SELECT @dir AS BackupDirectory"),
                  c.registry);
        const QStringList table = render(odbc.run("EXEC master..xp_instance_regread N'HKEY_LOCAL_MACHINE', "
                                                  "N'Software\\Microsoft\\MSSQLServer\\MSSQLServer', "
                                                  "N'BackupDirectory'"));
        EXPECT_EQ(table,
                  QStringList { c.backupFolder ? QStringLiteral("Value,Data:BackupDirectory,%1").arg(c.registry)
                                               : QStringLiteral("Value,Data:") });
    }
}

// ---- single-user mode

class SingleUserTest : public BackupRestoreTest
{
protected:
    std::unique_ptr<RawOdbc> connect(const QString &database)
    {
        auto odbc = std::make_unique<RawOdbc>();
        last = odbc->connect(sim->odbcConnectionString("sa", "Passw0rd!", database));
        return odbc;
    }
    SQLRETURN last = SQL_SUCCESS;
};

TEST_F(SingleUserTest, RollbackImmediateDropsTheOthersAndKeepsTheDatabaseForOne)
{
    start();
    auto reader = connect("AcctA");
    auto writer = connect("AcctA");
    auto elsewhere = connect("AcctB");
    auto admin = connect("master");
    writer->run("BEGIN TRAN\nUPDATE T_Gbl_SysdataCw SET Subvalue = '99.9' WHERE Subname = 'DataVersion'");

    QByteArray output;
    EXPECT_EQ(messages("ALTER DATABASE [AcctA] SET SINGLE_USER\ngo\n"),
              (QStringList { "5070/16/2:Database state cannot be changed while other users are using the database "
                             "'AcctA'",
                             "5069/16/1:ALTER DATABASE statement failed." }))
        << "without ROLLBACK IMMEDIATE the others keep the database";
    EXPECT_FALSE(reader->connectionDead());

    EXPECT_EQ(render(admin->run("ALTER DATABASE [AcctA] SET SINGLE_USER WITH ROLLBACK IMMEDIATE")),
              QStringList { "rows=-1" });
    reader->run("SELECT 1");
    writer->run("SELECT 1");
    EXPECT_TRUE(reader->connectionDead());
    EXPECT_TRUE(writer->connectionDead());
    EXPECT_EQ(elsewhere->value("SELECT DB_NAME()"), "AcctB") << "other databases' connections stay";
    EXPECT_EQ(admin->value("SELECT DATABASEPROPERTYEX(N'AcctA', 'UserAccess')"), "SINGLE_USER");
    EXPECT_EQ(admin->value("SELECT Subvalue FROM AcctA..T_Gbl_SysdataCw WHERE Subname = 'DataVersion'"), "13.5")
        << "the dropped connection's transaction was rolled back";

    // The first connection into the database is its one user; every further one is refused.
    auto single = connect("AcctA");
    ASSERT_TRUE(SQL_SUCCEEDED(last));
    auto second = connect("AcctA");
    EXPECT_FALSE(SQL_SUCCEEDED(last));
    QStringList natives;
    for (const auto &d : second->connectionDiagnostics())
        natives << QString::number(d.native) + ":" + d.message.section(']', -1);
    EXPECT_TRUE(natives.contains("924:Database 'AcctA' is already open and can only have one user at a time."))
        << natives.join('|').toStdString();
    EXPECT_EQ(render(admin->run("USE [AcctA]\nSELECT 'not reached' AS x")),
              QStringList { "error=924:Database 'AcctA' is already open and can only have one user at a time." });
    EXPECT_EQ(messages("RESTORE DATABASE [AcctA] FROM DISK = N'" + folder + "/acct.bak' WITH REPLACE\ngo\n"),
              (QStringList { "3101/16/1:Exclusive access could not be obtained because the database is in use.",
                             "3013/16/1:RESTORE DATABASE is terminating abnormally." }));

    // While its one user is in it, nobody outside changes its options, with or without ROLLBACK IMMEDIATE.
    const QString held = "5064/16/1:Changes to the state or options of database 'AcctA' cannot be made at this time. "
                         "The database is in single-user mode, and a user is currently connected to it.";
    const QString failed = "5069/16/1:ALTER DATABASE statement failed.";
    EXPECT_EQ(messages("ALTER DATABASE [AcctA] SET MULTI_USER\ngo\nALTER DATABASE [AcctA] SET MULTI_USER WITH "
                       "ROLLBACK IMMEDIATE\ngo\nALTER DATABASE [AcctA] SET SINGLE_USER WITH ROLLBACK IMMEDIATE\ngo\n"),
              (QStringList { held, failed, held, failed, held, failed }));
    EXPECT_FALSE(single->connectionDead());
    EXPECT_EQ(single->value("SELECT DB_NAME()"), "AcctA") << "the one user keeps the database";

    // Once its one user has left, the slot is free and the database opens to all again.
    EXPECT_EQ(single->value("USE master\nSELECT DB_NAME()"), "master");
    EXPECT_EQ(render(admin->run("ALTER DATABASE [AcctA] SET MULTI_USER")), QStringList());
    auto third = connect("AcctA");
    EXPECT_TRUE(SQL_SUCCEEDED(last)) << "open to all again";
    EXPECT_EQ(admin->value("SELECT DATABASEPROPERTYEX(N'AcctA', 'UserAccess')"), "MULTI_USER");
}

TEST_F(SingleUserTest, AlterDatabaseRefusals)
{
    start();
    EXPECT_EQ(messages("BEGIN TRAN\nALTER DATABASE [AcctA] SET SINGLE_USER WITH ROLLBACK IMMEDIATE\nROLLBACK\n"
                       "ALTER DATABASE [Nowhere] SET MULTI_USER\nSELECT 1 AS one\ngo\n"),
              (QStringList { "226/16/6:ALTER DATABASE statement not allowed within multi-statement transaction.",
                             "5011/14/5:User does not have permission to alter database 'Nowhere', the database does "
                             "not exist, or the database is not in a state that allows access checks.",
                             "5069/16/1:ALTER DATABASE statement failed." }));
    const QJsonObject dumped = sim->dump();
    EXPECT_FALSE(dumped.value("databases").toArray().at(0).toObject().contains("userAccess"));
}

} // namespace

namespace {

// The way back with names that need quoting, as the tool sends it on one connection in master.
TEST_F(BackupRestoreTest, TheWayBackWithAwkwardNames)
{
    start(richScenario());
    RawOdbc odbc;
    ASSERT_TRUE(SQL_SUCCEEDED(odbc.connect(sim->odbcConnectionString("sa", "Passw0rd!"))));
    for (const QString &name : { QStringLiteral("O'Brien]&Co"), QStringLiteral("测试账套") }) {
        SCOPED_TRACE(name.toStdString());
        QString bracketed = name;
        bracketed.replace("]", "]]");
        QString file = folder + "/" + name + "_15.1_20260101-120000.bak";
        file.replace("'", "''");
        auto user = std::make_unique<RawOdbc>();
        ASSERT_TRUE(SQL_SUCCEEDED(user->connect(sim->odbcConnectionString("sa", "Passw0rd!", name))));

        EXPECT_EQ(render(odbc.run(QStringLiteral("BACKUP DATABASE [%1] TO DISK = N'%2' WITH COPY_ONLY, INIT, CHECKSUM")
                                      .arg(bracketed, file))),
                  QStringList { "rows=-1" });
        odbc.run(QStringLiteral("UPDATE [%1]..T_Gbl_SysdataCw SET Subvalue = '99.0' WHERE Subname = 'DataVersion'")
                     .arg(bracketed));
        EXPECT_EQ(render(odbc.run(QStringLiteral("ALTER DATABASE [%1] SET SINGLE_USER WITH ROLLBACK IMMEDIATE\n"
                                                 "RESTORE DATABASE [%1] FROM DISK = N'%2' WITH REPLACE, CHECKSUM\n"
                                                 "ALTER DATABASE [%1] SET MULTI_USER")
                                      .arg(bracketed, file))),
                  (QStringList { "rows=-1", "rows=-1" }));
        user->run("SELECT 1");
        EXPECT_TRUE(user->connectionDead());
        EXPECT_NE(odbc.value(QStringLiteral("SELECT Subvalue FROM [%1]..T_Gbl_SysdataCw WHERE Subname = "
                                            "'DataVersion'")
                                 .arg(bracketed)),
                  "99.0");
        auto again = std::make_unique<RawOdbc>();
        EXPECT_TRUE(SQL_SUCCEEDED(again->connect(sim->odbcConnectionString("sa", "Passw0rd!", name))));
        auto another = std::make_unique<RawOdbc>();
        EXPECT_TRUE(SQL_SUCCEEDED(another->connect(sim->odbcConnectionString("sa", "Passw0rd!", name))))
            << "multi-user again";
    }
}

} // namespace
