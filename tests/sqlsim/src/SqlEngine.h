#pragma once

#include "Model.h"
#include "TdsWriter.h"

#include <optional>
#include <vector>

struct SqlError
{
    quint32 number = 50000;
    quint8 severity = 16;
    quint8 state = 1;
    QString message;
    bool abortsBatch = false; // as SQL Server's compile-time errors: nothing more of the batch runs
};

struct Session;

// The server's logged-in connections as a statement needs them: who is in a database (SINGLE_USER, RESTORE's
// exclusive access) and dropping one (ROLLBACK IMMEDIATE). Used under the model's lock.
class ConnectionList
{
public:
    virtual ~ConnectionList() = default;
    virtual std::vector<Session *> sessions() = 0; // this connection's own session included
    virtual void drop(Session &session) = 0; // closes its socket; its transaction must be rolled back first
};

// What one client connection carries from batch to batch.
struct Session
{
    int connection = 0;
    QString database = QStringLiteral("master");
    int trancount = 0;
    std::optional<Model> snapshot; // the model as it was at the outermost BEGIN TRANSACTION
    QString serverName = QStringLiteral("SQLSIM");
    bool trace = false; // report statements that were skipped as not understood (stderr)
    ConnectionList *connections = nullptr;
    bool dropped = false; // by another connection's ALTER DATABASE ... WITH ROLLBACK IMMEDIATE
};

// Runs one batch against the model and writes the reply's tokens; true when no error above severity 10 was
// raised. The caller holds the model's lock.
bool runBatch(Model &model, Session &session, TdsWriter &out, const QString &sql);

// Whether another connection keeps a single-user database for itself, so this one cannot enter it (error 924).
bool heldByAnother(const Model &model, const Session &session, const QString &database);

void beginTransaction(Model &model, Session &session);
bool commitTransaction(Session &session); // false when no transaction is open
bool rollbackTransaction(Model &model, Session &session); // restores the snapshot; false when none is open
