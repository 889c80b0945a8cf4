#include "tests/app/SimWindowFixture.h"

#include "app/StringGrid.h"
#include "db/ADOConnection.h"
#include "db/TextUtils.h"
#include "tests/app/JournalRecords.h"
#include "tests/support/SampleData.h"
#include "ui/MessageDialog.h"
#include "ui/PmxLabelValueComBox.h"
#include "upgrade/RunJournal.h"
#include "upgrade/UpdateCatalogue.h"

#include <QJsonArray>

// What the user is told around an upgrade and a repair: nothing runs without a chosen target, every box comes
// after the wait prompt has gone (also the list's own error when the reload after a successful run fails), and a
// repair is stopped by no bill check.

namespace {

class UpgradeOutcomeTest : public SimWindowTest
{
protected:
    void SetUp() override
    {
        SimWindowTest::SetUp();
        writeChainScripts([](const QString &, const QString &version, bool full) {
            return SampleData::upgradeScript(version, full);
        });
    }

    TfrmMain &openAccount(const QJsonArray &faults = {},
                          const QJsonObject &database
                          = SampleData::accountSet(QStringLiteral("Acct"), QStringLiteral("16.0")))
    {
        // BackupTest holds the backup.
        return openLoggedIn(registeredScenario(database, faults), { QStringLiteral("BackupBeforeUpgrade=0") });
    }
};

} // namespace

TEST_F(UpgradeOutcomeTest, WithoutAChosenTargetItWarnsAndSendsNothing)
{
    TfrmMain &w = openAccount();
    const qsizetype before = sim->loggedSql().size();
    w.cbTargetAccountVersion->setCurrentIndex(-1);
    w.btnUpdate->click();
    EXPECT_EQ(boxes.texts(), QStringList { QStringLiteral("升级时发生错误，请检查对应的账套信息。") });
    EXPECT_EQ(boxes.shown().value(0).kind, mkWarning);
    EXPECT_EQ(sim->loggedSql().size(), before) << "not even the product check";
}

// A reload that fails after a success never hides it: the success with its backup comes first, then the reload's
// own message (the procedure refused, or held past the time limit); the grid keeps its rows, with the version the
// run read back.
TEST_F(UpgradeOutcomeTest, AListThatFailsToReloadIsReportedAfterTheOutcome)
{
    const struct
    {
        const char *name;
        QJsonObject fault;
        QString reloadSays;
    } cases[] = {
        { "refused",
          QJsonObject { { QStringLiteral("match"), QStringLiteral("P_Gbl_GetAccountsInfo") },
                        { QStringLiteral("error"), QStringLiteral("register gone") },
                        { QStringLiteral("from"), 2 } },
          QStringLiteral("无法获取账套信息，请确认在此数据库中安装了Talvane软件。") },
        { "held past the limit",
          QJsonObject { { QStringLiteral("match"), QStringLiteral("P_Gbl_GetAccountsInfo") },
                        { QStringLiteral("hold"), 4000 },
                        { QStringLiteral("from"), 2 } },
          QStringLiteral("数据库操作超时（1 秒）") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        QFile::remove(RunJournal::fileFor(QDateTime::currentDateTime()));
        TfrmMain &w
            = openLoggedIn(registeredScenario(SampleData::accountSet(QStringLiteral("Acct"), QStringLiteral("16.0")),
                                              QJsonArray { c.fault }),
                           { QStringLiteral("BackupBeforeUpgrade=0"), QStringLiteral("CommandTimeout=1") });
        w.cbTargetAccountVersion->setCurrentIndex(w.cbTargetAccountVersion->findText(QStringLiteral("17.5")));
        w.btnUpdate->click();
        const QStringList texts = boxes.texts();
        ASSERT_EQ(texts.size(), 3) << texts.join(u'|').toStdString();
        EXPECT_EQ(texts[0], QStringLiteral("是否将账套【Acct】升级为17.5的账套？升级前请先备份账套数据。"));
        EXPECT_EQ(texts[1], QStringLiteral("升级完成，已成功将账套【Acct】升级成为17.5的账套。"));
        EXPECT_TRUE(texts[2].startsWith(c.reloadSays)) << texts[2].toStdString();
        EXPECT_TRUE(boxes.shownOverProgress().isEmpty()) << boxes.shownOverProgress().join(u'|').toStdString();
        EXPECT_EQ(frmMessageDialog, nullptr);
        ASSERT_EQ(w.MainGrid->RowCount(), 2) << "the rows stay";
        EXPECT_EQ(w.MainGrid->Cells(1, 1), QStringLiteral("Acct"));
        EXPECT_EQ(w.MainGrid->Cells(2, 1), QStringLiteral("17.5")) << "the version read back";
        EXPECT_EQ(TrimText(GetADOConn()
                               ->GetValueFromSQL(
                                   QStringLiteral("Select VersionNo From MorvexSystem..Account Where AccName = 'Acct'"))
                               .toString()),
                  QStringLiteral("17.5"))
            << "the register agrees";
        QFile journal(RunJournal::fileFor(QDateTime::currentDateTime()));
        ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
        const QList<JournalRecord> records = parseJournal(QString::fromUtf8(journal.readAll()));
        ASSERT_EQ(records.size(), 1);
        EXPECT_EQ(records[0].field("outcome"), QStringLiteral("succeeded"));
        EXPECT_EQ(records[0].field("data version"), QStringLiteral("17.5"));
        window.reset();
    }
}

// After a failure half-way the list is reloaded to show the version reached; when that reload fails (the register
// locked), its box follows the failure's, for the upgrade and for the repair alike, and the list is not left empty.
struct FailedRun
{
    const char *operation;
    const char *failingVersion; // the script that sets this version fails
    const char *versionLeft;
};

class FailedRunReloadTest : public UpgradeOutcomeTest, public ::testing::WithParamInterface<FailedRun>
{
};

TEST_P(FailedRunReloadTest, AListThatFailsToReloadIsReportedAfterThePromptIsGone)
{
    const FailedRun &c = GetParam();
    const bool upgrade = QLatin1String(c.operation) == QLatin1String("upgrade");
    TfrmMain &w = openAccount(
        QJsonArray { QJsonObject { { QStringLiteral("match"), QStringLiteral("P_Gbl_GetAccountsInfo") },
                                   { QStringLiteral("error"), QStringLiteral("register gone") },
                                   { QStringLiteral("from"), 2 } },
                     QJsonObject { { QStringLiteral("match"),
                                     QStringLiteral("SET Subvalue = '%1'").arg(QLatin1String(c.failingVersion)) },
                                   { QStringLiteral("error"), QStringLiteral("boom") } } });
    if (upgrade) {
        w.cbTargetAccountVersion->setCurrentIndex(w.cbTargetAccountVersion->findText(QStringLiteral("17.5")));
        w.btnUpdate->click();
    } else {
        w.btnRePair->click();
    }
    const QStringList texts = boxes.texts();
    ASSERT_EQ(texts.size(), 3) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts[1].contains(QStringLiteral("账套【Acct】现在的数据版本为 %1").arg(QLatin1String(c.versionLeft))))
        << texts[1].toStdString();
    EXPECT_EQ(texts[2], QStringLiteral("无法获取账套信息，请确认在此数据库中安装了Talvane软件。"));
    EXPECT_EQ(w.MainGrid->Cells(2, 1), QLatin1String(c.versionLeft)) << "the rows stay, with the version now";
    EXPECT_TRUE(boxes.shownOverProgress().isEmpty()) << boxes.shownOverProgress().join(u'|').toStdString();
    EXPECT_EQ(frmMessageDialog, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Runs, FailedRunReloadTest,
                         ::testing::Values(FailedRun { "upgrade", "17.0", "16.5" },
                                           FailedRun { "repair", "16.0", "16.0" }),
                         [](const ::testing::TestParamInfo<FailedRun> &info) { return info.param.operation; });

// A repair makes the product check only: unaudited or outsourced-processing bills do not stop it.
TEST_F(UpgradeOutcomeTest, ARepairMakesNoBillCheck)
{
    QJsonObject database = SampleData::accountSet(QStringLiteral("Bills"), QStringLiteral("16.5"));
    database.insert(QStringLiteral("unauditedBills"), QJsonObject { { QStringLiteral("Dlyndx"), 2 } });
    database.insert(QStringLiteral("outsourcingBills"),
                    QJsonObject { { QStringLiteral("DlyNdxSc"), QJsonArray { 211 } } });
    TfrmMain &w = openAccount({}, database);
    w.btnRePair->click();
    EXPECT_EQ(boxes.texts(),
              (QStringList { QStringLiteral("是否对账套【Bills】执行账套修复？修复前请先备份账套数据。"),
                             QStringLiteral("账套修复完成，已成功修复账套【Bills】。") }));
}

// How the window shows each way a single upgrade ends: a check's refusal in the error box, a bill query the server
// refused as an error of the handler (the application's box with the server's text), a success whose register
// entry could not be updated in the information box and then the warning.
TEST_F(UpgradeOutcomeTest, EachEndingShowsInItsOwnBox)
{
    const QString confirm = QStringLiteral("是否将账套【Acct】升级为%1的账套？升级前请先备份账套数据。");
    QJsonObject billsFail = SampleData::accountSet(QStringLiteral("Acct"), QStringLiteral("12.5"));
    const struct
    {
        const char *name;
        QJsonObject database;
        QString fault;
        QString target;
        QList<QPair<MessageRequest::Source, TMsgBoxKind>> kinds; // after the confirmation
        QStringList texts; // each box's text starts with it, after the confirmation
    } cases[] = {
        { "another product",
          SampleData::accountSet(QStringLiteral("Acct"), QStringLiteral("16.0"), 681),
          {},
          "17.5",
          { { MessageRequest::Box, mkError } },
          { QStringLiteral("你连接的不是TalvanePellanorMorvex系列的账套，请选择正确的账套。") } },
        { "bill query refused",
          billsFail,
          QStringLiteral("draft = 4"),
          "13.5",
          { { MessageRequest::ApplicationError, mkCustom } },
          { QStringLiteral("单据表损坏") } },
        { "register not updated",
          SampleData::accountSet(QStringLiteral("Acct"), QStringLiteral("16.0")),
          QStringLiteral("P_Gbl_UpdateSysAccountVersion"),
          "17.5",
          { { MessageRequest::Box, mkInformation }, { MessageRequest::Box, mkWarning } },
          { QStringLiteral("升级完成，已成功将账套【Acct】升级成为17.5的账套。"),
            QStringLiteral("系统数据库中账套【Acct】的登记信息未能更新，请点击“同步账套数据”刷新。") } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QJsonArray faults;
        if (!c.fault.isEmpty())
            faults.append(QJsonObject { { QStringLiteral("match"), c.fault },
                                        { QStringLiteral("error"), QStringLiteral("单据表损坏") },
                                        { QStringLiteral("number"), 50000 } });
        TfrmMain &w = openAccount(faults, c.database);
        w.cbTargetAccountVersion->setCurrentIndex(w.cbTargetAccountVersion->findText(c.target));
        w.btnUpdate->click();
        ASSERT_EQ(boxes.shown().size(), c.texts.size() + 1) << boxes.texts().join(u'|').toStdString();
        EXPECT_EQ(boxes.texts()[0], confirm.arg(c.target));
        for (qsizetype i = 0; i < c.texts.size(); ++i) {
            const MessageRequest &box = boxes.shown()[i + 1];
            EXPECT_EQ(box.source, c.kinds[i].first) << box.text.toStdString();
            if (box.source == MessageRequest::Box) {
                EXPECT_EQ(box.kind, c.kinds[i].second);
            }
            EXPECT_TRUE(box.text.startsWith(c.texts[i]) || box.text.contains(c.texts[i])) << box.text.toStdString();
        }
        window.reset();
    }
}
