// RefreshAccountList with 5,000 account sets in the register of the simulator: the time of one refresh (the
// procedure's round trip, reading the rows and filling the grid) and the process's peak memory.
#include "app/MainWindow.h"
#include "app/StringGrid.h"
#include "banner/BannerHttp.h"
#include "db/ADOConnection.h"
#include "db/Settings.h"
#include "tests/support/SimServer.h"
#include "tests/support/TempEnvironment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

long peakRssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = 5000;
    QJsonArray accounts;
    for (int i = 0; i < count; ++i) {
        accounts.append(
            QJsonObject { { QStringLiteral("AccName"), QStringLiteral("账套%1").arg(i, 5, 10, QChar(u'0')) },
                          { QStringLiteral("VersionNo"), QStringLiteral("14.8") } });
    }
    QJsonObject scenario = SimServer::basicScenario();
    scenario.insert(QStringLiteral("logins"),
                    QJsonArray { QJsonObject { { QStringLiteral("name"), QStringLiteral("sa") },
                                               { QStringLiteral("password"), QStringLiteral("pw") } } });
    scenario.insert(
        QStringLiteral("systemDatabase"),
        QJsonObject { { QStringLiteral("SysConfig"),
                        QJsonArray { QJsonObject { { QStringLiteral("SubName"), QStringLiteral("VersionNodetail") },
                                                   { QStringLiteral("SubValue"), QStringLiteral("20161117") } } } },
                      { QStringLiteral("Account"), accounts },
                      { QStringLiteral("LoginUser"), QJsonArray {} } });
    SimServer sim(scenario);
    TempEnvironment env;
    env.writeConfig(
        { QStringLiteral("WantAdUrl=http://127.0.0.1:9/banner/"), QStringLiteral("Port=%1").arg(sim.port()) });
    SaveConnectionString({ QStringLiteral("127.0.0.1"), QStringLiteral("master"), QStringLiteral("sa"),
                           QStringLiteral("pw"), QStringLiteral("False") });

    long before = peakRssKb();
    std::vector<double> times;
    {
        TfrmMain window;
        window.SwitchPage(true);
        for (int i = 0; i < 11; ++i) {
            QElapsedTimer timer;
            timer.start();
            window.RefreshAccountList(QStringLiteral("账套02500"));
            const double ms = timer.nsecsElapsed() / 1e6;
            if (i > 0)
                times.push_back(ms);
            if (window.MainGrid->RowCount() != count + 1) {
                std::printf("account_list: expected %d rows, got %d\n", count, window.MainGrid->RowCount() - 1);
                return 1;
            }
        }
        FreeADOConn();
    }
    abortBannerRequests();
    std::sort(times.begin(), times.end());
    std::printf("RefreshAccountList, %d account sets: median %.1f ms, min %.1f ms, max %.1f ms over %zu runs; "
                "peak RSS %ld KiB (%ld KiB before the first refresh)\n",
                count, times[times.size() / 2], times.front(), times.back(), times.size(), peakRssKb(), before);
    return 0;
}
