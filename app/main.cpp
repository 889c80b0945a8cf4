#include "ToolVersion.h"
#include "app/MainWindow.h"

#include "banner/BannerHttp.h"
#include "ui/LightLook.h"
#include "ui/QtTranslations.h"

#include <QApplication>

int main(int argc, char **argv)
{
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
