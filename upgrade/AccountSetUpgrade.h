#pragma once

#include "upgrade/ScriptPreflight.h"
#include "upgrade/UpdateCatalogue.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

class RunRecord;
class UpgradeFrontEnd;

// How the upgrade or the repair of one account set ended.
struct AccountSetOutcome
{
    enum Kind { Upgraded, NotUpgraded, Failed };
    // The step the run ended at; Done after a complete chain.
    enum Step { Confirmation, Checks, Preflight, Backup, Chain, Done };

    QString name;
    QString fromVersion;
    Kind kind = NotUpgraded;
    Step endedAt = Confirmation;
    // In a few words on one line, as a summary row shows it: why it was not upgraded, what failed, or a note on a
    // success.
    QString reason;
    // The whole text of the single run's closing box: the refusal, the failure with the version now and the
    // journal, or the success with the backup file. Empty when the run was declined.
    QString message;
    QString warning; // a success whose register entry could not be updated says so apart
    QString versionNow; // the 'DataVersion' read at the end; empty when it could not be read
    QString backupFile; // the copy taken before the chain ran; empty when none was taken
    QDateTime backupTime; // when that copy began
    QString runId; // the journal record's run id; a later way back's record carries it too
    QString restoreText; // what a way back asked for later from the summary said
    bool noWayBack = false; // the login may not restore this account set: no way back is offered
    // Where a failing script batch stopped the run; empty / 0 when none did.
    QString script;
    int batch = 0;
    int line = 0;

    // "成功", "未升级（…）" or "失败（…）", as the summary shows it.
    QString outcomeText() const;
};

// The upgrade of account sets to one target, the repair of one, and the way back from a backup: every step in
// one place, from the checks through the backup, the chain, the compatibility level, the register and the
// version read back to the journal's record. It asks and tells only through its front end and never opens a
// window; the window and the command line are two front ends of it. It does not reload any list itself nor
// decide how an outcome reads on the screen.
class AccountSetUpgrade
{
public:
    struct Account
    {
        QString name; // as listed; trimmed here
        QString versionText; // the listed version
    };

    AccountSetUpgrade(const TUpdateFileList &catalogue, UpgradeFrontEnd &frontEnd);

    // One account set, as the upgrade button does it: the confirmation, the checks, then the run under the wait;
    // once the wait has gone the list is reloaded, the outcome handed to the front end, and the way back offered
    // when the run failed after its backup and some batch. A server that is lost raises ServerUnavailable.
    AccountSetOutcome UpgradeOne(const Account &account, const TUpdateFileInfo &target);

    struct RunResult
    {
        bool declined = false;
        // A script of the run that cannot be read stops it before anything is sent: the whole error text.
        QString preflightFailure;
        // The backups would not fit on the backup folder's drive: the whole refusal. Nothing was asked or changed.
        QString spaceShortage;
        QList<AccountSetOutcome> outcomes;
        QString journalPath; // the journal that holds the run's records
        QString journalError; // the sentence saying it could not be written
        QString serverLost; // the message of a server lost during the run; the rest were not begun
        // The sets the question named as ones this login could not put back from their backups.
        QStringList withoutWayBack;
    };
    // Several account sets in one run: one confirmation (refused without asking when the backups would not fit
    // on the backup folder's drive), the pre-flight of every script, then each account set in
    // the order given, its checks answered in the outcome instead of a box. A stop asked for is honoured between
    // account sets; a lost server ends the run there. Nothing is reloaded: the caller shows the outcomes.
    RunResult UpgradeMany(const QList<Account> &accounts, const TUpdateFileInfo &target);

    // The repair of one account set: the full script of its own version once more.
    AccountSetOutcome Repair(const Account &account);

    // After a run that failed past its backup, whose record is written already: asks whether to put the backup
    // back (saying what that costs since backupTime) and does so, then appends the short record of the restore's
    // outcome under the run's id and tells what became of it. True when the backup was put back. confirmed: the
    // user agreed already (one question naming several account sets), so nothing is asked here.
    // With `said`, what the way back has to say goes there instead of into a box of its own. versionAfter gets the
    // version read once the backup is back (empty when it cannot be read).
    bool WayBack(const QString &operation, const QString &name, const QString &backupPath, RunRecord &record,
                 bool confirmed = false, const QDateTime &backupTime = {}, QString *said = nullptr,
                 QString *versionAfter = nullptr);
    // The way back for a failed row of a run over several account sets, later. Returns its new row: not upgraded,
    // restored; the same row when nothing was restored. Refused when the database is no longer at the version the
    // row shows. `askedForAll`: one question named every row restored now, and each row's outcome goes into its
    // restoreText for one closing box rather than a box each.
    AccountSetOutcome RestoreFromBackup(const AccountSetOutcome &failed, const QString &targetText,
                                        bool askedForAll = false);

    // The one confirmation of a run over several: the count, the target and at most 20 names, then "等".
    static QString ConfirmationText(const QList<Account> &accounts, const QString &targetText);
    // The whole summary as plain text, one line per account set, fields separated by tabs, with a heading line.
    static QString SummaryText(const QList<AccountSetOutcome> &outcomes);

private:
    struct Ending;
    AccountSetOutcome upgradeAccount(const Account &account, const TUpdateFileInfo &target,
                                     const QList<ScriptPreflight::Script> *checked, Ending &ending);
    // expected: the version a complete chain must leave, as ParseVersionNumber reads it.
    void finish(AccountSetOutcome &out, RunRecord &record, const QString &chainFailure, int batchesSent,
                double expected, const QString &success, const QString &notDone, Ending &ending);
    void endSingle(AccountSetOutcome &out, Ending &ending, const QString &operation);

    const TUpdateFileList &m_catalogue;
    UpgradeFrontEnd &m_frontEnd;
};

// Runs one script, already checked by the pre-flight, and notes it in the record: the stage line first, the
// batches off this thread, a stop through StopRunningScript. Returns the text the user reads when it fails (the
// operation's own error text when the file has vanished), empty when it ran to its end. batchesSent counts every
// batch that reached the server; place, when given, gets the script, batch and line where it failed. The upgrade, the
// repair and the system database's patch all run scripts so.
QString runScript(const QString &database, const ScriptPreflight::Script &script, const QString &stage,
                  UpgradeFrontEnd &frontEnd, RunRecord &record, const QString &operationFailed, int &batchesSent,
                  AccountSetOutcome *place = nullptr);
