#pragma once

#include "db/ResultTable.h"

#include <QString>

// The account sets the system database registers (columns AccName and VersionNo), on the shared connection in
// "master". Returns the text the user reads when the register cannot be read (the system database is not the
// product's); empty when it was read. A lost server raises ServerUnavailable.
QString LoadAccountsInfo(ResultTable &table);

// What provisioning would change after a login, found before it runs: a front end that must not change the
// server unasked (the command line without --yes) asks this first.
enum class SystemDatabaseChange { None, Restore, Patch };
SystemDatabaseChange PendingSystemDatabaseChange();

// Whether the system database is below the patch level; errors of the query pass on.
bool SystemDatabasePatchNeeded();
