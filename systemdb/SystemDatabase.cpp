#include "systemdb/SystemDatabase.h"

#include "db/ADOConnection.h"
#include "db/ProgramFolder.h"
#include "db/Settings.h"
#include "db/SqlText.h"
#include "db/TextUtils.h"
#include "db/ToolError.h"
#include "db/Transaction.h"
#include "ui/LoadSystem.h"
#include "ui/MessageBox.h"
#include "upgrade/BackgroundScript.h"
#include "upgrade/RunJournal.h"
#include "upgrade/ScriptPreflight.h"
#include "upgrade/ScriptRunner.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

namespace {

const QString kSystemDatabaseExistsSql = QStringLiteral("if DB_ID('MorvexSystem') IS NOT NULL Select 1 Else Select 0");
const QString kRestoreFailed = QStringLiteral("升级系统数据库失败，请检查服务器配置。");
const QString kPatchLevel = QStringLiteral("20161117");

// Hides the progress form on every way out.
class ProgressScope
{
public:
    explicit ProgressScope(QWidget *mainWindow)
        : m_form(startLoadSystemProgress(mainWindow))
    {
    }
    ~ProgressScope() { m_form->hide(); }
    ProgressScope(const ProgressScope &) = delete;
    ProgressScope &operator=(const ProgressScope &) = delete;
    TfrmLoadSystem *operator->() const { return m_form; }

private:
    TfrmLoadSystem *m_form;
};

int valueAsInt(const QVariant &value)
{
    return TrimText(value.toString()).toInt();
}

bool systemDatabaseExists(TADOConn *connection)
{
    return valueAsInt(connection->GetValueFromSQL(kSystemDatabaseExistsSql)) != 0;
}

bool restoreReportingErrors();

// Every way out of provisioning after a box ends the operation, so the progress form goes first: a box must not
// stand beside a bar that still says the tool is initializing.
void showError(const QString &message)
{
    if (frmLoadSystem)
        frmLoadSystem->hide();
    ShowErrorBox(message);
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

bool RestoreSystemDatabase()
{
    TConnectionString settings;
    LoadConnectionString(settings);
    if (settings.WindowsSecurity.toUpper() == QStringLiteral("TRUE")) {
        showError(QStringLiteral("请设置数据库连接参数为<SQL SERVER身份验证>，目前系统不支持<Windows身份验证>下的系统"
                                 "数据库升级。"));
        return false;
    }
    TADOConn *connection = GetADOConn();
    connection->ChangeDB(QStringLiteral("master"));
    if (valueAsInt(connection->GetValueFromSQL(
            QStringLiteral("if exists(Select 1 From sysdatabases where name = 'MorvexSystem') Select 1 Else Select 0")))
        == 1) {
        showError(kRestoreFailed);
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
            showError(kRestoreFailed);
            return false;
        }
        connection->ChangeDB(QStringLiteral("master"));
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

bool PatchSystemDatabase()
{
    TADOConn *connection = GetADOConn();
    const QVariant needed = connection->GetValueFromSQL(
        DelphiFormat(QStringLiteral("if not exists(Select 1 From MorvexSystem..SysConfig Where SubName = "
                                    "'VersionNodetail' and SubValue >= '%0:s')    Select 1  Else    Select 0"),
                     { kPatchLevel }));
    if (valueAsInt(needed) != 1)
        return true;
    RunRecord record(QStringLiteral("patch system database"), QStringLiteral("MorvexSystem"), patchLevelNow(),
                     kPatchLevel);
    const QString script = locateFile(dataFolder(), QStringLiteral("SysAccountPatch.Sql"));
    if (!QFileInfo::exists(script)) {
        const QString message = QStringLiteral("未找到升级所需的文件，请重新安装程序以解决此问题。");
        record.fail(message);
        showError(message + journalRun(record));
        return false;
    }
    ScriptPreflight preflight;
    if (!preflight.check(dataFolder(), { QStringLiteral("SysAccountPatch.Sql") })) {
        record.fail(preflight.problem());
        showError(preflight.problem() + journalRun(record));
        return false;
    }
    ScriptRunReport report;
    QElapsedTimer clock;
    clock.start();
    QString failure;
    try {
        RunScriptFile(QStringLiteral("MorvexSystem"), script, &report);
        record.succeed();
    } catch (const ScriptBatchError &e) {
        failure = e.message();
        record.failAt(e);
    } catch (const ToolError &e) {
        failure = e.message();
        record.fail(failure, preflight.scripts().first().fileName);
    }
    RunRecord::Script &entry = record.addScript(preflight.scripts().first().fileName, report.sha256);
    entry.batchesRun = report.batchesCompleted;
    entry.durationMs = clock.elapsed();
    entry.messages = report.messages;
    entry.messagesCut = report.messagesCut;
    record.setDataVersion(patchLevelNow());
    const QString note = journalRun(record);
    if (!failure.isEmpty()) {
        showError(failure + note);
        return false;
    }
    return true;
}

void RebuildAccountRegister(ResultTable &databases, int k)
{
    TADOConn *connection = GetADOConn();
    Transaction transaction(*connection);
    connection->ExecuteSQL(
        QStringLiteral("Truncate Table MorvexSystem..Account Truncate Table MorvexSystem..LoginUser"));
    for (databases.first(); !databases.eof(); databases.next()) {
        if (frmLoadSystem)
            frmLoadSystem->setProgressIndex(k);
        connection->ExecuteSQL(QStringLiteral("Exec MorvexSystem..P_GBL_LoadOneAccountUser @AccountName = ")
                               + quoteString(databases.fieldAsText(QStringLiteral("Name"))));
        ++k;
    }
    transaction.commit();
}

namespace {

// The restore as both of its callers use it: its own error boxes, and its raised message in one more; journaled.
bool restoreReportingErrors()
{
    RunRecord record(QStringLiteral("restore system database"), QStringLiteral("MorvexSystem"));
    try {
        const bool restored = RestoreSystemDatabase();
        if (restored)
            record.succeed();
        else
            record.fail(QStringLiteral("refused (its message was shown)"));
        record.setDataVersion(patchLevelNow());
        journalRun(record);
        return restored;
    } catch (const ToolError &e) {
        record.fail(e.message());
        showError(e.message() + journalRun(record));
        return false;
    }
}

} // namespace

void InitializeSystemDatabase(QWidget *mainWindow)
{
    ProgressScope progress(mainWindow);
    TADOConn *connection = GetADOConn();
    if (systemDatabaseExists(connection)) {
        progress->setProgressCount(progress->ProgressCount() + 1);
        progress->setProgressIndex(0);
        progress->setManageName(QStringLiteral("升级系统数据库"));
        QThread::msleep(200);
        if (!PatchSystemDatabase())
            return;
        progress->setProgressIndex(progress->ProgressCount());
        return;
    }
    ResultTable databases;
    connection->OpenSQL(kAccountDatabaseListSql, databases);
    progress->setProgressCount(progress->ProgressCount() + databases.rowCount());
    progress->setProgressIndex(0);
    if (!restoreReportingErrors())
        return;
    if (databases.rowCount() > 0)
        RebuildAccountRegister(databases, 1);
    progress->setProgressIndex(progress->ProgressCount());
}

void SynchronizeAccountRegister(const std::function<void()> &refillList, QWidget *mainWindow)
{
    RunRecord record(QStringLiteral("synchronize register"), QStringLiteral("MorvexSystem"));
    try {
        ProgressScope progress(mainWindow);
        TADOConn *connection = GetADOConn();
        ResultTable databases;
        connection->OpenSQL(kAccountDatabaseListSql, databases);
        progress->setProgressCount(progress->ProgressCount() + databases.rowCount());
        int k = 0;
        if (!systemDatabaseExists(connection)) {
            progress->setProgressCount(progress->ProgressCount() + 1);
            progress->setProgressIndex(0);
            if (!restoreReportingErrors()) {
                record.fail(QStringLiteral("the system database could not be restored"));
                journalRun(record);
                return;
            }
            k = 1;
        }
        RebuildAccountRegister(databases, k);
        progress->setProgressIndex(progress->ProgressCount());
        record.succeed();
    } catch (const ToolError &e) {
        // The error still ends the handler; its box also names the journal.
        record.fail(e.message());
        throw ToolError(e.message() + journalRun(record));
    }
    journalRun(record);
    refillList();
}
