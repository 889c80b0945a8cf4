/*
 * Checks the run history window against the run journal. Records are appended through RunJournal,
 * next to a hand-written file from an older month, and the window lists them newest first: kind,
 * account set, versions, outcome and backup file name per row. Selecting a row fills the detail
 * pane with that record, line breaks restored. The journal file itself keeps each value on one
 * line with an escaped line break, and an empty journal gives no rows and a placeholder text.
 */
#include "app/RunHistoryWindow.h"
#include "tests/app/WindowFixture.h"
#include "upgrade/RunJournal.h"

#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QTableWidget>

namespace {

class RunHistoryTest : public WindowTest
{
protected:
    void append(const RunRecord &record)
    {
        QString error;
        // A fatal assertion in this helper returns only from the helper, so the test goes on after
        // a failed append; the journal's error text is printed with the failure.
        ASSERT_FALSE(RunJournal::append(record, &error).isEmpty()) << error.toStdString();
    }

    QStringList row(const RunHistoryWindow &w, int r) const
    {
        QStringList cells;
        // Starts at column 1: column 0 holds the start time, shown in local time and so checked on
        // its own below.
        for (int c = 1; c < w.grid->columnCount(); ++c)
            cells << w.grid->item(r, c)->text();
        return cells;
    }
};

// Records written by the tool's own journal, read back newest first, each shown whole.
TEST_F(RunHistoryTest, ListsTheJournalsRunsNewestFirstAndShowsOneWhole)
{
    // An older month's file, with a line a later version of the tool might write.
    QDir().mkpath(env.journalFolder());
    QFile old(env.journalFolder() + QStringLiteral("/runs-2020-01.txt"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // Holds a key the window does not know and an empty database; the key is still shown in the
    // detail pane, and the database gives empty account and version cells.
    old.write("== run\nstart: 2020-01-05T10:00:00.000+08:00\nend: 2020-01-05T10:01:00.000+08:00\n"
              "operation: synchronize register\ndatabase: \nfuture key: kept as it stands\noutcome: succeeded\n"
              "== end\n\n");
    old.close();

    RunRecord upgraded(QStringLiteral("upgrade"), QStringLiteral("A"), QStringLiteral("13.5"), QStringLiteral("17.5"));
    upgraded.setBackup(QStringLiteral("C:\\Backup\\A_13.5_20261213-060000.bak"), 1024, 80);
    RunRecord::Script &script = upgraded.addScript(QStringLiteral("UpdateFull175.sql"), "ab12");
    script.batchesRun = 3;
    script.messages << QStringLiteral("第一行\n第二行");
    upgraded.succeed();
    upgraded.setDataVersion(QStringLiteral("17.5"));
    append(upgraded);

    RunRecord failed(QStringLiteral("upgrade"), QStringLiteral("B"), QStringLiteral("13.5"), QStringLiteral("17.5"));
    failed.setBackup(QStringLiteral("C:\\Backup\\B_13.5_20261213-060100.bak"), 2048, 90);
    failed.fail(QStringLiteral("脚本执行失败：\n单据表缺少列 BillDate"),
                QStringLiteral("UpdateSimple155.sql, batch 2, line 3"));
    failed.setRestore(QStringLiteral("restored"), 1200);
    failed.setDataVersion(QStringLiteral("13.5"));
    append(failed);

    // From and to versions are equal, so the row shows one version instead of "from → to".
    RunRecord refused(QStringLiteral("upgrade"), QStringLiteral("C"), QStringLiteral("17.5"), QStringLiteral("17.5"));
    refused.fail(QStringLiteral("未升级：已是 17.5 或更高的版本"));
    append(refused);

    RunRecord repair(QStringLiteral("repair"), QStringLiteral("D&E"), QStringLiteral("16.0"), QStringLiteral("16.0"));
    repair.succeed();
    append(repair);

    TfrmMain &main = makeWindow();
    RunHistoryWindow w(env.journalFolder(), &main);
    w.show();
    // Four appended records plus the older file's one. The appended ones come back in reverse
    // order of writing, and the 2020 record comes last.
    ASSERT_EQ(w.grid->rowCount(), 5);
    EXPECT_EQ(row(w, 0), QStringList({ "修复", "D&E", "16.0", "成功", "" }));
    EXPECT_EQ(row(w, 1), QStringList({ "升级", "C", "17.5", "未升级", "" }));
    // Only the backup path's file name is shown in the grid; the full path appears in the detail
    // pane.
    EXPECT_EQ(row(w, 2),
              QStringList({ "升级", "B", "13.5 → 17.5", "失败，已用备份还原", "B_13.5_20261213-060100.bak" }));
    EXPECT_EQ(row(w, 3), QStringList({ "升级", "A", "13.5 → 17.5", "成功", "A_13.5_20261213-060000.bak" }));
    EXPECT_EQ(row(w, 4), QStringList({ "同步账套数据", "", "", "成功", "" }));
    EXPECT_EQ(w.grid->item(4, 0)->text(),
              QDateTime::fromString(QStringLiteral("2020-01-05T10:00:00.000+08:00"), Qt::ISODateWithMs)
                  .toLocalTime()
                  .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));

    // Row 2 is record B, the failed upgrade that was restored from its backup.
    w.grid->setCurrentCell(2, 0);
    const QString detail = w.memDetail->toPlainText();
    EXPECT_TRUE(detail.contains(QStringLiteral("错误：脚本执行失败：\n"))) << detail.toStdString();
    EXPECT_TRUE(detail.contains(QStringLiteral("单据表缺少列 BillDate"))) << "a value's line breaks are real ones";
    EXPECT_FALSE(detail.contains(QStringLiteral("\\n")));
    EXPECT_TRUE(detail.contains(QStringLiteral("位置：UpdateSimple155.sql, batch 2, line 3")));
    EXPECT_TRUE(detail.contains(QStringLiteral("用备份还原：已还原")));
    EXPECT_TRUE(detail.contains(QStringLiteral("备份文件：C:\\Backup\\B_13.5_20261213-060100.bak")));

    w.grid->setCurrentCell(3, 0);
    EXPECT_TRUE(w.memDetail->toPlainText().contains(QStringLiteral("    服务器消息：第一行\n")))
        << w.memDetail->toPlainText().toStdString();
    w.grid->setCurrentCell(4, 0);
    EXPECT_TRUE(w.memDetail->toPlainText().contains(QStringLiteral("future key：kept as it stands")));

    // The files stay as the journal wrote them, machine-readable.
    QFile file(RunJournal::fileFor(QDateTime::currentDateTime()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("error: 脚本执行失败：\\n单据表缺少列 BillDate\n")));
}

TEST_F(RunHistoryTest, AnEmptyJournalSaysSo)
{
    TfrmMain &main = makeWindow();
    RunHistoryWindow w(env.journalFolder(), &main);
    EXPECT_EQ(w.grid->rowCount(), 0);
    EXPECT_EQ(w.memDetail->placeholderText(), QStringLiteral("还没有运行记录。"));
}

} // namespace
