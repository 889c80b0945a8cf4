#include "db/OdbcConnection.h"
#include "db/ConnectionString.h"
#include "db/SqlText.h"
#include "db/ToolError.h"
#include "tests/db/QtPrinters.h"
#include "tests/support/SimServer.h"

#include <QJsonArray>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>

namespace {

const QString kPassword = QStringLiteral("Passw0rd!");
const QString kChineseDatabase = QStringLiteral("账套甲");

QJsonObject testScenario()
{
    QJsonObject scenario = SimServer::basicScenario();
    QJsonArray databases = scenario["databases"].toArray();
    QJsonObject acctA = databases[0].toObject();
    acctA["tables"] = QJsonArray { QJsonObject {
        { "name", "Notes" },
        { "columns", QJsonArray { "Id", "Body" } },
        { "types", QJsonArray { "int", "text" } },
        { "rows",
          QJsonArray { QJsonArray { 1, QString(20000, QChar(0x5B57)) + QStringLiteral("end") }, QJsonArray { 2, "" },
                       QJsonArray { 3, QJsonValue() } } } } };
    databases[0] = acctA;
    databases.append(QJsonObject { { "name", kChineseDatabase } });
    scenario["databases"] = databases;
    scenario["faults"] = QJsonArray { QJsonObject { { "match", "drop the line" }, { "disconnect", true } },
                                      QJsonObject { { "match", "wait on a lock" }, { "hold", 20000 } } };
    return scenario;
}

class OdbcConnectionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sim = std::make_unique<SimServer>(testScenario());
        connection.open(connectionString(kPassword), 30);
    }

    QString connectionString(const QString &password) const
    {
        return OdbcConnectionStringFor(QStringLiteral("FreeTDS"), QString::number(sim->port()),
                                       QStringLiteral("127.0.0.1"), QStringLiteral("master"), QStringLiteral("sa"),
                                       password);
    }

    std::unique_ptr<SimServer> sim;
    OdbcConnection connection;
};

TEST_F(OdbcConnectionTest, RaisesTheFirstErrorOfABatchWithStateAndNumber)
{
    struct Case
    {
        QString sql;
        QString message;
        QString state;
        int native;
        int line; // within the batch, where the failing statement starts
    };
    const Case cases[] = {
        { QStringLiteral("SELECT * FROM T_Gbl_SysdataCw"), QStringLiteral("Invalid object name 'T_Gbl_SysdataCw'."),
          QStringLiteral("42S02"), 208, 1 },
        { QStringLiteral("RAISERROR('first', 16, 1); RAISERROR('second', 16, 1)"), QStringLiteral("first"),
          QStringLiteral("42000"), 50000, 1 },
        { QStringLiteral("SELECT 1 AS a; PRINT 'between'; RAISERROR('later', 16, 1); RAISERROR('last', 16, 1)"),
          QStringLiteral("later"), QStringLiteral("42000"), 50000, 1 },
        { QStringLiteral("-- a comment\r\n/* and\r\n a block */\r\nSELECT 1 AS a\r\n\r\nSELECT * FROM T_Gbl_SysdataCw"),
          QStringLiteral("Invalid object name 'T_Gbl_SysdataCw'."), QStringLiteral("42S02"), 208, 6 },
        { QStringLiteral("IF 1 = 1\nBEGIN\n  PRINT 'in'\n  RAISERROR('nested', 16, 1)\nEND"), QStringLiteral("nested"),
          QStringLiteral("42000"), 50000, 4 },
        { QStringLiteral("SELECT 1 AS a\r\nRAISERROR('spans',\r\n  16, 1)"), QStringLiteral("spans"),
          QStringLiteral("42000"), 50000, 2 },
    };
    for (const Case &c : cases) {
        try {
            connection.execute(c.sql);
            ADD_FAILURE() << "passed as success: " << c.sql.toStdString();
        } catch (const DbError &error) {
            EXPECT_EQ(error.message(), c.message);
            EXPECT_EQ(error.sqlState(), c.state);
            EXPECT_EQ(error.nativeError(), c.native);
            EXPECT_EQ(error.serverLine(), c.line) << c.sql.toStdString();
        }
        ResultTable table;
        connection.execute(QStringLiteral("SELECT 2 AS b"), &table);
        EXPECT_EQ(table.firstValue().toInt(), 2) << "the batch was drained: " << c.sql.toStdString();
    }
}

TEST_F(OdbcConnectionTest, KeepsInformationalMessagesOfTheLastBatch)
{
    connection.useDatabase(quoteName(QStringLiteral("AcctA")));
    EXPECT_EQ(connection.currentDatabase(), QStringLiteral("AcctA"));
    EXPECT_TRUE(connection.lastMessages().contains(QStringLiteral("Changed database context to 'AcctA'.")))
        << connection.lastMessages().join(QLatin1Char('|')).toStdString();

    connection.execute(QStringLiteral("PRINT 'hello'; RAISERROR('only a note', 10, 1)"));
    QStringList messages = connection.lastMessages();
    messages.sort(); // FreeTDS ranks the messages of one result by number
    EXPECT_EQ(messages, (QStringList { QStringLiteral("hello"), QStringLiteral("only a note") }));

    connection.execute(QStringLiteral("SELECT 1 AS a"));
    EXPECT_TRUE(connection.lastMessages().isEmpty());
}

TEST_F(OdbcConnectionTest, ReadsEveryResultSetRowCountsAndLongTexts)
{
    connection.useDatabase(QStringLiteral("[AcctA]"));
    QList<ResultTable> sets;
    connection.executeAll(QStringLiteral("SELECT 1 AS a; UPDATE Notes SET Id = Id WHERE 1 = 0; "
                                         "SELECT Id, Body FROM Notes ORDER BY Id"),
                          sets);
    ASSERT_EQ(sets.size(), 2);
    EXPECT_EQ(sets[0].firstValue().toInt(), 1);
    ResultTable &notes = sets[1];
    ASSERT_EQ(notes.rowCount(), 3);
    const QString body = notes.fieldAsText(QStringLiteral("Body"));
    EXPECT_EQ(body.size(), 20003);
    EXPECT_TRUE(body.endsWith(QStringLiteral("字end")));
    notes.next();
    EXPECT_FALSE(notes.isNull(QStringLiteral("Body")));
    EXPECT_EQ(notes.fieldAsText(QStringLiteral("Body")), QString());
    notes.next();
    EXPECT_TRUE(notes.isNull(QStringLiteral("Body")));

    EXPECT_EQ(connection.execute(QStringLiteral("UPDATE Notes SET Body = N'x' WHERE Id > 1")), 2);
    EXPECT_EQ(connection.execute(QStringLiteral("UPDATE Notes SET Body = N'x' WHERE Id > 99")), 0);
    EXPECT_EQ(connection.execute(QStringLiteral("DECLARE @n int")), -1);
    ResultTable none;
    EXPECT_THROW(connection.execute(QStringLiteral("DECLARE @n int"), &none), ToolError);
}

TEST_F(OdbcConnectionTest, SendsLiteralsCommentsAndMarkersUnchanged)
{
    // FreeTDS 1.3 ignores SQL_ATTR_NOSCAN and rewrites ODBC escapes in code, but never inside literals or
    // comments; "?" must not turn into a parameter either.
    const QString sql = QStringLiteral("SELECT N'{fn UCASE(x)} {d ''2020-01-01''} ?' AS a /* {call p(?)} */");
    ResultTable table;
    connection.execute(sql, &table);
    EXPECT_EQ(sim->loggedSql().last(), sql);
    EXPECT_EQ(table.firstValue().toString(), QStringLiteral("{fn UCASE(x)} {d '2020-01-01'} ?"));
}

TEST_F(OdbcConnectionTest, WorksInNonLatinDatabases)
{
    connection.useDatabase(quoteName(kChineseDatabase));
    EXPECT_EQ(connection.currentDatabase(), kChineseDatabase);
    ResultTable table;
    connection.execute(QStringLiteral("SELECT DB_NAME() AS 名称"), &table);
    EXPECT_EQ(table.fieldAsText(QStringLiteral("名称")), kChineseDatabase);
}

TEST_F(OdbcConnectionTest, TransactionLevelFollowsTheServer)
{
    EXPECT_EQ(connection.beginTransaction(), 1);
    EXPECT_EQ(connection.beginTransaction(), 2);
    EXPECT_EQ(connection.transactionLevel(), 2);
    connection.commit();
    EXPECT_EQ(connection.transactionLevel(), 1);
    connection.rollback();
    EXPECT_EQ(connection.transactionLevel(), 0);
    ResultTable level;
    connection.execute(QStringLiteral("SELECT @@TRANCOUNT"), &level);
    EXPECT_EQ(level.firstValue().toInt(), 0);
}

TEST_F(OdbcConnectionTest, LoginFailureAndDroppedConnectionAreErrors)
{
    OdbcConnection other;
    try {
        other.open(connectionString(QStringLiteral("wrong")), 30);
        FAIL() << "logged in with a wrong password";
    } catch (const DbError &error) {
        EXPECT_EQ(error.nativeError(), 18456);
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("Login failed for user 'sa'"))) << error.what();
        EXPECT_FALSE(error.message().contains(QLatin1Char('['))) << error.what();
    }
    EXPECT_FALSE(other.isOpen());
    EXPECT_THROW(other.execute(QStringLiteral("SELECT 1")), ToolError);

    try {
        connection.execute(QStringLiteral("SELECT N'drop the line' AS a"));
        FAIL() << "a dropped connection passed as success";
    } catch (const DbError &error) {
        EXPECT_EQ(error.sqlState(), QStringLiteral("08S01"));
        EXPECT_FALSE(error.message().isEmpty());
    }
    EXPECT_FALSE(connection.isOpen());
    connection.open(connectionString(kPassword), 30);
    ResultTable table;
    connection.execute(QStringLiteral("SELECT 3 AS n"), &table);
    EXPECT_EQ(table.firstValue().toInt(), 3) << "the same object connects again";
}

// A batch that waits on a lock ends at the connection's time limit or at a cancel from another thread; either way
// the driver cancels it on the server and the connection serves the next batch.
TEST_F(OdbcConnectionTest, AHeldBatchEndsAtTheTimeLimitOrACancelAndTheConnectionGoesOn)
{
    struct Case
    {
        const char *name;
        int defaultTimeout;
        bool cancelFromAnotherThread;
        const char *sqlState;
    };
    const Case cases[] = {
        // The cancel goes first: it waits for the first held batch the server reports.
        { "cancel", 0, true, "HY008" },
        { "time limit", 1, false, "HYT00" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OdbcConnection held;
        held.open(connectionString(kPassword), 30);
        held.setDefaultQueryTimeout(c.defaultTimeout);
        std::unique_ptr<QThread> canceller;
        if (c.cancelFromAnotherThread) {
            canceller.reset(QThread::create([&] {
                if (sim->waitUntilHeld())
                    held.cancel();
            }));
            canceller->start();
        }
        try {
            held.execute(QStringLiteral("SELECT 'wait on a lock'"));
            ADD_FAILURE() << "the held batch came back";
        } catch (const DbError &error) {
            EXPECT_EQ(error.sqlState(), QString::fromLatin1(c.sqlState)) << error.message().toStdString();
        }
        if (canceller)
            canceller->wait();
        EXPECT_TRUE(held.isOpen());
        if (!c.cancelFromAnotherThread) {
            ResultTable table;
            held.execute(QStringLiteral("SELECT 1 AS One"), &table);
            EXPECT_EQ(table.firstValue().toInt(), 1);
        } else {
            EXPECT_THROW(held.execute(QStringLiteral("SELECT 1")), DbError) << "a cancelled connection runs no more";
        }
    }
    bool unrun = false;
    for (const QJsonObject &line : sim->log())
        unrun |= line["sql"].toString().contains(QStringLiteral("wait on a lock")) && line["ok"] == false;
    EXPECT_TRUE(unrun);
}

TEST_F(OdbcConnectionTest, MovesKeepTheOpenConnection)
{
    connection.useDatabase(QStringLiteral("[AcctB]"));
    OdbcConnection moved(std::move(connection));
    EXPECT_FALSE(connection.isOpen());
    EXPECT_EQ(connection.nativeHandle(), nullptr);
    EXPECT_THROW(connection.execute(QStringLiteral("SELECT 1")), ToolError);
    ASSERT_TRUE(moved.isOpen());
    EXPECT_EQ(moved.currentDatabase(), QStringLiteral("AcctB"));

    OdbcConnection target;
    target = std::move(moved);
    ResultTable table;
    target.execute(QStringLiteral("SELECT DB_NAME() AS db"), &table);
    EXPECT_EQ(table.firstValue().toString(), QStringLiteral("AcctB"));
    target.close();
    EXPECT_FALSE(target.isOpen());
    target.close(); // closing twice is harmless
}

} // namespace
