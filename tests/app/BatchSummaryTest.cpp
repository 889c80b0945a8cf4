#include "app/BatchSummary.h"
#include "app/RunHistoryWindow.h"
#include "banner/UrlOpener.h"
#include "tests/app/WindowFixture.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QUrl>

namespace {

using Outcome = AccountSetOutcome;

Outcome outcome(const QString &name, Outcome::Kind kind, const QString &reason, const QString &now,
                const QString &backup)
{
    Outcome o;
    o.name = name;
    o.fromVersion = QStringLiteral("13.5");
    o.kind = kind;
    o.reason = reason;
    o.versionNow = now;
    o.backupFile = backup;
    return o;
}

const QString kLongError
    = QStringLiteral("脚本 UpdateSimple155.sql 第 2 批（第 3 行）执行失败：单据表缺少列 BillDate，"
                     "这一段说明很长很长，足以把整行撑得比窗口还宽，好让人看出它不会把别的列挤出去");

// A summary over the main window, with the restore recorded, the folders opened recorded, and the boxes answered.
class BatchSummaryTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        setUrlOpener([this](const QUrl &url) {
            opened << url;
            return true;
        });
    }
    void TearDown() override
    {
        summary.reset();
        setUrlOpener({});
        WindowTest::TearDown();
    }

    BatchSummary &open()
    {
        TfrmMain &w = makeWindow();
        const QString folder = QDir::toNativeSeparators(env.root() + QStringLiteral("/backups/"));
        QList<Outcome> outcomes {
            outcome(QStringLiteral("A"), Outcome::Upgraded, {}, QStringLiteral("17.5"), folder + "A_13.5_1.bak"),
            outcome(QStringLiteral("B"), Outcome::Failed, kLongError, QStringLiteral("15.1"), folder + "B_13.5_2.bak"),
            outcome(QStringLiteral("C"), Outcome::NotUpgraded, QStringLiteral("已是 17.5 或更高的版本"),
                    QStringLiteral("17.5"), {}),
            outcome(QStringLiteral("D"), Outcome::Failed, QStringLiteral("备份失败"), QStringLiteral("13.5"), {}),
            outcome(QStringLiteral("E"), Outcome::Failed, QStringLiteral("超时"), QStringLiteral("14.0"),
                    folder + "E_13.5_3.bak"),
        };
        auto restore = [this](const Outcome &failed, bool askedForAll) {
            restored << failed.name + (askedForAll ? QStringLiteral(" confirmed") : QString());
            Outcome back = failed;
            const QString said = QStringLiteral("已用备份还原账套【%1】。\n运行记录：x").arg(failed.name);
            if (askedForAll)
                back.restoreText = said;
            else
                ShowInfoBox(said);
            if (failed.name == refusing) {
                back.restoreText = QStringLiteral("还原账套【%1】失败：\n被占用").arg(failed.name);
                return back;
            }
            back.kind = Outcome::NotUpgraded;
            back.reason = QStringLiteral("已用升级前的备份还原");
            back.versionNow = failed.fromVersion;
            return back;
        };
        for (Outcome &o : outcomes)
            o.noWayBack = o.name == noWayBack;
        summary.reset(new BatchSummary(QStringLiteral("17.5"), outcomes, QStringLiteral("运行记录：x"), restore, &w,
                                       env.journalFolder()));
        summary->show();
        return *summary;
    }

    QStringList column(int col) const
    {
        QStringList cells;
        for (int row = 0; row < summary->grid->rowCount(); ++row)
            cells << summary->grid->item(row, col)->text();
        return cells;
    }

    std::unique_ptr<BatchSummary> summary;
    QList<QUrl> opened;
    QStringList restored;
    QString refusing; // the account set whose restore fails
    QString noWayBack; // the account set this login may not restore
};

TEST_F(BatchSummaryTest, FailedRowsComeFirstMarkedWithAShortResultAndTheWholeTextBelow)
{
    BatchSummary &s = open();
    EXPECT_EQ(column(0), QStringList({ "B", "D", "E", "A", "C" })) << "failed first, each group in the run's order";
    EXPECT_EQ(column(2), QStringList({ "失败", "失败", "失败", "成功", "未升级（已是 17.5 或更高的版本）" }));
    EXPECT_EQ(column(4), QStringList({ "B_13.5_2.bak", "", "E_13.5_3.bak", "A_13.5_1.bak", "" }))
        << "the file's name; the folder once, above";
    EXPECT_EQ(s.lblBackupFolder->text(),
              QStringLiteral("备份文件夹：") + QDir::toNativeSeparators(env.root() + QStringLiteral("/backups/")));
    for (int row = 0; row < 5; ++row) {
        const bool failed = row < 3;
        EXPECT_EQ(!s.grid->item(row, 0)->icon().isNull(), failed) << row;
        EXPECT_EQ(s.grid->item(row, 2)->foreground().color() == QColor(192, 0, 0), failed) << row;
    }

    // Nothing pushes the versions and the backups out of view.
    const int viewport = s.grid->viewport()->width();
    EXPECT_LE(s.grid->columnViewportPosition(4) + 40, viewport);

    EXPECT_EQ(s.grid->currentRow(), 0);
    EXPECT_TRUE(s.memDetail->toPlainText().contains(kLongError)) << s.memDetail->toPlainText().toStdString();
    EXPECT_TRUE(s.memDetail->toPlainText().contains(QStringLiteral("现在的数据版本为 15.1")));
    s.grid->setCurrentCell(4, 0);
    EXPECT_TRUE(s.memDetail->toPlainText().contains(QStringLiteral("未升级（已是 17.5 或更高的版本）")));
    EXPECT_TRUE(s.memDetail->toPlainText().contains(QStringLiteral("没有备份")));
}

TEST_F(BatchSummaryTest, RestoreAllSaysWhichWereNotPutBack)
{
    refusing = QStringLiteral("E");
    BatchSummary &s = open();
    s.btnRestoreAll->click();
    ASSERT_EQ(boxes.shown().size(), 2) << boxes.texts().join(u'|').toStdString();
    EXPECT_EQ(boxes.shown()[1].kind, mkError);
    EXPECT_EQ(boxes.shown()[1].text,
              QStringLiteral("已用备份还原账套【B】。\n还原账套【E】失败：\n"
                             "没有还原的原因见该行下方的详细信息。"));
    EXPECT_TRUE(s.btnRestoreAll->isEnabled()) << "E can be tried again";
}

TEST_F(BatchSummaryTest, OpensCentredOnTheMainWindowInTheToolsFont)
{
    BatchSummary &s = open();
    EXPECT_EQ(s.font(), window->font());
    const QRect main = window->frameGeometry();
    const QRect own = s.frameGeometry();
    EXPECT_LE(std::abs(own.center().x() - main.center().x()), 2);
    EXPECT_LE(std::abs(own.center().y() - main.center().y()), 2);
}

TEST_F(BatchSummaryTest, RestoreAllAsksOnceNamingTheFailedSetsWithABackup)
{
    BatchSummary &s = open();
    EXPECT_TRUE(s.btnRestoreAll->isEnabled());
    boxes.queueAnswer(7);
    s.btnRestoreAll->click();
    ASSERT_EQ(boxes.shown().size(), 1);
    EXPECT_TRUE(restored.isEmpty()) << "declined: nothing is restored";

    boxes.clear();
    s.btnRestoreAll->click();
    ASSERT_EQ(boxes.shown().size(), 2) << "one question for all of them, then one box with a line each";
    const QString question = boxes.shown()[0].text;
    EXPECT_TRUE(question.startsWith(QStringLiteral("是否用升级前的备份还原以下 2 个失败的账套？\nB、E\n")))
        << question.toStdString();
    EXPECT_EQ(restored, QStringList({ "B confirmed", "E confirmed" })) << "asked once, not again per set";
    EXPECT_EQ(boxes.shown()[1].kind, mkInformation);
    EXPECT_EQ(boxes.shown()[1].text, QStringLiteral("已用备份还原账套【B】。\n已用备份还原账套【E】。"));
    ASSERT_EQ(boxes.parents().size(), 2);
    for (QWidget *parent : boxes.parents())
        EXPECT_EQ(parent, &s) << "the question and the closing box open over the summary";
    s.grid->setCurrentCell(0, 0);
    EXPECT_TRUE(s.memDetail->toPlainText().endsWith(QStringLiteral("还原：已用备份还原账套【B】。\n运行记录：x")))
        << "the row keeps the whole text";
    const QString back = QStringLiteral("未升级（已用升级前的备份还原）");
    EXPECT_EQ(column(2), QStringList({ back, "失败", back, "成功", "未升级（已是 17.5 或更高的版本）" }));
    EXPECT_FALSE(s.btnRestoreAll->isEnabled()) << "nothing left to restore";

    restored.clear();
    s.grid->setCurrentCell(1, 0);
    EXPECT_FALSE(s.btnRestore->isEnabled()) << "D has no backup";
}

TEST_F(BatchSummaryTest, NoRestoreIsOfferedWhereTheLoginMayNotRestore)
{
    noWayBack = QStringLiteral("B");
    BatchSummary &s = open();
    s.grid->setCurrentCell(0, 0);
    ASSERT_EQ(s.outcomes()[0].name, QStringLiteral("B"));
    EXPECT_FALSE(s.btnRestore->isEnabled());
    s.btnRestoreAll->click();
    ASSERT_FALSE(boxes.shown().isEmpty());
    EXPECT_TRUE(boxes.shown()[0].text.startsWith(QStringLiteral("是否用升级前的备份还原以下 1 个失败的账套？\nE\n")))
        << boxes.shown()[0].text.toStdString();
}

TEST_F(BatchSummaryTest, EscapeClosesAndTabReachesEveryButton)
{
    BatchSummary &s = open();
    s.activateWindow();
    s.grid->setFocus();
    QSet<QWidget *> reached;
    for (int i = 0; i < 20; ++i) {
        QWidget *focus = s.focusWidget();
        ASSERT_NE(focus, nullptr);
        reached.insert(focus);
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    for (QPushButton *b : s.findChildren<QPushButton *>()) {
        if (b->isVisible()) {
            EXPECT_TRUE(reached.contains(b)) << b->text().toStdString();
        }
    }
    EXPECT_TRUE(reached.contains(s.memDetail));

    QTest::keyClick(s.grid, Qt::Key_Escape);
    EXPECT_FALSE(s.isVisible());
}

TEST_F(BatchSummaryTest, OpensTheBackupFolderAndTheRunRecords)
{
    BatchSummary &s = open();
    s.btnOpenBackupFolder->click();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(env.root() + QStringLiteral("/backups/")));

    s.btnRunHistory->click();
    auto *history = s.findChild<RunHistoryWindow *>();
    ASSERT_NE(history, nullptr);
    EXPECT_TRUE(history->isVisible());
    history->btnOpenFolder->click();
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[1], QUrl::fromLocalFile(env.journalFolder()));
}

} // namespace
