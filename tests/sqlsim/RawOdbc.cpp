/*
 * Wraps the ODBC wide-character API in a small client. The constructor allocates one environment
 * and one connection handle, and connect opens the session on them. Each run or runPrepared call
 * allocates its own statement handle, binds parameters and executes. It then hands the return code
 * to drain, which walks every result of the batch with SQLMoreResults and records columns, rows,
 * row counts and diagnostics before the statement is freed. Text crosses the API as
 * zero-terminated UTF-16 built by wide and read back by fromWide. Catalog, autocommit and
 * transaction-end calls all act on the same connection handle.
 */
#include "RawOdbc.h"

#include <algorithm>
#include <vector>

namespace {

// Copies the string's UTF-16 code units and appends a zero so the buffer can be passed with
// SQL_NTS. The returned vector must stay alive for as long as the ODBC call reads it, which is why
// callers keep it in a local.
std::vector<SQLWCHAR> wide(const QString &s)
{
    std::vector<SQLWCHAR> w(s.utf16(), s.utf16() + s.size());
    w.push_back(0);
    return w;
}

// Reads exactly chars code units, so callers must convert the byte counts that ODBC reports into
// characters before calling.
QString fromWide(const SQLWCHAR *w, qsizetype chars)
{
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(w), chars);
}

// Turns a column description from SQLDescribeColW into the type text the tests compare against.
// For example, SQL_DECIMAL with size 18 and digits 4 gives "decimal(18,4)", while the long varchar
// types read as "max" instead of a size. Any other type falls back to "type N" with the numeric
// ODBC code.
QString typeName(SQLSMALLINT type, SQLULEN size, SQLSMALLINT digits)
{
    switch (type) {
    case SQL_INTEGER:
        return QStringLiteral("int");
    case SQL_BIGINT:
        return QStringLiteral("bigint");
    case SQL_BIT:
        return QStringLiteral("bit");
    case SQL_TYPE_TIMESTAMP:
        return QStringLiteral("datetime");
    case SQL_DECIMAL:
    case SQL_NUMERIC:
        return QStringLiteral("decimal(%1,%2)").arg(size).arg(digits);
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
        return QStringLiteral("varchar(%1)")
            .arg(type == SQL_LONGVARCHAR ? QStringLiteral("max") : QString::number(size));
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
        return QStringLiteral("nvarchar(%1)")
            .arg(type == SQL_WLONGVARCHAR ? QStringLiteral("max") : QString::number(size));
    default:
        return QStringLiteral("type %1").arg(type);
    }
}

} // namespace

// The ODBC 3 version is set on the environment before the connection handle is allocated, as ODBC
// requires. The connection then gets a 15-second login timeout. Return codes of these calls are
// not checked.
RawOdbc::RawOdbc()
{
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_env);
    SQLSetEnvAttr(m_env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, m_env, &m_dbc);
    SQLSetConnectAttr(m_dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(15), 0);
}

// Disconnects only when connect succeeded, then frees the connection before the environment it was
// allocated from.
RawOdbc::~RawOdbc()
{
    if (m_connected)
        SQLDisconnect(m_dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, m_dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, m_env);
}

// Reads diagnostic records numbered from 1 and stops at the first call that does not succeed,
// which is how SQL_NO_DATA ends the list. Each record keeps the five-character SQLSTATE, the
// native error number and the message. It is static so that tests can read diagnostics of any
// handle.
QList<RawOdbc::Diagnostic> RawOdbc::diagnostics(SQLSMALLINT type, SQLHANDLE handle)
{
    QList<Diagnostic> out;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR message[2048] = {};
        SQLSMALLINT length = 0;
        const SQLRETURN rc = SQLGetDiagRecW(type, handle, i, state, &native, message, 2048, &length);
        if (!SQL_SUCCEEDED(rc))
            break;
        out.append({ fromWide(state, 5), int(native), fromWide(message, length) });
    }
    return out;
}

// Connects without prompting. The completed connection string the driver writes into out is
// discarded. m_connected records success so the destructor knows whether to disconnect.
SQLRETURN RawOdbc::connect(const QString &connectionString)
{
    auto cs = wide(connectionString);
    SQLWCHAR out[1024];
    SQLSMALLINT outLength = 0;
    const SQLRETURN rc
        = SQLDriverConnectW(m_dbc, nullptr, cs.data(), SQL_NTS, out, 1024, &outLength, SQL_DRIVER_NOPROMPT);
    m_connected = SQL_SUCCEEDED(rc);
    return rc;
}

QList<RawOdbc::Diagnostic> RawOdbc::connectionDiagnostics() const
{
    return diagnostics(SQL_HANDLE_DBC, m_dbc);
}

// With an empty parameter list, bind makes no bindings and the text runs as a plain batch.
QList<RawOdbc::Result> RawOdbc::run(const QString &sql)
{
    return run(sql, {});
}

// Uses a fresh statement handle with a 30-second query timeout for each call. If the handle cannot
// be allocated, a single SQL_ERROR Result carrying the connection's diagnostics stands in for the
// execution.
QList<RawOdbc::Result> RawOdbc::run(const QString &sql, const QList<Parameter> &parameters)
{
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, m_dbc, &stmt))) {
        Result r;
        r.rc = SQL_ERROR;
        r.diagnostics = connectionDiagnostics();
        return { r };
    }
    SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(30), 0);
    // bind keeps pointers into bound's buffers and into indicators, so both must stay alive and
    // unresized until drain has finished reading the results.
    QList<Parameter> bound = parameters;
    std::vector<SQLLEN> indicators;
    bind(stmt, bound, indicators);
    auto text = wide(sql);
    // drain consumes every result, starting from the execution's return code, before the handle is
    // freed.
    const QList<Result> results = drain(stmt, SQLExecDirectW(stmt, text.data(), SQL_NTS));
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return results;
}

// Returns one list of Results per parameter set, in order. It returns an empty list when
// executions is empty, when the handle cannot be allocated, or when SQLPrepareW fails.
QList<QList<RawOdbc::Result>> RawOdbc::runPrepared(const QString &sql, const QList<QList<Parameter>> &executions)
{
    QList<QList<Result>> all;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (executions.isEmpty() || !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, m_dbc, &stmt)))
        return all;
    SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(30), 0);
    // Bound once, as an application reuses its buffers: the widest value of each parameter sets its size.
    QList<Parameter> bound = executions.front();
    // Example: a parameter that is an nvarchar of 3 characters in one set and 10 in another grows
    // to a 20-byte buffer. With no explicit columnSize it is then declared as 10 characters. A set
    // that lacks the parameter counts as an empty buffer through value(i).
    for (qsizetype i = 0; i < bound.size(); ++i) {
        qsizetype widest = 0;
        for (const QList<Parameter> &e : executions)
            widest = std::max(widest, e.value(i).buffer.size());
        bound[i].buffer.resize(widest);
        if (!bound[i].columnSize)
            bound[i].columnSize = SQLULEN(bound[i].cType == SQL_C_WCHAR ? widest / 2 : widest);
    }
    std::vector<SQLLEN> indicators;
    bind(stmt, bound, indicators);
    auto text = wide(sql);
    if (SQL_SUCCEEDED(SQLPrepareW(stmt, text.data(), SQL_NTS))) {
        for (const QList<Parameter> &parameters : executions) {
            // Values are copied into the buffers that were bound once, rather than bound again,
            // because the driver reads from those fixed addresses. The indicator carries each
            // set's own byte length, so a shorter value is not sent padded to the widest.
            for (qsizetype i = 0; i < bound.size() && i < parameters.size(); ++i) {
                const Parameter &p = parameters[i];
                std::copy(p.buffer.begin(), p.buffer.end(), bound[i].buffer.begin());
                const bool isText = p.cType == SQL_C_CHAR || p.cType == SQL_C_WCHAR;
                indicators[size_t(i)] = p.null ? SQL_NULL_DATA : (isText ? SQLLEN(p.buffer.size()) : 0);
            }
            all << drain(stmt, SQLExecute(stmt));
            // Closes any open cursor so that the same prepared statement can be executed again.
            SQLFreeStmt(stmt, SQL_CLOSE);
        }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return all;
}

// Binds by position starting at 1, pointing the driver at each parameter's own buffer and
// indicator. indicators is resized before any address is taken, so later steps cannot move them.
// Text passes its byte length, NULL passes SQL_NULL_DATA, and fixed-size C types pass 0. Without a
// columnSize, the declared size is the byte count (halved for wide text) and never below 1, so an
// empty nvarchar is declared as 1 character. Every parameter is bound even after a failure, and
// false means at least one binding failed.
bool RawOdbc::bind(SQLHSTMT stmt, QList<Parameter> &parameters, std::vector<SQLLEN> &indicators)
{
    indicators.resize(size_t(parameters.size()));
    bool ok = true;
    for (qsizetype i = 0; i < parameters.size(); ++i) {
        Parameter &p = parameters[i];
        const bool text = p.cType == SQL_C_CHAR || p.cType == SQL_C_WCHAR;
        indicators[size_t(i)] = p.null ? SQL_NULL_DATA : (text ? SQLLEN(p.buffer.size()) : 0);
        const SQLULEN size = p.columnSize ? p.columnSize
            : p.cType == SQL_C_WCHAR      ? SQLULEN(std::max<qsizetype>(1, p.buffer.size() / 2))
                                          : SQLULEN(std::max<qsizetype>(1, p.buffer.size()));
        ok = SQL_SUCCEEDED(SQLBindParameter(stmt, SQLUSMALLINT(i + 1), SQL_PARAM_INPUT, p.cType, p.sqlType, size,
                                            p.digits, p.buffer.data(), SQLLEN(p.buffer.size()), &indicators[size_t(i)]))
            && ok;
    }
    return ok;
}

// Copies the 32-bit value's in-memory bytes and keeps the default SLONG/INTEGER types.
RawOdbc::Parameter RawOdbc::Parameter::integer(qint32 v)
{
    Parameter p;
    p.buffer = QByteArray(reinterpret_cast<const char *>(&v), sizeof v);
    return p;
}

// Holds UTF-16 code units without a terminator, two bytes each, so "abc" is 6 bytes and bind
// declares 3 characters.
RawOdbc::Parameter RawOdbc::Parameter::nvarchar(const QString &v)
{
    Parameter p;
    p.cType = SQL_C_WCHAR;
    p.sqlType = SQL_WVARCHAR;
    p.buffer = QByteArray(reinterpret_cast<const char *>(v.utf16()), v.size() * 2);
    return p;
}

RawOdbc::Parameter RawOdbc::Parameter::varchar(const QByteArray &v)
{
    Parameter p;
    p.cType = SQL_C_CHAR;
    p.sqlType = SQL_VARCHAR;
    p.buffer = v;
    return p;
}

// Sends the number as character text, for example "12.3400" with precision 18 and scale 4.
// Precision becomes the column size and scale the decimal digits.
RawOdbc::Parameter RawOdbc::Parameter::decimal(const QByteArray &text, int precision, int scale)
{
    Parameter p;
    p.cType = SQL_C_CHAR;
    p.sqlType = SQL_DECIMAL;
    p.columnSize = SQLULEN(precision);
    p.digits = SQLSMALLINT(scale);
    p.buffer = text;
    return p;
}

RawOdbc::Parameter RawOdbc::Parameter::bit(bool v)
{
    Parameter p;
    p.cType = SQL_C_BIT;
    p.sqlType = SQL_BIT;
    p.columnSize = 1;
    p.buffer = QByteArray(1, v ? 1 : 0);
    return p;
}

// The fraction field is in nanoseconds, so ms = 250 becomes 250,000,000. Column size 23 with 3
// digits declares millisecond precision, the length of "yyyy-mm-dd hh:mm:ss.fff". The fields are
// narrowed without range checks.
RawOdbc::Parameter RawOdbc::Parameter::datetime(int year, int month, int day, int hour, int minute, int second, int ms)
{
    SQL_TIMESTAMP_STRUCT ts {};
    ts.year = SQLSMALLINT(year);
    ts.month = SQLUSMALLINT(month);
    ts.day = SQLUSMALLINT(day);
    ts.hour = SQLUSMALLINT(hour);
    ts.minute = SQLUSMALLINT(minute);
    ts.second = SQLUSMALLINT(second);
    ts.fraction = SQLUINTEGER(ms) * 1000000;
    Parameter p;
    p.cType = SQL_C_TYPE_TIMESTAMP;
    p.sqlType = SQL_TYPE_TIMESTAMP;
    p.columnSize = 23;
    p.digits = 3;
    p.buffer = QByteArray(reinterpret_cast<const char *>(&ts), sizeof ts);
    return p;
}

// Builds a NULL of any pair of types. A 16-byte zero buffer and a declared size of 10 are what get
// bound, and the NULL itself travels through the indicator.
RawOdbc::Parameter RawOdbc::Parameter::nullOf(SQLSMALLINT cType, SQLSMALLINT sqlType)
{
    Parameter p;
    p.cType = cType;
    p.sqlType = sqlType;
    p.columnSize = 10;
    p.buffer = QByteArray(16, '\0');
    p.null = true;
    return p;
}

// Turns one return code after another into Results, advancing with SQLMoreResults. An error in the
// middle does not stop it, so later statements of a batch still report. It stops on SQL_NO_DATA,
// on an invalid handle, on an error once the connection is dead, or after 100 steps.
QList<RawOdbc::Result> RawOdbc::drain(SQLHSTMT stmt, SQLRETURN rc)
{
    QList<Result> results;
    for (int guard = 0; guard < 100 && rc != SQL_NO_DATA && rc != SQL_INVALID_HANDLE; ++guard) {
        Result r;
        r.rc = rc;
        // Diagnostics are read before any other call on the statement, since the next ODBC call on
        // it clears them.
        r.diagnostics = diagnostics(SQL_HANDLE_STMT, stmt);
        if (SQL_SUCCEEDED(rc)) {
            SQLSMALLINT columns = 0;
            SQLNumResultCols(stmt, &columns);
            // The row count is read on every successful step, so an UPDATE yields its affected
            // rows with no columns.
            SQLRowCount(stmt, &r.rowCount);
            for (SQLSMALLINT c = 1; c <= columns; ++c) {
                SQLWCHAR name[256] = {};
                SQLSMALLINT nameLength = 0;
                SQLSMALLINT type = 0;
                SQLULEN size = 0;
                SQLSMALLINT digits = 0;
                SQLDescribeColW(stmt, c, name, 256, &nameLength, &type, &size, &digits, nullptr);
                r.columns << fromWide(name, nameLength);
                r.types << typeName(type, size, digits);
            }
            // The columns > 0 check skips fetching on steps that carry only a row count.
            while (columns > 0 && SQL_SUCCEEDED(SQLFetch(stmt))) {
                QStringList row;
                for (SQLSMALLINT c = 1; c <= columns; ++c) {
                    SQLWCHAR cell[8192] = {};
                    SQLLEN indicator = 0;
                    // Every cell is read as wide text. The indicator is in bytes and is converted
                    // to characters for fromWide, and NULL cells become "<NULL>".
                    SQLGetData(stmt, c, SQL_C_WCHAR, cell, sizeof cell, &indicator);
                    row << (indicator == SQL_NULL_DATA ? QStringLiteral("<NULL>")
                                                       : fromWide(cell, qsizetype(indicator / sizeof(SQLWCHAR))));
                }
                r.rows << row;
            }
        }
        results << r;
        // After recording the error, the loop ends instead of asking a dead connection for more
        // results.
        if (rc == SQL_ERROR && connectionDead())
            break;
        rc = SQLMoreResults(stmt);
    }
    return results;
}

// Returns the first cell of the first step that has columns, or an empty string if that set has no
// rows. Steps without columns are skipped, and "<no result set>" means no step described any
// columns.
QString RawOdbc::value(const QString &sql)
{
    for (const Result &r : run(sql))
        if (!r.columns.isEmpty())
            return r.rows.isEmpty() ? QString() : r.rows.front().value(0);
    return QStringLiteral("<no result set>");
}

QString RawOdbc::currentCatalog()
{
    SQLWCHAR name[512] = {};
    SQLINTEGER length = 0;
    SQLGetConnectAttrW(m_dbc, SQL_ATTR_CURRENT_CATALOG, name, sizeof name, &length);
    // The attribute length comes back in bytes and is halved to characters.
    return fromWide(name, length / qsizetype(sizeof(SQLWCHAR)));
}

SQLRETURN RawOdbc::setCurrentCatalog(const QString &name)
{
    auto w = wide(name);
    return SQLSetConnectAttrW(m_dbc, SQL_ATTR_CURRENT_CATALOG, w.data(), SQL_NTS);
}

SQLRETURN RawOdbc::setAutocommit(bool on)
{
    return SQLSetConnectAttr(m_dbc, SQL_ATTR_AUTOCOMMIT,
                             reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
}

// Ends the transaction through the driver's transaction manager, apart from any BEGIN or COMMIT
// sent as SQL text.
SQLRETURN RawOdbc::endTransaction(bool commit)
{
    return SQLEndTran(SQL_HANDLE_DBC, m_dbc, commit ? SQL_COMMIT : SQL_ROLLBACK);
}

// If the attribute query fails, dead keeps its SQL_CD_FALSE start and the answer is false. drain
// relies on this answer to stop after an error.
bool RawOdbc::connectionDead()
{
    SQLUINTEGER dead = SQL_CD_FALSE;
    SQLGetConnectAttr(m_dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
    return dead == SQL_CD_TRUE;
}
