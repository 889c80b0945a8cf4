#pragma once

#include "upgrade/ScriptPreflight.h"
#include "upgrade/UpdateCatalogue.h"

#include <QList>
#include <QString>
#include <atomic>
#include <functional>
#include <optional>

class QWidget;
class RunRecord;
class WaitPrompt;

// The upgrade of several account sets to one target in a single run: each one in the order given, with the checks
// of a single upgrade made quietly, then its chain. Nothing interrupts the run with a box: a refusal or a failure
// is recorded and the run goes on with the next account set. A stop request is honoured between account sets
// only; a chain is never cut in the middle. This class shows no summary and reloads no list: it returns what
// happened, and the caller shows it.
class BatchUpgrade
{
public:
    struct Account
    {
        QString name; // the grid's name cell
        QString versionText; // the grid's version cell
    };

    struct Outcome
    {
        enum Kind { Upgraded, NotUpgraded, Failed };
        QString name;
        QString fromVersion;
        Kind kind = NotUpgraded;
        // Why it was not upgraded; what failed, naming the script, the batch and the line where one failed; a
        // note on a success.
        QString reason;
        QString versionNow; // the 'DataVersion' read at the end; empty when it could not be read
        QString backupFile; // the copy taken before the chain ran; empty when none was taken

        // "成功", "未升级（…）" or "失败（…）", as the summary shows it.
        QString outcomeText() const;
    };

    // Called before each account set starts, with its index and the number of account sets.
    using Progress = std::function<void(int index, int count)>;

    BatchUpgrade(const TUpdateFileList &chain, QWidget *mainWindow);

    // The one confirmation of a run: the count, the target and at most 20 names, then "等".
    static QString ConfirmationText(const QList<Account> &accounts, const QString &targetText);

    // The whole operation behind the upgrade button with several account sets selected: the warning when no
    // target is chosen, the one confirmation, then Run. Nothing when the user declines.
    std::optional<QList<Outcome>> Upgrade(const QList<Account> &accounts, const QString &targetValue,
                                          const QString &targetText);

    // Runs the whole list under the wait prompt. targetValue and targetText as the target box shows them. When a
    // script of the run cannot be read, nothing is sent and the result is empty: PreflightProblem says why.
    QList<Outcome> Run(const QList<Account> &accounts, const QString &targetValue, const QString &targetText);

    // Asks the run to end once the account set under way is done. Any thread; also before Run.
    void RequestStop();
    bool StopRequested() const;

    void setProgress(Progress progress) { m_progress = std::move(progress); }

    // After Run: the script that stopped the run before it began, with the cause; empty when none did.
    const QString &PreflightProblem() const { return m_preflightProblem; }
    // After Run: the journal that holds the run's records, or the sentence saying it could not be written.
    const QString &JournalPath() const { return m_journalPath; }
    const QString &JournalError() const { return m_journalError; }

    // Puts a failed account set back as its backup holds it, after asking (the way back of a single upgrade): the
    // register and the list follow. Returns its new row: not upgraded, restored; the same row when nothing was
    // restored.
    Outcome RestoreFromBackup(const Outcome &failed, const QString &targetText,
                              const std::function<void(const QString &selectName)> &refreshList);

    // The whole summary as plain text, one line per account set, fields separated by tabs, with a heading line.
    static QString SummaryText(const QList<Outcome> &outcomes);

private:
    Outcome upgradeOne(const Account &account, double target, const QString &targetText,
                       const QList<ScriptPreflight::Script> &checked, WaitPrompt &prompt);
    void journal(const RunRecord &record);

    const TUpdateFileList &m_chain;
    QWidget *m_mainWindow;
    Progress m_progress;
    std::atomic<bool> m_stop { false };
    QString m_preflightProblem;
    QString m_journalPath;
    QString m_journalError;
};
