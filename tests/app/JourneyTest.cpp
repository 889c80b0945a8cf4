#include "tests/app/SimWindowFixture.h"

#include "app/StringGrid.h"
#include "tests/support/SampleData.h"
#include "tests/support/ServerVersions.h"
#include "ui/MessageDialog.h"
#include "ui/PmxLabelValueComBox.h"

#include <QDir>
#include <QStackedWidget>

namespace {

class JourneyTest : public SimWindowTest
{
protected:
    // The server's default backup folder, where the backups before each run land.
    QString backupFolder()
    {
        const QString folder = env.root() + QStringLiteral("/server-backup");
        QDir().mkpath(folder);
        return folder;
    }

    // A success message that ends by naming the backup taken of the account set at that version.
    void expectBackedUp(const QString &message, const QString &success, const QString &name, const QString &version)
    {
        const QString start
            = success + QStringLiteral("\n备份文件：") + backupFolder() + u'/' + name + u'_' + version + u'_';
        EXPECT_TRUE(message.startsWith(start)) << message.toStdString();
        EXPECT_TRUE(message.endsWith(QStringLiteral(".bak"))) << message.toStdString();
    }

    void loginAsSample(TfrmMain &w)
    {
        typeLogin(w, QStringLiteral("127.0.0.1"), SampleData::kLogin, SampleData::kPassword);
        w.btnOk->click();
    }
};

// The whole journey on the oldest and the newest server version the tool meets.
class JourneyOnServerTest : public JourneyTest, public ::testing::WithParamInterface<ServerVersion>
{
};

} // namespace

TEST_P(JourneyOnServerTest, FirstLoginUpgradeRepairSynchronizeAndBackAgain)
{
    SampleData::writeDataFolder(env.dataFolder());
    startServer(withServerVersion(SampleData::scenario(), GetParam(), backupFolder()));
    TfrmMain &w = makeWindow();

    // The first login restores the system database and registers the sample account sets.
    loginAsSample(w);
    ASSERT_TRUE(boxes.shown().isEmpty()) << boxes.texts().join(u'|').toStdString();
    ASSERT_EQ(w.Notebook1->currentWidget(), w.pageMain);
    EXPECT_TRUE(sim->loggedSql().filter(QStringLiteral("Restore Database [MorvexSystem]")).size() == 1);
    EXPECT_EQ(w.MainGrid->RowCount() - 1, 7) << "seven account sets; the database that is not one is left out";
    const int row = rowOf(w, QStringLiteral("Morvex示范账套"));
    ASSERT_GT(row, 0);
    EXPECT_EQ(w.MainGrid->Cells(2, row), QStringLiteral("13.5"));

    // Upgrade it from 13.5 to 16.5.
    w.MainGrid->setRow(row);
    w.cbTargetAccountVersion->setCurrentIndex(w.cbTargetAccountVersion->findText(QStringLiteral("16.5")));
    w.btnUpdate->click();
    ASSERT_EQ(boxes.shown().size(), 2) << boxes.texts().join(u'|').toStdString();
    expectBackedUp(boxes.shown()[1].text,
                   QStringLiteral("升级完成，已成功将账套【Morvex示范账套】升级成为16.5的账套。"),
                   QStringLiteral("Morvex示范账套"), QStringLiteral("13.5"));
    EXPECT_EQ(w.MainGrid->Cells(1, w.MainGrid->Row()), QStringLiteral("Morvex示范账套"));
    EXPECT_EQ(w.MainGrid->Cells(2, w.MainGrid->Row()), QStringLiteral("16.5"));
    EXPECT_EQ(frmMessageDialog, nullptr);

    // Repair it at its new version.
    boxes.clear();
    const qsizetype before = sim->loggedSql().size();
    w.btnRePair->click();
    ASSERT_EQ(boxes.shown().size(), 2) << boxes.texts().join(u'|').toStdString();
    expectBackedUp(boxes.shown()[1].text, QStringLiteral("账套修复完成，已成功修复账套【Morvex示范账套】。"),
                   QStringLiteral("Morvex示范账套"), QStringLiteral("16.5"));
    EXPECT_FALSE(sim->loggedSql().mid(before).filter(QStringLiteral("（完整脚本）")).isEmpty());

    // Synchronize: the register is rebuilt and the selected row stays.
    boxes.clear();
    const int selected = w.MainGrid->Row();
    w.btnSynchronousAccData->click();
    EXPECT_TRUE(boxes.shown().isEmpty()) << boxes.texts().join(u'|').toStdString();
    EXPECT_EQ(w.MainGrid->Row(), selected);
    EXPECT_EQ(w.MainGrid->Cells(2, rowOf(w, QStringLiteral("Morvex示范账套"))), QStringLiteral("16.5"));

    // Back to the logon page, where the stored server and login wait, and in again.
    w.btnBack->click();
    EXPECT_EQ(w.Notebook1->currentWidget(), w.pageLogon);
    EXPECT_EQ(w.MainGrid->RowCount() - 1, 7) << "going back clears nothing";
    loginAsSample(w);
    EXPECT_TRUE(boxes.shown().isEmpty()) << boxes.texts().join(u'|').toStdString();
    EXPECT_EQ(w.Notebook1->currentWidget(), w.pageMain);
    EXPECT_EQ(sim->loggedSql().filter(QStringLiteral("Restore Database")).size(), 1) << "restored only once";
    EXPECT_EQ(w.MainGrid->RowCount() - 1, 7);

    // An account set below 13.5 is set to compatibility level 90, which servers from 2014 on refuse; the
    // upgrade goes on regardless.
    boxes.clear();
    const int older = rowOf(w, QStringLiteral("云端贸易"));
    ASSERT_GT(older, 0);
    w.MainGrid->setRow(older);
    w.cbTargetAccountVersion->setCurrentIndex(w.cbTargetAccountVersion->findText(QStringLiteral("14.0")));
    const qsizetype logged = sim->log().size();
    w.btnUpdate->click();
    ASSERT_EQ(boxes.shown().size(), 2) << boxes.texts().join(u'|').toStdString();
    expectBackedUp(boxes.shown()[1].text, QStringLiteral("升级完成，已成功将账套【云端贸易】升级成为14.0的账套。"),
                   QStringLiteral("云端贸易"), QStringLiteral("13.0"));
    QList<bool> levelSet;
    for (const QJsonObject &line : sim->log().mid(logged))
        if (line.value(QStringLiteral("sql")).toString().contains(QStringLiteral("sp_dbcmptlevel")))
            levelSet << line.value(QStringLiteral("ok")).toBool();
    const bool takes90 = GetParam().compatibilityLevels.contains(90);
    EXPECT_EQ(levelSet, QList<bool>(2, takes90)) << "once before the 14.0 script, once after the chain";
    EXPECT_EQ(w.MainGrid->Cells(2, w.MainGrid->Row()), QStringLiteral("14.0"));
}

INSTANTIATE_TEST_SUITE_P(Servers, JourneyOnServerTest,
                         ::testing::Values(serverVersions().constFirst(), serverVersions().constLast()),
                         [](const auto &info) { return std::string("SqlServer") + info.param.name; });

TEST_F(JourneyTest, AConnectionDroppedInTheMiddleOfAScriptIsReportedAndNothingIsClaimed)
{
    SampleData::writeDataFolder(env.dataFolder());
    QJsonObject scenario = SampleData::scenario();
    scenario.insert(QStringLiteral("backupFolder"), backupFolder());
    scenario.insert(QStringLiteral("faults"),
                    QJsonArray { QJsonObject { { QStringLiteral("match"), QStringLiteral("Subvalue = '14.5'") },
                                               { QStringLiteral("disconnect"), true } } });
    startServer(scenario);
    TfrmMain &w = makeWindow();
    loginAsSample(w);
    ASSERT_TRUE(boxes.shown().isEmpty()) << boxes.texts().join(u'|').toStdString();
    const int row = rowOf(w, QStringLiteral("Morvex示范账套"));
    w.MainGrid->setRow(row);
    w.cbTargetAccountVersion->setCurrentIndex(w.cbTargetAccountVersion->findText(QStringLiteral("16.5")));
    const qsizetype before = sim->loggedSql().size();
    boxes.queueAnswer(6);
    boxes.queueAnswer(1);
    boxes.queueAnswer(7); // the way back is declined
    w.btnUpdate->click();
    ASSERT_EQ(boxes.shown().size(), 3) << boxes.texts().join(u'|').toStdString();
    EXPECT_TRUE(boxes.shown()[2].text.startsWith(QStringLiteral("是否用升级前的备份还原账套【Morvex示范账套】？")));
    const QString message = boxes.shown()[1].text;
    EXPECT_EQ(boxes.shown()[1].kind, mkError);
    EXPECT_TRUE(message.startsWith(QStringLiteral("脚本 UpdateSimple145.sql 第 "))) << message.toStdString();
    EXPECT_FALSE(message.contains(QStringLiteral("升级完成")));
    EXPECT_TRUE(message.contains(QStringLiteral("账套【Morvex示范账套】现在的数据版本为 14.0，未能升级到 16.5。")))
        << message.toStdString();
    EXPECT_TRUE(sim->loggedSql().mid(before).filter(QStringLiteral("Subvalue = '14.8'")).isEmpty());
    EXPECT_EQ(frmMessageDialog, nullptr);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(w.MainGrid->Cells(2, rowOf(w, QStringLiteral("Morvex示范账套"))), QStringLiteral("14.0"))
        << "the list shows what the first step left";
}
