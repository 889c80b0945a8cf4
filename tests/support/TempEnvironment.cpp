#include "tests/support/TempEnvironment.h"

#include "db/ProgramFolder.h"
#include "db/Settings.h"
#include "upgrade/RunJournal.h"

#include <QDir>
#include <QFile>

TempEnvironment::TempEnvironment()
{
    QDir(m_dir.path()).mkpath(QStringLiteral("program/Data"));
    setProgramFolder(programFolder());
    setSettingsLocation(settingsFile());
    RunJournal::setFolder(journalFolder());
    setLocalAppDataFolder(localAppDataFolder());
}

TempEnvironment::~TempEnvironment()
{
    setProgramFolder(QString());
    setSettingsLocation(QString());
    RunJournal::setFolder(QString());
    setLocalAppDataFolder(QString());
}

QString TempEnvironment::localAppDataFolder() const
{
    return m_dir.path() + QStringLiteral("/localappdata");
}

QString TempEnvironment::programFolder() const
{
    return m_dir.path() + QStringLiteral("/program");
}

QString TempEnvironment::dataFolder() const
{
    return programFolder() + QStringLiteral("/Data/");
}

QString TempEnvironment::journalFolder() const
{
    return m_dir.path() + QStringLiteral("/journal");
}

QString TempEnvironment::settingsFile() const
{
    return m_dir.path() + QStringLiteral("/config/settings.ini");
}

void TempEnvironment::writeConfig(const QStringList &serverLines) const
{
    QFile file(programFolder() + QStringLiteral("/CONFIG.INI"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    file.write("[SERVER]\r\n");
    for (const QString &line : serverLines)
        file.write(line.toUtf8() + "\r\n");
}

void TempEnvironment::writeDataFile(const QString &name, const QByteArray &content) const
{
    QFile file(dataFolder() + name);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
}
