#include "tests/app/JournalRecords.h"
#include "tests/app/SimWindowFixture.h"

#include "app/StringGrid.h"
#include "tests/support/SampleData.h"
#include "tests/support/ServerVersions.h"
#include "ui/MessageDialog.h"
#include "ui/PmxLabelValueComBox.h"
#include "upgrade/RunJournal.h"
#include "upgrade/UpdateCatalogue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

QString sysdataVersion(const QJsonObject &database)
{
    for (const QJsonValue &row : database.value(QStringLiteral("sysdata")).toArray()) {
        if (row[QStringLiteral("Subname")].toString() == QStringLiteral("DataVersion"))
            return row[QStringLiteral("Subvalue")].toString();
    }
    return QString();
}

QJsonObject databaseIn(const QJsonObject &model, const QString &name)
{
    for (const QJsonValue &db : model.value(QStringLiteral("databases")).toArray()) {
        if (db[QStringLiteral("name")].toString() == name)
            return db.toObject();
    }
    return {};
}

QString registerVersion(const QJsonObject &model, const QString &name)
{
    const QJsonObject system = model.value(QStringLiteral("systemDatabase")).toObject();
    for (const QJsonValue &row : system.value(QStringLiteral("Account")).toArray()) {
        if (row[QStringLiteral("AccName")].toString() == name)
            return row[QStringLiteral("VersionNo")].toString();
    }
    return QString();
}

QJsonObject fault(const QString &match, const QString &error)
{
    return QJsonObject { { QStringLiteral("match"), match },
                         { QStringLiteral("error"), error },
                         { QStringLiteral("number"), 50000 } };
}

// Upgrades and repairs with the backup on: the server's default backup folder is a temporary folder of this
// machine unless a case says otherwise.
class BackupTest : public SimWindowTest
{
protected:
    void SetUp() override
    {
        SimWindowTest::SetUp();
        SampleData::writeDataFolder(env.dataFolder());
        serverFolder = env.root() + QStringLiteral("/server-backup");
        QDir().mkpath(serverFolder);
    }

    // Logs in to a server holding one account set at a version and selects it.
    TfrmMain &openAccount(const QString &name, const QString &version, const QJsonArray &faults = {},
                          const QStringList &config = {}, const ServerVersion *server = nullptr,
                          bool serverHasFolder = true)
    {
        QJsonObject scenario
            = scenarioWith({ SampleData::accountSet(name, version) }, systemDatabase({ { name, version } }));
        if (serverHasFolder)
            scenario.insert(QStringLiteral("backupFolder"), serverFolder);
        if (!faults.isEmpty())
            scenario.insert(QStringLiteral("faults"), faults);
        if (server)
            scenario = withServerVersion(scenario, *server);
        TfrmMain &w = openLoggedIn(scenario, config, name);
        logStart = sim->log().size();
        return w;
    }

    void upgrade(TfrmMain &w, const QString &target)
    {
        const int index = w.cbTargetAccountVersion->findText(target);
        ASSERT_GE(index, 0) << target.toStdString();
        w.cbTargetAccountVersion->setCurrentIndex(index);
        w.btnUpdate->click();
    }

    QList<QJsonObject> logSinceOpen() const { return sim->log().mid(logStart); }

    // The index in the log since opening of the first batch containing the fragment, -1 when none.
    qsizetype indexOf(const QString &fragment) const
    {
        const QList<QJsonObject> log = logSinceOpen();
        for (qsizetype i = 0; i < log.size(); ++i) {
            if (log[i][QStringLiteral("sql")].toString().contains(fragment, Qt::CaseInsensitive))
                return i;
        }
        return -1;
    }
    bool sent(const QString &fragment) const { return indexOf(fragment) >= 0; }

    QStringList backupFiles() const
    {
        return QDir(serverFolder).entryList({ QStringLiteral("*.bak") }, QDir::Files, QDir::Name);
    }

    QString serverFolder;
    qsizetype logStart = 0;
};

const QString kFirstScript = QStringLiteral("-- 账套数据升级到");

} // namespace

TEST_F(BackupTest, BackupIsTakenAfterTheChecksAndBeforeTheFirstScriptAndHoldsTheAccountSetAsItWas)
{
    const struct
    {
        const char *label;
        bool repair;
        const char *version;
        const char *successText;
    } cases[] = {
        { "upgrade", false, "13.5", "升级完成，已成功将账套【Acct】升级成为16.5的账套。" },
        { "repair", true, "14.8", "账套修复完成，已成功修复账套【Acct】。" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        for (const QString &file : backupFiles())
            QFile::remove(serverFolder + u'/' + file);
        const QString version = QString::fromLatin1(c.version);
        TfrmMain &w = openAccount(QStringLiteral("Acct"), version);
        StageRecorder stages;
        if (c.repair)
            w.btnRePair->click();
        else
            upgrade(w, QStringLiteral("16.5"));
        ASSERT_GE(stages.seen.size(), 2);
        EXPECT_TRUE(stages.seen[0].endsWith(QStringLiteral("|正在备份账套……"))) << stages.seen[0].toStdString();
        EXPECT_TRUE(stages.seen[1].contains(QStringLiteral("|正在执行 "))) << stages.seen[1].toStdString();

        const qsizetype check = indexOf(QStringLiteral("T_Gbl_SysdataCw Where Subname in ('version2')"));
        const qsizetype backup = indexOf(QStringLiteral("BACKUP DATABASE [Acct] TO DISK"));
        const qsizetype script = indexOf(kFirstScript);
        ASSERT_GE(check, 0);
        ASSERT_GE(backup, 0);
        ASSERT_GE(script, 0);
        EXPECT_LT(check, backup);
        EXPECT_LT(backup, script);
        const QJsonObject entry = logSinceOpen()[backup];
        EXPECT_EQ(entry[QStringLiteral("db")].toString(), QStringLiteral("master"));
        EXPECT_EQ(entry[QStringLiteral("conn")], logSinceOpen()[check][QStringLiteral("conn")])
            << "the shared connection";

        const QStringList files = backupFiles();
        ASSERT_EQ(files.size(), 1);
        EXPECT_TRUE(files[0].startsWith(QStringLiteral("Acct_") + version + u'_')) << files[0].toStdString();
        const QString path = serverFolder + u'/' + files[0];
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(sysdataVersion(QJsonDocument::fromJson(file.readAll()).object()), version);

        ASSERT_EQ(boxes.shown().size(), 2) << boxes.texts().join(u'|').toStdString();
        EXPECT_EQ(boxes.shown()[1].kind, mkInformation);
        EXPECT_EQ(boxes.shown()[1].text, QString::fromUtf8(c.successText) + QStringLiteral("\n备份文件：") + path);
    }
}

TEST_F(BackupTest, AFailedBackupStopsTheRunBeforeAnythingChanges)
{
    const QString missing = env.root() + QStringLiteral("/no-such-folder");
    const struct
    {
        const char *label;
        bool repair;
        QStringList config;
        bool serverHasFolder;
        QStringList messageHolds;
        QString confirmationLine; // the upgrade's question: its line after "升级前请先备份账套数据。"
    } cases[] = {
        { "upgrade, folder missing",
          false,
          { QStringLiteral("BackupFolder=") + missing },
          true,
          { QStringLiteral("Cannot open backup device"), QStringLiteral("备份文件夹：") + missing },
          QStringLiteral("升级前工具会自动备份账套，备份文件写入：") + missing },
        { "repair, folder missing",
          true,
          { QStringLiteral("BackupFolder=") + missing },
          true,
          { QStringLiteral("Cannot open backup device"), QStringLiteral("备份文件夹：") + missing },
          {} },
        { "no folder known",
          false,
          {},
          false,
          { QStringLiteral("BackupFolder"), QStringLiteral("【Acct】") },
          QStringLiteral(
              "找不到备份文件夹（CONFIG.INI 的 [SERVER] 节没有设置 BackupFolder，服务器也没有给出默认备份文件夹），"
              "升级会在备份时停止。") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        TfrmMain &w
            = openAccount(QStringLiteral("Acct"), QStringLiteral("14.8"), {}, c.config, nullptr, c.serverHasFolder);
        if (c.repair)
            w.btnRePair->click();
        else
            upgrade(w, QStringLiteral("16.5"));
        EXPECT_FALSE(sent(kFirstScript));
        EXPECT_FALSE(sent(QStringLiteral("P_Gbl_UpdateSysAccount")));
        EXPECT_FALSE(sent(QStringLiteral("sp_dbcmptlevel")));
        ASSERT_EQ(boxes.shown().size(), 2) << boxes.texts().join(u'|').toStdString();
        if (!c.repair) {
            EXPECT_EQ(boxes.shown()[0].text,
                      QStringLiteral("是否将账套【Acct】升级为16.5的账套？升级前请先备份账套数据。\n")
                          + c.confirmationLine);
        }
        EXPECT_EQ(boxes.shown()[1].kind, mkError);
        for (const QString &part : c.messageHolds)
            EXPECT_TRUE(boxes.shown()[1].text.contains(part)) << boxes.shown()[1].text.toStdString();
        EXPECT_EQ(sysdataVersion(databaseIn(sim->dump(), QStringLiteral("Acct"))), QStringLiteral("14.8"));
        EXPECT_EQ(frmMessageDialog, nullptr);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
}

TEST_F(BackupTest, FolderComesFromTheKeyThenTheServerPropertyThenTheRegistry)
{
    const QString configured = env.root() + QStringLiteral("/configured");
    QDir().mkpath(configured);
    const ServerVersion &v2008 = serverVersions().constFirst();
    const ServerVersion &v2022 = serverVersions().constLast();
    ASSERT_FALSE(v2008.hasDefaultBackupPath);
    ASSERT_TRUE(v2022.hasDefaultBackupPath);
    const struct
    {
        const char *label;
        QStringList config;
        const ServerVersion &server;
        QString folder; // where the file lands
        bool registryAsked;
    } cases[] = {
        { "key", { QStringLiteral("BackupFolder=") + configured }, v2022, configured, false },
        { "server property", {}, v2022, serverFolder, false },
        { "registry", {}, v2008, serverFolder, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        for (const QString &folder : { configured, serverFolder }) {
            for (const QString &file : QDir(folder).entryList(QDir::Files))
                QFile::remove(folder + u'/' + file);
        }
        TfrmMain &w = openAccount(QStringLiteral("Acct"), QStringLiteral("16.0"), {}, c.config, &c.server);
        upgrade(w, QStringLiteral("17.0"));
        EXPECT_EQ(QDir(c.folder).entryList({ QStringLiteral("Acct_16.0_*.bak") }, QDir::Files).size(), 1);
        EXPECT_EQ(sent(QStringLiteral("xp_instance_regread")), c.registryAsked);
        EXPECT_EQ(boxes.shown().value(1).kind, mkInformation) << boxes.texts().join(u'|').toStdString();
    }
}

// The demonstration: 13.5 to 16.5 with a batch of UpdateSimple158.sql failing. Answered 是, the account set is at
// 13.5 again in the server, the grid and the register; answered 否, it stays where the scripts left it. Either way
// the run's one record in the journal holds the backup and what became of the way back.
TEST_F(BackupTest, AFailurePastTheBackupOffersTheWayBack)
{
    const QString upgradeFault = QStringLiteral("Subvalue = '15.8'");
    const QString repairFault = QStringLiteral("IF 1 = 0 SELECT 1"); // the full script's second batch
    const struct
    {
        const char *label;
        QString name;
        bool repair;
        QString from;
        bool answerYes;
        QString leftAt; // where the scripts left the account set
        QString versionAfter;
    } cases[] = {
        { "upgrade, answered 是", QStringLiteral("Acct"), false, QStringLiteral("13.5"), true, QStringLiteral("15.5"),
          QStringLiteral("13.5") },
        { "upgrade, answered 否", QStringLiteral("Acct"), false, QStringLiteral("13.5"), false, QStringLiteral("15.5"),
          QStringLiteral("15.5") },
        { "a name with a quote, a bracket and an ampersand, answered 是", QStringLiteral("R&D O'Brien]"), false,
          QStringLiteral("13.5"), true, QStringLiteral("15.5"), QStringLiteral("13.5") },
        { "repair, answered 是", QStringLiteral("Acct"), true, QStringLiteral("15.5"), true, QStringLiteral("15.5"),
          QStringLiteral("15.5") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        for (const QString &file : backupFiles())
            QFile::remove(serverFolder + u'/' + file);
        QFile::remove(RunJournal::fileFor(QDateTime::currentDateTime()));
        TfrmMain &w = openAccount(
            c.name, c.from, { fault(c.repair ? repairFault : upgradeFault, QStringLiteral("列名 'BillDate' 无效。")) });
        boxes.queueAnswer(6); // the run's confirmation
        boxes.queueAnswer(1); // the failure
        boxes.queueAnswer(c.answerYes ? 6 : 7); // the way back
        if (c.repair)
            w.btnRePair->click();
        else
            upgrade(w, QStringLiteral("16.5"));

        const QStringList files = backupFiles();
        ASSERT_EQ(files.size(), 1);
        const QString path = serverFolder + u'/' + files[0];
        ASSERT_GE(boxes.shown().size(), 3) << boxes.texts().join(u'|').toStdString();
        EXPECT_EQ(boxes.shown()[1].kind, mkError);
        const QString failure = boxes.shown()[1].text;
        EXPECT_TRUE(
            failure.contains(c.repair ? QStringLiteral("UpdateFull155.sql") : QStringLiteral("UpdateSimple158.sql")))
            << failure.toStdString();
        EXPECT_TRUE(failure.contains(QStringLiteral("现在的数据版本为 ") + c.leftAt)) << failure.toStdString();
        EXPECT_EQ(boxes.shown()[2].buttons, msgButtons({ mbYes, mbNo }));
        const QString question = boxes.shown()[2].text;
        EXPECT_TRUE(
            question.startsWith(QStringLiteral("是否用%1前的备份还原账套【%2】？备份文件：%3\n")
                                    .arg(c.repair ? QStringLiteral("修复") : QStringLiteral("升级"), c.name, path)))
            << question.toStdString();
        // What the restore costs: the changes since the backup's time, and the connections.
        EXPECT_TRUE(question.contains(QFileInfo(path).lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))))
            << question.toStdString();
        EXPECT_TRUE(question.contains(QStringLiteral("此后对它所做的全部更改都将丢失"))) << question.toStdString();
        EXPECT_TRUE(question.contains(QStringLiteral("连接将被断开"))) << question.toStdString();
        if (c.answerYes) {
            ASSERT_EQ(boxes.shown().size(), 4) << boxes.texts().join(u'|').toStdString();
            EXPECT_EQ(boxes.shown()[3].kind, mkInformation);
            EXPECT_EQ(boxes.shown()[3].text,
                      QStringLiteral("已用备份还原账套【%1】，现在的数据版本为 %2。").arg(c.name, c.versionAfter));
            const qsizetype failed = indexOf(c.repair ? repairFault : upgradeFault);
            const qsizetype header = indexOf(QStringLiteral("RESTORE HEADERONLY"));
            const qsizetype offline = indexOf(QStringLiteral("SET OFFLINE WITH ROLLBACK IMMEDIATE"));
            const qsizetype restore = indexOf(QStringLiteral("RESTORE DATABASE"));
            ASSERT_GE(failed, 0);
            EXPECT_LT(failed, header);
            EXPECT_LT(header, offline);
            EXPECT_LT(offline, restore);
            EXPECT_FALSE(sent(QStringLiteral("SET ONLINE"))) << "the restore brings the database online itself";
            EXPECT_FALSE(sent(QStringLiteral("SINGLE_USER")));
            EXPECT_FALSE(sent(QStringLiteral("MULTI_USER")));
            EXPECT_EQ(logSinceOpen()[restore][QStringLiteral("db")].toString(), QStringLiteral("master"));
            EXPECT_EQ(logSinceOpen()[restore][QStringLiteral("sql")].toString(),
                      QStringLiteral("RESTORE DATABASE %1 FROM DISK = N'%2' WITH REPLACE, CHECKSUM")
                          .arg(QString(c.name).replace(u']', QStringLiteral("]]")).prepend(u'[').append(u']'),
                               QString(path).replace(u'\'', QStringLiteral("''"))));
        } else {
            EXPECT_EQ(boxes.shown().size(), 3) << "on 否 nothing more happens";
            EXPECT_FALSE(sent(QStringLiteral("RESTORE DATABASE")));
        }
        const int row = rowOf(w, c.name);
        ASSERT_GT(row, 0);
        EXPECT_EQ(w.MainGrid->Row(), row) << "the account set stays selected";
        EXPECT_EQ(w.MainGrid->Cells(2, row), c.versionAfter);
        EXPECT_EQ(frmMessageDialog, nullptr);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);

        QFile journal(RunJournal::fileFor(QDateTime::currentDateTime()));
        ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
        const QList<JournalRecord> records = parseJournal(QString::fromUtf8(journal.readAll()));
        ASSERT_EQ(records.size(), 2) << "the run's record, written before the question, then its way back's";
        const JournalRecord &record = records[0];
        const JournalRecord &wayBack = records[1];
        EXPECT_EQ(record.kind, QStringLiteral("run"));
        EXPECT_EQ(wayBack.kind, QStringLiteral("restore"));
        EXPECT_FALSE(record.field("run id").isEmpty());
        EXPECT_EQ(wayBack.field("run id"), record.field("run id"));
        EXPECT_EQ(record.values("restore").size(), 0);
        EXPECT_EQ(record.field("outcome"), QStringLiteral("failed"));
        EXPECT_EQ(record.field("backup"), path);
        EXPECT_EQ(record.field("backup size bytes").toLongLong(), QFileInfo(path).size());
        bool isNumber = false;
        record.field("backup duration ms").toLongLong(&isNumber);
        EXPECT_TRUE(isNumber);
        EXPECT_EQ(wayBack.field("restore"), c.answerYes ? QStringLiteral("restored") : QStringLiteral("declined"));
        EXPECT_EQ(wayBack.values("restore duration ms").size(), c.answerYes ? 1 : 0);
        EXPECT_EQ(wayBack.field("backup"), path);
        EXPECT_EQ(wayBack.field("data version"), c.versionAfter);

        const QJsonObject model = sim->dump();
        EXPECT_EQ(sysdataVersion(databaseIn(model, c.name)), c.versionAfter);
        EXPECT_EQ(registerVersion(model, c.name), c.versionAfter);
        EXPECT_EQ(backupFiles(), files) << "the backup is kept";
    }
}

TEST_F(BackupTest, AFailedRestoreGivesTheServersMessageAndTheBackupFile)
{
    TfrmMain &w = openAccount(QStringLiteral("Acct"), QStringLiteral("13.5"),
                              { fault(QStringLiteral("Subvalue = '15.8'"), QStringLiteral("boom")),
                                fault(QStringLiteral("RESTORE DATABASE"),
                                      QStringLiteral("The media family on device is incorrectly formed.")) });
    upgrade(w, QStringLiteral("16.5"));
    const QStringList files = backupFiles();
    ASSERT_EQ(files.size(), 1);
    const QString path = serverFolder + u'/' + files[0];
    ASSERT_EQ(boxes.shown().size(), 4) << boxes.texts().join(u'|').toStdString();
    EXPECT_EQ(boxes.shown()[3].kind, mkError);
    EXPECT_TRUE(boxes.shown()[3].text.contains(QStringLiteral("The media family on device is incorrectly formed.")));
    EXPECT_TRUE(boxes.shown()[3].text.contains(path));
    EXPECT_GT(indexOf(QStringLiteral("SET ONLINE")), indexOf(QStringLiteral("RESTORE DATABASE")))
        << "a restore that never started leaves the database online again";
    EXPECT_TRUE(boxes.shown()[3].text.contains(QStringLiteral("还原没有开始，账套仍是还原前的状态")))
        << boxes.shown()[3].text.toStdString();
    QFile journal(RunJournal::fileFor(QDateTime::currentDateTime()));
    ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
    const QList<JournalRecord> records = parseJournal(QString::fromUtf8(journal.readAll()));
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[1].kind, QStringLiteral("restore"));
    EXPECT_EQ(records[1].field("run id"), records[0].field("run id"));
    EXPECT_EQ(records[1].field("restore"), QStringLiteral("failed"));
    EXPECT_TRUE(records[1].field("restore error").contains(QStringLiteral("incorrectly formed")));
    EXPECT_EQ(records[1].field("data version"), QStringLiteral("15.5"));
    EXPECT_EQ(sysdataVersion(databaseIn(sim->dump(), QStringLiteral("Acct"))), QStringLiteral("15.5"));
}

TEST_F(BackupTest, SwitchedOffTheRunIsAsBeforeWithNoBackupAndNoWayBack)
{
    const QStringList off { QStringLiteral("BackupBeforeUpgrade=0") };
    TfrmMain &w = openAccount(QStringLiteral("Acct"), QStringLiteral("16.0"), {}, off);
    upgrade(w, QStringLiteral("17.5"));
    EXPECT_FALSE(sent(QStringLiteral("BACKUP")));
    EXPECT_FALSE(sent(QStringLiteral("InstanceDefaultBackupPath")));
    EXPECT_FALSE(sent(QStringLiteral("xp_instance_regread")));
    ASSERT_EQ(boxes.shown().size(), 2) << boxes.texts().join(u'|').toStdString();
    EXPECT_EQ(boxes.shown()[0].text, QStringLiteral("是否将账套【Acct】升级为17.5的账套？升级前请先备份账套数据。"))
        << "no folder line when nothing is backed up";
    EXPECT_EQ(boxes.shown()[1].text, QStringLiteral("升级完成，已成功将账套【Acct】升级成为17.5的账套。"));
    EXPECT_TRUE(backupFiles().isEmpty());

    TfrmMain &w2 = openAccount(QStringLiteral("Acct"), QStringLiteral("13.5"),
                               { fault(QStringLiteral("Subvalue = '15.8'"), QStringLiteral("boom")) }, off);
    upgrade(w2, QStringLiteral("16.5"));
    EXPECT_FALSE(sent(QStringLiteral("BACKUP")));
    ASSERT_EQ(boxes.shown().size(), 2) << "no question after the failure: " << boxes.texts().join(u'|').toStdString();
    EXPECT_EQ(boxes.shown()[1].kind, mkError);
}
