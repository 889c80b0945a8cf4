// Ends the application while the banner thread is busy, as the program does when the user closes it, and
// reports how far it got. Usage: banner_shutdown_probe <mode>; see the modes below.

#include "banner/Banner.h"
#include "banner/BannerHttp.h"
#include "banner/GetPicThread.h"
#include "db/ProgramFolder.h"
#include "db/Settings.h"
#include "tests/banner/FakeBannerWindow.h"
#include "tests/banner/LocalHttpServer.h"
#include "tests/banner/TestPictures.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace {
int runProbe(int argc, char **argv, const QString &folder)
{
    QApplication app(argc, argv);
    const QString mode = app.arguments().value(1);

    // Never destroyed: a held request must stay held until the process has ended.
    auto *server = new LocalHttpServer;
    QFile config(folder + QStringLiteral("/CONFIG.INI"));
    if (!config.open(QIODevice::WriteOnly))
        return 2;
    config.write("[SERVER]\nWantAdUrl=" + server->url(QStringLiteral("/banner/")).toUtf8() + "\n");
    config.close();
    // Far beyond the test's patience: an exit that waited for a request would be noticed.
    setBannerTransferTimeout(10 * 60 * 1000);

    const QByteArray reply
        = QStringLiteral(R"({"domain":"%1","pics":[{"url":"http://new.example.net/","pic":"p.gif"}]})")
              .arg(server->url(QStringLiteral("/")))
              .toUtf8();
    const QByteArray gif = tinyGif(Qt::blue);
    QByteArray quitAt;
    if (mode == QLatin1String("service-hangs")) {
        server->setResponse("/banner/", { 200, reply, true });
        quitAt = "/banner/";
    } else if (mode == QLatin1String("picture-hangs")) {
        server->setResponse("/banner/", { 200, reply });
        server->setResponse("/p.gif", { 200, gif, true });
        quitAt = "/p.gif";
    } else if (mode == QLatin1String("picture-answered") || mode == QLatin1String("picture-answered-window-kept")) {
        server->setResponse("/banner/", { 200, reply });
        server->setResponse("/p.gif", { 200, gif });
        quitAt = "/p.gif";
    } else {
        return 2;
    }
    QObject::connect(server, &LocalHttpServer::requestReceived, &app, [&](const QByteArray &target) {
        if (target == quitAt) {
            std::printf("quit at %s\n", target.constData());
            std::fflush(stdout);
            QCoreApplication::quit();
        }
    });

    auto window = std::make_unique<FakeBannerWindow>();
    LoadCachedBanner(*window);
    const int result = app.exec();
    if (mode.endsWith(QLatin1String("window-kept")))
        window.release(); // a window nobody destroyed while the application ends
    else
        window.reset();
    return result;
}
} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir folder;
    QDir(folder.path()).mkpath(QStringLiteral("Data"));
    setProgramFolder(folder.path());
    setSettingsLocation(folder.path() + QStringLiteral("/settings.ini"));

    const int result = runProbe(argc, argv, folder.path());
    std::printf("application destroyed, banner threads left: %d\n", TGetPicThread::liveCount());
    std::fflush(stdout);
    return result;
}
