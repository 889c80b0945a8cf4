#include "db/OdbcConnection.h"

#include "db/BlockingCall.h"
#include "db/ToolError.h"

#include "db/WinApi.h" // before <sql.h>, which needs the Windows types
#include <sql.h>
#include <sqlext.h>

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>
#include <climits>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the wide ODBC calls must take UTF-16");

namespace {

const QString kNotOpen = QStringLiteral("数据库连接没有打开。");
const QString kCancelled = QStringLiteral("语句已被取消。");
const QString kNoResultSet = QStringLiteral("语句没有返回记录集。");

// One ODBC handle of a given kind, freed exactly once.
template<SQLSMALLINT Type> class Handle
{
public:
    Handle() = default;
    explicit Handle(SQLHANDLE handle)
        : m_handle(handle)
    {
    }
    ~Handle() { reset(); }
    Handle(Handle &&other) noexcept
        : m_handle(std::exchange(other.m_handle, SQLHANDLE(SQL_NULL_HANDLE)))
    {
    }
    Handle &operator=(Handle &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_handle = std::exchange(other.m_handle, SQLHANDLE(SQL_NULL_HANDLE));
        }
        return *this;
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;

    SQLHANDLE get() const noexcept { return m_handle; }
    void reset() noexcept
    {
        if (m_handle != SQL_NULL_HANDLE)
            SQLFreeHandle(Type, m_handle);
        m_handle = SQL_NULL_HANDLE;
    }

private:
    SQLHANDLE m_handle = SQL_NULL_HANDLE;
};

SQLWCHAR *wide(const QString &text)
{
    return const_cast<SQLWCHAR *>(reinterpret_cast<const SQLWCHAR *>(text.utf16()));
}

QString fromWide(const SQLWCHAR *text, qsizetype length)
{
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(text), length);
}

qsizetype wideLength(const std::vector<SQLWCHAR> &buffer)
{
    qsizetype length = 0;
    while (length < qsizetype(buffer.size()) && buffer[size_t(length)] != 0)
        ++length;
    return length;
}

struct DiagRecord
{
    QString state;
    int native = 0;
    QString text;
    int line = 0;
};

// The diagnostic field of SQL Server's drivers (FreeTDS's among them) that carries the ERROR token's line number.
constexpr SQLSMALLINT kDiagServerLine = -1154;

int serverLine(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT number)
{
    // The driver writes an SQLUSMALLINT; it refuses the call when given SQL_IS_USMALLINT as the length, so it gets
    // a zeroed buffer of some bytes and its own size.
    SQLUSMALLINT line[4] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(
            SQLGetDiagFieldW(type, handle, number, kDiagServerLine, line, SQLSMALLINT(sizeof line), &length)))
        return 0;
    return line[0];
}

bool isInformational(const DiagRecord &record)
{
    return record.state.startsWith(QLatin1String("01"));
}

// "[FreeTDS][SQL Server]Invalid object name 'x'." → "Invalid object name 'x'."
QString withoutDriverPrefixes(const QString &text)
{
    static const QRegularExpression prefixes(QStringLiteral("^\\s*(\\[[^\\]]*\\]\\s*)+"));
    QString cleaned = text;
    cleaned.remove(prefixes);
    return cleaned.trimmed();
}

QList<DiagRecord> readDiagnostics(SQLSMALLINT type, SQLHANDLE handle)
{
    QList<DiagRecord> records;
    for (SQLSMALLINT number = 1; number < SHRT_MAX; ++number) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        std::vector<SQLWCHAR> text(1024, 0);
        SQLRETURN rc
            = SQLGetDiagRecW(type, handle, number, state, &native, text.data(), SQLSMALLINT(text.size()), &length);
        if (rc == SQL_SUCCESS_WITH_INFO && length >= SQLSMALLINT(text.size())) {
            text.assign(size_t(length) + 1, 0);
            rc = SQLGetDiagRecW(type, handle, number, state, &native, text.data(), SQLSMALLINT(text.size()), &length);
        }
        if (!SQL_SUCCEEDED(rc))
            break;
        records.append({ fromWide(state, 5), int(native),
                         withoutDriverPrefixes(fromWide(text.data(), wideLength(text))),
                         native != 0 ? serverLine(type, handle, number) : 0 });
    }
    return records;
}

// The error to raise: the server's own record when there is one (it has a native number), else the driver's.
DbError makeError(const QList<DiagRecord> &records)
{
    const DiagRecord *primary = nullptr;
    for (const DiagRecord &record : records) {
        if (!isInformational(record) && record.native != 0) {
            primary = &record;
            break;
        }
    }
    for (const DiagRecord &record : records) {
        if (!primary && !isInformational(record))
            primary = &record;
    }
    if (!primary && !records.isEmpty())
        primary = &records.first();
    if (!primary)
        return DbError(QStringLiteral("ODBC 调用失败，驱动程序没有给出原因。"));

    QString message = primary->text;
    if (primary->native == 0) {
        // A driver error such as "Unable to connect to data source" says more with the details that follow it.
        for (const DiagRecord &record : records) {
            if (&record != primary && record.native != 0 && !record.text.isEmpty() && record.text != message)
                message += QLatin1Char('\n') + record.text;
        }
    }
    return DbError(message, primary->state, primary->native, primary->line);
}

// The one checked path of every call: informational records go to messages, an error comes back to be raised.
std::optional<DbError> diagnose(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, QStringList &messages)
{
    if (rc == SQL_SUCCESS || rc == SQL_NO_DATA || rc == SQL_NEED_DATA || rc == SQL_STILL_EXECUTING)
        return std::nullopt;
    if (rc == SQL_INVALID_HANDLE)
        return DbError(QStringLiteral("ODBC 句柄无效。"), QStringLiteral("HY000"));
    const QList<DiagRecord> records = readDiagnostics(type, handle);
    for (const DiagRecord &record : records) {
        if (rc == SQL_SUCCESS_WITH_INFO || isInformational(record))
            messages.append(record.text);
    }
    if (rc == SQL_SUCCESS_WITH_INFO)
        return std::nullopt;
    return makeError(records);
}

enum class CellKind { Text, Integer, BigInteger, Float, Decimal, Date, Timestamp, Bytes };

struct ColumnInfo
{
    ResultTable::Column column;
    CellKind kind = CellKind::Text;
};

ColumnInfo describe(const QString &name, SQLSMALLINT sqlType)
{
    using Type = ResultTable::ColumnType;
    switch (sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_GUID:
        return { { name, Type::Text }, CellKind::Text };
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
        return { { name, Type::Integer }, CellKind::Integer };
    case SQL_BIGINT:
        return { { name, Type::Integer }, CellKind::BigInteger };
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
        return { { name, Type::Float }, CellKind::Float };
    case SQL_DECIMAL:
    case SQL_NUMERIC:
        return { { name, Type::Decimal }, CellKind::Decimal };
    case SQL_TYPE_DATE:
        return { { name, Type::DateTime }, CellKind::Date };
    case SQL_TYPE_TIMESTAMP:
    case SQL_DATETIME:
    case SQL_TIMESTAMP:
        return { { name, Type::DateTime }, CellKind::Timestamp };
    case SQL_TYPE_TIME:
    case -154: // SQL Server time(n)
    case -155: // SQL Server datetimeoffset
        return { { name, Type::DateTime }, CellKind::Text };
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
        return { { name, Type::Bytes }, CellKind::Bytes };
    default:
        return { { name, Type::Other }, CellKind::Text };
    }
}

// Reads one cell; returns the return code of the failing call (or SQL_SUCCESS) through rc.
QVariant readCell(SQLHSTMT statement, SQLUSMALLINT column, CellKind kind, SQLRETURN &rc)
{
    SQLLEN indicator = 0;
    switch (kind) {
    case CellKind::Integer:
    case CellKind::BigInteger: {
        SQLBIGINT value = 0;
        rc = SQLGetData(statement, column, SQL_C_SBIGINT, &value, sizeof value, &indicator);
        if (!SQL_SUCCEEDED(rc) || indicator == SQL_NULL_DATA)
            return {};
        return kind == CellKind::BigInteger ? QVariant(qlonglong(value)) : QVariant(int(value));
    }
    case CellKind::Float: {
        double value = 0;
        rc = SQLGetData(statement, column, SQL_C_DOUBLE, &value, sizeof value, &indicator);
        if (!SQL_SUCCEEDED(rc) || indicator == SQL_NULL_DATA)
            return {};
        return value;
    }
    case CellKind::Date: {
        SQL_DATE_STRUCT value {};
        rc = SQLGetData(statement, column, SQL_C_TYPE_DATE, &value, sizeof value, &indicator);
        if (!SQL_SUCCEEDED(rc) || indicator == SQL_NULL_DATA)
            return {};
        return QDate(value.year, value.month, value.day);
    }
    case CellKind::Timestamp: {
        SQL_TIMESTAMP_STRUCT value {};
        rc = SQLGetData(statement, column, SQL_C_TYPE_TIMESTAMP, &value, sizeof value, &indicator);
        if (!SQL_SUCCEEDED(rc) || indicator == SQL_NULL_DATA)
            return {};
        return QDateTime(QDate(value.year, value.month, value.day),
                         QTime(value.hour, value.minute, value.second, int(value.fraction / 1000000)));
    }
    case CellKind::Bytes: {
        QByteArray bytes;
        std::vector<char> buffer(8192);
        for (;;) {
            rc = SQLGetData(statement, column, SQL_C_BINARY, buffer.data(), SQLLEN(buffer.size()), &indicator);
            if (rc == SQL_NO_DATA)
                break;
            if (!SQL_SUCCEEDED(rc))
                return {};
            if (indicator == SQL_NULL_DATA)
                return {};
            const bool more = indicator == SQL_NO_TOTAL || indicator > SQLLEN(buffer.size());
            bytes.append(buffer.data(), more ? qsizetype(buffer.size()) : qsizetype(indicator));
            if (!more)
                break;
        }
        rc = SQL_SUCCESS;
        return bytes;
    }
    case CellKind::Text:
    case CellKind::Decimal: {
        QString text = QLatin1String("");
        std::vector<SQLWCHAR> buffer(4096);
        const SQLLEN bufferBytes = SQLLEN(buffer.size() * sizeof(SQLWCHAR));
        for (;;) {
            rc = SQLGetData(statement, column, SQL_C_WCHAR, buffer.data(), bufferBytes, &indicator);
            if (rc == SQL_NO_DATA)
                break;
            if (!SQL_SUCCEEDED(rc))
                return {};
            if (indicator == SQL_NULL_DATA)
                return {};
            const bool more = indicator == SQL_NO_TOTAL || indicator >= bufferBytes;
            text += fromWide(buffer.data(),
                             more ? qsizetype(buffer.size()) - 1 : qsizetype(indicator / SQLLEN(sizeof(SQLWCHAR))));
            if (!more)
                break;
        }
        rc = SQL_SUCCESS;
        if (kind == CellKind::Decimal) {
            bool ok = false;
            const double value = text.toDouble(&ok);
            if (ok)
                return value;
        }
        return text;
    }
    }
    return {};
}

} // namespace

struct OdbcConnection::Impl
{
    Handle<SQL_HANDLE_ENV> env; // declared first: freed after the connection handle
    Handle<SQL_HANDLE_DBC> dbc;
    // One statement handle serves every batch of the connection: a script runs thousands of them.
    Handle<SQL_HANDLE_STMT> statement; // declared after dbc: freed before it
    SQLULEN statementTimeout = 0;
    int defaultTimeout = 0;
    // The statement running now, for cancel() from another thread; the mutex keeps the handle alive meanwhile.
    std::mutex cancelMutex;
    SQLHANDLE executing = SQL_NULL_HANDLE;
    bool cancelled = false;
    bool open = false;
    int transactionLevel = 0;
    QStringList messages;

    void disconnect() noexcept
    {
        statement.reset();
        SQLDisconnect(dbc.get());
        open = false;
        transactionLevel = 0;
    }

    void check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle)
    {
        if (std::optional<DbError> error = diagnose(rc, type, handle, messages))
            throw *error;
    }

    qint64 run(const QString &sql, QList<ResultTable> *resultSets, qsizetype maxResultSets, int queryTimeoutSeconds);
};

qint64 OdbcConnection::Impl::run(const QString &sql, QList<ResultTable> *resultSets, qsizetype maxResultSets,
                                 int queryTimeoutSeconds)
{
    if (!open)
        throw ToolError(kNotOpen);
    messages.clear();

    if (!statement.get()) {
        SQLHANDLE fresh = SQL_NULL_HANDLE;
        check(SQLAllocHandle(SQL_HANDLE_STMT, dbc.get(), &fresh), SQL_HANDLE_DBC, dbc.get());
        Handle<SQL_HANDLE_STMT> made(fresh);
        check(SQLSetStmtAttrW(fresh, SQL_ATTR_NOSCAN, reinterpret_cast<SQLPOINTER>(SQLULEN(SQL_NOSCAN_ON)), 0),
              SQL_HANDLE_STMT, fresh);
        statement = std::move(made);
        statementTimeout = 0;
    }
    const SQLHANDLE raw = statement.get();
    const SQLULEN timeout = SQLULEN(std::max(queryTimeoutSeconds < 0 ? defaultTimeout : queryTimeoutSeconds, 0));
    if (timeout != statementTimeout) {
        check(SQLSetStmtAttrW(raw, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(timeout), 0), SQL_HANDLE_STMT,
              raw);
        statementTimeout = timeout;
    }
    // Whatever happens below, the handle is left without an open cursor for the next batch.
    struct CloseCursor
    {
        SQLHANDLE handle;
        ~CloseCursor() { SQLFreeStmt(handle, SQL_CLOSE); }
    } closeCursor { raw };
    {
        std::lock_guard lock(cancelMutex);
        if (cancelled)
            throw DbError(kCancelled, QStringLiteral("HY008"));
        executing = raw;
    }
    struct NotExecuting
    {
        Impl &impl;
        ~NotExecuting()
        {
            std::lock_guard lock(impl.cancelMutex);
            impl.executing = SQL_NULL_HANDLE;
        }
    } notExecuting { *this };

    // Every result is drained: an error of a later statement arrives only through SQLMoreResults. The first
    // error is the one raised; an error without a server number (the driver's own) ends the reading.
    std::optional<DbError> firstError;
    bool stop = false;
    auto note = [&](SQLRETURN rc) {
        std::optional<DbError> error = diagnose(rc, SQL_HANDLE_STMT, raw, messages);
        if (!error)
            return;
        if (error->nativeError() == 0)
            stop = true;
        if (!firstError)
            firstError = std::move(error);
    };

    auto readResultSet = [&](SQLSMALLINT columnCount) {
        QList<ColumnInfo> infos;
        for (SQLUSMALLINT column = 1; column <= SQLUSMALLINT(columnCount); ++column) {
            std::vector<SQLWCHAR> name(256, 0);
            SQLSMALLINT nameLength = 0, sqlType = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            const SQLRETURN rc = SQLDescribeColW(raw, column, name.data(), SQLSMALLINT(name.size()), &nameLength,
                                                 &sqlType, &size, &digits, &nullable);
            note(rc);
            if (!SQL_SUCCEEDED(rc))
                return;
            infos.append(describe(fromWide(name.data(), wideLength(name)), sqlType));
        }
        QList<QVariantList> rows;
        for (;;) {
            SQLRETURN rc = SQLFetch(raw);
            if (rc == SQL_NO_DATA)
                break;
            note(rc);
            if (!SQL_SUCCEEDED(rc))
                return;
            QVariantList row;
            row.reserve(infos.size());
            for (qsizetype i = 0; i < infos.size(); ++i) {
                row.append(readCell(raw, SQLUSMALLINT(i + 1), infos.at(i).kind, rc));
                if (!SQL_SUCCEEDED(rc)) {
                    note(rc);
                    return;
                }
            }
            rows.append(row);
        }
        QList<ResultTable::Column> columns;
        for (const ColumnInfo &info : infos)
            columns.append(info.column);
        ResultTable table;
        table.assign(columns, rows);
        resultSets->append(table);
    };

    qint64 rowCount = -1;
    SQLRETURN rc = SQLExecDirectW(raw, wide(sql), SQLINTEGER(sql.size()));
    note(rc);
    int errorsInARow = 0;
    while (!stop) {
        if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
            errorsInARow = 0;
            SQLSMALLINT columnCount = 0;
            const SQLRETURN columnsRc = SQLNumResultCols(raw, &columnCount);
            note(columnsRc);
            if (SQL_SUCCEEDED(columnsRc) && columnCount > 0) {
                // Unread rows of a result set nobody asked for are discarded by SQLMoreResults.
                if (resultSets && (maxResultSets < 0 || resultSets->size() < maxResultSets))
                    readResultSet(columnCount);
            } else if (SQL_SUCCEEDED(columnsRc)) {
                SQLLEN count = -1;
                if (SQL_SUCCEEDED(SQLRowCount(raw, &count)) && count >= 0)
                    rowCount = count;
            }
        } else if (rc == SQL_NO_DATA) {
            // A first statement that touched no rows; later statements still follow.
            SQLLEN count = -1;
            if (SQL_SUCCEEDED(SQLRowCount(raw, &count)) && count >= 0)
                rowCount = count;
        } else if (rc == SQL_ERROR && ++errorsInARow > 1000) {
            break; // a driver that never moves on must not hang the tool
        }
        if (stop)
            break;
        rc = SQLMoreResults(raw);
        if (rc == SQL_NO_DATA || rc == SQL_INVALID_HANDLE)
            break;
        note(rc);
    }

    if (firstError) {
        // A lost connection comes as "Unexpected EOF" (01000) only; say what it is and stop claiming to be open.
        SQLUINTEGER dead = SQL_CD_FALSE;
        if (SQL_SUCCEEDED(SQLGetConnectAttrW(dbc.get(), SQL_ATTR_CONNECTION_DEAD, &dead, SQL_IS_UINTEGER, nullptr))
            && dead == SQL_CD_TRUE) {
            closeCursor.handle = SQL_NULL_HANDLE;
            disconnect();
            if (firstError->sqlState().startsWith(QLatin1String("01")))
                throw DbError(firstError->message(), QStringLiteral("08S01"), firstError->nativeError(),
                              firstError->serverLine());
        }
        throw *firstError;
    }
    return rowCount;
}

OdbcConnection::OdbcConnection()
    : d(std::make_unique<Impl>())
{
    SQLHANDLE env = SQL_NULL_HANDLE;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        throw ToolError(QStringLiteral("无法分配 ODBC 环境句柄。"));
    d->env = Handle<SQL_HANDLE_ENV>(env);
    d->check(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQLULEN(SQL_OV_ODBC3)), 0),
             SQL_HANDLE_ENV, env);
    SQLHANDLE dbc = SQL_NULL_HANDLE;
    d->check(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_HANDLE_ENV, env);
    d->dbc = Handle<SQL_HANDLE_DBC>(dbc);
}

OdbcConnection::~OdbcConnection() noexcept
{
    close();
}

OdbcConnection::OdbcConnection(OdbcConnection &&) noexcept = default;

OdbcConnection &OdbcConnection::operator=(OdbcConnection &&other) noexcept
{
    if (this != &other) {
        close();
        d = std::move(other.d);
    }
    return *this;
}

void OdbcConnection::open(const QString &connectionString, int loginTimeoutSeconds)
{
    if (!d)
        throw ToolError(kNotOpen);
    close();
    d->messages.clear();
    if (connectionString.size() > SHRT_MAX)
        throw ToolError(QStringLiteral("连接字符串太长。"));

    const SQLHANDLE dbc = d->dbc.get();
    d->check(SQLSetConnectAttrW(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                                reinterpret_cast<SQLPOINTER>(SQLULEN(qMax(0, loginTimeoutSeconds))), SQL_IS_UINTEGER),
             SQL_HANDLE_DBC, dbc);
    SQLSMALLINT completedLength = 0;
    RunBlockingCall([&] {
        d->check(SQLDriverConnectW(dbc, nullptr, wide(connectionString), SQLSMALLINT(connectionString.size()), nullptr,
                                   0, &completedLength, SQL_DRIVER_NOPROMPT),
                 SQL_HANDLE_DBC, dbc);
    });
    d->open = true;
    d->transactionLevel = 0;
}

void OdbcConnection::close() noexcept
{
    if (!d || !d->open)
        return;
    d->disconnect();
}

bool OdbcConnection::isOpen() const noexcept
{
    return d && d->open;
}

QString OdbcConnection::currentDatabase() const
{
    if (!isOpen())
        return QString();
    std::vector<SQLWCHAR> name(260, 0);
    SQLINTEGER length = 0;
    SQLRETURN rc = SQLGetConnectAttrW(d->dbc.get(), SQL_ATTR_CURRENT_CATALOG, name.data(),
                                      SQLINTEGER(name.size() * sizeof(SQLWCHAR)), &length);
    if (rc == SQL_SUCCESS_WITH_INFO && length >= SQLINTEGER(name.size() * sizeof(SQLWCHAR))) {
        name.assign(size_t(length) / sizeof(SQLWCHAR) + 2, 0);
        rc = SQLGetConnectAttrW(d->dbc.get(), SQL_ATTR_CURRENT_CATALOG, name.data(),
                                SQLINTEGER(name.size() * sizeof(SQLWCHAR)), &length);
    }
    QStringList ignored;
    if (std::optional<DbError> error = diagnose(rc, SQL_HANDLE_DBC, d->dbc.get(), ignored))
        throw *error;
    return fromWide(name.data(), wideLength(name));
}

void OdbcConnection::useDatabase(const QString &quotedName)
{
    execute(QStringLiteral("USE ") + quotedName);
}

qint64 OdbcConnection::execute(const QString &sql, ResultTable *firstResultSet, int queryTimeoutSeconds)
{
    if (!d)
        throw ToolError(kNotOpen);
    QList<ResultTable> resultSets;
    qint64 rowCount = 0;
    RunBlockingCall([&] { rowCount = d->run(sql, firstResultSet ? &resultSets : nullptr, 1, queryTimeoutSeconds); });
    if (firstResultSet) {
        if (resultSets.isEmpty())
            throw ToolError(kNoResultSet);
        *firstResultSet = resultSets.first();
    }
    return rowCount;
}

qint64 OdbcConnection::executeAll(const QString &sql, QList<ResultTable> &resultSets, int queryTimeoutSeconds)
{
    if (!d)
        throw ToolError(kNotOpen);
    QList<ResultTable> collected;
    qint64 rowCount = 0;
    RunBlockingCall([&] { rowCount = d->run(sql, &collected, -1, queryTimeoutSeconds); });
    resultSets = collected;
    return rowCount;
}

QStringList OdbcConnection::lastMessages() const
{
    return d ? d->messages : QStringList();
}

int OdbcConnection::beginTransaction()
{
    execute(QStringLiteral("BEGIN TRANSACTION"));
    ResultTable level;
    execute(QStringLiteral("SELECT @@TRANCOUNT"), &level);
    d->transactionLevel = level.rowCount() > 0 ? level.firstValue().toInt() : d->transactionLevel + 1;
    return d->transactionLevel;
}

void OdbcConnection::commit()
{
    execute(QStringLiteral("COMMIT TRANSACTION"));
    d->transactionLevel = qMax(0, d->transactionLevel - 1);
}

void OdbcConnection::rollback()
{
    execute(QStringLiteral("ROLLBACK TRANSACTION"));
    d->transactionLevel = 0;
}

void OdbcConnection::setDefaultQueryTimeout(int seconds) noexcept
{
    if (d)
        d->defaultTimeout = std::max(seconds, 0);
}

int OdbcConnection::defaultQueryTimeout() const noexcept
{
    return d ? d->defaultTimeout : 0;
}

void OdbcConnection::cancel() noexcept
{
    if (!d)
        return;
    std::lock_guard lock(d->cancelMutex);
    d->cancelled = true;
    if (d->executing != SQL_NULL_HANDLE)
        SQLCancel(d->executing);
}

void OdbcConnection::clearCancel() noexcept
{
    if (!d)
        return;
    std::lock_guard lock(d->cancelMutex);
    d->cancelled = false;
}

int OdbcConnection::transactionLevel() const noexcept
{
    return d ? d->transactionLevel : 0;
}

void *OdbcConnection::nativeHandle() const noexcept
{
    return d ? d->dbc.get() : nullptr;
}
