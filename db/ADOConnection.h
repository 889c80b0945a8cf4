#pragma once

#include "db/OdbcConnection.h"
#include "db/ResultTable.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>

enum TAgentStatus { asRunning, asUnknown, asStopped, asUnconnected };

// The wrapper of one SQL Server connection made with the stored settings. It shows nothing; every failure is
// raised (ToolError / DbError) and the caller decides what the user sees.
// Every statement gets the time limit of commandTimeoutSeconds(); one that runs out raises ServerUnavailable with
// the time-out message. A connection of its own found lost is made again from the stored settings once, and the
// statement repeated when no transaction was open (the reconnect waits reconnectTimeoutSeconds() for the server);
// when that fails, ServerUnavailable says the connection is lost.
class TADOConn
{
public:
    // Makes a connection and connects with the stored settings; raises when that fails.
    TADOConn();
    struct Bare
    {
    };
    // Without a connection (for lending one through setCurrConnection).
    explicit TADOConn(Bare);
    ~TADOConn();
    TADOConn(const TADOConn &) = delete;
    TADOConn &operator=(const TADOConn &) = delete;

    bool ConnectDB();
    qint64 ExecuteSQL(const QString &szSQL);
    qint64 ExecuteSQL(const QString &format, const QVariantList &args);
    // As ExecuteSQL, without the time limit: for a statement that takes as long as its data (a backup, a restore).
    qint64 ExecuteLongSQL(const QString &szSQL);
    int OpenSQL(const QString &szSQL, ResultTable &ADataSet);
    int OpenSQL(const QString &format, const QVariantList &args, ResultTable &ADataSet);
    QVariant GetValueFromSQL(const QString &szSQL);
    QVariant GetValueFromSQL(const QString &format, const QVariantList &args);
    int ExecuteProcByName(const QString &procName, const QStringList &paramNames, const QVariantList &paramValues);
    int OpenProcByName(const QString &procName, const QStringList &paramNames, const QVariantList &paramValues,
                       ResultTable &ADataSet);
    int BeginTrans();
    int CommitTrans();
    int RollBackTrans();
    bool ChangeDB(const QString &szDBName);
    bool CheckTableExists(const QString &szName);
    bool CheckProcedureExists(const QString &szName);
    bool StartServerAgent();
    bool IsSqlExpress();
    TAgentStatus ServerAgentStatus();
    QString DataBaseVersion();

    // The connection this wrapper works on: its own, or one lent by a caller (used, never freed).
    OdbcConnection *CurrConnection() const;
    void setCurrConnection(OdbcConnection *connection);
    // The current database of CurrConnection().
    QString currentDatabase() const;

    // CONFIG.INI "CommandTimeout" in seconds, 30 when not set or not a number; 0 means no limit.
    static int commandTimeoutSeconds();

private:
    OdbcConnection &openConnection() const;
    // The current connection when it is open; otherwise raises notConnected.
    OdbcConnection &openConnection(const QString &notConnected) const;
    // Runs statement on the open connection with the time limit, the reconnect and the errors described above.
    // ending: the statement ends a transaction, which a new connection would not have (no reconnect).
    template<typename Statement> auto run(const QString &notConnected, Statement &&statement, bool ending = false);
    void reconnect();
    bool connect(int loginTimeoutSeconds);
    int callProcedure(const QString &procName, const QStringList &paramNames, const QVariantList &paramValues,
                      ResultTable *dataSet);

    std::unique_ptr<OdbcConnection> m_own;
    OdbcConnection *m_lent = nullptr;
    QString m_database; // as last given to ChangeDB, for a reconnect
    int m_timeout = commandTimeoutSeconds();
};

// The caller's parameters of a procedure call packed as a list of entries, each a list of seven values: name,
// value, data type code, parameter kind code, size, precision, numeric scale (codes below). No names, or a first
// name "@@" (the caller's way of saying "no values"), pack to a null QVariant.
enum TParamDataType { pdtNull, pdtText, pdtInteger, pdtFloat, pdtBoolean, pdtDateTime, pdtBytes };
enum TParamKind { pkInput = 1 };
QVariant PackParams(const QStringList &paramNames, const QVariantList &paramValues);
// The value packed under a name (letter case ignored, first match wins); found tells a null value from none.
QVariant FindParamValue(const QVariant &packed, const QString &name, bool *found = nullptr);
// A value as a T-SQL literal: text as N'..' with "'" doubled, numbers plain, null as NULL.
QString SqlLiteral(const QVariant &value);

// The one shared instance: made (and connected) on first use; FreeADOConn empties the slot, then destroys it.
TADOConn *GetADOConn();
void FreeADOConn();
