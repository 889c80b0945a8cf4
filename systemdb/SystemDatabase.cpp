#include "systemdb/SystemDatabase.h"

#include "systemdb/AccountRegister.h"

#include "db/ADOConnection.h"
#include "db/ProgramFolder.h"
#include "db/Settings.h"
#include "db/SqlText.h"
#include "db/TextUtils.h"
#include "db/ToolError.h"
#include "db/Transaction.h"
#include "upgrade/AccountSetUpgrade.h"
#include "upgrade/RunJournal.h"
#include "upgrade/ScriptPreflight.h"
#include "upgrade/ScriptRunner.h"

#include <QFileInfo>
#include <QThread>

namespace {

const QString kSystemDatabaseExistsSql = QStringLiteral("if DB_ID('MorvexSystem') IS NOT NULL Select 1 Else Select 0");
const QString kRestoreFailed = QStringLiteral("升级系统数据库失败，请检查服务器配置。");
const QString kPatchLevel = QStringLiteral("20161117");
const QString kPatchMissing = QStringLiteral("未找到升级所需的文件，请重新安装程序以解决此问题。");

// Takes the progress down on every way out.
class ProgressScope
{
public:
    explicit ProgressScope(ProvisioningFrontEnd &frontEnd)
        : m_frontEnd(frontEnd)
    {
        m_frontEnd.progressBegins();
    }
    ~ProgressScope() { m_frontEnd.progressEnds(); }
    ProgressScope(const ProgressScope &) = delete;
    ProgressScope &operator=(const ProgressScope &) = delete;
    ProvisioningFrontEnd *operator->() const { return &m_frontEnd; }

private:
    ProvisioningFrontEnd &m_frontEnd;
};

int valueAsInt(const QVariant &value)
{
    return TrimText(value.toString()).toInt();
}

bool systemDatabaseExists(TADOConn *connection)
{
    return valueAsInt(connection->GetValueFromSQL(kSystemDatabaseExistsSql)) != 0;
}

bool restoreReportingErrors(ProvisioningFrontEnd &frontEnd);

// Every way out of provisioning after a box ends the operation: the front end takes the progress down first, so
// that a box never stands beside a bar that still says the tool is initializing.
void showError(ProvisioningFrontEnd &frontEnd, const QString &message)
{
    frontEnd.tell(UpgradeFrontEnd::Tone::Error, message);
}

QString patchLevelNow()
{
    try {
        return TrimText(GetADOConn()
                            ->GetValueFromSQL(QStringLiteral("Select SubValue From MorvexSystem..SysConfig Where "
                                                             "SubName = 'VersionNodetail'"))
                            .toString());
    } catch (const std::exception &) {
        return QString();
    }
}

// Appends the record; returns what the outcome's box adds about the journal.
QString journalRun(RunRecord &record)
{
    QString journalError;
    const QString path = RunJournal::append(record, &journalError);
    return journalNote(path, journalError, record.failed());
}

} // namespace

bool RestoreSystemDatabase(ProvisioningFrontEnd &frontEnd)
{
    TConnectionString settings;
    LoadConnectionString(settings);
    if (settings.WindowsSecurity.toUpper() == QStringLiteral("TRUE")) {
        showError(frontEnd,
                  QStringLiteral("请设置数据库连接参数为<SQL SERVER身份验证>，目前系统不支持<Windows身份验证>下的系统"
                                 "数据库升级。"));
        return false;
    }
    TADOConn *connection = GetADOConn();
    connection->ChangeDB(QStringLiteral("master"));
    if (valueAsInt(connection->GetValueFromSQL(
            QStringLiteral("if exists(Select 1 From sysdatabases where name = 'MorvexSystem') Select 1 Else Select 0")))
        == 1) {
        showError(frontEnd, kRestoreFailed);
        return false;
    }
    // The paths name files on this machine (only local servers are accepted) and go in as quoted literals.
    const QString data = dataFolder();
    const QString restore = QStringLiteral("Restore Database [MorvexSystem] from disk=%1 with move 'MorvexSystem' to "
                                           "%2,move 'MorvexSystem_Log' to %3")
                                .arg(quoteString(locateFile(data, QStringLiteral("MorvexSystem"))),
                                     quoteString(locateFile(data, QStringLiteral("MorvexSystem.mdf"))),
                                     quoteString(locateFile(data, QStringLiteral("MorvexSystem.ldf"))));
    try {
        if (!connection->ConnectDB()) {
            showError(frontEnd, kRestoreFailed);
            return false;
        }
        connection->ChangeDB(QStringLiteral("master"));
        // A restore cut short would leave the database RESTORING, unusable until restored whole: it is never
        // cancelled, and the progress says why it is waited for.
        frontEnd.setProgressText(QStringLiteral("正在还原系统数据库（不能中途停止）"));
        connection->ExecuteLongSQL(restore);
        return true;
    } catch (const ServerUnavailable &) {
        throw;
    } catch (const ToolError &e) {
        // The server's reason (most often the service account's rights on Data) is what the administrator acts on.
        throw ToolError(kRestoreFailed + u'\n' + e.message());
    } catch (const std::exception &e) {
        throw ToolError(kRestoreFailed + u'\n' + QString::fromUtf8(e.what()));
    }
}

bool PatchSystemDatabase(ProvisioningFrontEnd &frontEnd)
{
    if (!SystemDatabasePatchNeeded())
        return true;
    RunRecord record(QStringLiteral("patch system database"), QStringLiteral("MorvexSystem"), patchLevelNow(),
                     kPatchLevel);
    const QString script = locateFile(dataFolder(), QStringLiteral("SysAccountPatch.Sql"));
    if (!QFileInfo::exists(script)) {
        record.fail(kPatchMissing);
        showError(frontEnd, kPatchMissing + journalRun(record));
        return false;
    }
    ScriptPreflight preflight;
    if (!preflight.check(dataFolder(), { QStringLiteral("SysAccountPatch.Sql") })) {
        record.fail(preflight.problem());
        showError(frontEnd, preflight.problem() + journalRun(record));
        return false;
    }
    int batchesSent = 0;
    ResetScriptStop();
    const QString failure = runScript(QStringLiteral("MorvexSystem"), preflight.scripts().first(), QString(), frontEnd,
                                      record, kPatchMissing, batchesSent);
    if (failure.isEmpty())
        record.succeed();
    record.setDataVersion(patchLevelNow());
    const QString note = journalRun(record);
    if (!failure.isEmpty()) {
        showError(frontEnd, failure + note);
        return false;
    }
    return true;
}

void RebuildAccountRegister(ResultTable &databases, int k, ProvisioningFrontEnd &frontEnd)
{
    TADOConn *connection = GetADOConn();
    Transaction transaction(*connection);
    connection->ExecuteSQL(
        QStringLiteral("Truncate Table MorvexSystem..Account Truncate Table MorvexSystem..LoginUser"));
    for (databases.first(); !databases.eof(); databases.next()) {
        frontEnd.setProgressIndex(k);
        connection->ExecuteSQL(QStringLiteral("Exec MorvexSystem..P_GBL_LoadOneAccountUser @AccountName = ")
                               + quoteString(databases.fieldAsText(QStringLiteral("Name"))));
        ++k;
    }
    transaction.commit();
}

namespace {

// The restore as both of its callers use it: its own error boxes, and its raised message in one more; journaled.
bool restoreReportingErrors(ProvisioningFrontEnd &frontEnd)
{
    RunRecord record(QStringLiteral("restore system database"), QStringLiteral("MorvexSystem"));
    try {
        const bool restored = RestoreSystemDatabase(frontEnd);
        if (restored)
            record.succeed();
        else
            record.fail(QStringLiteral("refused (its message was shown)"));
        record.setDataVersion(patchLevelNow());
        journalRun(record);
        return restored;
    } catch (const ToolError &e) {
        record.fail(e.message());
        showError(frontEnd, e.message() + journalRun(record));
        return false;
    }
}

} // namespace

void InitializeSystemDatabase(ProvisioningFrontEnd &frontEnd)
{
    ProgressScope progress(frontEnd);
    TADOConn *connection = GetADOConn();
    if (systemDatabaseExists(connection)) {
        progress->setProgressCount(progress->progressCount() + 1);
        progress->setProgressIndex(0);
        progress->setProgressText(QStringLiteral("升级系统数据库"));
        // The pause off this thread: a window keeps painting meanwhile.
        frontEnd.runInBackground([] { QThread::msleep(200); });
        if (!PatchSystemDatabase(frontEnd))
            return;
        progress->setProgressIndex(progress->progressCount());
        return;
    }
    ResultTable databases;
    connection->OpenSQL(kAccountDatabaseListSql, databases);
    progress->setProgressCount(progress->progressCount() + databases.rowCount());
    progress->setProgressIndex(0);
    if (!restoreReportingErrors(frontEnd))
        return;
    if (databases.rowCount() > 0)
        RebuildAccountRegister(databases, 1, frontEnd);
    progress->setProgressIndex(progress->progressCount());
}

void SynchronizeAccountRegister(const std::function<void()> &refillList, ProvisioningFrontEnd &frontEnd)
{
    RunRecord record(QStringLiteral("synchronize register"), QStringLiteral("MorvexSystem"));
    try {
        ProgressScope progress(frontEnd);
        TADOConn *connection = GetADOConn();
        ResultTable databases;
        connection->OpenSQL(kAccountDatabaseListSql, databases);
        progress->setProgressCount(progress->progressCount() + databases.rowCount());
        int k = 0;
        if (!systemDatabaseExists(connection)) {
            progress->setProgressCount(progress->progressCount() + 1);
            progress->setProgressIndex(0);
            if (!restoreReportingErrors(frontEnd)) {
                record.fail(QStringLiteral("the system database could not be restored"));
                journalRun(record);
                return;
            }
            k = 1;
        }
        RebuildAccountRegister(databases, k, frontEnd);
        progress->setProgressIndex(progress->progressCount());
        record.succeed();
    } catch (const ToolError &e) {
        // The error still ends the handler; its box also names the journal.
        record.fail(e.message());
        throw ToolError(e.message() + journalRun(record));
    }
    journalRun(record);
    refillList();
}
