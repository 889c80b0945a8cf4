#include "tests/app/JournalRecords.h"
#include "tests/app/SimWindowFixture.h"
#include "tests/db/QtPrinters.h"

#include "app/StringGrid.h"
#include "tests/support/SampleData.h"
#include "ui/MessageDialog.h"
#include "ui/PmxLabelValueComBox.h"
#include "upgrade/UpdateCatalogue.h"

#include "tests/support/WithoutPermissionOverride.h"
#include "upgrade/RunJournal.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <functional>

namespace {

QJsonObject accountDatabase(const QString &name, const QString &version, int code = 680)
{
    return SampleData::accountSet(name, version, code);
}

QString sha256Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
}

class UpgradeTest : public SimWindowTest
{
protected:
    void SetUp() override
    {
        SimWindowTest::SetUp();
        writeChainScripts(
            [](const QString &file, const QString &version, bool) { return announcingScript(file, version); });
    }

    // Logs in to a server holding one account set and selects it.
    TfrmMain &openAccount(const QJsonObject &database, const QJsonArray &faults = {})
    {
        // The run exactly as it is without the backup (BackupBeforeUpgrade=0); BackupTest holds the backup.
        TfrmMain &w = openLoggedIn(registeredScenario(database, faults), { QStringLiteral("BackupBeforeUpgrade=0") },
                                   database.value(QStringLiteral("name")).toString());
        m_logStart = sim->loggedSql().size();
        return w;
    }

    void chooseTarget(TfrmMain &w, const QString &target)
    {
        const int index = w.cbTargetAccountVersion->findText(target);
        ASSERT_GE(index, 0) << target.toStdString();
        w.cbTargetAccountVersion->setCurrentIndex(index);
    }

    // What reached the server since the account set was opened.
    QStringList sqlSinceOpen() const { return sim->loggedSql().mid(m_logStart); }

    // The scripts and compatibility-level calls, in the order the server received them.
    QStringList steps() const
    {
        QStringList out;
        for (const QString &sql : sqlSinceOpen()) {
            if (sql.startsWith(QStringLiteral("-- Update")))
                out << sql.mid(3).trimmed();
            else if (sql.contains(QStringLiteral("sp_dbcmptlevel")))
                out << QStringLiteral("level 90");
        }
        return out;
    }

    bool sent(const QString &fragment) const
    {
        for (const QString &sql : sqlSinceOpen()) {
            if (sql.contains(fragment, Qt::CaseInsensitive))
                return true;
        }
        return false;
    }

    // This month's journal file, as the boxes name it.
    QString journalFile() const { return QDir::toNativeSeparators(RunJournal::fileFor(QDateTime::currentDateTime())); }

    qsizetype m_logStart = 0;
};

const QString kUnauditedQuery = QStringLiteral("from DlyndxOrder where draft = 4");
const QString kOutsourcingQuery = QStringLiteral("From DlyNdxSc Where Vchtype = 211");

} // namespace

TEST_F(UpgradeTest, RunsExactlyTheStepsBetweenTheVersions)
{
    const struct
    {
        const char *current;
        const char *target;
        QStringList steps;
        bool unauditedCheck;
        bool outsourcingCheck;
    } cases[] = {
        { "12.0",
          "14.0",
          { "UpdateSimple130.sql", "UpdateSimple135.sql", "level 90", "UpdateFull140.sql", "level 90" },
          true,
          false },
        { "13.0", "13.5", { "UpdateFull135.sql", "level 90" }, false, false },
        { "13.0",
          "14.5",
          { "UpdateSimple135.sql", "level 90", "UpdateSimple140.sql", "level 90", "UpdateFull145.sql", "level 90" },
          false,
          false },
        { "13.5",
          "16.5",
          { "UpdateSimple140.sql", "UpdateSimple145.sql", "UpdateSimple148.sql", "UpdateSimple151.sql",
            "UpdateSimple155.sql", "UpdateSimple158.sql", "UpdateSimple160.sql", "UpdateFull165.sql" },
          false,
          true },
        { "16.0", "17.5", { "UpdateSimple165.sql", "UpdateSimple170.sql", "UpdateFull175.sql" }, false, false },
        { "13.5", "14.0", { "UpdateFull140.sql" }, false, false },
        { "12.8", "13.5", { "UpdateSimple130.sql", "UpdateFull135.sql", "level 90" }, true, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.current) + " -> " + c.target);
        TfrmMain &w = openAccount(accountDatabase(QStringLiteral("Acct"), QString::fromLatin1(c.current)));
        chooseTarget(w, QString::fromLatin1(c.target));
        w.btnUpdate->click();
        EXPECT_EQ(steps(), c.steps);
        EXPECT_EQ(sent(kUnauditedQuery), c.unauditedCheck);
        EXPECT_EQ(sent(kOutsourcingQuery), c.outsourcingCheck);
        ASSERT_EQ(boxes.shown().size(), 2) << boxes.texts().join(u'|').toStdString();
        EXPECT_EQ(boxes.shown()[0].text,
                  QStringLiteral("是否将账套【Acct】升级为%1的账套？升级前请先备份账套数据。")
                      .arg(QString::fromLatin1(c.target)));
        EXPECT_EQ(boxes.shown()[1].kind, mkInformation);
        EXPECT_EQ(
            boxes.shown()[1].text,
            QStringLiteral("升级完成，已成功将账套【Acct】升级成为%1的账套。").arg(QString::fromLatin1(c.target)));
        EXPECT_TRUE(sent(QStringLiteral("P_Gbl_UpdateSysAccountVersion @AccountName = N'Acct'")));
        EXPECT_TRUE(sent(QStringLiteral("P_Gbl_UpdateSysAccountUser @AccountName = N'Acct'")));
        EXPECT_EQ(w.MainGrid->Cells(2, w.MainGrid->Row()), QString::fromLatin1(c.target)) << "the list is reloaded";
        EXPECT_EQ(frmMessageDialog, nullptr);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
}

TEST_F(UpgradeTest, EachScriptRunsOnAConnectionOfItsOwn)
{
    TfrmMain &w = openAccount(accountDatabase(QStringLiteral("Acct"), QStringLiteral("16.0")));
    chooseTarget(w, QStringLiteral("17.5"));
    w.btnUpdate->click();
    QList<int> connections;
    for (const QJsonObject &entry : sim->log()) {
        if (entry[QStringLiteral("sql")].toString().startsWith(QStringLiteral("-- Update"))) {
            connections << entry[QStringLiteral("conn")].toInt();
            EXPECT_EQ(entry[QStringLiteral("db")].toString(), QStringLiteral("Acct"));
        }
    }
    ASSERT_EQ(connections.size(), 3);
    EXPECT_NE(connections[0], connections[1]);
    EXPECT_NE(connections[1], connections[2]);
}

TEST_F(UpgradeTest, StopsBeforeChangingAnythingWhenAskedToOrWhenAChecksFails)
{
    QJsonObject withBills = accountDatabase(QStringLiteral("Bills"), QStringLiteral("12.9"));
    withBills.insert(QStringLiteral("unauditedBills"), QJsonObject { { QStringLiteral("DlyndxSc"), 1 } });
    QJsonObject outsourcing = accountDatabase(QStringLiteral("Outs"), QStringLiteral("16.0"));
    outsourcing.insert(QStringLiteral("outsourcingBills"),
                       QJsonObject { { QStringLiteral("DlyNdx"), QJsonArray { 213 } } });
    const struct
    {
        const char *label;
        QJsonObject database;
        const char *target;
        int answer;
        QString message;
    } cases[] = {
        { "declined", accountDatabase(QStringLiteral("Acct"), QStringLiteral("14.0")), "15.1", 7, QString() },
        { "not an account set of ours", accountDatabase(QStringLiteral("Other"), QStringLiteral("14.0"), 999), "15.1",
          6, QStringLiteral("你连接的不是TalvanePellanorMorvex系列的账套，请选择正确的账套。") },
        { "unaudited bills below 13.0", withBills, "13.5", 6,
          QStringLiteral("账套【Bills】中还有未审核的单据，不能继续。") },
        { "outsourcing bills for 16.5", outsourcing, "16.5", 6,
          QStringLiteral("16.5版本暂不支持简单委外加工，请删除账套【Outs】中的简单委外加工单据后再升级。") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        TfrmMain &w = openAccount(c.database);
        chooseTarget(w, QString::fromLatin1(c.target));
        boxes.queueAnswer(c.answer);
        w.btnUpdate->click();
        EXPECT_TRUE(steps().isEmpty());
        EXPECT_FALSE(sent(QStringLiteral("P_Gbl_UpdateSysAccount")));
        if (c.message.isEmpty()) {
            EXPECT_EQ(boxes.shown().size(), 1);
            EXPECT_FALSE(sent(QStringLiteral("T_Gbl_SysdataCw")));
        } else {
            ASSERT_EQ(boxes.shown().size(), 2);
            EXPECT_EQ(boxes.shown()[1].text, c.message);
            EXPECT_EQ(boxes.shown()[1].kind, mkError);
        }
    }
}

TEST_F(UpgradeTest, ChecksAreMadeOnlyWhereTheyApply)
{
    QJsonObject at13 = accountDatabase(QStringLiteral("At13"), QStringLiteral("13.0"));
    at13.insert(QStringLiteral("unauditedBills"), QJsonObject { { QStringLiteral("Dlyndx"), 5 } });
    TfrmMain &w = openAccount(at13);
    chooseTarget(w, QStringLiteral("13.5"));
    w.btnUpdate->click();
    EXPECT_FALSE(sent(kUnauditedQuery)) << "13.0 is spared the unaudited-bills check";
    EXPECT_EQ(steps().value(0), QStringLiteral("UpdateFull135.sql"));

    QJsonObject passing = accountDatabase(QStringLiteral("Passing"), QStringLiteral("16.0"));
    passing.insert(QStringLiteral("outsourcingBills"),
                   QJsonObject { { QStringLiteral("DlyNdxSc"), QJsonArray { 211 } } });
    TfrmMain &w2 = openAccount(passing);
    chooseTarget(w2, QStringLiteral("17.0"));
    w2.btnUpdate->click();
    EXPECT_FALSE(sent(kOutsourcingQuery)) << "passing through 16.5 is not checked";
    EXPECT_EQ(steps(), (QStringList { "UpdateSimple165.sql", "UpdateFull170.sql" }));
}

TEST_F(UpgradeTest, AFailingBatchNamesItsPlaceAndTheListAndRegisterTellTheTruth)
{
    // The second batch fails on its third statement, line 6 of the file (the empty line 4 is not sent).
    env.writeDataFile(QStringLiteral("UpdateSimple145.sql"),
                      "-- UpdateSimple145.sql\r\n"
                      "GO\r\n"
                      "PRINT '14.5 begins'\r\n"
                      "\r\n"
                      "PRINT 'still fine'\r\n"
                      "RAISERROR('列不存在：BillDate', 16, 1)\r\n"
                      "GO\r\n"
                      "-- after\r\n"
                      "GO\r\n");
    TfrmMain &w = openAccount(accountDatabase(QStringLiteral("Acct"), QStringLiteral("13.5")));
    chooseTarget(w, QStringLiteral("16.5"));
    w.btnUpdate->click();
    EXPECT_EQ(steps(), (QStringList { "UpdateSimple140.sql", "UpdateSimple145.sql" }));
    EXPECT_FALSE(sent(QStringLiteral("-- after")));
    ASSERT_EQ(boxes.shown().size(), 2) << boxes.texts().join(u'|').toStdString();
    EXPECT_EQ(boxes.shown()[1].kind, mkError);
    EXPECT_EQ(boxes.shown()[1].text,
              QStringLiteral("脚本 UpdateSimple145.sql 第 2 批（第 6 行）执行失败：\n列不存在：BillDate\n"
                             "账套【Acct】现在的数据版本为 14.0，未能升级到 16.5。\n\n运行记录：")
                  + journalFile());
    EXPECT_EQ(frmMessageDialog, nullptr);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The grid is filled from the register, so both say what the first step left.
    EXPECT_EQ(w.MainGrid->Cells(1, w.MainGrid->Row()), QStringLiteral("Acct"));
    EXPECT_EQ(w.MainGrid->Cells(2, w.MainGrid->Row()), QStringLiteral("14.0"));
    EXPECT_EQ(w.cbTargetAccountVersion->itemText(0), QStringLiteral("14.5")) << "targets start above 14.0";

    // A repair now runs the script of the version reached, not the one the list said before.
    boxes.clear();
    m_logStart = sim->loggedSql().size();
    w.btnRePair->click();
    EXPECT_EQ(steps(), QStringList { QStringLiteral("UpdateFull140.sql") });
    ASSERT_EQ(boxes.shown().size(), 2) << boxes.texts().join(u'|').toStdString();
    EXPECT_EQ(boxes.shown()[1].text, QStringLiteral("账套修复完成，已成功修复账套【Acct】。"));
}

TEST_F(UpgradeTest, AVersionThatCannotBeReadAfterAFailureIsSaidSoAndTheListIsLeftAlone)
{
    env.writeDataFile(QStringLiteral("UpdateFull145.sql"), "RAISERROR('坏了', 16, 1)\r\n");
    TfrmMain &w
        = openAccount(accountDatabase(QStringLiteral("Acct"), QStringLiteral("13.5")),
                      QJsonArray { QJsonObject {
                          { QStringLiteral("match"),
                            QStringLiteral("^Select Subvalue From T_Gbl_SysdataCw Where Subname = 'DataVersion'") },
                          { QStringLiteral("error"), QStringLiteral("database is offline") },
                          { QStringLiteral("number"), 942 } } });
    chooseTarget(w, QStringLiteral("14.5"));
    w.btnUpdate->click();
    ASSERT_EQ(boxes.shown().size(), 2) << boxes.texts().join(u'|').toStdString();
    EXPECT_EQ(boxes.shown()[1].text,
              QStringLiteral("脚本 UpdateFull145.sql 第 1 批（第 1 行）执行失败：\n坏了\n"
                             "无法读取账套【Acct】现在的数据版本，未能升级到 14.5。\ndatabase is offline\n\n运行记录：")
                  + journalFile());
    EXPECT_EQ(w.MainGrid->Cells(2, 1), QStringLiteral("13.5")) << "nothing better to show";
}

TEST_F(UpgradeTest, AScriptThatCannotBeReadOrDecodedStopsTheRunBeforeAnythingIsSent)
{
    const QString upgradeFailed = QStringLiteral("升级账套发生未知错误，请重启系统后再进行尝试。");
    const QString repairFailed = QStringLiteral("账套修复发生未知错误，请重启系统后再进行尝试。");
    const struct
    {
        const char *label;
        const char *version; // the account set's; a repair when target is null
        const char *target;
        QString script;
        std::function<void(const QString &path)> spoil;
        QString cause;
    } cases[] = {
        { "missing in the middle of the chain", "13.5", "16.5", QStringLiteral("UpdateSimple151.sql"),
          [](const QString &path) { QFile::remove(path); }, QStringLiteral("找不到脚本 UpdateSimple151.sql。") },
        { "a folder named like a script", "13.5", "16.5", QStringLiteral("UpdateSimple151.sql"),
          [](const QString &path) {
              QFile::remove(path);
              QDir().mkpath(path);
          },
          QStringLiteral("UpdateSimple151.sql 不是一个脚本文件（是同名的文件夹或其他对象）。") },
        { "unreadable", "13.5", "16.5", QStringLiteral("UpdateSimple151.sql"),
          [](const QString &path) { QFile::setPermissions(path, {}); },
          QStringLiteral("无法读取脚本 UpdateSimple151.sql：没有读取权限。") },
        { "invalid UTF-8 after a UTF-8 mark", "13.5", "16.5", QStringLiteral("UpdateFull165.sql"),
          [this](const QString &) {
              env.writeDataFile(QStringLiteral("UpdateFull165.sql"),
                                "\xEF\xBB\xBFSELECT 1\r\nGO\r\nPRINT '\xC3\x28'\r\n");
          },
          QStringLiteral("脚本 UpdateFull165.sql 含有不符合其编码的字节，无法解码。") },
        { "bytes that are neither UTF-8 nor GB18030", "13.5", "16.5", QStringLiteral("UpdateSimple140.sql"),
          [this](const QString &) {
              env.writeDataFile(QStringLiteral("UpdateSimple140.sql"), "SELECT 1\r\nGO\r\nPRINT '\xFF\xFF'\r\n");
          },
          QStringLiteral("脚本 UpdateSimple140.sql 含有不符合其编码的字节，无法解码。") },
        { "text after a NUL (the runner would stop there)", "13.5", "16.5", QStringLiteral("UpdateSimple158.sql"),
          [this](const QString &) {
              env.writeDataFile(
                  QStringLiteral("UpdateSimple158.sql"),
                  QByteArray("SELECT 1\r\nGO\r\n\0\0\0UPDATE T_Gbl_SysdataCw SET Subvalue = '15.8'\r\n", 63));
          },
          QStringLiteral(
              "脚本 UpdateSimple158.sql 中间含有空字符（NUL），其后的内容不会被执行，文件可能已损坏或没有复制完整。") },
        { "a repair's script missing", "15.5", nullptr, QStringLiteral("UpdateFull155.sql"),
          [](const QString &path) { QFile::remove(path); }, QStringLiteral("找不到脚本 UpdateFull155.sql。") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const QString path = env.dataFolder() + c.script;
        c.spoil(path);
        const WithoutPermissionOverride asAnyUser;
        ASSERT_TRUE(asAnyUser.ok());
        TfrmMain &w = openAccount(accountDatabase(QStringLiteral("Acct"), QString::fromLatin1(c.version)));
        if (c.target) {
            chooseTarget(w, QString::fromLatin1(c.target));
            w.btnUpdate->click();
        } else {
            w.btnRePair->click();
        }
        EXPECT_TRUE(steps().isEmpty());
        EXPECT_FALSE(sent(QStringLiteral("UPDATE T_Gbl_SysdataCw"))) << "nothing of any script reached the server";
        EXPECT_FALSE(sent(QStringLiteral("P_Gbl_UpdateSysAccount")));
        ASSERT_EQ(boxes.shown().size(), 2) << boxes.texts().join(u'|').toStdString();
        EXPECT_EQ(boxes.shown()[1].kind, mkError);
        EXPECT_EQ(boxes.shown()[1].text,
                  (c.target ? upgradeFailed : repairFailed) + u'\n' + c.cause + QStringLiteral("\n\n运行记录：")
                      + journalFile())
            << boxes.shown()[1].text.toStdString();
        EXPECT_EQ(w.MainGrid->Cells(2, 1), QString::fromLatin1(c.version));
        EXPECT_EQ(frmMessageDialog, nullptr);

        // Put the script back for the next case.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        QDir(path).removeRecursively();
        env.writeDataFile(c.script, announcingScript(c.script, QString()));
    }
}

TEST_F(UpgradeTest, EveryRunAppendsOneRecordToTheJournal)
{
    env.writeDataFile(QStringLiteral("UpdateFull165.sql"),
                      "-- UpdateFull165.sql\r\nGO\r\nPRINT 'moving to 16.5'\r\nPRINT 'second note'\r\nGO\r\n"
                      "UPDATE T_Gbl_SysdataCw SET Subvalue = '16.5' WHERE Subname = 'DataVersion'\r\nGO\r\n");
    env.writeDataFile(QStringLiteral("UpdateFull170.sql"),
                      "-- UpdateFull170.sql\r\nGO\r\n\r\nRAISERROR('表已存在', 16, 1)\r\n");
    TfrmMain &w = openAccount(accountDatabase(QStringLiteral("Acct"), QStringLiteral("16.0")));
    chooseTarget(w, QStringLiteral("16.5"));
    w.btnUpdate->click();
    ASSERT_EQ(boxes.shown().size(), 2) << boxes.texts().join(u'|').toStdString();
    EXPECT_EQ(boxes.shown()[1].text, QStringLiteral("升级完成，已成功将账套【Acct】升级成为16.5的账套。"))
        << "a success says nothing of the journal";
    boxes.clear();
    chooseTarget(w, QStringLiteral("17.0"));
    w.btnUpdate->click();

    QFile file(journalFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_FALSE(bytes.contains(kSimPassword.toUtf8())) << "never a password";
    const QList<JournalRecord> records = parseJournal(QString::fromUtf8(bytes));
    ASSERT_EQ(records.size(), 2);

    const JournalRecord &ok = records[0];
    EXPECT_EQ(ok.field("operation"), QStringLiteral("upgrade"));
    EXPECT_EQ(ok.field("server"), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(ok.field("login"), QStringLiteral("sa"));
    EXPECT_EQ(ok.field("database"), QStringLiteral("Acct"));
    EXPECT_EQ(ok.field("from"), QStringLiteral("16.0"));
    EXPECT_EQ(ok.field("to"), QStringLiteral("16.5"));
    EXPECT_EQ(ok.field("outcome"), QStringLiteral("succeeded"));
    EXPECT_EQ(ok.field("data version"), QStringLiteral("16.5"));
    const QDateTime start = QDateTime::fromString(ok.field("start"), Qt::ISODateWithMs);
    const QDateTime end = QDateTime::fromString(ok.field("end"), Qt::ISODateWithMs);
    ASSERT_TRUE(start.isValid() && end.isValid()) << ok.field("start").toStdString();
    EXPECT_LE(start, end);
    ASSERT_EQ(ok.scripts.size(), 1);
    EXPECT_EQ(ok.scripts[0].field("script"), QStringLiteral("UpdateFull165.sql"));
    EXPECT_EQ(ok.scripts[0].field("sha256"), sha256Of(env.dataFolder() + QStringLiteral("UpdateFull165.sql")));
    EXPECT_EQ(ok.scripts[0].field("batches run"), QStringLiteral("3"));
    bool isNumber = false;
    EXPECT_GE(ok.scripts[0].field("duration ms").toLongLong(&isNumber), 0);
    EXPECT_TRUE(isNumber);
    QStringList notes = ok.scripts[0].values("message");
    notes.sort();
    EXPECT_EQ(notes, (QStringList { "moving to 16.5", "second note" }));

    const JournalRecord &failed = records[1];
    EXPECT_EQ(failed.field("from"), QStringLiteral("16.5"));
    EXPECT_EQ(failed.field("to"), QStringLiteral("17.0"));
    EXPECT_EQ(failed.field("outcome"), QStringLiteral("failed"));
    EXPECT_EQ(failed.field("location"), QStringLiteral("UpdateFull170.sql, batch 2, line 4"));
    EXPECT_EQ(failed.field("error"), QStringLiteral("脚本 UpdateFull170.sql 第 2 批（第 4 行）执行失败：\n表已存在"));
    EXPECT_EQ(failed.field("data version"), QStringLiteral("16.5"));
    ASSERT_EQ(failed.scripts.size(), 1);
    EXPECT_EQ(failed.scripts[0].field("batches run"), QStringLiteral("1"));
}

TEST_F(UpgradeTest, AJournalThatCannotBeWrittenNeitherStopsNorFailsTheRun)
{
    // A file where the journal's folder should be: no folder can be made there, whoever runs the test.
    QFile blocker(env.journalFolder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    TfrmMain &w = openAccount(accountDatabase(QStringLiteral("Acct"), QStringLiteral("16.0")));
    chooseTarget(w, QStringLiteral("17.0"));
    w.btnUpdate->click();
    EXPECT_EQ(steps(), (QStringList { "UpdateSimple165.sql", "UpdateFull170.sql" }));
    ASSERT_EQ(boxes.shown().size(), 2) << boxes.texts().join(u'|').toStdString();
    EXPECT_EQ(boxes.shown()[1].kind, mkInformation);
    EXPECT_EQ(boxes.shown()[1].text,
              QStringLiteral("升级完成，已成功将账套【Acct】升级成为17.0的账套。\n\n运行记录未能写入 ") + journalFile()
                  + QStringLiteral("。"));
    EXPECT_EQ(w.MainGrid->Cells(2, w.MainGrid->Row()), QStringLiteral("17.0"));
}

TEST_F(UpgradeTest, TheWaitPromptSaysWhichScriptRuns)
{
    TfrmMain &w = openAccount(accountDatabase(QStringLiteral("Acct"), QStringLiteral("13.0")));
    chooseTarget(w, QStringLiteral("14.0"));
    StageRecorder stages;
    w.btnUpdate->click();
    EXPECT_EQ(stages.seen,
              (QStringList { "正在升级账套【Acct】|正在执行 UpdateSimple135.sql（第 1 个，共 2 个）",
                             "正在升级账套【Acct】|正在执行 UpdateFull140.sql（第 2 个，共 2 个）" }));
}

TEST_F(UpgradeTest, AFailingRegisterUpdateStillReportsTheUpgradeAndSaysSo)
{
    TfrmMain &w = openAccount(
        accountDatabase(QStringLiteral("Acct"), QStringLiteral("16.0")),
        QJsonArray { QJsonObject { { QStringLiteral("match"), QStringLiteral("P_Gbl_UpdateSysAccountVersion") },
                                   { QStringLiteral("error"), QStringLiteral("register locked") },
                                   { QStringLiteral("number"), 50000 } } });
    chooseTarget(w, QStringLiteral("17.0"));
    w.btnUpdate->click();
    EXPECT_EQ(steps(), (QStringList { "UpdateSimple165.sql", "UpdateFull170.sql" }));
    EXPECT_FALSE(sent(QStringLiteral("P_Gbl_UpdateSysAccountUser"))) << "the second statement is not run";
    ASSERT_EQ(boxes.shown().size(), 3) << boxes.texts().join(u'|').toStdString();
    EXPECT_EQ(boxes.shown()[1].text, QStringLiteral("升级完成，已成功将账套【Acct】升级成为17.0的账套。"));
    EXPECT_EQ(boxes.shown()[2].kind, mkWarning);
    EXPECT_TRUE(boxes.shown()[2].text.contains(QStringLiteral("同步账套数据")));
}

TEST_F(UpgradeTest, NamesWithQuotesBracketsAndAmpersandsReachEveryStatement)
{
    const QString name = QStringLiteral("R&D O'Brien]");
    TfrmMain &w = openAccount(accountDatabase(name, QStringLiteral("13.0")));
    chooseTarget(w, QStringLiteral("14.0"));
    w.btnUpdate->click();
    EXPECT_EQ(steps(), (QStringList { "UpdateSimple135.sql", "level 90", "UpdateFull140.sql", "level 90" }));
    EXPECT_TRUE(sent(QStringLiteral("EXEC sp_dbcmptlevel [R&D O'Brien]]], 90")));
    EXPECT_TRUE(sent(QStringLiteral("@AccountName = N'R&D O''Brien]'")));
    ASSERT_EQ(boxes.shown().size(), 2) << boxes.texts().join(u'|').toStdString();
    EXPECT_EQ(boxes.shown()[0].text,
              QStringLiteral("是否将账套【R&D O'Brien]】升级为14.0的账套？升级前请先备份账套数据。"));
    EXPECT_EQ(boxes.shown()[1].text, QStringLiteral("升级完成，已成功将账套【R&D O'Brien]】升级成为14.0的账套。"));
    EXPECT_EQ(w.MainGrid->Cells(1, w.MainGrid->Row()), name);
    EXPECT_EQ(w.MainGrid->Cells(2, w.MainGrid->Row()), QStringLiteral("14.0"));
}

TEST_F(UpgradeTest, RepairRunsTheFullScriptOfItsOwnVersionOnly)
{
    TfrmMain &w = openAccount(accountDatabase(QStringLiteral("Acct"), QStringLiteral("14.8")));
    w.btnRePair->click();
    EXPECT_EQ(steps(), QStringList { QStringLiteral("UpdateFull148.sql") });
    EXPECT_TRUE(sent(QStringLiteral("P_Gbl_UpdateSysAccountUser @AccountName = N'Acct'")));
    EXPECT_FALSE(sent(QStringLiteral("P_Gbl_GetAccountsInfo"))) << "a repair does not reload the list";
    ASSERT_EQ(boxes.shown().size(), 2);
    EXPECT_EQ(boxes.shown()[0].text, QStringLiteral("是否对账套【Acct】执行账套修复？修复前请先备份账套数据。"));
    EXPECT_EQ(boxes.shown()[1].text, QStringLiteral("账套修复完成，已成功修复账套【Acct】。"));
    EXPECT_EQ(frmMessageDialog, nullptr);
}

TEST_F(UpgradeTest, RepairOfAVersionWithoutAStepEndsSilently)
{
    TfrmMain &w = openAccount(accountDatabase(QStringLiteral("Acct"), QStringLiteral("12.5")));
    w.btnRePair->click();
    EXPECT_TRUE(steps().isEmpty());
    EXPECT_EQ(boxes.shown().size(), 1) << "only the confirmation: a version without a step ends silently";
}

// A Data folder copied from Windows may spell its scripts in any letter case; they are found as Windows finds them.
TEST_F(UpgradeTest, ScriptsInAnyLetterCaseAreFoundForUpgradeAndRepair)
{
    QDir program(env.programFolder());
    for (const auto &[from, to] :
         { std::pair { "Data/UpdateSimple140.sql", "Data/updatesimple140.SQL" },
           std::pair { "Data/UpdateFull145.sql", "Data/UPDATEFULL145.SQL" }, std::pair { "Data", "DATA" } })
        ASSERT_TRUE(program.rename(QString::fromLatin1(from), QString::fromLatin1(to))) << from;

    TfrmMain &w = openAccount(accountDatabase(QStringLiteral("Acct"), QStringLiteral("13.5")));
    chooseTarget(w, QStringLiteral("14.5"));
    w.btnUpdate->click();
    EXPECT_EQ(steps(), (QStringList { "UpdateSimple140.sql", "UpdateFull145.sql" }));
    ASSERT_FALSE(boxes.shown().isEmpty());
    EXPECT_EQ(boxes.shown().last().text, QStringLiteral("升级完成，已成功将账套【Acct】升级成为14.5的账套。"));

    boxes.clear();
    m_logStart = sim->loggedSql().size();
    w.btnRePair->click();
    EXPECT_EQ(steps(), QStringList { "UpdateFull145.sql" });
    ASSERT_FALSE(boxes.shown().isEmpty());
    EXPECT_EQ(boxes.shown().last().text, QStringLiteral("账套修复完成，已成功修复账套【Acct】。"));
}
