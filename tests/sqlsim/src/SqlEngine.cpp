/*
 * Interprets T-SQL batches and remote procedure calls against the in-memory Model for one Session,
 * writing every answer through a TdsWriter. runBatch lexes the text, Parser builds a tree of Stmt
 * and Expr objects (or throws CompileError so nothing runs), ColumnBinder checks column names over
 * tables that exist, and an Executor then runs each statement through runOne. runOne makes each
 * statement atomic with the session's undo log and turns SqlError into ERROR or INFO tokens,
 * ending the batch when the error aborts it. Writes take row locks first; a lock held by another
 * session's transaction waits through the ConnectionList and reruns the statement.
 * beginTransaction, commitTransaction and rollbackTransaction keep trancount, savepoints, undo log
 * and locks, and runRpc runs sp_executesql, the prepare/execute family and plain procedure calls
 * the same way.
 */
#include "SqlEngine.h"

#include "Backup.h"
#include "SqlLexer.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <tuple>
#include <vector>

// A small T-SQL interpreter: it understands the statements the tool and its tests send (SELECT over the
// simulated tables, IF, EXEC of the product's procedures, UPDATE/INSERT/DELETE, transactions, RESTORE, ...).
// It never pretends: text SQL Server's parser rejects gets SQL Server's compile error and runs nothing of the
// batch; valid T-SQL it does not model fails loudly with an error of its own (50000 "sqlsim: not modelled: ..."),
// unless the scenario's "passThrough" list names the statement's shape.
//
// Compile errors, as listed in SQL Server's "Database engine events and errors (0 to 999)": 102 "Incorrect syntax
// near '%.*ls'.", 156 "Incorrect syntax near the keyword '%.*ls'." and 155 "'%.*ls' is not a recognized %ls
// option.", all of level 15; a batch with one runs nothing, since SQL Server compiles the whole batch first.

namespace {

// Carries nothing: parseBatch reads the position from the parser after the throw and builds the
// 102 or 156 message from the token there.
struct ParseFail // where the parser stands is where SQL Server's parser gives up
{
};
// Thrown while parsing; parseStatement catches it, rewinds to the statement's first token and
// skips the statement, so the batch still compiles and only that statement fails, when it runs.
struct NotModelled // valid T-SQL the simulator does not model
{
    // The shape named in the 50000 message, such as "UPDATE ... FROM"; copied into
    // NotModelledStmt::what.
    QString what;
};
// Escapes parseBatch, nestedTooDeeply, unknownOption or ColumnBinder and is caught by runBatch,
// runDynamic or runParameterised, which send the error at line and a DONE with the error flag.
struct CompileError // the batch's answer: it runs nothing
{
    SqlError error;
    // The 1-based line of the batch text that the ERROR token reports.
    quint32 line = 1;
};
// Thrown by runOne after an error with abortsBatch set has already been sent; the batch-level
// catchers end the batch without sending anything more.
struct BatchAbort
{
};
// Thrown by RETURN and caught by runBatch, runDynamic, runParameterised and runRpc, which end the
// batch or scope without a message; runOne catches only SqlError, so it passes straight through.
struct ReturnSignal
{
};
// Caught only in runOne's inner loop, which calls exec again; lockRows throws it before the
// statement has changed anything.
struct RetryStatement // a lock wait ended: the statement runs again from its start on the model as it is now
{
};
// Reaches runBatch or runRpc, which set session.attention so the connection's code can answer the
// attention instead of the batch.
struct CancelBatch // an attention came while the batch waited on a lock
{
};
// Caught at batch level, where session.lost is set; runRpc then returns before writing a return
// status or DONE.
struct ConnectionLost // the client went away, or the session was dropped, while the batch waited
{
};

// An SqlError with the default state; aborts marks errors after which runOne ends the whole batch
// with BatchAbort, and severity defaults to 16.
SqlError error(quint32 number, const QString &message, bool aborts = false, quint8 severity = 16)
{
    SqlError e;
    e.number = number;
    e.message = message;
    e.abortsBatch = aborts;
    e.severity = severity;
    return e;
}

// An error as SQL Server raises it, with its state (what support articles quote along with the number).
SqlError failure(quint32 number, quint8 state, const QString &message, quint8 severity = 16)
{
    // Unlike error(), abortsBatch stays at its default, so after the statement fails the batch
    // goes on unless the caller sets it.
    SqlError e;
    e.number = number;
    e.state = state;
    e.severity = severity;
    e.message = message;
    return e;
}

// The case folding used for keywords, variable names and lookup keys; the variables hash is keyed
// by this lower-cased name.
QString lower(const QString &s)
{
    return s.toLower();
}

// The text DATABASEPROPERTYEX(..., 'Status') and sys.databases.state_desc report.
QString stateName(Database::State state)
{
    switch (state) {
    case Database::State::Offline:
        return QStringLiteral("OFFLINE");
    case Database::State::Restoring:
        return QStringLiteral("RESTORING");
    case Database::State::Online:
        break;
    }
    return QStringLiteral("ONLINE");
}

// The internal version of a database that SQL Server of that major version writes (RESTORE HEADERONLY's
// DatabaseVersion): 661 for 2008 R2, 706 for 2012, 852 for 2016, 904 for 2019, 957 for 2022.
int databaseVersion(int major)
{
    switch (major) {
    case 10:
        return 661;
    case 11:
        return 706;
    case 12:
        return 782;
    case 13:
        return 852;
    case 14:
        return 869;
    case 15:
        return 904;
    // An unlisted major above 15 reports the value given for 2022.
    default:
        return major > 15 ? 957 : 655;
    }
}

// A log file's size in 8-KB pages (sys.database_files), a quarter of it in use: the model keeps no log.
constexpr qint64 kLogFilePages = 1024;

// Database, table, column, login and procedure names are compared without case through this, as
// under SQL Server's case-insensitive default collations.
bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Product and server tables whose absence the tool's own queries must see as SQL Server reports it.
bool isKnownTableName(const QString &name)
{
    // Compared in lower case; resolveTable uses it so that a missing table whose name begins with
    // "sys" but is listed here (sysconfig) gets 208 instead of a "not modelled" error.
    static const QSet<QString> known
        = { QStringLiteral("t_gbl_sysdatacw"), QStringLiteral("dlyndxorder"), QStringLiteral("dlyndxsc"),
            QStringLiteral("t_xunjia_dlyndx"), QStringLiteral("dlyndxgx"),    QStringLiteral("dlyndx"),
            QStringLiteral("sysconfig"),       QStringLiteral("account"),     QStringLiteral("loginuser") };
    return known.contains(lower(name));
}

// Words that can begin a statement: parseStatement accepts one as the end of the previous
// statement without a semicolon, skipStatement stops at one, and parseStrict refuses one it has no
// case for as not modelled.
const QSet<QString> &statementKeywords()
{
    static const QSet<QString> words = {
        QStringLiteral("select"),    QStringLiteral("insert"),   QStringLiteral("update"),   QStringLiteral("delete"),
        QStringLiteral("if"),        QStringLiteral("else"),     QStringLiteral("begin"),    QStringLiteral("end"),
        QStringLiteral("exec"),      QStringLiteral("execute"),  QStringLiteral("declare"),  QStringLiteral("set"),
        QStringLiteral("create"),    QStringLiteral("alter"),    QStringLiteral("drop"),     QStringLiteral("print"),
        QStringLiteral("raiserror"), QStringLiteral("use"),      QStringLiteral("truncate"), QStringLiteral("return"),
        QStringLiteral("commit"),    QStringLiteral("rollback"), QStringLiteral("while"),    QStringLiteral("restore"),
        QStringLiteral("grant"),     QStringLiteral("revoke"),   QStringLiteral("deny"),     QStringLiteral("break"),
        QStringLiteral("continue"),  QStringLiteral("goto"),     QStringLiteral("waitfor"),  QStringLiteral("throw"),
        QStringLiteral("save"),      QStringLiteral("merge"),    QStringLiteral("backup"),   QStringLiteral("dbcc"),
        QStringLiteral("checkpoint")
    };
    return words;
}

// Words that cannot be bare names: parseName refuses them, syntaxError names them with 156 rather
// than 102, and parseCore does not take one as an alias.
const QSet<QString> &reservedWords()
{
    // Built once on first use from the statement words plus the clause keywords; a function-local
    // static is initialised thread-safely by the language.
    static const QSet<QString> words = [] {
        QSet<QString> w = statementKeywords();
        for (const char *k :
             { "from",  "where", "order",    "group",  "having", "union", "all",     "into", "on",    "join",
               "inner", "outer", "cross",    "full",   "as",     "and",   "or",      "not",  "in",    "is",
               "null",  "like",  "between",  "exists", "case",   "when",  "then",    "by",   "asc",   "desc",
               "with",  "top",   "distinct", "values", "output", "out",   "default", "left", "right", "escape" })
            w.insert(QLatin1String(k));
        return w;
    }();
    return words;
}

// ---------------------------------------------------------------------------------------------------------
// Syntax tree

class Executor;
struct SelectQuery;

// The values of RESTORE DATABASE after its expressions were evaluated at run time.
struct RestoreOptions
{
    QString database;
    QString path;
    std::vector<std::pair<QString, QString>> moves; // logical name, target
    bool replace = false;
    bool checksum = false;
    // 1 when WITH FILE is absent; restore checks it against the sets on the device and refuses an
    // absent one with 4038.
    int file = 1;
};

// A result or intermediate table: columns and types run parallel, and each row holds one Value per
// column.
struct RowSet
{
    QStringList columns;
    QVector<ColType> types;
    QVector<Row> rows;
};

// What an expression sees while it is evaluated: the current row with its column names and types,
// the group an aggregate runs over, and the enclosing query's context for correlated subqueries.
// All pointers are borrowed, so a RowCtx must not outlive what it points at.
struct RowCtx
{
    const QStringList *columns = nullptr;
    const QVector<ColType> *types = nullptr;
    const Row *row = nullptr;
    const QVector<Row> *group = nullptr; // rows an aggregate runs over
    // Searched by ColumnRef after this context's columns fail to match, so an inner query's
    // columns shadow the outer ones of the same name.
    const RowCtx *outer = nullptr;
};

// A node of the expression tree; eval throws SqlError on a runtime failure such as a failed
// conversion or a division by zero.
struct Expr
{
    virtual ~Expr() = default;
    virtual Value eval(Executor &ex, const RowCtx &ctx) const = 0;
    virtual QString name() const { return {}; } // the result column's name when nothing else gives one
    virtual bool isAggregate() const { return false; }
    // nullopt means unknown; runCore then falls back to the column's values, and finally to INT.
    virtual std::optional<ColType> staticType(Executor &, const RowCtx &) const { return std::nullopt; }
};
using ExprPtr = std::unique_ptr<Expr>;

// exec reports success by returning and failure by throwing SqlError; text and line are set by
// Parser::parseStatement once the statement is parsed.
struct Stmt
{
    virtual ~Stmt() = default;
    virtual void exec(Executor &ex) const = 0;
    QString text; // for tracing
    quint32 line = 1; // where the statement starts in its batch, as SQL Server reports it in ERROR and INFO
};
using StmtPtr = std::unique_ptr<Stmt>;
using StmtList = std::vector<StmtPtr>;

// star, expr or assignTo tells which kind of item it is; alias comes from AS, from a bare word
// after the expression, or from "alias = expr".
struct SelectItem
{
    ExprPtr expr;
    QString alias;
    bool star = false;
    QString assignTo; // SELECT @x = expr
};

// A FROM target: a multi-part name in parts, or a parenthesised query in derived.
struct Source
{
    QStringList parts;
    std::unique_ptr<SelectQuery> derived;
};

// One SELECT of a UNION chain; top holds an expression evaluated once, with no row, after
// DISTINCT.
struct SelectCore
{
    bool distinct = false;
    ExprPtr top;
    std::vector<SelectItem> items;
    std::unique_ptr<Source> from;
    ExprPtr where;
};

struct OrderItem
{
    ExprPtr expr;
    bool desc = false;
};

// ORDER BY applies to the whole query: with one core runCore sorts where source columns are still
// visible, with a UNION runQuery sorts the combined result on its own column names.
struct SelectQuery
{
    std::vector<SelectCore> cores;
    std::vector<bool> unionAll; // between cores[i] and cores[i + 1]
    std::vector<OrderItem> orderBy;
};

// ---------------------------------------------------------------------------------------------------------
// Executor

struct Variable
{
    // Every value assigned to the variable is converted to this type by setVariable.
    ColType type = ColType::Int;
    Value value;
};

// What resolveTable found: a model table, or for a catalogue view a RowSet snapshot built at
// resolution time.
struct ResolvedTable
{
    Table *table = nullptr; // null for a catalogue view
    // Filled only for catalogue views; changes to it are not written back anywhere.
    RowSet view;
    Database *db = nullptr;
};

// Runs parsed statements for one session. It holds per-scope state: variables, @@ROWCOUNT, the
// last error for ERROR_MESSAGE and @@ERROR, and tryDepth, which tells runOne whether an error goes
// to a CATCH. runBatch, runDynamic, runParameterised and runRpc each make their own, so variables
// do not outlive the batch or the dynamic text.
class Executor
{
public:
    Executor(Model &model, Session &session, TdsWriter &out)
        : model(model)
        , session(session)
        , out(out)
    {
    }

    Model &model;
    Session &session;
    TdsWriter &out;
    // Set false by emitError for any error above severity 10; runBatch and runRpc return it.
    bool ok = true;
    // @@ROWCOUNT: set by result sets, assignment SELECTs and the counted DML statements.
    qint64 rowCount = 0;
    QString lastErrorMessage;
    quint32 lastErrorNumber = 0;
    QHash<QString, Variable> variables;
    // Above zero inside BEGIN TRY: runOne then rethrows errors above severity 10 to TryStmt
    // instead of sending them.
    int tryDepth = 0;
    quint32 currentLine = 1; // of the innermost statement running

    void run(const StmtList &list);
    void runOne(const Stmt &s);
    void emitError(const SqlError &e);

    Database &current();
    Database *databaseOrNull(const QString &name) { return model.database(name); }
    ResolvedTable resolveTable(const QStringList &parts, bool forWriting);
    RowSet runQuery(const SelectQuery &q, const RowCtx *outer);
    Value variable(const QString &name) const;
    void setVariable(const QString &name, const Value &v);
    void resultSet(const RowSet &r);
    void doneCounted(quint16 command, quint64 rows); // the DONE of a statement that counts rows
    void changeDatabase(const QString &name);
    void executeProcedure(const QStringList &parts, const std::vector<std::pair<QString, Value>> &args,
                          const QString &returnVar, const QStringList &outputVars);
    void restore(const RestoreOptions &o);
    QVector<QJsonObject> backupSetsOf(const QString &path, int file, bool allSetsAllowed, const QString &statement);
    void restoreFileList(const QString &path, int file);
    void restoreHeader(const QString &path, int file);
    void backup(const QString &name, const QString &path, bool init, bool checksum, QJsonObject header);
    void setUserAccess(const QString &name, bool single, bool rollbackImmediate);
    void setOnline(const QString &name, bool online, bool rollbackImmediate);
    void dropOthers(const std::vector<Session *> &others);

    // The session's login and what it may do (scenario "roles" and "databases"). A session without a known login
    // (one made without a connection) may do everything.
    const Login *me() const { return model.login(session.login); }
    // sysadmin implies every role, and a session without a known login counts as holding every
    // role.
    bool hasServerRole(const QString &role) const
    {
        const Login *l = me();
        return !l || l->hasServerRole(QStringLiteral("sysadmin")) || l->hasServerRole(role);
    }
    bool isSysadmin() const { return hasServerRole(QStringLiteral("sysadmin")); }
    // False for a session without a known login, unlike hasServerRole.
    bool owns(const Database &db) const { return me() && sameName(db.owner, me()->name); }
    // The lower-cased role the login has in db, or empty when the login has no user there.
    QString roleIn(const Database &db) const
    {
        if (const Login *l = me())
            for (const auto &[database, role] : l->databaseRoles)
                if (sameName(database, db.name))
                    return lower(role);
        return {};
    }
    // db_owner by role, by owning the database, or through sysadmin.
    bool isDbOwner(const Database &db) const
    {
        return isSysadmin() || owns(db) || roleIn(db) == QLatin1String("db_owner");
    }
    // USE, a login's database and a name in a database need a user there (or guest: master, tempdb, msdb): 916.
    void checkAccess(const Database &db)
    {
        if (mayEnter(model, session.login, db))
            return;
        // me() is not null here: mayEnter admits any session without a known login before this
        // point.
        SqlError e = failure(916, 1,
                             QStringLiteral("The server principal \"%1\" is not able to access the database \"%2\" "
                                            "under the current security context.")
                                 .arg(me()->name, db.name),
                             14);
        // Set by hand because failure() leaves abortsBatch false; without it the batch would go on
        // after 916.
        e.abortsBatch = true;
        throw e;
    }
    const Database *alterable(const QString &name);
    void setCompatibilityLevel(const QString &name, const QString &level);
    std::vector<Session *> othersIn(const QString &database);
    void runDynamic(const QString &sql);
    // A statement of sp_executesql or sp_execute with its parameters declared and bound from the call's parameters
    // at the given indices; the output parameters' values by their index in the call.
    void runParameterised(const QString &sql, const QString &definitions, const RpcCall &call,
                          const std::vector<size_t> &argIndices, std::vector<std::pair<size_t, Value>> &outputs);
    // Encodes the database id and the object's position in its tables or procedures list; see the
    // definition below.
    int objectId(const QString &qualifiedName);

    // Writes: every change is logged in the session's undo log (the statement's, and the open transaction's).
    // lockRows comes first in a statement, before it changes anything: it may wait and run the statement again.
    void lockRows(Table &t, const QVector<int> &indices);
    void lockTable(Table &t); // every row: TRUNCATE and DROP TABLE
    void insertRow(Database &db, Table &t, Row row);
    void deleteRows(Database &db, Table &t, const QVector<int> &indices); // indices ascending, locked
    void updateRow(Database &db, Table &t, int index, Row row); // locked
    // undoTo applies the steps newest first; each step captures database and table names, not
    // pointers, since tables can be moved or replaced before it runs.
    void logUndo(UndoStep step) { session.undo.push_back(std::move(step)); }

private:
    Session *lockHolder(quint64 rowId);
    [[noreturn]] void waitForLock(Session *holder, quint64 rowId);
    RowSet runCore(const SelectCore &c, const std::vector<OrderItem> *orderBy, const RowCtx *outer);
    RowSet catalogueView(const QString &schema, const QString &name, Database &db, bool *found);
};

// Converts a value to a column's or variable's type; every failure here aborts the batch. NULL
// stays NULL and text types take the value's text. E.g. '12' to Int gives 12, 'abc' to Int gives
// 245.
Value convertTo(ColType type, const Value &v)
{
    if (v.isNull() || type.isText())
        return v.isNull() ? v : Value::text(v.toText());
    if (type == ColType::Int) {
        if (v.kind == Value::Int)
            return v;
        // toInt reads the value as an integer; nullopt means it cannot be read as one.
        if (const auto i = v.toInt())
            return Value::integer(*i);
        throw error(
            245, QStringLiteral("Conversion failed when converting the nvarchar value '%1' to data type int.").arg(v.s),
            true);
    }
    // Other types (decimal, datetime, bit and the like) go to normaliseForType, which returns
    // nullopt for a value that does not fit the type.
    if (const auto n = normaliseForType(type, v))
        return *n;
    if (type.sql == ColType::DateTime)
        throw error(241, QStringLiteral("Conversion failed when converting date and/or time from character string."),
                    true);
    throw error(8114, QStringLiteral("Error converting data type nvarchar to %1.").arg(type.name()), true);
}

// Only the integer family maps to Int; every other name, decimal and datetime included, becomes
// Text. Used where only that distinction matters: DECLARE, CAST, CREATE TABLE.
ColType typeFromName(const QString &typeName)
{
    static const QSet<QString> ints = { QStringLiteral("int"), QStringLiteral("bigint"), QStringLiteral("smallint"),
                                        QStringLiteral("tinyint"), QStringLiteral("bit") };
    return ints.contains(lower(typeName)) ? ColType::Int : ColType::Text;
}

// The test IF, WHERE and CASE apply: NULL, zero and a value toInt cannot read all count as false.
bool truthy(const Value &v)
{
    const auto i = v.toInt();
    return i && *i != 0;
}

// ---------------------------------------------------------------------------------------------------------
// Expressions

struct Literal : Expr
{
    // The value the parser built: an integer, a text or NULL.
    Value v;
    explicit Literal(Value v)
        : v(std::move(v))
    {
    }
    Value eval(Executor &, const RowCtx &) const override { return v; }
    // Text literals report Text, anything else Int.
    std::optional<ColType> staticType(Executor &, const RowCtx &) const override
    {
        return v.kind == Value::Text ? ColType::Text : ColType::Int;
    }
};

// Looked up by its lower-cased name at evaluation; an undeclared variable raises 137.
struct VariableRef : Expr
{
    QString var;
    Value eval(Executor &ex, const RowCtx &) const override { return ex.variable(var); }
    // nullopt for an undeclared variable instead of an error, so working out a column's type does
    // not fail.
    std::optional<ColType> staticType(Executor &ex, const RowCtx &) const override
    {
        const auto it = ex.variables.constFind(lower(var));
        if (it != ex.variables.constEnd())
            return it->type;
        return std::nullopt;
    }
};

// Global variables by lower-case name without @@; an unlisted one evaluates to NULL rather than
// failing.
struct GlobalRef : Expr
{
    QString var; // lower case, without @@
    Value eval(Executor &ex, const RowCtx &) const override
    {
        if (var == QLatin1String("version"))
            return Value::text(ex.model.version);
        if (var == QLatin1String("trancount"))
            return Value::integer(ex.session.trancount);
        if (var == QLatin1String("lock_timeout"))
            return Value::integer(ex.session.lockTimeout);
        // The connection number plus 50, the same spid sysprocesses shows.
        if (var == QLatin1String("spid"))
            return Value::integer(50 + ex.session.connection);
        if (var == QLatin1String("servername"))
            return Value::text(ex.session.serverName);
        // The rowCount of this Executor: the last statement that set it in this batch or scope.
        if (var == QLatin1String("rowcount"))
            return Value::integer(ex.rowCount);
        if (var == QLatin1String("error"))
            return Value::integer(ex.lastErrorNumber);
        if (var == QLatin1String("language"))
            return Value::text(QStringLiteral("us_english"));
        return Value::null();
    }
};

// The qualifier is kept but not used when matching: the first column with the same name wins,
// innermost context first.
struct ColumnRef : Expr
{
    QString column;
    QString qualifier;
    Value eval(Executor &, const RowCtx &ctx) const override
    {
        // Contexts without columns (the empty RowCtx of IF, SET or TOP) are passed over, so a
        // correlated subquery still reaches the outer row.
        for (const RowCtx *c = &ctx; c; c = c->outer) {
            if (!c->columns)
                continue;
            for (int i = 0; i < c->columns->size(); ++i)
                if (sameName(c->columns->at(i), column))
                    return c->row && i < c->row->size() ? c->row->at(i) : Value::null();
        }
        // 207 aborts the batch, as an unbound column does on SQL Server.
        throw error(207, QStringLiteral("Invalid column name '%1'.").arg(column), true);
    }
    QString name() const override { return column; }
    // A matching column without a recorded type counts as Text.
    std::optional<ColType> staticType(Executor &, const RowCtx &ctx) const override
    {
        for (const RowCtx *c = &ctx; c; c = c->outer) {
            if (!c->columns || !c->types)
                continue;
            for (int i = 0; i < c->columns->size(); ++i)
                if (sameName(c->columns->at(i), column))
                    return c->types->value(i, ColType::Text);
        }
        return std::nullopt;
    }
};

// Evaluates to 1, a non-null placeholder.
struct Star : Expr
{
    Value eval(Executor &, const RowCtx &) const override { return Value::integer(1); }
};

// "not" follows three-valued logic, so NOT NULL is NULL. Unary minus works on integers; a value
// toInt cannot read becomes NULL rather than an error.
struct Unary : Expr
{
    QString op;
    ExprPtr e;
    Value eval(Executor &ex, const RowCtx &ctx) const override
    {
        const Value v = e->eval(ex, ctx);
        if (op == QLatin1String("not")) {
            if (v.isNull())
                return v;
            return Value::integer(truthy(v) ? 0 : 1);
        }
        const auto i = v.toInt();
        if (!i)
            return Value::null();
        // The smallest qint64 has no positive counterpart, so negating it raises 8115 as SQL
        // Server does for bigint.
        if (op == QLatin1String("-") && *i == std::numeric_limits<qint64>::min())
            throw error(8115, QStringLiteral("Arithmetic overflow error converting expression to data type bigint."));
        return Value::integer(op == QLatin1String("-") ? -*i : *i);
    }
};

// Turns a LIKE pattern into an anchored regular expression: % to .*, _ to ., a [...] class copied
// as it is, anything else escaped. E.g. 'ab%' against 'ABC' matches, since the match ignores case.
bool likeMatch(const QString &text, const QString &pattern)
{
    QString rx;
    for (int i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c == QLatin1Char('%'))
            rx += QLatin1String(".*");
        else if (c == QLatin1Char('_'))
            rx += QLatin1Char('.');
        else if (c == QLatin1Char('[')) {
            // An unclosed [ is taken literally; a closed one is copied through, so [a-c] and [^x]
            // keep their meaning in the regular expression.
            const int close = pattern.indexOf(QLatin1Char(']'), i);
            if (close < 0) {
                rx += QLatin1String("\\[");
            } else {
                rx += pattern.mid(i, close - i + 1);
                i = close;
            }
        } else {
            rx += QRegularExpression::escape(QString(c));
        }
    }
    // \A and \z anchor the whole text; DotMatchesEverything lets % and _ cross line breaks as they
    // do in T-SQL.
    return QRegularExpression(QLatin1String("\\A(?:") + rx + QLatin1String(")\\z"),
                              QRegularExpression::CaseInsensitiveOption
                                  | QRegularExpression::DotMatchesEverythingOption)
        .match(text)
        .hasMatch();
}

struct Binary : Expr
{
    QString op;
    ExprPtr l, r;
    Value eval(Executor &ex, const RowCtx &ctx) const override
    {
        // AND stops at a known false left side. One NULL side with a true other side gives NULL:
        // NULL AND 0 is 0, NULL AND 1 is NULL.
        if (op == QLatin1String("and")) {
            const Value a = l->eval(ex, ctx);
            if (!a.isNull() && !truthy(a))
                return Value::integer(0);
            const Value b = r->eval(ex, ctx);
            if (!b.isNull() && !truthy(b))
                return Value::integer(0);
            if (a.isNull() || b.isNull())
                return Value::null();
            return Value::integer(1);
        }
        // OR gives 1 as soon as either side is true, even if the other is NULL: NULL OR 1 is 1,
        // NULL OR 0 is NULL.
        if (op == QLatin1String("or")) {
            const Value a = l->eval(ex, ctx);
            if (truthy(a))
                return Value::integer(1);
            const Value b = r->eval(ex, ctx);
            if (truthy(b))
                return Value::integer(1);
            if (a.isNull() || b.isNull())
                return Value::null();
            return Value::integer(0);
        }
        const Value a = l->eval(ex, ctx);
        const Value b = r->eval(ex, ctx);
        if (op == QLatin1String("like")) {
            if (a.isNull() || b.isNull())
                return Value::null();
            return Value::integer(likeMatch(a.toText(), b.toText()) ? 1 : 0);
        }
        // Concatenates only when a side is text and neither side is an integer; text mixed with an
        // integer goes to arithmetic below, where the text is converted to int (245 if it cannot
        // be).
        if (op == QLatin1String("+") && (a.kind == Value::Text || b.kind == Value::Text)
            && !(a.kind == Value::Int || b.kind == Value::Int)) {
            if (a.isNull() || b.isNull())
                return Value::null();
            return Value::text(a.s + b.s);
        }
        if (op == QLatin1String("+") || op == QLatin1String("-") || op == QLatin1String("*") || op == QLatin1String("/")
            || op == QLatin1String("%")) {
            if (a.isNull() || b.isNull())
                return Value::null();
            const Value x = convertTo(ColType::Int, a);
            const Value y = convertTo(ColType::Int, b);
            // Checked before the switch so that both / and % by zero raise 8134.
            if ((op == QLatin1String("/") || op == QLatin1String("%")) && y.i == 0)
                throw error(8134, QStringLiteral("Divide by zero error encountered."));
            qint64 result = 0;
            bool overflow = false;
            switch (op[0].toLatin1()) {
            case '+':
                // The GCC and Clang builtins report signed overflow without undefined behaviour
                // and store the wrapped result, which is then discarded.
                overflow = __builtin_add_overflow(x.i, y.i, &result);
                break;
            case '-':
                overflow = __builtin_sub_overflow(x.i, y.i, &result);
                break;
            case '*':
                overflow = __builtin_mul_overflow(x.i, y.i, &result);
                break;
            default:
                // Among division and remainder only the smallest qint64 by -1 overflows; C++
                // leaves that case undefined, so it is reported as 8115 before dividing.
                overflow = x.i == std::numeric_limits<qint64>::min() && y.i == -1;
                if (!overflow)
                    result = op == QLatin1String("/") ? x.i / y.i : x.i % y.i;
            }
            if (overflow)
                throw error(8115,
                            QStringLiteral("Arithmetic overflow error converting expression to data type bigint."));
            return Value::integer(result);
        }
        // A nullopt from compareValues makes any comparison NULL, which WHERE and IF treat as
        // false.
        const auto c = compareValues(a, b);
        if (!c)
            return Value::null();
        bool res = false;
        if (op == QLatin1String("="))
            res = *c == 0;
        else if (op == QLatin1String("<>") || op == QLatin1String("!="))
            res = *c != 0;
        else if (op == QLatin1String("<"))
            res = *c < 0;
        else if (op == QLatin1String(">"))
            res = *c > 0;
        else if (op == QLatin1String("<="))
            res = *c <= 0;
        else if (op == QLatin1String(">="))
            res = *c >= 0;
        return Value::integer(res ? 1 : 0);
    }
    // "+" takes its left operand's type, so string concatenation stays text; every other operator,
    // comparisons and logic included, reports Int.
    std::optional<ColType> staticType(Executor &ex, const RowCtx &ctx) const override
    {
        if (op == QLatin1String("+"))
            return l->staticType(ex, ctx);
        return ColType::Int;
    }
};

// Gives 1 or 0, not NULL: IS NULL is never unknown.
struct IsNull : Expr
{
    ExprPtr e;
    bool negate = false;
    Value eval(Executor &ex, const RowCtx &ctx) const override
    {
        return Value::integer(e->eval(ex, ctx).isNull() != negate ? 1 : 0);
    }
};

// IN with three-valued logic: a match gives 1 (0 for NOT IN); with no match, any candidate that
// compares as unknown makes the result NULL. E.g. 3 NOT IN (1, NULL) is NULL, not 1.
struct InList : Expr
{
    ExprPtr e;
    std::vector<ExprPtr> list;
    std::unique_ptr<SelectQuery> query;
    bool negate = false;
    Value eval(Executor &ex, const RowCtx &ctx) const override
    {
        const Value v = e->eval(ex, ctx);
        if (v.isNull())
            return Value::null();
        std::vector<Value> candidates;
        if (query) {
            // The subquery runs once per evaluation with this row as its outer context; only its
            // first column is used.
            const RowSet rs = ex.runQuery(*query, &ctx);
            for (const Row &row : rs.rows)
                candidates.push_back(row.value(0));
        } else {
            for (const auto &item : list)
                candidates.push_back(item->eval(ex, ctx));
        }
        bool sawNull = false;
        for (const Value &c : candidates) {
            const auto cmp = compareValues(v, c);
            if (!cmp)
                sawNull = true;
            else if (*cmp == 0)
                return Value::integer(negate ? 0 : 1);
        }
        if (sawNull)
            return Value::null();
        return Value::integer(negate ? 1 : 0);
    }
};

// NULL if either bound comparison is unknown. E.g. 5 BETWEEN 1 AND 10: 5 compares above 1 and
// below 10, so 1.
struct Between : Expr
{
    ExprPtr e, lo, hi;
    bool negate = false;
    Value eval(Executor &ex, const RowCtx &ctx) const override
    {
        const Value v = e->eval(ex, ctx);
        const auto a = compareValues(v, lo->eval(ex, ctx));
        const auto b = compareValues(v, hi->eval(ex, ctx));
        if (!a || !b)
            return Value::null();
        return Value::integer(((*a >= 0 && *b <= 0) != negate) ? 1 : 0);
    }
};

// The subquery runs in full; only whether it produced a row matters.
struct Exists : Expr
{
    std::unique_ptr<SelectQuery> query;
    Value eval(Executor &ex, const RowCtx &ctx) const override
    {
        return Value::integer(ex.runQuery(*query, &ctx).rows.isEmpty() ? 0 : 1);
    }
};

// A scalar subquery: more than one row raises 512, which does not abort the batch; no rows gives
// NULL.
struct Subquery : Expr
{
    std::unique_ptr<SelectQuery> query;
    Value eval(Executor &ex, const RowCtx &ctx) const override
    {
        const RowSet rs = ex.runQuery(*query, &ctx);
        if (rs.rows.size() > 1)
            throw error(512,
                        QStringLiteral("Subquery returned more than 1 value. This is not permitted when the "
                                       "subquery follows =, !=, <, <= , >, >= or when the subquery is used as "
                                       "an expression."));
        return rs.rows.isEmpty() ? Value::null() : rs.rows[0].value(0);
    }
};

// A simple CASE compares its subject with each WHEN, a searched CASE tests each WHEN's truth; the
// first hit wins, and with no hit ELSE or NULL.
struct Case : Expr
{
    ExprPtr subject;
    std::vector<std::pair<ExprPtr, ExprPtr>> whens;
    ExprPtr otherwise;
    Value eval(Executor &ex, const RowCtx &ctx) const override
    {
        const Value s = subject ? subject->eval(ex, ctx) : Value();
        for (const auto &[when, then] : whens) {
            const Value w = when->eval(ex, ctx);
            // compareValues(...) == 0 is false when it returns nullopt, so a NULL subject matches
            // no WHEN.
            const bool hit = subject ? compareValues(s, w) == 0 : truthy(w);
            if (hit)
                return then->eval(ex, ctx);
        }
        return otherwise ? otherwise->eval(ex, ctx) : Value::null();
    }
};

// CAST and CONVERT: converts, then cuts text to length; -1 means no limit, as for MAX or a type
// with no length.
struct Cast : Expr
{
    ExprPtr e;
    ColType type = ColType::Text;
    int length = -1;
    Value eval(Executor &ex, const RowCtx &ctx) const override
    {
        Value v = convertTo(type, e->eval(ex, ctx));
        // E.g. CAST('abcdef' AS varchar(3)) gives 'abc'; a bare varchar gets 30 from
        // parseTypeInto.
        if (type == ColType::Text && length >= 0 && !v.isNull())
            v.s.truncate(length);
        return v;
    }
    std::optional<ColType> staticType(Executor &, const RowCtx &) const override { return type; }
};

struct Function : Expr
{
    QString fn; // lower case
    std::vector<ExprPtr> args;
    bool countStar = false;

    // These five run over ctx.group when evaluated, and runCore collapses a SELECT with any of
    // them into one row.
    bool isAggregate() const override
    {
        return fn == QLatin1String("count") || fn == QLatin1String("sum") || fn == QLatin1String("min")
            || fn == QLatin1String("max") || fn == QLatin1String("avg");
    }

    // Functions giving numbers report Int; ISNULL, COALESCE, MAX, MIN and SUM report their first
    // argument's type; the rest Text.
    std::optional<ColType> staticType(Executor &ex, const RowCtx &ctx) const override
    {
        static const QSet<QString> ints = { QStringLiteral("count"),
                                            QStringLiteral("db_id"),
                                            QStringLiteral("object_id"),
                                            QStringLiteral("objectproperty"),
                                            QStringLiteral("len"),
                                            QStringLiteral("charindex"),
                                            QStringLiteral("is_srvrolemember"),
                                            QStringLiteral("fileproperty") };
        if (ints.contains(fn))
            return ColType::Int;
        if ((fn == QLatin1String("isnull") || fn == QLatin1String("coalesce") || fn == QLatin1String("max")
             || fn == QLatin1String("min") || fn == QLatin1String("sum"))
            && !args.empty())
            return args[0]->staticType(ex, ctx);
        return ColType::Text;
    }

    Value arg(Executor &ex, const RowCtx &ctx, size_t i) const
    {
        return i < args.size() ? args[i]->eval(ex, ctx) : Value::null();
    }

    // Runs over ctx.group, or over no rows without one. NULL arguments are skipped and not
    // counted. SUM and AVG add integers and AVG divides integer-wise (1 and 2 give 1); MIN and MAX
    // keep the best under compareValues. With no non-null value COUNT is 0 and the others NULL.
    Value aggregate(Executor &ex, const RowCtx &ctx) const
    {
        static const QVector<Row> noRows;
        const QVector<Row> &rows = ctx.group ? *ctx.group : noRows;
        qint64 count = 0;
        Value best;
        qint64 sum = 0;
        for (const Row &row : rows) {
            RowCtx rc = ctx;
            // Each group row becomes the current row while the argument is evaluated; group is
            // cleared so an aggregate nested in the argument does not run over the same group.
            rc.row = &row;
            rc.group = nullptr;
            const Value v = countStar ? Value::integer(1) : arg(ex, rc, 0);
            if (v.isNull())
                continue;
            ++count;
            if (fn == QLatin1String("sum") || fn == QLatin1String("avg")) {
                // A value that is not an integer raises 245 through convertTo.
                sum += convertTo(ColType::Int, v).i;
            } else if (fn == QLatin1String("min") || fn == QLatin1String("max")) {
                const auto c = compareValues(v, best);
                // The first non-null value is taken at once, since comparing with the NULL best
                // gives nullopt.
                if (best.isNull()
                    || (c && ((fn == QLatin1String("min") && *c < 0) || (fn == QLatin1String("max") && *c > 0))))
                    best = v;
            }
        }
        if (fn == QLatin1String("count"))
            return Value::integer(count);
        if (fn == QLatin1String("sum"))
            return count ? Value::integer(sum) : Value::null();
        if (fn == QLatin1String("avg"))
            return count ? Value::integer(sum / count) : Value::null();
        return best;
    }

    // Non-aggregate functions by name; each case handles its own NULL and missing arguments.
    Value eval(Executor &ex, const RowCtx &ctx) const override
    {
        if (isAggregate())
            return aggregate(ex, ctx);
        // The first non-null argument, NULL when all are NULL.
        if (fn == QLatin1String("isnull") || fn == QLatin1String("coalesce")) {
            for (size_t i = 0; i < args.size(); ++i) {
                const Value v = arg(ex, ctx, i);
                if (!v.isNull())
                    return v;
            }
            return Value::null();
        }
        // Local time as text in the form shown, not a datetime value.
        if (fn == QLatin1String("getdate") || fn == QLatin1String("sysdatetime"))
            return Value::text(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
        // With no argument the session's database; with an id the matching database's name, NULL
        // for an unknown or non-integer id.
        if (fn == QLatin1String("db_name")) {
            if (args.empty())
                return Value::text(ex.session.database);
            const auto id = arg(ex, ctx, 0).toInt();
            for (const Database &d : ex.model.databases)
                if (id && d.id == *id)
                    return Value::text(d.name);
            return Value::null();
        }
        // With no argument current() is used, which moves the session to master when its database
        // is gone.
        if (fn == QLatin1String("db_id")) {
            if (args.empty())
                return Value::integer(ex.current().id);
            const Value n = arg(ex, ctx, 0);
            if (n.isNull())
                return n;
            const Database *d = ex.databaseOrNull(n.toText());
            return d ? Value::integer(d->id) : Value::null();
        }
        // objectId returns 0 for an unknown name, shown as NULL.
        if (fn == QLatin1String("object_id")) {
            const Value n = arg(ex, ctx, 0);
            if (n.isNull())
                return n;
            const int id = ex.objectId(n.toText());
            return id ? Value::integer(id) : Value::null();
        }
        // Reverses objectId's encoding: database id times 100000, plus 1000 + table index or 50000
        // + procedure index. E.g. 501002 gives database 5, index 1002, table 2.
        if (fn == QLatin1String("objectproperty")) {
            const auto id = arg(ex, ctx, 0).toInt();
            const QString property = lower(arg(ex, ctx, 1).toText());
            if (!id)
                return Value::null();
            const int dbId = int(*id / 100000);
            const int index = int(*id % 100000);
            for (const Database &d : ex.model.databases) {
                if (d.id != dbId)
                    continue;
                // Indexes 1000 to 49999 are tables, 50000 up procedures; an index past the end of
                // its list gives NULL.
                const bool isTable = index >= 1000 && index < 50000 && index - 1000 < d.tables.size();
                const bool isProc = index >= 50000 && index - 50000 < d.procedures.size();
                if (!isTable && !isProc)
                    return Value::null();
                if (property == QLatin1String("isusertable") || property == QLatin1String("istable"))
                    return Value::integer(isTable ? 1 : 0);
                if (property == QLatin1String("isprocedure"))
                    return Value::integer(isProc ? 1 : 0);
                return Value::null();
            }
            return Value::null();
        }
        // Only the listed properties; the edition is inferred from whether @@VERSION mentions
        // Express, and any other property is NULL.
        if (fn == QLatin1String("serverproperty")) {
            const QString p = lower(arg(ex, ctx, 0).toText());
            if (p == QLatin1String("productversion"))
                return Value::text(ex.model.productVersion);
            if (p == QLatin1String("edition"))
                return Value::text(ex.model.version.contains(QLatin1String("Express"))
                                       ? QStringLiteral("Express Edition (64-bit)")
                                       : QStringLiteral("Standard Edition (64-bit)"));
            // The instance's default folders: the data folder since SQL Server 2012, the backup folder since 2019.
            if (p == QLatin1String("instancedefaultbackuppath"))
                return ex.model.majorVersion() >= 15 && !ex.model.backupFolder.isEmpty()
                    ? Value::text(ex.model.backupFolder)
                    : Value::null();
            if (p == QLatin1String("instancedefaultdatapath") || p == QLatin1String("instancedefaultlogpath"))
                return ex.model.majorVersion() >= 11 ? Value::text(ex.model.dataFolder) : Value::null();
            if (p == QLatin1String("productlevel"))
                return Value::text(QStringLiteral("RTM"));
            if (p == QLatin1String("servername") || p == QLatin1String("machinename"))
                return Value::text(ex.session.serverName);
            return Value::null();
        }
        if (fn == QLatin1String("fileproperty")) {
            // Of a file of the current database only; NULL for any other name or an unknown property.
            const Value file = arg(ex, ctx, 0);
            const QString p = lower(arg(ex, ctx, 1).toText());
            if (file.isNull())
                return Value::null();
            const Database &db = ex.current();
            const QVector<DatabaseFile> files = ex.model.filesOf(db);
            // The primary file is the first file that is not a log.
            const auto primary = std::find_if(files.begin(), files.end(), [](const DatabaseFile &f) { return !f.log; });
            for (auto f = files.begin(); f != files.end(); ++f) {
                if (!sameName(f->name, file.toText()))
                    continue;
                if (p == QLatin1String("spaceused"))
                    return Value::integer(f->log ? kLogFilePages / 4 : (f == primary ? Model::dataPagesUsed(db) : 8));
                if (p == QLatin1String("islogfile"))
                    return Value::integer(f->log ? 1 : 0);
                if (p == QLatin1String("isprimaryfile"))
                    return Value::integer(f == primary ? 1 : 0);
                if (p == QLatin1String("isreadonly"))
                    return Value::integer(0);
                return Value::null();
            }
            return Value::null();
        }
        // Only UserAccess and Status; an unknown database or property gives NULL.
        if (fn == QLatin1String("databasepropertyex")) {
            const Database *d = ex.databaseOrNull(arg(ex, ctx, 0).toText());
            const QString p = lower(arg(ex, ctx, 1).toText());
            if (!d)
                return Value::null();
            if (p == QLatin1String("useraccess"))
                return Value::text(d->singleUser ? QStringLiteral("SINGLE_USER") : QStringLiteral("MULTI_USER"));
            if (p == QLatin1String("status"))
                return Value::text(stateName(d->state));
            return Value::null();
        }
        // With no argument the session's login, spelt as the model has it when the login is known;
        // with a SID's text the login whose sid() matches, ignoring case.
        if (fn == QLatin1String("suser_sname") || fn == QLatin1String("suser_name")) {
            if (args.empty()) {
                const Login *me = ex.model.login(ex.session.login);
                return Value::text(me ? me->name : ex.session.login);
            }
            const QString sid = arg(ex, ctx, 0).toText();
            for (const Login &l : ex.model.logins)
                if (sameName(l.sid(), sid))
                    return Value::text(l.name);
            return Value::null();
        }
        if (fn == QLatin1String("is_srvrolemember")) {
            // Explicit membership of a fixed server role, 1 or 0; NULL for a role or login that does not exist.
            static const QStringList roles
                = { "sysadmin",  "serveradmin", "securityadmin", "processadmin", "setupadmin",
                    "bulkadmin", "diskadmin",   "dbcreator",     "public" };
            const QString role = arg(ex, ctx, 0).toText();
            // The second argument names another login; an unknown login gives NULL.
            const Login *who = ex.model.login(args.size() > 1 ? arg(ex, ctx, 1).toText() : ex.session.login);
            if (!roles.contains(role, Qt::CaseInsensitive) || !who)
                return Value::null();
            // public counts for every existing login; other roles need explicit membership.
            return Value::integer(sameName(role, QStringLiteral("public")) || who->hasServerRole(role) ? 1 : 0);
        }
        // Set by TryStmt and by emitError, so outside CATCH this is the batch's last error, if
        // any.
        if (fn == QLatin1String("error_message"))
            return Value::text(ex.lastErrorMessage);
        if (fn == QLatin1String("error_number"))
            return Value::integer(ex.lastErrorNumber);
        // The rest are string functions: a NULL first argument gives NULL for all of them.
        const Value a = arg(ex, ctx, 0);
        if (a.isNull())
            return a;
        const QString s = a.toText();
        // A negative length counts as 0; a length toInt cannot read gives NULL.
        if (fn == QLatin1String("left") || fn == QLatin1String("right")) {
            const auto n = arg(ex, ctx, 1).toInt();
            if (!n)
                return Value::null();
            const int k = int(std::max<qint64>(0, *n));
            return Value::text(fn == QLatin1String("left") ? s.left(k) : s.right(k));
        }
        // Replacement ignores case; an empty search string leaves the text as it is.
        if (fn == QLatin1String("replace")) {
            const Value from = arg(ex, ctx, 1);
            const Value to = arg(ex, ctx, 2);
            if (from.isNull() || to.isNull())
                return Value::null();
            QString r = s;
            if (!from.toText().isEmpty())
                r.replace(from.toText(), to.toText(), Qt::CaseInsensitive);
            return Value::text(r);
        }
        if (fn == QLatin1String("upper"))
            return Value::text(s.toUpper());
        if (fn == QLatin1String("lower"))
            return Value::text(s.toLower());
        // Only spaces are removed, as LTRIM and RTRIM do without a character list.
        if (fn == QLatin1String("ltrim")) {
            int i = 0;
            while (i < s.size() && s[i] == QLatin1Char(' '))
                ++i;
            return Value::text(s.mid(i));
        }
        // LEN ignores trailing spaces: LEN('ab  ') is 2.
        if (fn == QLatin1String("rtrim") || fn == QLatin1String("len")) {
            int n = int(s.size());
            while (n > 0 && s[n - 1] == QLatin1Char(' '))
                --n;
            if (fn == QLatin1String("len"))
                return Value::integer(n);
            return Value::text(s.left(n));
        }
        // 1-based start; a start below 1 eats into the length. E.g. SUBSTRING('abcdef', 0, 3):
        // from is -1, count becomes 2 and from 0, giving 'ab'.
        if (fn == QLatin1String("substring")) {
            const auto start = arg(ex, ctx, 1).toInt();
            const auto len = arg(ex, ctx, 2).toInt();
            if (!start || !len)
                return Value::null();
            qint64 from = *start - 1;
            qint64 count = *len;
            if (from < 0) {
                count += from;
                from = 0;
            }
            return Value::text(s.mid(from, std::max<qint64>(0, count)));
        }
        // CHARINDEX(find, in): the 1-based position ignoring case, 0 when absent (indexOf's -1
        // plus 1).
        if (fn == QLatin1String("charindex")) {
            const Value in = arg(ex, ctx, 1);
            if (in.isNull())
                return in;
            return Value::integer(in.toText().indexOf(s, 0, Qt::CaseInsensitive) + 1);
        }
        // Reached by a name the parser accepted that none of the cases above handles.
        throw error(50000, QStringLiteral("sqlsim: not modelled: function %1").arg(fn.toUpper()));
    }
};

// ---------------------------------------------------------------------------------------------------------
// Statements

// A statement the simulator does not model fails, so that no test leans on it by accident; a scenario lists the
// shapes (regular expressions over the statement's text) that its scripts need to pass untouched.
struct NotModelledStmt : Stmt
{
    QString what;
    // Each passThrough entry is compiled as a case-insensitive expression and searched,
    // unanchored, in the statement's text; the first that matches lets the statement succeed with
    // no output at all, not even a DONE.
    void exec(Executor &ex) const override
    {
        for (const QString &shape : ex.model.passThrough) {
            const QRegularExpression re(
                shape, QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
            if (re.match(text).hasMatch()) {
                if (ex.session.trace)
                    std::fprintf(stderr, "sqlsim: not modelled, passed: %s\n", qPrintable(text.left(200)));
                return;
            }
        }
        // Severity 16 without batch abort: the statement fails and later statements still run.
        throw error(50000, QStringLiteral("sqlsim: not modelled: %1").arg(what));
    }
};

// A SELECT whose first item assigns to a variable is an assignment SELECT and sends no result set.
struct SelectStmt : Stmt
{
    std::unique_ptr<SelectQuery> query;
    void exec(Executor &ex) const override
    {
        const SelectCore &first = query->cores.front();
        // Whether the statement assigns is decided by the first item of its first core.
        const bool assigns = !first.items.empty() && !first.items.front().assignTo.isEmpty();
        if (!assigns) {
            ex.resultSet(ex.runQuery(*query, nullptr));
            return;
        }
        // SELECT @x = expr ...: the last row's values go to the variables; nothing is sent.
        RowSet rs = ex.runQuery(*query, nullptr);
        // Each row assigns in turn, so the last row's values remain; with no rows the variables
        // keep what they held.
        for (const Row &row : rs.rows)
            for (size_t i = 0; i < first.items.size() && int(i) < row.size(); ++i)
                ex.setVariable(first.items[i].assignTo, row[int(i)]);
        // @@ROWCOUNT counts the rows, although no DONE with a count is sent.
        ex.rowCount = rs.rows.size();
    }
};

// BEGIN ... END opens no scope: variables declared inside stay visible after it.
struct BlockStmt : Stmt
{
    StmtList body;
    void exec(Executor &ex) const override { ex.run(body); }
};

// The condition is evaluated with no row; NULL counts as false, so ELSE runs.
struct IfStmt : Stmt
{
    ExprPtr cond;
    StmtPtr then, otherwise;
    void exec(Executor &ex) const override
    {
        RowCtx none;
        // runOne rather than exec, so each branch is atomic on its own and its errors report its
        // own line.
        if (truthy(cond->eval(ex, none)))
            ex.runOne(*then);
        else if (otherwise)
            ex.runOne(*otherwise);
    }
};

// BEGIN TRY ... END TRY BEGIN CATCH ... END CATCH.
struct TryStmt : Stmt
{
    StmtList body, handler;
    void exec(Executor &ex) const override
    {
        // Errors inside TRY go to CATCH instead of the client; results before the error are sent as usual.
        ++ex.tryDepth;
        // Only SqlError arrives here: runOne rethrows it while tryDepth is above zero and the
        // severity is above 10, after undoing the failed statement's changes.
        try {
            ex.run(body);
        } catch (const SqlError &e) {
            // Lowered before the handler runs, so errors inside CATCH go to the client or to an
            // enclosing TRY.
            --ex.tryDepth;
            ex.lastErrorMessage = e.message;
            ex.lastErrorNumber = e.number;
            ex.run(handler);
            return;
        } catch (...) {
            // BatchAbort, ReturnSignal, CancelBatch and the like pass through with tryDepth
            // restored.
            --ex.tryDepth;
            throw;
        }
        --ex.tryDepth;
    }
};

// USE; the checks and messages are in changeDatabase.
struct UseStmt : Stmt
{
    QString database;
    void exec(Executor &ex) const override { ex.changeDatabase(database); }
};

// EXEC of a procedure, or EXEC ('...') when dynamicSql is set; arguments are evaluated here,
// before the call.
struct ExecStmt : Stmt
{
    QString returnVar;
    QStringList parts;
    std::vector<std::pair<QString, ExprPtr>> args;
    QStringList outputVars; // per argument: the variable passed as OUTPUT, else empty
    ExprPtr dynamicSql;
    void exec(Executor &ex) const override
    {
        RowCtx none;
        if (dynamicSql) {
            ex.runDynamic(dynamicSql->eval(ex, none).toText());
            return;
        }
        std::vector<std::pair<QString, Value>> values;
        // An argument written DEFAULT has no expression and is passed as a default-constructed
        // Value.
        for (const auto &[name, e] : args)
            values.emplace_back(name, e ? e->eval(ex, none) : Value());
        ex.executeProcedure(parts, values, returnVar, outputVars);
    }
};

// Declaring a name again replaces the variable with a fresh one of the new type; an initialiser is
// converted as SET converts.
struct DeclareStmt : Stmt
{
    struct Item
    {
        QString name;
        ColType type;
        ExprPtr init;
    };
    std::vector<Item> items;
    void exec(Executor &ex) const override
    {
        RowCtx none;
        for (const Item &item : items) {
            Variable v;
            v.type = item.type;
            // The variable exists before its initialiser is evaluated, so setVariable finds it.
            ex.variables.insert(lower(item.name), v);
            if (item.init)
                ex.setVariable(item.name, item.init->eval(ex, none));
        }
    }
};

// SET @var = expr; setVariable converts to the declared type or raises 137 for an undeclared name.
struct SetVarStmt : Stmt
{
    QString var;
    ExprPtr value;
    void exec(Executor &ex) const override
    {
        RowCtx none;
        ex.setVariable(var, value->eval(ex, none));
    }
};

struct OptionStmt : Stmt // SET NOCOUNT and the other session options: accepted, NOCOUNT kept for the session
{
    std::optional<bool> nocount;
    void exec(Executor &ex) const override
    {
        if (nocount)
            ex.session.nocount = *nocount;
    }
};

struct LockTimeoutStmt : Stmt // SET LOCK_TIMEOUT n: milliseconds, -1 waits without end
{
    ExprPtr value;
    void exec(Executor &ex) const override
    {
        RowCtx none;
        // NULL, a value toInt cannot read, and anything below -1 all become -1. E.g. SET
        // LOCK_TIMEOUT 0 makes waitForLock fail at once with 1222.
        ex.session.lockTimeout = int(std::max<qint64>(-1, value->eval(ex, none).toInt().value_or(-1)));
    }
};

// Runs undo steps newest first until the log is mark long, then drops savepoints recorded after
// mark. A savepoint at exactly mark stays, so ROLLBACK to it can be repeated.
void undoTo(Model &model, Session &session, size_t mark)
{
    while (session.undo.size() > mark) {
        // Moved out and popped before it runs, so the log no longer holds the step while it works
        // on the model.
        const UndoStep step = std::move(session.undo.back());
        session.undo.pop_back();
        step(model);
    }
    while (!session.savepoints.empty() && session.savepoints.back().second > mark)
        session.savepoints.pop_back();
}

// BEGIN, COMMIT, ROLLBACK and SAVE TRANSACTION. Names: ROLLBACK takes a savepoint's name or the outermost
// transaction's, case-sensitive, else 6401; COMMIT ignores its name (SQL Server documents both).
struct TranStmt : Stmt
{
    // One statement class for the four transaction statements; name or nameVariable is optional
    // for each.
    enum Kind { Begin, Commit, Rollback, Save } kind = Begin;
    QString name;
    ExprPtr nameVariable; // BEGIN TRAN @name
    void exec(Executor &ex) const override
    {
        RowCtx none;
        // BEGIN TRAN @name reads the name when the statement runs.
        const QString given = nameVariable ? nameVariable->eval(ex, none).toText() : name;
        switch (kind) {
        case Begin:
            // A nested BEGIN only raises trancount; see beginTransaction.
            beginTransaction(ex.session, &ex.out, given);
            break;
        case Commit:
            // COMMIT with no transaction raises 3902; a nested COMMIT only lowers trancount.
            if (!commitTransaction(ex.session, &ex.out))
                throw failure(3902, 1,
                              QStringLiteral("The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION."));
            break;
        case Rollback: {
            if (ex.session.trancount == 0)
                throw failure(
                    3903, 1,
                    QStringLiteral("The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION."));
            auto &points = ex.session.savepoints;
            // Searched newest first, so the latest savepoint of a repeated name wins; an empty
            // name matches no savepoint.
            const auto point = std::find_if(points.rbegin(), points.rend(),
                                            [&](const auto &p) { return !given.isEmpty() && p.first == given; });
            if (point != points.rend()) {
                const size_t mark = point->second;
                undoTo(ex.model, ex.session, mark);
                // erase from point.base(), the element after the savepoint in forward order,
                // removes only later savepoints.
                points.erase(point.base(), points.end()); // the savepoint itself stays: it can be rolled back to again
            } else if (given.isEmpty() || given == ex.session.transactionName) {
                rollbackTransaction(ex.model, ex.session, &ex.out);
            } else {
                throw failure(6401, 1,
                              QStringLiteral("Cannot roll back %1. No transaction or savepoint of that name was found.")
                                  .arg(given));
            }
            break;
        }
        case Save:
            if (ex.session.trancount == 0)
                throw failure(628, 1,
                              QStringLiteral("Cannot issue SAVE TRANSACTION when there is no active transaction."));
            // A savepoint records the undo log's length; rolling back to it undoes what was logged
            // after.
            ex.session.savepoints.emplace_back(given, ex.session.undo.size());
            break;
        }
        // A plain DONE ends each of the four; any ENVCHANGE was written before it.
        ex.out.done(0, 0);
    }
};

// Converts to the column's type, Text when the column has none recorded; a failed conversion
// aborts the batch.
void storeRow(Table &t, Row &row, int column, const Value &v)
{
    row[column] = convertTo(t.types.value(column, ColType::Text), v);
}

// UPDATE table SET col = expr, ... [WHERE ...] on one model table.
struct UpdateStmt : Stmt
{
    QStringList parts;
    std::vector<std::pair<QString, ExprPtr>> assignments;
    ExprPtr where;
    void exec(Executor &ex) const override
    {
        ResolvedTable rt = ex.resolveTable(parts, true);
        Table &t = *rt.table;
        std::vector<int> columns;
        // Target columns are resolved before any row is touched, so an unknown one (207) changes
        // nothing.
        for (const auto &a : assignments) {
            const int c = t.columnIndex(a.first);
            if (c < 0)
                throw error(207, QStringLiteral("Invalid column name '%1'.").arg(a.first), true);
            columns.push_back(c);
        }
        // Matching rows are found first and locked together: a lock wait reruns the statement
        // before anything was written.
        QVector<int> matching;
        for (int r = 0; r < t.rows.size(); ++r) {
            RowCtx ctx;
            ctx.columns = &t.columns;
            ctx.types = &t.types;
            ctx.row = &t.rows[r];
            if (!where || truthy(where->eval(ex, ctx)))
                matching.append(r);
        }
        ex.lockRows(t, matching);
        for (int r : matching) {
            RowCtx ctx;
            ctx.columns = &t.columns;
            ctx.types = &t.types;
            ctx.row = &t.rows[r];
            std::vector<Value> values;
            // Every right-hand side is evaluated against the old row before any column is stored,
            // so SET a = b, b = a swaps the two.
            for (const auto &a : assignments)
                values.push_back(a.second->eval(ex, ctx));
            Row row = t.rows[r];
            for (size_t i = 0; i < columns.size(); ++i)
                storeRow(t, row, columns[i], values[i]);
            // updateRow logs the old row for undo, keyed by the row's id.
            ex.updateRow(*rt.db, t, r, row);
        }
        const qint64 n = matching.size();
        ex.rowCount = n;
        // The count is the number of matching rows, even where a row's values did not change.
        ex.doneCounted(0xC5, quint64(n));
    }
};

// INSERT [INTO] table [(columns)] VALUES (...), (...) or INSERT ... SELECT.
struct InsertStmt : Stmt
{
    QStringList parts;
    QStringList columns;
    std::vector<std::vector<ExprPtr>> values;
    std::unique_ptr<SelectQuery> query;
    void exec(Executor &ex) const override
    {
        ResolvedTable rt = ex.resolveTable(parts, true);
        Table &t = *rt.table;
        std::vector<int> targets;
        // Without a column list the values fill every column in table order.
        if (columns.isEmpty()) {
            for (int c = 0; c < t.columns.size(); ++c)
                targets.push_back(c);
        } else {
            for (const QString &c : columns) {
                const int i = t.columnIndex(c);
                if (i < 0)
                    throw error(207, QStringLiteral("Invalid column name '%1'.").arg(c), true);
                targets.push_back(i);
            }
        }
        std::vector<Row> rows;
        RowCtx none;
        if (query) {
            // The query runs in full before any row is inserted, so a table inserting from itself
            // sees only its old rows.
            for (const Row &r : ex.runQuery(*query, nullptr).rows)
                rows.push_back(r);
        } else {
            for (const auto &exprs : values) {
                Row r;
                for (const auto &e : exprs)
                    r.append(e->eval(ex, none));
                rows.push_back(r);
            }
        }
        // Each row's width is checked before any insert, so a mismatch (213) inserts nothing.
        for (const Row &r : rows)
            if (size_t(r.size()) != targets.size())
                throw error(
                    213, QStringLiteral("Column name or number of supplied values does not match table definition."));
        for (const Row &r : rows) {
            // Columns not named keep a default-constructed Value.
            Row row(t.columns.size());
            for (size_t i = 0; i < targets.size(); ++i)
                storeRow(t, row, targets[i], r[int(i)]);
            // No lock wait for a new row: insertRow only records its lock inside a transaction.
            ex.insertRow(*rt.db, t, row);
        }
        ex.rowCount = qint64(rows.size());
        ex.doneCounted(0xC3, quint64(rows.size()));
    }
};

// DELETE, and TRUNCATE TABLE when truncate is set; TRUNCATE ignores where and sends no row count.
struct DeleteStmt : Stmt
{
    QStringList parts;
    ExprPtr where;
    bool truncate = false;
    void exec(Executor &ex) const override
    {
        // resolveTable refuses catalogue views for writing, so rt.table is set past this point.
        ResolvedTable rt = ex.resolveTable(parts, true);
        // TRUNCATE needs ALTER on the table: db_owner (or sysadmin, the owner); otherwise SQL Server answers as
        // for a table that is not there.
        if (truncate && rt.db && !ex.isDbOwner(*rt.db))
            throw failure(1088, 7,
                          QStringLiteral("Cannot find the object \"%1\" because it does not exist or you do not have "
                                         "permissions.")
                              .arg(parts.last()));
        Table &t = *rt.table;
        QVector<int> matching;
        for (int r = 0; r < t.rows.size(); ++r) {
            RowCtx ctx;
            ctx.columns = &t.columns;
            ctx.types = &t.types;
            ctx.row = &t.rows[r];
            if (truncate || !where || truthy(where->eval(ex, ctx)))
                matching.append(r);
        }
        // TRUNCATE locks every row of the table, DELETE only the matching ones.
        if (truncate)
            ex.lockTable(t);
        else
            ex.lockRows(t, matching);
        ex.deleteRows(*rt.db, t, matching);
        const qint64 n = matching.size();
        // TRUNCATE answers with a plain DONE and leaves @@ROWCOUNT as it was.
        if (truncate) {
            ex.out.done(0, 0);
            return;
        }
        ex.rowCount = n;
        ex.doneCounted(0xC4, quint64(n));
    }
};

// Evaluates path, MOVE pairs and FILE when it runs, then dispatches on kind.
struct RestoreStmt : Stmt
{
    enum { Database, FileList, Header } kind = Database;
    QString database;
    ExprPtr path;
    std::vector<std::pair<ExprPtr, ExprPtr>> moves;
    ExprPtr file;
    bool replace = false;
    bool checksum = false;
    void exec(Executor &ex) const override
    {
        RowCtx none;
        RestoreOptions o;
        o.database = database;
        o.path = path->eval(ex, none).toText();
        for (const auto &[logical, target] : moves)
            o.moves.emplace_back(logical->eval(ex, none).toText(), target->eval(ex, none).toText());
        o.replace = replace;
        o.checksum = checksum;
        // A FILE that is NULL or not an integer means set 1.
        if (file)
            o.file = int(file->eval(ex, none).toInt().value_or(1));
        // HEADERONLY without FILE passes 0, which lists every set on the device.
        if (kind == FileList)
            ex.restoreFileList(o.path, o.file);
        else if (kind == Header)
            ex.restoreHeader(o.path, file ? o.file : 0);
        else
            ex.restore(o);
    }
};

// BACKUP DATABASE; the header starts with IsCopyOnly and the optional NAME and DESCRIPTION, and
// backup() adds the rest.
struct BackupStmt : Stmt
{
    QString database;
    ExprPtr path;
    bool init = false;
    bool checksum = false;
    bool copyOnly = false;
    ExprPtr name, description;
    void exec(Executor &ex) const override
    {
        RowCtx none;
        QJsonObject header { { QLatin1String("IsCopyOnly"), copyOnly } };
        if (name)
            header.insert(QLatin1String("BackupName"), name->eval(ex, none).toText());
        if (description)
            header.insert(QLatin1String("BackupDescription"), description->eval(ex, none).toText());
        ex.backup(database, path->eval(ex, none).toText(), init, checksum, header);
    }
};

// ALTER DATABASE ... SET with one of the modelled options.
struct AlterDatabaseStmt : Stmt
{
    QString database; // empty for CURRENT
    enum { SingleUser, MultiUser, CompatibilityLevel, Offline, Online } option = MultiUser;
    bool rollbackImmediate = false;
    ExprPtr level;
    void exec(Executor &ex) const override
    {
        RowCtx none;
        // An empty name means CURRENT: the session's database when the statement runs.
        const QString name = database.isEmpty() ? ex.current().name : database;
        if (option == CompatibilityLevel) {
            // Only COMPATIBILITY_LEVEL checks the transaction here; setUserAccess and setOnline
            // check it for the other options.
            if (ex.session.trancount > 0)
                throw failure(
                    226, 6, QStringLiteral("ALTER DATABASE statement not allowed within multi-statement transaction."));
            ex.setCompatibilityLevel(name, level->eval(ex, none).toText());
            ex.out.done(0, 0);
        } else if (option == Offline || option == Online) {
            ex.setOnline(name, option == Online, rollbackImmediate);
        } else
            ex.setUserAccess(name, option == SingleUser, rollbackImmediate);
    }
};

// RAISERROR substitution: each %s, %d, %i, %u or %I, after optional digits, '-' and '.', takes the
// next argument as text, NULL as "(null)"; %% is a literal percent. Missing arguments leave
// nothing in their place. E.g. 'id %d of %s' with 7 and 'x' gives 'id 7 of x'.
QString formatMessage(const QString &format, const std::vector<Value> &args)
{
    QString out;
    size_t next = 0;
    for (int i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c != QLatin1Char('%') || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        int j = i + 1;
        if (format[j] == QLatin1Char('%')) {
            out += QLatin1Char('%');
            i = j;
            continue;
        }
        while (j < format.size()
               && (format[j].isDigit() || format[j] == QLatin1Char('-') || format[j] == QLatin1Char('.')))
            ++j;
        // The width and flags between % and the letter are consumed but not applied.
        if (j < format.size() && QStringLiteral("sdiuI").contains(format[j])) {
            out += next < args.size() ? (args[next].isNull() ? QStringLiteral("(null)") : args[next].toText())
                                      : QString();
            ++next;
            i = j;
            continue;
        }
        // Not a recognised specifier: the % is copied, and the characters after it are copied by
        // later passes of the loop.
        out += c;
    }
    return out;
}

// RAISERROR(message, severity, state, arguments...): it throws in every case, so runOne decides
// whether it reaches the client or a CATCH. A numeric message gives "Error n was raised." rather
// than a stored message.
struct RaiseErrorStmt : Stmt
{
    std::vector<ExprPtr> args; // message, severity, state, substitutions
    void exec(Executor &ex) const override
    {
        RowCtx none;
        std::vector<Value> values;
        for (const auto &a : args)
            values.push_back(a->eval(ex, none));
        SqlError e;
        // values holds at least three entries: parseRaiserror refuses fewer.
        if (values[0].kind == Value::Int) {
            e.number = quint32(values[0].i);
            e.message = QStringLiteral("Error %1 was raised.").arg(values[0].i);
        } else {
            e.number = 50000;
            e.message = formatMessage(values[0].toText(), std::vector<Value>(values.begin() + 3, values.end()));
        }
        // Severity is kept within 0 to 25 and state within 0 to 255; a value toInt cannot read
        // gives 16 and 1. At severity 10 or below runOne sends an INFO message and the statement
        // does not fail the batch.
        e.severity = quint8(std::clamp<qint64>(values[1].toInt().value_or(16), 0, 25));
        e.state = quint8(std::clamp<qint64>(values[2].toInt().value_or(1), 0, 255));
        throw e;
    }
};

// PRINT goes out as a message of number 0 and severity 0, which emitError sends as INFO without
// marking the batch failed.
struct PrintStmt : Stmt
{
    ExprPtr e;
    void exec(Executor &ex) const override
    {
        RowCtx none;
        SqlError m;
        m.number = 0;
        m.severity = 0;
        m.message = e->eval(ex, none).toText();
        ex.emitError(m);
    }
};

// The value after RETURN is parsed but not kept; the signal ends the batch or the dynamic text.
struct ReturnStmt : Stmt
{
    void exec(Executor &) const override { throw ReturnSignal {}; }
};

// A three-part name picks the database, otherwise the current one; undo removes the table by name.
struct CreateTableStmt : Stmt
{
    QStringList parts;
    QStringList columns;
    QVector<ColType> types;
    void exec(Executor &ex) const override
    {
        Database *db = parts.size() >= 3 && !parts[parts.size() - 3].isEmpty()
            ? ex.databaseOrNull(parts[parts.size() - 3])
            : &ex.current();
        if (!db)
            throw error(2702, QStringLiteral("Database '%1' does not exist.").arg(parts[parts.size() - 3]));
        // Tables and procedures share one namespace, so either name being taken raises 2714.
        if (db->table(parts.last()) || db->procedure(parts.last()))
            throw error(2714,
                        QStringLiteral("There is already an object named '%1' in the database.").arg(parts.last()));
        Table t;
        t.name = parts.last();
        t.columns = columns;
        t.types = types;
        db->tables.append(t);
        // Undo captures names, so it still finds the database if the Database objects moved in the
        // model.
        ex.logUndo([dbName = db->name, name = t.name](Model &m) {
            if (Database *d = m.database(dbName))
                d->tables.removeIf([&](const Table &x) { return sameName(x.name, name); });
        });
        ex.out.done(0, 0);
    }
};

// Only the parameter list is kept, not the body; ALTER clears native, so the procedure afterwards
// answers from its stored error, columns, rows and return value.
struct CreateProcStmt : Stmt
{
    QStringList parts;
    QVector<Procedure::Param> params;
    bool alter = false;
    void exec(Executor &ex) const override
    {
        Database &db = ex.current();
        Procedure *existing = db.procedure(parts.last());
        if (existing && !alter)
            throw error(2714,
                        QStringLiteral("There is already an object named '%1' in the database.").arg(parts.last()));
        if (!existing && alter)
            throw error(208, QStringLiteral("Invalid object name '%1'.").arg(parts.last()));
        // A copy of the old procedure, so undo can put it back as it was.
        const std::optional<Procedure> before = existing ? std::optional<Procedure>(*existing) : std::nullopt;
        if (existing) {
            existing->params = params;
            existing->native = false;
        } else {
            Procedure p;
            p.name = parts.last();
            p.params = params;
            db.procedures.append(p);
        }
        ex.logUndo([dbName = db.name, name = parts.last(), before](Model &m) {
            Database *d = m.database(dbName);
            if (!d)
                return;
            if (!before)
                d->procedures.removeIf([&](const Procedure &x) { return sameName(x.name, name); });
            else if (Procedure *now = d->procedure(name))
                *now = *before;
        });
        ex.out.done(0, 0);
    }
};

// DROP TABLE or DROP PROCEDURE of one or more names, with optional IF EXISTS.
struct DropStmt : Stmt
{
    bool procedure = false;
    bool ifExists = false;
    std::vector<QStringList> names;
    void exec(Executor &ex) const override
    {
        if (!procedure) {
            // Every table's locks first: a wait runs the statement again, which must find nothing dropped yet.
            for (const QStringList &parts : names) {
                // An unknown database or table is skipped here; the second loop reports it.
                Database *db = parts.size() >= 3 && !parts[parts.size() - 3].isEmpty()
                    ? ex.databaseOrNull(parts[parts.size() - 3])
                    : &ex.current();
                if (Table *t = db ? db->table(parts.last()) : nullptr)
                    ex.lockTable(*t);
            }
        }
        // Names are removed in turn; a missing one without IF EXISTS raises 3701 after earlier
        // names are already gone, and runOne's undo puts those back.
        for (const QStringList &parts : names) {
            Database *db = parts.size() >= 3 && !parts[parts.size() - 3].isEmpty()
                ? ex.databaseOrNull(parts[parts.size() - 3])
                : &ex.current();
            bool removed = false;
            if (db && procedure) {
                for (int i = 0; i < db->procedures.size(); ++i)
                    if (sameName(db->procedures[i].name, parts.last())) {
                        // Undo reinserts at the old index, clamped to the list's current size.
                        ex.logUndo([dbName = db->name, i, p = db->procedures[i]](Model &m) {
                            if (Database *d = m.database(dbName))
                                d->procedures.insert(std::min<qsizetype>(i, d->procedures.size()), p);
                        });
                        db->procedures.removeAt(i);
                        removed = true;
                        break;
                    }
            } else if (db) {
                for (int i = 0; i < db->tables.size(); ++i)
                    if (sameName(db->tables[i].name, parts.last())) {
                        ex.logUndo([dbName = db->name, i, t = db->tables[i]](Model &m) {
                            if (Database *d = m.database(dbName))
                                d->tables.insert(std::min<qsizetype>(i, d->tables.size()), t);
                        });
                        db->tables.removeAt(i);
                        removed = true;
                        break;
                    }
            }
            if (!removed && !ifExists)
                throw error(3701,
                            QStringLiteral("Cannot drop the %1 '%2', because it does not exist or you do not have "
                                           "permission.")
                                .arg(procedure ? QStringLiteral("procedure") : QStringLiteral("table"), parts.last()));
        }
        ex.out.done(0, 0);
    }
};

// ---------------------------------------------------------------------------------------------------------
// Parser

class Parser
{
public:
    // Keeps references to the tokens and the text, which must outlive the parser; statement texts
    // are copied out of them.
    Parser(const QVector<Token> &tokens, const QString &sql)
        : t(tokens)
        , sql(sql)
    {
    }

    // The whole batch, or CompileError: SQL Server compiles a batch before it runs any of it.
    StmtList parseBatch()
    {
        // ParseFail anywhere in the batch becomes one CompileError; NotModelled is handled per
        // statement and never reaches here.
        StmtList out;
        try {
            while (!atEnd()) {
                // Empty statements, stray semicolons, are passed over.
                if (acceptPunct(";"))
                    continue;
                out.push_back(parseStatement());
            }
        } catch (const ParseFail &) {
            // failToken steps back to the last real token when the text ended too soon, so the
            // message names something the user wrote.
            throw CompileError { syntaxError(), lineOf(failToken()) };
        }
        return out;
    }

private:
    const QVector<Token> &t;
    const QString &sql;
    // Index of the current token; peek and next never move it past the End token.
    int p = 0;
    // The current recursion depth, counted by Nested.
    int nesting = 0;

    // Statements, parentheses, subqueries and CASE nest by recursion here, and evaluating or freeing what was
    // built recurses as deep: beyond these limits SQL Server's answer, 191 (level 15, the batch compiled as
    // nothing), comes instead of a stack overflow that would take every connection down. SQL Server documents no
    // figure for these limits; ours keep a connection thread's stack (8 MiB) far from full, also under
    // AddressSanitizer.
    static constexpr int maxNesting = 300;
    // Binary operators in one statement: a chain a + b + c ... is as deep a tree as it is long.
    static constexpr int maxBinaries = 3000;
    // Reset at each statement's start, so maxBinaries applies per statement.
    int binaries = 0;
    // Reports 191 at the line of the current token, clamped to the End token.
    [[noreturn]] void nestedTooDeeply() const
    {
        SqlError e;
        e.number = 191;
        e.severity = 15;
        e.abortsBatch = true;
        e.message = QStringLiteral("Some part of your SQL statement is nested too deeply. Rewrite the query or break "
                                   "it up into smaller queries.");
        throw CompileError { e, lineOf(std::min<int>(p, int(t.size()) - 1)) };
    }
    // Counts depth for as long as a recursive parse function runs: the constructor raises nesting
    // and fails past maxNesting, the destructor lowers it, including when an exception leaves.
    struct Nested
    {
        Parser &parser;
        explicit Nested(Parser &parser)
            : parser(parser)
        {
            if (++parser.nesting > maxNesting)
                parser.nestedTooDeeply();
        }
        ~Nested() { --parser.nesting; }
        Nested(const Nested &) = delete;
        Nested &operator=(const Nested &) = delete;
    };
    // lineAt's cache: how far sql has been scanned, and linesBefore the line feeds found before
    // that point.
    int countedTo = 0;
    quint32 linesBefore = 0;

    // The token SQL Server names: the one the parser stands on, or the last one when the text ended too soon.
    int failToken() const { return atEnd() && p > 0 ? p - 1 : std::min<int>(p, int(t.size()) - 1); }

    // Counts line feeds before a token from the start each time; used for errors only, while
    // statement lines come from the cached lineAt.
    quint32 lineOf(int token) const
    {
        const int pos = std::min<int>(t[token].pos, int(sql.size()));
        return quint32(sql.left(pos).count(u'\n')) + 1;
    }

    // At the end of the text the last real token is named with 102 even when reserved: "SELECT *
    // FROM" gives "Incorrect syntax near 'FROM'." rather than 156.
    SqlError syntaxError() const
    {
        const int at = failToken();
        const Token &tok = t[at];
        SqlError e;
        e.severity = 15;
        e.abortsBatch = true;
        if (isReserved(tok) && !atEnd()) {
            e.number = 156;
            e.message = QStringLiteral("Incorrect syntax near the keyword '%1'.").arg(tok.text);
        } else {
            e.number = 102;
            e.message = QStringLiteral("Incorrect syntax near '%1'.").arg(tok.text);
        }
        return e;
    }

    // An option word the statement does not have (155), named as SQL Server names the statement.
    [[noreturn]] void unknownOption(const QString &statement) const
    {
        SqlError e;
        e.number = 155;
        e.severity = 15;
        e.abortsBatch = true;
        // Names the word as written, since peek still stands on it.
        e.message = QStringLiteral("'%1' is not a recognized %2 option.").arg(peek().text, statement);
        throw CompileError { e, lineOf(p) };
    }

    // Clamped to the last token, End, so lookahead past the end returns End instead of reading
    // outside the vector.
    const Token &peek(int k = 0) const { return t[std::min<int>(p + k, int(t.size()) - 1)]; }
    bool atEnd() const { return peek().kind == Token::End; }
    // Stays on End, so calling next at the end keeps returning End.
    const Token &next()
    {
        const Token &tok = peek();
        if (!atEnd())
            ++p;
        return tok;
    }
    bool isKw(const char *k, int offset = 0) const { return peek(offset).isWord(k); }
    bool acceptKw(const char *k)
    {
        if (!isKw(k))
            return false;
        ++p;
        return true;
    }
    void expectKw(const char *k)
    {
        if (!acceptKw(k))
            throw ParseFail {};
    }
    bool acceptPunct(const char *s)
    {
        if (!peek().isPunct(s))
            return false;
        ++p;
        return true;
    }
    void expectPunct(const char *s)
    {
        if (!acceptPunct(s))
            throw ParseFail {};
    }
    // Decides where a statement ends when no semicolon separates it from the next.
    bool isStatementStart(int offset = 0) const
    {
        const Token &tok = peek(offset);
        return tok.kind == Token::Word && statementKeywords().contains(lower(tok.text));
    }
    bool isReserved(const Token &tok) const
    {
        return tok.kind == Token::Word && reservedWords().contains(lower(tok.text));
    }

    // 1 + the line feeds before pos; statements come in order, so the count goes on from the last one asked.
    quint32 lineAt(int pos)
    {
        // Outer statements ask after the statements nested in them (an IF after its THEN branch),
        // so an earlier position restarts the count from the start of the text.
        if (pos < countedTo) {
            countedTo = 0;
            linesBefore = 0;
        }
        for (; countedTo < pos && countedTo < sql.size(); ++countedTo) {
            if (sql[countedTo] == u'\n')
                ++linesBefore;
        }
        return linesBefore + 1;
    }

    // From the start token to the current one, trimmed; used for tracing and for matching
    // passThrough shapes.
    QString textFrom(int startToken) const
    {
        const int a = t[startToken].pos;
        const int b = peek().kind == Token::End ? int(sql.size()) : peek().pos;
        return sql.mid(a, b - a).trimmed();
    }

    // A bracketed or quoted name is accepted even if it spells a keyword; a bare reserved word is
    // not.
    QString parseName()
    {
        const Token &tok = peek();
        if (tok.kind == Token::Quoted || (tok.kind == Token::Word && !isReserved(tok))) {
            ++p;
            return tok.text;
        }
        throw ParseFail {};
    }

    // a, a.b, a..c, [a].[b].[c]
    QStringList parseMultiName()
    {
        // Empty parts stand for omitted ones: "db..t" gives db, an empty schema and t, which the
        // resolvers read as database, default schema, table.
        QStringList parts;
        parts << parseName();
        while (peek().isPunct(".")) {
            ++p;
            if (peek().isPunct(".")) {
                parts << QString();
                continue;
            }
            parts << parseName();
        }
        return parts;
    }

    // Parses one statement and checks that what follows starts another. E.g. "SELECT 1 2" stops at
    // "2", which is neither ";" nor a statement word, so the batch gets 102 near '2'.
    StmtPtr parseStatement()
    {
        const Nested nested(*this);
        // The binary operator count is per statement.
        binaries = 0;
        const int start = p;
        StmtPtr s;
        try {
            s = parseStrict();
        } catch (const NotModelled &n) {
            // Rewinding to start discards the partial parse; skipStatement then passes over the
            // statement's tokens.
            p = start;
            skipStatement();
            auto u = std::make_unique<NotModelledStmt>();
            u->what = n.what;
            s = std::move(u);
        }
        s->text = textFrom(start);
        // Set after the statement is parsed, so a nested statement's line is computed first;
        // lineAt copes with that order.
        s->line = lineAt(t[start].pos);
        // A statement ends where the next begins; anything else after it is what SQL Server's parser stops at.
        if (!atEnd() && !peek().isPunct(";") && !isStatementStart())
            throw ParseFail {};
        return s;
    }

    // Passes over a statement that is not modelled, up to where the next one begins.
    void skipStatement()
    {
        // The first two words decide how much to pass over.
        const QString first = lower(next().text);
        const QString second = lower(peek().text);
        static const QSet<QString> wholeBatch
            = { QStringLiteral("view"), QStringLiteral("function"), QStringLiteral("trigger"),
                QStringLiteral("procedure"), QStringLiteral("proc") };
        // CREATE or ALTER of a view, function, trigger or procedure takes the rest of the batch as
        // its body, as those must stand alone in a batch on SQL Server.
        if ((first == QLatin1String("create") || first == QLatin1String("alter")) && wholeBatch.contains(second)) {
            p = int(t.size()) - 1; // the body is the rest of the batch
            return;
        }
        // Otherwise the scan stops at a ";" outside parentheses or at a word that begins a new
        // statement, counting CASE ... END so an END inside a CASE does not stop it.
        int depth = 0;
        int cases = 0;
        while (!atEnd()) {
            const Token &tok = peek();
            if (tok.isPunct("("))
                ++depth;
            else if (tok.isPunct(")"))
                --depth;
            else if (depth <= 0 && tok.isPunct(";"))
                break;
            else if (tok.isWord("case"))
                ++cases;
            else if (tok.isWord("end") && cases > 0) {
                // The END closing a CASE is consumed here, before the statement-word test, since
                // END would otherwise end the statement.
                --cases;
                ++p;
                continue;
            } else if (depth <= 0 && isStatementStart()) {
                const QString w = lower(tok.text);
                // Words that continue the statement rather than begin a new one: UPDATE ... SET,
                // INSERT ... SELECT or EXEC, DECLARE ... CURSOR or SELECT, ALTER ... DROP, ALTER
                // or SET, and any word right after WITH.
                const bool partOfStatement = (first == QLatin1String("update") && w == QLatin1String("set"))
                    || (first == QLatin1String("insert") && w == QLatin1String("select"))
                    || (first == QLatin1String("insert") && w == QLatin1String("exec"))
                    || (first == QLatin1String("declare") && w == QLatin1String("cursor"))
                    || (first == QLatin1String("declare") && w == QLatin1String("select"))
                    || (first == QLatin1String("alter")
                        && (w == QLatin1String("drop") || w == QLatin1String("alter") || w == QLatin1String("set")))
                    || (p > 0 && t[p - 1].isWord("with"));
                if (!partOfStatement)
                    break;
            }
            ++p;
        }
    }

    // Dispatches on the first word; a statement word without a case here is not modelled, anything
    // else a syntax error.
    StmtPtr parseStrict()
    {
        const Token &tok = peek();
        if (tok.kind != Token::Word)
            throw ParseFail {};
        const QString w = lower(tok.text);
        if (w == QLatin1String("select"))
            return parseSelectStmt();
        if (w == QLatin1String("if"))
            return parseIf();
        if (w == QLatin1String("begin"))
            return parseBegin();
        if (w == QLatin1String("use")) {
            ++p;
            auto s = std::make_unique<UseStmt>();
            s->database = parseName();
            return s;
        }
        if (w == QLatin1String("exec") || w == QLatin1String("execute"))
            return parseExec();
        if (w == QLatin1String("declare"))
            return parseDeclare();
        if (w == QLatin1String("set"))
            return parseSet();
        if (w == QLatin1String("commit") || w == QLatin1String("rollback") || w == QLatin1String("save")) {
            ++p;
            auto s = std::make_unique<TranStmt>();
            s->kind = w == QLatin1String("commit") ? TranStmt::Commit
                                                   : (w == QLatin1String("save") ? TranStmt::Save : TranStmt::Rollback);
            // COMMIT, ROLLBACK and SAVE accept TRAN, TRANSACTION or WORK before an optional name.
            if (!acceptKw("tran") && !acceptKw("transaction"))
                acceptKw("work");
            parseTransactionName(*s);
            return s;
        }
        if (w == QLatin1String("update"))
            return parseUpdate();
        if (w == QLatin1String("insert"))
            return parseInsert();
        if (w == QLatin1String("delete"))
            return parseDelete();
        if (w == QLatin1String("truncate")) {
            ++p;
            expectKw("table");
            auto s = std::make_unique<DeleteStmt>();
            s->parts = parseMultiName();
            s->truncate = true;
            return s;
        }
        if (w == QLatin1String("restore"))
            return parseRestore();
        if (w == QLatin1String("backup"))
            return parseBackup();
        if (w == QLatin1String("raiserror"))
            return parseRaiserror();
        if (w == QLatin1String("print")) {
            ++p;
            auto s = std::make_unique<PrintStmt>();
            s->e = parseExpr();
            return s;
        }
        if (w == QLatin1String("return")) {
            ++p;
            // A RETURN value is parsed for its syntax only when something other than a statement
            // start follows.
            if (!atEnd() && !isStatementStart() && !peek().isPunct(";"))
                parseExpr();
            return std::make_unique<ReturnStmt>();
        }
        if (w == QLatin1String("create") || w == QLatin1String("alter"))
            return parseCreate();
        if (w == QLatin1String("drop"))
            return parseDrop();
        // WITH (a common table expression) is valid T-SQL but not modelled.
        if (statementKeywords().contains(w) || w == QLatin1String("with"))
            throw NotModelled { tok.text.toUpper() };
        // A procedure's name alone runs it, as the first statement of a batch.
        if (p == 0 && tok.isName())
            return parseExec(false);
        throw ParseFail {};
    }

    void parseTransactionName(TranStmt &s)
    {
        // The name is a word or quoted token; a following statement word is not taken as a name.
        if (atEnd() || isStatementStart() || (peek().kind != Token::Word && peek().kind != Token::Quoted))
            return;
        if (peek().text.startsWith(QLatin1Char('@')))
            s.nameVariable = parsePrimary();
        else
            s.name = next().text;
    }

    StmtPtr parseBegin()
    {
        // BEGIN TRAN, BEGIN TRY ... END TRY BEGIN CATCH ... END CATCH, or a plain BEGIN ... END
        // block.
        ++p;
        if (acceptKw("tran") || acceptKw("transaction")) {
            auto s = std::make_unique<TranStmt>();
            s->kind = TranStmt::Begin;
            parseTransactionName(*s);
            return s;
        }
        if (isKw("distributed"))
            throw NotModelled { QStringLiteral("BEGIN DISTRIBUTED TRANSACTION") };
        if (acceptKw("try")) {
            auto s = std::make_unique<TryStmt>();
            s->body = parseUntilEnd("try");
            expectKw("begin");
            expectKw("catch");
            s->handler = parseUntilEnd("catch");
            return s;
        }
        auto s = std::make_unique<BlockStmt>();
        s->body = parseUntilEnd(nullptr);
        return s;
    }

    StmtList parseUntilEnd(const char *suffix)
    {
        // Statements up to END, or END TRY and END CATCH when suffix is given; running out of
        // tokens first is a syntax error.
        StmtList body;
        while (true) {
            if (atEnd())
                throw ParseFail {};
            if (acceptPunct(";"))
                continue;
            if (isKw("end") && (!suffix || isKw(suffix, 1))) {
                p += suffix ? 2 : 1;
                return body;
            }
            body.push_back(parseStatement());
        }
    }

    StmtPtr parseIf()
    {
        // IF condition statement [ELSE statement]; semicolons may stand between the condition and
        // the THEN branch.
        ++p;
        auto s = std::make_unique<IfStmt>();
        s->cond = parseExpr();
        while (acceptPunct(";")) { }
        s->then = parseStatement();
        // A ";" before ELSE would end the IF, so it is passed over only when ELSE follows.
        while (peek().isPunct(";") && peek(1).isWord("else"))
            ++p;
        if (acceptKw("else"))
            s->otherwise = parseStatement();
        return s;
    }

    StmtPtr parseExec(bool keyword = true)
    {
        // keyword is false for a bare procedure name at the start of a batch, which also cannot
        // take the EXEC ('...') form.
        if (keyword)
            ++p;
        auto s = std::make_unique<ExecStmt>();
        if (keyword && acceptPunct("(")) {
            s->dynamicSql = parseExpr();
            expectPunct(")");
            return s;
        }
        // "@r = proc" captures the procedure's return status in @r.
        if (peek().kind == Token::Word && peek().text.startsWith(QLatin1Char('@')) && peek(1).isPunct("=")) {
            s->returnVar = peek().text;
            p += 2;
        }
        s->parts = parseMultiName();
        if (atEnd() || isStatementStart() || peek().isPunct(";"))
            return s;
        do {
            QString name;
            if (peek().kind == Token::Word && peek().text.startsWith(QLatin1Char('@')) && peek(1).isPunct("=")) {
                name = peek().text;
                p += 2;
            }
            ExprPtr value;
            const Token &tok = peek();
            const QString variable = tok.kind == Token::Word && tok.text.startsWith(QLatin1Char('@'))
                    && !tok.text.startsWith(QLatin1String("@@"))
                ? tok.text
                : QString();
            if (tok.isWord("default")) {
                // DEFAULT leaves the argument without an expression.
                ++p;
            } else if (tok.kind == Token::Quoted
                       || (tok.kind == Token::Word && !tok.text.startsWith(QLatin1Char('@')) && !tok.isWord("null"))) {
                // A bare or bracketed name passed as a value, as in sp_dbcmptlevel [db], 90.
                ++p;
                value = std::make_unique<Literal>(Value::text(tok.text));
            } else {
                value = parseExpr();
            }
            // The OUTPUT target is recorded only for a plain @variable; otherwise an empty entry
            // keeps outputVars aligned with args.
            const bool output = acceptKw("output") || acceptKw("out");
            s->outputVars << (output ? variable : QString());
            s->args.emplace_back(name, std::move(value));
        } while (acceptPunct(","));
        return s;
    }

    ColType parseType()
    {
        // Lengths, precision and scale, and MAX are checked for syntax and dropped; only the int
        // or text distinction is kept.
        const QString typeName = parseName();
        if (acceptPunct("(")) {
            if (!acceptKw("max")) {
                if (next().kind != Token::Number)
                    throw ParseFail {};
                if (acceptPunct(",") && next().kind != Token::Number)
                    throw ParseFail {};
            }
            expectPunct(")");
        }
        if (lower(typeName) == QLatin1String("table") || lower(typeName) == QLatin1String("cursor"))
            throw NotModelled { typeName.toUpper() + QStringLiteral(" variables") };
        return typeFromName(typeName);
    }

    StmtPtr parseDeclare()
    {
        // DECLARE @a int = 1, @b varchar(10): each item needs an @name and a type, with optional
        // AS and initialiser.
        ++p;
        auto s = std::make_unique<DeclareStmt>();
        do {
            if (peek().kind != Token::Word || !peek().text.startsWith(QLatin1Char('@')))
                throw ParseFail {};
            DeclareStmt::Item item;
            item.name = next().text;
            acceptKw("as");
            item.type = parseType();
            if (acceptPunct("="))
                item.init = parseExpr();
            s->items.push_back(std::move(item));
        } while (acceptPunct(","));
        return s;
    }

    StmtPtr parseSet()
    {
        // SET @var = expr, SET LOCK_TIMEOUT n, or any session option.
        ++p;
        if (peek().kind == Token::Word && peek().text.startsWith(QLatin1Char('@'))
            && !peek().text.startsWith(QLatin1String("@@"))) {
            auto s = std::make_unique<SetVarStmt>();
            s->var = next().text;
            expectPunct("=");
            s->value = parseExpr();
            return s;
        }
        if (acceptKw("lock_timeout")) {
            auto s = std::make_unique<LockTimeoutStmt>();
            // parseUnary allows -1 without taking in a following binary expression.
            s->value = parseUnary();
            return s;
        }
        // Session options: everything up to the next statement.
        auto s = std::make_unique<OptionStmt>();
        // Only NOCOUNT ON or OFF is recorded; other options are accepted and their words skipped
        // up to the next statement.
        if (peek().isWord("nocount") && (peek(1).isWord("on") || peek(1).isWord("off")))
            s->nocount = peek(1).isWord("on");
        while (!atEnd() && !peek().isPunct(";") && !isStatementStart())
            ++p;
        return s;
    }

    StmtPtr parseUpdate()
    {
        // Target columns may be qualified; only their last part is kept.
        ++p;
        auto s = std::make_unique<UpdateStmt>();
        s->parts = parseMultiName();
        expectKw("set");
        do {
            QStringList column = parseMultiName();
            expectPunct("=");
            s->assignments.emplace_back(column.last(), parseExpr());
        } while (acceptPunct(","));
        if (acceptKw("where"))
            s->where = parseExpr();
        // Checked after the optional WHERE, so UPDATE ... FROM is caught with or without one.
        if (isKw("from"))
            throw NotModelled { QStringLiteral("UPDATE ... FROM") };
        return s;
    }

    StmtPtr parseInsert()
    {
        // INTO and the column list are optional; VALUES rows or a SELECT follow.
        ++p;
        acceptKw("into");
        auto s = std::make_unique<InsertStmt>();
        s->parts = parseMultiName();
        // Temporary tables (#name) are not modelled.
        if (s->parts.last().startsWith(QLatin1Char('#')))
            throw NotModelled { QStringLiteral("temporary tables") };
        if (acceptPunct("(")) {
            do {
                s->columns << parseName();
            } while (acceptPunct(","));
            expectPunct(")");
        }
        if (acceptKw("values")) {
            do {
                expectPunct("(");
                std::vector<ExprPtr> row;
                do {
                    row.push_back(parseExpr());
                } while (acceptPunct(","));
                expectPunct(")");
                s->values.push_back(std::move(row));
            } while (acceptPunct(","));
        } else if (isKw("select")) {
            s->query = parseQuery();
        } else if (isKw("exec") || isKw("execute") || isKw("default") || isKw("output")) {
            throw NotModelled { QStringLiteral("INSERT ... ") + peek().text.toUpper() };
        } else {
            throw ParseFail {};
        }
        return s;
    }

    StmtPtr parseDelete()
    {
        ++p;
        acceptKw("from");
        auto s = std::make_unique<DeleteStmt>();
        s->parts = parseMultiName();
        if (acceptKw("where"))
            s->where = parseExpr();
        if (isKw("from"))
            throw NotModelled { QStringLiteral("DELETE ... FROM") };
        return s;
    }

    // The WITH options of BACKUP and RESTORE: those modelled or harmless to pass over, those valid but not
    // modelled, and any other word, which SQL Server refuses with 155 before it runs anything.
    enum class OptionKind { Modelled, NotModelled, Unknown };
    // Sorts a WITH option into modelled, valid but not modelled, or unknown (155), per statement.
    // E.g. INIT is modelled for BACKUP only, so RESTORE ... WITH INIT gets 155; NORECOVERY is
    // valid but not modelled for both.
    static OptionKind optionKind(const QString &word, bool restore)
    {
        static const QSet<QString> backupModelled
            = { "init",           "noinit",      "format",      "noformat",         "skip",
                "noskip",         "copy_only",   "checksum",    "no_checksum",      "stats",
                "name",           "description", "medianame",   "mediadescription", "expiredate",
                "retaindays",     "blocksize",   "buffercount", "maxtransfersize",  "compression",
                "no_compression", "rewind",      "norewind",    "unload",           "nounload",
                "stop_on_error" };
        static const QSet<QString> backupOther
            = { "differential",  "encryption",           "credential", "file_snapshot", "password",
                "mediapassword", "continue_after_error", "norecovery", "standby",       "no_truncate" };
        static const QSet<QString> restoreModelled
            = { "move",        "replace",         "checksum",      "no_checksum", "file",     "recovery",
                "stats",       "nounload",        "unload",        "rewind",      "norewind", "blocksize",
                "buffercount", "maxtransfersize", "stop_on_error", "medianame" };
        static const QSet<QString> restoreOther = { "norecovery",
                                                    "standby",
                                                    "stopat",
                                                    "stopatmark",
                                                    "stopbeforemark",
                                                    "restart",
                                                    "restricted_user",
                                                    "partial",
                                                    "password",
                                                    "mediapassword",
                                                    "continue_after_error",
                                                    "keep_replication",
                                                    "keep_cdc",
                                                    "enable_broker",
                                                    "error_broker_conversations",
                                                    "new_broker",
                                                    "filestream",
                                                    "credential",
                                                    "loadhistory" };
        const QString w = lower(word);
        if ((restore ? restoreModelled : backupModelled).contains(w))
            return OptionKind::Modelled;
        if ((restore ? restoreOther : backupOther).contains(w))
            return OptionKind::NotModelled;
        return OptionKind::Unknown;
    }

    // RESTORE DATABASE name FROM DISK = path [WITH MOVE a TO b, REPLACE, CHECKSUM, FILE = n, ...],
    // RESTORE FILELISTONLY and RESTORE HEADERONLY FROM DISK = path [WITH FILE = n].
    StmtPtr parseRestore()
    {
        // The three RESTORE forms share the FROM DISK and WITH parsing; other RESTORE kinds are
        // not modelled.
        ++p;
        auto s = std::make_unique<RestoreStmt>();
        if (acceptKw("filelistonly")) {
            s->kind = RestoreStmt::FileList;
        } else if (acceptKw("headeronly")) {
            s->kind = RestoreStmt::Header;
        } else if (isKw("log") || isKw("verifyonly") || isKw("labelonly") || isKw("rewindonly")) {
            throw NotModelled { QStringLiteral("RESTORE ") + peek().text.toUpper() };
        } else {
            expectKw("database");
            // A database name held in a variable is valid T-SQL but not modelled.
            if (peek().text.startsWith(QLatin1Char('@')))
                throw NotModelled { QStringLiteral("RESTORE DATABASE @variable") };
            s->database = parseName();
        }
        expectKw("from");
        if (isKw("tape") || isKw("url"))
            throw NotModelled { QStringLiteral("RESTORE FROM ") + peek().text.toUpper() };
        expectKw("disk");
        expectPunct("=");
        s->path = parsePrimary();
        // A comma after the first DISK means a backup spread over several devices.
        if (peek().isPunct(","))
            throw NotModelled { QStringLiteral("RESTORE from several devices") };
        if (!acceptKw("with"))
            return s;
        do {
            if (peek().kind != Token::Word)
                throw ParseFail {};
            switch (optionKind(peek().text, true)) {
            case OptionKind::Unknown:
                // unknownOption does not return, so nothing falls through into the next case.
                unknownOption(QStringLiteral("RESTORE"));
            case OptionKind::NotModelled:
                throw NotModelled { QStringLiteral("RESTORE ... WITH ") + peek().text.toUpper() };
            case OptionKind::Modelled:
                break;
            }
            if (acceptKw("move")) {
                ExprPtr logical = parsePrimary();
                expectKw("to");
                s->moves.emplace_back(std::move(logical), parsePrimary());
            } else if (acceptKw("replace")) {
                s->replace = true;
            } else if (acceptKw("checksum")) {
                s->checksum = true;
            } else if (acceptKw("file")) {
                expectPunct("=");
                s->file = parsePrimary();
            } else {
                ++p; // RECOVERY, NO_CHECKSUM, STATS [= n], NOUNLOAD, ...: nothing to simulate
                if (acceptPunct("="))
                    parsePrimary();
            }
        } while (acceptPunct(","));
        return s;
    }

    // BACKUP DATABASE name TO DISK = path [WITH INIT | NOINIT | FORMAT, COPY_ONLY, CHECKSUM, ...].
    StmtPtr parseBackup()
    {
        // BACKUP DATABASE only; LOG, CERTIFICATE, MASTER KEY and SERVICE forms are not modelled.
        ++p;
        if (isKw("log") || isKw("certificate") || isKw("master") || isKw("service"))
            throw NotModelled { QStringLiteral("BACKUP ") + peek().text.toUpper() };
        expectKw("database");
        auto s = std::make_unique<BackupStmt>();
        if (peek().text.startsWith(QLatin1Char('@')))
            throw NotModelled { QStringLiteral("BACKUP DATABASE @variable") };
        s->database = parseName();
        if (isKw("file") || isKw("filegroup") || isKw("read_write_filegroups"))
            throw NotModelled { QStringLiteral("BACKUP DATABASE ... ") + peek().text.toUpper() };
        expectKw("to");
        if (isKw("tape") || isKw("url"))
            throw NotModelled { QStringLiteral("BACKUP TO ") + peek().text.toUpper() };
        expectKw("disk");
        expectPunct("=");
        s->path = parsePrimary();
        if (peek().isPunct(",") || isKw("mirror"))
            throw NotModelled { QStringLiteral("BACKUP to several devices") };
        if (!acceptKw("with"))
            return s;
        do {
            if (peek().kind != Token::Word)
                throw ParseFail {};
            switch (optionKind(peek().text, false)) {
            case OptionKind::Unknown:
                unknownOption(QStringLiteral("BACKUP"));
            case OptionKind::NotModelled:
                throw NotModelled { QStringLiteral("BACKUP ... WITH ") + peek().text.toUpper() };
            case OptionKind::Modelled:
                break;
            }
            // FORMAT is treated as INIT: both start the device afresh.
            if (acceptKw("init") || acceptKw("format")) {
                s->init = true;
            } else if (acceptKw("noinit")) {
                s->init = false;
            } else if (acceptKw("checksum")) {
                s->checksum = true;
            } else if (acceptKw("copy_only")) {
                s->copyOnly = true;
            } else if (acceptKw("name")) {
                expectPunct("=");
                s->name = parsePrimary();
            } else if (acceptKw("description")) {
                expectPunct("=");
                s->description = parsePrimary();
            } else {
                ++p; // NO_CHECKSUM, STATS, COMPRESSION, ...
                if (acceptPunct("="))
                    parsePrimary();
            }
        } while (acceptPunct(","));
        return s;
    }

    // ALTER DATABASE name SET SINGLE_USER | MULTI_USER | OFFLINE | ONLINE [WITH ROLLBACK IMMEDIATE | WITH NO_WAIT]
    // and SET COMPATIBILITY_LEVEL = n. Other options of ALTER DATABASE are valid but not modelled; a word that
    // is none of them gets 155.
    StmtPtr parseAlterDatabase()
    {
        // Called after ALTER DATABASE has been consumed; a name held in a variable is a syntax
        // error here.
        auto s = std::make_unique<AlterDatabaseStmt>();
        if (peek().text.startsWith(QLatin1Char('@')))
            throw ParseFail {};
        // CURRENT leaves the name empty, resolved when the statement runs.
        s->database = isKw("current") ? (++p, QString()) : parseName();
        if (!isKw("set"))
            throw NotModelled { QStringLiteral("ALTER DATABASE ... ") + peek().text.toUpper() };
        ++p;
        // Valid SET options that are not modelled; any other word gets 155.
        static const QSet<QString> otherOptions = { "restricted_user",
                                                    "read_only",
                                                    "read_write",
                                                    "emergency",
                                                    "recovery",
                                                    "auto_close",
                                                    "auto_shrink",
                                                    "auto_create_statistics",
                                                    "auto_update_statistics",
                                                    "auto_update_statistics_async",
                                                    "page_verify",
                                                    "ansi_null_default",
                                                    "ansi_nulls",
                                                    "ansi_padding",
                                                    "ansi_warnings",
                                                    "arithabort",
                                                    "concat_null_yields_null",
                                                    "numeric_roundabort",
                                                    "quoted_identifier",
                                                    "recursive_triggers",
                                                    "cursor_close_on_commit",
                                                    "cursor_default",
                                                    "trustworthy",
                                                    "db_chaining",
                                                    "allow_snapshot_isolation",
                                                    "read_committed_snapshot",
                                                    "enable_broker",
                                                    "disable_broker",
                                                    "new_broker",
                                                    "error_broker_conversations",
                                                    "honor_broker_priority",
                                                    "parameterization",
                                                    "date_correlation_optimization",
                                                    "target_recovery_time",
                                                    "delayed_durability",
                                                    "change_tracking",
                                                    "containment",
                                                    "query_store",
                                                    "encryption",
                                                    "filestream",
                                                    "mixed_page_allocation",
                                                    "torn_page_detection",
                                                    "partner",
                                                    "witness",
                                                    "hadr",
                                                    "accelerated_database_recovery",
                                                    "automatic_tuning",
                                                    "supplemental_logging",
                                                    "db_state_change",
                                                    "compatibility_level" };
        if (acceptKw("compatibility_level")) {
            expectPunct("=");
            s->option = AlterDatabaseStmt::CompatibilityLevel;
            s->level = parsePrimary();
            return s;
        }
        if (acceptKw("single_user"))
            s->option = AlterDatabaseStmt::SingleUser;
        else if (acceptKw("multi_user"))
            s->option = AlterDatabaseStmt::MultiUser;
        else if (acceptKw("offline"))
            s->option = AlterDatabaseStmt::Offline;
        else if (acceptKw("online"))
            s->option = AlterDatabaseStmt::Online;
        else if (peek().kind == Token::Word && otherOptions.contains(lower(peek().text)))
            throw NotModelled { QStringLiteral("ALTER DATABASE ... SET ") + peek().text.toUpper() };
        else if (peek().kind == Token::Word)
            unknownOption(QStringLiteral("ALTER DATABASE"));
        else
            throw ParseFail {};
        // WITH ROLLBACK IMMEDIATE or WITH NO_WAIT; NO_WAIT leaves rollbackImmediate false, the
        // same as no WITH at all.
        if (acceptKw("with")) {
            if (acceptKw("rollback")) {
                if (isKw("after"))
                    throw NotModelled { QStringLiteral("ROLLBACK AFTER (waiting for other users)") };
                expectKw("immediate");
                s->rollbackImmediate = true;
            } else {
                expectKw("no_wait");
            }
        }
        return s;
    }

    StmtPtr parseRaiserror()
    {
        // RAISERROR (message, severity, state [, arguments]) [WITH options]; the options are
        // parsed and ignored.
        ++p;
        auto s = std::make_unique<RaiseErrorStmt>();
        expectPunct("(");
        do {
            s->args.push_back(parseExpr());
        } while (acceptPunct(","));
        expectPunct(")");
        if (s->args.size() < 3)
            throw ParseFail {};
        if (acceptKw("with")) {
            do {
                parseName();
            } while (acceptPunct(","));
        }
        return s;
    }

    StmtPtr parseCreate()
    {
        // CREATE or ALTER: DATABASE (ALTER only), TABLE (CREATE only) and PROCEDURE; other object
        // kinds are not modelled.
        const bool alter = lower(next().text) == QLatin1String("alter");
        if (alter && acceptKw("database"))
            return parseAlterDatabase();
        if (acceptKw("table")) {
            if (alter)
                throw NotModelled { QStringLiteral("ALTER TABLE") };
            auto s = std::make_unique<CreateTableStmt>();
            s->parts = parseMultiName();
            if (s->parts.last().startsWith(QLatin1Char('#')))
                throw NotModelled { QStringLiteral("temporary tables") };
            expectPunct("(");
            // Column definitions: name and type; constraints and the rest are passed over.
            while (true) {
                // A column list cut off by the end of the text is a syntax error.
                if (atEnd())
                    throw ParseFail {};
                static const QSet<QString> constraints
                    = { QStringLiteral("constraint"), QStringLiteral("primary"), QStringLiteral("unique"),
                        QStringLiteral("foreign"),    QStringLiteral("check"),   QStringLiteral("index") };
                const bool isConstraint = peek().kind == Token::Word && constraints.contains(lower(peek().text));
                if (!isConstraint) {
                    s->columns << parseName();
                    // The type is the word after the column's name; with no word there the column
                    // counts as Text.
                    s->types << (peek().kind == Token::Word || peek().kind == Token::Quoted ? typeFromName(peek().text)
                                                                                            : ColType::Text);
                }
                // Passes over the rest of the definition up to a comma or the closing parenthesis
                // at depth 0, so NOT NULL, DEFAULT (...) and IDENTITY(1,1) are skipped.
                int depth = 0;
                while (!atEnd()) {
                    if (peek().isPunct("("))
                        ++depth;
                    else if (peek().isPunct(")")) {
                        if (depth == 0)
                            break;
                        --depth;
                    } else if (peek().isPunct(",") && depth == 0)
                        break;
                    ++p;
                }
                if (acceptPunct(","))
                    continue;
                expectPunct(")");
                break;
            }
            // What follows the closing parenthesis, such as ON filegroup, is passed over too.
            while (!atEnd() && !peek().isPunct(";") && !isStatementStart())
                ++p;
            return s;
        }
        if (acceptKw("procedure") || acceptKw("proc")) {
            auto s = std::make_unique<CreateProcStmt>();
            s->alter = alter;
            s->parts = parseMultiName();
            int depth = 0;
            // Parameters are the @names at parenthesis depth 0 or 1 before AS; OUTPUT or OUT marks
            // the last one seen, and defaults such as = NULL are passed over.
            while (!atEnd() && !(depth == 0 && isKw("as"))) {
                const Token &tok = peek();
                if (tok.isPunct("("))
                    ++depth;
                else if (tok.isPunct(")"))
                    --depth;
                else if (depth <= 1 && tok.kind == Token::Word && tok.text.startsWith(QLatin1Char('@')))
                    s->params.append({ tok.text, false });
                else if ((tok.isWord("output") || tok.isWord("out")) && !s->params.isEmpty())
                    s->params.last().output = true;
                ++p;
            }
            p = int(t.size()) - 1; // the body is the rest of the batch
            return s;
        }
        throw NotModelled { QStringLiteral("%1 %2").arg(alter ? QStringLiteral("ALTER") : QStringLiteral("CREATE"),
                                                        peek().text.toUpper()) };
    }

    StmtPtr parseDrop()
    {
        // DROP TABLE or PROCEDURE [IF EXISTS] name, name ...; other object kinds are not modelled.
        ++p;
        auto s = std::make_unique<DropStmt>();
        if (acceptKw("procedure") || acceptKw("proc"))
            s->procedure = true;
        else if (!acceptKw("table"))
            throw NotModelled { QStringLiteral("DROP ") + peek().text.toUpper() };
        if (isKw("if") && isKw("exists", 1)) {
            p += 2;
            s->ifExists = true;
        }
        do {
            s->names.push_back(parseMultiName());
            if (s->names.back().last().startsWith(QLatin1Char('#')))
                throw NotModelled { QStringLiteral("temporary tables") };
        } while (acceptPunct(","));
        return s;
    }

    // ---- queries

    StmtPtr parseSelectStmt()
    {
        auto s = std::make_unique<SelectStmt>();
        s->query = parseQuery();
        return s;
    }

    std::unique_ptr<SelectQuery> parseQuery()
    {
        // One or more cores joined by UNION [ALL], with one ORDER BY for the whole; unionAll gets
        // one flag per UNION.
        const Nested nested(*this);
        auto q = std::make_unique<SelectQuery>();
        q->cores.push_back(parseCore());
        while (acceptKw("union")) {
            q->unionAll.push_back(acceptKw("all"));
            q->cores.push_back(parseCore());
        }
        if (acceptKw("order")) {
            expectKw("by");
            do {
                OrderItem item;
                item.expr = parseExpr();
                if (acceptKw("desc"))
                    item.desc = true;
                else
                    acceptKw("asc");
                q->orderBy.push_back(std::move(item));
            } while (acceptPunct(","));
        }
        return q;
    }

    SelectCore parseCore()
    {
        // DISTINCT or ALL, TOP n or TOP (expr), the items, FROM one table or derived table with an
        // optional alias and hints, and WHERE; joins, GROUP BY, HAVING and INTO are not modelled.
        expectKw("select");
        SelectCore c;
        if (acceptKw("distinct"))
            c.distinct = true;
        else
            acceptKw("all");
        if (acceptKw("top")) {
            if (acceptPunct("(")) {
                c.top = parseExpr();
                expectPunct(")");
            } else {
                c.top = parsePrimary();
            }
        }
        do {
            SelectItem item;
            if (acceptPunct("*")) {
                item.star = true;
            } else if (peek().isName() && peek(1).isPunct(".") && peek(2).isPunct("*")) {
                // t.* selects every column, like *; the qualifier is not checked.
                p += 3;
                item.star = true;
            } else if (peek().kind == Token::Word && peek().text.startsWith(QLatin1Char('@'))
                       && !peek().text.startsWith(QLatin1String("@@")) && peek(1).isPunct("=")) {
                // @x = expr assigns; @@x is a global and is not assignable.
                item.assignTo = next().text;
                ++p;
                item.expr = parseExpr();
            } else if (peek().isName() && peek(1).isPunct("=") && !isReserved(peek())) {
                item.alias = next().text; // SELECT alias = expr
                ++p;
                item.expr = parseExpr();
            } else {
                item.expr = parseExpr();
                if (acceptKw("as")) {
                    if (peek().kind == Token::String)
                        item.alias = next().text;
                    else
                        item.alias = parseName();
                } else if (peek().kind == Token::Quoted || peek().kind == Token::String
                           || (peek().kind == Token::Word && !isReserved(peek())
                               && !peek().text.startsWith(QLatin1Char('@')))) {
                    // An alias without AS: a quoted name, a string, or a word that is neither
                    // reserved nor a variable, so "SELECT a b" names the column b.
                    item.alias = next().text;
                }
            }
            c.items.push_back(std::move(item));
        } while (acceptPunct(","));
        // SELECT ... INTO creates a table and is not modelled.
        if (isKw("into"))
            throw NotModelled { QStringLiteral("SELECT ... INTO") };
        if (acceptKw("from")) {
            c.from = std::make_unique<Source>();
            if (acceptPunct("(")) {
                c.from->derived = parseQuery();
                expectPunct(")");
            } else {
                c.from->parts = parseMultiName();
            }
            // The table alias is read and discarded; ColumnRef ignores qualifiers anyway.
            if (acceptKw("as"))
                parseName();
            else if (peek().kind == Token::Quoted || (peek().kind == Token::Word && !isReserved(peek())))
                ++p;
            // Table hints such as WITH (NOLOCK) are passed over up to the closing parenthesis.
            if (acceptKw("with")) {
                expectPunct("(");
                while (!atEnd() && !acceptPunct(")"))
                    ++p;
            }
            // A second source, by comma or JOIN, is not modelled.
            if (peek().isPunct(",") || isKw("join") || isKw("inner") || isKw("left") || isKw("right") || isKw("cross")
                || isKw("full"))
                throw NotModelled { QStringLiteral("joins") };
        }
        if (acceptKw("where"))
            c.where = parseExpr();
        if (isKw("group") || isKw("having"))
            throw NotModelled { QStringLiteral("GROUP BY and HAVING") };
        return c;
    }

    // ---- expressions

    ExprPtr parseExpr()
    {
        // Precedence from low to high: OR, AND, NOT, predicates, + and -, * / %, unary, primary;
        // each level loops, so operators of a level group from the left.
        const Nested nested(*this);
        return parseOr();
    }

    ExprPtr binary(const QString &op, ExprPtr l, ExprPtr r)
    {
        auto b = std::make_unique<Binary>();
        // Every binary node counts against maxBinaries, since a chain a + b + c ... is evaluated
        // and freed by recursion as deep as it is long.
        if (++binaries > maxBinaries)
            nestedTooDeeply();
        b->op = op;
        b->l = std::move(l);
        b->r = std::move(r);
        return b;
    }

    ExprPtr parseOr()
    {
        ExprPtr e = parseAnd();
        while (acceptKw("or"))
            e = binary(QStringLiteral("or"), std::move(e), parseAnd());
        return e;
    }

    ExprPtr parseAnd()
    {
        ExprPtr e = parseNot();
        while (acceptKw("and"))
            e = binary(QStringLiteral("and"), std::move(e), parseNot());
        return e;
    }

    ExprPtr parseNot()
    {
        // NOT nests by recursion, so it is counted by Nested.
        const Nested nested(*this);
        if (acceptKw("not")) {
            auto u = std::make_unique<Unary>();
            u->op = QStringLiteral("not");
            u->e = parseNot();
            return u;
        }
        return parsePredicate();
    }

    ExprPtr parsePredicate()
    {
        if (isKw("exists")) {
            ++p;
            expectPunct("(");
            auto e = std::make_unique<Exists>();
            e->query = parseQuery();
            expectPunct(")");
            return e;
        }
        ExprPtr e = parseAdditive();
        // NOT here is taken only when IN, LIKE or BETWEEN follows it.
        const bool negate = isKw("not") && (isKw("in", 1) || isKw("like", 1) || isKw("between", 1));
        if (negate)
            ++p;
        if (acceptKw("in")) {
            auto in = std::make_unique<InList>();
            in->e = std::move(e);
            in->negate = negate;
            expectPunct("(");
            if (isKw("select")) {
                in->query = parseQuery();
            } else {
                do {
                    in->list.push_back(parseExpr());
                } while (acceptPunct(","));
            }
            expectPunct(")");
            return in;
        }
        if (acceptKw("like")) {
            // NOT LIKE becomes a NOT over the LIKE, which keeps NULL for NULL operands.
            ExprPtr like = binary(QStringLiteral("like"), std::move(e), parseAdditive());
            if (!negate)
                return like;
            auto u = std::make_unique<Unary>();
            u->op = QStringLiteral("not");
            u->e = std::move(like);
            return u;
        }
        if (acceptKw("between")) {
            auto b = std::make_unique<Between>();
            b->e = std::move(e);
            b->negate = negate;
            b->lo = parseAdditive();
            expectKw("and");
            b->hi = parseAdditive();
            return b;
        }
        // Reached only if a negated predicate was not consumed above.
        if (negate)
            throw ParseFail {};
        if (acceptKw("is")) {
            auto n = std::make_unique<IsNull>();
            n->negate = acceptKw("not");
            expectKw("null");
            n->e = std::move(e);
            return n;
        }
        // One comparison per predicate; a second operator is left to whatever called.
        for (const char *op : { "=", "<>", "!=", "<=", ">=", "<", ">" }) {
            if (acceptPunct(op))
                return binary(QLatin1String(op), std::move(e), parseAdditive());
        }
        return e;
    }

    ExprPtr parseAdditive()
    {
        ExprPtr e = parseMultiplicative();
        while (true) {
            if (acceptPunct("+"))
                e = binary(QStringLiteral("+"), std::move(e), parseMultiplicative());
            else if (acceptPunct("-"))
                e = binary(QStringLiteral("-"), std::move(e), parseMultiplicative());
            else
                return e;
        }
    }

    ExprPtr parseMultiplicative()
    {
        ExprPtr e = parseUnary();
        while (true) {
            if (acceptPunct("*"))
                e = binary(QStringLiteral("*"), std::move(e), parseUnary());
            else if (acceptPunct("/"))
                e = binary(QStringLiteral("/"), std::move(e), parseUnary());
            else if (acceptPunct("%"))
                e = binary(QStringLiteral("%"), std::move(e), parseUnary());
            else
                return e;
        }
    }

    ExprPtr parseUnary()
    {
        // Unary minus and plus nest; a plus is dropped.
        const Nested nested(*this);
        if (acceptPunct("-")) {
            auto u = std::make_unique<Unary>();
            u->op = QStringLiteral("-");
            u->e = parseUnary();
            return u;
        }
        if (acceptPunct("+"))
            return parseUnary();
        return parsePrimary();
    }

    ExprPtr parsePrimary()
    {
        const Token &tok = peek();
        switch (tok.kind) {
        case Token::Number: {
            ++p;
            bool ok = false;
            const qint64 v = tok.text.toLongLong(&ok);
            // A number that does not fit a qint64 or has a fraction, such as 1.5, becomes a text
            // literal.
            return std::make_unique<Literal>(ok ? Value::integer(v) : Value::text(tok.text));
        }
        case Token::String:
            ++p;
            return std::make_unique<Literal>(Value::text(tok.text));
        case Token::Punct:
            if (tok.isPunct("(")) {
                ++p;
                // A parenthesised SELECT is a scalar subquery; anything else is a grouped
                // expression.
                if (isKw("select")) {
                    auto sq = std::make_unique<Subquery>();
                    sq->query = parseQuery();
                    expectPunct(")");
                    return sq;
                }
                ExprPtr e = parseExpr();
                expectPunct(")");
                return e;
            }
            throw ParseFail {};
        case Token::Quoted:
            return parseColumnRef();
        case Token::Word:
            break;
        case Token::End:
            throw ParseFail {};
        }
        const QString w = lower(tok.text);
        // @@ names are global variables, kept lower case without the @@.
        if (w.startsWith(QLatin1String("@@"))) {
            ++p;
            auto g = std::make_unique<GlobalRef>();
            g->var = w.mid(2);
            return g;
        }
        if (w.startsWith(QLatin1Char('@'))) {
            ++p;
            auto v = std::make_unique<VariableRef>();
            v->var = tok.text;
            return v;
        }
        if (w == QLatin1String("null")) {
            ++p;
            return std::make_unique<Literal>(Value::null());
        }
        if (w == QLatin1String("case"))
            return parseCase();
        // A word followed by "(" is a function call; CAST and CONVERT have syntax of their own.
        if (peek(1).isPunct("(")) {
            if (w == QLatin1String("cast")) {
                p += 2;
                auto c = std::make_unique<Cast>();
                c->e = parseExpr();
                expectKw("as");
                parseTypeInto(*c);
                expectPunct(")");
                return c;
            }
            if (w == QLatin1String("convert")) {
                p += 2;
                auto c = std::make_unique<Cast>();
                parseTypeInto(*c);
                expectPunct(",");
                c->e = parseExpr();
                // CONVERT's style argument is parsed and ignored.
                if (acceptPunct(","))
                    parseExpr();
                expectPunct(")");
                return c;
            }
            static const QSet<QString> functions = { QStringLiteral("count"),
                                                     QStringLiteral("sum"),
                                                     QStringLiteral("min"),
                                                     QStringLiteral("max"),
                                                     QStringLiteral("avg"),
                                                     QStringLiteral("isnull"),
                                                     QStringLiteral("coalesce"),
                                                     QStringLiteral("getdate"),
                                                     QStringLiteral("sysdatetime"),
                                                     QStringLiteral("db_name"),
                                                     QStringLiteral("db_id"),
                                                     QStringLiteral("object_id"),
                                                     QStringLiteral("left"),
                                                     QStringLiteral("right"),
                                                     QStringLiteral("replace"),
                                                     QStringLiteral("upper"),
                                                     QStringLiteral("lower"),
                                                     QStringLiteral("ltrim"),
                                                     QStringLiteral("rtrim"),
                                                     QStringLiteral("len"),
                                                     QStringLiteral("substring"),
                                                     QStringLiteral("charindex"),
                                                     QStringLiteral("objectproperty"),
                                                     QStringLiteral("serverproperty"),
                                                     QStringLiteral("databasepropertyex"),
                                                     QStringLiteral("error_message"),
                                                     QStringLiteral("error_number"),
                                                     QStringLiteral("suser_sname"),
                                                     QStringLiteral("suser_name"),
                                                     QStringLiteral("is_srvrolemember"),
                                                     QStringLiteral("fileproperty") };
            // Names outside this list are not modelled; the check is made while parsing, so the
            // statement becomes a NotModelledStmt.
            if (!functions.contains(w))
                throw NotModelled { QStringLiteral("function ") + tok.text.toUpper() };
            p += 2;
            auto f = std::make_unique<Function>();
            f->fn = w;
            if (w == QLatin1String("count") && acceptPunct("*")) {
                f->countStar = true;
            } else if (!peek().isPunct(")")) {
                // DISTINCT inside an aggregate is accepted and ignored.
                acceptKw("distinct");
                do {
                    f->args.push_back(parseExpr());
                } while (acceptPunct(","));
            }
            expectPunct(")");
            return f;
        }
        // A reserved word where a value is expected is a syntax error.
        if (isReserved(tok))
            throw ParseFail {};
        return parseColumnRef();
    }

    void parseTypeInto(Cast &c)
    {
        // Like parseType, but keeps the length for CAST and CONVERT to cut text with.
        const QString typeName = parseName();
        c.type = typeFromName(typeName);
        if (acceptPunct("(")) {
            if (!acceptKw("max")) {
                if (peek().kind != Token::Number)
                    throw ParseFail {};
                c.length = next().text.toInt();
                // A scale after the precision, as in decimal(10,2), is skipped.
                if (acceptPunct(","))
                    next();
            }
            expectPunct(")");
        } else if (c.type == ColType::Text
                   && (lower(typeName) == QLatin1String("varchar") || lower(typeName) == QLatin1String("nvarchar")
                       || lower(typeName) == QLatin1String("char") || lower(typeName) == QLatin1String("nchar"))) {
            // A character type without a length gets 30, as CAST and CONVERT give it on SQL
            // Server.
            c.length = 30;
        }
    }

    ExprPtr parseColumnRef()
    {
        // db.schema.table.column: the last part is the column, the one before it the qualifier.
        QStringList parts = parseMultiName();
        auto c = std::make_unique<ColumnRef>();
        c->column = parts.last();
        if (parts.size() > 1)
            c->qualifier = parts[parts.size() - 2];
        return c;
    }

    ExprPtr parseCase()
    {
        ++p;
        auto c = std::make_unique<Case>();
        // Without WHEN straight after CASE there is a subject: the simple form.
        if (!isKw("when"))
            c->subject = parseExpr();
        while (acceptKw("when")) {
            ExprPtr when = parseExpr();
            expectKw("then");
            c->whens.emplace_back(std::move(when), parseExpr());
        }
        // At least one WHEN is required.
        if (c->whens.empty())
            throw ParseFail {};
        if (acceptKw("else"))
            c->otherwise = parseExpr();
        expectKw("end");
        return c;
    }
};

// ---------------------------------------------------------------------------------------------------------
// Executor implementation

void Executor::emitError(const SqlError &e)
{
    // Above severity 10 the message goes out as an ERROR and fails the batch; at 10 or below as
    // INFO. currentLine tags it with the running statement's line.
    const bool isError = e.severity > 10;
    out.message(isError, e.number, e.state, e.severity, e.message, session.serverName, currentLine);
    if (isError) {
        ok = false;
        // Kept for @@ERROR, ERROR_NUMBER() and ERROR_MESSAGE().
        lastErrorMessage = e.message;
        lastErrorNumber = e.number;
    }
}

void Executor::runOne(const Stmt &s)
{
    // Saved and restored, so a message after a nested statement reports the enclosing statement's
    // line.
    const quint32 outerLine = currentLine;
    currentLine = s.line;
    // A statement is atomic: when it fails, what it changed so far is undone (the transaction around it stays).
    const size_t mark = session.undo.size();
    // exec is called again each time a lock wait ends with RetryStatement; each call starts the
    // statement afresh.
    try {
        while (true) {
            try {
                s.exec(*this);
                break;
            } catch (const RetryStatement &) {
            }
        }
        // Outside a transaction the undo log is dropped after each statement, so the log only
        // grows inside one.
        if (session.trancount == 0)
            session.undo.clear(); // autocommit: the statement's changes are final
    } catch (SqlError &e) {
        // undone marks an error whose statement was already rolled back by an inner runOne, so an
        // enclosing runOne does not undo further and earlier statements of the block keep their
        // work.
        if (!e.undone) {
            undoTo(model, session, mark);
            e.undone = true;
        }
        // Inside TRY the error goes to TryStmt unsent; an informational severity is sent even
        // there.
        if (tryDepth > 0 && e.severity > 10)
            throw;
        emitError(e);
        if (e.severity > 10)
            out.done(TdsWriter::DoneError, 0);
        // A batch-aborting error stops here; any other lets the next statement run.
        if (e.abortsBatch)
            throw BatchAbort {};
    }
    currentLine = outerLine;
}

// Each statement is atomic on its own through runOne; the list as a whole is not.
void Executor::run(const StmtList &list)
{
    for (const StmtPtr &s : list)
        runOne(*s);
}

Database &Executor::current()
{
    Database *db = model.database(session.database);
    if (!db) {
        // The current database went away (a rollback of its restore): fall back as SQL Server would.
        session.database = QStringLiteral("master");
        db = model.database(session.database);
    }
    return *db;
}

// Names are looked up lower-cased, so @A and @a are one variable; an undeclared one raises 137 at
// level 15, ending the batch.
Value Executor::variable(const QString &name) const
{
    const auto it = variables.constFind(lower(name));
    if (it == variables.constEnd())
        throw error(137, QStringLiteral("Must declare the scalar variable \"%1\".").arg(name), true, 15);
    return it->value;
}

// Converts to the declared type first: SET @i = 'x' on an int raises 245.
void Executor::setVariable(const QString &name, const Value &v)
{
    auto it = variables.find(lower(name));
    if (it == variables.end())
        throw error(137, QStringLiteral("Must declare the scalar variable \"%1\".").arg(name), true, 15);
    it->value = convertTo(it->type, v);
}

void Executor::doneCounted(quint16 command, quint64 rows)
{
    // Under SET NOCOUNT ON SQL Server leaves DONE_COUNT out: clients then see no row count (ODBC: -1).
    if (session.nocount)
        out.done(0, command);
    else
        out.done(TdsWriter::DoneCount, command, rows);
}

// Sends the columns and rows, then a counted DONE, and sets @@ROWCOUNT.
void Executor::resultSet(const RowSet &r)
{
    out.resultSet(r.columns, r.types, r.rows);
    doneCounted(0xC1, quint64(r.rows.size()));
    rowCount = r.rows.size();
}

// Checks in this order: existence (911), state (942 or 927), access (916), single-user held by
// another (924), each ending the batch. Success sends ENVCHANGE 1 with new and old names, the 5701
// message, then a DONE.
void Executor::changeDatabase(const QString &name)
{
    Database *db = model.database(name);
    if (!db)
        throw error(
            911,
            QStringLiteral("Database '%1' does not exist. Make sure that the name is entered correctly.").arg(name),
            true);
    if (std::optional<SqlError> closed = cannotOpen(*db)) {
        closed->abortsBatch = true;
        throw *closed;
    }
    checkAccess(*db);
    if (heldByAnother(model, session, db->name)) {
        SqlError e = failure(
            924, 1, QStringLiteral("Database '%1' is already open and can only have one user at a time.").arg(db->name),
            14);
        e.abortsBatch = true;
        throw e;
    }
    const QString old = session.database;
    session.database = db->name;
    out.envChange(1, db->name, old);
    out.message(false, 5701, 1, 0, QStringLiteral("Changed database context to '%1'.").arg(db->name),
                session.serverName);
    out.done(0, 0);
}

// The row ids of a table, made afresh when the table was built or replaced outside the engine (scenario, RESTORE).
const QVector<quint64> &rowIdsFor(Model &model, Table &t)
{
    // A count mismatch marks a table built or replaced outside the engine; every row then gets
    // fresh ids from the model's counter.
    if (t.rowIds.size() != t.rows.size()) {
        t.rowIds.clear();
        for (qsizetype i = 0; i < t.rows.size(); ++i)
            t.rowIds.append(model.nextRowId++);
    }
    return t.rowIds;
}

// Finds a table again by names; undo steps use it since the Table they logged may have been
// replaced.
Table *tableIn(Model &model, const QString &database, const QString &table)
{
    Database *db = model.database(database);
    return db ? db->table(table) : nullptr;
}

// The first other session whose lock set holds the row id; none when the session has no connection
// list.
Session *Executor::lockHolder(quint64 rowId)
{
    if (!session.connections)
        return nullptr;
    for (Session *s : session.connections->sessions())
        if (s != &session && s->locks.contains(rowId))
            return s;
    return nullptr;
}

// A row that another open transaction changed holds this statement until that transaction ends, as SQL Server's
// exclusive row locks do: then the statement runs again (the model may have changed meanwhile). SET LOCK_TIMEOUT
// bounds the wait with 1222, which ends the statement only; the transaction stays open ("Customizing the Lock
// Time-Out", SQL Server documentation; Msg 1222, Level 16, State 52 as SQL Server 2008 R2 Unleashed quotes it).
// A wait that would close a circle of waiters makes this session the deadlock victim (1205), rolled back.
void Executor::waitForLock(Session *holder, quint64 rowId)
{
    // Whether the holder waits, through others, on this session; the walk is bounded, since waiters update whom
    // they wait on only when they wake.
    auto closesCircle = [&](Session *from) {
        // 10000 steps bound the walk when the waitingFor links form a loop that does not pass
        // through this session.
        int steps = 0;
        for (Session *s = from; s && steps < 10000; s = s->waitingFor, ++steps)
            if (s == &session)
                return true;
        return false;
    };
    // Checked before waiting: when the holder already waits on this session, waiting would not
    // end.
    bool deadlock = closesCircle(holder);
    LockWait result = LockWait::Granted;
    if (!deadlock) {
        // LOCK_TIMEOUT 0 fails at once without waiting.
        if (session.lockTimeout == 0)
            throw failure(1222, 52, QStringLiteral("Lock request time out period exceeded."));
        // The predicate tells the connection list whether this session is still blocked: while
        // another session holds the row and no circle of waiters has formed.
        result = session.connections->waitForLock(
            session,
            [&] {
                // Updated at each check, so the other sessions' circle tests see whom this one
                // waits on.
                session.waitingFor = lockHolder(rowId);
                deadlock = session.waitingFor && closesCircle(session.waitingFor->waitingFor);
                return session.waitingFor != nullptr && !deadlock;
            },
            session.lockTimeout);
        // Cleared after the wait whatever its outcome.
        session.waitingFor = nullptr;
    }
    // A deadlock, seen before waiting or reported by the predicate, counts when the wait came back
    // Granted: this session is the victim, its whole transaction is rolled back and 1205 ends the
    // batch.
    if (deadlock && result == LockWait::Granted) {
        rollbackTransaction(model, session, &out);
        SqlError e = failure(1205, 51,
                             QStringLiteral("Transaction (Process ID %1) was deadlocked on lock resources with "
                                            "another process and has been chosen as the deadlock victim. Rerun "
                                            "the transaction.")
                                 .arg(50 + session.connection),
                             13);
        e.abortsBatch = true;
        throw e;
    }
    switch (result) {
    case LockWait::Granted:
        // The row is free: runOne reruns the statement from its start on the model as it is now.
        throw RetryStatement {};
    case LockWait::TimedOut:
        // 1222 does not end the batch, and the transaction stays open.
        throw failure(1222, 52, QStringLiteral("Lock request time out period exceeded."));
    case LockWait::Cancelled:
        throw CancelBatch {};
    case LockWait::Gone:
        break;
    }
    // Gone: the session was dropped or the client left.
    throw ConnectionLost {};
}

// Waits on the first locked row found; after the wait the statement reruns and looks again from
// scratch. Rows are recorded as locked only inside a transaction, since in autocommit a
// statement's changes are final at once.
void Executor::lockRows(Table &t, const QVector<int> &indices)
{
    const QVector<quint64> &ids = rowIdsFor(model, t);
    for (int i : indices)
        if (Session *holder = lockHolder(ids[i]))
            waitForLock(holder, ids[i]);
    if (session.trancount > 0)
        for (int i : indices)
            session.locks.insert(ids[i]);
}

// All row indices 0 to n-1; a table with no rows locks nothing.
void Executor::lockTable(Table &t)
{
    QVector<int> all(t.rows.size());
    std::iota(all.begin(), all.end(), 0);
    lockRows(t, all);
}

// rowIdsFor first, so ids line up with the rows before the new one is appended with an id of its
// own.
void Executor::insertRow(Database &db, Table &t, Row row)
{
    rowIdsFor(model, t);
    const quint64 id = model.nextRowId++;
    t.rows.append(std::move(row));
    t.rowIds.append(id);
    if (session.trancount > 0)
        session.locks.insert(id);
    // Undo finds the row by id, so it works after other rows moved.
    logUndo([dbName = db.name, name = t.name, id](Model &m) {
        if (Table *x = tableIn(m, dbName, name)) {
            const qsizetype at = x->rowIds.indexOf(id);
            if (at >= 0) {
                x->rows.removeAt(at);
                x->rowIds.removeAt(at);
            }
        }
    });
}

// indices must ascend: rows are removed from the highest down so lower indices stay valid, and
// undo reinserts in ascending order at the old positions. E.g. deleting rows 1 and 3 of 5 removes
// 3 then 1; undo inserts at 1 then at 3, restoring the order.
void Executor::deleteRows(Database &db, Table &t, const QVector<int> &indices)
{
    if (indices.isEmpty())
        return;
    rowIdsFor(model, t);
    std::vector<std::tuple<qsizetype, quint64, Row>> removed;
    for (int i : indices)
        removed.emplace_back(i, t.rowIds[i], t.rows[i]);
    for (auto it = indices.crbegin(); it != indices.crend(); ++it) {
        t.rows.removeAt(*it);
        t.rowIds.removeAt(*it);
    }
    logUndo([dbName = db.name, name = t.name, removed = std::move(removed)](Model &m) {
        Table *x = tableIn(m, dbName, name);
        if (!x)
            return;
        for (const auto &[at, id, row] : removed) {
            const qsizetype to = std::min(at, x->rows.size());
            x->rows.insert(to, row);
            x->rowIds.insert(to, id);
        }
    });
}

// The undo step holds the old row under its id; the new row replaces it in place and keeps the id.
void Executor::updateRow(Database &db, Table &t, int index, Row row)
{
    const quint64 id = rowIdsFor(model, t)[index];
    logUndo([dbName = db.name, name = t.name, id, before = t.rows[index]](Model &m) {
        if (Table *x = tableIn(m, dbName, name)) {
            const qsizetype at = x->rowIds.indexOf(id);
            if (at >= 0)
                x->rows[at] = before;
        }
    });
    t.rows[index] = std::move(row);
}

// Ids are the database id times 100000, plus 1000 + the table's index or 50000 + the procedure's
// index; 0 means not found. E.g. table 0 of database 7 gives 701000.
int Executor::objectId(const QString &qualifiedName)
{
    // Split 'db.schema.name' with [..] quoting the way OBJECT_ID reads its argument.
    QStringList parts;
    QString part;
    bool bracket = false;
    for (int i = 0; i < qualifiedName.size(); ++i) {
        const QChar c = qualifiedName[i];
        if (bracket) {
            if (c == QLatin1Char(']')) {
                // "]]" inside brackets is an escaped "]".
                if (i + 1 < qualifiedName.size() && qualifiedName[i + 1] == QLatin1Char(']')) {
                    part += c;
                    ++i;
                } else {
                    bracket = false;
                }
            } else {
                part += c;
            }
        } else if (c == QLatin1Char('[')) {
            bracket = true;
        } else if (c == QLatin1Char('.')) {
            parts << part;
            part.clear();
        } else {
            part += c;
        }
    }
    // Only the last part is trimmed.
    parts << part.trimmed();
    const QString name = parts.last();
    // A three-part name picks the database; the schema part is ignored.
    Database *db = parts.size() >= 3 && !parts[parts.size() - 3].isEmpty() ? model.database(parts[parts.size() - 3])
                                                                           : &current();
    if (!db || name.isEmpty())
        return 0;
    for (int i = 0; i < db->tables.size(); ++i)
        if (sameName(db->tables[i].name, name))
            return db->id * 100000 + 1000 + i;
    for (int i = 0; i < db->procedures.size(); ++i)
        if (sameName(db->procedures[i].name, name))
            return db->id * 100000 + 50000 + i;
    return 0;
}

// Builds a snapshot of a system view from the model; found is false for names it does not know,
// and resolveTable then looks for a real table.
RowSet Executor::catalogueView(const QString &schema, const QString &name, Database &db, bool *found)
{
    *found = true;
    const QString n = lower(name);
    const bool sys = sameName(schema, QStringLiteral("sys"));
    RowSet rs;
    // sysdatabases answers under any schema, sys.databases only with the sys schema written.
    if (n == QLatin1String("sysdatabases") || (sys && n == QLatin1String("databases"))) {
        if (n == QLatin1String("sysdatabases")) {
            rs.columns = { QStringLiteral("name"), QStringLiteral("dbid"), QStringLiteral("cmptlevel") };
            rs.types = { ColType::Text, ColType::Int, ColType::Int };
            for (const Database &d : model.databases)
                rs.rows.append({ Value::text(d.name), Value::integer(d.id), Value::integer(d.compatibility) });
            return rs;
        }
        // owner_sid is varbinary(85) on SQL Server; here its hexadecimal text, which SUSER_SNAME takes back.
        rs.columns = { "name",  "database_id", "compatibility_level", "owner_sid", "user_access", "user_access_desc",
                       "state", "state_desc" };
        rs.types = { ColType::Text, ColType::Int,  ColType::Int, ColType::Text,
                     ColType::Int,  ColType::Text, ColType::Int, ColType::Text };
        for (const Database &d : model.databases) {
            const Login *owner = model.login(d.owner);
            // sys.databases' state codes: 0 online, 1 restoring, 6 offline, matching stateName's
            // text.
            const int state = d.state == Database::State::Online ? 0 : (d.state == Database::State::Restoring ? 1 : 6);
            rs.rows.append({ Value::text(d.name), Value::integer(d.id), Value::integer(d.compatibility),
                             owner ? Value::text(owner->sid()) : Value::text(QStringLiteral("0x01")),
                             Value::integer(d.singleUser ? 1 : 0),
                             Value::text(d.singleUser ? QStringLiteral("SINGLE_USER") : QStringLiteral("MULTI_USER")),
                             Value::integer(state), Value::text(stateName(d.state)) });
        }
        return rs;
    }
    if (n == QLatin1String("sysprocesses")) {
        // The live sessions. hostname, program_name and loginame are nchar(128) on SQL Server: padded with blanks.
        rs.columns = { "spid", "dbid", "status", "open_tran", "hostname", "program_name", "cmd", "loginame" };
        rs.types = { ColType::Int,  ColType::Int,  ColType::Text, ColType::Int,
                     ColType::Text, ColType::Text, ColType::Text, ColType::Text };
        // The sessions of all connections in connection order; a session without a connection list
        // shows itself alone.
        std::vector<Session *> all = session.connections ? session.connections->sessions() : std::vector<Session *> {};
        if (all.empty())
            all.push_back(&session);
        std::sort(all.begin(), all.end(),
                  [](const Session *a, const Session *b) { return a->connection < b->connection; });
        auto nchar = [](const QString &s) { return Value::text(s.leftJustified(128, QLatin1Char(' '), true)); };
        for (const Session *s : all) {
            // Sessions dropped by ROLLBACK IMMEDIATE are left out.
            if (s->dropped)
                continue;
            const Database *in = model.database(s->database);
            // Only the querying session shows as runnable and busy; an unknown database shows as
            // id 1.
            rs.rows.append(
                { Value::integer(50 + s->connection), Value::integer(in ? in->id : 1),
                  Value::text(s == &session ? QStringLiteral("runnable                      ")
                                            : QStringLiteral("sleeping                      ")),
                  Value::integer(s->trancount), nchar(s->hostName), nchar(s->programName),
                  Value::text(s == &session ? QStringLiteral("SELECT          ") : QStringLiteral("AWAITING COMMAND")),
                  nchar(s->login) });
        }
        return rs;
    }
    if (n == QLatin1String("sysobjects")
        || (sys
            && (n == QLatin1String("objects") || n == QLatin1String("tables") || n == QLatin1String("procedures")))) {
        if (n == QLatin1String("sysobjects"))
            rs.columns
                = { QStringLiteral("name"), QStringLiteral("id"), QStringLiteral("xtype"), QStringLiteral("type") };
        else
            rs.columns = { QStringLiteral("name"), QStringLiteral("object_id"), QStringLiteral("type"),
                           QStringLiteral("type_desc") };
        rs.types = { ColType::Text, ColType::Int, ColType::Text, ColType::Text };
        // sys.tables lists only tables, sys.procedures only procedures; sysobjects and sys.objects
        // both.
        const bool tables = n != QLatin1String("procedures");
        const bool procs = n != QLatin1String("tables");
        if (tables)
            for (int i = 0; i < db.tables.size(); ++i)
                rs.rows.append({ Value::text(db.tables[i].name), Value::integer(db.id * 100000 + 1000 + i),
                                 Value::text(QStringLiteral("U")),
                                 Value::text(n == QLatin1String("sysobjects") ? QStringLiteral("U")
                                                                              : QStringLiteral("USER_TABLE")) });
        if (procs)
            for (int i = 0; i < db.procedures.size(); ++i)
                rs.rows.append(
                    { Value::text(db.procedures[i].name), Value::integer(db.id * 100000 + 50000 + i),
                      Value::text(QStringLiteral("P")),
                      Value::text(n == QLatin1String("sysobjects") ? QStringLiteral("P")
                                                                   : QStringLiteral("SQL_STORED_PROCEDURE")) });
        return rs;
    }
    if (sys && n == QLatin1String("database_files")) {
        // One row per file of the database named or current (a per-database view); size in 8-KB pages. The first
        // data file holds the pages in use, with 1 MB to spare.
        rs.columns = { "file_id", "type",       "type_desc", "data_space_id", "name",  "physical_name",
                       "state",   "state_desc", "size",      "max_size",      "growth" };
        rs.types = { ColType::Int, ColType::Int,  ColType::Text, ColType::Int, ColType::Text, ColType::Text,
                     ColType::Int, ColType::Text, ColType::Int,  ColType::Int, ColType::Int };
        const QVector<DatabaseFile> files = model.filesOf(db);
        bool first = true;
        for (int i = 0; i < files.size(); ++i) {
            const DatabaseFile &f = files[i];
            qint64 pages = kLogFilePages;
            if (!f.log) {
                // The first data file holds the used pages rounded down to whole megabytes of 128
                // pages, plus 2 MB. E.g. 300 used pages: (300 / 128 + 2) * 128 = 4 * 128 = 512
                // pages.
                pages = first ? (Model::dataPagesUsed(db) / 128 + 2) * 128 : 128;
                first = false;
            }
            rs.rows.append({ Value::integer(i + 1), Value::integer(f.log ? 1 : 0),
                             Value::text(f.log ? QStringLiteral("LOG") : QStringLiteral("ROWS")),
                             Value::integer(f.log ? 0 : 1), Value::text(f.name), Value::text(f.path), Value::integer(0),
                             Value::text(QStringLiteral("ONLINE")), Value::integer(pages), Value::integer(-1),
                             Value::integer(f.log ? 10 : 128) });
        }
        return rs;
    }
    // parameter_id counts from 1 in declaration order; object_id follows objectId's encoding.
    if (sys && n == QLatin1String("parameters")) {
        rs.columns = { QStringLiteral("object_id"), QStringLiteral("name"), QStringLiteral("parameter_id"),
                       QStringLiteral("is_output") };
        rs.types = { ColType::Int, ColType::Text, ColType::Int, ColType::Int };
        for (int i = 0; i < db.procedures.size(); ++i)
            for (int k = 0; k < db.procedures[i].params.size(); ++k)
                rs.rows.append({ Value::integer(db.id * 100000 + 50000 + i),
                                 Value::text(db.procedures[i].params[k].name), Value::integer(k + 1),
                                 Value::integer(db.procedures[i].params[k].output ? 1 : 0) });
        return rs;
    }
    *found = false;
    return rs;
}

// Order: the database (current, or the three-part name's), its state (942 or 927, ending the
// batch), access when named explicitly, catalogue views, then tables.
ResolvedTable Executor::resolveTable(const QStringList &parts, bool forWriting)
{
    const QString name = parts.last();
    const QString schema = parts.size() >= 2 ? parts[parts.size() - 2] : QString();
    const QString dbName = parts.size() >= 3 ? parts[parts.size() - 3] : QString();
    const QString display = parts.join(QLatin1Char('.'));
    Database *db = dbName.isEmpty() ? &current() : model.database(dbName);
    ResolvedTable rt;
    if (db) {
        if (std::optional<SqlError> closed = cannotOpen(*db)) {
            closed->abortsBatch = true;
            throw *closed;
        }
        if (!dbName.isEmpty())
            checkAccess(*db);
        bool found = false;
        rt.view = catalogueView(schema, name, *db, &found);
        if (found) {
            // Catalogue views are snapshots; writing to one is not modelled.
            if (forWriting)
                throw error(50000, QStringLiteral("sqlsim: not modelled: writing to %1").arg(display));
            rt.db = db;
            return rt;
        }
        rt.table = db->table(name);
        if (rt.table) {
            rt.db = db;
            return rt;
        }
    }
    // The server's own views and temporary tables exist on SQL Server; those not modelled must not read as missing.
    if (sameName(schema, QStringLiteral("sys")) || sameName(schema, QStringLiteral("INFORMATION_SCHEMA"))
        || name.startsWith(QLatin1Char('#'))
        || (name.startsWith(QLatin1String("sys"), Qt::CaseInsensitive) && !isKnownTableName(name)))
        throw error(50000, QStringLiteral("sqlsim: not modelled: %1").arg(display));
    // Deferred name resolution: the statement that names a missing table fails and ends the batch (208).
    throw error(208, QStringLiteral("Invalid object name '%1'.").arg(display), true);
}

// A single core sorts inside runCore, where ORDER BY can see source columns; a UNION is sorted
// here on the combined result's names.
RowSet Executor::runQuery(const SelectQuery &q, const RowCtx *outer)
{
    if (q.cores.size() == 1)
        return runCore(q.cores.front(), &q.orderBy, outer);
    RowSet all = runCore(q.cores.front(), nullptr, outer);
    for (size_t i = 1; i < q.cores.size(); ++i) {
        RowSet next = runCore(q.cores[i], nullptr, outer);
        // Only the column count must match; the first core's names and types are kept.
        if (next.columns.size() != all.columns.size())
            throw error(205,
                        QStringLiteral("All queries combined using a UNION, INTERSECT or EXCEPT operator must "
                                       "have an equal number of expressions in their target lists."));
        all.rows += next.rows;
        // UNION without ALL removes duplicates from everything combined so far, keeping the first
        // occurrence in its place.
        if (!q.unionAll[i - 1]) {
            QVector<Row> distinct;
            for (const Row &r : all.rows) {
                // Rows are equal when every column compares equal or both are NULL, unlike = where
                // NULL equals nothing.
                const bool seen = std::any_of(distinct.begin(), distinct.end(), [&](const Row &d) {
                    for (int c = 0; c < r.size(); ++c)
                        if (!(r[c].isNull() && d[c].isNull()) && compareValues(r[c], d[c]) != 0)
                            return false;
                    return true;
                });
                if (!seen)
                    distinct.append(r);
            }
            all.rows = distinct;
        }
    }
    if (!q.orderBy.empty()) {
        RowCtx base;
        base.columns = &all.columns;
        base.types = &all.types;
        base.outer = outer;
        std::vector<std::pair<std::vector<Value>, Row>> keyed;
        for (const Row &r : all.rows) {
            RowCtx rc = base;
            rc.row = &r;
            std::vector<Value> keys;
            for (const auto &o : q.orderBy)
                keys.push_back(o.expr->eval(*this, rc));
            keyed.emplace_back(std::move(keys), r);
        }
        std::stable_sort(keyed.begin(), keyed.end(), [&](const auto &a, const auto &b) {
            for (size_t k = 0; k < q.orderBy.size(); ++k) {
                const Value &x = a.first[k];
                const Value &y = b.first[k];
                // NULLs sort first ascending and last descending; stable_sort keeps rows with
                // equal keys in their order.
                int c = x.isNull() ? (y.isNull() ? 0 : -1) : (y.isNull() ? 1 : compareValues(x, y).value_or(0));
                if (q.orderBy[k].desc)
                    c = -c;
                if (c != 0)
                    return c < 0;
            }
            return false;
        });
        all.rows.clear();
        for (auto &k : keyed)
            all.rows.append(k.second);
    }
    return all;
}

RowSet Executor::runCore(const SelectCore &c, const std::vector<OrderItem> *orderBy, const RowCtx *outer)
{
    // The source rows.
    RowSet source;
    // Without FROM one empty row, so SELECT 1 yields one row.
    const QVector<Row> oneEmptyRow { Row {} };
    const QVector<Row> *rows = &oneEmptyRow;
    ResolvedTable rt;
    if (c.from) {
        if (c.from->derived) {
            source = runQuery(*c.from->derived, outer);
        } else {
            rt = resolveTable(c.from->parts, false);
            if (rt.table) {
                source.columns = rt.table->columns;
                source.types = rt.table->types;
            } else {
                source = std::move(rt.view);
            }
        }
        // A model table's rows are iterated in place; only rows passing WHERE are copied.
        rows = rt.table ? &rt.table->rows : &source.rows;
    }
    RowCtx base;
    base.columns = &source.columns;
    base.types = &source.types;
    base.outer = outer;

    QVector<Row> filtered;
    for (const Row &r : *rows) {
        RowCtx rc = base;
        rc.row = &r;
        // Rows where WHERE is NULL or false are dropped.
        if (!c.where || truthy(c.where->eval(*this, rc)))
            filtered.append(r);
    }

    RowSet result;
    // Output columns.
    std::vector<const Expr *> exprs;
    for (const SelectItem &item : c.items) {
        if (item.star) {
            // SELECT * without FROM raises 263.
            if (!c.from)
                throw error(263, QStringLiteral("Must specify table to select from."));
            for (int i = 0; i < source.columns.size(); ++i) {
                result.columns << source.columns[i];
                exprs.push_back(nullptr);
            }
        } else {
            // An unnamed expression takes name(), a column reference's name, or an empty name.
            result.columns << (item.alias.isEmpty() ? item.expr->name() : item.alias);
            exprs.push_back(item.expr.get());
        }
    }
    // Any aggregate item makes the whole core aggregate: one output row, plain columns reading the
    // first filtered row. E.g. SELECT name, COUNT(*) FROM t gives the first row's name next to the
    // count.
    const bool aggregate = std::any_of(c.items.begin(), c.items.end(),
                                       [](const SelectItem &i) { return i.expr && i.expr->isAggregate(); });

    auto project = [&](const RowCtx &rc) {
        Row out;
        int sourceColumn = 0;
        for (size_t i = 0; i < exprs.size(); ++i) {
            if (!exprs[i]) {
                out.append(rc.row && sourceColumn < rc.row->size() ? rc.row->at(sourceColumn) : Value());
                ++sourceColumn;
            } else {
                out.append(exprs[i]->eval(*this, rc));
            }
        }
        return out;
    };

    std::vector<std::pair<Row, Row>> produced; // source row, output row
    if (aggregate) {
        RowCtx rc = base;
        rc.group = &filtered;
        // With no rows a row of default-constructed values stands in, so plain columns read from
        // it and COUNT gives 0.
        Row first = filtered.isEmpty() ? Row(source.columns.size()) : filtered.front();
        rc.row = &first;
        produced.emplace_back(first, project(rc));
    } else {
        for (const Row &r : filtered) {
            RowCtx rc = base;
            rc.row = &r;
            produced.emplace_back(r, project(rc));
        }
    }

    if (orderBy && !orderBy->empty()) {
        // ORDER BY may name source columns that are not selected, or the output's aliases.
        QStringList extendedNames = source.columns + result.columns;
        // Source columns come first, so a name in both resolves to the source column; the result
        // columns after them supply the aliases.
        QVector<ColType> extendedTypes = source.types;
        // The result columns have no type yet; resizing gives them ColType's default.
        extendedTypes.resize(extendedNames.size());
        std::vector<std::pair<std::vector<Value>, size_t>> keyed;
        for (size_t i = 0; i < produced.size(); ++i) {
            Row extended = produced[i].first;
            // The source row is cut or padded to the source width so the result columns line up
            // after it.
            extended.resize(source.columns.size());
            extended += produced[i].second;
            RowCtx rc;
            rc.columns = &extendedNames;
            rc.types = &extendedTypes;
            rc.row = &extended;
            rc.outer = outer;
            std::vector<Value> keys;
            for (const auto &o : *orderBy)
                keys.push_back(o.expr->eval(*this, rc));
            keyed.emplace_back(std::move(keys), i);
        }
        std::stable_sort(keyed.begin(), keyed.end(), [&](const auto &a, const auto &b) {
            for (size_t k = 0; k < orderBy->size(); ++k) {
                const Value &x = a.first[k];
                const Value &y = b.first[k];
                int cmp = x.isNull() ? (y.isNull() ? 0 : -1) : (y.isNull() ? 1 : compareValues(x, y).value_or(0));
                if ((*orderBy)[k].desc)
                    cmp = -cmp;
                if (cmp != 0)
                    return cmp < 0;
            }
            return false;
        });
        std::vector<std::pair<Row, Row>> sorted;
        for (const auto &k : keyed)
            sorted.push_back(produced[k.second]);
        produced.swap(sorted);
    }

    for (auto &pr : produced)
        result.rows.append(pr.second);
    // DISTINCT runs after ORDER BY and keeps the first of equal rows, so the order holds; TOP
    // comes after it.
    if (c.distinct) {
        QVector<Row> distinct;
        for (const Row &r : result.rows) {
            const bool seen = std::any_of(distinct.begin(), distinct.end(), [&](const Row &d) {
                for (int i = 0; i < r.size(); ++i)
                    if (!(r[i].isNull() && d[i].isNull()) && compareValues(r[i], d[i]) != 0)
                        return false;
                return true;
            });
            if (!seen)
                distinct.append(r);
        }
        result.rows = distinct;
    }
    if (c.top) {
        RowCtx none;
        const auto n = c.top->eval(*this, none).toInt();
        // A negative, NULL or non-integer TOP keeps every row.
        if (n && *n >= 0 && *n < result.rows.size())
            result.rows.resize(*n);
    }

    // Column types: a column's declared type (VARCHAR, DECIMAL, ...) stays; otherwise the first non-null value
    // decides, else what the expression declares, else INT.
    result.types.resize(result.columns.size());
    int sourceColumn = 0;
    for (int i = 0; i < result.columns.size(); ++i) {
        std::optional<ColType> type;
        // For a * column the source column's type is the declared one; sourceColumn tracks which
        // source column each * output came from.
        const std::optional<ColType> declared = exprs[size_t(i)]
            ? exprs[size_t(i)]->staticType(*this, base)
            : std::optional<ColType>(source.types.value(sourceColumn, ColType::Text));
        // Int and Text count as undeclared and are settled by the values; other types such as
        // decimal, datetime or bit are kept.
        if (declared && *declared != ColType::Int && *declared != ColType::Text)
            type = declared;
        for (const Row &r : result.rows) {
            if (type)
                break;
            if (!r[i].isNull()) {
                type = r[i].kind == Value::Int ? ColType::Int : ColType::Text;
                break;
            }
        }
        if (!exprs[size_t(i)]) {
            if (!type)
                type = source.types.value(sourceColumn, ColType::Text);
            ++sourceColumn;
        } else if (!type) {
            type = exprs[size_t(i)]->staticType(*this, base);
        }
        // A column of only NULLs with no static type is INT, as SQL Server types SELECT NULL.
        result.types[i] = type.value_or(ColType::Int);
    }
    return result;
}

void Executor::runDynamic(const QString &sql)
{
    // EXEC('...') runs in a scope of its own: the outer variables are not visible.
    Executor inner(model, session, out);
    // tryDepth is carried in, so an error inside EXEC ('...') within TRY reaches the outer CATCH.
    inner.tryDepth = tryDepth;
    const QVector<Token> tokens = lexSql(sql);
    Parser parser(tokens, sql);
    try {
        const StmtList list = parser.parseBatch();
        inner.run(list);
    } catch (const CompileError &c) {
        // A compile error in the dynamic text is sent and ends only that text; the calling batch
        // goes on.
        inner.currentLine = c.line;
        inner.emitError(c.error);
        out.done(TdsWriter::DoneError, 0);
    } catch (const BatchAbort &) {
    } catch (const ReturnSignal &) {
    }
    // A failure inside carries over to the caller's ok, so runBatch reports it.
    if (!inner.ok)
        ok = false;
}

struct Definition
{
    QString name;
    ColType type;
};

// sp_executesql's @params, "@P1 int, @P2 nvarchar(10) OUTPUT", as the variables it declares.
std::vector<Definition> parseDefinitions(const QString &text)
{
    // Each item is @name [AS] type [(arguments)] [OUTPUT | OUT], separated by commas; anything
    // else is 102 naming the token at p. E.g. "@P1 int, @P2 nvarchar(10) OUTPUT" gives @P1 as Int
    // and @P2 with the type fromName reads for nvarchar(10).
    const QVector<Token> t = lexSql(text);
    std::vector<Definition> defs;
    int p = 0;
    auto syntax = [&]() -> SqlError {
        // The token index is clamped to the End token.
        const QString near = t[std::min<int>(p, int(t.size()) - 1)].text;
        SqlError e = failure(102, 1, QStringLiteral("Incorrect syntax near '%1'.").arg(near), 15);
        return e;
    };
    while (t[p].kind != Token::End) {
        if (t[p].kind != Token::Word || !t[p].text.startsWith(QLatin1Char('@')))
            throw syntax();
        Definition d;
        d.name = t[p++].text;
        if (t[p].isWord("as"))
            ++p;
        if (!t[p].isName())
            throw syntax();
        QString typeText = t[p++].text;
        if (t[p].isPunct("(")) {
            typeText += QLatin1Char('(');
            ++p;
            while (t[p].kind != Token::End && !t[p].isPunct(")"))
                typeText += t[p++].text;
            if (!t[p].isPunct(")"))
                throw syntax();
            ++p;
            typeText += QLatin1Char(')');
        }
        // fromName may know the whole type with its arguments; otherwise the base name picks int
        // or text.
        d.type = ColType::fromName(typeText).value_or(typeFromName(typeText.section(QLatin1Char('('), 0, 0)));
        if (t[p].isWord("output") || t[p].isWord("out"))
            ++p;
        defs.push_back(d);
        if (t[p].isPunct(","))
            ++p;
        else if (t[p].kind != Token::End)
            throw syntax();
    }
    return defs;
}

// Declares the definitions in a fresh Executor, binds the arguments by name or, unnamed, by
// position, runs the text, then reads OUTPUT parameters back. E.g. with "@a int, @b int" and two
// unnamed arguments, the first binds @a and the second @b.
void Executor::runParameterised(const QString &sql, const QString &definitions, const RpcCall &call,
                                const std::vector<size_t> &argIndices, std::vector<std::pair<size_t, Value>> &outputs)
{
    std::vector<RpcParam> args;
    for (size_t i : argIndices)
        args.push_back(call.params[i]);
    const std::vector<Definition> defs = parseDefinitions(definitions);
    Executor inner(model, session, out);
    inner.tryDepth = tryDepth;
    for (const Definition &d : defs) {
        Variable v;
        v.type = d.type;
        inner.variables.insert(lower(d.name), v);
    }
    std::vector<QString> targets;
    for (size_t i = 0; i < args.size(); ++i) {
        // An unnamed argument binds to the definition at its position; one past the last
        // definition raises 8144, an undeclared name 8145.
        const QString target = args[i].name.isEmpty() ? (i < defs.size() ? defs[i].name : QString()) : args[i].name;
        if (target.isEmpty())
            throw failure(8144, 2, QStringLiteral("Procedure or function  has too many arguments specified."));
        if (!inner.variables.contains(lower(target)))
            throw failure(8145, 2, QStringLiteral("%1 is not a parameter for procedure .").arg(target));
        // A DEFAULT argument leaves the variable unset.
        if (!args[i].byDefault)
            inner.setVariable(target, args[i].value);
        targets.push_back(target);
    }
    const QVector<Token> tokens = lexSql(sql);
    Parser parser(tokens, sql);
    try {
        const StmtList list = parser.parseBatch();
        inner.run(list);
    } catch (const CompileError &c) {
        inner.currentLine = c.line;
        inner.emitError(c.error);
        out.done(TdsWriter::DoneError, 0);
    } catch (const BatchAbort &) {
    } catch (const ReturnSignal &) {
    }
    if (!inner.ok)
        ok = false;
    // OUTPUT values are read after the run, failed or not, keyed by the argument's index in the
    // whole call.
    for (size_t i = 0; i < args.size(); ++i)
        if (args[i].output)
            outputs.emplace_back(argIndices[i], inner.variables.value(lower(targets[i])).value);
}

// By name first, ignoring case; else the argument at position, when it is unnamed; otherwise empty
// text.
QString argText(const std::vector<std::pair<QString, Value>> &args, const char *name, size_t position)
{
    for (const auto &a : args)
        if (sameName(a.first, QLatin1String(name)))
            return a.second.toText();
    if (position < args.size() && args[position].first.isEmpty())
        return args[position].second.toText();
    return {};
}

// "80, 90, or 100", as SQL Server lists the levels in error 15048.
QString levelList(const QVector<int> &levels)
{
    // E.g. {80} gives "80", {80, 90} "80 or 90", {80, 90, 100} "80, 90, or 100".
    QStringList texts;
    for (int level : levels)
        texts << QString::number(level);
    if (texts.size() < 2)
        return texts.join(QString());
    const QString last = texts.takeLast();
    return texts.join(QLatin1String(", ")) + QLatin1String(texts.size() > 1 ? ", or " : " or ") + last;
}

// Named arguments that the procedure lacks, too many arguments, and a parameter left out, as SQL Server checks
// a call before it runs the procedure.
void checkArguments(const Procedure &proc, const std::vector<std::pair<QString, Value>> &args, bool allRequired)
{
    // Each named argument must match a parameter: 8145 otherwise.
    for (const auto &a : args) {
        if (a.first.isEmpty())
            continue;
        const bool known = std::any_of(proc.params.begin(), proc.params.end(),
                                       [&](const Procedure::Param &p) { return sameName(p.name, a.first); });
        if (!known)
            throw failure(8145, 2, QStringLiteral("%1 is not a parameter for procedure %2.").arg(a.first, proc.name));
    }
    // More arguments than parameters, named and positional together, raise 8144.
    if (args.size() > size_t(proc.params.size()))
        throw failure(8144, 2,
                      QStringLiteral("Procedure or function %1 has too many arguments specified.").arg(proc.name));
    // allRequired is the procedure's native flag: only native procedures need every parameter.
    if (!allRequired)
        return;
    for (qsizetype i = 0; i < proc.params.size(); ++i) {
        // A parameter counts as given by an unnamed argument at its index or by a named one
        // anywhere.
        const bool given = (size_t(i) < args.size() && args[size_t(i)].first.isEmpty())
            || std::any_of(args.begin(), args.end(),
                           [&](const auto &a) { return sameName(a.first, proc.params[i].name); });
        if (!given)
            throw failure(201, 4,
                          QStringLiteral("Procedure or function '%1' expects parameter '%2', which was not supplied.")
                              .arg(proc.name, proc.params[i].name));
    }
}

// System procedures are matched by their last name part; others are looked up in the named or
// current database with state, access and EXECUTE checks, then run natively on the Account and
// LoginUser tables or answered from the scenario's error, rows and return value. Every path that
// returns ends with the same DONE.
void Executor::executeProcedure(const QStringList &parts, const std::vector<std::pair<QString, Value>> &args,
                                const QString &returnVar, const QStringList &outputVars)
{
    const QString name = parts.last();
    const QString lname = lower(name);
    const QString dbName = parts.size() >= 3 ? parts[parts.size() - 3] : QString();
    const QString display = parts.join(QLatin1Char('.'));
    int returnValue = 0;

    // QueryState reports model.agentState as a one-row result; Start and Stop change it and send
    // nothing.
    if (lname == QLatin1String("xp_servicecontrol")) {
        const QString action = lower(argText(args, "", 0));
        if (action == QLatin1String("querystate")) {
            RowSet rs;
            rs.columns = { QStringLiteral("Current Service State") };
            rs.types = { ColType::Text };
            rs.rows.append({ Value::text(model.agentState) });
            resultSet(rs);
        } else if (action == QLatin1String("start")) {
            model.agentState = QStringLiteral("Running.");
        } else if (action == QLatin1String("stop")) {
            model.agentState = QStringLiteral("Stopped.");
        }
    } else if (lname == QLatin1String("xp_instance_regread") || lname == QLatin1String("xp_regread")) {
        // Only the instance's default backup folder is modelled; other values read as missing.
        auto positional = [&](size_t i) { return i < args.size() ? args[i].second.toText() : QString(); };
        // Positional arguments: index 1 is the key, 2 the value name, 3 the output variable.
        const QString key = positional(1);
        const QString valueName = positional(2);
        // Found only for BackupDirectory under a key ending in MSSQLServer\MSSQLServer, and only
        // when the model has a backup folder.
        const bool found = !model.backupFolder.isEmpty() && sameName(valueName, QStringLiteral("BackupDirectory"))
            && key.endsWith(QLatin1String("MSSQLServer\\MSSQLServer"), Qt::CaseInsensitive);
        // Without sysadmin the read is refused with an informational message and the output stays NULL
        // (observed, undocumented).
        const bool allowed = isSysadmin();
        if (!allowed)
            emitError(failure(22001, 1, QStringLiteral("RegOpenKeyEx() returned error 5, 'Access is denied.'"), 1));
        const Value data = found && allowed ? Value::text(model.backupFolder) : Value::null();
        // With an OUTPUT variable the value goes there, NULL when absent or refused; without one a
        // result set, with no row when absent.
        if (!outputVars.value(3).isEmpty()) {
            setVariable(outputVars.value(3), data);
        } else {
            RowSet rs;
            rs.columns = { QStringLiteral("Value"), QStringLiteral("Data") };
            rs.types = { ColType::Text, ColType::Text };
            if (found && allowed)
                rs.rows.append({ Value::text(valueName), data });
            resultSet(rs);
        }
    } else if (lname == QLatin1String("sp_dbcmptlevel")) {
        // sp_dbcmptlevel @dbname [, @new_cmptlevel]: without a level it reports the current one as
        // message 15054.
        const QString target = argText(args, "@dbname", 0);
        Database *db = model.database(target);
        if (!db)
            throw error(15010,
                        QStringLiteral("The database '%1' does not exist. Use sp_helpdb to show available "
                                       "databases.")
                            .arg(target));
        const QString level = argText(args, "@new_cmptlevel", 1);
        // Changing the level needs db_owner of the database (or sysadmin): 15247.
        if (!level.isEmpty() && !isDbOwner(*db))
            throw failure(15247, 1, QStringLiteral("User does not have permission to perform this action."));
        if (level.isEmpty()) {
            SqlError info;
            info.number = 15054;
            info.severity = 0;
            info.message = QStringLiteral("The current compatibility level is %1.").arg(db->compatibility);
            emitError(info);
        } else {
            setCompatibilityLevel(db->name, level);
        }
    } else if (lname == QLatin1String("sp_executesql")) {
        // Named arguments are stored as variables of this Executor, typed Int or Text from their
        // values.
        for (const auto &a : args)
            if (!a.first.isEmpty()) {
                Variable v;
                v.type = a.second.kind == Value::Int ? ColType::Int : ColType::Text;
                v.value = a.second;
                variables.insert(lower(a.first), v);
            }
        runDynamic(argText(args, "@stmt", 0));
    } else {
        Database *db = dbName.isEmpty() ? &current() : model.database(dbName);
        if (!db)
            throw error(208, QStringLiteral("Invalid object name '%1'.").arg(display), true);
        if (std::optional<SqlError> closed = cannotOpen(*db))
            throw *closed;
        checkAccess(*db);
        Procedure *proc = db->procedure(name);
        if (!proc) {
            // Whatever its prefix: the system procedures the tool calls are modelled above. The statement fails
            // and the batch goes on.
            throw failure(2812, 62, QStringLiteral("Could not find stored procedure '%1'.").arg(display));
        }
        // The product grants EXECUTE to nobody: a plain user of the database is refused, its db_owner may.
        if (!isDbOwner(*db))
            throw failure(229, 5,
                          QStringLiteral("The EXECUTE permission was denied on the object '%1', database '%2', schema "
                                         "'dbo'.")
                              .arg(proc->name, db->name),
                          14);
        // Native procedures require every parameter; scenario ones only have names and count
        // checked.
        checkArguments(*proc, args, proc->native);
        if (proc->native) {
            // A native procedure works on the Account and LoginUser tables of the database it runs
            // in; @AccountName names both the rows and the database whose data is copied.
            Database *sys = db;
            const QString account = argText(args, "@AccountName", 0);
            Database *target = model.database(account);
            Table *accounts = sys->table(QStringLiteral("Account"));
            Table *users = sys->table(QStringLiteral("LoginUser"));
            // Rows whose first column equals the account name under compareValues.
            auto rowsOf = [&](Table *t, const QString &accName) {
                QVector<int> found;
                for (int r = 0; t && r < t->rows.size(); ++r)
                    if (compareValues(t->rows[r].value(0), Value::text(accName)) == 0)
                        found.append(r);
                return found;
            };
            // The rows a procedure changes are locked before it changes any (a wait runs it again).
            const QVector<int> accountRows = rowsOf(accounts, account);
            const QVector<int> userRows = rowsOf(users, account);
            if (accounts)
                lockRows(*accounts, accountRows);
            if (users)
                lockRows(*users, userRows);
            auto removeRows = [&](Table *t, const QVector<int> &rows) {
                if (t)
                    deleteRows(*sys, *t, rows);
            };
            auto addUsers = [&](const Database &from) {
                if (!users)
                    return;
                for (const QString &u : from.users)
                    insertRow(*sys, *users, { Value::text(from.name), Value::text(u) });
            };
            // The result columns take the table's types, so VersionNo keeps its declared type.
            if (lname == QLatin1String("p_gbl_getaccountsinfo")) {
                if (!accounts)
                    throw error(208, QStringLiteral("Invalid object name 'Account'."), true);
                RowSet rs;
                rs.columns = { QStringLiteral("AccName"), QStringLiteral("VersionNo") };
                rs.types = { accounts->types.value(0, ColType::Text), accounts->types.value(1, ColType::Text) };
                for (const Row &r : accounts->rows)
                    rs.rows.append({ r.value(0), r.value(1) });
                resultSet(rs);
            } else if (lname == QLatin1String("p_gbl_loadoneaccountuser")) {
                // Only when the account database exists and isAccountSet: the old rows give way to
                // one Account row and one LoginUser row per user.
                if (target && target->isAccountSet() && accounts) {
                    removeRows(accounts, accountRows);
                    removeRows(users, userRows);
                    insertRow(*sys, *accounts,
                              { Value::text(target->name),
                                Value::text(target->sysdataValue(QStringLiteral("DataVersion"))) });
                    addUsers(*target);
                }
            } else if (lname == QLatin1String("p_gbl_updatesysaccountversion")) {
                // Rewrites VersionNo in place from the account database's DataVersion.
                if (target && target->isAccountSet() && accounts)
                    for (int r : accountRows) {
                        Row row = accounts->rows[r];
                        row[1] = Value::text(target->sysdataValue(QStringLiteral("DataVersion")));
                        updateRow(*sys, *accounts, r, row);
                    }
            } else if (lname == QLatin1String("p_gbl_updatesysaccountuser")) {
                if (target && target->isAccountSet()) {
                    removeRows(users, userRows);
                    addUsers(*target);
                }
            }
        } else {
            // Scenario procedures: a configured error, else the configured result set, then the
            // configured return value.
            if (!proc->error.isEmpty())
                throw error(50000, proc->error);
            if (!proc->columns.isEmpty()) {
                RowSet rs;
                rs.columns = proc->columns;
                rs.rows = proc->rows;
                rs.types = proc->types;
                // Without recorded types a column is Int unless some row holds text in it.
                if (rs.types.isEmpty()) {
                    rs.types.fill(ColType::Int, rs.columns.size());
                    for (int c = 0; c < rs.columns.size(); ++c)
                        for (const Row &r : rs.rows)
                            if (r.value(c).kind == Value::Text)
                                rs.types[c] = ColType::Text;
                }
                resultSet(rs);
            }
            returnValue = proc->returns;
        }
    }
    // The return status is stored only when the caller asked with "@r = proc"; runRpc passes a
    // variable of its own.
    if (!returnVar.isEmpty())
        setVariable(returnVar, Value::integer(returnValue));
    out.done(0, 0xE0);
}

// A level-0 message with state 1, for progress and success lines.
SqlError info(quint32 number, const QString &message)
{
    return failure(number, 1, message, 0);
}

// Other live sessions whose current database is the named one; empty without a connection list.
std::vector<Session *> Executor::othersIn(const QString &database)
{
    std::vector<Session *> others;
    if (!session.connections)
        return others;
    for (Session *s : session.connections->sessions())
        if (s != &session && !s->dropped && sameName(s->database, database))
            others.push_back(s);
    return others;
}

// RESTORE DATABASE: first the checks SQL Server makes before it touches anything (transaction, backup file, MOVE
// names, an existing database, exclusive access, where the files go), each failing as SQL Server fails it, then
// the database replaced by the backup set and its files created where they were placed.
void Executor::restore(const RestoreOptions &o)
{
    // Each refusal sends its own message and then 3013; fail throws, so each check below runs only
    // when the ones before it passed.
    const SqlError terminating = failure(3013, 1, QStringLiteral("RESTORE DATABASE is terminating abnormally."));
    auto fail = [&](std::initializer_list<SqlError> errors) {
        for (const SqlError &e : errors)
            emitError(e);
        throw terminating;
    };
    if (session.trancount > 0)
        fail(
            { failure(3021, 0, QStringLiteral("Cannot perform a backup or restore operation within a transaction.")) });
    if (sameName(o.database, QStringLiteral("tempdb")))
        fail({ failure(3147, 3, QStringLiteral("Backup and restore operations are not allowed on database tempdb.")) });
    // Over an existing database: sysadmin, dbcreator or the database's owner (not its db_owner members); a new
    // database needs CREATE DATABASE (sysadmin, dbcreator). SQL Server's RESTORE documentation, "Permissions".
    if (const Database *target = model.database(o.database)) {
        if (!hasServerRole(QStringLiteral("dbcreator")) && !owns(*target))
            fail({ failure(3110, 1,
                           QStringLiteral("User does not have permission to RESTORE database '%1'.").arg(target->name),
                           14) });
    } else if (!hasServerRole(QStringLiteral("dbcreator"))) {
        fail({ failure(262, 1, QStringLiteral("CREATE DATABASE permission denied in database 'master'."), 14) });
    }
    QVector<QJsonObject> sets;
    // A missing or malformed device fails; since fail throws, the breaks are not reached.
    switch (Backup::readSets(o.path, sets)) {
    case Backup::ReadResult::Missing:
        fail({ failure(3201, 2,
                       QStringLiteral("Cannot open backup device '%1'. Operating system error 2(The system cannot find "
                                      "the file specified.).")
                           .arg(o.path)) });
        break;
    case Backup::ReadResult::Malformed:
        fail({ failure(3241, 0,
                       QStringLiteral("The media family on device '%1' is incorrectly formed. SQL Server cannot "
                                      "process this media family.")
                           .arg(o.path)) });
        break;
    case Backup::ReadResult::Ok:
        break;
    }
    // FILE must name a set on the device, counting from 1.
    if (o.file < 1 || o.file > sets.size())
        fail({ failure(4038, 1, QStringLiteral("Cannot find file ID %1 on device '%2'.").arg(o.file).arg(o.path)) });
    const QJsonObject set = sets[o.file - 1];
    const QVector<DatabaseFile> files = filesFromJson(set.value(QLatin1String("files")));
    for (const auto &move : o.moves) {
        const bool known = std::any_of(files.begin(), files.end(),
                                       [&](const DatabaseFile &f) { return sameName(f.name, move.first); });
        if (!known)
            fail({ failure(3234, 2,
                           QStringLiteral("Logical file '%1' is not part of database '%2'. Use RESTORE FILELISTONLY "
                                          "to list the logical file names.")
                               .arg(move.first, o.database)) });
    }

    Database *existing = model.database(o.database);
    if (existing && !o.replace) {
        // A set without backupOf counts as a backup of the existing database.
        const QString backupOf = set.value(QLatin1String("backupOf")).toString(existing->name);
        if (!sameName(backupOf, existing->name))
            fail({ failure(3154, 4,
                           QStringLiteral("The backup set holds a backup of a database other than the existing '%1' "
                                          "database.")
                               .arg(existing->name)) });
        // Without REPLACE an online database also needs its log tail backed up; one offline or
        // restoring does not.
        if (existing->state == Database::State::Online)
            fail({ failure(
                3159, 1,
                QStringLiteral("The tail of the log for the database \"%1\" has not been backed up. Use BACKUP "
                               "LOG WITH NORECOVERY to backup the log if it contains work you do not want to "
                               "lose. Use the WITH REPLACE or WITH STOPAT clause of the RESTORE statement to "
                               "just overwrite the contents of the log.")
                    .arg(existing->name)) });
    }
    if (o.checksum && !set.value(QLatin1String("checksum")).toBool())
        fail({ failure(3187, 1,
                       QStringLiteral("RESTORE WITH CHECKSUM cannot be specified because the backup set does not "
                                      "contain checksum information.")) });
    if (existing && sameName(session.database, existing->name))
        fail(
            { failure(3102, 1,
                      QStringLiteral("RESTORE cannot process database '%1' because it is in use by this session. It is "
                                     "recommended that the master database be used when performing this operation.")
                          .arg(existing->name)) });
    if (existing && !othersIn(existing->name).empty())
        fail({ failure(3101, 1,
                       QStringLiteral("Exclusive access could not be obtained because the database is in use.")) });

    // Where each file goes: its MOVE target, else where it lay when it was backed up.
    Database placeholder;
    // The file locations filesOf gives a new database of this name, used for a file the backup
    // recorded without a path.
    placeholder.name = o.database;
    const QVector<DatabaseFile> defaults = model.filesOf(placeholder);
    const QVector<DatabaseFile> own = existing ? model.filesOf(*existing) : QVector<DatabaseFile> {};
    QVector<DatabaseFile> targets;
    QVector<SqlError> problems;
    for (qsizetype i = 0; i < files.size(); ++i) {
        DatabaseFile target = files[i];
        // defaults[0] is the data file's default place, defaults[1] the log's.
        if (target.path.isEmpty())
            target.path = defaults.value(target.log ? 1 : 0).path;
        for (const auto &move : o.moves)
            if (sameName(move.first, target.name))
                target.path = move.second;
        targets.append(target);
        auto sameFile = [&](const DatabaseFile &f) { return sameName(f.path, target.path); };
        // A target that is one of the existing database's own files is replaced along with it and
        // needs no further checks.
        if (std::any_of(own.begin(), own.end(), sameFile))
            continue; // the database's own file, replaced with it
        const Database *user = nullptr;
        // Another database using the path gives 1834 and 3156 with state 4; else a missing folder
        // gives 5133 and 3156 with state 3; else an existing file without REPLACE gives 3142.
        for (const Database &d : model.databases) {
            const QVector<DatabaseFile> theirs = model.filesOf(d);
            if (&d != existing && std::any_of(theirs.begin(), theirs.end(), sameFile))
                user = &d;
        }
        const SqlError cannot = failure(
            3156, user ? 4 : 3,
            QStringLiteral("File '%1' cannot be restored to '%2'. Use WITH MOVE to identify a valid location for the "
                           "file.")
                .arg(target.name, target.path));
        if (user) {
            problems << failure(1834, 1,
                                QStringLiteral("The file '%1' cannot be overwritten.  It is being used by database "
                                               "'%2'.")
                                    .arg(target.path, user->name))
                     << cannot;
        } else if (!Backup::folderExists(target.path)) {
            problems << failure(5133, 1,
                                QStringLiteral("Directory lookup for the file \"%1\" failed with the operating system "
                                               "error 3(The system cannot find the path specified.).")
                                    .arg(target.path))
                     << cannot;
        } else if (Backup::fileExists(target.path) && !o.replace) {
            problems << failure(3142, 1,
                                QStringLiteral("File \"%1\" cannot be restored over the existing \"%2\". Reissue the "
                                               "RESTORE statement using WITH REPLACE to overwrite pre-existing files, "
                                               "or WITH MOVE to identify an alternate location.")
                                    .arg(target.name, target.path));
        }
    }
    // All file problems are sent together, then 3119 and 3013.
    if (!problems.isEmpty()) {
        for (const SqlError &e : problems)
            emitError(e);
        fail({ failure(3119, 1,
                       QStringLiteral("Problems were identified while planning for the RESTORE statement. Previous "
                                      "messages provide details.")) });
    }

    QJsonObject doc = set;
    Database db;
    try {
        // The system database is built by its own routine; the backup's document supplies the
        // contents either way.
        if (sameName(o.database, QStringLiteral("MorvexSystem"))) {
            db = makeSystemDatabase(doc);
        } else {
            doc.insert(QLatin1String("name"), o.database);
            db = makeUserDatabase(doc);
        }
    } catch (const std::exception &) {
        // A document the builders reject with an exception is reported as a malformed media
        // family.
        fail({ failure(3241, 0,
                       QStringLiteral("The media family on device '%1' is incorrectly formed. SQL Server cannot "
                                      "process this media family.")
                           .arg(o.path)) });
    }
    db.name = existing ? existing->name : o.database;
    db.files = targets;
    // The level is raised to at least the model's first listed level; a higher level from the
    // backup stays.
    db.compatibility = std::max(db.compatibility, model.compatibilityLevels.value(0, db.compatibility));
    // A new database belongs to the login that restored it; one restored over keeps its owner.
    const Login *me = model.login(session.login);
    db.owner = existing ? existing->owner : (me ? me->name : session.login);
    db.state = Database::State::Online; // whatever state it was in, and whatever the backup says
    if (session.failRestore) {
        // Stopped part-way (a fault rule): the old contents are gone and the database waits in RESTORING.
        db.state = Database::State::Restoring;
        db.tables.clear();
        db.procedures.clear();
    }
    // Over an existing database its id and place in the model stay and its contents are replaced.
    if (existing) {
        db.id = existing->id;
        *existing = db;
    } else {
        db.id = 0;
        model.addDatabase(db);
    }
    // Files are created only where their folder exists.
    for (const DatabaseFile &f : targets)
        if (Backup::folderExists(f.path))
            Backup::createDatabaseFile(f.path, db.name);
    // A fault-rule failure still leaves the database in the model, in RESTORING, before 3203 and
    // 3013.
    if (session.failRestore)
        fail({ failure(3203, 1, QStringLiteral("Read on \"%1\" failed: 13(The data is invalid.)").arg(o.path)) });
    // Page counts in these messages are fixed figures, not measured.
    for (const DatabaseFile &f : targets)
        emitError(info(4035,
                       QStringLiteral("Processed %1 pages for database '%2', file '%3' on file %4.")
                           .arg(f.log ? 2 : 328)
                           .arg(db.name, f.name)
                           .arg(o.file)));
    emitError(info(3014,
                   QStringLiteral("RESTORE DATABASE successfully processed 330 pages in 0.021 seconds "
                                  "(122.698 MB/sec).")));
    out.done(0, 0);
}

// The backup sets of a device, for RESTORE FILELISTONLY and HEADERONLY: a missing file gives 3201, an unreadable one
// or a FILE = n it does not hold 3241, each followed by the statement's 3013. FILE = 0 (HEADERONLY without FILE)
// asks for every set.
QVector<QJsonObject> Executor::backupSetsOf(const QString &path, int file, bool allSetsAllowed,
                                            const QString &statement)
{
    // FILE = 0 passes only when allSetsAllowed; a FILE past the last set is reported as 3241 here,
    // not 4038.
    const SqlError terminating = failure(3013, 1, QStringLiteral("%1 is terminating abnormally.").arg(statement));
    QVector<QJsonObject> sets;
    const Backup::ReadResult read = Backup::readSets(path, sets);
    if (read == Backup::ReadResult::Missing) {
        emitError(failure(3201, 2,
                          QStringLiteral("Cannot open backup device '%1'. Operating system error 2(The system cannot "
                                         "find the file specified.).")
                              .arg(path)));
        throw terminating;
    }
    if (read == Backup::ReadResult::Malformed || file < (allSetsAllowed ? 0 : 1) || file > sets.size()) {
        emitError(failure(3241, 0,
                          QStringLiteral("The media family on device '%1' is incorrectly formed. SQL Server cannot "
                                         "process this media family.")
                              .arg(path)));
        throw terminating;
    }
    return sets;
}

// RESTORE FILELISTONLY: the backup set's files, in the columns a client reads first.
void Executor::restoreFileList(const QString &path, int file)
{
    // FILE = 0 is refused here, so sets[file - 1] is in range.
    const QVector<QJsonObject> sets = backupSetsOf(path, file, false, QStringLiteral("RESTORE FILELIST"));
    RowSet rs;
    rs.columns = { QStringLiteral("LogicalName"), QStringLiteral("PhysicalName"), QStringLiteral("Type"),
                   QStringLiteral("FileGroupName"), QStringLiteral("FileId") };
    rs.types = { ColType::Text, ColType::Text, ColType::Text, ColType::Text, ColType::Int };
    const QVector<DatabaseFile> files = filesFromJson(sets[file - 1].value(QLatin1String("files")));
    for (qsizetype i = 0; i < files.size(); ++i)
        rs.rows.append({ Value::text(files[i].name), Value::text(files[i].path),
                         Value::text(files[i].log ? QStringLiteral("L") : QStringLiteral("D")),
                         files[i].log ? Value::null() : Value::text(QStringLiteral("PRIMARY")),
                         Value::integer(i + 1) });
    resultSet(rs);
}

// RESTORE HEADERONLY: one row per backup set in the file (or the one WITH FILE names), in SQL Server's columns.
// uniqueidentifier and varbinary columns come as text or NULL; sets the simulator did not write itself (the sample
// system database backup) show what their document holds.
void Executor::restoreHeader(const QString &path, int file)
{
    // One row per set in SQL Server's column order; values missing from a set's header fall back
    // to fixed ones.
    const QVector<QJsonObject> sets = backupSetsOf(path, file, true, QStringLiteral("RESTORE HEADERONLY"));
    const ColType dateTime { ColType::DateTime };
    const ColType bit { ColType::Bit };
    // LSN and size columns are decimal(25,0); their values are given as text.
    const ColType lsn = *ColType::fromName(QStringLiteral("decimal(25,0)"));
    const std::vector<std::pair<const char *, ColType>> columns = {
        { "BackupName", ColType::Text },
        { "BackupDescription", ColType::Text },
        { "BackupType", ColType::Int },
        { "ExpirationDate", dateTime },
        { "Compressed", ColType::Int },
        { "Position", ColType::Int },
        { "DeviceType", ColType::Int },
        { "UserName", ColType::Text },
        { "ServerName", ColType::Text },
        { "DatabaseName", ColType::Text },
        { "DatabaseVersion", ColType::Int },
        { "DatabaseCreationDate", dateTime },
        { "BackupSize", lsn },
        { "FirstLSN", lsn },
        { "LastLSN", lsn },
        { "CheckpointLSN", lsn },
        { "DatabaseBackupLSN", lsn },
        { "BackupStartDate", dateTime },
        { "BackupFinishDate", dateTime },
        { "SortOrder", ColType::Int },
        { "CodePage", ColType::Int },
        { "UnicodeLocaleId", ColType::Int },
        { "UnicodeComparisonStyle", ColType::Int },
        { "CompatibilityLevel", ColType::Int },
        { "SoftwareVendorId", ColType::Int },
        { "SoftwareVersionMajor", ColType::Int },
        { "SoftwareVersionMinor", ColType::Int },
        { "SoftwareVersionBuild", ColType::Int },
        { "MachineName", ColType::Text },
        { "Flags", ColType::Int },
        { "BindingID", ColType::Text },
        { "RecoveryForkID", ColType::Text },
        { "Collation", ColType::Text },
        { "FamilyGUID", ColType::Text },
        { "HasBulkLoggedData", bit },
        { "IsSnapshot", bit },
        { "IsReadOnly", bit },
        { "IsSingleUser", bit },
        { "HasBackupChecksums", bit },
        { "IsDamaged", bit },
        { "BeginsLogChain", bit },
        { "HasIncompleteMetaData", bit },
        { "IsForceOffline", bit },
        { "IsCopyOnly", bit },
        { "FirstRecoveryForkID", ColType::Text },
        { "ForkPointLSN", lsn },
        { "RecoveryModel", ColType::Text },
        { "DifferentialBaseLSN", lsn },
        { "DifferentialBaseGUID", ColType::Text },
        { "BackupTypeDescription", ColType::Text },
        { "BackupSetGUID", ColType::Text },
        { "CompressedBackupSize", lsn },
    };
    RowSet rs;
    for (const auto &[name, type] : columns) {
        rs.columns << QLatin1String(name);
        rs.types << type;
    }
    for (qsizetype i = 0; i < sets.size(); ++i) {
        // With FILE = n only set n is listed; Position is its 1-based number either way.
        if (file > 0 && i + 1 != file)
            continue;
        const QJsonObject set = sets[i];
        const QJsonObject h = set.value(QLatin1String("header")).toObject();
        const QStringList version
            = h.value(QLatin1String("SoftwareVersion")).toString(model.productVersion).split(u'.');
        const QString date
            = h.value(QLatin1String("BackupFinishDate")).toString(QStringLiteral("2016-11-17 00:00:00.000"));
        // A missing header key takes the fallback; with no fallback the column is NULL.
        auto text = [&](const char *key, const QString &fallback = QString()) {
            const QString v = h.value(QLatin1String(key)).toString(fallback);
            return v.isNull() ? Value::null() : Value::text(v);
        };
        auto flag = [&](const char *key) { return Value::integer(h.value(QLatin1String(key)).toBool() ? 1 : 0); };
        // LSNs grow with the set's position: set 1 gets 42000000100000, set 2 42000000200000.
        const Value lsnValue = Value::text(QString::number(42000000000000 + (i + 1) * 100000));
        QHash<QString, Value> row {
            { "BackupName", text("BackupName") },
            { "BackupDescription", text("BackupDescription") },
            { "BackupType", Value::integer(1) },
            { "Compressed", Value::integer(0) },
            { "Position", Value::integer(i + 1) },
            { "DeviceType", Value::integer(2) },
            { "UserName", text("UserName", QStringLiteral("sa")) },
            { "ServerName", text("ServerName", session.serverName) },
            { "DatabaseName", text("DatabaseName", set.value(QLatin1String("backupOf")).toString()) },
            { "DatabaseVersion", Value::integer(h.value(QLatin1String("DatabaseVersion")).toInt(661)) },
            { "DatabaseCreationDate", Value::text(date) },
            { "BackupSize", Value::text(QStringLiteral("2706432")) },
            { "FirstLSN", lsnValue },
            { "LastLSN", lsnValue },
            { "CheckpointLSN", lsnValue },
            { "DatabaseBackupLSN", Value::text(QStringLiteral("0")) },
            { "BackupStartDate", Value::text(h.value(QLatin1String("BackupStartDate")).toString(date)) },
            { "BackupFinishDate", Value::text(date) },
            { "SortOrder", Value::integer(0) },
            { "CodePage", Value::integer(0) },
            { "UnicodeLocaleId", Value::integer(2052) },
            { "UnicodeComparisonStyle", Value::integer(196609) },
            { "CompatibilityLevel", Value::integer(set.value(QLatin1String("compatibility")).toInt(100)) },
            { "SoftwareVendorId", Value::integer(4608) },
            { "SoftwareVersionMajor", Value::integer(version.value(0).toInt()) },
            { "SoftwareVersionMinor", Value::integer(version.value(1).toInt()) },
            { "SoftwareVersionBuild", Value::integer(version.value(2).toInt()) },
            { "MachineName", text("ServerName", session.serverName) },
            { "Flags", Value::integer(512) },
            { "Collation", text("Collation", QStringLiteral("Chinese_PRC_CI_AS")) },
            { "IsSingleUser", flag("IsSingleUser") },
            { "HasBackupChecksums", flag("HasBackupChecksums") },
            { "IsCopyOnly", flag("IsCopyOnly") },
            { "RecoveryModel", Value::text(QStringLiteral("SIMPLE")) },
            { "BackupTypeDescription", Value::text(QStringLiteral("Database")) },
            { "CompressedBackupSize", Value::text(QStringLiteral("2706432")) },
        };
        Row r;
        for (const auto &[name, type] : columns) {
            const Value v = row.value(QLatin1String(name));
            // A bit column missing from the row reads 0, any other missing column NULL.
            r.append(type == bit && v.isNull() ? Value::integer(0) : v);
        }
        rs.rows.append(r);
    }
    resultSet(rs);
}

// BACKUP DATABASE: the whole database as a backup set of our own (Backup.h), or SQL Server's refusal.
void Executor::backup(const QString &name, const QString &path, bool init, bool checksum, QJsonObject header)
{
    // Each refusal sends its message and then 3013; fail throws, so later checks run only when
    // earlier ones passed.
    const SqlError terminating = failure(3013, 1, QStringLiteral("BACKUP DATABASE is terminating abnormally."));
    auto fail = [&](const SqlError &e) {
        emitError(e);
        throw terminating;
    };
    if (session.trancount > 0)
        fail(failure(3021, 0, QStringLiteral("Cannot perform a backup or restore operation within a transaction.")));
    const Database *db = model.database(name);
    if (!db)
        fail(failure(
            911, 11,
            QStringLiteral("Database '%1' does not exist. Make sure that the name is entered correctly.").arg(name)));
    if (sameName(db->name, QStringLiteral("tempdb")))
        fail(failure(3147, 3, QStringLiteral("Backup and restore operations are not allowed on database tempdb.")));
    if (std::optional<SqlError> closed = cannotOpen(*db))
        fail(*closed);
    // BACKUP DATABASE: sysadmin, the database's db_owner or db_backupoperator.
    if (!isDbOwner(*db) && roleIn(*db) != QLatin1String("db_backupoperator"))
        fail(failure(262, 1, QStringLiteral("BACKUP DATABASE permission denied in database '%1'.").arg(db->name), 14));
    if (!Backup::folderExists(path))
        fail(failure(3201, 1,
                     QStringLiteral("Cannot open backup device '%1'. Operating system error 3(The system cannot find "
                                    "the path specified.).")
                         .arg(path)));
    QVector<QJsonObject> existing;
    // Without INIT the set is appended, one past the sets already on the device; with INIT, or an
    // unreadable device, it is set 1.
    const int position
        = !init && Backup::readSets(path, existing) == Backup::ReadResult::Ok ? int(existing.size()) + 1 : 1;
    // What RESTORE HEADERONLY shows of the set.
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    const Login *me = model.login(session.login);
    header.insert(QLatin1String("UserName"), me ? me->name : session.login);
    header.insert(QLatin1String("ServerName"), session.serverName);
    header.insert(QLatin1String("DatabaseName"), db->name);
    // DatabaseVersion follows the model's major version, as that release would write it.
    header.insert(QLatin1String("DatabaseVersion"), databaseVersion(model.majorVersion()));
    header.insert(QLatin1String("BackupStartDate"), now);
    header.insert(QLatin1String("BackupFinishDate"), now);
    header.insert(QLatin1String("CompatibilityLevel"), db->compatibility);
    header.insert(QLatin1String("HasBackupChecksums"), checksum);
    header.insert(QLatin1String("IsSingleUser"), db->singleUser);
    header.insert(QLatin1String("Collation"), QLatin1String(collationAt(db->collation).name));
    header.insert(QLatin1String("SoftwareVersion"), model.productVersion);
    QJsonObject set = Backup::makeSet(model, *db, checksum);
    set.insert(QLatin1String("header"), header);
    // A failed write is reported as 3201 with operating system error 5.
    if (!Backup::write(path, set, init))
        fail(failure(
            3201, 1,
            QStringLiteral("Cannot open backup device '%1'. Operating system error 5(Access is denied.).").arg(path)));
    // One progress message per database file with fixed page counts, then 3014.
    for (const DatabaseFile &f : model.filesOf(*db))
        emitError(info(4035,
                       QStringLiteral("Processed %1 pages for database '%2', file '%3' on file %4.")
                           .arg(f.log ? 2 : 328)
                           .arg(db->name, f.name)
                           .arg(position)));
    emitError(info(3014,
                   QStringLiteral("BACKUP DATABASE successfully processed 330 pages in 0.017 seconds "
                                  "(151.568 MB/sec).")));
    out.done(0, 0);
}

// ALTER DATABASE ... SET SINGLE_USER / MULTI_USER. Without ROLLBACK IMMEDIATE, other users make SQL Server wait
// for them; the simulator cannot wait under its lock and answers as WITH NO_WAIT does. While another session holds
// a single-user database, SQL Server changes none of its options, whatever the termination: 5064, then 5069.
void Executor::setUserAccess(const QString &name, bool single, bool rollbackImmediate)
{
    // Sent after 5064 or 5070 when the change is refused.
    const SqlError failed = failure(5069, 1, QStringLiteral("ALTER DATABASE statement failed."));
    if (session.trancount > 0)
        throw failure(226, 6,
                      QStringLiteral("ALTER DATABASE statement not allowed within multi-statement transaction."));
    const Database *db = alterable(name);
    const QString dbName = db->name;
    // Checked before the other-users check: while another session holds a single-user database
    // nothing changes.
    if (db->singleUser && heldByAnother(model, session, dbName)) {
        emitError(failure(5064, 1,
                          QStringLiteral("Changes to the state or options of database '%1' cannot be made at this "
                                         "time. The database is in single-user mode, and a user is currently "
                                         "connected to it.")
                              .arg(dbName)));
        throw failed;
    }
    if (single) {
        const std::vector<Session *> others = othersIn(dbName);
        // Without ROLLBACK IMMEDIATE other users refuse the change at once with 5070, as NO_WAIT
        // would.
        if (!others.empty() && !rollbackImmediate) {
            emitError(failure(5070, 2,
                              QStringLiteral("Database state cannot be changed while other users are using the "
                                             "database '%1'")
                                  .arg(dbName)));
            throw failed;
        }
        // With ROLLBACK IMMEDIATE the others are rolled back and dropped before the switch.
        dropOthers(others);
    }
    // db is a const pointer, so the writable Database is looked up again by name.
    model.database(dbName)->singleUser = single;
    out.done(0, 0);
}

// The database ALTER DATABASE names, or its refusal: 5011 when it does not exist, 5052 while a restore holds it;
// each followed by 5069.
const Database *Executor::alterable(const QString &name)
{
    // Order: existence (5011 state 5), permission (5011 state 9, same text), restoring (5052);
    // each followed by 5069.
    const SqlError failed = failure(5069, 1, QStringLiteral("ALTER DATABASE statement failed."));
    const Database *db = model.database(name);
    if (!db) {
        emitError(failure(5011, 5,
                          QStringLiteral("User does not have permission to alter database '%1', the database does not "
                                         "exist, or the database is not in a state that allows access checks.")
                              .arg(name),
                          14));
        throw failed;
    }
    // ALTER on the database: sysadmin, dbcreator (ALTER ANY DATABASE), its owner or db_owner.
    if (!hasServerRole(QStringLiteral("dbcreator")) && !isDbOwner(*db)) {
        emitError(failure(5011, 9,
                          QStringLiteral("User does not have permission to alter database '%1', the database does not "
                                         "exist, or the database is not in a state that allows access checks.")
                              .arg(db->name),
                          14));
        throw failed;
    }
    if (db->state == Database::State::Restoring) {
        emitError(failure(5052, 1,
                          QStringLiteral("ALTER DATABASE is not permitted while a database is in the Restoring "
                                         "state.")));
        throw failed;
    }
    return db;
}

// ROLLBACK IMMEDIATE: the other sessions in the database lose their work and their connection.
void Executor::dropOthers(const std::vector<Session *> &others)
{
    // Each other session's transaction is rolled back with no writer, so nothing goes to that
    // client, before it is dropped; one 5060 follows when any were.
    for (Session *other : others) {
        rollbackTransaction(model, *other, nullptr); // its own work only
        session.connections->drop(*other);
    }
    if (!others.empty())
        emitError(failure(5060, 1,
                          QStringLiteral("Nonqualified transactions are being rolled back. Estimated rollback "
                                         "completion: 100%."),
                          10));
}

// ALTER DATABASE ... SET OFFLINE / ONLINE. Taking a database offline needs it to itself, as SINGLE_USER does.
void Executor::setOnline(const QString &name, bool online, bool rollbackImmediate)
{
    // Sent after 5064 or 5070 when the change is refused.
    const SqlError failed = failure(5069, 1, QStringLiteral("ALTER DATABASE statement failed."));
    if (session.trancount > 0)
        throw failure(226, 6,
                      QStringLiteral("ALTER DATABASE statement not allowed within multi-statement transaction."));
    const Database *db = alterable(name);
    const QString dbName = db->name;
    // Taking the session's own database offline is not modelled.
    if (!online && sameName(session.database, dbName))
        throw error(50000, QStringLiteral("sqlsim: not modelled: taking offline the database the session is in"));
    if (db->singleUser && heldByAnother(model, session, dbName)) {
        emitError(failure(5064, 1,
                          QStringLiteral("Changes to the state or options of database '%1' cannot be made at this "
                                         "time. The database is in single-user mode, and a user is currently "
                                         "connected to it.")
                              .arg(dbName)));
        throw failed;
    }
    if (!online) {
        const std::vector<Session *> others = othersIn(dbName);
        if (!others.empty() && !rollbackImmediate) {
            emitError(failure(5070, 2,
                              QStringLiteral("Database state cannot be changed while other users are using the "
                                             "database '%1'")
                                  .arg(dbName)));
            throw failed;
        }
        dropOthers(others);
    }
    model.database(dbName)->state = online ? Database::State::Online : Database::State::Offline;
    out.done(0, 0);
}

// The level check of sp_dbcmptlevel and ALTER DATABASE ... SET COMPATIBILITY_LEVEL; the caller ends the statement.
void Executor::setCompatibilityLevel(const QString &name, const QString &level)
{
    // alterable checks existence, permission and state first; the level must be an integer in
    // model.compatibilityLevels, else 15048 lists the valid ones.
    Database *db = model.database(alterable(name)->name);
    bool isNumber = false;
    const int v = level.trimmed().toInt(&isNumber);
    if (!isNumber || !model.compatibilityLevels.contains(v))
        throw failure(15048, 1,
                      QStringLiteral("Valid values of the database compatibility level are %1.")
                          .arg(levelList(model.compatibilityLevels)));
    db->compatibility = v;
}

} // namespace

namespace {

// The 8-byte little-endian transaction descriptor sent in ENVCHANGE.
QByteArray descriptor(quint64 id)
{
    QByteArray b(8, '\0');
    qToLittleEndian(id, b.data());
    return b;
}

// A process-wide counter shared by every connection's thread, hence atomic; each outermost BEGIN
// takes the next value.
std::atomic<quint64> transactionIds { 0 };

// Sends the end ENVCHANGE with the old descriptor when given a writer, then clears the transaction
// state: count, id, name, undo log, savepoints and row locks. Clearing the locks is what lets
// sessions waiting on them go on.
void endTransaction(Session &session, TdsWriter *out, quint8 envChange)
{
    if (out)
        out->envChangeBinary(envChange, QByteArray(), descriptor(session.transaction));
    session.trancount = 0;
    session.transaction = 0;
    session.transactionName.clear();
    session.undo.clear();
    session.savepoints.clear();
    session.locks.clear();
}

} // namespace

// ENVCHANGE 8 carries the new descriptor, 9 and 10 the ended one as the old value (MS-TDS 2.2.7.9, ENVCHANGE);
// only the outermost BEGIN and the COMMIT or ROLLBACK that ends the transaction send one.
void beginTransaction(Session &session, TdsWriter *out, const QString &name)
{
    // Only the outermost BEGIN gets a descriptor and name; nested ones only count up. E.g. BEGIN,
    // BEGIN, COMMIT leaves trancount 1 and the transaction open.
    if (session.trancount++ > 0)
        return;
    session.transaction = ++transactionIds;
    session.transactionName = name;
    if (out)
        out->envChangeBinary(8, descriptor(session.transaction), QByteArray());
}

bool commitTransaction(Session &session, TdsWriter *out)
{
    // false lets the caller raise 3902; only the COMMIT taking trancount from 1 to 0 ends the
    // transaction, keeping its changes by dropping the undo log.
    if (session.trancount == 0)
        return false;
    if (session.trancount == 1)
        endTransaction(session, out, 9);
    else
        --session.trancount;
    return true;
}

bool rollbackTransaction(Model &model, Session &session, TdsWriter *out)
{
    // Undoes every logged change back to the transaction's start whatever the nesting, then ends
    // it; false when none is open.
    if (session.trancount == 0)
        return false;
    undoTo(model, session, 0);
    endTransaction(session, out, 10);
    return true;
}

namespace {

// A parameter of the call by its name, else by its position.
const RpcParam *rpcArgument(const RpcCall &call, const char *name, size_t position)
{
    // By name first, ignoring case; else the parameter at position when it is unnamed.
    for (const RpcParam &p : call.params)
        if (sameName(p.name, QLatin1String(name)))
            return &p;
    return position < call.params.size() && call.params[position].name.isEmpty() ? &call.params[position] : nullptr;
}

int preparedHandle(Session &session, const RpcParam *p)
{
    // The handle from the parameter, 0 when absent or not an integer; unknown handles raise 8179.
    const int handle = p ? int(p->value.toInt().value_or(0)) : 0;
    if (!session.prepared.count(handle))
        throw failure(8179, 4, QStringLiteral("Could not find prepared statement with handle %1.").arg(handle));
    return handle;
}

} // namespace

// Runs one RPC request and answers it with a return status, OUTPUT values and a procedure DONE,
// unless it was cancelled or the connection was lost.
bool runRpc(Model &model, Session &session, TdsWriter &out, const RpcCall &call)
{
    Executor ex(model, session, out);
    // A special procedure id gives its name; otherwise the last part of the name, brackets
    // removed, lower-cased.
    const QString name = call.procId
        ? specialProcedureName(call.procId)
        : lower(call.procedure.section(QLatin1Char('.'), -1).remove(QLatin1Char('[')).remove(QLatin1Char(']')));
    std::vector<std::pair<size_t, Value>> outputs;
    qint32 returnValue = 0;
    bool failedCall = false;
    // Marks what is written during the call as inside a procedure, until it is reset before the
    // final tokens.
    out.setInProcedure(true);
    // The statement's own parameters: all but those the procedure itself takes.
    auto rest = [&](std::initializer_list<const RpcParam *> own) {
        // The indices of the call's parameters that are not the procedure's own (@stmt, @params,
        // @handle ...): those bind to the statement's parameters.
        std::vector<size_t> indices;
        for (size_t i = 0; i < call.params.size(); ++i)
            if (std::find(own.begin(), own.end(), &call.params[i]) == own.end())
                indices.push_back(i);
        return indices;
    };
    try {
        try {
            if (name == QLatin1String("sp_executesql")) {
                const RpcParam *stmt = rpcArgument(call, "@stmt", 0);
                const RpcParam *defs = rpcArgument(call, "@params", 1);
                ex.runParameterised(stmt ? stmt->value.toText() : QString(), defs ? defs->value.toText() : QString(),
                                    call, rest({ stmt, defs }), outputs);
            } else if (name == QLatin1String("sp_prepare") || name == QLatin1String("sp_prepexec")) {
                const RpcParam *handleParam = rpcArgument(call, "@handle", 0);
                const RpcParam *defs = rpcArgument(call, "@params", 1);
                const RpcParam *stmt = rpcArgument(call, "@stmt", 2);
                const RpcParam *options = rpcArgument(call, "@options", 3);
                // Handles count up per session from lastPrepared; the definitions and text are
                // stored for sp_execute.
                const int handle = ++session.lastPrepared;
                session.prepared[handle]
                    = { defs ? defs->value.toText() : QString(), stmt ? stmt->value.toText() : QString() };
                // The new handle goes back only through an OUTPUT @handle parameter.
                if (handleParam && handleParam->output)
                    outputs.emplace_back(size_t(handleParam - call.params.data()), Value::integer(handle));
                if (name == QLatin1String("sp_prepexec"))
                    ex.runParameterised(session.prepared[handle].second, session.prepared[handle].first, call,
                                        rest({ handleParam, defs, stmt }), outputs);
                else if (options && options->output)
                    outputs.emplace_back(size_t(options - call.params.data()), options->value);
            } else if (name == QLatin1String("sp_execute")) {
                const RpcParam *handleParam = rpcArgument(call, "@handle", 0);
                // A copy of the prepared text and definitions, run with the remaining parameters
                // bound as sp_executesql binds them.
                const auto statement = session.prepared[preparedHandle(session, handleParam)];
                ex.runParameterised(statement.second, statement.first, call, rest({ handleParam }), outputs);
            } else if (name == QLatin1String("sp_unprepare")) {
                session.prepared.erase(preparedHandle(session, rpcArgument(call, "@handle", 0)));
            } else if (!name.isEmpty()) {
                std::vector<std::pair<QString, Value>> args;
                for (const RpcParam &p : call.params)
                    args.emplace_back(p.name, p.value);
                // A variable under an internal name receives the procedure's return status through
                // executeProcedure's returnVar.
                Variable status;
                ex.variables.insert(QStringLiteral("@rpc return"), status);
                ex.executeProcedure(call.procedure.split(QLatin1Char('.')), args, QStringLiteral("@rpc return"), {});
                returnValue = qint32(ex.variables.value(QStringLiteral("@rpc return")).value.toInt().value_or(0));
            } else {
                throw error(50000,
                            QStringLiteral("sqlsim: not modelled: remote procedure call by id %1").arg(call.procId));
            }
        } catch (SqlError &e) {
            // Errors thrown outside any statement (argument checks, the procedure itself) are sent
            // here and mark the call failed.
            ex.emitError(e);
            failedCall = true;
        }
    } catch (const BatchAbort &) {
    } catch (const ReturnSignal &) {
    } catch (const CancelBatch &) {
        // The attention came during a lock wait; the caller answers it.
        session.attention = true;
    } catch (const ConnectionLost &) {
        session.lost = true;
    } catch (const std::exception &e) {
        ex.emitError(error(50000, QStringLiteral("sqlsim internal error: %1").arg(QString::fromLocal8Bit(e.what()))));
        failedCall = true;
    }
    out.setInProcedure(false);
    // A cancelled or lost call gets no status, OUTPUT values or DONE.
    if (session.attention || session.lost)
        return false;
    // RETURNSTATUS first, then each OUTPUT value under its parameter's index and name, then the
    // procedure's DONE.
    out.returnStatus(returnValue);
    for (const auto &[index, value] : outputs)
        out.returnValue(quint16(index), call.params[index].name, value);
    out.doneProc(failedCall ? TdsWriter::DoneError : 0);
    return ex.ok;
}

std::optional<SqlError> cannotOpen(const Database &db)
{
    // Offline gives 942, restoring 927, both at severity 14; each caller decides whether the batch
    // ends.
    if (db.state == Database::State::Offline)
        return failure(942, 4, QStringLiteral("Database '%1' cannot be opened because it is offline.").arg(db.name),
                       14);
    if (db.state == Database::State::Restoring)
        return failure(927, 2,
                       QStringLiteral("Database '%1' cannot be opened. It is in the middle of a restore.").arg(db.name),
                       14);
    return std::nullopt;
}

bool mayEnter(const Model &model, const QString &login, const Database &db)
{
    // Admits a session without a known login, sysadmin, the owner, anyone in master, tempdb and
    // msdb, and a login with any role in the database.
    static const QStringList guestOpen = { QStringLiteral("master"), QStringLiteral("tempdb"), QStringLiteral("msdb") };
    const Login *l = model.login(login);
    if (!l || l->hasServerRole(QStringLiteral("sysadmin")) || sameName(db.owner, l->name)
        || guestOpen.contains(db.name, Qt::CaseInsensitive))
        return true;
    return std::any_of(l->databaseRoles.begin(), l->databaseRoles.end(),
                       [&](const auto &user) { return sameName(user.first, db.name); });
}

bool heldByAnother(const Model &model, const Session &session, const QString &database)
{
    // True only for a single-user database that another live session is in.
    const auto db = std::find_if(model.databases.begin(), model.databases.end(),
                                 [&](const Database &d) { return sameName(d.name, database); });
    if (db == model.databases.end() || !db->singleUser || !session.connections)
        return false;
    for (Session *s : session.connections->sessions())
        if (s != &session && !s->dropped && sameName(s->database, db->name))
            return true;
    return false;
}

namespace {

// Column binding before a batch runs. SQL Server compiles the whole batch first and binds each statement over the
// tables that exist then: an unknown column of such a table is error 207 (level 16, state 1) and nothing of the
// batch runs, so "ALTER TABLE t ADD c ..." followed by "UPDATE t SET c = ..." in one batch fails. A statement that
// names a missing table is compiled only when it runs (deferred name resolution, 208 then). Checked here only where
// the answer is sure: statements whose every source is a table of the model, up to the batch's first USE; columns
// are matched by name alone, as the interpreter matches them.
class ColumnBinder
{
public:
    // Starts from the session's current database; names without a database part resolve there.
    ColumnBinder(Model &model, const Session &session)
        : m_model(model)
        , m_database(session.database)
    {
    }

    // Statements are checked in order, so a USE stops checking for the rest of the batch.
    void check(const StmtList &list)
    {
        for (const StmtPtr &s : list)
            statement(*s);
    }

private:
    using Scope = std::vector<const QStringList *>; // the columns in reach, innermost first

    Model &m_model;
    QString m_database;
    bool m_stopped = false; // after a USE the names belong to another database
    bool m_deferred = false; // the statement under way names a source that is not a table of the model
    quint32 m_line = 1;
    QStringList m_aliases; // ORDER BY may name a column of the result

    // nullptr for temporary tables, sys and INFORMATION_SCHEMA names, and anything not in the
    // model: those wait until the statement runs.
    const Table *table(const QStringList &parts) const
    {
        const QString name = parts.last();
        const QString schema = parts.size() >= 2 ? parts[parts.size() - 2] : QString();
        const QString dbName = parts.size() >= 3 ? parts[parts.size() - 3] : m_database;
        if (name.startsWith(QLatin1Char('#')) || sameName(schema, QStringLiteral("sys"))
            || sameName(schema, QStringLiteral("INFORMATION_SCHEMA")))
            return nullptr;
        Database *db = m_model.database(dbName);
        return db ? db->table(name) : nullptr;
    }

    // First pass over a statement: does every source name a table of the model?
    void sources(const SelectQuery &q)
    {
        // A derived table defers the statement, as a missing table does.
        for (const SelectCore &c : q.cores) {
            if (c.from && (c.from->derived || !table(c.from->parts)))
                m_deferred = true;
            for (const SelectItem &i : c.items)
                sources(i.expr.get());
            sources(c.where.get());
        }
        for (const OrderItem &o : q.orderBy)
            sources(o.expr.get());
    }

    void sources(const Expr *e)
    {
        // Visits only subqueries, since a subquery's source can also defer the whole statement.
        walk(e, [this](const SelectQuery &q) { sources(q); });
    }

    // Visits the expression's subqueries (to `query`) and its column references (to `column`, when given).
    template<typename OnQuery>
    void walk(const Expr *e, const OnQuery &query, const std::function<void(const ColumnRef &)> &column = {})
    {
        // Follows each Expr kind's children; literals, variables, globals and Star have none.
        if (!e)
            return;
        auto sub = [&](const Expr *x) { walk(x, query, column); };
        if (auto c = dynamic_cast<const ColumnRef *>(e)) {
            if (column)
                column(*c);
        } else if (auto u = dynamic_cast<const Unary *>(e)) {
            sub(u->e.get());
        } else if (auto b = dynamic_cast<const Binary *>(e)) {
            sub(b->l.get());
            sub(b->r.get());
        } else if (auto n = dynamic_cast<const IsNull *>(e)) {
            sub(n->e.get());
        } else if (auto in = dynamic_cast<const InList *>(e)) {
            sub(in->e.get());
            for (const ExprPtr &x : in->list)
                sub(x.get());
            if (in->query)
                query(*in->query);
        } else if (auto bt = dynamic_cast<const Between *>(e)) {
            sub(bt->e.get());
            sub(bt->lo.get());
            sub(bt->hi.get());
        } else if (auto ex = dynamic_cast<const Exists *>(e)) {
            query(*ex->query);
        } else if (auto sq = dynamic_cast<const Subquery *>(e)) {
            query(*sq->query);
        } else if (auto cs = dynamic_cast<const Case *>(e)) {
            sub(cs->subject.get());
            for (const auto &w : cs->whens) {
                sub(w.first.get());
                sub(w.second.get());
            }
            sub(cs->otherwise.get());
        } else if (auto ct = dynamic_cast<const Cast *>(e)) {
            sub(ct->e.get());
        } else if (auto f = dynamic_cast<const Function *>(e)) {
            for (const ExprPtr &x : f->args)
                sub(x.get());
        }
    }

    // A CompileError at the statement's line, so the batch runs nothing.
    [[noreturn]] void unknown(const QString &column) const
    {
        throw CompileError { error(207, QStringLiteral("Invalid column name '%1'.").arg(column), true), m_line };
    }

    // A reference outside any FROM is left to the run.
    void bind(const Expr *e, const Scope &scope)
    {
        // Each column reference must be in some scope level or be an output name (for ORDER BY);
        // with an empty scope, outside any FROM, nothing is checked.
        walk(
            e, [&](const SelectQuery &q) { query(q, scope); },
            [&](const ColumnRef &c) {
                if (scope.empty())
                    return;
                for (const QStringList *columns : scope)
                    if (columns->contains(c.column, Qt::CaseInsensitive))
                        return;
                if (!m_aliases.contains(c.column, Qt::CaseInsensitive))
                    unknown(c.column);
            });
    }

    void query(const SelectQuery &q, const Scope &outer)
    {
        // The output names are saved and restored, so a subquery's names do not reach the
        // enclosing query.
        const QStringList aliases = m_aliases;
        m_aliases.clear();
        Scope first;
        for (const SelectCore &c : q.cores) {
            Scope scope = outer;
            if (c.from) {
                const Table *t = c.from->derived ? nullptr : table(c.from->parts);
                if (!t)
                    return; // not bound now: the first pass has seen to it
                scope.insert(scope.begin(), &t->columns);
            }
            for (const SelectItem &i : c.items)
                bind(i.expr.get(), scope);
            bind(c.where.get(), scope);
            if (first.empty())
                first = scope;
        }
        // The first core's output names: its alias, else the expression's name; a * item adds an
        // empty name.
        for (const SelectItem &i : q.cores.front().items)
            m_aliases << (i.alias.isEmpty() && i.expr ? i.expr->name() : i.alias);
        for (const OrderItem &o : q.orderBy)
            bind(o.expr.get(), first);
        m_aliases = aliases;
    }

    void statement(const Stmt &s)
    {
        if (m_stopped)
            return;
        m_line = s.line;
        m_deferred = false;
        // After USE names may belong to another database, so checking stops for the rest of the
        // batch.
        if (dynamic_cast<const UseStmt *>(&s)) {
            m_stopped = true;
        } else if (auto b = dynamic_cast<const BlockStmt *>(&s)) {
            check(b->body);
        } else if (auto t = dynamic_cast<const TryStmt *>(&s)) {
            check(t->body);
            check(t->handler);
        } else if (auto i = dynamic_cast<const IfStmt *>(&s)) {
            // IF's condition is bound with no scope, so only its subqueries are checked; both
            // branches are checked as statements.
            sources(i->cond.get());
            if (!m_deferred)
                bind(i->cond.get(), {});
            if (i->then)
                statement(*i->then);
            if (i->otherwise)
                statement(*i->otherwise);
        } else if (auto sel = dynamic_cast<const SelectStmt *>(&s)) {
            sources(*sel->query);
            if (!m_deferred)
                query(*sel->query, {});
        } else if (auto u = dynamic_cast<const UpdateStmt *>(&s)) {
            // UPDATE: assignment targets, right-hand sides and WHERE are bound over the target
            // table's columns, unless the table is missing or a source defers.
            const Table *t = table(u->parts);
            for (const auto &a : u->assignments)
                sources(a.second.get());
            sources(u->where.get());
            if (!t || m_deferred)
                return;
            const Scope scope { &t->columns };
            for (const auto &a : u->assignments) {
                if (t->columnIndex(a.first) < 0)
                    unknown(a.first);
                bind(a.second.get(), scope);
            }
            bind(u->where.get(), scope);
        } else if (auto d = dynamic_cast<const DeleteStmt *>(&s)) {
            const Table *t = table(d->parts);
            // DELETE and TRUNCATE: only WHERE is bound, over the table's columns.
            sources(d->where.get());
            if (t && !m_deferred)
                bind(d->where.get(), { &t->columns });
        } else if (auto in = dynamic_cast<const InsertStmt *>(&s)) {
            // INSERT: the named columns must exist and a SELECT source is bound; VALUES
            // expressions are not checked.
            const Table *t = table(in->parts);
            if (in->query)
                sources(*in->query);
            if (!t || m_deferred)
                return;
            for (const QString &c : in->columns)
                if (t->columnIndex(c) < 0)
                    unknown(c);
            if (in->query)
                query(*in->query, {});
        }
    }
};

} // namespace

bool runBatch(Model &model, Session &session, TdsWriter &out, const QString &sql)
{
    // Lex, parse the whole batch, bind its columns, then run it; a compile error sends one error
    // and a DONE with the error flag and runs nothing.
    const QVector<Token> tokens = lexSql(sql);
    Parser parser(tokens, sql);
    Executor ex(model, session, out);
    try {
        const StmtList list = parser.parseBatch();
        // Binding runs before any statement, so an unknown column anywhere before a USE stops the
        // whole batch.
        ColumnBinder(model, session).check(list);
        ex.run(list);
    } catch (const CompileError &c) {
        ex.currentLine = c.line;
        ex.emitError(c.error);
        out.done(TdsWriter::DoneError, 0);
    } catch (const BatchAbort &) {
    } catch (const ReturnSignal &) {
    } catch (const CancelBatch &) {
        // An attention during a lock wait ends the batch; session.attention tells the connection
        // to answer it.
        session.attention = true;
    } catch (const ConnectionLost &) {
        session.lost = true;
    } catch (const std::exception &e) {
        // A fault of the simulator itself must not take the server down with every other connection.
        ex.emitError(error(50000, QStringLiteral("sqlsim internal error: %1").arg(QString::fromLocal8Bit(e.what()))));
        out.done(TdsWriter::DoneError);
    } catch (...) {
        ex.emitError(error(50000, QStringLiteral("sqlsim internal error")));
        out.done(TdsWriter::DoneError);
    }
    // false when any error above severity 10 was sent, even if the batch went on after it.
    return ex.ok;
}
