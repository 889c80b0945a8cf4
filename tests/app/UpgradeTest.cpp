#include "tests/app/SimWindowFixture.h"

#include "app/StringGrid.h"
#include "tests/support/SampleData.h"
#include "ui/MessageDialog.h"
#include "ui/PmxLabelValueComBox.h"
#include "upgrade/UpdateCatalogue.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>

namespace {

QJsonObject accountDatabase(const QString &name, const QString &version, int code = 680)
{
    return SampleData::accountSet(name, version, code);
}

// Each script announces itself in a batch of its own, then moves the data version.
QByteArray markedScript(const QString &fileName, const QString &version)
{
    return "-- " + fileName.toUtf8() + "\r\nGO\r\nUPDATE T_Gbl_SysdataCw SET Subvalue = '" + version.toUtf8()
        + "' WHERE Subname = 'DataVersion'\r\nGO\r\n";
}

class UpgradeTest : public SimWindowTest
{
protected:
    void SetUp() override
    {
        SimWindowTest::SetUp();
        TUpdateFileList chain;
        FillUpdateFileList(chain);
        for (const TUpdateFileInfo &step : chain) {
            env.writeDataFile(step.SimpleFileName, markedScript(step.SimpleFileName, step.sVersion));
            env.writeDataFile(step.FullFileName, markedScript(step.FullFileName, step.sVersion));
        }
    }

    // Logs in to a server holding one account set and selects it.
    TfrmMain &openAccount(const QJsonObject &database, const QJsonArray &faults = {})
    {
        const QString name = database.value(QStringLiteral("name")).toString();
        QString version;
        for (const QJsonValue &row : database.value(QStringLiteral("sysdata")).toArray()) {
            if (row[QStringLiteral("Subname")].toString() == QStringLiteral("DataVersion"))
                version = row[QStringLiteral("Subvalue")].toString();
        }
        QJsonObject scenario = scenarioWith({ database }, systemDatabase({ { name, version } }));
        if (!faults.isEmpty())
            scenario.insert(QStringLiteral("faults"), faults);
        startServer(scenario);
        TfrmMain &w = makeWindow();
        boxes.clear();
        login(w);
        EXPECT_TRUE(boxes.shown().isEmpty()) << boxes.texts().join(u'|').toStdString();
        EXPECT_EQ(w.MainGrid->Cells(1, 1), name);
        boxes.clear();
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

TEST_F(UpgradeTest, AFailingBatchStopsTheChainAndLeavesNoPrompt)
{
    env.writeDataFile(
        QStringLiteral("UpdateSimple145.sql"),
        "-- UpdateSimple145.sql\r\nGO\r\nRAISERROR('列不存在：BillDate', 16, 1)\r\nGO\r\n-- after\r\nGO\r\n");
    TfrmMain &w = openAccount(accountDatabase(QStringLiteral("Acct"), QStringLiteral("13.5")));
    chooseTarget(w, QStringLiteral("16.5"));
    w.btnUpdate->click();
    EXPECT_EQ(steps(), (QStringList { "UpdateSimple140.sql", "UpdateSimple145.sql" }));
    EXPECT_FALSE(sent(QStringLiteral("-- after")));
    EXPECT_FALSE(sent(QStringLiteral("P_Gbl_UpdateSysAccount")));
    ASSERT_EQ(boxes.shown().size(), 2);
    EXPECT_EQ(boxes.shown()[1].source, MessageRequest::ApplicationError);
    EXPECT_EQ(boxes.shown()[1].text, QStringLiteral("列不存在：BillDate"));
    EXPECT_EQ(frmMessageDialog, nullptr);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(w.MainGrid->Cells(2, 1), QStringLiteral("13.5")) << "the list is not reloaded";
    // The step before the failure stays applied.
    const QJsonObject model = sim->dump();
    bool found = false;
    for (const QJsonValue &db : model[QStringLiteral("databases")].toArray()) {
        if (db[QStringLiteral("name")].toString() != QStringLiteral("Acct"))
            continue;
        for (const QJsonValue &row : db[QStringLiteral("sysdata")].toArray()) {
            if (row[QStringLiteral("Subname")].toString() == QStringLiteral("DataVersion")) {
                EXPECT_EQ(row[QStringLiteral("Subvalue")].toString(), QStringLiteral("14.0"));
                found = true;
            }
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(UpgradeTest, AMissingScriptStopsTheUpgradeBeforeAnythingRuns)
{
    QFile::remove(env.dataFolder() + QStringLiteral("UpdateSimple151.sql"));
    TfrmMain &w = openAccount(accountDatabase(QStringLiteral("Acct"), QStringLiteral("13.5")));
    chooseTarget(w, QStringLiteral("16.5"));
    w.btnUpdate->click();
    EXPECT_TRUE(steps().isEmpty());
    EXPECT_FALSE(sent(QStringLiteral("P_Gbl_UpdateSysAccount")));
    ASSERT_EQ(boxes.shown().size(), 2);
    EXPECT_EQ(boxes.shown()[1].text, QStringLiteral("升级账套发生未知错误，请重启系统后再进行尝试。"));
    EXPECT_EQ(boxes.shown()[1].kind, mkError);
    EXPECT_EQ(frmMessageDialog, nullptr);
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

TEST_F(UpgradeTest, RepairWithoutAStepOrWithoutItsScript)
{
    TfrmMain &w = openAccount(accountDatabase(QStringLiteral("Acct"), QStringLiteral("12.5")));
    w.btnRePair->click();
    EXPECT_TRUE(steps().isEmpty());
    EXPECT_EQ(boxes.shown().size(), 1) << "only the confirmation: a version without a step ends silently";

    QFile::remove(env.dataFolder() + QStringLiteral("UpdateFull155.sql"));
    TfrmMain &w2 = openAccount(accountDatabase(QStringLiteral("Acct"), QStringLiteral("15.5")));
    w2.btnRePair->click();
    EXPECT_TRUE(steps().isEmpty());
    EXPECT_FALSE(sent(QStringLiteral("P_Gbl_UpdateSysAccount")));
    ASSERT_EQ(boxes.shown().size(), 2);
    EXPECT_EQ(boxes.shown()[1].text, QStringLiteral("账套修复发生未知错误，请重启系统后再进行尝试。"));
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
