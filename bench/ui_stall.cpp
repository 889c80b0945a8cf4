// The longest stall of the window thread's event loop while the tool waits: a probe timer asks for a tick every
// 5 ms and the largest gap between two ticks is the time the window could not paint or answer. Measured during a
// login, a list reload and an upgrade, each with one statement held for 5 s by the simulator, and during a run over
// two account sets whose pre-flight reads twelve 20 MB scripts. Each is also measured with the statements made on
// the window's thread itself, as the tool made them before, for comparison. Prints figures only; never fails on
// them. Goal: at most 100 ms each.
#include "app/MainWindow.h"
#include "app/StringGrid.h"
#include "app/WindowFrontEnd.h"
#include "banner/BannerHttp.h"
#include "db/ADOConnection.h"
#include "db/Settings.h"
#include "tests/support/RecordingPresenter.h"
#include "tests/support/SampleData.h"
#include "tests/support/SimServer.h"
#include "tests/support/TempEnvironment.h"
#include "ui/PmxLabelValueComBox.h"
#include "upgrade/ScriptPreflight.h"
#include "upgrade/UpdateCatalogue.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

const QString kPassword = QStringLiteral("Passw0rd!");
constexpr int kHoldMs = 5000;
constexpr int kScripts = 12;
constexpr qint64 kScriptSize = 20LL * 1000 * 1000;

// The largest gap between two turns of the event loop while it runs.
class StallProbe : public QObject
{
public:
    StallProbe()
    {
        m_timer.setInterval(5);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    }
    void start()
    {
        m_longest = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    // The longest gap in ms, the time since the last tick included.
    double stop()
    {
        tick();
        m_timer.stop();
        return m_longest / 1e6;
    }

private:
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// A server with these account sets (name, version, product code), a statement held for kHoldMs when held names one.
QJsonObject scenario(const QList<std::tuple<QString, QString, int>> &sets, const QString &held, int heldFrom = 1)
{
    QJsonObject s = SimServer::basicScenario();
    s.insert(QStringLiteral("logins"),
             QJsonArray { QJsonObject { { QStringLiteral("name"), QStringLiteral("sa") },
                                        { QStringLiteral("password"), kPassword } } });
    QJsonArray databases;
    QList<QPair<QString, QString>> register_;
    for (const auto &[name, version, code] : sets) {
        databases.append(SampleData::accountSet(name, version, code));
        register_.append({ name, version });
    }
    s.insert(QStringLiteral("databases"), databases);
    s.insert(QStringLiteral("systemDatabase"), SampleData::systemDatabase(register_));
    if (!held.isEmpty())
        s.insert(QStringLiteral("faults"),
                 QJsonArray { QJsonObject { { QStringLiteral("match"), held },
                                            { QStringLiteral("hold"), kHoldMs },
                                            { QStringLiteral("from"), heldFrom } } });
    return s;
}

void writeBigScripts(const QString &dataFolder)
{
    TUpdateFileList chain;
    FillUpdateFileList(chain);
    // From 12.0 to the last step: twelve scripts, the simple ones and the last full one.
    QByteArray piece;
    for (int i = 0; i < 200; ++i)
        piece += QStringLiteral("UPDATE T_Log SET FText = N'第%1步：凭证、账簿与报表' WHERE FId = %1\r\nGO\r\n")
                     .arg(i)
                     .toUtf8();
    for (int i = 0; i < chain.size(); ++i) {
        const QString name = i + 1 == chain.size() ? chain[i].FullFileName : chain[i].SimpleFileName;
        QFile file(dataFolder + name);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        for (qint64 written = 0; written < kScriptSize; written += piece.size())
            file.write(piece);
    }
}

struct Measure
{
    const char *name;
    QList<std::tuple<QString, QString, int>> sets;
    QString held;
    int heldFrom;
    bool bigScripts;
    // Runs the operation on the logged-in window (or the login itself when login is false).
    std::function<void(TfrmMain &)> run;
    bool loginFirst;
};

void login(TfrmMain &w)
{
    w.cbServerList->setEditText(QStringLiteral("127.0.0.1"));
    w.edtLoginUser->setText(QStringLiteral("sa"));
    w.edtPassword->setText(kPassword);
    w.btnOk->click();
}

// The longest stall in ms; inPlace: the window's calls made on its own thread, as before.
double measure(const Measure &m, bool inPlace)
{
    TempEnvironment env;
    SampleData::writeDataFolder(env.dataFolder());
    if (m.bigScripts)
        writeBigScripts(env.dataFolder());
    SimServer sim(scenario(m.sets, m.held, m.heldFrom));
    env.writeConfig({ QStringLiteral("WantAdUrl=http://127.0.0.1:9/banner/"), QStringLiteral("Port=%1").arg(sim.port()),
                      QStringLiteral("OdbcDriver=FreeTDS"), QStringLiteral("BackupBeforeUpgrade=0") });
    RecordingPresenter boxes;
    double longest = 0;
    {
        TfrmMain window;
        window.show();
        if (inPlace)
            setWindowWaitsForServerCalls(false);
        StallProbe probe;
        if (m.loginFirst)
            login(window);
        probe.start();
        m.run(window);
        longest = probe.stop();
        if (window.MainGrid->RowCount() < 2 || window.MainGrid->Cells(1, 1).isEmpty())
            std::printf("  (%s: the list is empty afterwards; boxes: %s)\n", m.name,
                        qPrintable(boxes.texts().join(u'|')));
        FreeADOConn();
    }
    abortBannerRequests();
    return longest;
}

// The pre-flight alone as it was made before: on the window's thread.
double preflightInPlace()
{
    TempEnvironment env;
    writeBigScripts(env.dataFolder());
    TUpdateFileList chain;
    FillUpdateFileList(chain);
    QStringList names;
    for (int i = 0; i < chain.size(); ++i)
        names << (i + 1 == chain.size() ? chain[i].FullFileName : chain[i].SimpleFileName);
    QElapsedTimer timer;
    timer.start();
    ScriptPreflight preflight;
    preflight.check(env.dataFolder(), names);
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QList<Measure> measures {
        { "login, @@Version held 5 s",
          { { QStringLiteral("A"), QStringLiteral("16.0"), 680 } },
          QStringLiteral("^Select @@Version$"),
          1,
          false,
          [](TfrmMain &w) { login(w); },
          false },
        { "list reload, the procedure held 5 s",
          { { QStringLiteral("A"), QStringLiteral("16.0"), 680 } },
          QStringLiteral("P_Gbl_GetAccountsInfo"),
          2,
          false,
          [](TfrmMain &w) { w.RefreshAccountList(QString()); },
          true },
        { "upgrade, the product check held 5 s",
          { { QStringLiteral("A"), QStringLiteral("17.0"), 680 } },
          QStringLiteral("Subname in \\('version2'\\)"),
          1,
          false,
          [](TfrmMain &w) { w.btnUpdate->click(); },
          true },
        { "run over two sets, pre-flight of twelve 20 MB scripts",
          { { QStringLiteral("A"), QStringLiteral("12.0"), 999 },
            { QStringLiteral("B"), QStringLiteral("12.0"), 999 } },
          QString(),
          1,
          true,
          [](TfrmMain &w) {
              w.MainGrid->selectAll();
              w.btnUpdate->click();
          },
          true },
    };
    for (const Measure &m : measures) {
        const double now = measure(m, false);
        const double before = measure(m, true);
        std::printf("%s: longest stall %.1f ms (with the calls on the window's thread: %.1f ms)\n", m.name, now,
                    before);
    }
    std::printf("pre-flight of twelve 20 MB scripts on the window's thread (as before): %.1f ms\n", preflightInPlace());
    std::printf("goal: at most 100 ms each\n");
    return 0;
}
