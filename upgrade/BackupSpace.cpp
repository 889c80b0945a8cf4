#include "upgrade/BackupSpace.h"

#include "db/ADOConnection.h"
#include "db/ToolError.h"
#include "upgrade/AccountChecks.h"

#include <QStorageInfo>

// A full backup holds the pages in use of the data files (and the active part of the log, small beside them).
// FILEPROPERTY(name, 'SpaceUsed') is the "number of pages allocated in the file", for files of the current
// database only (NULL for others); sys.database_files type 0 is ROWS, the data files (SQL Server 2008 R2
// documentation: "FILEPROPERTY (Transact-SQL)", ms188401; "sys.database_files (Transact-SQL)", ms174397). Both
// are there from SQL Server 2005 on and need no more than a user in the database; sys.dm_db_file_space_usage
// would need SQL Server 2012 outside tempdb, and msdb's history of older backups says nothing of today's size.
const QString BackupSpace::kUsedPagesQuery = QStringLiteral(
    "SELECT SUM(CAST(FILEPROPERTY(name, 'SpaceUsed') AS bigint)) FROM sys.database_files WHERE type = 0");

namespace {

constexpr qint64 kPageBytes = 8192;

} // namespace

BackupSpace::FreeSpaceProbe &BackupSpace::freeSpaceProbe()
{
    static FreeSpaceProbe probe = [](const QString &folder) -> std::optional<qint64> {
        const QStorageInfo drive(folder);
        if (!drive.isValid() || !drive.isReady())
            return std::nullopt;
        return drive.bytesAvailable();
    };
    return probe;
}

BackupSpace BackupSpace::measure(const QString &folder, const QStringList &databases)
{
    BackupSpace space;
    space.folder = folder;
    space.free = freeSpaceProbe()(folder);
    TADOConn *connection = GetADOConn();
    const CurrentDatabaseGuard switchBack(connection);
    for (qsizetype i = 0; i < databases.size(); ++i) {
        const QString &database = databases[i];
        try {
            connection->ChangeDB(database);
            bool ok = false;
            const qint64 pages = connection->GetValueFromSQL(kUsedPagesQuery).toLongLong(&ok);
            if (!ok)
                throw ToolError(QStringLiteral("no figure"));
            space.needed += pages * kPageBytes;
        } catch (const ServerUnavailable &) {
            // Each of the rest would wait as long again; the run's own steps will find the server or say it is gone.
            space.unread << databases.mid(i);
            break;
        } catch (const std::exception &) {
            // No user there, offline: the backup of it will say so itself.
            space.unread << database;
        }
    }
    return space;
}

QString BackupSpace::sizeText(qint64 bytes)
{
    static const char *const units[] = { "KB", "MB", "GB", "TB" };
    double value = double(bytes) / 1024;
    int unit = 0;
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(QString::number(value, 'f', unit == 0 ? 0 : 1), QLatin1String(units[unit]));
}

QString BackupSpace::line() const
{
    QString size;
    if (unread.isEmpty())
        size = QStringLiteral("这些账套的备份约需 %1").arg(sizeText(needed));
    else if (needed > 0)
        size = QStringLiteral("这些账套的备份约需 %1 以上（%2 个账套的已用空间无法读取）")
                   .arg(sizeText(needed))
                   .arg(unread.size());
    else
        size = QStringLiteral("这些账套的备份所需空间未知（已用空间无法读取）");
    if (!free)
        return size + QStringLiteral("，备份文件夹所在磁盘剩余空间未知。");
    return size + QStringLiteral("，备份文件夹所在磁盘剩余 %1。").arg(sizeText(*free));
}

QString BackupSpace::refusal() const
{
    return QStringLiteral("备份文件夹 %1 所在磁盘的空间不足：这些账套的备份约需 %2%3，磁盘只剩 %4。\n"
                          "升级没有开始，没有做任何更改。请先腾出磁盘空间，或在 CONFIG.INI 的 [SERVER] 节用 "
                          "BackupFolder 指定空间足够的文件夹。")
        .arg(folder, sizeText(needed), unread.isEmpty() ? QString() : QStringLiteral(" 以上"),
             sizeText(free.value_or(0)));
}
