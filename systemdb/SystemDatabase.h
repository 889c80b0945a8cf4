#pragma once

#include "db/ResultTable.h"

#include <QString>
#include <functional>

class QWidget;

// Provisioning and patching of the system database and the rebuild of its register of account sets, on the
// shared connection, with the progress form.

// After every login: restores a missing system database (and registers the server's databases), or patches an
// existing one below the patch level. Errors of the queries, the truncation and the registrations pass on.
void InitializeSystemDatabase(QWidget *mainWindow = nullptr);

// True when the restore statement ran; false after its own error box. Raises the restore's user message when
// reconnecting or restoring fails.
bool RestoreSystemDatabase();

// True when no patch was needed or the patch script ran; false after an error box.
bool PatchSystemDatabase();

// Empties the register and registers every database of the list, as one transaction: a failure leaves the
// previous register as it was. The progress bar shows position k, k + 1, ... for the registrations.
void RebuildAccountRegister(ResultTable &databases, int k);

// The synchronization button: restore when missing, rebuild the register, then refill the list.
void SynchronizeAccountRegister(const std::function<void()> &refillList, QWidget *mainWindow = nullptr);

inline const QString kAccountDatabaseListSql
    = QStringLiteral(" SELECT [Name] FROM master..sysdatabases  Where [Name] not in ('master', 'tempdb', 'model', "
                     "'msdb', 'MorvexSystem')  Order BY DbId");
