#include "ui/CentreOnWindow.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>

void centreOnWindow(QWidget *form, QWidget *mainWindow)
{
    if (!mainWindow || mainWindow == form)
        mainWindow = QApplication::activeWindow();
    QRect area;
    if (mainWindow && mainWindow != form)
        area = mainWindow->frameGeometry();
    else if (const QScreen *screen = QGuiApplication::primaryScreen())
        area = screen->geometry();
    else
        return;
    form->move(area.x() + (area.width() - form->width()) / 2, area.y() + (area.height() - form->height()) / 2);
}
