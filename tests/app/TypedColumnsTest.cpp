#include "tests/app/SimWindowFixture.h"

#include "app/StringGrid.h"
#include "tests/support/SampleData.h"
#include "ui/PmxLabelValueComBox.h"
#include "upgrade/UpdateCatalogue.h"

#include <QJsonArray>
#include <QRegularExpression>

// A real server of a Chinese installation hands the tool the product's names as VARCHAR bytes of code page 936
// and the register's versions as VARCHAR or DECIMAL(18,4), not as the NVARCHAR the simulator sends by default.
// The list, the checks and the register must read them as the texts and numbers they are.

namespace {

struct VersionColumn
{
    const char *name;
    const char *type; // the register's VersionNo column
    QStringList grid; // account set | version, as listed
};

class TypedColumnsTest : public SimWindowTest, public ::testing::WithParamInterface<VersionColumn>
{
protected:
    void SetUp() override
    {
        SimWindowTest::SetUp();
        writeChainScripts([](const QString &, const QString &version, bool full) {
            return SampleData::upgradeScript(version, full);
        });
    }

    static QJsonObject typedAccountSet(const QString &name, const QString &version, int code)
    {
        QJsonObject db = SampleData::accountSet(name, version, code);
        db.insert("columnTypes",
                  QJsonObject { { "T_Gbl_SysdataCw",
                                  QJsonObject { { "Subname", "varchar(30)" }, { "Subvalue", "varchar(100)" } } } });
        return db;
    }

    QJsonObject scenario() const
    {
        QJsonObject system = systemDatabase({ { "账套甲", "12.0" }, { "账套乙", "13.5" }, { "外部账套", "14.8" } });
        system.insert(
            "columnTypes",
            QJsonObject {
                { "Account",
                  QJsonObject { { "AccName", "varchar(50)" }, { "VersionNo", QString::fromLatin1(GetParam().type) } } },
                { "LoginUser", QJsonObject { { "AccName", "varchar(50)" }, { "UserName", "varchar(50)" } } },
                { "SysConfig", QJsonObject { { "SubName", "varchar(50)" }, { "SubValue", "varchar(100)" } } } });
        QJsonObject s = scenarioWith({ typedAccountSet("账套甲", "12.0", 680), typedAccountSet("账套乙", "13.5", 2680),
                                       typedAccountSet("外部账套", "14.8", 681) },
                                     system);
        s.insert("collation", "Chinese_PRC_CI_AS");
        return s;
    }

    static QStringList gridRows(const TfrmMain &w)
    {
        QStringList rows;
        for (int r = 1; r < w.MainGrid->RowCount(); ++r)
            rows << w.MainGrid->Cells(1, r) + u'|' + w.MainGrid->Cells(2, r);
        return rows;
    }
};

TEST_P(TypedColumnsTest, ListChecksAndRegisterReadVarcharNamesAndTypedVersions)
{
    startServer(scenario(), { QStringLiteral("BackupBeforeUpgrade=0") }); // BackupTest holds the backup
    TfrmMain &w = makeWindow();
    login(w);
    ASSERT_TRUE(boxes.shown().isEmpty()) << boxes.texts().join(u'|').toStdString();
    EXPECT_EQ(gridRows(w), GetParam().grid) << "names decoded from code page 936, versions as the texts they are";

    // 14.8 is offered nothing below it, also when it came as 14.8000.
    w.MainGrid->setRow(rowOf(w, "外部账套"));
    EXPECT_EQ(w.cbTargetAccountVersion->itemText(0), "15.1");

    // The product check reads a VARCHAR code; 681 is no product of ours.
    w.cbTargetAccountVersion->setCurrentIndex(0);
    w.btnUpdate->click();
    ASSERT_EQ(boxes.shown().size(), 2) << boxes.texts().join(u'|').toStdString();
    EXPECT_EQ(boxes.shown()[1].text, "你连接的不是TalvanePellanorMorvex系列的账套，请选择正确的账套。");

    // 12.0 to 16.5 passes both bill checks in the account set's own database, runs the chain and updates the
    // register, whose new version the reloaded list shows.
    boxes.clear();
    w.MainGrid->setRow(rowOf(w, "账套甲"));
    w.cbTargetAccountVersion->setCurrentIndex(w.cbTargetAccountVersion->findText("16.5"));
    w.btnUpdate->click();
    ASSERT_EQ(boxes.shown().size(), 2) << boxes.texts().join(u'|').toStdString();
    EXPECT_EQ(boxes.shown()[1].text, "升级完成，已成功将账套【账套甲】升级成为16.5的账套。");
    EXPECT_EQ(w.MainGrid->Cells(1, w.MainGrid->Row()), "账套甲") << "the upgraded account set is selected again";
    EXPECT_EQ(w.MainGrid->Cells(2, w.MainGrid->Row()), "16.5");
    EXPECT_EQ(w.cbTargetAccountVersion->itemText(0), "17.0");

    // The synchronization rebuilds the register from the databases: the same names and versions come back.
    boxes.clear();
    w.btnSynchronousAccData->click();
    EXPECT_TRUE(boxes.shown().isEmpty()) << boxes.texts().join(u'|').toStdString();
    QStringList afterSync = GetParam().grid;
    afterSync.replaceInStrings(QRegularExpression("^账套甲\\|.*"), "账套甲|16.5");
    EXPECT_EQ(gridRows(w), afterSync);
}

INSTANTIATE_TEST_SUITE_P(
    App, TypedColumnsTest,
    ::testing::Values(VersionColumn { "varchar", "varchar(20)", { "外部账套|14.8", "账套乙|13.5", "账套甲|12.0" } },
                      // A decimal reads as its number: 12.0000 is "12", as ADO's text of it.
                      VersionColumn { "decimal", "decimal(18,4)", { "外部账套|14.8", "账套乙|13.5", "账套甲|12" } }),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
