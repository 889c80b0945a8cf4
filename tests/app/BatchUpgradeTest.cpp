#include "tests/app/JournalRecords.h"
#include "tests/app/SimWindowFixture.h"
#include "tests/db/QtPrinters.h"

#include "app/BatchSummary.h"
#include "app/StringGrid.h"
#include "db/OdbcConnection.h"
#include "tests/support/SampleData.h"
#include "tests/support/StatementSteps.h"
#include "ui/MessageDialog.h"
#include "ui/PmxLabelValueComBox.h"
#include "ui/RunProgressWindow.h"
#include "ui/StopQuestion.h"
#include "upgrade/AccountBackup.h"
#include "upgrade/BackgroundScript.h"
#include "upgrade/BackupSpace.h"
#include "upgrade/RunJournal.h"
#include "upgrade/UpdateCatalogue.h"

#include <QAction>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTest>
#include <QThread>
#include <QTimer>

namespace {

const QString kFailing = QStringLiteral("中途失败账套");
const QString kWithBills = QStringLiteral("待审核账套");
const QString kForeign = QStringLiteral("外来数据库");
const QString kOddName = QStringLiteral("K'] & Co");

// Each script announces itself in a batch of its own, then moves the data version. UpdateSimple155.sql fails in
// one account set only, in its second batch, the way a script meets data it does not expect.
QByteArray markedScript(const QString &fileName, const QString &version)
{
    QByteArray script = "-- " + fileName.toUtf8() + "\r\nGO\r\n";
    if (fileName == QStringLiteral("UpdateSimple155.sql"))
        script += "IF DB_NAME() = N'" + kFailing.toUtf8() + "' RAISERROR('单据表缺少列 BillDate', 16, 1)\r\nGO\r\n";
    script
        += "UPDATE T_Gbl_SysdataCw SET Subvalue = '" + version.toUtf8() + "' WHERE Subname = 'DataVersion'\r\nGO\r\n";
    return script;
}

struct SetSpec
{
    QString name;
    QString version;
};

// Every account set of these tests uses 8 MB unless a test says otherwise, and the backup folder's drive has
// 100 GB free unless a test makes it less: the confirmation's size line is then known to the byte.
constexpr int kSetMB = 8;
constexpr qint64 kFreeBytes = 100LL << 30;

class BatchUpgradeTest : public SimWindowTest
{
protected:
    void SetUp() override
    {
        SimWindowTest::SetUp();
        BackupSpace::freeSpaceProbe() = [](const QString &) { return std::optional<qint64>(kFreeBytes); };
        backupFolder = env.root() + QStringLiteral("/server-backup");
        QDir().mkpath(backupFolder);
        writeChainScripts(
            [](const QString &file, const QString &version, bool) { return markedScript(file, version); });
    }
    void TearDown() override
    {
        BackupSpace::freeSpaceProbe() = m_realProbe;
        SimWindowTest::TearDown();
    }

    // Logs in to a server holding these account sets (and whatever else is given) and returns the window.
    TfrmMain &open(const QList<SetSpec> &sets, QJsonArray extraDatabases = {}, const QStringList &config = {},
                   const QJsonArray &faults = {})
    {
        QJsonArray databases = extraDatabases;
        QList<QPair<QString, QString>> register_;
        for (const QJsonValue &db : extraDatabases)
            register_.append({ db[QStringLiteral("name")].toString(), versionIn(db.toObject()) });
        for (const SetSpec &s : sets) {
            databases.append(SampleData::accountSet(s.name, s.version));
            register_.append({ s.name, s.version });
        }
        for (qsizetype i = 0; i < databases.size(); ++i) {
            QJsonObject db = databases[i].toObject();
            if (!db.contains(QStringLiteral("usedMB")))
                db.insert(QStringLiteral("usedMB"), kSetMB);
            databases[i] = db;
        }
        QJsonObject scenario = scenarioWith(databases, systemDatabase(register_));
        scenario.insert(QStringLiteral("backupFolder"), backupFolder);
        if (!faults.isEmpty())
            scenario.insert(QStringLiteral("faults"), faults);
        startServer(scenario, config);
        TfrmMain &w = makeWindow();
        login(w);
        EXPECT_TRUE(boxes.shown().isEmpty()) << boxes.texts().join(u'|').toStdString();
        boxes.clear();
        m_logStart = sim->log().size();
        return w;
    }

    static QString versionIn(const QJsonObject &db)
    {
        for (const QJsonValue &row : db[QStringLiteral("sysdata")].toArray()) {
            if (row[QStringLiteral("Subname")].toString() == QStringLiteral("DataVersion"))
                return row[QStringLiteral("Subvalue")].toString();
        }
        return {};
    }

    static void click(TfrmMain &w, int row, Qt::KeyboardModifiers modifiers = {})
    {
        const QRect cell = w.MainGrid->visualRect(w.MainGrid->model()->index(row - 1, 1));
        QTest::mouseClick(w.MainGrid->viewport(), Qt::LeftButton, modifiers, cell.center());
    }

    static QStringList offered(const TfrmMain &w)
    {
        QStringList items;
        for (int i = 0; i < w.cbTargetAccountVersion->count(); ++i)
            items << w.cbTargetAccountVersion->itemText(i);
        return items;
    }

    QList<QJsonObject> logSinceOpen() const { return sim->log().mid(m_logStart); }
    // The batches since the window opened besides the confirmation's reads of the backup folder (the server's
    // default folder, from "master"), of the account sets' used space and of the login's rights to restore.
    QStringList sentBesidesConfirmationReads() const
    {
        QStringList sent;
        for (const QJsonObject &entry : logSinceOpen()) {
            const QString sql = entry[QStringLiteral("sql")].toString();
            if (!sql.contains(QStringLiteral("InstanceDefaultBackupPath"))
                && !sql.contains(QStringLiteral("BackupDirectory")) && !sql.startsWith(QStringLiteral("USE "))
                && sql != BackupSpace::kUsedPagesQuery && !sql.contains(QStringLiteral("IS_SRVROLEMEMBER"))
                && !sql.contains(QStringLiteral("owner_sid")))
                sent << sql;
        }
        return sent;
    }
    QString folderLine() const { return QStringLiteral("\n升级前工具会自动备份账套，备份文件写入：") + backupFolder; }

    // The account set a logged batch belongs to: the database it ran in, or the one a statement in master or in
    // the system database names; empty for the rest.
    static QString ownerOf(const QJsonObject &entry, const QStringList &names)
    {
        // The confirmation reads every account set's used space before the run, from inside each: no step of any.
        const QString statement = entry[QStringLiteral("sql")].toString();
        if (statement == BackupSpace::kUsedPagesQuery || statement.startsWith(QStringLiteral("USE ")))
            return {};
        const QString db = entry[QStringLiteral("db")].toString();
        if (names.contains(db))
            return db;
        const QString sql = entry[QStringLiteral("sql")].toString();
        for (const QString &name : names) {
            const QString bracketed = QLatin1Char('[') + QString(name).replace(u']', QStringLiteral("]]")) + u']';
            const QString quoted = QStringLiteral("N'") + QString(name).replace(u'\'', QStringLiteral("''")) + u'\'';
            if (sql.contains(bracketed + QStringLiteral(", 90")) || sql.contains(bracketed + QStringLiteral(" TO DISK"))
                || sql.contains(QStringLiteral("= ") + quoted))
                return name;
        }
        return {};
    }

    // What an account set received, in order: script markers, compatibility calls, register updates and checks.
    QStringList stepsOf(const QString &name, const QStringList &names) const
    {
        QStringList out;
        for (const QJsonObject &entry : logSinceOpen()) {
            if (ownerOf(entry, names) != name)
                continue;
            // The version reads and the way back are not compared here.
            const QString step = StatementStep(entry);
            if (!step.isEmpty() && step != QLatin1String("version") && step != QLatin1String("restore"))
                out << step;
        }
        return out;
    }

    qsizetype m_logStart = 0;
    QString backupFolder; // the server's default backup folder
    const BackupSpace::FreeSpaceProbe m_realProbe = BackupSpace::freeSpaceProbe();
};

// The scripts an account set at `from` runs up to 17.5: the simple ones after its version, the full one at 17.5.
QStringList chainTo175(const QString &from)
{
    const char *const versions[] = { "130", "135", "140", "145", "148", "151", "155", "158", "160", "165", "170" };
    const double start = from.toDouble();
    QStringList scripts;
    for (const char *v : versions) {
        if (QString::fromLatin1(v).toDouble() / 10 > start)
            scripts << QStringLiteral("UpdateSimple%1.sql").arg(QString::fromLatin1(v));
    }
    return scripts << QStringLiteral("UpdateFull175.sql");
}

} // namespace

TEST_F(BatchUpgradeTest, SeveralRowsOfferTheVersionsAboveTheLowestAndNoRepair)
{
    // Grid rows come out in reverse order of the register: row 1 is the last set listed here.
    TfrmMain &w = open({ { QStringLiteral("D"), QStringLiteral("") },
                         { QStringLiteral("C"), QStringLiteral("17.5") },
                         { QStringLiteral("B"), QStringLiteral("16.0") },
                         { QStringLiteral("A"), QStringLiteral("13.5") } });
    ASSERT_EQ(w.MainGrid->Cells(1, 1), QStringLiteral("A"));
    ASSERT_EQ(w.MainGrid->Cells(1, 4), QStringLiteral("D"));
    const QStringList above135 { "14.0", "14.5", "14.8", "15.1", "15.5", "15.8", "16.0", "16.5", "17.0", "17.5" };

    const struct
    {
        const char *label;
        std::function<void(TfrmMain &)> select;
        QStringList targets;
        bool update;
        bool repair;
    } cases[] = {
        { "one row by a click", [](TfrmMain &w) { click(w, 1); }, above135, true, true },
        { "Ctrl-click adds a row: the versions above the lowest", [](TfrmMain &w) { click(w, 2, Qt::ControlModifier); },
          above135, true, false },
        { "a row without a version takes no part",
          [](TfrmMain &w) {
              click(w, 1);
              click(w, 4, Qt::ControlModifier);
          },
          above135, true, false },
        { "Ctrl-click takes a row out again: one row as before",
          [](TfrmMain &w) {
              click(w, 1);
              click(w, 2, Qt::ControlModifier);
              click(w, 2, Qt::ControlModifier);
          },
          above135, true, true },
        { "Shift-click selects the rows between, one at the last version among them",
          [](TfrmMain &w) { click(w, 3, Qt::ShiftModifier); }, above135, true, false },
        { "Ctrl+A with a set at the last version: it is no reason to offer nothing",
          [](TfrmMain &w) { QTest::keyClick(w.MainGrid, Qt::Key_A, Qt::ControlModifier); }, above135, true, false },
        { "only sets at 16.0 and 17.5: the versions above 16.0",
          [](TfrmMain &w) {
              click(w, 2);
              click(w, 3, Qt::ControlModifier);
          },
          { "16.5", "17.0", "17.5" },
          true,
          false },
        { "a plain click after all: the classic single row",
          [](TfrmMain &w) { click(w, 2); },
          { "16.5", "17.0", "17.5" },
          true,
          true },
    };
    click(w, 1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        c.select(w);
        EXPECT_EQ(offered(w), c.targets);
        EXPECT_EQ(w.btnUpdate->isEnabled(), c.update);
        EXPECT_EQ(w.btnRePair->isEnabled(), c.repair);
        EXPECT_EQ(w.cbTargetAccountVersion->isEnabled(), !c.targets.isEmpty());
        if (!c.targets.isEmpty()) {
            EXPECT_EQ(w.cbTargetAccountVersion->currentText(), c.targets.last());
        }
    }
    EXPECT_TRUE(boxes.shown().isEmpty());
}

// A set already at the chosen target is named in the one confirmation and left as it is; the others run.
TEST_F(BatchUpgradeTest, ASetAlreadyAtTheTargetIsNamedAndLeftAlone)
{
    TfrmMain &w
        = open({ { QStringLiteral("C"), QStringLiteral("17.5") }, { QStringLiteral("A"), QStringLiteral("16.0") } });
    QTest::keyClick(w.MainGrid, Qt::Key_A, Qt::ControlModifier);
    ASSERT_EQ(w.cbTargetAccountVersion->currentText(), QStringLiteral("17.5"));
    ASSERT_TRUE(w.btnUpdate->isEnabled());
    w.btnUpdate->click();
    ASSERT_GE(boxes.shown().size(), 1);
    EXPECT_TRUE(boxes.shown()[0].text.startsWith(
        QStringLiteral("是否将选中的 2 个账套升级为 17.5 的账套？\nA、C\n其中已是 17.5 或更高版本的账套不会升级：C")))
        << boxes.shown()[0].text.toStdString();
    ASSERT_NE(w.batchSummary(), nullptr);
    QStringList results;
    for (const AccountSetOutcome &o : w.batchSummary()->outcomes())
        results << o.name + u' ' + o.outcomeText();
    EXPECT_EQ(results, QStringList({ "A 成功", "C 未升级（已是 17.5 或更高的版本）" }));
    const QStringList names { "A", "C" };
    EXPECT_TRUE(stepsOf(QStringLiteral("C"), names).isEmpty()) << "nothing is sent for it";
}

// The grid's context menu selects every set that can reach the chosen target, which stays chosen.
TEST_F(BatchUpgradeTest, TheContextMenuSelectsTheSetsThatCanReachTheChosenTarget)
{
    TfrmMain &w = open({ { QStringLiteral("E"), QStringLiteral("15.1") },
                         { QStringLiteral("D"), QStringLiteral("11.8") },
                         { QStringLiteral("C"), QStringLiteral("17.5") },
                         { QStringLiteral("B"), QStringLiteral("16.0") },
                         { QStringLiteral("A"), QStringLiteral("13.5") } });
    QStringList menu;
    for (const QAction *action : w.MainGrid->actions())
        menu << action->text();
    EXPECT_EQ(menu, QStringList({ "全选", "选择可升级到所选版本的账套", "运行记录" }));
    EXPECT_EQ(w.MainGrid->contextMenuPolicy(), Qt::ActionsContextMenu);
    EXPECT_TRUE(w.MainGrid->toolTip().contains(QStringLiteral("多个"))) << "the grid says it takes several rows";

    click(w, rowOf(w, QStringLiteral("A")));
    w.cbTargetAccountVersion->setCurrentIndex(w.cbTargetAccountVersion->findText(QStringLiteral("16.0")));
    w.actSelectUpgradable->trigger();
    QStringList selected;
    for (int row : w.MainGrid->SelectedRows())
        selected << w.MainGrid->Cells(1, row);
    selected.sort();
    EXPECT_EQ(selected, QStringList({ "A", "E" })) << "at 12.0 or above and below 16.0";
    EXPECT_EQ(w.cbTargetAccountVersion->currentText(), QStringLiteral("16.0"));
    EXPECT_TRUE(w.btnUpdate->isEnabled());

    w.actSelectAll->trigger();
    EXPECT_EQ(w.MainGrid->SelectedRows().size(), 5);
    EXPECT_TRUE(boxes.shown().isEmpty());
}

TEST_F(BatchUpgradeTest, ARowChosenByClickUpgradesAloneExactlyAsBefore)
{
    TfrmMain &w
        = open({ { QStringLiteral("B"), QStringLiteral("16.0") }, { QStringLiteral("A"), QStringLiteral("13.5") } });
    click(w, 2);
    click(w, 1, Qt::ControlModifier);
    click(w, 1, Qt::ControlModifier); // back to B alone
    ASSERT_EQ(w.MainGrid->SelectedRows(), QList<int> { 2 });
    w.cbTargetAccountVersion->setCurrentIndex(w.cbTargetAccountVersion->findText(QStringLiteral("17.0")));
    w.btnUpdate->click();
    ASSERT_EQ(boxes.shown().size(), 2) << boxes.texts().join(u'|').toStdString();
    EXPECT_EQ(boxes.shown()[0].text,
              QStringLiteral("是否将账套【B】升级为17.0的账套？升级前请先备份账套数据。") + folderLine());
    EXPECT_TRUE(boxes.shown()[1].text.startsWith(QStringLiteral("升级完成，已成功将账套【B】升级成为17.0的账套。\n")));
    EXPECT_EQ(w.batchSummary(), nullptr);
    const QStringList names { "A", "B" };
    EXPECT_EQ(stepsOf(QStringLiteral("B"), names),
              (QStringList { "product", "backup", "UpdateSimple165.sql", "UpdateFull170.sql", "register" }));
    EXPECT_TRUE(stepsOf(QStringLiteral("A"), names).isEmpty());
}

TEST_F(BatchUpgradeTest, ThirtyAccountSetsRunOneAfterAnotherAndTheSummaryTellsEach)
{
    const char *const versions[]
        = { "12.0", "12.8", "13.0", "13.5", "14.0", "14.5", "14.8", "15.1", "15.5", "15.8", "16.0", "16.5", "17.0" };
    QList<SetSpec> sets;
    for (int i = 0; i < 26; ++i)
        sets.append({ QStringLiteral("账套%1").arg(i + 1, 2, 10, QLatin1Char('0')),
                      QString::fromLatin1(versions[i % std::size(versions)]) });
    sets.insert(5, { kFailing, QStringLiteral("13.5") });
    sets.insert(12, { kOddName, QStringLiteral("14.0") });
    QJsonObject withBills = SampleData::accountSet(kWithBills, QStringLiteral("12.5"));
    withBills.insert(QStringLiteral("unauditedBills"), QJsonObject { { QStringLiteral("DlyndxOrder"), 2 } });
    const QJsonObject foreign = SampleData::accountSet(kForeign, QStringLiteral("14.0"), 999);
    TfrmMain &w = open(sets, { withBills, foreign });
    ASSERT_EQ(w.MainGrid->RowCount() - 1, 30);

    QStringList gridOrder;
    QStringList before;
    for (int r = 1; r < w.MainGrid->RowCount(); ++r) {
        gridOrder << w.MainGrid->Cells(1, r);
        before << w.MainGrid->Cells(2, r);
    }
    QTest::keyClick(w.MainGrid, Qt::Key_A, Qt::ControlModifier);
    ASSERT_EQ(w.MainGrid->SelectedRows().size(), 30);
    ASSERT_EQ(offered(w).value(0), QStringLiteral("13.0")) << "the versions above the lowest, 12.0";
    ASSERT_EQ(w.cbTargetAccountVersion->currentText(), QStringLiteral("17.5"));
    w.btnUpdate->click();

    // One confirmation, and no other box during the run.
    ASSERT_EQ(boxes.shown().size(), 1) << boxes.texts().join(u'|').toStdString();
    EXPECT_EQ(boxes.shown()[0].text,
              QStringLiteral("是否将选中的 30 个账套升级为 17.5 的账套？\n")
                  + gridOrder.mid(0, 20).join(QStringLiteral("、")) + QStringLiteral("等") + folderLine()
                  + QStringLiteral("\n这些账套的备份约需 240.0 MB，备份文件夹所在磁盘剩余 100.0 GB。"));
    EXPECT_EQ(frmMessageDialog, nullptr);

    // The server saw the account sets one after another in grid order, none interleaved with another.
    QStringList owners;
    for (const QJsonObject &entry : logSinceOpen()) {
        const QString owner = ownerOf(entry, gridOrder);
        if (!owner.isEmpty() && (owners.isEmpty() || owners.last() != owner))
            owners << owner;
    }
    EXPECT_EQ(owners, gridOrder);

    // Each chain whole and in order; the refused ones stop at their check, the failing one at its batch.
    for (const QString &name : gridOrder) {
        SCOPED_TRACE(name.toStdString());
        const QString from = before[gridOrder.indexOf(name)];
        QStringList expected { "product" };
        if (name == kForeign) {
            EXPECT_EQ(stepsOf(name, gridOrder), expected);
            continue;
        }
        if (from.toDouble() < 13.0)
            expected << QStringLiteral("unaudited");
        if (name == kWithBills) {
            EXPECT_EQ(stepsOf(name, gridOrder), expected);
            continue;
        }
        expected << QStringLiteral("backup");
        for (const QString &script : chainTo175(from)) {
            const double version = script.mid(script.size() - 7, 3).toDouble() / 10;
            if (from.toDouble() < 13.5 && version >= 14.0)
                expected << QStringLiteral("level 90");
            expected << script;
            if (name == kFailing && script == QStringLiteral("UpdateSimple155.sql")) {
                expected << QStringLiteral("failing batch") << QStringLiteral("register");
                break;
            }
        }
        if (name != kFailing) {
            if (from.toDouble() < 13.5)
                expected << QStringLiteral("level 90");
            expected << QStringLiteral("register");
        }
        EXPECT_EQ(stepsOf(name, gridOrder), expected);
    }

    // The list is reloaded once, at the end, and shows where each account set now stands.
    int reloads = 0;
    for (const QJsonObject &entry : logSinceOpen())
        reloads += entry[QStringLiteral("sql")].toString().contains(QStringLiteral("P_Gbl_GetAccountsInfo"));
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(w.MainGrid->Cells(2, rowOf(w, kFailing)), QStringLiteral("15.1"));
    EXPECT_EQ(w.MainGrid->Cells(2, rowOf(w, kOddName)), QStringLiteral("17.5"));
    EXPECT_EQ(w.MainGrid->Cells(2, rowOf(w, kWithBills)), QStringLiteral("12.5"));

    // The summary: one row per account set, the failed one first, then the others in grid order.
    const BatchSummary *summary = w.batchSummary();
    ASSERT_NE(summary, nullptr);
    EXPECT_TRUE(summary->isVisible());
    ASSERT_EQ(summary->grid->rowCount(), 30);
    QStringList summaryOrder = gridOrder;
    summaryOrder.removeAll(kFailing);
    summaryOrder.prepend(kFailing);
    for (int row = 0; row < 30; ++row) {
        const AccountSetOutcome &o = summary->outcomes()[row];
        const QString name = summary->grid->item(row, 0)->text();
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(name, summaryOrder[row]);
        EXPECT_EQ(o.name, name);
        const QString outcome = o.outcomeText();
        EXPECT_EQ(summary->grid->item(row, 2)->text(), BatchSummary::shortResult(o));
        const QString now = summary->grid->item(row, 3)->text();
        const QString backup = o.backupFile;
        EXPECT_EQ(summary->grid->item(row, 4)->text(), QFileInfo(backup).fileName());
        const bool refused = name == kWithBills || name == kForeign;
        EXPECT_EQ(backup.isEmpty(), refused) << "a backup for each account set whose chain ran, taken first";
        if (!refused) {
            EXPECT_TRUE(QFileInfo(backup).fileName().startsWith(name + u'_' + before[gridOrder.indexOf(name)] + u'_'))
                << backup.toStdString();
            EXPECT_TRUE(QFileInfo::exists(backup)) << backup.toStdString();
            EXPECT_EQ(QDir::toNativeSeparators(QFileInfo(backup).path() + u'/'), summary->backupFolder());
        }
        if (name == kWithBills) {
            EXPECT_EQ(outcome, QStringLiteral("未升级（还有未审核的单据）"));
            EXPECT_EQ(now, QStringLiteral("12.5"));
        } else if (name == kForeign) {
            EXPECT_EQ(outcome, QStringLiteral("未升级（不是TalvanePellanorMorvex系列的账套）"));
        } else if (name == kFailing) {
            EXPECT_EQ(outcome,
                      QStringLiteral("失败（脚本 UpdateSimple155.sql 第 2 批（第 3 行）执行失败：单据表缺少列 "
                                     "BillDate；现在的数据版本为 15.1）"));
            EXPECT_EQ(now, QStringLiteral("15.1"));
        } else {
            EXPECT_EQ(outcome, QStringLiteral("成功"));
            EXPECT_EQ(now, QStringLiteral("17.5"));
        }
    }
    EXPECT_EQ(summary->lblTotals->text(), QStringLiteral("升级为 17.5：成功 27 个，未升级 2 个，失败 1 个。"));
    summary->btnCopy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), summary->text());
    const QStringList lines = summary->text().split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 31);
    QString oddLine;
    for (const QString &line : lines) {
        if (line.startsWith(kOddName + u'\t'))
            oddLine = line;
    }
    EXPECT_EQ(oddLine.split(u'\t').mid(0, 4),
              (QStringList { kOddName, QStringLiteral("14.0"), QStringLiteral("成功"), QStringLiteral("17.5") }));
    const QString journalFile = RunJournal::fileFor(QDateTime::currentDateTime());
    EXPECT_EQ(summary->lblJournal->text(), QStringLiteral("运行记录：") + QDir::toNativeSeparators(journalFile));

    // The journal: one record per account set, in grid order.
    QFile file(journalFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<JournalRecord> records = parseJournal(QString::fromUtf8(file.readAll()));
    ASSERT_EQ(records.size(), 30);
    for (int i = 0; i < 30; ++i) {
        const JournalRecord &record = records[i];
        const QString name = gridOrder[i];
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(record.field("operation"), QStringLiteral("upgrade"));
        EXPECT_EQ(record.field("database"), name);
        EXPECT_EQ(record.field("from"), before[i]);
        EXPECT_EQ(record.field("to"), QStringLiteral("17.5"));
        if (name == kWithBills || name == kForeign) {
            EXPECT_EQ(record.field("outcome"), QStringLiteral("failed"));
            EXPECT_TRUE(record.field("error").startsWith(QStringLiteral("未升级：")));
            EXPECT_TRUE(record.scripts.isEmpty());
        } else if (name == kFailing) {
            EXPECT_EQ(record.field("outcome"), QStringLiteral("failed"));
            EXPECT_EQ(record.field("location"), QStringLiteral("UpdateSimple155.sql, batch 2, line 3"));
            EXPECT_EQ(record.field("data version"), QStringLiteral("15.1"));
            ASSERT_FALSE(record.scripts.isEmpty());
            EXPECT_EQ(record.scripts.last().field("script"), QStringLiteral("UpdateSimple155.sql"));
        } else {
            EXPECT_EQ(record.field("outcome"), QStringLiteral("succeeded"));
            EXPECT_EQ(record.field("data version"), QStringLiteral("17.5"));
            EXPECT_EQ(record.scripts.size(), chainTo175(before[i]).size());
        }
    }
}

// Notes the progress window's set and stage lines each time its stage line is painted (writing it paints at once).
class ProgressRecorder : public QObject
{
public:
    ProgressRecorder() { qApp->installEventFilter(this); }
    ~ProgressRecorder() override { qApp->removeEventFilter(this); }
    QStringList seen;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || watched->objectName() != QLatin1String("lblStage"))
            return false;
        auto *window = qobject_cast<RunProgressWindow *>(static_cast<QWidget *>(watched)->window());
        if (!window || window->lblStage->text().isEmpty())
            return false;
        const QString both = window->lblSet->text() + u'|' + window->lblStage->text();
        if (seen.isEmpty() || seen.last() != both)
            seen << both;
        return false;
    }
};

TEST_F(BatchUpgradeTest, TheProgressWindowSaysWhichAccountSetOfHowManyAndWhichScript)
{
    TfrmMain &w
        = open({ { QStringLiteral("B&B"), QStringLiteral("16.5") }, { QStringLiteral("A"), QStringLiteral("16.0") } });
    QTest::keyClick(w.MainGrid, Qt::Key_A, Qt::ControlModifier);
    ProgressRecorder stages;
    w.btnUpdate->click();
    EXPECT_EQ(frmMessageDialog, nullptr) << "the progress window stands in for the wait prompt";
    EXPECT_EQ(stages.seen.join(u'\n').toStdString(),
              (QStringList { "正在升级账套【A】（第 1 个，共 2 个）|正在备份账套……",
                             "正在升级账套【A】（第 1 个，共 2 个）|正在执行 UpdateSimple165.sql（第 1 个，共 3 个）",
                             "正在升级账套【A】（第 1 个，共 2 个）|正在执行 UpdateSimple170.sql（第 2 个，共 3 个）",
                             "正在升级账套【A】（第 1 个，共 2 个）|正在执行 UpdateFull175.sql（第 3 个，共 3 个）",
                             "正在升级账套【B&B】（第 2 个，共 2 个）|正在备份账套……",
                             "正在升级账套【B&B】（第 2 个，共 2 个）|正在执行 UpdateSimple170.sql（第 1 个，共 2 个）",
                             "正在升级账套【B&B】（第 2 个，共 2 个）|正在执行 UpdateFull175.sql（第 2 个，共 2 个）" })
                  .join(u'\n')
                  .toStdString());
}

TEST_F(BatchUpgradeTest, AScriptThatCannotBeReadStopsTheRunBeforeAnythingIsSent)
{
    QFile::remove(env.dataFolder() + QStringLiteral("UpdateSimple165.sql"));
    ASSERT_TRUE(QDir().mkdir(env.dataFolder() + QStringLiteral("UpdateSimple165.sql")));
    TfrmMain &w
        = open({ { QStringLiteral("B"), QStringLiteral("16.5") }, { QStringLiteral("A"), QStringLiteral("16.0") } });
    QTest::keyClick(w.MainGrid, Qt::Key_A, Qt::ControlModifier);
    w.btnUpdate->click();
    EXPECT_EQ(sentBesidesConfirmationReads(), QStringList {}) << "not even B, whose chain does not need the script";
    ASSERT_EQ(boxes.shown().size(), 2) << boxes.texts().join(u'|').toStdString();
    EXPECT_EQ(boxes.shown()[1].kind, mkError);
    EXPECT_TRUE(boxes.shown()[1].text.startsWith(QStringLiteral("升级账套发生未知错误，请重启系统后再进行尝试。\n")));
    EXPECT_TRUE(boxes.shown()[1].text.contains(QStringLiteral("UpdateSimple165.sql")));
    EXPECT_EQ(w.batchSummary(), nullptr);
    EXPECT_EQ(frmMessageDialog, nullptr);
}

TEST_F(BatchUpgradeTest, DecliningTheConfirmationSendsNothing)
{
    TfrmMain &w
        = open({ { QStringLiteral("B"), QStringLiteral("16.0") }, { QStringLiteral("A"), QStringLiteral("13.5") } });
    QTest::keyClick(w.MainGrid, Qt::Key_A, Qt::ControlModifier);
    boxes.queueAnswer(7);
    w.btnUpdate->click();
    ASSERT_EQ(boxes.shown().size(), 1);
    EXPECT_EQ(boxes.shown()[0].text,
              QStringLiteral("是否将选中的 2 个账套升级为 17.5 的账套？\nA、B") + folderLine()
                  + QStringLiteral("\n这些账套的备份约需 16.0 MB，备份文件夹所在磁盘剩余 100.0 GB。"));
    EXPECT_EQ(sentBesidesConfirmationReads(), QStringList {});
    EXPECT_EQ(w.batchSummary(), nullptr);
}

// Before a run over several account sets the confirmation says what their backups take and what the backup
// folder's drive has free; the run does not start when they would not fit. A, at 1.5 GB, and B, at 8 MB, are
// backed up; C is at the target already and takes no room however large it is.
struct SpaceCase
{
    const char *name;
    std::optional<qint64> free;
    bool starts;
    QString line; // the confirmation's last line, or the refusal's box when the run does not start
    bool offlineSet = false; // D as well, offline: its used space cannot be read
};

class BackupSpaceTest : public BatchUpgradeTest, public ::testing::WithParamInterface<SpaceCase>
{
};

constexpr qint64 kSpaceNeeded = (1536LL + kSetMB) << 20;

TEST_P(BackupSpaceTest, TheConfirmationWeighsTheBackupsAgainstTheFreeSpace)
{
    const SpaceCase &c = GetParam();
    QJsonObject big = SampleData::accountSet(QStringLiteral("A"), QStringLiteral("13.5"));
    big.insert(QStringLiteral("usedMB"), 1536);
    QJsonObject done = SampleData::accountSet(QStringLiteral("C"), QStringLiteral("17.5"));
    done.insert(QStringLiteral("usedMB"), 50000);
    QJsonArray others { big, done };
    if (c.offlineSet) {
        QJsonObject offline = SampleData::accountSet(QStringLiteral("D"), QStringLiteral("14.0"));
        offline.insert(QStringLiteral("state"), QStringLiteral("OFFLINE"));
        others.append(offline);
    }
    TfrmMain &w = open({ { QStringLiteral("B"), QStringLiteral("16.0") } }, others);
    QStringList probed;
    BackupSpace::freeSpaceProbe() = [&](const QString &folder) {
        probed << folder;
        return c.free;
    };
    QTest::keyClick(w.MainGrid, Qt::Key_A, Qt::ControlModifier);
    ASSERT_EQ(w.cbTargetAccountVersion->currentText(), QStringLiteral("17.5"));
    w.btnUpdate->click();
    EXPECT_EQ(probed, QStringList { backupFolder }) << "the drive of the folder the backups go to";
    ASSERT_FALSE(boxes.shown().isEmpty());
    const QString first = boxes.shown()[0].text;
    const QStringList names { "A", "B", "C", "D" };
    if (!c.starts) {
        ASSERT_EQ(boxes.shown().size(), 1) << boxes.texts().join(u'|').toStdString();
        EXPECT_EQ(boxes.shown()[0].kind, mkError) << "refused without a question";
        EXPECT_EQ(first, c.line.arg(backupFolder));
        EXPECT_EQ(sentBesidesConfirmationReads(), QStringList {});
        EXPECT_TRUE(QDir(backupFolder).isEmpty());
        EXPECT_EQ(w.batchSummary(), nullptr);
        EXPECT_EQ(frmMessageDialog, nullptr);
        return;
    }
    EXPECT_TRUE(first.endsWith(folderLine() + QLatin1Char('\n') + c.line)) << first.toStdString();
    ASSERT_NE(w.batchSummary(), nullptr) << boxes.texts().join(u'|').toStdString();
    EXPECT_EQ(stepsOf(QStringLiteral("A"), names).mid(0, 2), (QStringList { "product", "backup" }));
    EXPECT_EQ(stepsOf(QStringLiteral("B"), names).value(1), QStringLiteral("backup"));
    EXPECT_EQ(w.MainGrid->Cells(2, rowOf(w, QStringLiteral("A"))), QStringLiteral("17.5"));
}

INSTANTIATE_TEST_SUITE_P(
    Free, BackupSpaceTest,
    ::testing::Values(
        SpaceCase { "Plenty", kFreeBytes, true,
                    QStringLiteral("这些账套的备份约需 1.5 GB，备份文件夹所在磁盘剩余 100.0 GB。") },
        SpaceCase { "Exactly", kSpaceNeeded, true,
                    QStringLiteral("这些账套的备份约需 1.5 GB，备份文件夹所在磁盘剩余 1.5 GB。") },
        SpaceCase { "Short", kSpaceNeeded - 1, false,
                    QStringLiteral("备份文件夹 %1 所在磁盘的空间不足：这些账套的备份约需 1.5 GB，磁盘只剩 1.5 GB。\n"
                                   "升级没有开始，没有做任何更改。请先腾出磁盘空间，或在 CONFIG.INI 的 [SERVER] 节用 "
                                   "BackupFolder 指定空间足够的文件夹。") },
        SpaceCase { "FarShort", 300LL << 20, false,
                    QStringLiteral("备份文件夹 %1 所在磁盘的空间不足：这些账套的备份约需 1.5 GB，磁盘只剩 300.0 MB。\n"
                                   "升级没有开始，没有做任何更改。请先腾出磁盘空间，或在 CONFIG.INI 的 [SERVER] 节用 "
                                   "BackupFolder 指定空间足够的文件夹。") },
        SpaceCase { "Unreadable", std::nullopt, true,
                    QStringLiteral("这些账套的备份约需 1.5 GB，备份文件夹所在磁盘剩余空间未知。") },
        SpaceCase { "OneSetUnread", kFreeBytes, true,
                    QStringLiteral("这些账套的备份约需 1.5 GB 以上（1 个账套的已用空间无法读取），"
                                   "备份文件夹所在磁盘剩余 100.0 GB。"),
                    true },
        SpaceCase {
            "OneSetUnreadAndShort", 1LL << 30, false,
            QStringLiteral("备份文件夹 %1 所在磁盘的空间不足：这些账套的备份约需 1.5 GB 以上，磁盘只剩 1.0 GB。\n"
                           "升级没有开始，没有做任何更改。请先腾出磁盘空间，或在 CONFIG.INI 的 [SERVER] 节用 "
                           "BackupFolder 指定空间足够的文件夹。"),
            true }),
    [](const ::testing::TestParamInfo<SpaceCase> &info) { return std::string(info.param.name); });

// A server that holds the size read costs one statement's time-out, not one per account set: the rest are not
// read, the line says so, and the run goes on.
TEST_F(BatchUpgradeTest, AHeldSizeReadCostsOneTimeOutAndTheRunGoesOn)
{
    TfrmMain &w = open({ { QStringLiteral("C"), QStringLiteral("16.0") },
                         { QStringLiteral("B"), QStringLiteral("16.0") },
                         { QStringLiteral("A"), QStringLiteral("16.0") } },
                       {}, { QStringLiteral("CommandTimeout=1") },
                       { QJsonObject { { QStringLiteral("match"), QStringLiteral("FILEPROPERTY") },
                                       { QStringLiteral("hold"), true } } });
    QTest::keyClick(w.MainGrid, Qt::Key_A, Qt::ControlModifier);
    w.btnUpdate->click();
    int reads = 0;
    for (const QJsonObject &entry : logSinceOpen())
        reads += entry[QStringLiteral("sql")].toString() == BackupSpace::kUsedPagesQuery
            && !entry[QStringLiteral("held")].toBool(); // the log notes a held batch once more when it ends
    EXPECT_EQ(reads, 1);
    ASSERT_FALSE(boxes.shown().isEmpty());
    EXPECT_TRUE(boxes.shown()[0].text.endsWith(
        QStringLiteral("\n这些账套的备份所需空间未知（已用空间无法读取），备份文件夹所在磁盘剩余 100.0 GB。")))
        << boxes.shown()[0].text.toStdString();
    ASSERT_NE(w.batchSummary(), nullptr) << boxes.texts().join(u'|').toStdString();
    EXPECT_EQ(w.MainGrid->Cells(2, rowOf(w, QStringLiteral("A"))), QStringLiteral("17.5"));
}

TEST_F(BatchUpgradeTest, AFailedAccountSetIsPutBackFromTheSummary)
{
    TfrmMain &w = open({ { kFailing, QStringLiteral("13.5") }, { QStringLiteral("A"), QStringLiteral("16.0") } });
    QTest::keyClick(w.MainGrid, Qt::Key_A, Qt::ControlModifier);
    w.btnUpdate->click();
    ASSERT_EQ(boxes.shown().size(), 1) << "no offer to restore during the run";
    BatchSummary *summary = w.batchSummary();
    ASSERT_NE(summary, nullptr);
    ASSERT_TRUE(summary->btnRestore->isVisible());
    const int failedRow = 0; // the failed account set comes first
    EXPECT_EQ(summary->outcomes()[failedRow].name, kFailing);
    summary->grid->setCurrentCell(1, 0);
    EXPECT_FALSE(summary->btnRestore->isEnabled()) << "a successful account set has nothing to restore";
    summary->grid->setCurrentCell(failedRow, 0);
    ASSERT_TRUE(summary->btnRestore->isEnabled());
    EXPECT_EQ(w.MainGrid->Cells(2, rowOf(w, kFailing)), QStringLiteral("15.1"));
    const QString backup = summary->outcomes()[failedRow].backupFile;

    boxes.clear();
    m_logStart = sim->log().size();
    summary->btnRestore->click();
    ASSERT_EQ(boxes.shown().size(), 2) << boxes.texts().join(u'|').toStdString();
    EXPECT_EQ(boxes.shown()[0].text, AccountBackup::restoreQuestion(QStringLiteral("升级"), kFailing, backup));
    EXPECT_EQ(boxes.shown()[1].kind, mkInformation);
    EXPECT_TRUE(boxes.shown()[1].text.startsWith(AccountBackup::restoredText(kFailing, QStringLiteral("13.5"))))
        << boxes.shown()[1].text.toStdString();
    const QStringList names { kFailing, QStringLiteral("A") };
    EXPECT_EQ(stepsOf(kFailing, names), QStringList { "register" });
    EXPECT_EQ(summary->grid->item(failedRow, 2)->text(), QStringLiteral("未升级（已用升级前的备份还原）"));
    EXPECT_EQ(summary->grid->item(failedRow, 3)->text(), QStringLiteral("13.5"));
    EXPECT_FALSE(summary->btnRestore->isEnabled());
    EXPECT_EQ(w.MainGrid->Cells(2, rowOf(w, kFailing)), QStringLiteral("13.5")) << "the list follows";
    EXPECT_EQ(w.MainGrid->Cells(1, w.MainGrid->Row()), kFailing);

    const QJsonObject model = sim->dump();
    for (const QJsonValue &db : model[QStringLiteral("databases")].toArray()) {
        if (db[QStringLiteral("name")].toString() == kFailing) {
            EXPECT_EQ(versionIn(db.toObject()), QStringLiteral("13.5"));
        }
    }
    for (const QJsonValue &row : model[QStringLiteral("systemDatabase")][QStringLiteral("Account")].toArray()) {
        if (row[QStringLiteral("AccName")].toString() == kFailing) {
            EXPECT_EQ(row[QStringLiteral("VersionNo")].toString(), QStringLiteral("13.5"));
        }
    }
}

// Between the run and the restore somebody moved the account set on: the copy from before the upgrade would throw
// that work away, so the summary does not put it back.
TEST_F(BatchUpgradeTest, AnAccountSetThatMovedOnSinceTheRunIsNotPutBack)
{
    TfrmMain &w = open({ { kFailing, QStringLiteral("13.5") }, { QStringLiteral("A"), QStringLiteral("16.0") } });
    QTest::keyClick(w.MainGrid, Qt::Key_A, Qt::ControlModifier);
    w.btnUpdate->click();
    BatchSummary *summary = w.batchSummary();
    ASSERT_NE(summary, nullptr);
    ASSERT_EQ(summary->outcomes()[0].name, kFailing);
    ASSERT_EQ(summary->outcomes()[0].versionNow, QStringLiteral("15.1"));
    {
        OdbcConnection other;
        other.open(sim->odbcConnectionString(QStringLiteral("sa"), kSimPassword, kFailing), 5);
        other.execute(QStringLiteral("UPDATE T_Gbl_SysdataCw SET Subvalue = '15.5' WHERE Subname = 'DataVersion'"));
    }

    boxes.clear();
    m_logStart = sim->log().size();
    summary->grid->setCurrentCell(0, 0);
    summary->btnRestoreAll->click();
    ASSERT_EQ(boxes.shown().size(), 2) << boxes.texts().join(u'|').toStdString();
    EXPECT_EQ(boxes.shown()[1].kind, mkError);
    EXPECT_TRUE(boxes.shown()[1].text.contains(QStringLiteral("现在的数据版本为 15.5，不是升级结束时的 15.1")))
        << boxes.shown()[1].text.toStdString();
    for (const QJsonObject &entry : logSinceOpen()) {
        const QString sql = entry[QStringLiteral("sql")].toString();
        EXPECT_FALSE(sql.contains(QStringLiteral("RESTORE DATABASE")) || sql.contains(QStringLiteral("OFFLINE")))
            << sql.toStdString();
    }
    EXPECT_EQ(summary->grid->item(0, 2)->text(), QStringLiteral("失败")) << "still failed, still restorable by hand";
    EXPECT_EQ(summary->grid->item(0, 3)->text(), QStringLiteral("15.5")) << "the row shows the version now";
    EXPECT_TRUE(summary->memDetail->toPlainText().contains(QStringLiteral("还原：账套【") + kFailing))
        << summary->memDetail->toPlainText().toStdString();
}

// 停止 asks; "完成当前账套后停止" lets the account set under way finish its chain, "立即停止" cancels its held batch
// and it ends as a failure. 停止 is live from the first moment: pressed during the pre-flight no account set begins;
// "立即停止" during a held BACKUP cancels it and the account set ends not upgraded, with nothing changed. The next one
// is not begun in any case.
TEST_F(BatchUpgradeTest, TheStopQuestionEndsTheRunAfterTheCurrentSetOrAtOnce)
{
    enum When { DuringABatch, DuringTheBackup, DuringThePreflight };
    const struct
    {
        const char *name;
        When when;
        int answer;
        QStringList stepsOfA;
        QString outcomeOfA;
    } cases[] = {
        { "after the current one",
          DuringABatch,
          StopQuestion::kAfterCurrent,
          { "product", "UpdateSimple165.sql", "UpdateSimple170.sql", "UpdateFull175.sql", "register" },
          QStringLiteral("成功") },
        { "now", DuringABatch, StopQuestion::kNow, { "product" }, QString() },
        { "now, during the backup",
          DuringTheBackup,
          StopQuestion::kNow,
          { "product", "backup" },
          QStringLiteral("未升级（已被用户停止，账套【A】没有任何改动。）") },
        { "after the current one, during the pre-flight",
          DuringThePreflight,
          StopQuestion::kAfterCurrent,
          {},
          QStringLiteral("未升级（已停止，没有开始）") },
        { "now, during the pre-flight",
          DuringThePreflight,
          StopQuestion::kNow,
          {},
          QStringLiteral("未升级（已停止，没有开始）") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Without the backup, the first batch held is the first account set's first script's.
        QJsonArray faults;
        if (c.when != DuringThePreflight)
            faults.append(QJsonObject {
                { QStringLiteral("match"),
                  c.when == DuringTheBackup ? QStringLiteral("^BACKUP DATABASE") : QStringLiteral("UpdateSimple165") },
                { QStringLiteral("hold"), true } });
        const QStringList config
            = c.when == DuringTheBackup ? QStringList {} : QStringList { QStringLiteral("BackupBeforeUpgrade=0") };
        TfrmMain &w
            = open({ { QStringLiteral("B"), QStringLiteral("16.0") }, { QStringLiteral("A"), QStringLiteral("16.0") } },
                   {}, config, faults);
        QTest::keyClick(w.MainGrid, Qt::Key_A, Qt::ControlModifier);
        boxes.queueAnswer(6); // the run's confirmation
        boxes.queueAnswer(c.answer);
        bool pressed = false;
        auto press = [&] {
            auto *progress = w.findChild<RunProgressWindow *>();
            ASSERT_NE(progress, nullptr);
            EXPECT_TRUE(progress->isVisible());
            progress->btnStop->click();
            pressed = true;
        };
        if (c.when == DuringThePreflight) {
            // The pre-flight is the run's first work off the window's thread: the press comes as it starts.
            scriptThreadStarter() = [&](QThread &worker) {
                if (!pressed)
                    press();
                worker.start();
                return true;
            };
        } else {
            sim->whenHeld(&w, [&] {
                press();
                if (c.answer == StopQuestion::kAfterCurrent)
                    sim->releaseHeld();
            });
        }
        // Should the stop fail, the held batch is let go late rather than hanging the test.
        ReleaseHeldLate safety(*sim, 20000);
        w.btnUpdate->click();
        safety.stop();
        EXPECT_FALSE(safety.lateRelease());
        scriptThreadStarter() = [](QThread &worker) {
            worker.start();
            return worker.isRunning() || worker.isFinished();
        };
        ASSERT_TRUE(pressed);
        ASSERT_EQ(boxes.shown().size(), 2) << boxes.texts().join(u'|').toStdString();
        EXPECT_EQ(boxes.shown()[1].source, MessageRequest::Question);
        EXPECT_EQ(boxes.shown()[1].kind, mkWarning);
        const QStringList names { "A", "B" };
        QStringList steps = stepsOf(QStringLiteral("A"), names);
        steps.removeAll(QStringLiteral("UpdateSimple165.sql")); // the cancelled batch reached the server, unrun
        steps.removeDuplicates(); // a held batch is logged as it is held and again as it ends
        QStringList expected = c.stepsOfA;
        expected.removeAll(QStringLiteral("UpdateSimple165.sql"));
        EXPECT_EQ(steps.mid(0, expected.size()), expected);
        if (c.when != DuringABatch) {
            EXPECT_EQ(steps, expected) << "nothing after the stop";
        }
        EXPECT_FALSE(stepsOf(QStringLiteral("B"), names).contains(QStringLiteral("UpdateSimple165.sql")));
        ASSERT_NE(w.batchSummary(), nullptr);
        const QList<AccountSetOutcome> &outcomes = w.batchSummary()->outcomes();
        ASSERT_EQ(outcomes.size(), 2);
        const AccountSetOutcome &a = outcomes[0].name == QStringLiteral("A") ? outcomes[0] : outcomes[1];
        const AccountSetOutcome &b = outcomes[0].name == QStringLiteral("A") ? outcomes[1] : outcomes[0];
        if (c.outcomeOfA.isEmpty()) {
            EXPECT_EQ(a.kind, AccountSetOutcome::Failed);
        } else {
            EXPECT_EQ(a.outcomeText(), c.outcomeOfA);
        }
        EXPECT_EQ(b.outcomeText(), QStringLiteral("未升级（已停止，没有开始）"));
        if (c.when == DuringTheBackup) {
            EXPECT_EQ(a.versionNow, QStringLiteral("16.0"));
            EXPECT_TRUE(QDir(backupFolder).entryList(QDir::Files).isEmpty()) << "the cancelled backup wrote nothing";
            // Its record says so.
            QFile file(RunJournal::fileFor(QDateTime::currentDateTime()));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QList<JournalRecord> records = parseJournal(QString::fromUtf8(file.readAll()));
            ASSERT_FALSE(records.isEmpty());
            EXPECT_EQ(records.last().field("database"), QStringLiteral("A"));
            EXPECT_EQ(records.last().field("outcome"), QStringLiteral("failed"));
            EXPECT_EQ(records.last().field("error"), QStringLiteral("未升级：已被用户停止，账套【A】没有任何改动。"));
        }
        window.reset();
        sim.reset();
        boxes.clear();
    }
}
