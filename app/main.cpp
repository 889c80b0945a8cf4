#include "ToolVersion.h"
#include "app/CommandLine.h"
#include "app/MainWindow.h"

#include "banner/BannerHttp.h"
#include "ui/LightLook.h"
#include "ui/QtTranslations.h"

#include <QApplication>
#include <QCoreApplication>

int main(int argc, char **argv)
{
    // With arguments the tool runs as a command line: no window, no display needed. The kind of application
    // object is chosen before any exists.
    if (argc > 1) {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("账套升级工具"));
        QCoreApplication::setApplicationVersion(QStringLiteral(TOOL_VERSION_TEXT));
        return runCommandLine(QCoreApplication::arguments());
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("账套升级工具"));
    QApplication::setApplicationVersion(QStringLiteral(TOOL_VERSION_TEXT));
    installQtChineseTranslations();
    holdLightColourScheme();
    TfrmMain frmMain;
    frmMain.show();
    const int result = app.exec();
    // A banner request may still hang: it must not hold the program open.
    abortBannerRequests();
    return result;
}
