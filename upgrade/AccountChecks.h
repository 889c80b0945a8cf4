#pragma once

#include "db/ResultTable.h"

#include <QString>

// Checks and register updates on the shared connection. Each one that changes the current database switches it
// back to the one it found, on every path. None of them shows anything: a check returns its refusal.

class TADOConn;

// Notes the shared connection's current database and switches back to it when the scope ends.
class CurrentDatabaseGuard
{
public:
    explicit CurrentDatabaseGuard(TADOConn *connection);
    ~CurrentDatabaseGuard();
    CurrentDatabaseGuard(const CurrentDatabaseGuard &) = delete;
    CurrentDatabaseGuard &operator=(const CurrentDatabaseGuard &) = delete;

private:
    TADOConn *m_connection;
    QString m_database;
};

// Why a check refuses an account set: the sentence a message box shows and the few words a summary row shows.
// Empty when the check lets it pass.
struct CheckRefusal
{
    QString text;
    QString reason;
    explicit operator bool() const { return !text.isEmpty(); }
};

// A refusal when the database is not an account set of a supported product; any error counts as one.
CheckRefusal CheckAccountSetProduct(const QString &AccountName);
// The Subvalue of the first row whose Subname equals Key (ASCII letters compared in lower case); empty if none.
QString GetSubValue(ResultTable &table, const QString &Key);
// A refusal when the account set still holds unaudited bills. Query errors pass on.
CheckRefusal HasUnauditedBills(const QString &AccountName);
// A refusal when the account set holds simple outsourced-processing bills. Query errors pass on.
CheckRefusal HasSimpleOutsourcingBills(const QString &AccountName);
// The server's refusal is ignored: the upgrade goes on. A time-out or a lost connection (ServerUnavailable) is no
// refusal and passes on.
void SetCompatibilityLevel90(const QString &AccountName);
// 1 when the register was updated, -1 when the server refused a statement; shows nothing. A time-out or a lost
// connection (ServerUnavailable) passes on: the register may or may not have been updated.
int UpdateSysAccount(const QString &AccountName);
// The account set's own 'DataVersion' (T_Gbl_SysdataCw), trimmed; empty when it cannot be read, and then why
// (the server's or the time-out's text) in *why when given. Shows nothing.
QString ReadDataVersion(const QString &AccountName, QString *why = nullptr);
// Whether the server answers a new connection made with the stored settings within kReachableSeconds: what tells
// a server that is gone from one that is only busy.
bool ServerReachable();
inline constexpr int kReachableSeconds = 15;
// A statement of a step that raised ServerUnavailable, in the text the user reads: which statement, then the
// time-out's or the lost connection's own text (which says how long).
QString StepFailureText(const QString &statement, const QString &error);

inline const int kAcceptedProductCodes[] = { 680, 880, 2680, 3680, 4680, 5680, 6680 };
