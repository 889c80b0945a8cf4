#include "upgrade/AccountSetOperations.h"

#include "db/ADOConnection.h"
#include "db/ProgramFolder.h"
#include "db/SqlText.h"
#include "db/TextUtils.h"
#include "ui/MessageBox.h"
#include "ui/MessageDialog.h"
#include "upgrade/AccountBackup.h"
#include "upgrade/AccountChecks.h"
#include "upgrade/BackgroundScript.h"
#include "upgrade/RunJournal.h"
#include "upgrade/ScriptPreflight.h"
#include "upgrade/ScriptRunner.h"
#include "upgrade/VersionNumber.h"

#include <QElapsedTimer>
#include <memory>
#include <optional>

namespace {

const QString kUpgradeFailed = QStringLiteral("升级账套发生未知错误，请重启系统后再进行尝试。");
const QString kRepairFailed = QStringLiteral("账套修复发生未知错误，请重启系统后再进行尝试。");
const QString kRegisterNotUpdated
    = QStringLiteral("系统数据库中账套【%0:s】的登记信息未能更新，请点击“同步账套数据”刷新。");

QString promptName(QString name)
{
    return name.replace(QStringLiteral("&"), QStringLiteral("&&"));
}

} // namespace

QString runScript(const QString &name, const ScriptPreflight::Script &script, qsizetype index, qsizetype count,
                  WaitPrompt &prompt, RunRecord &record, const QString &operationFailed, int &batchesSent)
{
    prompt.setStage(QStringLiteral("正在执行 %1（第 %2 个，共 %3 个）").arg(script.fileName).arg(index + 1).arg(count));
    ScriptRunReport report;
    QElapsedTimer clock;
    clock.start();
    QString failure;
    try {
        if (!RunScriptFile(name, script.path, &report)) {
            failure = operationFailed + QStringLiteral("\n找不到脚本 %1。").arg(script.fileName);
            record.fail(failure, script.fileName);
        }
    } catch (const ScriptBatchError &e) {
        failure = e.message();
        record.failAt(e);
    } catch (const std::exception &e) {
        // Connecting or reading the script at its turn; no batch of this script ran.
        const auto *toolError = dynamic_cast<const ToolError *>(&e);
        failure = toolError ? toolError->message() : QString::fromUtf8(e.what());
        record.fail(failure, script.fileName);
    }
    RunRecord::Script &entry = record.addScript(script.fileName, report.sha256);
    entry.batchesRun = report.batchesCompleted;
    entry.durationMs = clock.elapsed();
    entry.messages = report.messages;
    entry.messagesCut = report.messagesCut;
    batchesSent += report.batchesSent;
    return failure;
}

namespace {

QStringList scriptNames(const QList<TAccountSetOperations::ChainStep> &chain)
{
    QStringList names;
    for (const TAccountSetOperations::ChainStep &step : chain)
        names << step.script;
    return names;
}

// The sentence that ends a failed run's message: what the account set is now.
QString versionAfterFailure(const QString &name, const QString &version, const QString &notDone)
{
    if (version.isEmpty())
        return DelphiFormat(QStringLiteral("无法读取账套【%0:s】现在的数据版本，%1:s。"), { name, notDone });
    return DelphiFormat(QStringLiteral("账套【%0:s】现在的数据版本为 %1:s，%2:s。"), { name, version, notDone });
}

// The error text of a failed run. After some batch ran it ends with the version the scripts left, and the register
// is refreshed to it (the list follows once the wait prompt has gone); before that, nothing has changed.
QString failedRunText(const QString &name, const QString &failure, int batchesSent, const QString &notDone,
                      RunRecord &record, bool &reloadAfterFailure)
{
    if (batchesSent == 0) {
        record.setDataVersion(ReadDataVersion(name));
        return failure;
    }
    const QString version = TAccountSetOperations::RefreshRegisterAfterFailure(name);
    reloadAfterFailure = !version.isEmpty();
    record.setDataVersion(version);
    return failure + QLatin1Char('\n') + versionAfterFailure(name, version, notDone);
}

// Appends the run's record and names the journal in the text the user reads. A run that failed past its backup is
// written once the way back has been offered, so that its record holds the restore; its message names the file
// the record goes to. Returns whether the way back is to be offered.
bool closeRecord(RunRecord &record, bool failedPastBackup, QString &error, QString &success)
{
    if (failedPastBackup) {
        error += journalNote(RunJournal::fileFor(QDateTime::currentDateTime()), QString(), true);
        return true;
    }
    QString journalError;
    const QString journal = RunJournal::append(record, &journalError);
    (error.isEmpty() ? success : error) += journalNote(journal, journalError, record.failed());
    return false;
}

// Shows what a run leaves to say, after the wait prompt is gone.
void showOutcome(const QString &error, const QString &success, const QString &registerWarning)
{
    if (!TrimText(error).isEmpty())
        ShowErrorBox(error);
    if (!TrimText(success).isEmpty()) {
        ShowInfoBox(success);
        if (!registerWarning.isEmpty())
            ShowWarningBox(registerWarning);
    }
}

} // namespace

QString takeBackup(const QString &name, const QString &versionText, WaitPrompt &prompt, RunRecord &record,
                   std::optional<AccountBackup::Taken> &backup)
{
    if (!AccountBackup::enabled())
        return QString();
    prompt.setStage(QStringLiteral("正在备份账套……"));
    TADOConn *shared = GetADOConn();
    try {
        RunInBackground([&] {
            std::optional<MasterConnection> master;
            try {
                master.emplace(*shared);
            } catch (const ToolError &error) {
                throw ToolError(AccountBackup::backupFailedText(name, QString(), error.message()));
            }
            backup = AccountBackup(*master).take(name, versionText);
        });
    } catch (const ToolError &error) {
        record.fail(error.message());
        return error.message();
    }
    record.setBackup(backup->path, backup->size, backup->milliseconds);
    return QString();
}

TAccountSetOperations::TAccountSetOperations(const TUpdateFileList &chain, RefreshList refreshList, QWidget *mainWindow)
    : m_chain(chain)
    , m_refreshList(std::move(refreshList))
    , m_mainWindow(mainWindow)
{
}

QList<TAccountSetOperations::ChainStep> TAccountSetOperations::UpgradeChain(double current, double target) const
{
    QList<ChainStep> steps;
    for (const TUpdateFileInfo &step : m_chain) {
        if (step.dVersion <= current)
            continue;
        if (step.dVersion > target)
            break;
        steps.append({ step.dVersion, step.dVersion == target ? step.FullFileName : step.SimpleFileName });
    }
    return steps;
}

void TAccountSetOperations::Upgrade(const QString &targetValue, const QString &targetText, const QString &currentText,
                                    const QString &accountName)
{
    const double target = ParseVersionNumber(targetValue, kVersionMask);
    if (!(target > 0)) {
        ShowWarningBox(QStringLiteral("升级时发生错误，请检查对应的账套信息。"));
        return;
    }
    const double current = ParseVersionNumber(currentText, kVersionMask);
    const QString name = TrimText(accountName);
    if (!ConfirmBox(DelphiFormat(QStringLiteral("是否将账套【%0:s】升级为%1:s的账套？升级前请先备份账套数据。"),
                                 { name, targetText })))
        return;
    if (!CheckAccountSetProduct(name))
        return;
    if (current < 13.0 && HasUnauditedBills(name))
        return;
    if (target == 16.5 && HasSimpleOutsourcingBills(name))
        return;

    QString error;
    QString success;
    QString registerWarning;
    RunRecord record(QStringLiteral("upgrade"), name, TrimText(currentText), targetText);
    bool reloadList = false;
    bool reloadAfterFailure = false;
    std::optional<AccountBackup::Taken> backup;
    bool wayBack = false;
    {
        WaitPrompt prompt(DelphiFormat(QStringLiteral("正在升级账套【%0:s】"), { promptName(name) }), m_mainWindow);
        // Every script of the chain must open and decode before the first one runs: one that fails half-way
        // leaves the account set between versions.
        const QList<ChainStep> chain = UpgradeChain(current, target);
        ScriptPreflight preflight;
        int batchesSent = 0;
        QString failure;
        if (!preflight.check(dataFolder(), scriptNames(chain))) {
            failure = kUpgradeFailed + QLatin1Char('\n') + preflight.problem();
            record.fail(failure);
        }
        if (failure.isEmpty())
            failure = takeBackup(name, TrimText(currentText), prompt, record, backup);
        for (qsizetype i = 0; failure.isEmpty() && i < chain.size(); ++i) {
            if (current < 13.5 && chain[i].dVersion >= 14.0)
                SetCompatibilityLevel90(name);
            failure
                = runScript(name, preflight.scripts()[i], i, chain.size(), prompt, record, kUpgradeFailed, batchesSent);
        }
        if (failure.isEmpty()) {
            if (current < 13.5 && target >= 13.5)
                SetCompatibilityLevel90(name);
            if (UpdateSysAccount(name) < 0)
                registerWarning = DelphiFormat(kRegisterNotUpdated, { name });
            reloadList = true;
            success = DelphiFormat(QStringLiteral("升级完成，已成功将账套【%0:s】升级成为%1:s的账套。"),
                                   { name, targetText });
            if (backup)
                success += QLatin1Char('\n') + AccountBackup::backupFileLine(backup->path);
            record.succeed();
            record.setDataVersion(ReadDataVersion(name));
        } else {
            error = failedRunText(name, failure, batchesSent, QStringLiteral("未能升级到 ") + targetText, record,
                                  reloadAfterFailure);
        }
        wayBack = closeRecord(record, backup && batchesSent > 0 && !failure.isEmpty(), error, success);
    }
    // The reload reports its own failure in a box, so it runs once the wait prompt has gone.
    if (reloadList)
        m_refreshList(name);
    if (reloadAfterFailure)
        ReloadAfterFailure(name);
    showOutcome(error, success, registerWarning);
    if (wayBack)
        WayBack(QStringLiteral("升级"), name, backup->path, record);
}

void TAccountSetOperations::Repair(const QString &currentText, const QString &accountName)
{
    const double current = ParseVersionNumber(currentText, kVersionMask);
    const QString name = TrimText(accountName);
    if (!ConfirmBox(DelphiFormat(QStringLiteral("是否对账套【%0:s】执行账套修复？修复前请先备份账套数据。"), { name })))
        return;
    if (!CheckAccountSetProduct(name))
        return;

    QString error;
    QString success;
    QString registerWarning;
    RunRecord record(QStringLiteral("repair"), name, TrimText(currentText), TrimText(currentText));
    bool reloadAfterFailure = false;
    std::optional<AccountBackup::Taken> backup;
    bool wayBack = false;
    {
        WaitPrompt prompt(DelphiFormat(QStringLiteral("正在修复账套【%0:s】"), { promptName(name) }), m_mainWindow);
        QString script;
        for (const TUpdateFileInfo &step : m_chain) {
            if (step.dVersion == current) {
                script = step.FullFileName;
                break;
            }
        }
        if (TrimText(script).isEmpty()) {
            // No step has this version: nothing runs and nothing is said, but the journal keeps the attempt.
            record.fail(QStringLiteral("no script for this version"));
            record.setDataVersion(TrimText(currentText));
            RunJournal::append(record, nullptr);
            return;
        }
        ScriptPreflight preflight;
        int batchesSent = 0;
        QString failure;
        if (!preflight.check(dataFolder(), { script })) {
            failure = kRepairFailed + QLatin1Char('\n') + preflight.problem();
            record.fail(failure);
        } else {
            failure = takeBackup(name, TrimText(currentText), prompt, record, backup);
        }
        if (failure.isEmpty())
            failure = runScript(name, preflight.scripts().first(), 0, 1, prompt, record, kRepairFailed, batchesSent);
        if (failure.isEmpty()) {
            if (UpdateSysAccount(name) < 0)
                registerWarning = DelphiFormat(kRegisterNotUpdated, { name });
            success = DelphiFormat(QStringLiteral("账套修复完成，已成功修复账套【%0:s】。"), { name });
            if (backup)
                success += QLatin1Char('\n') + AccountBackup::backupFileLine(backup->path);
            record.succeed();
            record.setDataVersion(ReadDataVersion(name));
        } else {
            error
                = failedRunText(name, failure, batchesSent, QStringLiteral("修复没有完成"), record, reloadAfterFailure);
        }
        wayBack = closeRecord(record, backup && batchesSent > 0 && !failure.isEmpty(), error, success);
    }
    if (reloadAfterFailure)
        ReloadAfterFailure(name);
    showOutcome(error, success, registerWarning);
    if (wayBack)
        WayBack(QStringLiteral("修复"), name, backup->path, record);
}

QString TAccountSetOperations::RefreshAfterFailure(const QString &accountName)
{
    const QString version = RefreshRegisterAfterFailure(accountName);
    if (!version.isEmpty())
        ReloadAfterFailure(accountName);
    return version;
}

QString TAccountSetOperations::RefreshRegisterAfterFailure(const QString &accountName)
{
    const QString name = TrimText(accountName);
    const QString version = ReadDataVersion(name);
    if (version.isEmpty())
        return version; // the server cannot be reached: the register and the list cannot be read either
    UpdateSysAccount(name);
    return version;
}

void TAccountSetOperations::ReloadAfterFailure(const QString &accountName)
{
    try {
        m_refreshList(TrimText(accountName));
    } catch (const std::exception &) {
        // The list says what it could not load; the message still tells the version.
    }
}

bool TAccountSetOperations::WayBack(const QString &operation, const QString &name, const QString &backupPath,
                                    RunRecord &record)
{
    QString journalError;
    if (!ConfirmBox(AccountBackup::restoreQuestion(operation, name, backupPath))) {
        record.setRestore(QStringLiteral("declined"));
        RunJournal::append(record, &journalError);
        if (!journalError.isEmpty())
            ShowWarningBox(journalError);
        return false;
    }
    AccountBackup::Restored outcome;
    {
        WaitPrompt prompt(DelphiFormat(QStringLiteral("正在还原账套【%0:s】"), { promptName(name) }), m_mainWindow);
        prompt.setStage(QStringLiteral("正在用备份还原账套……"));
        // The shared connection, from "master" so that the database can be had to itself; a connection of its own
        // when the failure took the shared one down.
        RunInBackground([&] {
            try {
                std::unique_ptr<TADOConn> own;
                TADOConn *connection = GetADOConn();
                if (!connection->CurrConnection() || !connection->CurrConnection()->isOpen()) {
                    own = std::make_unique<TADOConn>();
                    connection = own.get();
                }
                MasterConnection master(*connection);
                outcome = AccountBackup(master).restore(name, backupPath);
            } catch (const ToolError &error) {
                outcome.error = error.message();
            }
        });
    }
    QString text;
    if (outcome.ok) {
        const QString version = RefreshAfterFailure(name);
        record.setRestore(QStringLiteral("restored"), outcome.milliseconds, outcome.multiUserError);
        record.setDataVersion(version);
        text = AccountBackup::restoredText(name, version);
        if (!outcome.multiUserError.isEmpty())
            text += QLatin1Char('\n') + AccountBackup::multiUserFailedText(name, outcome.multiUserError);
    } else {
        record.setRestore(QStringLiteral("failed"), outcome.milliseconds, outcome.error);
        text = AccountBackup::restoreFailedText(name, backupPath, outcome);
    }
    const QString journal = RunJournal::append(record, &journalError);
    text += journalNote(journal, journalError, !outcome.ok);
    if (outcome.ok)
        ShowInfoBox(text);
    else
        ShowErrorBox(text);
    return outcome.ok;
}
