#pragma once

class QWidget;

// Centres a borderless form on the main window (the given one, else the active window), or on the primary screen
// when there is none.
void centreOnWindow(QWidget *form, QWidget *mainWindow);
