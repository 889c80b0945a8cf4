#pragma once

#include "upgrade/AccountBackup.h"
#include "upgrade/ScriptPreflight.h"
#include "upgrade/UpdateCatalogue.h"

#include <QString>
#include <functional>
#include <optional>

class QWidget;
class RunRecord;
class WaitPrompt;

// The upgrade and the repair of one account set, from the values the main page shows to the messages at the
// end. The window hands in what it reads from its controls and how to reload its list.
class TAccountSetOperations
{
public:
    using RefreshList = std::function<void(const QString &selectName)>;

    TAccountSetOperations(const TUpdateFileList &chain, RefreshList refreshList, QWidget *mainWindow);

    // targetValue: the selected target item's value ("16.5"); targetText: its displayed text; currentText: the
    // account set's version cell; accountName: its name cell.
    void Upgrade(const QString &targetValue, const QString &targetText, const QString &currentText,
                 const QString &accountName);
    void Repair(const QString &currentText, const QString &accountName);

    // What a run does once it has stopped after some batch ran: reads the account set's 'DataVersion' again,
    // refreshes its register entry and reloads the list with it selected, so that the grid and the register show
    // what the scripts left. Returns the version read, empty when the server could not tell it.
    QString RefreshAfterFailure(const QString &accountName);
    // The same in two halves, for a caller whose wait prompt is still up: the list's reload can show a box, so it
    // waits until the prompt has gone. ReloadAfterFailure is for a version that could be read.
    static QString RefreshRegisterAfterFailure(const QString &accountName);
    void ReloadAfterFailure(const QString &accountName);

    // The steps of the chain from current (exclusive) to target (inclusive), in order, each with the script it
    // runs: the full script at the target, the simple one before it.
    struct ChainStep
    {
        double dVersion;
        QString script;
    };
    QList<ChainStep> UpgradeChain(double current, double target) const;

    // After a run that failed past its backup: asks whether to put the backup back and does so, then writes the
    // run's record, which waited so that it holds the restore too, and says what became of it. True when the
    // backup was put back.
    bool WayBack(const QString &operation, const QString &name, const QString &backupPath, RunRecord &record);

private:
    const TUpdateFileList &m_chain;
    RefreshList m_refreshList;
    QWidget *m_mainWindow;
};

// Runs one script of a run, already checked by the pre-flight, under the stage line and notes it in the record.
// Returns the text the user reads when it fails (the operation's own error text when the file has vanished),
// empty when it ran to its end. batchesSent counts every batch that reached the server.
QString runScript(const QString &name, const ScriptPreflight::Script &script, qsizetype index, qsizetype count,
                  WaitPrompt &prompt, RunRecord &record, const QString &operationFailed, int &batchesSent);

// The backup step of a run, after the checks and the pre-flight and before the first script, on the shared
// connection from "master". Nothing is taken when BackupBeforeUpgrade is 0. Returns the text of the error box when
// the backup cannot be taken (nothing has run then), else an empty text.
QString takeBackup(const QString &name, const QString &versionText, WaitPrompt &prompt, RunRecord &record,
                   std::optional<AccountBackup::Taken> &backup);
