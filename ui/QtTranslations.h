#pragma once

#include <QString>
#include <QStringList>

class QTranslator;

// Where Qt's catalogues are looked for: Qt's translations folder (on an installed tree qt.conf points it beside the
// program), then "translations" beside the program, where windeployqt and the install step put them.
QStringList qtTranslationFolders();

// Qt's own texts (the standard boxes' buttons, the edit boxes' context menus) in Chinese. Installs "qt_zh_CN"
// when it loads from one of the folders (on a deployed tree windeployqt merges the texts of every Qt module the
// program uses into it; in Qt's own folder it only names the modules' catalogues, and loads when all of them are
// there), else "qtbase_zh_CN". folder empty: qtTranslationFolders(). The application owns the translator.
// Returns the installed translator, or nullptr when no catalogue loads; the tool's own standard boxes set their
// button texts themselves, so they read in Chinese either way.
QTranslator *installQtChineseTranslations(const QString &folder = QString());
