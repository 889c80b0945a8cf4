/*
 * Wraps one SQL Server connection over ODBC, either its own or one lent by a caller, and sends
 * every statement through run. run sets the command time limit, reconnects an owned connection
 * once when it is found closed, and turns time-outs and lost connections into ServerUnavailable. A
 * procedure call reads the procedure's parameters from sys.parameters, keeps only those the caller
 * packed with PackParams, and writes an EXEC text whose values come from SqlLiteral. ChangeDB
 * records the database so a reconnect can return to it. GetADOConn and FreeADOConn keep one shared
 * instance behind a global pointer.
 */
#include "db/ADOConnection.h"

#include "db/ConnectionString.h"
#include "db/Settings.h"
#include "db/SqlText.h"
#include "db/ToolError.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTime>

#include <cmath>
#include <utility>

namespace {

const QString kMaster = QStringLiteral("master");
// Used only by ConnectDB, the first connect.
const int kLoginTimeoutSeconds = 3600;
// A reconnect happens in the middle of someone's work: a server that accepts but never answers must not hold it
// for the first login's hour.
const int kReconnectTimeoutSeconds = 15;
const QString kNotConnected = QStringLiteral("数据库连接没有打开。");
const QString kNoResultSet = QStringLiteral("语句没有返回记录集。");
const QString kConnectionLost = QStringLiteral("与数据库服务器的连接已断开，请检查服务器后重新登录。");

// Owning raw pointer: set by GetADOConn, deleted and cleared by FreeADOConn.
TADOConn *g_sharedConnection = nullptr;

// An invalid QVariant and a null one both map to pdtNull; any type not matched here, QString
// included, falls through to pdtText. Bool is tested before the integer check so a bool always
// becomes pdtBoolean.
TParamDataType dataTypeOf(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return pdtNull;
    const int typeId = value.typeId();
    if (typeId == QMetaType::Bool)
        return pdtBoolean;
    if (isIntegerMetaType(typeId))
        return pdtInteger;
    if (typeId == QMetaType::Double || typeId == QMetaType::Float)
        return pdtFloat;
    if (typeId == QMetaType::QDate || typeId == QMetaType::QDateTime || typeId == QMetaType::QTime)
        return pdtDateTime;
    if (typeId == QMetaType::QByteArray)
        return pdtBytes;
    return pdtText;
}

// Parameter names come from the server's catalogue; anything but a plain "@name" is refused rather than pasted.
bool isParameterName(const QString &name)
{
    // A name must be "@" followed by one or more letters, digits, "_", "@", "#" or "$": "@cDBName"
    // matches, while "@a;x" does not because ";" is outside the set.
    static const QRegularExpression plain(QStringLiteral("^@[\\p{L}\\p{N}_@#$]+$"));
    return plain.match(name).hasMatch();
}

} // namespace

QVariant PackParams(const QStringList &paramNames, const QVariantList &paramValues)
{
    // A null result makes FindParamValue find nothing, because a null QVariant's toList() is
    // empty.
    if (paramNames.isEmpty() || paramNames.first().trimmed() == QLatin1String("@@"))
        return QVariant();
    QVariantList packed;
    for (qsizetype i = 0; i < paramNames.size(); ++i) {
        // value(i) gives an invalid QVariant when there are fewer values than names, so the extra
        // names pack as pdtNull.
        const QVariant value = paramValues.value(i);
        const TParamDataType type = dataTypeOf(value);
        // Text size counts UTF-16 units and bytes count bytes: "abc" gives 3. Every other type
        // gives 0.
        const qsizetype size = type == pdtText ? value.toString().size()
            : type == pdtBytes                 ? value.toByteArray().size()
                                               : 0;
        // Precision and scale are always packed as 0.
        packed.append(QVariant(QVariantList { paramNames.at(i), value, int(type), int(pkInput), size, 0, 0 }));
    }
    return packed;
}

QVariant FindParamValue(const QVariant &packed, const QString &name, bool *found)
{
    // Cleared first so that a miss leaves found false.
    if (found)
        *found = false;
    const QVariantList entries = packed.toList();
    for (const QVariant &entry : entries) {
        const QVariantList fields = entry.toList();
        // Entries with fewer than two fields are skipped instead of being read out of range.
        if (fields.size() >= 2 && fields.at(0).toString().compare(name, Qt::CaseInsensitive) == 0) {
            if (found)
                *found = true;
            return fields.at(1);
        }
    }
    // With found null, a miss cannot be told apart from a packed null value.
    return QVariant();
}

QString SqlLiteral(const QVariant &value)
{
    switch (dataTypeOf(value)) {
    case pdtNull:
        return QStringLiteral("NULL");
    case pdtBoolean:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case pdtInteger:
        // Integers are written as plain decimal text.
        return value.toString();
    case pdtFloat: {
        const double number = value.toDouble();
        // NaN and infinity have no T-SQL literal, so they are refused before any SQL is built.
        if (!std::isfinite(number))
            throw ToolError(QStringLiteral("参数值“%1”不是有限的数。").arg(value.toString()));
        // Seventeen significant digits round-trip a double, so 0.1 becomes "0.10000000000000001".
        return QString::number(number, 'g', 17);
    }
    case pdtDateTime:
        // Forms SQL Server reads alike under every language and date format setting.
        if (value.typeId() == QMetaType::QDate)
            return quoteString(value.toDate().toString(QStringLiteral("yyyyMMdd")));
        // A QTime keeps its milliseconds, as in "13:05:09.120".
        if (value.typeId() == QMetaType::QTime)
            return quoteString(value.toTime().toString(QStringLiteral("HH:mm:ss.zzz")));
        // Any other date-time type is written as a QDateTime, with "T" between the date and the
        // time.
        return quoteString(value.toDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")));
    case pdtBytes:
        // Binary literal from lowercase hex: bytes 0x01 0xAB become 0x01ab, and an empty array
        // becomes "0x".
        return QStringLiteral("0x") + QString::fromLatin1(value.toByteArray().toHex());
    case pdtText:
        break;
    }
    // Reached for pdtText only.
    return quoteString(value.toString());
}

// ConnectDB raises on failure, so the object is never constructed without an open connection.
TADOConn::TADOConn()
    : m_own(std::make_unique<OdbcConnection>())
{
    ConnectDB();
}

// Both pointers stay null, so CurrConnection() is null until a connection is lent. A later
// connect() would make an owned connection.
TADOConn::TADOConn(Bare) { }

// Frees the connection of its own; a lent one belongs to the lender.
TADOConn::~TADOConn() = default;

OdbcConnection *TADOConn::CurrConnection() const
{
    // A lent connection, when set, takes precedence over the owned one.
    return m_lent ? m_lent : m_own.get();
}

void TADOConn::setCurrConnection(OdbcConnection *connection)
{
    // Passing the owned connection, or nullptr, ends any lending.
    m_lent = connection == m_own.get() ? nullptr : connection;
}

QString TADOConn::currentDatabase() const
{
    const OdbcConnection *connection = CurrConnection();
    return connection ? connection->currentDatabase() : QString();
}

OdbcConnection &TADOConn::openConnection(const QString &notConnected) const
{
    OdbcConnection *connection = CurrConnection();
    // The caller's message is raised both when there is no connection and when it is closed.
    if (!connection || !connection->isOpen())
        throw ToolError(notConnected);
    return *connection;
}

OdbcConnection &TADOConn::openConnection() const
{
    return openConnection(kNotConnected);
}

// A negative or non-numeric value falls back to the default, while "0" is kept. Read once per
// wrapper, because m_timeout is initialised from it at construction.
int TADOConn::commandTimeoutSeconds()
{
    bool ok = false;
    const int seconds = ReadConfigValue(ConfigSetting::CommandTimeout).trimmed().toInt(&ok);
    return ok && seconds >= 0 ? seconds : settingDefault(ConfigSetting::CommandTimeout).toInt();
}

// Waits at most kReconnectTimeoutSeconds, then returns to the database last chosen with ChangeDB.
// Any failure closes the connection and replaces the original error with the lost-connection
// message.
void TADOConn::reconnect()
{
    try {
        connect(kReconnectTimeoutSeconds);
        if (!m_database.isEmpty())
            CurrConnection()->useDatabase(m_database);
    } catch (const std::exception &) {
        if (OdbcConnection *connection = CurrConnection())
            connection->close();
        throw ServerUnavailable(kConnectionLost);
    }
}

template<typename Statement> auto TADOConn::run(const QString &notConnected, Statement &&statement, bool ending)
{
    // Only a connection of its own is made again: a lent one belongs to the lender.
    const bool mayReconnect = !m_lent && m_own && !ending;
    // Marks that this call has already reconnected, so a second loss raises instead of retrying
    // again.
    bool reconnected = false;
    // An owned connection already found closed is reopened before the statement instead of failing
    // first.
    if (mayReconnect && !m_own->isOpen()) {
        reconnect();
        reconnected = true;
    }
    OdbcConnection &connection = openConnection(notConnected);
    // Set before each statement, because a lent or reopened connection may carry another default.
    connection.setDefaultQueryTimeout(m_timeout);
    // Captured before running, since a failure that drops the connection also loses the
    // transaction.
    const bool inTransaction = connection.transactionLevel() > 0;
    try {
        return statement(connection);
    } catch (const DbError &error) {
        // ODBC SQLSTATE HYT00 is a time-out and HY008 a cancelled operation. Both are reported
        // with the configured seconds.
        if (error.sqlState() == QLatin1String("HYT00") || error.sqlState() == QLatin1String("HY008"))
            throw ServerUnavailable(
                QStringLiteral("数据库操作超时（%1 秒），可能有其他用户正在使用该账套。请稍后再试。\n%2")
                    .arg(m_timeout)
                    .arg(error.message()));
        // A connection that is still open means the statement itself failed, so the original
        // DbError is kept.
        if (connection.isOpen() || !mayReconnect)
            throw;
        // The server went away (restarted, say): once more on a new connection, unless a transaction is lost.
        if (reconnected || inTransaction)
            throw ServerUnavailable(kConnectionLost);
    }
    // Reached only for an owned, closed connection with no earlier reconnect in this call and no
    // open transaction.
    reconnect();
    try {
        return statement(openConnection(notConnected));
    } catch (const DbError &error) {
        // On the retry, a connection closed again counts as lost; any other DbError passes
        // unchanged.
        if (!CurrConnection()->isOpen())
            throw ServerUnavailable(kConnectionLost);
        throw;
    }
}

bool TADOConn::ConnectDB()
{
    return connect(kLoginTimeoutSeconds);
}

// Reloads the stored settings on every call and always opens master. It reopens whichever
// connection is current, lent or owned, and makes an owned one only when there is none.
bool TADOConn::connect(int loginTimeoutSeconds)
{
    TConnectionString settings;
    LoadConnectionString(settings);
    OdbcConnection *connection = CurrConnection();
    if (!connection) {
        m_own = std::make_unique<OdbcConnection>();
        connection = m_own.get();
    }
    try {
        // Closed first so an already open connection can be opened again.
        connection->close();
        connection->open(OdbcConnectionString(settings.DBServerName, kMaster, settings.LoginName, settings.Password),
                         loginTimeoutSeconds);
        return connection->isOpen();
    } catch (const ToolError &error) {
        connection->close();
        // Raised again as a plain ToolError carrying only the message.
        throw ToolError(error.message());
    }
}

qint64 TADOConn::ExecuteSQL(const QString &szSQL)
{
    return run(kNotConnected, [&](OdbcConnection &c) { return c.execute(szSQL); });
}

qint64 TADOConn::ExecuteLongSQL(const QString &szSQL)
{
    return run(kNotConnected, [&](OdbcConnection &c) { return c.execute(szSQL, nullptr, 0); });
}

qint64 TADOConn::ExecuteSQL(const QString &format, const QVariantList &args)
{
    return ExecuteSQL(DelphiFormat(format, args));
}

int TADOConn::OpenSQL(const QString &szSQL, ResultTable &ADataSet)
{
    ResultTable table;
    // Filled into a local table so the caller's ADataSet is replaced only when the statement
    // succeeds.
    run(kNotConnected, [&](OdbcConnection &c) { return c.execute(szSQL, &table); });
    ADataSet = std::move(table);
    // Leaves the cursor on the first row before returning the row count.
    ADataSet.first();
    return ADataSet.rowCount();
}

int TADOConn::OpenSQL(const QString &format, const QVariantList &args, ResultTable &ADataSet)
{
    return OpenSQL(DelphiFormat(format, args), ADataSet);
}

QVariant TADOConn::GetValueFromSQL(const QString &szSQL)
{
    ResultTable table;
    OpenSQL(szSQL, table);
    // An empty result, no columns, or a NULL first cell all return an empty QString rather than a
    // null value, so toInt() on it gives 0.
    if (table.rowCount() > 0 && table.columnCount() > 0) {
        const QVariant value = table.value(0, 0);
        if (!value.isNull())
            return value;
    }
    return QString();
}

QVariant TADOConn::GetValueFromSQL(const QString &format, const QVariantList &args)
{
    return GetValueFromSQL(DelphiFormat(format, args));
}

bool TADOConn::ChangeDB(const QString &szDBName)
{
    // Only a name already wrapped in brackets, such as "[A]", is kept as written; a lone "[" is
    // too short and gets quoted.
    const bool written
        = szDBName.size() >= 2 && szDBName.startsWith(QLatin1Char('[')) && szDBName.endsWith(QLatin1Char(']'));
    const QString quoted = written ? szDBName : quoteName(szDBName);
    try {
        run(kNotConnected, [&](OdbcConnection &c) {
            c.useDatabase(quoted);
            return 0;
        });
    } catch (const ServerUnavailable &) {
        throw;
    } catch (const ToolError &error) {
        throw ToolError(error.message());
    }
    // Recorded only after the switch succeeded, for reconnect to reuse.
    m_database = quoted;
    return true;
}

bool TADOConn::CheckTableExists(const QString &szName)
{
    // The IF returns exactly 1 or 0, so an empty result (0 from GetValueFromSQL) also reads as
    // absent.
    return GetValueFromSQL(QStringLiteral("IF EXISTS(SELECT 1 FROM dbo.sysobjects WHERE id = object_id(%1) AND "
                                          "OBJECTPROPERTY(id, N'IsUserTable') = 1) SELECT 1 ELSE SELECT 0")
                               .arg(quoteString(szName)))
               .toInt()
        == 1;
}

bool TADOConn::CheckProcedureExists(const QString &szName)
{
    return GetValueFromSQL(QStringLiteral("IF EXISTS(SELECT 1 FROM dbo.sysobjects WHERE id = object_id(%1) AND "
                                          "type='P') SELECT 1 ELSE SELECT 0")
                               .arg(quoteString(szName)))
               .toInt()
        == 1;
}

int TADOConn::callProcedure(const QString &procName, const QStringList &paramNames, const QVariantList &paramValues,
                            ResultTable *dataSet)
{
    // A missing procedure is refused before its parameters are queried.
    if (!CheckProcedureExists(procName))
        throw ToolError(QStringLiteral("存储过程【%1】不存在。").arg(procName));

    const QVariant packed = PackParams(paramNames, paramValues);
    ResultTable parameters;
    OpenSQL(QStringLiteral("SELECT name, is_output FROM sys.parameters WHERE object_id = OBJECT_ID(%1) "
                           "ORDER BY parameter_id")
                .arg(quoteString(procName)),
            parameters);

    // Only the parameters the caller named get a value; the others keep the procedure's defaults.
    QStringList assignments;
    // Parameters are taken in declared order. Names the caller packed that the procedure lacks are
    // silently dropped.
    for (parameters.first(); !parameters.eof(); parameters.next()) {
        const QString name = parameters.fieldAsText(QStringLiteral("name"));
        bool found = false;
        const QVariant value = FindParamValue(packed, name, &found);
        if (!found)
            continue;
        if (!isParameterName(name))
            throw ToolError(QStringLiteral("存储过程【%1】的参数名“%2”无法使用。").arg(procName, name));
        // An integer 5 for @n becomes "@n = 5".
        assignments.append(name + QStringLiteral(" = ") + SqlLiteral(value));
    }

    // The return value is captured and selected last, after any result sets of the procedure
    // itself.
    QString sql = QStringLiteral("DECLARE @RETURN_VALUE int; EXEC @RETURN_VALUE = ") + quoteName(procName);
    if (!assignments.isEmpty())
        sql += QLatin1Char(' ') + assignments.join(QStringLiteral(", "));
    sql += QStringLiteral("; SELECT @RETURN_VALUE AS RETURN_VALUE");

    QList<ResultTable> resultSets;
    run(kNotConnected, [&](OdbcConnection &c) { return c.executeAll(sql, resultSets); });
    if (dataSet) {
        // The last result set is the return value; the procedure's own, if any, come before it.
        if (resultSets.size() < 2)
            throw ToolError(kNoResultSet);
        *dataSet = resultSets.first();
        // Only the first result set is handed back; any later ones, except the return value, are
        // discarded.
        dataSet->first();
        return dataSet->rowCount();
    }
    // Without a dataSet, the result is the return value, or 0 when no row carries it.
    if (resultSets.isEmpty() || resultSets.last().rowCount() == 0)
        return 0;
    return resultSets.last().value(0, 0).toInt();
}

int TADOConn::ExecuteProcByName(const QString &procName, const QStringList &paramNames, const QVariantList &paramValues)
{
    return callProcedure(procName, paramNames, paramValues, nullptr);
}

int TADOConn::OpenProcByName(const QString &procName, const QStringList &paramNames, const QVariantList &paramValues,
                             ResultTable &ADataSet)
{
    ResultTable table;
    // Same local-then-move pattern as OpenSQL, so ADataSet is kept when the call raises.
    const int rows = callProcedure(procName, paramNames, paramValues, &table);
    ADataSet = std::move(table);
    return rows;
}

int TADOConn::BeginTrans()
{
    return run(QStringLiteral("服务器没有连接到数据库，不能开始事务。"),
               [](OdbcConnection &c) { return c.beginTransaction(); });
}

int TADOConn::CommitTrans()
{
    // With ending true, a connection that is closed or lost during the commit is never reopened:
    // the not-connected message or the original error reaches the caller.
    return run(
        QStringLiteral("服务器没有连接到数据库，不能提交事务。"),
        [](OdbcConnection &c) {
            c.commit();
            return 0;
        },
        true);
}

int TADOConn::RollBackTrans()
{
    return run(
        QStringLiteral("服务器没有连接到数据库，不能取消事务。"),
        [](OdbcConnection &c) {
            c.rollback();
            return 0;
        },
        true);
}

bool TADOConn::IsSqlExpress()
{
    ResultTable table;
    OpenSQL(QStringLiteral("Select @@Version"), table);
    // The match is case-sensitive, so only "Express" with that exact case counts.
    return table.rowCount() > 0 && table.value(0, 0).toString().contains(QLatin1String("Express"), Qt::CaseSensitive);
}

// Express editions and any failure both report asStopped; asUnconnected is never returned here.
TAgentStatus TADOConn::ServerAgentStatus()
{
    try {
        if (IsSqlExpress())
            return asStopped;
        const QString state
            = GetValueFromSQL(QStringLiteral("EXEC master.dbo.XP_SERVICECONTROL N'QUERYSTATE', N'SQLSERVERAGENT'"))
                  .toString()
                  .toUpper();
        // Compared after uppercasing, so "Running." matches.
        if (state == QLatin1String("RUNNING."))
            return asRunning;
        if (state == QLatin1String("STOPPED."))
            return asStopped;
        return asUnknown;
    } catch (const std::exception &) {
        return asStopped;
    }
}

QString TADOConn::DataBaseVersion()
{
    // Spaces and the product words are removed from @@VERSION, and the first four characters that
    // remain are returned.
    return GetValueFromSQL(
               QStringLiteral("SELECT LEFT(REPLACE(REPLACE(@@VERSION, ' ', ''), 'MicrosoftSQLServer', ''), 4)"))
        .toString();
}

bool TADOConn::StartServerAgent()
{
    try {
        // Express editions and any raised error both return false.
        if (IsSqlExpress())
            return false;
        ExecuteSQL(QStringLiteral("Exec MorvexSystem..P_Gbl_AddJob_Prepare @cDBName = %0:s, @cDBVersion = %1:s"),
                   { quoteString(kMaster), quoteString(QStringLiteral("2005")) });
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

TADOConn *GetADOConn()
{
    if (!g_sharedConnection) {
        // Only a wrapper whose first connect went through enters the slot.
        auto made = std::make_unique<TADOConn>();
        // Released only after the constructor has connected. When it raises, the slot stays null
        // and the next call tries again.
        g_sharedConnection = made.release();
    }
    return g_sharedConnection;
}

void FreeADOConn()
{
    // The slot is emptied before deletion, so the global is already null while the destructor
    // runs.
    delete std::exchange(g_sharedConnection, nullptr);
}
