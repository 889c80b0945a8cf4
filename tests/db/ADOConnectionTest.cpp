/*
 * Exercises TADOConn and the shared-slot functions GetADOConn and FreeADOConn against a SimServer
 * built from a JSON scenario, checking the SQL text each call sends along with the values, counts
 * and errors it returns. For every test, SetUp builds the scenario, starts a fresh simulator,
 * writes its port into the temporary config and stores the "sa" login, so any TADOConn constructed
 * afterwards connects to that simulator. TearDown frees the shared slot so an instance never
 * carries over into the next test. Tests compare the simulator's batch log, read through lastSql
 * or loggedSql, to check quoting and that no extra batch goes out. SilentServer supplies a port
 * that accepts connections but never replies, for the reconnect time-limit test.
 */
#include "db/ADOConnection.h"
#include "db/ConnectionString.h"
#include "db/Settings.h"
#include "db/SqlText.h"
#include "db/ToolError.h"
#include "tests/db/QtPrinters.h"
#include "tests/support/SimServer.h"
#include "tests/support/TempEnvironment.h"

#include <QJsonArray>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace {

// Correct password for the "sa" login declared in testScenario.
const QString kPassword = QStringLiteral("Passw0rd!");
// Holds an apostrophe, a closing bracket and an ampersand, so it must be doubled as '' inside
// N'...' literals and as ]] inside bracketed identifiers. The same text serves as a login, a
// table, a database and a procedure name.
const QString kOddName = QStringLiteral("O'Brien]&Co");
// Semicolon, double quote, closing brace and equals sign all carry meaning inside connection
// strings, so this password tests how the stored value is passed to the login.
const QString kOddPassword = QStringLiteral("p;a\"s}w=x");

// The "rows" key is only added for a non-empty object, so a procedure such as P_NoRows is
// described with no result set at all.
QJsonObject procedure(const QString &name, const QJsonArray &params, int returns, const QJsonObject &rows = {})
{
    QJsonObject p { { "name", name }, { "params", params }, { "returns", returns } };
    if (!rows.isEmpty())
        p.insert("rows", rows);
    return p;
}

// Parameters are input-only unless output is passed as true.
QJsonObject param(const QString &name, bool output = false)
{
    return QJsonObject { { "name", name }, { "output", output } };
}

// Starts from the simulator's basic scenario, replaces its logins with "sa" and the odd-named
// login, gives the first database two tables and two procedures, and appends a second database
// named kOddName that holds one procedure.
QJsonObject testScenario()
{
    QJsonObject scenario = SimServer::basicScenario();
    scenario["logins"] = QJsonArray { QJsonObject { { "name", "sa" }, { "password", kPassword } },
                                      QJsonObject { { "name", kOddName }, { "password", kOddPassword } } };
    // toArray and toObject return copies in Qt's JSON classes, so the edited copies are written
    // back further down.
    QJsonArray databases = scenario["databases"].toArray();
    QJsonObject acctA = databases[0].toObject();
    // Items holds pen/3, a row of two nulls, and ink/0, so a zero quantity can be told apart from
    // a null one. The second table has the odd name and no rows.
    acctA["tables"] = QJsonArray {
        QJsonObject { { "name", "Items" },
                      { "columns", QJsonArray { "Name", "Qty" } },
                      { "types", QJsonArray { "text", "int" } },
                      { "rows",
                        QJsonArray { QJsonArray { "pen", 3 }, QJsonArray { QJsonValue(), QJsonValue() },
                                     QJsonArray { "ink", 0 } } } },
        QJsonObject { { "name", kOddName }, { "columns", QJsonArray { "x" } }, { "rows", QJsonArray {} } },
    };
    // P_Test takes three parameters (the last one is output), returns 3 and yields two rows, the
    // second with a null Total. P_NoRows takes nothing, returns 7 and yields no result set.
    acctA["procedures"] = QJsonArray {
        procedure(
            "P_Test", QJsonArray { param("@cDBName"), param("@nCount"), param("@cNote", true) }, 3,
            QJsonObject { { "columns", QJsonArray { "AccName", "Total" } },
                          { "data", QJsonArray { QJsonArray { "AcctA", 1 }, QJsonArray { "AcctB", QJsonValue() } } } }),
        procedure("P_NoRows", QJsonArray {}, 7),
    };
    // Without this write-back the edits to acctA would stay in the local copy only.
    databases[0] = acctA;
    databases.append(QJsonObject {
        { "name", kOddName }, { "procedures", QJsonArray { procedure(kOddName, QJsonArray { param("@Who") }, 5) } } });
    scenario["databases"] = databases;
    return scenario;
}

// A server that takes connections (the kernel completes them from the backlog) and never says a word.
class SilentServer
{
public:
    // The zeroed address leaves port 0, so bind takes any free loopback port and getsockname reads
    // back the one actually chosen. accept is never called, so clients stay queued in the backlog
    // with no reply.
    SilentServer()
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::listen(m_socket, 8) != 0
            || ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        // sin_port is in network byte order. ntohs turns it into the number that is written into
        // the config.
        m_port = ntohs(address.sin_port);
    }
    ~SilentServer() { ::close(m_socket); }
    // Copying is deleted because the destructor closes the descriptor, and a copy would close it a
    // second time.
    SilentServer(const SilentServer &) = delete;
    SilentServer &operator=(const SilentServer &) = delete;
    quint16 port() const { return m_port; }

private:
    int m_socket = -1;
    quint16 m_port = 0;
};

// True when the error is a ToolError but not a DbError, the subclass whose nativeError() carries
// the server's error number.
bool isPlainError(const ToolError &error)
{
    return dynamic_cast<const DbError *>(&error) == nullptr;
}

class ADOConnectionTest : public ::testing::Test
{
protected:
    void SetUp() override { startServer(testScenario()); }
    void TearDown() override { FreeADOConn(); }

    // The old simulator is destroyed before the new one is built, so two never run at once. The
    // port and login must be stored before any TADOConn is created, because the default
    // constructor connects at once.
    void startServer(const QJsonObject &scenario)
    {
        sim.reset();
        sim = std::make_unique<SimServer>(scenario);
        environment.writeConfig({ QStringLiteral("Port=%1").arg(sim->port()) });
        storeLogin(QStringLiteral("sa"), kPassword);
    }

    // Overwrites the stored settings. Later connects and reconnects read these, while an open
    // connection keeps the settings it was made with.
    static void storeLogin(const QString &login, const QString &password)
    {
        SaveConnectionString(
            { QStringLiteral("127.0.0.1"), QStringLiteral("master"), login, password, QStringLiteral("False") });
    }

    // Returns an empty string when the simulator has logged no batch yet.
    QString lastSql() const
    {
        const QStringList sql = sim->loggedSql();
        return sql.isEmpty() ? QString() : sql.last();
    }

    TempEnvironment environment;
    std::unique_ptr<SimServer> sim;
};

// Checks that each connect reads the stored settings afresh: the default constructor connects in
// master, and a later wrong password makes both ConnectDB and a new constructor throw.
TEST_F(ADOConnectionTest, ConnectsWithTheStoredSettingsAtEveryCall)
{
    TADOConn connection;
    ASSERT_NE(connection.CurrConnection(), nullptr);
    EXPECT_TRUE(connection.CurrConnection()->isOpen());
    EXPECT_EQ(connection.currentDatabase(), QStringLiteral("master"));

    connection.ChangeDB(QStringLiteral("AcctA"));
    EXPECT_TRUE(connection.ConnectDB());
    // ChangeDB switched to AcctA above, yet the fresh connection starts again in master, so the
    // chosen database is not kept across reconnects.
    EXPECT_EQ(connection.currentDatabase(), QStringLiteral("master")) << "a reconnect starts in master";

    storeLogin(QStringLiteral("sa"), QStringLiteral("wrong"));
    try {
        connection.ConnectDB();
        FAIL() << "connected with a wrong password";
    } catch (const ToolError &error) {
        EXPECT_TRUE(isPlainError(error));
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("Login failed for user 'sa'"))) << error.what();
    }
    // The failure is checked after the throw, so a failed login must close the old connection and
    // not leave it open.
    EXPECT_FALSE(connection.CurrConnection()->isOpen()) << "a failed connect leaves the connection closed";
    EXPECT_THROW(TADOConn {}, ToolError);

    storeLogin(QStringLiteral("sa"), kPassword);
    // The Bare tag skips the connect in the constructor. ConnectDB then opens it with the restored
    // password.
    TADOConn bare { TADOConn::Bare {} };
    EXPECT_TRUE(bare.ConnectDB());
    EXPECT_EQ(bare.GetValueFromSQL(QStringLiteral("SELECT 1")).toInt(), 1);
}

// The odd login and password must connect as stored, and the variant with the closing brace
// doubled must be refused by the login. Together these show the password reaches the server
// unchanged.
TEST_F(ADOConnectionTest, ConnectsWithAPasswordHoldingSemicolonQuoteAndBrace)
{
    storeLogin(kOddName, kOddPassword);
    TADOConn connection;
    EXPECT_EQ(connection.GetValueFromSQL(QStringLiteral("SELECT 1")).toInt(), 1);

    storeLogin(kOddName, QStringLiteral("p;a\"s}}w=x")); // what ODBC's own escaping would deliver to FreeTDS 1.3
    EXPECT_THROW(connection.ConnectDB(), ToolError);
}

// A name is wrapped in brackets with every ] doubled, unless it both starts with [ and ends with
// ]. Half-bracketed names are quoted like plain text, giving databases that do not exist. The
// empty name becomes USE [], which also fails.
TEST_F(ADOConnectionTest, ChangeDbQuotesNamesUnlessAlreadyBracketed)
{
    struct Case
    {
        QString name;
        QString sent;
        QString current; // empty: the switch fails and the database stays as it was
    };
    const Case cases[] = {
        { QStringLiteral("AcctA"), QStringLiteral("USE [AcctA]"), QStringLiteral("AcctA") },
        { QStringLiteral("[AcctB]"), QStringLiteral("USE [AcctB]"), QStringLiteral("AcctB") },
        { kOddName, QStringLiteral("USE [O'Brien]]&Co]"), kOddName },
        { QStringLiteral("[abc"), QStringLiteral("USE [[abc]"), QString() },
        { QStringLiteral("abc]"), QStringLiteral("USE [abc]]]"), QString() },
        { QString(), QStringLiteral("USE []"), QString() },
    };
    TADOConn connection;
    for (const Case &c : cases) {
        const QString before = connection.currentDatabase();
        // An empty expected database marks a case where ChangeDB must throw a plain ToolError and
        // leave currentDatabase as it was before the call.
        if (c.current.isEmpty()) {
            try {
                connection.ChangeDB(c.name);
                ADD_FAILURE() << "switched to " << c.name.toStdString();
            } catch (const ToolError &error) {
                EXPECT_TRUE(isPlainError(error));
                EXPECT_FALSE(error.message().isEmpty());
            }
            EXPECT_EQ(connection.currentDatabase(), before);
        } else {
            EXPECT_TRUE(connection.ChangeDB(c.name));
            EXPECT_EQ(connection.currentDatabase(), c.current);
        }
        // Checked in both branches, so even a failing switch is shown to have reached the server
        // with exactly this text.
        EXPECT_EQ(lastSql(), c.sent);
    }
}

// OpenSQL returns the row count and leaves the table on its first row. Column types come from the
// result, and field lookups ignore case ("NAME", "qty").
TEST_F(ADOConnectionTest, OpenSqlReadsTypedColumnsNullsAndEmptyResults)
{
    TADOConn connection;
    connection.ChangeDB(QStringLiteral("AcctA"));

    ResultTable items;
    ASSERT_EQ(connection.OpenSQL(QStringLiteral("SELECT Name, Qty FROM Items"), items), 3);
    ASSERT_EQ(items.columnCount(), 2);
    EXPECT_EQ(items.columns().at(0).type, ResultTable::ColumnType::Text);
    EXPECT_EQ(items.columns().at(1).type, ResultTable::ColumnType::Integer);
    EXPECT_EQ(items.fieldAsText(QStringLiteral("NAME")), QStringLiteral("pen"));
    EXPECT_EQ(items.fieldValue(QStringLiteral("qty")).toInt(), 3);
    items.next();
    EXPECT_TRUE(items.isNull(QStringLiteral("Name")));
    EXPECT_TRUE(items.isNull(QStringLiteral("Qty")));
    items.next();
    EXPECT_FALSE(items.isNull(QStringLiteral("Qty"))) << "zero is not null";

    ResultTable none;
    // An empty result still carries its column list, and the table starts at eof.
    EXPECT_EQ(connection.OpenSQL(QStringLiteral("SELECT Name FROM Items WHERE Qty > 100"), none), 0);
    EXPECT_EQ(none.columnCount(), 1);
    EXPECT_TRUE(none.eof());

    // %s is replaced by the list's entry. quoteString makes the N'...' literal, so the query
    // matches the ink row only.
    EXPECT_EQ(
        connection.OpenSQL(QStringLiteral("SELECT Name FROM Items WHERE Name = %s"), { quoteString("ink") }, none), 1);
    EXPECT_EQ(none.fieldAsText(QStringLiteral("Name")), QStringLiteral("ink"));

    // An UPDATE returns no result set, so OpenSQL throws, and the caller's table keeps its three
    // rows from the earlier query.
    EXPECT_THROW(connection.OpenSQL(QStringLiteral("UPDATE Items SET Qty = Qty WHERE 1 = 0"), items), ToolError);
    EXPECT_EQ(items.rowCount(), 3) << "a failed query leaves the caller's table as it was";

    // Both the literal and the column alias are non-ASCII, checking that text round-trips in both
    // directions.
    ResultTable chinese;
    connection.OpenSQL(QStringLiteral("SELECT N'账套升级' AS 名称"), chinese);
    EXPECT_EQ(chinese.fieldAsText(QStringLiteral("名称")), QStringLiteral("账套升级"));
}

// No row, SELECT NULL and a null column all come back as an empty QString, not an invalid
// QVariant, so callers can test isEmpty on the text.
TEST_F(ADOConnectionTest, GetValueFromSqlGivesEmptyTextForNoRowAndForNull)
{
    TADOConn connection;
    connection.ChangeDB(QStringLiteral("AcctA"));
    for (const QString &sql : { QStringLiteral("SELECT Qty FROM Items WHERE 1 = 0"), QStringLiteral("SELECT NULL"),
                                QStringLiteral("SELECT Qty FROM Items WHERE Name IS NULL") }) {
        const QVariant value = connection.GetValueFromSQL(sql);
        EXPECT_EQ(value.typeId(), QMetaType::QString) << sql.toStdString();
        EXPECT_TRUE(value.toString().isEmpty()) << sql.toStdString();
    }
    // A non-null integer keeps its type: QVariant(3) compares equal only if an int came back.
    EXPECT_EQ(connection.GetValueFromSQL(QStringLiteral("SELECT Qty FROM Items WHERE Name = N'pen'")), QVariant(3));
    // %d placeholders are filled in order, giving "SELECT 40 + 2" and so 42. ExecuteSQL returns
    // the affected row count, 1 for the pen row.
    EXPECT_EQ(connection.GetValueFromSQL(QStringLiteral("SELECT %d + %d"), { 40, 2 }).toInt(), 42);
    EXPECT_EQ(
        connection.ExecuteSQL(QStringLiteral("UPDATE Items SET Qty = %d WHERE Name = %s"), { 5, quoteString("pen") }),
        1);
}

// The error may come after earlier result sets or row counts in the same batch, so the whole batch
// must be read to find it. Message and native number are taken from the server.
TEST_F(ADOConnectionTest, ErrorsCarryTheServersTextAlsoFromALaterStatement)
{
    struct Case
    {
        QString sql;
        QString message;
        int native;
    };
    const Case cases[] = {
        // SysConfig belongs to the system database only.
        { QStringLiteral("SELECT * FROM SysConfig"), QStringLiteral("Invalid object name 'SysConfig'."), 208 },
        { QStringLiteral("RAISERROR('Boom', 16, 1)"), QStringLiteral("Boom"), 50000 },
        { QStringLiteral("UPDATE Items SET Qty = 9 WHERE Name = N'pen'; SELECT * FROM SysConfig"),
          QStringLiteral("Invalid object name 'SysConfig'."), 208 },
        { QStringLiteral("SELECT 1 AS a; SELECT 2 AS b; RAISERROR('late failure', 16, 1)"),
          QStringLiteral("late failure"), 50000 },
    };
    TADOConn connection;
    connection.ChangeDB(QStringLiteral("AcctA"));
    for (const Case &c : cases) {
        // Form 0 runs the case through ExecuteSQL and form 1 through OpenSQL, so both paths must
        // surface the later error.
        for (int form = 0; form < 2; ++form) {
            ResultTable table;
            try {
                if (form == 0)
                    connection.ExecuteSQL(c.sql);
                else
                    connection.OpenSQL(c.sql, table);
                ADD_FAILURE() << "passed as success: " << c.sql.toStdString();
            } catch (const DbError &error) {
                EXPECT_EQ(error.message(), c.message);
                EXPECT_EQ(error.nativeError(), c.native);
            }
            // After a failure the table stays empty. The SELECT 7 that follows proves no unread
            // results from the failed batch are left on the connection.
            EXPECT_EQ(table.rowCount(), 0);
            EXPECT_EQ(connection.GetValueFromSQL(QStringLiteral("SELECT 7")).toInt(), 7)
                << "the connection stays in step";
        }
    }
}

// BeginTrans returns the new nesting depth (1, then 2). RollBackTrans and CommitTrans return the
// depth left after the call, so two commits are needed to close the nested pair.
TEST_F(ADOConnectionTest, TransactionsRollBackAndCommit)
{
    TADOConn connection;
    connection.ChangeDB(QStringLiteral("AcctA"));
    const QString qtyOfPen = QStringLiteral("SELECT Qty FROM Items WHERE Name = N'pen'");

    EXPECT_EQ(connection.BeginTrans(), 1);
    EXPECT_EQ(connection.ExecuteSQL(QStringLiteral("UPDATE Items SET Qty = 42 WHERE Name = N'pen'")), 1);
    EXPECT_EQ(connection.RollBackTrans(), 0);
    EXPECT_EQ(connection.GetValueFromSQL(qtyOfPen).toInt(), 3);

    EXPECT_EQ(connection.BeginTrans(), 1);
    EXPECT_EQ(connection.BeginTrans(), 2);
    connection.ExecuteSQL(QStringLiteral("UPDATE Items SET Qty = 42 WHERE Name = N'pen'"));
    EXPECT_EQ(connection.CommitTrans(), 0);
    EXPECT_EQ(connection.CommitTrans(), 0);
    // @@TRANCOUNT of 0 confirms both commits reached the server, and the pen row keeps 42.
    EXPECT_EQ(connection.GetValueFromSQL(QStringLiteral("SELECT @@TRANCOUNT")).toInt(), 0);
    EXPECT_EQ(connection.GetValueFromSQL(qtyOfPen).toInt(), 42);
    EXPECT_TRUE(sim->loggedSql().contains(QStringLiteral("ROLLBACK TRANSACTION")));

    // With no open transaction the commit is still sent, and the server's refusal comes back as a
    // DbError.
    EXPECT_THROW(connection.CommitTrans(), DbError) << "a commit without a transaction is the server's error";
}

// Each operation runs once on a never-connected Bare instance and once on a connected instance
// whose connection was closed underneath it. Commit and rollback throw a fixed message and send
// nothing. BeginTrans throws on the Bare one but reconnects the closed one and returns 1.
TEST_F(ADOConnectionTest, TransactionsRaiseTheirMessagesWhenNotConnected)
{
    struct Case
    {
        std::function<int(TADOConn &)> operation;
        QString message;
        bool closedOneReconnects; // a transaction can start on a new connection; one that was open is gone
    };
    const Case cases[] = {
        { [](TADOConn &c) { return c.CommitTrans(); }, QStringLiteral("服务器没有连接到数据库，不能提交事务。"),
          false },
        { [](TADOConn &c) { return c.RollBackTrans(); }, QStringLiteral("服务器没有连接到数据库，不能取消事务。"),
          false },
        { [](TADOConn &c) { return c.BeginTrans(); }, QStringLiteral("服务器没有连接到数据库，不能开始事务。"), true },
    };
    TADOConn bare { TADOConn::Bare {} };
    TADOConn closed;
    closed.CurrConnection()->close();
    // The count is taken once for all cases. BeginTrans on the closed instance comes last and
    // skips the check, so its reconnect does not disturb the others.
    const qsizetype batches = sim->loggedSql().size();
    for (const Case &c : cases) {
        for (TADOConn *connection : { &bare, &closed }) {
            if (connection == &closed && c.closedOneReconnects) {
                EXPECT_EQ(c.operation(*connection), 1);
                EXPECT_TRUE(closed.CurrConnection()->isOpen());
                continue;
            }
            try {
                c.operation(*connection);
                ADD_FAILURE() << "no error for " << c.message.toStdString();
            } catch (const ToolError &error) {
                EXPECT_EQ(error.message(), c.message);
            }
            EXPECT_EQ(sim->loggedSql().size(), batches) << "nothing is sent";
        }
    }
}

// Each call sends one batch that declares @RETURN_VALUE, executes the bracketed procedure name and
// selects the return value, here 3. Matching arguments are spelt as the procedure spells them and
// follow its parameter order, for example @cDBName = NULL, @nCount = 12, @cNote = N'...' for the
// fifth case. A name the procedure lacks is dropped (@nope), and a repeated name keeps its first
// value (2.5, not 99).
TEST_F(ADOConnectionTest, ProceduresByNameSendTheNamedValuesAsLiterals)
{
    struct Case
    {
        QStringList names;
        QVariantList values;
        QString call;
    };
    const QString prefix = QStringLiteral("DECLARE @RETURN_VALUE int; EXEC @RETURN_VALUE = [P_Test]");
    const QString suffix = QStringLiteral("; SELECT @RETURN_VALUE AS RETURN_VALUE");
    const Case cases[] = {
        { { QStringLiteral("@CDBNAME") }, { kOddName }, QStringLiteral(" @cDBName = N'O''Brien]&Co'") },
        { { QStringLiteral("@@") }, { QStringLiteral("ignored") }, QString() },
        { { QStringLiteral(" @@ "), QStringLiteral("@cDBName") }, { 1, QStringLiteral("x") }, QString() },
        { {}, {}, QString() },
        { { QStringLiteral("@nCount"), QStringLiteral("@cdbname"), QStringLiteral("@cNote"), QStringLiteral("@nope") },
          { 12, QVariant(), QStringLiteral("账套"), 1 },
          QStringLiteral(" @cDBName = NULL, @nCount = 12, @cNote = N'账套'") },
        { { QStringLiteral("@nCount"), QStringLiteral("@nCount") }, { 2.5, 99 }, QStringLiteral(" @nCount = 2.5") },
    };
    TADOConn connection;
    connection.ChangeDB(QStringLiteral("AcctA"));
    for (const Case &c : cases) {
        EXPECT_EQ(connection.ExecuteProcByName(QStringLiteral("P_Test"), c.names, c.values), 3);
        EXPECT_EQ(lastSql(), prefix + c.call + suffix);
    }

    ResultTable rows;
    // The lowercase "p_test" still finds the procedure. The return value is the row count, 2, and
    // the table starts on the AcctA row.
    EXPECT_EQ(connection.OpenProcByName(QStringLiteral("p_test"), { QStringLiteral("@cDBName") },
                                        { QStringLiteral("AcctA") }, rows),
              2);
    EXPECT_EQ(rows.fieldAsText(QStringLiteral("accname")), QStringLiteral("AcctA"));
    rows.next();
    EXPECT_TRUE(rows.isNull(QStringLiteral("Total")));

    EXPECT_EQ(connection.ExecuteProcByName(QStringLiteral("P_NoRows"), {}, {}), 7);
    // P_NoRows returns 7 through ExecuteProcByName, but has no result set, so OpenProcByName
    // throws.
    EXPECT_THROW(connection.OpenProcByName(QStringLiteral("P_NoRows"), {}, {}, rows), ToolError);
}

// Exactly one batch, the object_id existence check, goes out before the fixed message naming the
// procedure is thrown. The parameter lookup and EXEC are never sent.
TEST_F(ADOConnectionTest, MissingProcedureIsReportedAndNothingElseSent)
{
    TADOConn connection;
    connection.ChangeDB(QStringLiteral("AcctB")); // P_Test lives in AcctA only
    for (int form = 0; form < 2; ++form) {
        const qsizetype before = sim->loggedSql().size();
        ResultTable rows;
        try {
            if (form == 0)
                connection.ExecuteProcByName(QStringLiteral("P_Test"), { QStringLiteral("@cDBName") }, { 1 });
            else
                connection.OpenProcByName(QStringLiteral("P_Test"), {}, {}, rows);
            ADD_FAILURE() << "a missing procedure was called";
        } catch (const ToolError &error) {
            EXPECT_EQ(error.message(), QStringLiteral("存储过程【P_Test】不存在。"));
        }
        EXPECT_EQ(sim->loggedSql().size(), before + 1) << "only the existence test is sent";
        EXPECT_TRUE(lastSql().contains(QStringLiteral("object_id(N'P_Test')")));
    }
}

TEST_F(ADOConnectionTest, OddNamesTravelQuotedThroughEveryStatement)
{
    TADOConn connection;
    connection.ChangeDB(QStringLiteral("AcctA"));
    // The name sits inside N'...' with its apostrophe doubled, so the injection-looking name below
    // stays a literal and finds no table.
    EXPECT_TRUE(connection.CheckTableExists(kOddName));
    EXPECT_EQ(lastSql(),
              QStringLiteral("IF EXISTS(SELECT 1 FROM dbo.sysobjects WHERE id = object_id(N'O''Brien]&Co') "
                             "AND OBJECTPROPERTY(id, N'IsUserTable') = 1) SELECT 1 ELSE SELECT 0"));
    EXPECT_FALSE(connection.CheckProcedureExists(kOddName));
    EXPECT_FALSE(connection.CheckTableExists(QStringLiteral("x') OR 1=1 --")));

    // In the odd-named database the procedure exists but no table of that name does, and a call
    // sends three batches: existence check, parameter list, then the EXEC.
    connection.ChangeDB(kOddName);
    EXPECT_FALSE(connection.CheckTableExists(kOddName));
    EXPECT_TRUE(connection.CheckProcedureExists(kOddName));
    const qsizetype before = sim->loggedSql().size();
    EXPECT_EQ(connection.ExecuteProcByName(kOddName, { QStringLiteral("@who") }, { kOddName }), 5);
    // In the EXEC the identifier doubles its ] while the value doubles its apostrophe. The passed
    // "@who" is sent with the procedure's own spelling, "@Who".
    EXPECT_EQ(sim->loggedSql().mid(before),
              (QStringList {
                  QStringLiteral("IF EXISTS(SELECT 1 FROM dbo.sysobjects WHERE id = object_id(N'O''Brien]&Co') AND "
                                 "type='P') SELECT 1 ELSE SELECT 0"),
                  QStringLiteral("SELECT name, is_output FROM sys.parameters WHERE object_id = "
                                 "OBJECT_ID(N'O''Brien]&Co') ORDER BY parameter_id"),
                  QStringLiteral("DECLARE @RETURN_VALUE int; EXEC @RETURN_VALUE = [O'Brien]]&Co] @Who = "
                                 "N'O''Brien]&Co'; SELECT @RETURN_VALUE AS RETURN_VALUE"),
              }));
    EXPECT_EQ(connection.GetValueFromSQL(QStringLiteral("SELECT DB_NAME()")).toString(), kOddName);
}

// Each case starts its own server. "Express Edition" in the version text marks Express, so an
// "express-like" edition does not count, while the agent text is matched ignoring case. An Express
// server is never asked about its agent and reports stopped. "Starting." gives unknown, and a
// failing agent query gives stopped.
TEST_F(ADOConnectionTest, ServerQuestionsFollowTheVersionAndAgentTexts)
{
    struct Case
    {
        QString version;
        QString agent;
        bool express;
        TAgentStatus status;
        QString databaseVersion;
        bool failQuery = false;
    };
    const Case cases[] = {
        { QStringLiteral("Microsoft SQL Server 2008 R2 (RTM) - 10.50.1600.1 (X64) Express Edition (64-bit)"),
          QStringLiteral("Running."), true, asStopped, QStringLiteral("2008") },
        { QStringLiteral("Microsoft SQL Server 2012 - 11.0.2100.60 (X64) Standard Edition (64-bit)"),
          QStringLiteral("Running."), false, asRunning, QStringLiteral("2012") },
        { QStringLiteral("Microsoft SQL Server 2005 - 9.00.1399.06 (Intel X86) an express-like edition"),
          QStringLiteral("rUnNiNg."), false, asRunning, QStringLiteral("2005") },
        { QStringLiteral("Microsoft SQL Server 2014 - 12.0.2000.8 (X64) Developer Edition"), QStringLiteral("Stopped."),
          false, asStopped, QStringLiteral("2014") },
        { QStringLiteral("Microsoft SQL Server 2016 - 13.0.1601.5 (X64) Enterprise Edition"),
          QStringLiteral("Starting."), false, asUnknown, QStringLiteral("2016") },
        { QStringLiteral("Microsoft SQL Server 2016 - 13.0.1601.5 (X64) Enterprise Edition"),
          QStringLiteral("Running."), false, asStopped, QStringLiteral("2016"), true },
    };
    for (const Case &c : cases) {
        QJsonObject scenario = testScenario();
        scenario["version"] = c.version;
        scenario["agentState"] = c.agent;
        scenario["systemDatabase"] = QJsonObject {}; // the agent job procedure lives there
        if (c.failQuery)
            scenario["faults"] = QJsonArray { QJsonObject {
                { "match", "(?i)XP_SERVICECONTROL" }, { "error", "permission denied" }, { "number", 15247 } } };
        // Replaces the simulator and rewrites the port and login, so the TADOConn below connects
        // to this case's server.
        startServer(scenario);
        TADOConn connection;
        SCOPED_TRACE(c.version.toStdString() + " / " + c.agent.toStdString());
        EXPECT_EQ(connection.IsSqlExpress(), c.express);
        EXPECT_EQ(connection.ServerAgentStatus(), c.status);
        EXPECT_EQ(connection.DataBaseVersion(), c.databaseVersion);
        const bool asked = sim->loggedSql().filter(QStringLiteral("XP_SERVICECONTROL")).size() > 0;
        EXPECT_EQ(asked, !c.express) << "an Express server is not asked about its agent";

        const qsizetype before = sim->loggedSql().size();
        // The return value is true exactly for non-Express servers, including the case whose agent
        // query failed. The prepare call text expected is the same in every non-Express case.
        EXPECT_EQ(connection.StartServerAgent(), !c.express);
        const QStringList sent = sim->loggedSql().mid(before);
        EXPECT_EQ(sent.filter(QStringLiteral("P_Gbl_AddJob_Prepare")),
                  c.express ? QStringList()
                            : QStringList { QStringLiteral("Exec MorvexSystem..P_Gbl_AddJob_Prepare @cDBName = "
                                                           "N'master', @cDBVersion = N'2005'") });
    }
}

TEST_F(ADOConnectionTest, SharedSlotTriesAgainUntilTheServerIsUp)
{
    // While the server is down every GetADOConn throws, and the slot stays empty, so each call
    // tries to connect again.
    sim->stop();
    EXPECT_THROW(GetADOConn(), ToolError);
    EXPECT_THROW(GetADOConn(), ToolError) << "a failed first connect leaves the slot empty";

    sim->start();
    TADOConn *shared = GetADOConn();
    ASSERT_NE(shared, nullptr);
    // Once filled, the slot hands back the same instance on each call.
    EXPECT_EQ(GetADOConn(), shared);
    EXPECT_EQ(shared->GetValueFromSQL(QStringLiteral("SELECT 1")).toInt(), 1);

    storeLogin(QStringLiteral("sa"), QStringLiteral("wrong"));
    EXPECT_EQ(GetADOConn(), shared) << "the slot keeps its instance until it is freed";
    // After FreeADOConn the next instance reads the wrong stored password and fails. The last
    // FreeADOConn then runs on an empty slot, as TearDown does again.
    FreeADOConn();
    EXPECT_THROW(GetADOConn(), ToolError) << "a new instance connects with the settings stored now";
    FreeADOConn();
}

// The server comes back at the same address but never answers: the reconnect gives up after its own limit (not
// the first login's hour) and says the connection is lost. Without the limit this test runs into ctest's time-out.
TEST_F(ADOConnectionTest, AReconnectToAServerThatNeverAnswersGivesUp)
{
    // Connects to the simulator, stops it, then points the stored port at the silent server. The
    // next statement finds the connection gone and reconnects to a server that accepts but never
    // answers.
    TADOConn connection;
    connection.ChangeDB(QStringLiteral("AcctA"));
    sim->stop();
    SilentServer silent;
    environment.writeConfig({ QStringLiteral("Port=%1").arg(silent.port()) });
    try {
        connection.GetValueFromSQL(QStringLiteral("SELECT 1"));
        FAIL() << "a statement ran without a server";
    } catch (const ServerUnavailable &error) {
        EXPECT_EQ(error.message(), QStringLiteral("与数据库服务器的连接已断开，请检查服务器后重新登录。"));
    }
    EXPECT_FALSE(connection.CurrConnection()->isOpen());
}

// The OdbcConnection is opened directly and lent to a Bare wrapper. Statements and ChangeDB
// through the wrapper act on it, and after the wrapper is destroyed it is still open, in AcctB,
// and usable.
TEST_F(ADOConnectionTest, LentConnectionIsUsedButNeverFreed)
{
    OdbcConnection own;
    own.open(
        OdbcConnectionString(QStringLiteral("127.0.0.1"), QStringLiteral("master"), QStringLiteral("sa"), kPassword),
        30);
    {
        TADOConn wrapper { TADOConn::Bare {} };
        EXPECT_EQ(wrapper.CurrConnection(), nullptr);
        wrapper.setCurrConnection(&own);
        EXPECT_EQ(wrapper.CurrConnection(), &own);
        EXPECT_EQ(wrapper.GetValueFromSQL(QStringLiteral("SELECT 5")).toInt(), 5);
        wrapper.ChangeDB(QStringLiteral("AcctB"));
    }
    ASSERT_TRUE(own.isOpen());
    EXPECT_EQ(own.currentDatabase(), QStringLiteral("AcctB"));
    ResultTable table;
    // execute fills the table passed by pointer, and firstValue reads its first field.
    own.execute(QStringLiteral("SELECT 6 AS n"), &table);
    EXPECT_EQ(table.firstValue().toInt(), 6);
}

} // namespace
