#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// What the backups of a run over several account sets will take, against what the backup folder's drive has
// free. The server is this machine, so its backup folder is a folder here and its drive can be asked directly.
// This class reads and reckons; it asks nothing and does not decide whether a run starts.
class BackupSpace
{
public:
    // Run in each account set's database: the 8-KB pages in use in its data files.
    static const QString kUsedPagesQuery;

    // The free bytes of the drive that holds the folder; nullopt when that cannot be read. Tests replace it.
    using FreeSpaceProbe = std::function<std::optional<qint64>(const QString &folder)>;
    static FreeSpaceProbe &freeSpaceProbe();

    // Reads the used space of each database on the shared connection (switching back to the database it was in)
    // and the folder's free space. A database whose figure cannot be read is counted in unread.
    static BackupSpace measure(const QString &folder, const QStringList &databases);

    QString folder;
    qint64 needed = 0; // bytes, of the databases that could be read
    QStringList unread;
    std::optional<qint64> free;

    bool tooLittle() const { return free && needed > *free; }
    // The confirmation's line: the size of the backups and the free space ("剩余空间未知" when unread).
    QString line() const;
    // Why the run does not start, when tooLittle().
    QString refusal() const;
    // 512 KB, 300.0 MB, 1.2 GB.
    static QString sizeText(qint64 bytes);
};
