#pragma once

#include "db/ResultTable.h"
#include "upgrade/UpgradeFrontEnd.h"

#include <QString>
#include <functional>

// What provisioning asks of whoever started it, beyond an upgrade's front end: the progress form. An error ends
// the operation through tell(Error, …), which takes the progress down first.
class ProvisioningFrontEnd : public UpgradeFrontEnd
{
public:
    // Shows the progress with its start text alone, at position 0 of maximum 1.
    virtual void progressBegins() = 0;
    virtual int progressCount() = 0;
    virtual void setProgressCount(int count) = 0;
    virtual void setProgressIndex(int index) = 0;
    virtual void setProgressText(const QString &text) = 0;
    virtual void progressEnds() = 0;

    bool confirm(const QString &) override { return false; }
    void waitBegins(const QString &) override { }
    void promptChanged(const QString &) override { }
    void stageChanged(const QString &) override { }
    void waitEnds() override { }
};

// Provisioning and patching of the system database and the rebuild of its register of account sets, on the
// shared connection, with the progress. Nothing here opens a window: everything goes through the front end.

// After every login: restores a missing system database (and registers the server's databases), or patches an
// existing one below the patch level. Errors of the queries, the truncation and the registrations pass on.
void InitializeSystemDatabase(ProvisioningFrontEnd &frontEnd);

// True when the restore statement ran; false after its own error box. Raises the restore's user message when
// reconnecting or restoring fails.
bool RestoreSystemDatabase(ProvisioningFrontEnd &frontEnd);

// True when no patch was needed or the patch script ran; false after an error box.
bool PatchSystemDatabase(ProvisioningFrontEnd &frontEnd);

// Empties the register and registers every database of the list, as one transaction: a failure leaves the
// previous register as it was. The progress bar shows position k, k + 1, ... for the registrations.
void RebuildAccountRegister(ResultTable &databases, int k, ProvisioningFrontEnd &frontEnd);

// The synchronization button: restore when missing, rebuild the register, then refill the list.
void SynchronizeAccountRegister(const std::function<void()> &refillList, ProvisioningFrontEnd &frontEnd);

inline const QString kAccountDatabaseListSql
    = QStringLiteral(" SELECT [Name] FROM master..sysdatabases  Where [Name] not in ('master', 'tempdb', 'model', "
                     "'msdb', 'MorvexSystem')  Order BY DbId");
