#include "upgrade/AccountBackup.h"

#include "db/ADOConnection.h"
#include "db/ResultTable.h"
#include "db/Settings.h"
#include "db/SqlText.h"
#include "db/TextUtils.h"
#include "db/ToolError.h"
#include "upgrade/AccountChecks.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <mutex>

namespace {

const QString kMaster = QStringLiteral("master");

// SQL Server 2019 and later; older servers answer NULL for a property they do not know.
const QString kServerDefaultFolder
    = QStringLiteral("SELECT CAST(SERVERPROPERTY('InstanceDefaultBackupPath') AS nvarchar(4000))");
// Where every version keeps the instance's default: the instance-aware registry read resolves the key to the
// instance's own.
const QString kRegistryDefaultFolder
    = QStringLiteral("DECLARE @BackupDirectory nvarchar(4000)\r\n"
                     "EXEC master.dbo.xp_instance_regread N'HKEY_LOCAL_MACHINE', "
                     "N'Software\\Microsoft\\MSSQLServer\\MSSQLServer', N'BackupDirectory', "
                     "@BackupDirectory OUTPUT\r\n"
                     "SELECT @BackupDirectory");

const QString kNoFolder = QStringLiteral(
    "无法确定账套【%0:s】的备份文件夹：CONFIG.INI 的 [SERVER] 节没有设置 BackupFolder，服务器也没有给出默认备份文件夹。"
    "请在 CONFIG.INI 的 [SERVER] 节用 BackupFolder 指定一个服务器可以写入的文件夹后再试。账套没有任何改动。");
const QString kUnknown = QStringLiteral("未知");
const QString kHolder = QStringLiteral("会话 %0:s（主机 %1:s，程序 %2:s）");
const QString kOtherDatabase
    = QStringLiteral("这个文件中不是账套【%0:s】的备份，而是数据库【%1:s】的备份，不能用它还原。");
const QString kNoWayBack = QStringLiteral(
    "当前登录没有还原账套【%0:s】的权限（需要 sysadmin 或 dbcreator 服务器角色，或是该数据库的所有者）："
    "升级或修复失败时将无法用备份还原。");
const QString kServerRoles = QStringLiteral(
    "SELECT CASE WHEN IS_SRVROLEMEMBER('sysadmin') = 1 OR IS_SRVROLEMEMBER('dbcreator') = 1 THEN 1 ELSE 0 END");
const QString kSysadmin = QStringLiteral("SELECT IS_SRVROLEMEMBER('sysadmin')");
const QString kViewServerState = QStringLiteral("SELECT HAS_PERMS_BY_NAME(NULL, NULL, 'VIEW SERVER STATE')");
const QString kBackupFailed = QStringLiteral("备份账套【%0:s】失败，账套没有任何改动。\n备份文件夹：%1:s\n%2:s");
const QString kBackupFailedNoFolder = QStringLiteral("备份账套【%0:s】失败，账套没有任何改动。\n%1:s");

// SQL Server compares names without their trailing blanks.
QString withoutTrailingBlanks(QString text)
{
    while (text.endsWith(u' '))
        text.chop(1);
    return text;
}

QString orUnknown(const QString &text)
{
    return TrimText(text).isEmpty() ? kUnknown : TrimText(text);
}

bool isForbiddenInFileName(QChar c)
{
    return c.unicode() < 32 || QStringView(u"<>:\"/\\|?*").contains(c);
}

QString fileNamePart(QString text)
{
    for (QChar &c : text) {
        if (isForbiddenInFileName(c))
            c = u'_';
    }
    return text;
}

// Whether the folder already holds an entry of this name in any letter case. The tool accepts only a server on
// this machine, so the server's backup folder is a folder of this machine too: it is listed here. Windows compares
// file names without letter case; so does this, on any system. A folder this process cannot list (the service's
// own rights differ from the user's) hides nothing it could tell: the milliseconds and the counter still hold.
bool takenOnServer(const QString &folder, const QString &fileName)
{
    const QDir dir(folder);
    if (!dir.exists())
        return false;
    const QStringList entries = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    return std::any_of(entries.cbegin(), entries.cend(),
                       [&](const QString &entry) { return entry.compare(fileName, Qt::CaseInsensitive) == 0; });
}

// Every backup path this process has handed out, folded to one letter case: two account sets whose names meet
// once Windows' forbidden characters are replaced ("贸易A/B", "贸易A_B"), or differ only in case, never share a
// file, even in the same millisecond, and even before the first file has been written.
QString claimFileName(const QString &folder, const QString &wanted)
{
    static std::mutex mutex;
    static QSet<QString> issued;
    const std::lock_guard lock(mutex);
    const QString stem = wanted.chopped(4); // ".bak"
    QString name = wanted;
    for (int counter = 2;; ++counter) {
        const QString key = AccountBackup::filePath(folder, name).toCaseFolded();
        if (!issued.contains(key) && !takenOnServer(folder, name)) {
            issued.insert(key);
            return name;
        }
        name = stem + QStringLiteral("_%1.bak").arg(counter);
    }
}

// statement: how a time-out names the read.
QString folderFromServer(AccountBackup::Connection &connection, const QString &sql, const QString &statement)
{
    try {
        const QVariant value = connection.value(sql);
        return value.isNull() ? QString() : TrimText(value.toString());
    } catch (const ServerUnavailable &e) {
        // A time-out or a lost connection says nothing about the setting: it is said as it is.
        throw ServerUnavailable(StepFailureText(statement, e.message()));
    } catch (const ToolError &) {
        // A login without the right to read it: the next source, or the message that names the key.
        return QString();
    }
}

} // namespace

bool AccountBackup::enabled()
{
    return TrimText(ReadConfigValue(ConfigSetting::BackupBeforeUpgrade)) != QLatin1String("0");
}

QString AccountBackup::fileName(const QString &accountName, const QString &dataVersion, const QDateTime &when)
{
    return fileNamePart(accountName) + u'_' + fileNamePart(dataVersion) + u'_'
        + when.toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")) + QStringLiteral(".bak");
}

QString AccountBackup::filePath(const QString &folder, const QString &fileName)
{
    if (folder.endsWith(u'\\') || folder.endsWith(u'/'))
        return folder + fileName;
    // The server is this machine, but the folder is the server's to read: keep the separator it is written with.
    QChar separator = QDir::separator();
    if (folder.contains(u'\\'))
        separator = u'\\';
    else if (folder.contains(u'/'))
        separator = u'/';
    return folder + separator + fileName;
}

QString AccountBackup::backupStatement(const QString &accountName, const QString &path)
{
    return QStringLiteral("BACKUP DATABASE %1 TO DISK = %2 WITH COPY_ONLY, INIT, CHECKSUM")
        .arg(quoteName(accountName), quoteString(path));
}

QString AccountBackup::headerStatement(const QString &path)
{
    return QStringLiteral("RESTORE HEADERONLY FROM DISK = %1").arg(quoteString(path));
}

QString AccountBackup::offlineStatement(const QString &accountName)
{
    return QStringLiteral("ALTER DATABASE %1 SET OFFLINE WITH ROLLBACK IMMEDIATE").arg(quoteName(accountName));
}

QString AccountBackup::restoreStatement(const QString &accountName, const QString &path)
{
    return QStringLiteral("RESTORE DATABASE %1 FROM DISK = %2 WITH REPLACE, CHECKSUM")
        .arg(quoteName(accountName), quoteString(path));
}

QString AccountBackup::onlineStatement(const QString &accountName)
{
    return QStringLiteral("ALTER DATABASE %1 SET ONLINE").arg(quoteName(accountName));
}

AccountBackup::AccountBackup(Connection &connection, Clock clock)
    : m_connection(connection)
    , m_clock(std::move(clock))
{
}

QString AccountBackup::resolveFolder()
{
    const QString configured = TrimText(ReadConfigValue(ConfigSetting::BackupFolder));
    if (!configured.isEmpty())
        return configured;
    const QString property = folderFromServer(m_connection, kServerDefaultFolder,
                                              QStringLiteral("SERVERPROPERTY('InstanceDefaultBackupPath')"));
    if (!property.isEmpty())
        return property;
    return folderFromServer(m_connection, kRegistryDefaultFolder,
                            QStringLiteral("master.dbo.xp_instance_regread … N'BackupDirectory'"));
}

AccountBackup::Taken AccountBackup::take(const QString &accountName, const QString &dataVersion)
{
    Taken taken;
    taken.when = m_clock();
    try {
        taken.folder = resolveFolder();
    } catch (const ServerUnavailable &error) {
        throw ServerUnavailable(backupFailedText(accountName, QString(), error.message()));
    }
    if (taken.folder.isEmpty())
        throw ToolError(DelphiFormat(kNoFolder, { accountName }));
    taken.path = filePath(taken.folder, claimFileName(taken.folder, fileName(accountName, dataVersion, taken.when)));
    QElapsedTimer timer;
    timer.start();
    try {
        m_connection.execute(backupStatement(accountName, taken.path));
    } catch (const ToolError &error) {
        throw ToolError(backupFailedText(accountName, taken.folder, error.message()));
    }
    taken.milliseconds = timer.elapsed();
    const QFileInfo file(taken.path);
    if (file.isFile())
        taken.size = file.size();
    return taken;
}

bool AccountBackup::mayRestore(const QString &accountName)
{
    const auto isOne = [](const QVariant &value) { return TrimText(value.toString()) == QLatin1String("1"); };
    // IS_SRVROLEMEMBER answers NULL for a role it does not know: not a member.
    if (isOne(m_connection.value(kServerRoles)))
        return true;
    return isOne(
        m_connection.value(QStringLiteral("SELECT CASE WHEN SUSER_SNAME(owner_sid) = SUSER_SNAME() THEN 1 ELSE 0 END "
                                          "FROM sys.databases WHERE name = %1")
                               .arg(quoteString(accountName))));
}

QString AccountBackup::noWayBackText(const QString &accountName)
{
    return DelphiFormat(kNoWayBack, { accountName });
}

AccountBackup::Restored AccountBackup::restore(const QString &accountName, const QString &path)
{
    Restored outcome;
    QElapsedTimer timer;
    timer.start();
    const auto finish = [&] {
        outcome.milliseconds = timer.elapsed();
        return outcome;
    };
    // REPLACE puts whatever the file holds over the database: another company's books would be beyond repair.
    try {
        const QList<QVariantMap> sets = m_connection.rows(headerStatement(path));
        const QString holds
            = sets.isEmpty() ? QString() : sets.first().value(QStringLiteral("DatabaseName")).toString();
        if (withoutTrailingBlanks(holds) != withoutTrailingBlanks(accountName)) {
            outcome.error = DelphiFormat(kOtherDatabase, { accountName, holds });
            return finish();
        }
    } catch (const ToolError &error) {
        outcome.error = error.message();
        return finish();
    }
    outcome.stage = Restored::Stage::Offline;
    try {
        m_connection.execute(offlineStatement(accountName));
    } catch (const ToolError &error) {
        outcome.error = error.message();
        describeFailure(accountName, outcome);
        return finish();
    }
    outcome.stage = Restored::Stage::Restore;
    try {
        m_connection.execute(restoreStatement(accountName, path));
        outcome.ok = true;
        outcome.stage = Restored::Stage::Done;
        return finish();
    } catch (const ToolError &error) {
        outcome.error = error.message();
    }
    // Still offline: the restore never started, and the database is as it was once it is online again. RESTORING:
    // it failed part-way, and only another restore ends that state (SET ONLINE would fail).
    readState(accountName, outcome);
    if (outcome.state.compare(QLatin1String("RESTORING"), Qt::CaseInsensitive) != 0) {
        try {
            m_connection.execute(onlineStatement(accountName));
        } catch (const ToolError &error) {
            outcome.onlineError = error.message();
        }
    }
    describeFailure(accountName, outcome);
    return finish();
}

void AccountBackup::readState(const QString &accountName, Restored &outcome)
{
    outcome.state.clear();
    outcome.userAccess.clear();
    try {
        const QList<QVariantMap> rows
            = m_connection.rows(QStringLiteral("SELECT state_desc, user_access_desc FROM sys.databases WHERE name = %1")
                                    .arg(quoteString(accountName)));
        if (!rows.isEmpty()) {
            outcome.state = TrimText(rows.first().value(QStringLiteral("state_desc")).toString());
            outcome.userAccess = TrimText(rows.first().value(QStringLiteral("user_access_desc")).toString());
        }
    } catch (const ToolError &) {
        // The message then goes without the state; the server's own message is the one that matters.
    }
}

void AccountBackup::describeFailure(const QString &accountName, Restored &outcome)
{
    readState(accountName, outcome);
    outcome.holders.clear();
    // Only an online database has sessions in it.
    if (outcome.state.compare(QLatin1String("ONLINE"), Qt::CaseInsensitive) != 0)
        return;
    try {
        // Without VIEW SERVER STATE sys.sysprocesses shows a login only its own sessions; sysadmin holds every
        // permission, and the permission is asked of other logins only.
        const auto isOne = [](const QVariant &value) { return TrimText(value.toString()) == QLatin1String("1"); };
        bool seesAll = isOne(m_connection.value(kSysadmin));
        if (!seesAll) {
            try {
                seesAll = isOne(m_connection.value(kViewServerState));
            } catch (const ToolError &) {
                // Not to be told: as if not.
            }
        }
        const QList<QVariantMap> rows = m_connection.rows(
            QStringLiteral("SELECT spid, RTRIM(hostname) AS hostname, RTRIM(program_name) AS program_name "
                           "FROM sys.sysprocesses WHERE dbid = DB_ID(%1) AND spid <> @@SPID")
                .arg(quoteString(accountName)));
        for (const QVariantMap &row : rows) {
            outcome.holders << DelphiFormat(kHolder,
                                            { row.value(QStringLiteral("spid")).toString(),
                                              orUnknown(row.value(QStringLiteral("hostname")).toString()),
                                              orUnknown(row.value(QStringLiteral("program_name")).toString()) });
        }
        if (outcome.holders.isEmpty() && !seesAll)
            outcome.holders << kUnknown;
    } catch (const ToolError &) {
        outcome.holders = QStringList { kUnknown };
    }
}

QString AccountBackup::restoreQuestion(const QString &operation, const QString &accountName, const QString &path,
                                       const QDateTime &taken)
{
    QDateTime when = taken;
    if (!when.isValid()) {
        // The server is this machine: its file's time is the backup's, where this process may see the file.
        const QFileInfo file(path);
        if (file.isFile())
            when = file.lastModified();
    }
    const QString since = when.isValid()
        ? DelphiFormat(QStringLiteral("备份时（%0:s）"), { when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) })
        : QStringLiteral("备份时");
    return DelphiFormat(QStringLiteral("是否用%0:s前的备份还原账套【%1:s】？备份文件：%2:s\n"
                                       "还原后账套回到%3:s的状态，此后对它所做的全部更改都将丢失；"
                                       "正在使用该账套的连接将被断开。"),
                        { operation, accountName, path, since });
}

QString AccountBackup::restoredText(const QString &accountName, const QString &versionText)
{
    if (versionText.isEmpty())
        return DelphiFormat(QStringLiteral("已用备份还原账套【%0:s】，但未能读取它现在的数据版本。"), { accountName });
    return DelphiFormat(QStringLiteral("已用备份还原账套【%0:s】，现在的数据版本为 %1:s。"),
                        { accountName, versionText });
}

QString AccountBackup::restoreFailedText(const QString &accountName, const QString &path, const Restored &outcome)
{
    QString text = DelphiFormat(QStringLiteral("还原账套【%0:s】失败：\n%1:s\n备份文件：%2:s"),
                                { accountName, outcome.error, path });
    const QString offline = offlineStatement(accountName);
    const QString restore = restoreStatement(accountName, path);
    if (outcome.stage == Restored::Stage::Checked)
        return text + QStringLiteral("\n账套没有任何改动。");
    if (!outcome.onlineError.isEmpty())
        text += QStringLiteral("\n恢复联机也失败了：\n") + outcome.onlineError;
    if (!outcome.holders.isEmpty())
        text += QStringLiteral("\n正在使用该账套的连接：") + outcome.holders.join(QStringLiteral("；"));
    if (!outcome.state.isEmpty())
        text += DelphiFormat(QStringLiteral("\n账套现在的状态：%0:s，%1:s"), { outcome.state, outcome.userAccess });
    const auto is
        = [&](const char *state) { return outcome.state.compare(QLatin1String(state), Qt::CaseInsensitive) == 0; };
    if (is("RESTORING")) {
        return text
            + DelphiFormat(
                   QStringLiteral("\n还原在中途失败，账套停在还原中（RESTORING），无法使用。请确认备份文件完好、"
                                  "磁盘空间足够后，在服务器上执行：\n%0:s"),
                   { restore });
    }
    if (is("OFFLINE")) {
        return text
            + DelphiFormat(QStringLiteral("\n账套现在脱机。在服务器上执行以下语句还原：\n%0:s\n"
                                          "或执行以下语句恢复联机（仍是还原前的状态）：\n%1:s"),
                           { restore, onlineStatement(accountName) });
    }
    QString advice = outcome.stage == Restored::Stage::Offline
        ? QStringLiteral("\n账套没有任何改动。")
        : QStringLiteral("\n还原没有开始，账套仍是还原前的状态。");
    if (outcome.stage == Restored::Stage::Offline && !outcome.holders.isEmpty() && outcome.holders.first() != kUnknown)
        advice += QStringLiteral("请先让上述连接断开（或在服务器上用 KILL 结束这些会话），");
    else
        advice += QStringLiteral("请排除上述问题后，");
    return text + advice + DelphiFormat(QStringLiteral("在服务器上依次执行：\n%0:s\n%1:s"), { offline, restore });
}

QString AccountBackup::backupFailedText(const QString &accountName, const QString &folder, const QString &serverMessage)
{
    if (folder.isEmpty())
        return DelphiFormat(kBackupFailedNoFolder, { accountName, serverMessage });
    return DelphiFormat(kBackupFailed, { accountName, folder, serverMessage });
}

QString AccountBackup::backupFileLine(const QString &path)
{
    return DelphiFormat(QStringLiteral("备份文件：%0:s"), { path });
}

MasterConnection::MasterConnection(TADOConn &connection)
    : m_connection(connection)
    , m_previous(connection.currentDatabase())
{
    m_connection.ChangeDB(kMaster);
}

MasterConnection::~MasterConnection()
{
    if (m_previous.isEmpty() || m_previous.compare(kMaster, Qt::CaseInsensitive) == 0)
        return;
    try {
        m_connection.ChangeDB(m_previous);
    } catch (const ToolError &) {
        // The database may be gone with the failure being reported; the next ChangeDB sets the connection right.
    }
}

void MasterConnection::execute(const QString &sql)
{
    // A backup or a restore takes as long as the account set's data: no time limit.
    m_connection.ExecuteLongSQL(sql);
}

QVariant MasterConnection::value(const QString &sql)
{
    return m_connection.GetValueFromSQL(sql);
}

QList<QVariantMap> MasterConnection::rows(const QString &sql)
{
    ResultTable table;
    m_connection.OpenSQL(sql, table);
    QList<QVariantMap> rows;
    for (table.first(); !table.eof(); table.next()) {
        QVariantMap row;
        for (const ResultTable::Column &column : table.columns())
            row.insert(column.name, table.fieldValue(column.name));
        rows << row;
    }
    return rows;
}
