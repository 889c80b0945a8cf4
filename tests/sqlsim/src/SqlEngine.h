#pragma once

#include "Model.h"
#include "Rpc.h"
#include "TdsWriter.h"

#include <QSet>

#include <functional>
#include <map>
#include <optional>
#include <vector>

struct SqlError
{
    quint32 number = 50000;
    quint8 severity = 16;
    quint8 state = 1;
    QString message;
    bool abortsBatch = false; // as SQL Server's compile-time errors: nothing more of the batch runs
    bool undone = false; // the failed statement's own changes were undone already
};

struct Session;

enum class LockWait {
    Granted, // the holder's transaction ended
    TimedOut, // SET LOCK_TIMEOUT ran out: error 1222
    Cancelled, // the client sent an attention meanwhile
    Gone, // the client went away, or the session was dropped meanwhile
};

// The server's logged-in connections as a statement needs them: who is in a database (SINGLE_USER, RESTORE's
// exclusive access), dropping one (ROLLBACK IMMEDIATE) and waiting on another's row lock. Used under the model's
// lock.
class ConnectionList
{
public:
    virtual ~ConnectionList() = default;
    virtual std::vector<Session *> sessions() = 0; // this connection's own session included
    virtual void drop(Session &session) = 0; // closes its socket; its transaction must be rolled back first
    // Lets the model go while blocked() holds, as a statement waits on another transaction's lock; takes it back
    // before it returns. timeoutMs < 0 waits without end.
    virtual LockWait waitForLock(Session &waiter, const std::function<bool()> &blocked, int timeoutMs) = 0;
};

// One change an open transaction (or the statement under way) made, undone in reverse order on rollback.
using UndoStep = std::function<void(Model &)>;

// What one client connection carries from batch to batch.
struct Session
{
    int connection = 0;
    QString database = QStringLiteral("master");
    QString loginDatabase = QStringLiteral("master"); // where RESETCONNECTION takes the session back to
    int trancount = 0;
    quint64 transaction = 0; // the open transaction's descriptor (ENVCHANGE 8), 0 when none is open
    QString transactionName; // of the outermost BEGIN TRANSACTION, the one name ROLLBACK TRANSACTION takes
    std::vector<UndoStep> undo; // what the open transaction changed, oldest first
    std::vector<std::pair<QString, size_t>> savepoints; // SAVE TRANSACTION name and the undo log's length then
    QSet<quint64> locks; // the rows (Table::rowIds) the open transaction changed; others' writes to them wait
    Session *waitingFor = nullptr; // whose lock this session waits on (deadlock detection)
    int lockTimeout = -1; // SET LOCK_TIMEOUT, milliseconds; -1 waits without end
    QString batch; // the text of the request under way, for the server's log while it waits
    bool attention = false; // an attention ended the request under way while it waited: its reply acknowledges it
    bool lost = false; // the client went away while the request waited
    bool nocount = false; // SET NOCOUNT ON: the DONE tokens of statements carry no row count
    std::map<int, std::pair<QString, QString>> prepared; // sp_prepare's handles: parameter definitions, statement
    int lastPrepared = 0;
    QString serverName = QStringLiteral("SQLSIM");
    QString login; // as the login named itself, and the client's host and program (sys.sysprocesses)
    QString hostName;
    QString programName;
    bool failRestore = false; // a fault rule's: this batch's RESTORE DATABASE stops part-way
    bool trace = false; // report statements that were skipped as not understood (stderr)
    ConnectionList *connections = nullptr;
    bool dropped = false; // by another connection's ALTER DATABASE ... WITH ROLLBACK IMMEDIATE
};

// Runs one batch against the model and writes the reply's tokens; true when no error above severity 10 was
// raised. The caller holds the model's lock.
bool runBatch(Model &model, Session &session, TdsWriter &out, const QString &sql);

// Runs one remote procedure call (sp_executesql, sp_prepare, sp_execute, sp_prepexec, sp_unprepare, or a
// procedure by name) and writes its reply: the statements' results with DONEINPROC, RETURNSTATUS, the output
// parameters (RETURNVALUE) and DONEPROC. The caller holds the model's lock.
bool runRpc(Model &model, Session &session, TdsWriter &out, const RpcCall &call);
// SQL Server's refusal to open an OFFLINE (942) or RESTORING (927) database, for USE, a login and a name in it.
std::optional<SqlError> cannotOpen(const Database &db);

// Whether the login has a user in the database (or is sysadmin, its owner, or the database lets guests in): 916
// for USE, 4060 at login.
bool mayEnter(const Model &model, const QString &login, const Database &db);

// Whether another connection keeps a single-user database for itself, so this one cannot enter it (error 924).
bool heldByAnother(const Model &model, const Session &session, const QString &database);

// The transaction calls, as BEGIN/COMMIT/ROLLBACK TRANSACTION and the transaction-manager request make them. Each
// writes the ENVCHANGE that SQL Server sends when the outermost transaction begins (8), commits (9) or rolls back
// (10) when out is given.
void beginTransaction(Session &session, TdsWriter *out, const QString &name = QString());
bool commitTransaction(Session &session, TdsWriter *out); // false when no transaction is open
// Undoes this session's changes only, newest first, and frees its locks; false when no transaction is open.
bool rollbackTransaction(Model &model, Session &session, TdsWriter *out);
