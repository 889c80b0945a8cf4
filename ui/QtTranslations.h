#pragma once

#include <QString>

class QTranslator;

// Qt's own texts (the standard boxes' buttons, the edit boxes' context menus) in Chinese: installs the catalogue
// "qtbase_zh_CN" from folder (by default Qt's translations folder) into the application, which then owns it.
// Returns the installed translator, or nullptr when no catalogue was found there; the tool's own standard boxes
// set their button texts themselves, so they read in Chinese either way.
QTranslator *installQtChineseTranslations(const QString &folder = QString());
