#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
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
        // Every row, each by column name.
        virtual QList<QVariantMap> rows(const QString &sql) = 0;
    };

    // BackupBeforeUpgrade: only "0" turns the backup (and the way back) off.
    static bool enabled();

    // name_DataVersion_yyyyMMdd-HHmmss-zzz.bak, with every character Windows forbids in a file name made "_".
    // take() appends "_2", "_3", … when the name is taken (see there).
    static QString fileName(const QString &accountName, const QString &dataVersion, const QDateTime &when);
    // The folder and the file joined with the folder's own separator.
    static QString filePath(const QString &folder, const QString &fileName);
    static QString backupStatement(const QString &accountName, const QString &path);
    // The way back sends, from master: the header check, offline, restore; online again only when the restore
    // never started.
    static QString headerStatement(const QString &path);
    static QString offlineStatement(const QString &accountName);
    static QString restoreStatement(const QString &accountName, const QString &path);
    static QString onlineStatement(const QString &accountName);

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
        QDateTime when; // the clock's time when the backup began
    };
    // Resolves the folder and takes a full copy-only backup. The file's name is one that no other backup of this
    // process was given and that no entry of the folder has, in any letter case. Raises ToolError with the account set,
    // the folder and the server's message when the folder is unknown or the server refuses; nothing has changed then.
    Taken take(const QString &accountName, const QString &dataVersion);

    // Whether this login may put a backup back over the account set: RESTORE over an existing database is for
    // the sysadmin and dbcreator server roles and the database's owner. Asked before anything changes, so that a
    // login that can take the backup but not restore it (db_owner) learns it has no way back. Raises ToolError
    // when the server cannot answer.
    bool mayRestore(const QString &accountName);
    // What the user reads when mayRestore says no.
    static QString noWayBackText(const QString &accountName);

    struct Restored
    {
        // How far the way back went.
        enum class Stage {
            Checked, // the file was refused (unreadable, or a backup of another database): nothing changed
            Offline, // the database could not be taken offline: nothing changed
            Restore, // the restore failed; see state for what it left
            Done
        };
        bool ok = false;
        Stage stage = Stage::Checked;
        QString error; // the server's message, or why the file was refused
        QString onlineError; // the server's message when a database left offline could not be brought online
        // After a failure: state_desc and user_access_desc from sys.databases (empty when unread), and who holds
        // the database ("未知" when this login may not see other sessions).
        QString state;
        QString userAccess;
        QStringList holders;
        qint64 milliseconds = 0;
    };
    // Puts the backup back over the account set. The file must hold a backup of this very database (RESTORE
    // HEADERONLY). OFFLINE WITH ROLLBACK IMMEDIATE then keeps every other session out (a single-user slot set from
    // master is free for the first session to enter, and one that enters blocks the restore and the way back
    // alike); RESTORE WITH REPLACE brings the database online. A restore that never started is followed by SET
    // ONLINE, so the database is as it was; one that failed part-way leaves it RESTORING, which only another
    // restore ends. After a failure the outcome says the state and, where sessions can be in it, who holds it.
    Restored restore(const QString &accountName, const QString &path);

    // Texts for the message boxes.
    // operation: "升级" or "修复", the run whose backup it is. It says what the restore costs: the changes made
    // since the backup's time (taken, else the file's time where this process can see it) and the connections.
    static QString restoreQuestion(const QString &operation, const QString &accountName, const QString &path,
                                   const QDateTime &taken = {});
    static QString restoredText(const QString &accountName, const QString &versionText);
    // The server's message or the refusal, who holds the account set, its state and what to run on the server.
    static QString restoreFailedText(const QString &accountName, const QString &path, const Restored &outcome);
    static QString backupFileLine(const QString &path);
    // The error box of a backup the server refused (or that could not be sent).
    static QString backupFailedText(const QString &accountName, const QString &folder, const QString &serverMessage);

private:
    void readState(const QString &accountName, Restored &outcome);
    void describeFailure(const QString &accountName, Restored &outcome);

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
    QList<QVariantMap> rows(const QString &sql) override;

private:
    TADOConn &m_connection;
    QString m_previous;
};
