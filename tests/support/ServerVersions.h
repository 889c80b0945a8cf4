#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <ostream>

// The SQL Server versions the simulator plays, oldest first: what @@VERSION and SERVERPROPERTY('ProductVersion')
// say, the compatibility levels the server takes, and whether it has SERVERPROPERTY('InstanceDefaultBackupPath').
struct ServerVersion
{
    const char *name; // "2008R2", usable in test names
    QString version;
    QString productVersion;
    QList<int> compatibilityLevels;
    bool hasDefaultBackupPath;
};

const QList<ServerVersion> &serverVersions();

// Names the version in test failures.
inline void PrintTo(const ServerVersion &server, std::ostream *os)
{
    *os << "SQL Server " << server.name;
}

// The scenario made to play that version; backupFolder (when given) is the instance's default backup folder.
QJsonObject withServerVersion(QJsonObject scenario, const ServerVersion &server, const QString &backupFolder = {});
