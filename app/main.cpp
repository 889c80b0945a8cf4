#include "app/MainWindow.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("账套升级工具"));
    TfrmMain frmMain;
    frmMain.show();
    return app.exec();
}
