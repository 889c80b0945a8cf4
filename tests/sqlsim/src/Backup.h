#pragma once

#include "Model.h"

#include <QJsonObject>
#include <QString>
#include <QVector>

// The simulator's backup files, JSON of our own. The file's top level is its first backup set; sets that a
// BACKUP without INIT added after it are in "appended". A set is a database in the scenario's shape plus
// "backupOf" (the database's name), "files" (its logical files and where they lay) and "checksum" (taken
// WITH CHECKSUM). The sample data's system database backup is such a file.
namespace Backup {

// A path as the tool may write it (Windows separators) read as a path of this machine.
QString hostPath(const QString &path);
// Every path a statement names then stands for a file inside folder (the fuzz target: no input writes elsewhere).
void confineTo(const QString &folder);
bool folderExists(const QString &path); // the folder the file lies in, or would
bool fileExists(const QString &path);

QJsonObject makeSet(const Model &model, const Database &db, bool checksum);

enum class ReadResult { Ok, Missing, Malformed };
ReadResult readSets(const QString &path, QVector<QJsonObject> &sets);

// INIT overwrites the file; without it the set is appended to the sets already there.
bool write(const QString &path, const QJsonObject &set, bool init);

// The data and log files a restore creates where the backup's files are placed.
void createDatabaseFile(const QString &path, const QString &database);

} // namespace Backup
