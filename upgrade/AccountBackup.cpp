#include "upgrade/AccountBackup.h"

#include "db/ADOConnection.h"
#include "db/Settings.h"
#include "db/SqlText.h"
#include "db/TextUtils.h"
#include "db/ToolError.h"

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
const QString kBackupFailed = QStringLiteral("备份账套【%0:s】失败，账套没有任何改动。\n备份文件夹：%1:s\n%2:s");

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

QString folderFromServer(AccountBackup::Connection &connection, const QString &sql)
{
    try {
        const QVariant value = connection.value(sql);
        return value.isNull() ? QString() : TrimText(value.toString());
    } catch (const ToolError &) {
        // A login without the right to read it: the next source, or the message that names the key.
        return QString();
    }
}

} // namespace

bool AccountBackup::enabled()
{
    return TrimText(ReadConfigValue(kSwitchKey, QStringLiteral("1"))) != QLatin1String("0");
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

QString AccountBackup::singleUserStatement(const QString &accountName)
{
    return QStringLiteral("ALTER DATABASE %1 SET SINGLE_USER WITH ROLLBACK IMMEDIATE").arg(quoteName(accountName));
}

QString AccountBackup::restoreStatement(const QString &accountName, const QString &path)
{
    return QStringLiteral("RESTORE DATABASE %1 FROM DISK = %2 WITH REPLACE, CHECKSUM")
        .arg(quoteName(accountName), quoteString(path));
}

QString AccountBackup::multiUserStatement(const QString &accountName)
{
    return QStringLiteral("ALTER DATABASE %1 SET MULTI_USER").arg(quoteName(accountName));
}

AccountBackup::AccountBackup(Connection &connection, Clock clock)
    : m_connection(connection)
    , m_clock(std::move(clock))
{
}

QString AccountBackup::resolveFolder()
{
    const QString configured = TrimText(ReadConfigValue(kFolderKey, QString()));
    if (!configured.isEmpty())
        return configured;
    const QString property = folderFromServer(m_connection, kServerDefaultFolder);
    if (!property.isEmpty())
        return property;
    return folderFromServer(m_connection, kRegistryDefaultFolder);
}

AccountBackup::Taken AccountBackup::take(const QString &accountName, const QString &dataVersion)
{
    Taken taken;
    taken.folder = resolveFolder();
    if (taken.folder.isEmpty())
        throw ToolError(DelphiFormat(kNoFolder, { accountName }));
    taken.path = filePath(taken.folder, claimFileName(taken.folder, fileName(accountName, dataVersion, m_clock())));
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

AccountBackup::Restored AccountBackup::restore(const QString &accountName, const QString &path)
{
    Restored outcome;
    QElapsedTimer timer;
    timer.start();
    try {
        m_connection.execute(singleUserStatement(accountName));
        m_connection.execute(restoreStatement(accountName, path));
        outcome.ok = true;
    } catch (const ToolError &error) {
        outcome.error = error.message();
    }
    try {
        m_connection.execute(multiUserStatement(accountName));
    } catch (const ToolError &error) {
        outcome.multiUserError = error.message();
    }
    outcome.milliseconds = timer.elapsed();
    return outcome;
}

QString AccountBackup::restoreQuestion(const QString &operation, const QString &accountName, const QString &path)
{
    return DelphiFormat(QStringLiteral("是否用%0:s前的备份还原账套【%1:s】？备份文件：%2:s"),
                        { operation, accountName, path });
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
    QString text
        = DelphiFormat(QStringLiteral("还原账套【%0:s】失败：\n%1:s\n备份文件：%2:s\n请用这个备份文件手工还原账套。"),
                       { accountName, outcome.error, path });
    if (!outcome.multiUserError.isEmpty())
        text += u'\n' + multiUserFailedText(accountName, outcome.multiUserError);
    return text;
}

QString AccountBackup::multiUserFailedText(const QString &accountName, const QString &error)
{
    return DelphiFormat(QStringLiteral("账套【%0:s】可能仍处于单用户模式，请在服务器上执行“%1:s”：\n%2:s"),
                        { accountName, multiUserStatement(accountName), error });
}

QString AccountBackup::backupFailedText(const QString &accountName, const QString &folder, const QString &serverMessage)
{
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
