#pragma once

#include "db/ResultTable.h"

#include <QString>

// Checks and register updates on the shared connection. Each one that changes the current database switches it
// back to the one it found, on every path.

// True when the database is an account set of a supported product; otherwise shows the error box itself.
bool CheckAccountSetProduct(const QString &AccountName);
// The Subvalue of the first row whose Subname equals Key (ASCII letters compared in lower case); empty if none.
QString GetSubValue(ResultTable &table, const QString &Key);
// True, after showing an error box, when the account set still holds unaudited bills. Query errors pass on.
bool HasUnauditedBills(const QString &AccountName);
// True, after showing an error box, when the account set holds simple outsourced-processing bills.
bool HasSimpleOutsourcingBills(const QString &AccountName);
// The same checks without a box, for a run over many account sets: the reason in a few words when the account set
// must not be upgraded, empty when it may. The product check treats any error as a refusal; the bill checks pass
// query errors on, as above.
QString ProductRefusal(const QString &AccountName);
QString UnauditedBillsRefusal(const QString &AccountName);
QString SimpleOutsourcingBillsRefusal(const QString &AccountName);
// Failures are ignored: the upgrade goes on.
void SetCompatibilityLevel90(const QString &AccountName);
// 1 when the register was updated, -1 when a statement failed; shows nothing.
int UpdateSysAccount(const QString &AccountName);
// The account set's own 'DataVersion' (T_Gbl_SysdataCw), trimmed; empty when it cannot be read. Shows nothing.
QString ReadDataVersion(const QString &AccountName);

inline const int kAcceptedProductCodes[] = { 680, 880, 2680, 3680, 4680, 5680, 6680 };
