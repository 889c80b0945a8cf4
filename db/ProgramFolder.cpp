/*
 * Resolves the program, data and local application data folders; tests can replace the first and
 * last through function-local statics, and an empty override means the real location. locateFile
 * finds a name in a folder whatever its letter case, and dataFolder builds on it.
 */
#include "db/ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
QString &overrideFolder()
{
    static QString folder;
    return folder;
}

QString &overrideLocalAppDataFolder()
{
    static QString folder;
    return folder;
}
} // namespace

QString programFolder()
{
    QString folder = overrideFolder();
    if (folder.isEmpty())
        folder = QCoreApplication::applicationDirPath();
    // Trailing separators are dropped but a lone "/" is kept: "C:/app//" becomes "C:/app".
    while (folder.size() > 1 && (folder.endsWith(u'/') || folder.endsWith(u'\\')))
        folder.chop(1);
    return QDir::toNativeSeparators(folder);
}

void setProgramFolder(const QString &folder)
{
    overrideFolder() = folder;
}

QString localAppDataFolder()
{
    const QString folder = overrideLocalAppDataFolder();
    return QDir::toNativeSeparators(
        folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) : folder);
}

void setLocalAppDataFolder(const QString &folder)
{
    overrideLocalAppDataFolder() = folder;
}

QString dataFolder()
{
    return locateFile(programFolder(), QStringLiteral("Data")) + QDir::separator();
}

QString locateFile(const QString &folder, const QString &name)
{
    QString base = folder;
    // Avoids a doubled separator when the folder already ends in one.
    if (!base.endsWith(u'/') && !base.endsWith(QDir::separator()))
        base += QDir::separator();
    const QString exact = base + name;
    // An exact match wins even when other spellings of the name also exist.
    if (QFileInfo::exists(exact))
        return exact;
    // Sorted so that the choice among several spellings does not depend on the order the folder lists them in.
    const QStringList entries
        = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return base + entry;
    }
    return exact;
}
