// Time from the start of the process to the first painted main window, measured over fresh processes: the
// benchmark runs itself as a child per sample. With DISPLAY set it paints on that X server (e.g. Xvfb), else
// offscreen. The banner service points at a closed port on 127.0.0.1.
#include "app/MainWindow.h"
#include "banner/BannerHttp.h"
#include "db/ProgramFolder.h"
#include "db/Settings.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

// Wall-clock microseconds, comparable between the parent and its child.
qint64 nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class PaintWatcher : public QObject
{
public:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !done) {
            done = true;
            paintedAt = nowUs();
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return false;
    }
    bool done = false;
    qint64 paintedAt = 0;
};

int child(int argc, char **argv, const QString &folder)
{
    QApplication app(argc, argv);
    setProgramFolder(folder);
    setSettingsLocation(folder + QStringLiteral("/settings.ini"));
    PaintWatcher watcher;
    TfrmMain window;
    window.installEventFilter(&watcher);
    window.show();
    app.exec();
    abortBannerRequests();
    std::printf("%lld\n", static_cast<long long>(watcher.paintedAt));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && QByteArray(argv[1]) == "--child")
        return child(argc, argv, QString::fromLocal8Bit(argv[2]));

    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("Data"));
    QFile config(dir.path() + QStringLiteral("/CONFIG.INI"));
    config.open(QIODevice::WriteOnly);
    config.write("[SERVER]\r\nWantAdUrl=http://127.0.0.1:9/banner/\r\n");
    config.close();

    const int samples = 15;
    std::vector<double> times;
    for (int i = 0; i < samples + 1; ++i) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!env.contains(QStringLiteral("DISPLAY")))
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        // From just before the process is created to its first paint event.
        const qint64 startedAt = nowUs();
        process.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--child"), dir.path() });
        process.waitForFinished(30000);
        const qint64 paintedAt = process.readAllStandardOutput().trimmed().toLongLong();
        const double ms = paintedAt > 0 ? double(paintedAt - startedAt) / 1000.0 : -1;
        if (i > 0 && ms > 0) // the first run warms the file cache
            times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    const QString platform = qEnvironmentVariableIsSet("DISPLAY")
        ? QStringLiteral("X server %1").arg(qEnvironmentVariable("DISPLAY"))
        : QStringLiteral("offscreen");
    if (times.empty()) {
        std::printf("startup: no sample\n");
        return 1;
    }
    std::printf("startup to first painted window (%s): median %.1f ms, min %.1f ms, max %.1f ms over %zu runs\n",
                platform.toUtf8().constData(), times[times.size() / 2], times.front(), times.back(), times.size());
    return 0;
}
