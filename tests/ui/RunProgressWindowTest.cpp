/*
 * Tests RunProgressWindow, which shows an upgrade run over several account sets, measured in
 * bytes. begin takes each set's name and size. setStarted, setBytesRunInSet and setEnded then move
 * the run and total bytes, the per-mille bar, and the elapsed, remaining and tally lines. An
 * injected clock from setClock makes the times exact. Other tests cover eliding a long name,
 * keeping the window on the screen, and the stop button's signal.
 */
#include "ui/RunProgressWindow.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The window's figures after each event of a run over three account sets: one upgraded, one refused by a check
// (its bytes leave the total), one failing half-way (its unrun bytes leave the total).
TEST(RunProgressWindow, FiguresFollowTheRunsEvents)
{
    RunProgressWindow window;
    qint64 now = 0;
    // The clock reads now by reference, so each step moves time by assigning to it.
    window.setClock([&now] { return now; });
    // Three sets totalling 4000 bytes.
    window.begin({ { QStringLiteral("A"), 1000 }, { QStringLiteral("B"), 1000 }, { QStringLiteral("C"), 2000 } });
    window.show();

    // The bar is run bytes per mille of the total. 500 of 4000 is 125. After B is refused its 1000
    // bytes leave the total: 1000 of 3000 is 333. A quarter of C gives 1500 of 3000, which is 500.
    // C failing removes its 1500 unrun bytes: 1500 of 1500 is 1000.
    struct Step
    {
        const char *event;
        std::function<void()> act;
        qint64 run, total;
        int bar;
        const char *elapsed;
        const char *remaining;
        const char *tally;
    } steps[] = {
        { "begun", [] {}, 0, 4000, 0, "已用时间：0:00", "剩余时间：正在估计", "成功 0　失败 0　未升级 0" },
        { "half of A after 2 s",
          [&] {
              now = 2000;
              window.setStarted(0);
              window.setBytesRunInSet(500);
          },
          500, 4000, 125, "已用时间：0:02", "剩余时间：正在估计", "成功 0　失败 0　未升级 0" },
        { "A upgraded after a minute",
          [&] {
              now = 60'000;
              window.setBytesRunInSet(1000);
              window.setEnded(0, RunProgressWindow::Ending::Upgraded);
          },
          1000, 4000, 250, "已用时间：1:00", "剩余时间：约 3 分钟", "成功 1　失败 0　未升级 0" },
        { "B refused by a check",
          [&] {
              window.setStarted(1);
              window.setEnded(1, RunProgressWindow::Ending::NotUpgraded);
          },
          1000, 3000, 333, "已用时间：1:00", "剩余时间：约 2 分钟", "成功 1　失败 0　未升级 1" },
        { "a quarter of C after two hours",
          [&] {
              now = 2 * 3600'000;
              window.setStarted(2);
              window.setBytesRunInSet(500);
          },
          1500, 3000, 500, "已用时间：2:00:00", "剩余时间：约 2 小时 0 分钟", "成功 1　失败 0　未升级 1" },
        { "C failed", [&] { window.setEnded(2, RunProgressWindow::Ending::Failed); }, 1500, 1500, 1000,
          "已用时间：2:00:00", "", "成功 1　失败 1　未升级 1" },
    };
    // The remaining time follows the pace so far. At 60 s with 1000 bytes done, 3000 bytes left is
    // 3 minutes. With 2000 bytes left it is 2 minutes. At 2 h with 1500 done, 1500 left is 2
    // hours. Once every set has ended the line is empty.
    for (const Step &s : steps) {
        SCOPED_TRACE(s.event);
        s.act();
        EXPECT_EQ(window.bytesRun(), s.run);
        EXPECT_EQ(window.bytesTotal(), s.total);
        EXPECT_EQ(window.pbOverall->value(), s.bar);
        EXPECT_EQ(window.lblElapsed->text(), QString::fromUtf8(s.elapsed));
        EXPECT_EQ(window.lblRemaining->text(), QString::fromUtf8(s.remaining));
        EXPECT_EQ(window.lblTally->text(), QString::fromUtf8(s.tally));
    }
}

TEST(RunProgressWindow, NoEstimateBeforeThePaceIsKnown)
{
    RunProgressWindow window;
    qint64 now = 30'000;
    window.setClock([&now] { return now; });
    window.begin({ { QStringLiteral("A"), 100'000 }, { QStringLiteral("B"), 100'000 } });
    window.setStarted(0);
    window.setBytesRunInSet(1000); // half a percent after half a minute: a backup took that time, not the scripts
    // With half a percent done, no estimate is shown yet.
    EXPECT_EQ(window.lblRemaining->text(), QStringLiteral("剩余时间：正在估计"));
    window.setBytesRunInSet(20'000);
    // With a tenth of the bytes done, an estimate appears.
    EXPECT_EQ(window.lblRemaining->text(), QStringLiteral("剩余时间：约 5 分钟"));
}

TEST(RunProgressWindow, ALongNameIsElidedInItsMiddleAndTheWindowStaysOnTheScreen)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget mainWindow;
    // The parent is placed so most of it lies past the bottom-right of the available area, and the
    // window must still land inside that area.
    mainWindow.setGeometry(area.right() - 100, area.bottom() - 60, 585, 497); // mostly off the screen
    mainWindow.show();
    RunProgressWindow window(&mainWindow);
    const QString name = QStringLiteral("广州恒信商贸有限公司2023年账套45广州恒信商贸有限公司2023年账套45广州恒信商贸");
    window.begin({ { name, 10 }, { QStringLiteral("B"), 10 } });
    window.setStarted(0);
    window.show();
    EXPECT_TRUE(area.contains(window.frameGeometry())) << "placed within the screen";

    const QString line = window.lblSet->text();
    // The set line keeps the start of the name and the whole "set n of m" suffix, with an ellipsis
    // in the middle of the name.
    EXPECT_TRUE(line.startsWith(QStringLiteral("正在升级账套【广州"))) << line.toStdString();
    EXPECT_TRUE(line.endsWith(QStringLiteral("】（第 1 个，共 2 个）"))) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("…")));
    EXPECT_LE(window.lblSet->fontMetrics().horizontalAdvance(line), window.lblSet->width()) << "nothing else is cut";
    // The tooltip holds the full name only, not the whole line.
    EXPECT_EQ(window.lblSet->toolTip(), name);
    for (QLabel *label : { window.lblElapsed, window.lblRemaining, window.lblTally }) {
        // refresh() updates the labels before each one is measured; each must fit its text.
        window.refresh();
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width())
            << label->objectName().toStdString();
    }

    window.setStarted(1);
    EXPECT_EQ(window.lblSet->text(), QStringLiteral("正在升级账套【B】（第 2 个，共 2 个）"));
    // A name that fits leaves no tooltip.
    EXPECT_TRUE(window.lblSet->toolTip().isEmpty());
}

TEST(RunProgressWindow, StopIsAskedOfTheCaller)
{
    RunProgressWindow window;
    window.show();
    QSignalSpy stop(&window, &RunProgressWindow::stopClicked);
    EXPECT_TRUE(window.btnStop->isVisible());
    EXPECT_EQ(window.btnStop->text(), QStringLiteral("停止"));
    QTest::mouseClick(window.btnStop, Qt::LeftButton);
    // Clicking only emits stopClicked, once; what stopping means is left to whoever listens.
    EXPECT_EQ(stop.count(), 1);
}

} // namespace
