#pragma once

#include "db/ResultTable.h"

#include <QString>
#include <QStringList>
#include <memory>

// One ODBC connection through the wide API. Move-only; closing and freeing never throw.
// Every call goes through one checked path that reads all diagnostic records; errors are raised as DbError with
// the server's text (the driver's bracketed prefixes removed), SQLSTATE and native number.
class OdbcConnection
{
public:
    OdbcConnection();
    ~OdbcConnection() noexcept;
    OdbcConnection(OdbcConnection &&) noexcept;
    OdbcConnection &operator=(OdbcConnection &&) noexcept;
    OdbcConnection(const OdbcConnection &) = delete;
    OdbcConnection &operator=(const OdbcConnection &) = delete;

    // loginTimeoutSeconds 0 means none.
    void open(const QString &connectionString, int loginTimeoutSeconds);
    void close() noexcept;
    bool isOpen() const noexcept;

    // The database the driver reports as current (it learns it from the server).
    QString currentDatabase() const;
    // Sends USE with the name as given (the caller quotes it).
    void useDatabase(const QString &quotedName);

    // Runs a batch and drains every result; an error of any statement raises the first error (a lost connection
    // raises SQLSTATE 08S01 and leaves the connection closed). Fills
    // firstResultSet (when given) with the first result set; raises when one was required but none came.
    // Returns the row count of the last statement that reported one (-1 when none did).
    // queryTimeoutSeconds 0 means no limit, -1 the connection's default (setDefaultQueryTimeout). When the limit
    // passes, the driver cancels the statement and DbError with SQLSTATE HYT00 is raised; the connection stays
    // usable. Text is sent as it stands (no parameter-marker scanning).
    qint64 execute(const QString &sql, ResultTable *firstResultSet = nullptr, int queryTimeoutSeconds = -1);
    // As execute, keeping every result set of the batch in arrival order (none required).
    qint64 executeAll(const QString &sql, QList<ResultTable> &resultSets, int queryTimeoutSeconds = -1);

    // The limit of the statements that name none, USE and the transaction calls included (0: none, the start).
    void setDefaultQueryTimeout(int seconds) noexcept;
    int defaultQueryTimeout() const noexcept;

    // Callable from any thread: cancels the statement this connection runs now (SQLCancel), which then raises
    // DbError with SQLSTATE HY008; a statement started later on this connection is refused the same way.
    void cancel() noexcept;
    // Forgets a cancel: statements started from now on run again (one cancelled meanwhile still ends).
    void clearCancel() noexcept;

    // Informational messages (severity <= 10) of the last execute or open, as the driver reports them (FreeTDS
    // ranks the messages of one result by number, so their order within a result is the driver's).
    QStringList lastMessages() const;

    // Transactions on this connection (nesting level returned by begin).
    int beginTransaction();
    void commit();
    void rollback();
    int transactionLevel() const noexcept;

    // The driver's own handle, for code that needs a facility not offered here.
    void *nativeHandle() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
