#include "systemdb/SystemDatabase.h"

#include "app/WindowFrontEnd.h"
#include "db/ADOConnection.h"
#include "db/ProgramFolder.h"
#include "db/Settings.h"
#include "db/ToolError.h"
#include "tests/support/RecordingPresenter.h"
#include "tests/support/SimServer.h"
#include "tests/support/TempEnvironment.h"
#include "ui/CaptionPanel.h"
#include "ui/LoadSystem.h"
#include "ui/MessageBox.h"
#include "upgrade/RunJournal.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProgressBar>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace {

const QString kPassword = QStringLiteral("Passw0rd!");

QJsonObject database(const QString &name)
{
    return QJsonObject {
        { QStringLiteral("name"), name },
        { QStringLiteral("sysdata"),
          QJsonArray { QJsonObject { { QStringLiteral("Subname"), QStringLiteral("version2") },
                                     { QStringLiteral("Subvalue"), QStringLiteral("680") } },
                       QJsonObject { { QStringLiteral("Subname"), QStringLiteral("DataVersion") },
                                     { QStringLiteral("Subvalue"), QStringLiteral("14.0") } } } },
        { QStringLiteral("users"), QJsonArray { QStringLiteral("admin") } },
    };
}

QJsonObject systemDatabase(const QJsonValue &level, const QStringList &registered)
{
    QJsonArray config;
    if (!level.isNull())
        config.append(QJsonObject { { QStringLiteral("SubName"), QStringLiteral("VersionNodetail") },
                                    { QStringLiteral("SubValue"), level } });
    QJsonArray accounts;
    for (const QString &name : registered)
        accounts.append(QJsonObject { { QStringLiteral("AccName"), name }, { QStringLiteral("VersionNo"), "13.0" } });
    return QJsonObject { { QStringLiteral("SysConfig"), config },
                         { QStringLiteral("Account"), accounts },
                         { QStringLiteral("LoginUser"), QJsonArray {} } };
}

QStringList registeredNames(const QJsonObject &dump)
{
    QStringList names;
    const QJsonObject system = dump[QStringLiteral("systemDatabase")].toObject();
    for (const QJsonValue &row : system[QStringLiteral("Account")].toArray())
        names << row[QStringLiteral("AccName")].toString();
    return names;
}

// How a failed run's box ends: with this month's journal file.
QString journalNote()
{
    return QStringLiteral("\n\n运行记录：")
        + QDir::toNativeSeparators(RunJournal::fileFor(QDateTime::currentDateTime()));
}

class SystemDatabaseTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Whatever the test did, no box came up while the progress form was on screen.
        EXPECT_TRUE(boxes.shownOverProgress().isEmpty()) << boxes.shownOverProgress().join(u'|').toStdString();
        FreeADOConn();
    }

    void start(const QStringList &databases, const QJsonObject &system = {}, const QJsonArray &faults = {},
               const QString &security = QStringLiteral("False"))
    {
        QJsonObject scenario = SimServer::basicScenario();
        scenario.insert(QStringLiteral("logins"),
                        QJsonArray { QJsonObject { { QStringLiteral("name"), QStringLiteral("sa") },
                                                   { QStringLiteral("password"), kPassword } } });
        QJsonArray list;
        for (const QString &name : databases)
            list.append(database(name));
        scenario.insert(QStringLiteral("databases"), list);
        scenario.remove(QStringLiteral("systemDatabase"));
        if (!system.isEmpty())
            scenario.insert(QStringLiteral("systemDatabase"), system);
        if (!faults.isEmpty())
            scenario.insert(QStringLiteral("faults"), faults);
        FreeADOConn();
        sim.emplace(scenario);
        env.writeConfig({ QStringLiteral("Port=%1").arg(sim->port()) });
        SaveConnectionString(
            { QStringLiteral("127.0.0.1"), QStringLiteral("master"), QStringLiteral("sa"), kPassword, security });
        const QJsonObject backup = systemDatabase(QStringLiteral("20161117"), { QStringLiteral("FromBackup") });
        env.writeDataFile(QStringLiteral("MorvexSystem"),
                          QJsonDocument(SimServer::backupDocument(QStringLiteral("MorvexSystem"), backup)).toJson());
        env.writeDataFile(QStringLiteral("SysAccountPatch.Sql"),
                          "-- patch\r\nGO\r\nUPDATE SysConfig SET SubValue = '20161117' WHERE SubName = "
                          "'VersionNodetail'\r\nGO\r\n");
        // Record the progress bar's positions and maximum.
        // The progress form outlives the test: the recording connection dies with this fixture's context.
        startLoadSystemProgress()->hide();
        positions.clear();
        context = std::make_unique<QObject>();
        QObject::connect(frmLoadSystem->ProgressBar1, &QProgressBar::valueChanged, context.get(),
                         [this](int value) { positions << value; });
        logStart = 0;
    }

    QStringList sqlSince() const { return sim->loggedSql().mid(logStart); }
    QStringList registrations() const
    {
        QStringList names;
        for (const QString &sql : sqlSince()) {
            const qsizetype at = sql.indexOf(QStringLiteral("P_GBL_LoadOneAccountUser @AccountName = N'"));
            if (at >= 0)
                names << sql.mid(at + 42).chopped(1);
        }
        return names;
    }
    bool sent(const QString &fragment) const
    {
        for (const QString &sql : sqlSince()) {
            if (sql.contains(fragment, Qt::CaseInsensitive))
                return true;
        }
        return false;
    }

    TempEnvironment env;
    RecordingPresenter boxes;
    WindowFrontEnd window { nullptr, {} };
    std::optional<SimServer> sim;
    std::unique_ptr<QObject> context;
    QList<int> positions;
    qsizetype logStart = 0;
};

} // namespace

TEST_F(SystemDatabaseTest, RestoresAMissingSystemDatabaseAndKeepsTheBackupRegisterWhenNothingElseIsThere)
{
    start({});
    InitializeSystemDatabase(window);
    EXPECT_TRUE(boxes.shown().isEmpty()) << boxes.texts().join(u'|').toStdString();
    EXPECT_TRUE(sent(QStringLiteral("Restore Database [MorvexSystem]")));
    EXPECT_FALSE(sent(QStringLiteral("Truncate Table")));
    EXPECT_EQ(frmLoadSystem->ProgressCount(), 1);
    EXPECT_EQ(positions, QList<int> { 1 });
    EXPECT_FALSE(frmLoadSystem->isVisible());
    EXPECT_EQ(registeredNames(sim->dump()), QStringList { QStringLiteral("FromBackup") });
}

TEST_F(SystemDatabaseTest, RegistersTheServersDatabasesInIdentifierOrderAfterARestore)
{
    start({ QStringLiteral("Zeta"), QStringLiteral("Alpha"), QStringLiteral("云端") });
    InitializeSystemDatabase(window);
    EXPECT_TRUE(boxes.shown().isEmpty()) << boxes.texts().join(u'|').toStdString();
    EXPECT_EQ(registrations(), (QStringList { "Zeta", "Alpha", "云端" }));
    EXPECT_EQ(frmLoadSystem->ProgressCount(), 4);
    EXPECT_EQ(positions, (QList<int> { 1, 2, 3, 4 }));
    EXPECT_EQ(registeredNames(sim->dump()), (QStringList { "Zeta", "Alpha", "云端" }));
}

TEST_F(SystemDatabaseTest, PatchesOnlyBelowThePatchLevel)
{
    const struct
    {
        QJsonValue level;
        bool patched;
    } cases[] = { { QStringLiteral("20161117"), false },
                  { QStringLiteral("20200101"), false },
                  { QStringLiteral("20150101"), true },
                  { QJsonValue(), true } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.level.toString().toStdString());
        start({ QStringLiteral("A") }, systemDatabase(c.level, { QStringLiteral("Kept") }));
        InitializeSystemDatabase(window);
        EXPECT_TRUE(boxes.shown().isEmpty());
        EXPECT_EQ(sent(QStringLiteral("-- patch")), c.patched);
        EXPECT_FALSE(sent(QStringLiteral("Restore Database")));
        EXPECT_FALSE(sent(QStringLiteral("Truncate Table")));
        EXPECT_EQ(frmLoadSystem->ProgressCount(), 2);
        EXPECT_EQ(frmLoadSystem->ProgressBar1->value(), 2);
        EXPECT_EQ(frmLoadSystem->pnlManageName->caption(),
                  QStringLiteral("账套升级工具初始化，请稍候······：升级系统数据库"));
        EXPECT_EQ(registeredNames(sim->dump()), QStringList { QStringLiteral("Kept") });
    }
}

// A backup below the patch level is patched at the next login, not right after its restore: the restore path
// reports nothing about a patch script.
TEST_F(SystemDatabaseTest, ARestoredOldBackupIsPatchedOnlyAtTheNextLogin)
{
    start({ QStringLiteral("A") });
    env.writeDataFile(QStringLiteral("MorvexSystem"),
                      QJsonDocument(SimServer::backupDocument(
                                        QStringLiteral("MorvexSystem"),
                                        systemDatabase(QStringLiteral("20150101"), { QStringLiteral("FromBackup") })))
                          .toJson());
    QFile::remove(env.dataFolder() + QStringLiteral("SysAccountPatch.Sql"));
    InitializeSystemDatabase(window);
    EXPECT_TRUE(boxes.shown().isEmpty()) << boxes.texts().join(u'|').toStdString();
    EXPECT_FALSE(sent(QStringLiteral("if not exists(Select 1 From MorvexSystem..SysConfig"))) << "no patch-level check";

    InitializeSystemDatabase(window);
    ASSERT_EQ(boxes.shown().size(), 1);
    EXPECT_TRUE(boxes.shown()[0].text.startsWith(QStringLiteral("未找到升级所需的文件，请重新安装程序以解决此问题。")));
}

TEST_F(SystemDatabaseTest, AMissingOrFailingPatchScriptIsReported)
{
    start({}, systemDatabase(QStringLiteral("20150101"), {}));
    QFile::remove(env.dataFolder() + QStringLiteral("SysAccountPatch.Sql"));
    InitializeSystemDatabase(window);
    EXPECT_EQ(boxes.texts(),
              QStringList { QStringLiteral("未找到升级所需的文件，请重新安装程序以解决此问题。") + journalNote() });
    EXPECT_FALSE(frmLoadSystem->isVisible());

    start({}, systemDatabase(QStringLiteral("20150101"), {}));
    env.writeDataFile(QStringLiteral("SysAccountPatch.Sql"),
                      "PRINT 'patching'\r\nGO\r\n\r\nRAISERROR('补丁失败', 16, 1)\r\nGO\r\n");
    boxes.clear();
    InitializeSystemDatabase(window);
    EXPECT_EQ(boxes.texts(),
              QStringList { QStringLiteral("脚本 SysAccountPatch.Sql 第 2 批（第 4 行）执行失败：\n补丁失败")
                            + journalNote() });
    EXPECT_EQ(boxes.shown()[0].kind, mkError);
}

TEST_F(SystemDatabaseTest, WindowsSecurityInAnyLetterCaseRefusesTheRestore)
{
    for (const QString &security : { QStringLiteral("TRUE"), QStringLiteral("true"), QStringLiteral("True") }) {
        start({ QStringLiteral("A") }, {}, {}, security);
        boxes.clear();
        InitializeSystemDatabase(window);
        ASSERT_EQ(boxes.shown().size(), 1);
        EXPECT_TRUE(boxes.shown()[0].text.startsWith(QStringLiteral("请设置数据库连接参数为<SQL SERVER身份验证>")));
        EXPECT_FALSE(sent(QStringLiteral("Restore Database")));
        EXPECT_FALSE(sent(QStringLiteral("Truncate Table")));
    }
    start({ QStringLiteral("A") }, {}, {}, QStringLiteral("yes"));
    boxes.clear();
    InitializeSystemDatabase(window);
    EXPECT_TRUE(boxes.shown().isEmpty());
    EXPECT_TRUE(sent(QStringLiteral("Restore Database")));
}

TEST_F(SystemDatabaseTest, ASynchronizationWhoseRestoreIsRefusedStopsThere)
{
    start({ QStringLiteral("A") }, {}, {}, QStringLiteral("True"));
    int refills = 0;
    SynchronizeAccountRegister([&] { ++refills; }, window);
    ASSERT_EQ(boxes.shown().size(), 1) << boxes.texts().join(u'|').toStdString();
    EXPECT_TRUE(boxes.shown()[0].text.startsWith(QStringLiteral("请设置数据库连接参数为<SQL SERVER身份验证>")));
    EXPECT_FALSE(sent(QStringLiteral("Truncate Table")));
    EXPECT_EQ(refills, 0);
    EXPECT_FALSE(frmLoadSystem->isVisible());
}

// A real server refuses a restore whose logical file names are not those of the backup, and one with REPLACE
// would overwrite files; only this statement, run in master, restores the system database where it belongs.
TEST_F(SystemDatabaseTest, SendsExactlyTheRestoreStatementInMaster)
{
    start({ QStringLiteral("A") });
    InitializeSystemDatabase(window);
    const QString data = env.dataFolder();
    QStringList restores;
    for (const QJsonObject &line : sim->log()) {
        const QString sql = line.value(QStringLiteral("sql")).toString();
        if (sql.contains(QStringLiteral("restore"), Qt::CaseInsensitive))
            restores << line.value(QStringLiteral("db")).toString() + QStringLiteral(": ") + sql;
    }
    EXPECT_EQ(restores,
              QStringList { QStringLiteral("master: Restore Database [MorvexSystem] from disk=N'%1MorvexSystem' with "
                                           "move 'MorvexSystem' to N'%1MorvexSystem.mdf',move 'MorvexSystem_Log' "
                                           "to N'%1MorvexSystem.ldf'")
                                .arg(data) });
}

TEST_F(SystemDatabaseTest, RestoresFromAProgramFolderWithAnApostrophe)
{
    start({ QStringLiteral("A") });
    const QString folder = env.root() + QStringLiteral("/it's here");
    QDir().mkpath(folder + QStringLiteral("/Data"));
    QFile::copy(env.dataFolder() + QStringLiteral("MorvexSystem"), folder + QStringLiteral("/Data/MorvexSystem"));
    QFile::copy(env.programFolder() + QStringLiteral("/CONFIG.INI"), folder + QStringLiteral("/CONFIG.INI"));
    setProgramFolder(folder);
    InitializeSystemDatabase(window);
    EXPECT_TRUE(boxes.shown().isEmpty()) << boxes.texts().join(u'|').toStdString();
    EXPECT_TRUE(sent(QStringLiteral("it''s here")));
    EXPECT_EQ(registeredNames(sim->dump()), QStringList { QStringLiteral("A") });
}

// A refused restore keeps the server's reason, on the box's second line and in the journal: it is what the
// administrator acts on. An old MorvexSystem.mdf left in Data (a detached system database, say) may be the only
// copy of a register, so the restore refuses to replace it rather than restore over it.
TEST_F(SystemDatabaseTest, ARefusedRestoreShowsAndKeepsTheServersReason)
{
    const struct
    {
        const char *label;
        bool removeBackup;
        bool oldDataFile;
        QString serverSays;
    } cases[] = {
        { "backup missing", true, false, QStringLiteral("Cannot open backup device") },
        { "old data file in Data", false, true, QStringLiteral("MorvexSystem.mdf") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        start({ QStringLiteral("A") });
        boxes.clear();
        QFile::remove(RunJournal::fileFor(QDateTime::currentDateTime()));
        if (c.removeBackup)
            QFile::remove(env.dataFolder() + QStringLiteral("MorvexSystem"));
        if (c.oldDataFile)
            env.writeDataFile(QStringLiteral("MorvexSystem.mdf"), "old register");
        InitializeSystemDatabase(window);

        ASSERT_EQ(boxes.texts().size(), 1) << boxes.texts().join(u'|').toStdString();
        const QString text = boxes.texts()[0];
        const QString head = QStringLiteral("升级系统数据库失败，请检查服务器配置。\n");
        EXPECT_TRUE(text.startsWith(head)) << text.toStdString();
        const QString serverMessage = text.mid(head.size()).chopped(journalNote().size());
        EXPECT_TRUE(text.endsWith(journalNote())) << text.toStdString();
        EXPECT_TRUE(serverMessage.contains(c.serverSays)) << text.toStdString();
        EXPECT_FALSE(serverMessage.startsWith(u'\n')) << "the server's message on the very next line";

        QFile journal(RunJournal::fileFor(QDateTime::currentDateTime()));
        ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
        const QString record = QString::fromUtf8(journal.readAll());
        EXPECT_TRUE(record.contains(QStringLiteral("outcome: failed"))) << record.toStdString();
        EXPECT_TRUE(record.contains(c.serverSays)) << record.toStdString();

        EXPECT_FALSE(sent(QStringLiteral("Truncate Table")));
        EXPECT_FALSE(frmLoadSystem->isVisible());
        if (c.oldDataFile) {
            QFile old(env.dataFolder() + QStringLiteral("MorvexSystem.mdf"));
            ASSERT_TRUE(old.open(QIODevice::ReadOnly));
            EXPECT_EQ(old.readAll(), QByteArray("old register"));
            QFile::remove(old.fileName());
        }
    }
}

TEST_F(SystemDatabaseTest, SynchronizationRebuildsTheRegisterFromTheServer)
{
    start({ QStringLiteral("B"), QStringLiteral("A") }, systemDatabase(QStringLiteral("20161117"), { "Old" }));
    int refills = 0;
    SynchronizeAccountRegister([&] { ++refills; }, window);
    EXPECT_TRUE(boxes.shown().isEmpty());
    EXPECT_EQ(refills, 1);
    EXPECT_EQ(registrations(), (QStringList { "B", "A" }));
    EXPECT_EQ(frmLoadSystem->ProgressCount(), 3);
    EXPECT_EQ(positions, (QList<int> { 1, 3 })) << "registrations at 0 and 1, then full";
    EXPECT_EQ(registeredNames(sim->dump()), (QStringList { "B", "A" }));
}

// Each restore, patch and synchronization leaves one record: its operation, database and outcome lines.
TEST_F(SystemDatabaseTest, EachSystemDatabaseRunIsJournaled)
{
    start({ QStringLiteral("A") }); // no system database: restored at login
    InitializeSystemDatabase(window);
    start({}, systemDatabase(QStringLiteral("20150101"), {}));
    InitializeSystemDatabase(window); // patched
    SynchronizeAccountRegister([] {}, window);

    QFile file(RunJournal::fileFor(QDateTime::currentDateTime()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QList<QStringList> records;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        if (line == QLatin1String("== run"))
            records.append(QStringList());
        else if (!records.isEmpty() && !line.startsWith(u' ') && !line.isEmpty() && line != QLatin1String("== end"))
            records.last().append(line);
    }
    const auto pick = [](const QStringList &lines, const QString &key) {
        return lines.filter(QRegularExpression(QStringLiteral("^") + key + QStringLiteral(": "))).value(0);
    };
    ASSERT_EQ(records.size(), 3);
    const char *operations[] = { "restore system database", "patch system database", "synchronize register" };
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(pick(records[i], QStringLiteral("operation")),
                  QStringLiteral("operation: ") + QLatin1String(operations[i]));
        EXPECT_EQ(pick(records[i], QStringLiteral("database")), QStringLiteral("database: MorvexSystem"));
        EXPECT_EQ(pick(records[i], QStringLiteral("outcome")), QStringLiteral("outcome: succeeded"));
        EXPECT_EQ(pick(records[i], QStringLiteral("login")), QStringLiteral("login: sa"));
    }
    EXPECT_EQ(pick(records[1], QStringLiteral("script")), QStringLiteral("script: SysAccountPatch.Sql"));
    EXPECT_EQ(pick(records[1], QStringLiteral("from")), QStringLiteral("from: 20150101"));
}

TEST_F(SystemDatabaseTest, SynchronizationClosesTheProgressFormBeforeTheRefillCanReport)
{
    start({ QStringLiteral("A") }, systemDatabase(QStringLiteral("20161117"), { "Old" }));
    SynchronizeAccountRegister(
        [] { ShowErrorBox(QStringLiteral("无法获取账套信息，请确认在此数据库中安装了Talvane软件。")); }, window);
    EXPECT_EQ(boxes.shown().size(), 1);
    EXPECT_TRUE(boxes.shownOverProgress().isEmpty()) << boxes.shownOverProgress().join(u'|').toStdString();
}

TEST_F(SystemDatabaseTest, SynchronizationRestoresFirstAndEmptiesTheRegisterForAnEmptyServer)
{
    start({ QStringLiteral("A") });
    SynchronizeAccountRegister([] {}, window);
    EXPECT_TRUE(sent(QStringLiteral("Restore Database")));
    EXPECT_EQ(registrations(), QStringList { "A" });
    EXPECT_EQ(frmLoadSystem->ProgressCount(), 3);
    EXPECT_EQ(registeredNames(sim->dump()), QStringList { "A" });

    start({}, systemDatabase(QStringLiteral("20161117"), { "Old" }));
    SynchronizeAccountRegister([] {}, window);
    EXPECT_TRUE(sent(QStringLiteral("Truncate Table MorvexSystem..Account")));
    EXPECT_TRUE(registeredNames(sim->dump()).isEmpty());
}

TEST_F(SystemDatabaseTest, AFailingRegistrationLeavesThePreviousRegisterIntact)
{
    start({ QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C") },
          systemDatabase(QStringLiteral("20161117"), { "Old1", "Old2" }),
          QJsonArray {
              QJsonObject { { QStringLiteral("match"), QStringLiteral("LoadOneAccountUser @AccountName = N'B'") },
                            { QStringLiteral("error"), QStringLiteral("无法登记账套 B") },
                            { QStringLiteral("number"), 50000 } } });
    int refills = 0;
    try {
        SynchronizeAccountRegister([&] { ++refills; }, window);
        ADD_FAILURE() << "the registration error must reach the caller";
    } catch (const ToolError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("无法登记账套 B") + journalNote());
    }
    EXPECT_EQ(refills, 0);
    EXPECT_FALSE(frmLoadSystem->isVisible());
    EXPECT_FALSE(sent(QStringLiteral("N'C'")));
    EXPECT_EQ(registeredNames(sim->dump()), (QStringList { "Old1", "Old2" }));
}

// A program folder copied from Windows may spell its files in any letter case; they are found as Windows finds them.
TEST_F(SystemDatabaseTest, TheProgramsFilesAreFoundInAnyLetterCase)
{
    const struct
    {
        const char *name;
        bool restore; // no system database yet: restored from the backup; else patched by the script
        QList<QPair<QString, QString>> renames; // inside the program folder, in this order
        QString sentFragment;
    } cases[] = {
        { "restore",
          true,
          { { "CONFIG.INI", "config.ini" }, { "Data/MorvexSystem", "Data/MORVEXSYSTEM" }, { "Data", "DATA" } },
          "Restore Database [MorvexSystem]" },
        { "patch",
          false,
          { { "CONFIG.INI", "Config.Ini" },
            { "Data/SysAccountPatch.Sql", "Data/sysaccountpatch.SQL" },
            { "Data", "data" } },
          "-- patch" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        start({ QStringLiteral("A") }, c.restore ? QJsonObject() : systemDatabase(QStringLiteral("20150101"), {}));
        QDir program(env.programFolder());
        for (const auto &[from, to] : c.renames)
            ASSERT_TRUE(program.rename(from, to)) << from.toStdString();
        boxes.clear();
        InitializeSystemDatabase(window);
        EXPECT_TRUE(boxes.shown().isEmpty()) << boxes.texts().join(u'|').toStdString();
        EXPECT_TRUE(sent(c.sentFragment));
        for (const auto &[from, to] : c.renames)
            program.rename(to, from);
    }
}
