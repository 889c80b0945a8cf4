#include "upgrade/AccountSetUpgrade.h"

#include "db/ADOConnection.h"
#include "db/ProgramFolder.h"
#include "db/SqlText.h"
#include "db/TextUtils.h"
#include "db/ToolError.h"
#include "upgrade/AccountBackup.h"
#include "upgrade/AccountChecks.h"
#include "upgrade/BackupSpace.h"
#include "upgrade/RunJournal.h"
#include "upgrade/ScriptRunner.h"
#include "upgrade/UpgradeFrontEnd.h"
#include "upgrade/VersionNumber.h"

#include <QElapsedTimer>
#include <memory>

namespace {

constexpr int kNamesInConfirmation = 20;
const QString kUpgradeFailed = QStringLiteral("升级账套发生未知错误，请重启系统后再进行尝试。");
const QString kRepairFailed = QStringLiteral("账套修复发生未知错误，请重启系统后再进行尝试。");
const QString kRegisterNotUpdated
    = QStringLiteral("系统数据库中账套【%0:s】的登记信息未能更新，请点击“同步账套数据”刷新。");
const QString kStoppedBefore = QStringLiteral("升级已被用户停止：之前的脚本已全部执行，%0:s 没有开始执行。");
const QString kStoppedUnchanged = QStringLiteral("已被用户停止，账套【%0:s】没有任何改动。");
const QString kVersionNotReached = QStringLiteral("脚本已全部执行，但读回的数据版本不是要达到的版本。");
const QString kVersionUnread = QStringLiteral("无法读取账套【%0:s】现在的数据版本。");

QString promptName(QString name)
{
    return name.replace(QStringLiteral("&"), QStringLiteral("&&"));
}

double versionOf(const QString &text)
{
    try {
        return ParseVersionNumber(text, kVersionMask);
    } catch (const std::exception &) {
        return 0;
    }
}

QString errorText(const std::exception &e)
{
    if (const auto *error = dynamic_cast<const ToolError *>(&e))
        return error->message();
    return QString::fromUtf8(e.what());
}

// A summary field on one line: the server's texts may hold line breaks and tabs.
QString oneLine(QString text)
{
    text.replace(QStringLiteral("：\n"), QStringLiteral("："));
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    for (QChar &c : text) {
        if (c == u'\n' || c == u'\r' || c == u'\t')
            c = u' ';
    }
    return text;
}

// An account set's outcome before anything was done to it.
AccountSetOutcome untouched(const QString &name, const QString &versionText)
{
    AccountSetOutcome out;
    out.name = TrimText(name);
    out.fromVersion = TrimText(versionText);
    out.versionNow = out.fromVersion;
    return out;
}

QStringList scriptNames(const QList<TChainStep> &chain)
{
    QStringList names;
    for (const TChainStep &step : chain)
        names << step.script;
    return names;
}

QString scriptStage(const QString &fileName, qsizetype index, qsizetype count)
{
    return QStringLiteral("正在执行 %1（第 %2 个，共 %3 个）").arg(fileName).arg(index + 1).arg(count);
}

// The sentence that ends a failed run's message: what the account set is now (and why it cannot be said).
QString versionAfterFailure(const QString &name, const QString &version, const QString &notDone,
                            const QString &why = {})
{
    if (version.isEmpty()) {
        QString text = DelphiFormat(QStringLiteral("无法读取账套【%0:s】现在的数据版本，%1:s。"), { name, notDone });
        if (!why.isEmpty())
            text += QLatin1Char('\n') + why;
        return text;
    }
    return DelphiFormat(QStringLiteral("账套【%0:s】现在的数据版本为 %1:s，%2:s。"), { name, version, notDone });
}

// The register entry follows what the scripts left; nothing to follow when the version cannot be read (the
// server cannot be reached: the register and the list cannot be read either). registered: whether it did.
QString refreshRegister(const QString &name, QString *why = nullptr, bool *registered = nullptr)
{
    const QString version = ReadDataVersion(name, why);
    bool done = false;
    if (!version.isEmpty()) {
        try {
            done = UpdateSysAccount(name) >= 0;
        } catch (const ServerUnavailable &) {
            // Said below as a register that was not updated; the version read already tells the truth.
        }
    }
    if (registered)
        *registered = done;
    return version;
}

// Reads the list again with the account set selected; what the user is to read when that fails (the list keeps
// its rows then), else an empty text.
QString reloadList(UpgradeFrontEnd &frontEnd, const QString &name)
{
    try {
        frontEnd.listChanged(name);
        return QString();
    } catch (const std::exception &e) {
        return errorText(e);
    }
}

// The pre-flight reads every script whole (hundreds of MB on a long chain): off the window's thread, so the prompt
// paints. The problem found, or the worker's failure to start; empty when every script is ready.
QString checkScripts(UpgradeFrontEnd &frontEnd, ScriptPreflight &preflight, const QStringList &fileNames)
{
    const QString folder = dataFolder();
    bool ready = false;
    try {
        frontEnd.runInBackground([&] { ready = preflight.check(folder, fileNames); });
    } catch (const ToolError &error) {
        return error.message();
    }
    return ready ? QString() : preflight.problem();
}

// The compatibility level before or after a script: the server's refusal is ignored, a time-out or a lost
// connection is a failure of the run like a script's.
QString setLevel90(const QString &name)
{
    try {
        SetCompatibilityLevel90(name);
        return QString();
    } catch (const ServerUnavailable &e) {
        return StepFailureText(QStringLiteral("EXEC sp_dbcmptlevel [%1], 90").arg(name), e.message());
    }
}

// The backup step of a run, after the checks and the pre-flight and before the first script, on the shared
// connection from "master". Nothing is taken when BackupBeforeUpgrade is 0. Returns the text of the error when
// the backup cannot be taken (nothing has run then: the account set is not upgraded), else an empty text.
// stoppable: a stop cancels the backup (nothing has changed while it runs); otherwise the backup runs to its end.
QString takeBackup(AccountSetOutcome &out, UpgradeFrontEnd &frontEnd, RunRecord &record, bool stoppable = false)
{
    out.endedAt = AccountSetOutcome::Backup;
    const QString &name = out.name;
    std::optional<AccountBackup::Taken> backup;
    if (!AccountBackup::enabled())
        return QString();
    frontEnd.stageChanged(QStringLiteral("正在备份账套……"));
    TADOConn *shared = GetADOConn();
    try {
        frontEnd.runInBackground([&] {
            std::optional<MasterConnection> master;
            try {
                master.emplace(*shared);
            } catch (const ToolError &error) {
                throw ToolError(AccountBackup::backupFailedText(name, QString(), error.message()));
            }
            const StoppableStatement stop(stoppable ? shared->CurrConnection() : nullptr);
            backup = AccountBackup(*master).take(name, out.fromVersion);
        });
    } catch (const ToolError &error) {
        record.fail(error.message());
        out.kind = AccountSetOutcome::NotUpgraded;
        return error.message();
    }
    record.setBackup(backup->path, backup->size, backup->milliseconds);
    out.backupFile = backup->path;
    out.backupTime = backup->when;
    return QString();
}

// A stop before the first batch of the chain reached the server: the account set is as it was, not upgraded (a
// backup already taken stays, named in the record).
QString stoppedUnchanged(AccountSetOutcome &out, RunRecord &record)
{
    const QString text = DelphiFormat(kStoppedUnchanged, { out.name });
    out.kind = AccountSetOutcome::NotUpgraded;
    out.script.clear();
    out.batch = 0;
    out.line = 0;
    record.fail(QStringLiteral("未升级：") + text);
    return text;
}

// Keeps the front end's stop live exactly while a script's batches run.
class BatchesRunning
{
public:
    explicit BatchesRunning(UpgradeFrontEnd &frontEnd)
        : m_frontEnd(frontEnd)
    {
        m_frontEnd.scriptBatchesRunning(true);
    }
    ~BatchesRunning() { m_frontEnd.scriptBatchesRunning(false); }
    BatchesRunning(const BatchesRunning &) = delete;
    BatchesRunning &operator=(const BatchesRunning &) = delete;

private:
    UpgradeFrontEnd &m_frontEnd;
};

} // namespace

QString runScript(const QString &database, const ScriptPreflight::Script &script, const QString &stage,
                  UpgradeFrontEnd &frontEnd, RunRecord &record, const QString &operationFailed, int &batchesSent,
                  AccountSetOutcome *place)
{
    frontEnd.stageChanged(stage);
    ScriptRunReport report;
    QElapsedTimer clock;
    clock.start();
    QString failure;
    try {
        bool found = false;
        {
            const BatchesRunning running(frontEnd);
            frontEnd.runInBackground([&] { found = ExecuteSQLFile(database, script.path, &report); });
        }
        // A stop confirmed after the script's last batch ended stops nothing of it: the caller decides whether
        // anything is left to stop.
        if (!found) {
            failure = operationFailed + QStringLiteral("\n找不到脚本 %1。").arg(script.fileName);
            record.fail(failure, script.fileName);
        }
    } catch (const ScriptBatchError &e) {
        failure = e.message();
        record.failAt(e);
        if (place) {
            place->script = e.fileName();
            place->batch = e.batch();
            place->line = e.line();
        }
    } catch (const std::exception &e) {
        // Connecting or reading the script at its turn, or a stop; no batch of this script failed on the server.
        failure = errorText(e);
        record.fail(failure, script.fileName);
        if (place)
            place->script = script.fileName;
    }
    RunRecord::Script &entry = record.addScript(script.fileName, report.sha256);
    entry.batchesRun = report.batchesCompleted;
    entry.durationMs = clock.elapsed();
    entry.messages = report.messages;
    entry.messagesCut = report.messagesCut;
    batchesSent += report.batchesSent;
    return failure;
}

QString AccountSetOutcome::outcomeText() const
{
    switch (kind) {
    case Upgraded:
        return reason.isEmpty() ? QStringLiteral("成功") : QStringLiteral("成功（%1）").arg(reason);
    case NotUpgraded:
        return QStringLiteral("未升级（%1）").arg(reason);
    case Failed:
        break;
    }
    const QString now = versionNow.isEmpty() ? QStringLiteral("现在的数据版本无法读取")
                                             : QStringLiteral("现在的数据版本为 %1").arg(versionNow);
    return QStringLiteral("失败（%1；%2）").arg(reason, now);
}

// What one account set's run leaves for its end: its record, the wait to close, what the list and the way back
// need, and, over a run of several, where the records went.
struct AccountSetUpgrade::Ending
{
    explicit Ending(UpgradeFrontEnd &frontEnd, bool single)
        : frontEnd(frontEnd)
        , single(single)
    {
    }
    ~Ending() { closeWait(); }
    Ending(const Ending &) = delete;
    Ending &operator=(const Ending &) = delete;

    void openWait(const QString &prompt)
    {
        frontEnd.waitBegins(prompt);
        waitOpen = true;
    }
    void closeWait()
    {
        if (waitOpen)
            frontEnd.waitEnds();
        waitOpen = false;
    }
    // Appends the record; returns what a closing box adds about the journal.
    QString journal(const RunRecord &entry)
    {
        QString error;
        const QString path = RunJournal::append(entry, &error);
        if (!path.isEmpty())
            journalPath = path;
        else if (journalError.isEmpty())
            journalError = error;
        return journalNote(path, error, entry.failed());
    }

    UpgradeFrontEnd &frontEnd;
    // A run of one: the way back is offered at once, and its record waits for it.
    const bool single;
    bool waitOpen = false;
    std::optional<RunRecord> record;
    bool reloadList = false; // after a success; the reload's failure is the front end's to report
    bool reloadAfterFailure = false; // after a failure whose version could be read; its failure is dropped
    bool wayBack = false;
    QStringList noWayBack; // the sets this login may not restore, run after the question said so
    QString journalPath;
    QString journalError;
};

namespace {

// The folder the tool's backups go to; empty when none can be found. unread gets the time-out or lost connection
// that kept the server from answering.
QString backupFolder(QString *unread = nullptr)
{
    try {
        MasterConnection master(*GetADOConn());
        return AccountBackup(master).resolveFolder();
    } catch (const ServerUnavailable &e) {
        // A server too slow to answer says nothing about the setting.
        if (unread)
            *unread = e.message();
        return QString();
    } catch (const ToolError &) {
        return QString();
    }
}

// The confirmation's answer to "back up first": where the tool's own backups will go, or that no folder can be
// found (the run would stop at the backup), or that the server did not answer in time.
QString backupFolderLine(const QString &folder, const QString &unread = {})
{
    if (!unread.isEmpty())
        return QStringLiteral("无法读取备份文件夹：") + unread;
    if (folder.isEmpty())
        return QStringLiteral(
            "找不到备份文件夹（CONFIG.INI 的 [SERVER] 节没有设置 BackupFolder，服务器也没有给出默认备份文件夹），"
            "升级会在备份时停止。");
    return QStringLiteral("升级前工具会自动备份账套，备份文件写入：%1").arg(folder);
}

// The account sets of a run that this login could not put back from their backups (RESTORE over a database is
// for sysadmin, dbcreator and its owner): asked before the question, so that it can name them and nothing has
// changed yet. None when backups are off (there is no way back to lose) or when every set may be restored. A set
// whose rights cannot be read counts as one without a way back; a server that does not answer is raised.
QStringList withoutWayBack(const QStringList &names)
{
    QStringList refused;
    if (!AccountBackup::enabled() || names.isEmpty())
        return refused;
    try {
        MasterConnection master(*GetADOConn());
        AccountBackup backup(master);
        for (const QString &name : names) {
            bool may = false;
            try {
                may = backup.mayRestore(name);
            } catch (const ServerUnavailable &) {
                throw;
            } catch (const ToolError &) {
            }
            if (!may)
                refused << name;
        }
    } catch (const ServerUnavailable &) {
        throw; // as a check's: nothing has changed, and the front end says what became of the server
    } catch (const ToolError &) {
        return names;
    }
    return refused;
}

// The question's paragraph on the sets above: what the login lacks and that a failure leaves them without a way
// back. Empty when there are none.
QString withoutWayBackLine(const QStringList &names)
{
    if (names.isEmpty())
        return QString();
    if (names.size() == 1)
        return AccountBackup::noWayBackText(names.first());
    QStringList shown = names.mid(0, kNamesInConfirmation);
    QString list = shown.join(QStringLiteral("、"));
    if (names.size() > kNamesInConfirmation)
        list += QStringLiteral("等");
    return DelphiFormat(QStringLiteral("当前登录没有还原以下 %0:s 个账套的权限（需要 sysadmin 或 dbcreator 服务器角色，"
                                       "或是该数据库的所有者）：%1:s。升级失败时这些账套将无法用备份还原。"),
                        { QString::number(names.size()), list });
}

} // namespace

AccountSetUpgrade::AccountSetUpgrade(const TUpdateFileList &catalogue, UpgradeFrontEnd &frontEnd)
    : m_catalogue(catalogue)
    , m_frontEnd(frontEnd)
{
}

QString AccountSetUpgrade::ConfirmationText(const QList<Account> &accounts, const QString &targetText)
{
    QStringList names;
    for (qsizetype i = 0; i < accounts.size() && i < kNamesInConfirmation; ++i)
        names << TrimText(accounts[i].name);
    QString text = QStringLiteral("是否将选中的 %1 个账套升级为 %2 的账套？").arg(accounts.size()).arg(targetText);
    text += QLatin1Char('\n') + names.join(QStringLiteral("、"));
    if (accounts.size() > kNamesInConfirmation)
        text += QStringLiteral("等");
    // A selection may hold sets already there: they are named, so that nobody expects them to change.
    const double target = versionOf(targetText);
    QStringList already;
    for (const Account &account : accounts) {
        const QString version = TrimText(account.versionText);
        if (!version.isEmpty() && versionOf(version) >= target)
            already << TrimText(account.name);
    }
    if (!already.isEmpty()) {
        text += QStringLiteral("\n其中已是 %1 或更高版本的账套不会升级：").arg(targetText)
            + QStringList(already.mid(0, kNamesInConfirmation)).join(QStringLiteral("、"));
        if (already.size() > kNamesInConfirmation)
            text += QStringLiteral("等");
    }
    return text;
}

AccountSetOutcome AccountSetUpgrade::UpgradeOne(const Account &account, const TUpdateFileInfo &target)
{
    AccountSetOutcome out = untouched(account.name, account.versionText);
    QString question = DelphiFormat(QStringLiteral("是否将账套【%0:s】升级为%1:s的账套？升级前请先备份账套数据。"),
                                    { out.name, target.sVersion });
    // A few catalogue reads: quick enough for the window's thread, and no worker to start before the question.
    if (AccountBackup::enabled()) {
        QString unread;
        const QString folder = backupFolder(&unread);
        question += QLatin1Char('\n') + backupFolderLine(folder, unread);
    }
    // Before anything changes: a login that may back up but not restore learns now that it has no way back.
    const QStringList noWayBack = withoutWayBack({ out.name });
    if (const QString line = withoutWayBackLine(noWayBack); !line.isEmpty())
        question += QLatin1Char('\n') + line;
    if (!m_frontEnd.confirm(question)) {
        out.reason = QStringLiteral("没有确认");
        return out;
    }
    ResetScriptStop();
    Ending ending(m_frontEnd, true);
    ending.noWayBack = noWayBack;
    out = upgradeAccount(account, target, nullptr, ending);
    endSingle(out, ending, QStringLiteral("升级"));
    return out;
}

AccountSetOutcome AccountSetUpgrade::upgradeAccount(const Account &account, const TUpdateFileInfo &target,
                                                    const QList<ScriptPreflight::Script> *checked, Ending &ending)
{
    AccountSetOutcome out = untouched(account.name, account.versionText);
    out.endedAt = AccountSetOutcome::Checks;
    const QString &name = out.name;
    const double current = versionOf(account.versionText);
    RunRecord &record = ending.record.emplace(QStringLiteral("upgrade"), name, out.fromVersion, target.sVersion);
    // A single run's refusal is its box alone; over several, the journal keeps it too. A refused bill query is a
    // failure of the account set, ended the same way.
    auto refuse = [&](const QString &text, const QString &reason) {
        out.reason = reason;
        out.message = text;
        record.fail(out.kind == AccountSetOutcome::Failed ? reason : QStringLiteral("未升级：") + reason);
        record.setDataVersion(out.fromVersion);
        if (!ending.single) {
            out.runId = record.runId();
            ending.journal(record);
        }
        return out;
    };

    // The checks, in the order of the single upgrade; none of them changes anything.
    if (current < 12.0)
        return refuse(QStringLiteral("账套【%1】的版本低于 12.0，不能升级。").arg(name),
                      QStringLiteral("版本低于 12.0，不能升级"));
    if (current >= target.dVersion)
        return refuse(QStringLiteral("账套【%1】已是 %2 或更高的版本。").arg(name, target.sVersion),
                      QStringLiteral("已是 %1 或更高的版本").arg(target.sVersion));
    try {
        if (const CheckRefusal refusal = CheckAccountSetProduct(name))
            return refuse(refusal.text, refusal.reason);
        if (current < 13.0) {
            if (const CheckRefusal refusal = HasUnauditedBills(name))
                return refuse(refusal.text, refusal.reason);
        }
        // T equals 16.5 exactly: the catalogue's own number, found by ParseVersionNumber.
        if (target.dVersion == 16.5) {
            if (const CheckRefusal refusal = HasSimpleOutsourcingBills(name))
                return refuse(refusal.text, refusal.reason);
        }
    } catch (const ServerUnavailable &) {
        throw;
    } catch (const std::exception &e) {
        // A bill query the server refused: a failure of this account set, of which nothing has changed.
        out.kind = AccountSetOutcome::Failed;
        return refuse(errorText(e), QStringLiteral("检查单据时出错：") + oneLine(errorText(e)));
    }

    const QList<TChainStep> chain = UpgradeChain(m_catalogue, current, target);
    QList<ScriptPreflight::Script> scripts;
    QString failure;
    out.kind = AccountSetOutcome::Failed;
    out.endedAt = AccountSetOutcome::Preflight;
    if (checked) {
        // This account set's chain is the end of the run's longest one, checked before the run.
        scripts = checked->mid(checked->size() - chain.size());
    } else {
        ending.openWait(DelphiFormat(QStringLiteral("正在升级账套【%0:s】"), { promptName(name) }));
        // Every script of the chain must open and decode before the first one runs: one that fails half-way
        // leaves the account set between versions.
        ScriptPreflight preflight;
        if (const QString problem = checkScripts(m_frontEnd, preflight, scriptNames(chain)); !problem.isEmpty()) {
            failure = kUpgradeFailed + QLatin1Char('\n') + problem;
            record.fail(failure);
        }
        scripts = preflight.scripts();
    }

    if (failure.isEmpty() && ScriptStopRequested())
        failure = stoppedUnchanged(out, record);
    if (failure.isEmpty()) {
        // Over several account sets a stop during the backup cancels it: nothing has changed, and the run is not
        // held for a copy it will not use. A single run's backup ends first.
        failure = takeBackup(out, m_frontEnd, record, !ending.single);
        if (!failure.isEmpty() && ScriptStopRequested())
            failure = stoppedUnchanged(out, record);
    }
    int batchesSent = 0;
    if (failure.isEmpty())
        out.endedAt = AccountSetOutcome::Chain;
    for (qsizetype i = 0; failure.isEmpty() && i < chain.size(); ++i) {
        // A stop between two scripts: the scripts before ran whole, this one has not begun.
        if (ScriptStopRequested()) {
            failure = DelphiFormat(kStoppedBefore, { scripts[i].fileName });
            record.fail(failure);
            break;
        }
        if (current < 13.5 && chain[i].dVersion >= 14.0) {
            failure = setLevel90(name);
            if (!failure.isEmpty()) {
                record.fail(failure, scripts[i].fileName);
                break;
            }
        }
        failure = runScript(name, scripts[i], scriptStage(scripts[i].fileName, i, chain.size()), m_frontEnd, record,
                            kUpgradeFailed, batchesSent, &out);
    }
    // A stop confirmed after the last batch finished finds nothing left to stop: the chain is complete.
    if (failure.isEmpty() && current < 13.5 && target.dVersion >= 13.5) {
        failure = setLevel90(name);
        if (!failure.isEmpty())
            record.fail(failure);
    }
    if (!failure.isEmpty() && batchesSent == 0 && out.endedAt == AccountSetOutcome::Chain && ScriptStopRequested())
        failure = stoppedUnchanged(out, record);
    // Over several, a script that could not even connect, nothing sent, on a server that no longer takes a new
    // connection: the server is gone and this set was not begun; the run ends there.
    if (!ending.single && !failure.isEmpty() && batchesSent == 0 && out.endedAt == AccountSetOutcome::Chain
        && out.kind == AccountSetOutcome::Failed && !ServerReachable())
        throw ServerUnavailable(failure);
    finish(
        out, record, failure, batchesSent, target.dVersion,
        DelphiFormat(QStringLiteral("升级完成，已成功将账套【%0:s】升级成为%1:s的账套。"), { name, target.sVersion }),
        QStringLiteral("未能升级到 ") + target.sVersion, ending);
    ending.reloadList = out.kind == AccountSetOutcome::Upgraded;
    return out;
}

void AccountSetUpgrade::finish(AccountSetOutcome &out, RunRecord &record, const QString &chainFailure, int batchesSent,
                               double expected, const QString &success, const QString &notDone, Ending &ending)
{
    const QString &name = out.name;
    QString failure = chainFailure;
    if (failure.isEmpty()) {
        out.endedAt = AccountSetOutcome::Done;
        // The server's refusal of the register update keeps the success with its warning; a time-out or a lost
        // connection there ends the run through the failure below.
        bool registered = false;
        try {
            registered = UpdateSysAccount(name) >= 0;
        } catch (const ServerUnavailable &e) {
            failure = StepFailureText(QStringLiteral("Exec MorvexSystem..P_Gbl_UpdateSysAccountVersion"), e.message());
            record.fail(failure);
        }
        // A complete chain is a success only when the version it left reads as the one it was to reach (a script
        // cut short ends quietly); a version that cannot be read is said, and the chain stays a success.
        QString why;
        if (failure.isEmpty())
            out.versionNow = ReadDataVersion(name, &why);
        if (!failure.isEmpty()) {
        } else if (!out.versionNow.isEmpty() && versionOf(out.versionNow) != expected) {
            failure = kVersionNotReached;
            record.fail(failure);
        } else {
            out.kind = AccountSetOutcome::Upgraded;
            if (!registered) {
                out.warning = DelphiFormat(kRegisterNotUpdated, { name });
                out.reason = QStringLiteral("系统数据库中的登记信息未能更新，请点击“同步账套数据”刷新");
            }
            out.message = success;
            if (!out.backupFile.isEmpty())
                out.message += QLatin1Char('\n') + AccountBackup::backupFileLine(out.backupFile);
            if (out.versionNow.isEmpty()) {
                out.message += QLatin1Char('\n') + DelphiFormat(kVersionUnread, { name });
                if (!why.isEmpty())
                    out.message += QLatin1Char('\n') + why;
                out.reason = out.reason.isEmpty() ? QStringLiteral("现在的数据版本无法读取")
                                                  : out.reason + QStringLiteral("；现在的数据版本无法读取");
            }
            record.succeed();
        }
    }
    if (!failure.isEmpty()) {
        if (chainFailure.isEmpty())
            out.kind = AccountSetOutcome::Failed;
        out.reason = oneLine(failure);
        out.message = failure;
        // After some batch ran, the message ends with the version the scripts left, and the register follows it
        // (the list too, once the wait has gone); before that, nothing has changed.
        if (batchesSent == 0) {
            out.versionNow = ReadDataVersion(name);
        } else {
            QString why;
            bool registered = false;
            out.versionNow = refreshRegister(name, &why, &registered);
            ending.reloadAfterFailure = !out.versionNow.isEmpty();
            // A step after the last script can fail with the target reached: the sentence says so, not "not done".
            const bool reached = !out.versionNow.isEmpty() && versionOf(out.versionNow) == expected;
            out.message += QLatin1Char('\n')
                + versionAfterFailure(name, out.versionNow, reached ? QStringLiteral("脚本已全部执行") : notDone, why);
            if (!out.versionNow.isEmpty() && !registered)
                out.message += QLatin1Char('\n') + DelphiFormat(kRegisterNotUpdated, { name });
        }
    }
    record.setDataVersion(out.versionNow);
    // The record is written before any question: a tool ended at the way back's question still leaves it. The way
    // back adds a short record of its own with the same run id.
    out.runId = record.runId();
    out.noWayBack = ending.noWayBack.contains(name);
    // A restore this login may not run is not offered: the message says instead that there is no way back.
    if (!failure.isEmpty() && batchesSent > 0 && out.noWayBack)
        out.message += QLatin1Char('\n') + AccountBackup::noWayBackText(name);
    out.message += ending.journal(record);
    ending.wayBack
        = ending.single && !failure.isEmpty() && !out.backupFile.isEmpty() && batchesSent > 0 && !out.noWayBack;
}

void AccountSetUpgrade::endSingle(AccountSetOutcome &out, Ending &ending, const QString &operation)
{
    // The list is read again once the wait has gone and before the outcome's box; a reload that fails never hides
    // the outcome: its own message follows it.
    ending.closeWait();
    QString reloadFailure;
    if (ending.reloadList || ending.reloadAfterFailure)
        reloadFailure = reloadList(m_frontEnd, out.name);
    m_frontEnd.accountEnded(out);
    if (!reloadFailure.isEmpty())
        m_frontEnd.tell(UpgradeFrontEnd::Tone::Error, reloadFailure);
    // A way back taken moves the version once more: the outcome tells where the account set stands now.
    QString restoredTo;
    if (ending.wayBack
        && WayBack(operation, out.name, out.backupFile, *ending.record, false, out.backupTime, nullptr, &restoredTo))
        out.versionNow = restoredTo;
}

AccountSetUpgrade::RunResult AccountSetUpgrade::UpgradeMany(const QList<Account> &accounts,
                                                            const TUpdateFileInfo &target)
{
    RunResult result;
    QString question = ConfirmationText(accounts, target.sVersion);
    if (AccountBackup::enabled()) {
        // Every account set that gets as far as its backup leaves a file there, and none is deleted: their
        // total must fit on the folder's drive before the first one is taken.
        QStringList backedUp;
        for (const Account &account : accounts) {
            const double current = versionOf(account.versionText);
            if (current >= 12.0 && current < target.dVersion)
                backedUp << TrimText(account.name);
        }
        QString folder;
        QString unread;
        std::optional<BackupSpace> space;
        auto look = [&] {
            folder = backupFolder(&unread);
            if (!folder.isEmpty() && !backedUp.isEmpty())
                space = BackupSpace::measure(folder, backedUp);
        };
        try {
            // One database after another: off the window's thread.
            m_frontEnd.runInBackground(look);
        } catch (const ToolError &) {
            look(); // no worker could start
        }
        question += QLatin1Char('\n') + backupFolderLine(folder, unread);
        if (space && space->tooLittle()) {
            result.spaceShortage = space->refusal();
            return result;
        }
        if (space)
            question += QLatin1Char('\n') + space->line();
    }
    // One question names every set this login could not put back; its answer holds for all of them.
    QStringList toChange;
    for (const Account &account : accounts) {
        const double current = versionOf(account.versionText);
        if (current >= 12.0 && current < target.dVersion)
            toChange << TrimText(account.name);
    }
    result.withoutWayBack = withoutWayBack(toChange);
    if (const QString line = withoutWayBackLine(result.withoutWayBack); !line.isEmpty())
        question += QLatin1Char('\n') + line;
    if (!m_frontEnd.confirm(question)) {
        result.declined = true;
        return result;
    }
    ResetScriptStop();
    const int count = int(accounts.size());
    Ending ending(m_frontEnd, false);
    ending.noWayBack = result.withoutWayBack;
    ending.openWait(QStringLiteral("正在升级选中的 %1 个账套").arg(count));

    // Every account set's chain ends with the same steps, so the longest one holds all the scripts of the run:
    // each is opened and decoded before the first batch of the first account set.
    double lowest = target.dVersion;
    for (const Account &account : accounts) {
        const double current = versionOf(account.versionText);
        if (current >= 12.0)
            lowest = qMin(lowest, current);
    }
    ScriptPreflight preflight;
    if (const QString problem
        = checkScripts(m_frontEnd, preflight, scriptNames(UpgradeChain(m_catalogue, lowest, target)));
        !problem.isEmpty()) {
        result.preflightFailure = kUpgradeFailed + QLatin1Char('\n') + problem;
        for (const Account &account : accounts) {
            RunRecord record(QStringLiteral("upgrade"), TrimText(account.name), TrimText(account.versionText),
                             target.sVersion);
            record.fail(result.preflightFailure);
            record.setDataVersion(TrimText(account.versionText));
            ending.journal(record);
        }
        result.journalPath = ending.journalPath;
        result.journalError = ending.journalError;
        return result;
    }

    QString lostServer;
    bool stopped = false;
    for (int i = 0; i < count; ++i) {
        // 立即停止 ends the set under way and begins no other.
        stopped = stopped || m_frontEnd.stopRequested() || ScriptStopRequested();
        AccountSetOutcome out = untouched(accounts[i].name, accounts[i].versionText);
        if (stopped || !lostServer.isEmpty()) {
            out.reason = lostServer.isEmpty() ? QStringLiteral("已停止，没有开始")
                                              : QStringLiteral("服务器无法连接，没有开始");
            result.outcomes.append(out);
            continue;
        }
        m_frontEnd.accountStarting(i, count, TrimText(accounts[i].name));
        // The last account set's script must not show under the next one's name.
        m_frontEnd.stageChanged(QString());
        m_frontEnd.promptChanged(QStringLiteral("正在升级账套【%1】（第 %2 个，共 %3 个）")
                                     .arg(promptName(TrimText(accounts[i].name)))
                                     .arg(i + 1)
                                     .arg(count));
        try {
            out = upgradeAccount(accounts[i], target, &preflight.scripts(), ending);
        } catch (const ServerUnavailable &e) {
            // Only the checks, which change nothing, and a chain that could not connect let this pass: the account
            // set was never touched.
            out = untouched(accounts[i].name, accounts[i].versionText);
            if (ServerReachable()) {
                // Busy (a statement held past its time), not gone: this account set fails with the time-out and
                // the version it still has; the run goes on.
                out.kind = AccountSetOutcome::Failed;
                out.endedAt = AccountSetOutcome::Checks;
                out.reason = oneLine(e.message());
                out.message = e.message();
                const QString version = ReadDataVersion(out.name);
                if (!version.isEmpty())
                    out.versionNow = version;
                RunRecord record(QStringLiteral("upgrade"), out.name, out.fromVersion, target.sVersion);
                record.fail(e.message());
                record.setDataVersion(out.versionNow);
                out.runId = record.runId();
                ending.journal(record);
            } else {
                // The server cannot be reached on a new connection: this one and the rest are not begun.
                lostServer = e.message();
                out.reason = QStringLiteral("服务器无法连接，没有开始");
            }
        }
        m_frontEnd.accountEnded(out);
        result.outcomes.append(out);
    }
    result.serverLost = lostServer;
    result.journalPath = ending.journalPath;
    result.journalError = ending.journalError;
    return result;
}

AccountSetOutcome AccountSetUpgrade::Repair(const Account &account)
{
    AccountSetOutcome out = untouched(account.name, account.versionText);
    const QString &name = out.name;
    const double current = versionOf(account.versionText);
    if (!m_frontEnd.confirm(
            DelphiFormat(QStringLiteral("是否对账套【%0:s】执行账套修复？修复前请先备份账套数据。"), { name }))) {
        out.reason = QStringLiteral("没有确认");
        return out;
    }
    ResetScriptStop();
    out.endedAt = AccountSetOutcome::Checks;
    if (const CheckRefusal refusal = CheckAccountSetProduct(name)) {
        out.reason = refusal.reason;
        out.message = refusal.text;
        m_frontEnd.accountEnded(out);
        return out;
    }

    Ending ending(m_frontEnd, true);
    RunRecord &record = ending.record.emplace(QStringLiteral("repair"), name, out.fromVersion, out.fromVersion);
    ending.openWait(DelphiFormat(QStringLiteral("正在修复账套【%0:s】"), { promptName(name) }));
    out.kind = AccountSetOutcome::Failed;
    out.endedAt = AccountSetOutcome::Preflight;
    const TUpdateFileInfo *step = FindUpdateStep(m_catalogue, current);
    if (!step || TrimText(step->FullFileName).isEmpty()) {
        // No step has this version: nothing runs and nothing is said, but the journal keeps the attempt.
        out.kind = AccountSetOutcome::NotUpgraded;
        out.reason = QStringLiteral("没有此版本的修复脚本");
        record.fail(QStringLiteral("no script for this version"));
        record.setDataVersion(out.fromVersion);
        RunJournal::append(record, nullptr);
        ending.closeWait();
        m_frontEnd.accountEnded(out);
        return out;
    }
    ScriptPreflight preflight;
    int batchesSent = 0;
    QString failure;
    if (const QString problem = checkScripts(m_frontEnd, preflight, { step->FullFileName }); !problem.isEmpty()) {
        failure = kRepairFailed + QLatin1Char('\n') + problem;
        record.fail(failure);
    } else {
        failure = takeBackup(out, m_frontEnd, record);
    }
    if (failure.isEmpty() && ScriptStopRequested())
        failure = stoppedUnchanged(out, record);
    if (failure.isEmpty()) {
        out.endedAt = AccountSetOutcome::Chain;
        const ScriptPreflight::Script &script = preflight.scripts().first();
        failure = runScript(name, script, scriptStage(script.fileName, 0, 1), m_frontEnd, record, kRepairFailed,
                            batchesSent, &out);
    }
    if (!failure.isEmpty() && batchesSent == 0 && out.endedAt == AccountSetOutcome::Chain && ScriptStopRequested())
        failure = stoppedUnchanged(out, record);
    // Over several, a script that could not even connect, nothing sent, on a server that no longer takes a new
    // connection: the server is gone and this set was not begun; the run ends there.
    if (!ending.single && !failure.isEmpty() && batchesSent == 0 && out.endedAt == AccountSetOutcome::Chain
        && out.kind == AccountSetOutcome::Failed && !ServerReachable())
        throw ServerUnavailable(failure);
    finish(out, record, failure, batchesSent, step->dVersion,
           DelphiFormat(QStringLiteral("账套修复完成，已成功修复账套【%0:s】。"), { name }),
           QStringLiteral("修复没有完成"), ending);
    endSingle(out, ending, QStringLiteral("修复"));
    return out;
}

bool AccountSetUpgrade::WayBack(const QString &operation, const QString &name, const QString &backupPath,
                                RunRecord &record, bool confirmed, const QDateTime &backupTime, QString *said,
                                QString *versionAfter)
{
    QString journalError;
    if (!confirmed && !m_frontEnd.confirm(AccountBackup::restoreQuestion(operation, name, backupPath, backupTime))) {
        record.setRestore(QStringLiteral("declined"));
        RunJournal::appendRestore(record, &journalError);
        if (!journalError.isEmpty())
            m_frontEnd.tell(UpgradeFrontEnd::Tone::Warning, journalError);
        return false;
    }
    AccountBackup::Restored outcome;
    {
        Ending wait(m_frontEnd, true);
        wait.openWait(DelphiFormat(QStringLiteral("正在还原账套【%0:s】"), { promptName(name) }));
        // Never cancelled: a restore cut short leaves the database RESTORING, unusable until restored whole.
        m_frontEnd.stageChanged(QStringLiteral("正在用备份还原账套……（还原不能中途停止）"));
        // The shared connection, from "master" so that the database can be had to itself; a connection of its own
        // when the failure took the shared one down.
        m_frontEnd.runInBackground([&] {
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
    QString reloadFailure;
    if (outcome.ok) {
        const QString version = refreshRegister(name);
        if (!version.isEmpty())
            reloadFailure = reloadList(m_frontEnd, name);
        record.setRestore(QStringLiteral("restored"), outcome.milliseconds);
        record.setDataVersion(version);
        if (versionAfter)
            *versionAfter = version;
        text = AccountBackup::restoredText(name, version);
    } else {
        record.setRestore(QStringLiteral("failed"), outcome.milliseconds, outcome.error);
        text = AccountBackup::restoreFailedText(name, backupPath, outcome);
    }
    const QString journal = RunJournal::appendRestore(record, &journalError);
    text += journalNote(journal, journalError, !outcome.ok);
    if (said) {
        *said = text;
        if (!reloadFailure.isEmpty())
            *said += QLatin1Char('\n') + reloadFailure;
    } else {
        m_frontEnd.tell(outcome.ok ? UpgradeFrontEnd::Tone::Information : UpgradeFrontEnd::Tone::Error, text);
        if (!reloadFailure.isEmpty())
            m_frontEnd.tell(UpgradeFrontEnd::Tone::Error, reloadFailure);
    }
    return outcome.ok;
}

AccountSetOutcome AccountSetUpgrade::RestoreFromBackup(const AccountSetOutcome &failed, const QString &targetText,
                                                       bool askedForAll)
{
    if (failed.kind != AccountSetOutcome::Failed || failed.backupFile.isEmpty())
        return failed;
    // The row shows the version the run left. A database that has moved on since (another run, a user's work) is
    // not put back to the copy from before the upgrade: that would lose work the row knows nothing of.
    if (!failed.versionNow.isEmpty()) {
        QString why;
        const QString now = ReadDataVersion(failed.name, &why);
        if (now != failed.versionNow) {
            AccountSetOutcome unchanged = failed;
            unchanged.restoreText = now.isEmpty()
                ? DelphiFormat(QStringLiteral("无法读取账套【%0:s】现在的数据版本，没有用备份还原它：%1:s"),
                               { failed.name, why })
                : DelphiFormat(QStringLiteral("账套【%0:s】现在的数据版本为 %1:s，不是升级结束时的 %2:s：之后"
                                              "已有改动，没有用升级前的备份还原它。如确需还原，请核实后手动还原"
                                              "备份文件：%3:s"),
                               { failed.name, now, failed.versionNow, failed.backupFile });
            if (!now.isEmpty())
                unchanged.versionNow = now;
            if (!askedForAll)
                m_frontEnd.tell(UpgradeFrontEnd::Tone::Error, unchanged.restoreText);
            return unchanged;
        }
    }
    // The run's record of this account set is written already; the way back completes it under its run id.
    RunRecord record(QStringLiteral("upgrade"), failed.name, failed.fromVersion, targetText);
    if (!failed.runId.isEmpty())
        record.setRunId(failed.runId);
    record.fail(failed.reason);
    record.setBackup(failed.backupFile, -1, 0);
    QString said;
    if (!WayBack(QStringLiteral("升级"), failed.name, failed.backupFile, record, askedForAll, failed.backupTime,
                 askedForAll ? &said : nullptr)) {
        AccountSetOutcome unchanged = failed;
        unchanged.restoreText = said;
        return unchanged;
    }
    AccountSetOutcome restored = failed;
    restored.restoreText = said;
    restored.kind = AccountSetOutcome::NotUpgraded;
    restored.reason = QStringLiteral("已用升级前的备份还原");
    restored.versionNow = ReadDataVersion(failed.name);
    return restored;
}

QString AccountSetUpgrade::SummaryText(const QList<AccountSetOutcome> &outcomes)
{
    QString text = QStringLiteral("账套名称\t原版本\t结果\t现在的版本\t备份文件\n");
    for (const AccountSetOutcome &o : outcomes) {
        text += QStringList { oneLine(o.name), o.fromVersion, o.outcomeText(), o.versionNow, o.backupFile }.join(
                    QLatin1Char('\t'))
            + QLatin1Char('\n');
    }
    return text;
}
