#pragma once

#include "upgrade/UpdateCatalogue.h"

#include <QList>
#include <QString>
#include <atomic>
#include <functional>
#include <optional>

class QWidget;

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
        QString reason; // why it was not upgraded, or what failed
        QString script; // the failing script, when one failed
        int batch = 0; // its batch, from 1; 0 when no batch is named
        int line = 0; // the line of the script file, from 1; 0 when unknown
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

    // Runs the whole list under the wait prompt. targetValue and targetText as the target box shows them.
    QList<Outcome> Run(const QList<Account> &accounts, const QString &targetValue, const QString &targetText);

    // Asks the run to end once the account set under way is done. Any thread; also before Run.
    void RequestStop();
    bool StopRequested() const;

    void setProgress(Progress progress) { m_progress = std::move(progress); }

    // The whole summary as plain text, one line per account set, fields separated by tabs, with a heading line.
    static QString SummaryText(const QList<Outcome> &outcomes);

private:
    Outcome upgradeOne(const Account &account, double target, const QString &targetText);

    const TUpdateFileList &m_chain;
    QWidget *m_mainWindow;
    Progress m_progress;
    std::atomic<bool> m_stop { false };
};
