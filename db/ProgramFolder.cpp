#include "db/ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>

namespace {
QString &overrideFolder()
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
    while (folder.size() > 1 && (folder.endsWith(u'/') || folder.endsWith(u'\\')))
        folder.chop(1);
    return QDir::toNativeSeparators(folder);
}

void setProgramFolder(const QString &folder)
{
    overrideFolder() = folder;
}

QString dataFolder()
{
    return programFolder() + QDir::separator() + QStringLiteral("Data") + QDir::separator();
}
