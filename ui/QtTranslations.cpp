/*
 * Finds and installs Qt's own Chinese catalogue: the folders are Qt's translations path and then
 * the program's "translations" folder, and the first catalogue that loads is installed on the
 * application.
 */
#include "ui/QtTranslations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

QStringList qtTranslationFolders()
{
    QStringList folders { QLibraryInfo::path(QLibraryInfo::TranslationsPath) };
    const QString besideProgram = QCoreApplication::applicationDirPath() + QStringLiteral("/translations");
    if (!folders.contains(besideProgram))
        folders.append(besideProgram);
    return folders;
}

QTranslator *installQtChineseTranslations(const QString &folder)
{
    const QStringList folders = folder.isEmpty() ? qtTranslationFolders() : QStringList { folder };
    auto *translator = new QTranslator(QCoreApplication::instance());
    // The outer loop is the name: "qt_zh_CN" is tried in every folder before "qtbase_zh_CN" is
    // tried in any.
    for (const char *name : { "qt_zh_CN", "qtbase_zh_CN" }) {
        for (const QString &from : folders) {
            // The file itself: QTranslator would otherwise fall back to a "qt_zh.qm" or "qt.qm" of another language.
            const QString file = QDir(from).filePath(QString::fromLatin1(name) + QStringLiteral(".qm"));
            if (QFileInfo::exists(file) && translator->load(file)) {
                QCoreApplication::installTranslator(translator);
                return translator;
            }
        }
    }
    // Nothing loaded: the unused translator is freed rather than left parented to the application.
    delete translator;
    return nullptr;
}
