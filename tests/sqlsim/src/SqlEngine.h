#pragma once

#include "Model.h"
#include "TdsWriter.h"

#include <optional>

struct SqlError
{
    quint32 number = 50000;
    quint8 severity = 16;
    quint8 state = 1;
    QString message;
    bool abortsBatch = false; // as SQL Server's compile-time errors: nothing more of the batch runs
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
};

// Runs one batch against the model and writes the reply's tokens; true when no error above severity 10 was
// raised. The caller holds the model's lock.
bool runBatch(Model &model, Session &session, TdsWriter &out, const QString &sql);

void beginTransaction(Model &model, Session &session);
bool commitTransaction(Session &session); // false when no transaction is open
bool rollbackTransaction(Model &model, Session &session); // restores the snapshot; false when none is open
