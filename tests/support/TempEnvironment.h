#pragma once

#include <QString>
#include <QTemporaryDir>

// A temporary program folder (with its Data folder), a temporary settings file and run journal folder, restored on
// destruction, so that a test never touches the user's real settings or the build folder.
class TempEnvironment
{
public:
    TempEnvironment();
    ~TempEnvironment();
    TempEnvironment(const TempEnvironment &) = delete;
    TempEnvironment &operator=(const TempEnvironment &) = delete;

    QString root() const { return m_dir.path(); }
    QString programFolder() const;
    QString dataFolder() const; // with a trailing '/'
    QString settingsFile() const;
    QString journalFolder() const; // where the run journal is written
    QString localAppDataFolder() const; // the user's local application data folder (not made)

    // Writes CONFIG.INI in the program folder with the given lines of section [SERVER].
    void writeConfig(const QStringList &serverLines) const;
    void writeDataFile(const QString &name, const QByteArray &content) const;

private:
    QTemporaryDir m_dir;
};
