#pragma once

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <functional>

class TADOConn;

// The copy of an account set taken before an upgrade or a repair changes it, and the way back to it. It finds
// the folder, composes and sends the statements and says what happened in texts ready for a message box; it shows
// nothing, knows no window and never deletes a backup file.
class AccountBackup
{
public:
    // What the backup needs of a connection already in "master".
    class Connection
    {
    public:
        virtual ~Connection() = default;
        // Raises DbError / ToolError with the server's text.
        virtual void execute(const QString &sql) = 0;
        // The first column of the first row; a null or empty value when there is none.
        virtual QVariant value(const QString &sql) = 0;
    };

    // CONFIG.INI, section [SERVER].
    static inline const QString kFolderKey = QStringLiteral("BackupFolder");
    static inline const QString kSwitchKey = QStringLiteral("BackupBeforeUpgrade");

    // BackupBeforeUpgrade: only "0" turns the backup (and the way back) off.
    static bool enabled();

    // name_DataVersion_yyyyMMdd-HHmmss-zzz.bak, with every character Windows forbids in a file name made "_".
    // take() appends "_2", "_3", … when the name is taken (see there).
    static QString fileName(const QString &accountName, const QString &dataVersion, const QDateTime &when);
    // The folder and the file joined with the folder's own separator.
    static QString filePath(const QString &folder, const QString &fileName);
    static QString backupStatement(const QString &accountName, const QString &path);
    // Single user, restore, multi user: the order the way back sends them in.
    static QString singleUserStatement(const QString &accountName);
    static QString restoreStatement(const QString &accountName, const QString &path);
    static QString multiUserStatement(const QString &accountName);

    using Clock = std::function<QDateTime()>;
    explicit AccountBackup(Connection &connection, Clock clock = &QDateTime::currentDateTime);

    // The BackupFolder key when set, else the server's default backup folder (its property on SQL Server 2019
    // and later, else the instance's registry value). Raises ToolError naming the key when none gives one.
    QString resolveFolder();

    struct Taken
    {
        QString folder;
        QString path;
        qint64 size = -1; // bytes; -1 when this process cannot see the file
        qint64 milliseconds = 0;
    };
    // Resolves the folder and takes a full copy-only backup. The file's name is one that no other backup of this
    // process was given and that no entry of the folder has, in any letter case. Raises ToolError with the account set,
    // the folder and the server's message when the folder is unknown or the server refuses; nothing has changed then.
    Taken take(const QString &accountName, const QString &dataVersion);

    struct Restored
    {
        bool ok = false;
        QString error; // the server's message when the restore (or the single-user switch before it) failed
        QString multiUserError; // the server's message when the database could not be given back to all users
        qint64 milliseconds = 0;
    };
    // Puts the backup back over the account set. Multi-user access is asked for again whatever happened after
    // the single-user switch was sent, so a failed restore never leaves the database locked to one connection.
    Restored restore(const QString &accountName, const QString &path);

    // Texts for the message boxes.
    // operation: "升级" or "修复", the run whose backup it is.
    static QString restoreQuestion(const QString &operation, const QString &accountName, const QString &path);
    static QString restoredText(const QString &accountName, const QString &versionText);
    static QString restoreFailedText(const QString &accountName, const QString &path, const Restored &outcome);
    static QString multiUserFailedText(const QString &accountName, const QString &error);
    static QString backupFileLine(const QString &path);
    // The error box of a backup the server refused (or that could not be sent).
    static QString backupFailedText(const QString &accountName, const QString &folder, const QString &serverMessage);

private:
    Connection &m_connection;
    Clock m_clock;
};

// The shared connection in "master" for as long as this object lives; the database it was in before is made
// current again at the end, also after a failure.
class MasterConnection : public AccountBackup::Connection
{
public:
    explicit MasterConnection(TADOConn &connection);
    ~MasterConnection() override;
    MasterConnection(const MasterConnection &) = delete;
    MasterConnection &operator=(const MasterConnection &) = delete;

    void execute(const QString &sql) override;
    QVariant value(const QString &sql) override;

private:
    TADOConn &m_connection;
    QString m_previous;
};
