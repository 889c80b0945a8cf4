#include "tests/app/SimWindowFixture.h"

#include "app/StringGrid.h"
#include "db/Settings.h"
#include "tests/support/SampleData.h"
#include "tests/support/WithoutPermissionOverride.h"
#include "ui/MessageDialog.h"
#include "ui/PmxLabelValueComBox.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStackedWidget>
#include <QTest>

namespace {

class FaultTest : public SimWindowTest
{
protected:
    // The server's default backup folder, outside the program folder.
    QString backupFolder()
    {
        const QString folder = env.root() + QStringLiteral("/server-backup");
        QDir().mkpath(folder);
        return folder;
    }

    TfrmMain &openSample(const QJsonArray &faults = {})
    {
        SampleData::writeDataFolder(env.dataFolder());
        QJsonObject scenario = SampleData::scenario();
        scenario.insert(QStringLiteral("backupFolder"), backupFolder());
        if (!faults.isEmpty())
            scenario.insert(QStringLiteral("faults"), faults);
        startServer(scenario);
        TfrmMain &w = makeWindow();
        typeLogin(w, QStringLiteral("127.0.0.1"), SampleData::kLogin, SampleData::kPassword);
        w.btnOk->click();
        EXPECT_TRUE(boxes.shown().isEmpty()) << boxes.texts().join(u'|').toStdString();
        boxes.clear();
        return w;
    }

    void upgrade(TfrmMain &w, const QString &name, const QString &target)
    {
        const int row = rowOf(w, name);
        ASSERT_GT(row, 0);
        w.MainGrid->setRow(row);
        w.cbTargetAccountVersion->setCurrentIndex(w.cbTargetAccountVersion->findText(target));
        w.btnUpdate->click();
    }
};

} // namespace

TEST_F(FaultTest, AServerStoppedBetweenTwoStepsEndsWithItsErrorAndNoClaimOfSuccess)
{
    TfrmMain &w = openSample(QJsonArray { QJsonObject {
        { QStringLiteral("match"), QStringLiteral("Subvalue = '14.0'") }, { QStringLiteral("stop"), true } } });
    const qsizetype before = sim->loggedSql().size();
    boxes.queueAnswer(6);
    boxes.queueAnswer(1);
    boxes.queueAnswer(7); // the way back is declined
    upgrade(w, QStringLiteral("Morvex示范账套"), QStringLiteral("16.5"));
    const QStringList sent = sim->loggedSql().mid(before);
    EXPECT_FALSE(sent.filter(QStringLiteral("Subvalue = '14.0'")).isEmpty()) << "the first step ran";
    EXPECT_TRUE(sent.filter(QStringLiteral("Subvalue = '14.5'")).isEmpty());
    ASSERT_EQ(boxes.shown().size(), 3) << boxes.texts().join(u'|').toStdString();
    EXPECT_EQ(boxes.shown()[1].kind, mkError);
    EXPECT_FALSE(boxes.shown()[1].text.contains(QStringLiteral("升级完成")));
    // The tool's own connection still reaches the server: the version the first step left is told and shown.
    EXPECT_TRUE(boxes.shown()[1].text.contains(
        QStringLiteral("账套【Morvex示范账套】现在的数据版本为 14.0，未能升级到 16.5。")))
        << boxes.shown()[1].text.toStdString();
    EXPECT_EQ(w.MainGrid->Cells(2, w.MainGrid->Row()), QStringLiteral("14.0"));
    EXPECT_EQ(frmMessageDialog, nullptr);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(w.isVisible());
}

TEST_F(FaultTest, SettingsOfTheWrongTypeOrGarbageStillOpenTheWindowAndLetTheUserLogIn)
{
    SampleData::writeDataFolder(env.dataFolder());
    startServer(SampleData::scenario());
    QDir().mkpath(QFileInfo(env.settingsFile()).path());
    {
        QSettings typed(env.settingsFile(), QSettings::IniFormat);
        typed.setValue(QStringLiteral("DBServerName"), QStringList { QStringLiteral("a"), QStringLiteral("b") });
        typed.setValue(QStringLiteral("LoginName"), 42);
        typed.setValue(QStringLiteral("Password"), QByteArray("\xff\x00\x01", 3));
        typed.setValue(QStringLiteral("ServerNames"), QSize(1, 2));
        typed.setValue(QStringLiteral("LoginNames"), QStringLiteral(";;;"));
    }
    const QByteArray garbage[] = {
        QByteArray(),
        QByteArray("\x00\x01\x02[\xff\xfe]\n=\n==\nPassword=ZZ\nDBServerName=\"unterminated\n", 48),
        QByteArray("[General]\nPassword=0102030405060708090A\nServerNames=@Invalid()\nLoginName=@ByteArray(\\xff)\n"),
    };
    for (int round = -1; round < int(std::size(garbage)); ++round) {
        SCOPED_TRACE(round);
        if (round >= 0) {
            QFile file(env.settingsFile());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(garbage[round]);
        }
        boxes.clear();
        TfrmMain &w = makeWindow();
        EXPECT_FALSE(w.cbServerList->currentText().trimmed().isEmpty());
        EXPECT_TRUE(w.edtPassword->text().isEmpty());
        typeLogin(w, QStringLiteral("127.0.0.1"), SampleData::kLogin, SampleData::kPassword);
        w.btnOk->click();
        EXPECT_TRUE(boxes.shown().isEmpty()) << boxes.texts().join(u'|').toStdString();
        EXPECT_EQ(w.Notebook1->currentWidget(), w.pageMain);
        TConnectionString stored;
        LoadConnectionString(stored);
        EXPECT_EQ(stored.Password, SampleData::kPassword) << "a successful login replaces what was there";
    }
}

TEST_F(FaultTest, AReadOnlyProgramFolderStillUpgrades)
{
    SampleData::writeDataFolder(env.dataFolder());
    QJsonObject scenario = SampleData::scenario();
    scenario.insert(QStringLiteral("backupFolder"), backupFolder());
    startServer(scenario);
    QFile::setPermissions(env.dataFolder(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup);
    QFile::setPermissions(env.programFolder(), QFile::ReadOwner | QFile::ExeOwner);
    struct Restore
    {
        TempEnvironment &env;
        ~Restore()
        {
            QFile::setPermissions(env.programFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QFile::setPermissions(env.dataFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    } restore { env };
    const WithoutPermissionOverride readOnly;
    if (!readOnly.ok())
        GTEST_SKIP() << "cannot drop the permission override of root here";
    QFile probe(env.dataFolder() + QStringLiteral("probe"));
    ASSERT_FALSE(probe.open(QIODevice::WriteOnly)) << "the Data folder must really be read-only";

    TfrmMain &w = makeWindow();
    typeLogin(w, QStringLiteral("127.0.0.1"), SampleData::kLogin, SampleData::kPassword);
    w.btnOk->click();
    ASSERT_TRUE(boxes.shown().isEmpty()) << boxes.texts().join(u'|').toStdString();
    upgrade(w, QStringLiteral("Morvex16"), QStringLiteral("17.5"));
    ASSERT_EQ(boxes.shown().size(), 2) << boxes.texts().join(u'|').toStdString();
    EXPECT_TRUE(
        boxes.shown()[1].text.startsWith(QStringLiteral("升级完成，已成功将账套【Morvex16】升级成为17.5的账套。")))
        << boxes.shown()[1].text.toStdString();
    EXPECT_EQ(w.MainGrid->Cells(2, w.MainGrid->Row()), QStringLiteral("17.5"));
}
