#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <sql.h>
#include <sqlext.h>

// A plain ODBC client (wide API, FreeTDS driver) for testing the simulator the way the tool's driver talks to it,
// without the tool's own database layer.
class RawOdbc
{
public:
    struct Diagnostic
    {
        QString state;
        int native = 0;
        QString message;
    };
    // One step of a batch's reply: the return code of SQLExecDirectW or SQLMoreResults with what it brought.
    struct Result
    {
        SQLRETURN rc = SQL_SUCCESS;
        QStringList columns;
        QStringList types; // as the driver describes each column: "varchar(50)", "decimal(18,4)", "int", ...
        QList<QStringList> rows; // NULL cells read as "<NULL>"
        SQLLEN rowCount = -1;
        QList<Diagnostic> diagnostics;
    };

    // A parameter bound with SQLBindParameter: the C type and buffer the application gives, the SQL type it asks
    // for. FreeTDS sends it as the matching TDS type in a remote procedure call.
    struct Parameter
    {
        SQLSMALLINT cType = SQL_C_SLONG;
        SQLSMALLINT sqlType = SQL_INTEGER;
        SQLULEN columnSize = 0;
        SQLSMALLINT digits = 0;
        QByteArray buffer;
        bool null = false;

        static Parameter integer(qint32 v);
        static Parameter nvarchar(const QString &v);
        static Parameter varchar(const QByteArray &v);
        static Parameter decimal(const QByteArray &text, int precision, int scale);
        static Parameter bit(bool v);
        static Parameter datetime(int year, int month, int day, int hour, int minute, int second, int ms);
        static Parameter nullOf(SQLSMALLINT cType, SQLSMALLINT sqlType);
    };

    RawOdbc();
    ~RawOdbc();
    RawOdbc(const RawOdbc &) = delete;
    RawOdbc &operator=(const RawOdbc &) = delete;

    SQLRETURN connect(const QString &connectionString);
    QList<Diagnostic> connectionDiagnostics() const;

    // Runs a batch and drains every result, going on after errors as a careful client must.
    QList<Result> run(const QString &sql);
    // SQLExecDirectW with bound parameters (FreeTDS: sp_executesql).
    QList<Result> run(const QString &sql, const QList<Parameter> &parameters);
    // SQLPrepare once, then SQLExecute once per parameter set (FreeTDS: sp_prepexec, then sp_execute), then the
    // statement freed (sp_unprepare).
    QList<QList<Result>> runPrepared(const QString &sql, const QList<QList<Parameter>> &executions);
    // The first row's first cell of the batch's first result set.
    QString value(const QString &sql);

    QString currentCatalog();
    SQLRETURN setCurrentCatalog(const QString &name);
    SQLRETURN setAutocommit(bool on);
    SQLRETURN endTransaction(bool commit);
    bool connectionDead();

    SQLHDBC dbc() const { return m_dbc; }
    static QList<Diagnostic> diagnostics(SQLSMALLINT type, SQLHANDLE handle);

private:
    QList<Result> drain(SQLHSTMT stmt, SQLRETURN rc);
    static bool bind(SQLHSTMT stmt, QList<Parameter> &parameters, std::vector<SQLLEN> &indicators);

    SQLHENV m_env = SQL_NULL_HENV;
    SQLHDBC m_dbc = SQL_NULL_HDBC;
    bool m_connected = false;
};
