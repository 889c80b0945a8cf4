/*
 * Reads and writes the simulator's backup files as JSON and maps the paths statements name onto
 * paths of this machine. Every file access here goes through hostPath, so once confineTo has set a
 * folder, all of them land inside it. makeSet serialises a one-database Model through modelToJson.
 * write appends a set by reading the existing sets with readSets and rebuilding the first one with
 * an "appended" array.
 */
#include "Backup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

namespace Backup {

namespace {
QString confinedRoot; // set by confineTo: every path becomes a file directly inside it
} // namespace

void confineTo(const QString &folder)
{
    confinedRoot = folder;
}

// When confined, the first 100 characters are kept, anything but letters, digits, '.' and '-'
// becomes '_', and an 'f' prefix puts the file inside the root. For example, "C:\b\A.bak" becomes
// root + "/fC__b_A.bak". Otherwise a path without backslashes, or one that exists as written,
// stays as it is, and other paths get their backslashes turned into slashes.
QString hostPath(const QString &path)
{
    if (!confinedRoot.isEmpty()) {
        QString name = path.left(100);
        for (QChar &c : name)
            if (!c.isLetterOrNumber() && c != QLatin1Char('.') && c != QLatin1Char('-'))
                c = QLatin1Char('_');
        return confinedRoot + QLatin1String("/f") + name;
    }
    if (!path.contains(QLatin1Char('\\')) || QFileInfo::exists(path))
        return path;
    return QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

bool folderExists(const QString &path)
{
    const QFileInfo info(hostPath(path));
    // Only the parent folder must exist; the file need not.
    return info.absoluteDir().exists();
}

bool fileExists(const QString &path)
{
    return QFileInfo(hostPath(path)).isFile();
}

QJsonObject makeSet(const Model &model, const Database &db, bool checksum)
{
    // The scenario's shape of this one database, as a dump writes it.
    Model one;
    Database copy = db;
    // Id 5 is above the four server databases, which modelToJson skips (ids up to 4), so this copy
    // gets written.
    copy.id = 5;
    copy.files.clear(); // the set keeps its user access: RESTORE brings the database back with it
    one.databases.append(copy);
    const QJsonObject all = modelToJson(one);
    // A system database is serialised under "systemDatabase", not in the "databases" array.
    QJsonObject set = db.system ? all.value(QLatin1String("systemDatabase")).toObject()
                                : all.value(QLatin1String("databases")).toArray().at(0).toObject();
    set.remove(QLatin1String("id"));
    set.remove(QLatin1String("name"));
    set.insert(QLatin1String("backupOf"), db.name);
    // filesOf gives the recorded files or, if none are recorded, default paths under the data
    // folder.
    set.insert(QLatin1String("files"), filesToJson(model.filesOf(db)));
    set.insert(QLatin1String("checksum"), checksum);
    return set;
}

ReadResult readSets(const QString &path, QVector<QJsonObject> &sets)
{
    QFile f(hostPath(path));
    if (!f.open(QIODevice::ReadOnly))
        return ReadResult::Missing;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
    if (!doc.isObject())
        return ReadResult::Malformed;
    QJsonObject first = doc.object();
    // take removes "appended" from the first set, so that set has the same shape as the later
    // ones.
    const QJsonArray appended = first.take(QLatin1String("appended")).toArray();
    sets = { first };
    for (const QJsonValue &v : appended)
        sets.append(v.toObject());
    for (const QJsonObject &set : std::as_const(sets))
        if (filesFromJson(set.value(QLatin1String("files"))).size() < 2)
            return ReadResult::Malformed; // every database has a data file and a log file
    return ReadResult::Ok;
}

bool write(const QString &path, const QJsonObject &set, bool init)
{
    QJsonObject doc = set;
    QVector<QJsonObject> sets;
    // A missing or malformed file is overwritten as if INIT were given.
    if (!init && readSets(path, sets) == ReadResult::Ok) {
        doc = sets.takeFirst();
        QJsonArray appended;
        for (const QJsonObject &s : std::as_const(sets))
            appended.append(s);
        appended.append(set);
        doc.insert(QLatin1String("appended"), appended);
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write keeps the old file.
    QSaveFile f(hostPath(path));
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(QJsonDocument(doc).toJson());
    return f.commit();
}

void createDatabaseFile(const QString &path, const QString &database)
{
    QFile f(hostPath(path));
    // The file holds one line naming the database.
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(QStringLiteral("sqlsim: a file of database %1\n").arg(database).toUtf8());
}

} // namespace Backup
