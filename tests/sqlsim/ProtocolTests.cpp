/*
 * Checks the simulator's protocol handling through two clients: RawOdbc, which drives the ODBC
 * driver, and TdsProbe, which writes TDS packets with chosen status bits and returns the reply
 * tokens. The ODBC tests bind typed parameters and check the values sent back and the system
 * procedures the server logged. The probe tests check the version in the login acknowledgement,
 * the IGNORE and reset status bits, and the attention during a lock wait. The remaining tests
 * cover query timeouts and the 191 refusal of statements nested too deeply. Each test builds its
 * own SimServer from richScenario, so no state carries over between tests.
 */
#include "RawOdbc.h"
#include "SimTestSupport.h"
#include "TdsProbe.h"
#include "tests/support/ServerVersions.h"
#include "tests/support/SimServer.h"

#include <QJsonArray>
#include <gtest/gtest.h>

#include <future>

// The protocol beyond plain batches: remote procedure calls with typed parameters, the packet status bits, the
// TDS version of the login and the attention's acknowledgement.

namespace {

// Uses EXPECT rather than ASSERT so that a failed connect is reported but still returns the
// object, and the caller's later checks then fail on their own.
std::unique_ptr<RawOdbc> connectTo(const SimServer &sim, const QString &database = QStringLiteral("AcctA"))
{
    auto odbc = std::make_unique<RawOdbc>();
    EXPECT_TRUE(SQL_SUCCEEDED(odbc->connect(sim.odbcConnectionString("sa", "Passw0rd!", database))));
    return odbc;
}

// ---- parameters as FreeTDS's SQLBindParameter sends them

struct ParameterCase
{
    const char *name;
    RawOdbc::Parameter parameter;
    QString expected; // SELECT ? gives it back as this text
};

// gtest prints a parameter with this overload in failure messages, so only the case name is shown
// and no printer is needed for RawOdbc::Parameter or QString.
void PrintTo(const ParameterCase &c, std::ostream *os)
{
    *os << c.name;
}

class ParameterTest : public ::testing::TestWithParam<ParameterCase>
{
};

TEST_P(ParameterTest, TypedParameterArrivesWithItsValue)
{
    SimServer sim(richScenario());
    auto odbc = connectTo(sim);
    // render gives one "column:value" line per value, so the single column v yields exactly one
    // line such as "v:-42".
    EXPECT_EQ(render(odbc->run("SELECT ? AS v", { GetParam().parameter })),
              QStringList { QStringLiteral("v:") + GetParam().expected });
    // Exactly one statement reaches the server log, and it starts with "EXEC sp_executesql", so
    // the parameter arrived as an RPC argument rather than being substituted into the text.
    ASSERT_EQ(sim.loggedSql().size(), 1);
    EXPECT_TRUE(sim.loggedSql().front().startsWith("EXEC sp_executesql")) << sim.loggedSql().front().toStdString();
}

// The decimal "-12.34" bound with precision 18 and scale 4 comes back padded to "-12.3400"; a
// typed NULL renders as "<NULL>".
INSTANTIATE_TEST_SUITE_P(
    Simulator, ParameterTest,
    ::testing::Values(ParameterCase { "int", RawOdbc::Parameter::integer(-42), "-42" },
                      ParameterCase { "nvarchar", RawOdbc::Parameter::nvarchar("长江 O'Brien"), "长江 O'Brien" },
                      ParameterCase { "varchar", RawOdbc::Parameter::varchar("abc de"), "abc de" },
                      ParameterCase { "decimal", RawOdbc::Parameter::decimal("-12.34", 18, 4), "-12.3400" },
                      ParameterCase { "bit", RawOdbc::Parameter::bit(true), "1" },
                      ParameterCase { "datetime", RawOdbc::Parameter::datetime(2024, 2, 29, 13, 45, 10, 123),
                                      "2024-02-29 13:45:10.123" },
                      ParameterCase { "null", RawOdbc::Parameter::nullOf(SQL_C_SLONG, SQL_INTEGER), "<NULL>" }),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SimulatorRpc, ParametersDriveAnUpdateAndAQuery)
{
    SimServer sim(richScenario());
    auto odbc = connectTo(sim);
    // Only one row has Subname 'DataVersion', so the update reports "rows=1".
    EXPECT_EQ(render(odbc->run("UPDATE T_Gbl_SysdataCw SET Subvalue = ? WHERE Subname = ?",
                               { RawOdbc::Parameter::nvarchar("14.0"), RawOdbc::Parameter::nvarchar("DataVersion") })),
              QStringList { "rows=1" });
    // Mixes a varchar and an integer parameter; the integer 1 makes "? = 1" true, so the filter
    // rests on the Subname match alone.
    EXPECT_EQ(render(odbc->run("SELECT Subvalue FROM T_Gbl_SysdataCw WHERE Subname = ? AND ? = 1",
                               { RawOdbc::Parameter::varchar("DataVersion"), RawOdbc::Parameter::integer(1) })),
              QStringList { "Subvalue:14.0" });
    // A missing database turns into an error line rather than a failed test step; the next query
    // then shows the connection is still usable.
    EXPECT_EQ(render(odbc->run("SELECT * FROM NotThere..Dlyndx WHERE 1 = ?", { RawOdbc::Parameter::integer(1) })),
              QStringList { "error=208:Invalid object name 'NotThere..Dlyndx'." });
    EXPECT_EQ(odbc->value("SELECT 'in step' AS s"), "in step");
}

TEST(SimulatorRpc, PreparedStatementRunsWithEachParameterSet)
{
    SimServer sim(richScenario());
    auto odbc = connectTo(sim);
    const auto results = odbc->runPrepared(
        "SELECT Subvalue FROM T_Gbl_SysdataCw WHERE Subname = ?",
        { { RawOdbc::Parameter::nvarchar("DataVersion") }, { RawOdbc::Parameter::nvarchar("version2") } });
    ASSERT_EQ(results.size(), 2);
    // The two parameter sets select the scenario's stored values, 13.5 for DataVersion and 680 for
    // version2, one result per set, in order.
    EXPECT_EQ(render(results[0]), QStringList { "Subvalue:13.5" });
    EXPECT_EQ(render(results[1]), QStringList { "Subvalue:680" });
    EXPECT_EQ(odbc->value("SELECT 'in step' AS s"), "in step");
    QStringList procedures;
    for (const QString &sql : sim.loggedSql())
        procedures << sql.section(QLatin1Char(' '), 0, 1);
    // The first parameter set goes through sp_prepexec, the second through sp_execute on the same
    // handle, then sp_unprepare, all before the next plain query.
    EXPECT_EQ(procedures, (QStringList { "EXEC sp_prepexec", "EXEC sp_execute", "EXEC sp_unprepare", "SELECT 'in" }));
}

// ---- the packet status bits and the login, seen by a bare TDS client

// What a reply says, one line per token: "env 18", "info 5701 text", "error 1222 text", "done 0x20".
QStringList tokens(const QList<TdsProbe::Token> &reply)
{
    QStringList out;
    for (const TdsProbe::Token &t : reply) {
        // Token types as TDS defines them: 0xE3 is ENVCHANGE, 0xAA ERROR, 0xAB INFO, and 0xFD to
        // 0xFF the three DONE kinds, which all print alike, for example status 0x20 as "done
        // 0x20".
        if (t.type == 0xE3)
            out << (t.text.isEmpty() ? QStringLiteral("env %1").arg(t.envType)
                                     : QStringLiteral("env %1 %2").arg(t.envType).arg(t.text));
        else if (t.type == 0xAA || t.type == 0xAB)
            out << QStringLiteral("%1 %2 %3").arg(t.type == 0xAA ? "error" : "info").arg(t.number).arg(t.text);
        else if (t.type == 0xFD || t.type == 0xFE || t.type == 0xFF)
            out << QStringLiteral("done 0x%1").arg(t.status, 2, 16, QLatin1Char('0'));
        else
            out << QStringLiteral("token 0x%1").arg(t.type, 2, 16);
    }
    return out;
}

class LoginVersionTest : public ::testing::TestWithParam<ServerVersion>
{
};

TEST_P(LoginVersionTest, AnswersTheLowerOfTheClientsVersionAndTheServers)
{
    SimServer sim(withServerVersion(richScenario(), GetParam()));
    // Servers whose product version begins with "10." answer a lower version than the client asks
    // for; the others echo it.
    const bool r2 = GetParam().productVersion.startsWith("10.");
    // For each pair the probe logs in asking for the first value and expects the second, so
    // 0x74000004 may drop to 0x730B0003, while 0x72090002 comes back unchanged from every server
    // version.
    for (const auto &[asked, answered] : { std::pair<quint32, quint32> { 0x74000004, r2 ? 0x730B0003 : 0x74000004 },
                                           std::pair<quint32, quint32> { 0x72090002, 0x72090002 } }) {
        TdsProbe probe;
        ASSERT_TRUE(probe.login(sim.port(), "master", asked));
        EXPECT_EQ(probe.loginAckVersion(), answered) << std::hex << asked;
    }
}

INSTANTIATE_TEST_SUITE_P(Simulator, LoginVersionTest, ::testing::ValuesIn(serverVersions()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SimulatorPacketStatus, IgnoredMessageIsNotRunNorAnswered)
{
    SimServer sim(richScenario());
    TdsProbe probe;
    ASSERT_TRUE(probe.login(sim.port(), "AcctA"));
    // Status 0x03 sets IGNORE together with end of message, so the server must neither run this
    // update nor answer it.
    ASSERT_TRUE(probe.sendBatch("UPDATE T_Gbl_SysdataCw SET Subvalue = '99.9' WHERE Subname = 'DataVersion'",
                                0x03)); // end of message + IGNORE
    ASSERT_TRUE(probe.sendBatch("DECLARE @v nvarchar(20); SELECT @v = Subvalue FROM T_Gbl_SysdataCw WHERE Subname = "
                                "'DataVersion'; PRINT @v"));
    // The first reply read prints 13.5, the unchanged value, and belongs to the second batch, so
    // the ignored batch produced no reply of its own.
    EXPECT_EQ(tokens(probe.readReply()), (QStringList { "info 0 13.5", "done 0x00" }))
        << "the next reply is the second batch's";
}

struct ResetCase
{
    const char *name;
    quint8 status;
    QStringList expected;
};

void PrintTo(const ResetCase &c, std::ostream *os)
{
    *os << c.name;
}

class ResetTest : public ::testing::TestWithParam<ResetCase>
{
};

TEST_P(ResetTest, ResetsTheSessionToItsLogin)
{
    SimServer sim(richScenario());
    TdsProbe probe;
    ASSERT_TRUE(probe.login(sim.port(), "AcctA"));
    // Leaves the session with a lock timeout of 5, an open transaction holding an uncommitted
    // update to 14.0, and master as its current database.
    ASSERT_TRUE(probe.sendBatch("SET LOCK_TIMEOUT 5; BEGIN TRAN; UPDATE T_Gbl_SysdataCw SET Subvalue = '14.0' WHERE "
                                "Subname = 'DataVersion'; USE master"));
    // The reply to the setup batch is read and discarded so that the next readReply gets the
    // second batch's reply.
    probe.readReply();
    ASSERT_TRUE(probe.sendBatch("PRINT DB_NAME(); PRINT @@TRANCOUNT; PRINT @@LOCK_TIMEOUT; DECLARE @v nvarchar(20); "
                                "SELECT @v = Subvalue FROM AcctA..T_Gbl_SysdataCw WHERE Subname = 'DataVersion'; "
                                "PRINT @v",
                                GetParam().status));
    EXPECT_EQ(tokens(probe.readReply()), GetParam().expected);
}

// Without a reset the session keeps master, trancount 1, timeout 5 and 14.0; with 0x09 it returns
// to AcctA with trancount 0, timeout -1 and the update rolled back (13.5); with 0x11 the
// transaction and its 14.0 survive and env 10 is missing from the reply.
INSTANTIATE_TEST_SUITE_P(
    Simulator, ResetTest,
    ::testing::Values(
        ResetCase { "no_reset", 0x01, { "info 0 master", "info 0 1", "info 0 5", "info 0 14.0", "done 0x00" } },
        ResetCase { "reset",
                    0x09,
                    { "env 18", "env 10", "env 1 AcctA", "info 0 AcctA", "info 0 0", "info 0 -1", "info 0 13.5",
                      "done 0x00" } },
        ResetCase { "reset_skip_transaction",
                    0x11,
                    { "env 18", "env 1 AcctA", "info 0 AcctA", "info 0 1", "info 0 -1", "info 0 14.0", "done 0x00" } }),
    [](const auto &info) { return std::string(info.param.name); });

// ---- an attention while a batch waits on a lock: the results so far, then DONE with DONE_ATTN

TEST(SimulatorAttention, CancelsALockWaitAfterItsResultsAndTheConnectionGoesOn)
{
    SimServer sim(richScenario());
    auto holder = connectTo(sim);
    // The holder's open transaction keeps the DataVersion row locked, so the probe's update below
    // has to wait.
    holder->run("BEGIN TRAN; UPDATE T_Gbl_SysdataCw SET Subvalue = '14.0' WHERE Subname = 'DataVersion'");
    TdsProbe probe;
    ASSERT_TRUE(probe.login(sim.port(), "AcctA"));
    ASSERT_TRUE(probe.sendBatch("PRINT 'before'; UPDATE T_Gbl_SysdataCw SET Subvalue = '15.0' WHERE Subname = "
                                "'DataVersion'; PRINT 'after'"));
    // The attention is sent only after this returns true, so it reaches a batch that is already
    // waiting, not one that has not yet started.
    ASSERT_TRUE(sim.waitUntilHeld());
    ASSERT_TRUE(probe.sendAttention());
    const QStringList reply = tokens(probe.readReply());
    ASSERT_FALSE(reply.isEmpty());
    // The reply begins with the output produced before the wait and ends with DONE status 0x20;
    // the PRINT after the update never runs.
    EXPECT_EQ(reply.front(), "info 0 before");
    EXPECT_EQ(reply.back(), "done 0x20");
    EXPECT_FALSE(reply.contains("info 0 after"));
    // A fresh batch on the same connection gets a normal reply, so the attention left no unread
    // tokens behind.
    ASSERT_TRUE(probe.sendBatch("PRINT 'again'"));
    EXPECT_EQ(tokens(probe.readReply()), (QStringList { "info 0 again", "done 0x00" }));
    holder->run("ROLLBACK");
    // 13.5 shows both updates are gone: the holder's was rolled back and the cancelled one never
    // applied.
    EXPECT_EQ(holder->value("SELECT Subvalue FROM T_Gbl_SysdataCw WHERE Subname = 'DataVersion'"), "13.5")
        << "the cancelled update did not run";
}

TEST(SimulatorAttention, QueryTimeoutOnALockWaitLeavesTheDriverInStep)
{
    SimServer sim(richScenario());
    auto holder = connectTo(sim);
    holder->run("BEGIN TRAN; UPDATE T_Gbl_SysdataCw SET Subvalue = '14.0' WHERE Subname = 'DataVersion'");
    auto waiter = connectTo(sim);
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    // A statement handle of its own on the waiter's connection, so the one-second timeout set
    // below applies only to this statement.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, waiter->dbc(), &stmt)));
    SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0);
    SQLCHAR sql[] = "UPDATE T_Gbl_SysdataCw SET Subvalue = '15.0' WHERE Subname = 'DataVersion'";
    // The update waits on the holder's lock until the timeout expires; the driver then reports
    // SQL_ERROR with state HYT00.
    EXPECT_EQ(SQLExecDirect(stmt, sql, SQL_NTS), SQL_ERROR);
    const auto diagnostics = RawOdbc::diagnostics(SQL_HANDLE_STMT, stmt);
    ASSERT_FALSE(diagnostics.isEmpty());
    EXPECT_EQ(diagnostics.front().state, "HYT00");
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    // After the handle is freed, a new query on the same connection answers normally, so no part
    // of the timed-out reply is read in its place.
    EXPECT_EQ(waiter->value("SELECT 'in step' AS s"), "in step");
    holder->run("COMMIT");
    // 14.0 is the holder's committed value; the timed-out update to 15.0 did not run.
    EXPECT_EQ(waiter->value("SELECT Subvalue FROM T_Gbl_SysdataCw WHERE Subname = 'DataVersion'"), "14.0");
}

// ---- nesting beyond the limits: SQL Server's 191, the batch compiled as nothing, the server still there

struct NestingCase
{
    const char *name;
    QString sql; // follows an UPDATE in the same batch
    bool refused;
};

void PrintTo(const NestingCase &c, std::ostream *os)
{
    *os << c.name;
}

class NestingTest : public ::testing::TestWithParam<NestingCase>
{
};

TEST_P(NestingTest, TooDeepIsRefusedWith191)
{
    SimServer sim(richScenario());
    // The UPDATE comes first in the same batch, so its effect shows whether any of the batch ran.
    const QString batch
        = "USE AcctA; UPDATE T_Gbl_SysdataCw SET Subvalue = '14.0' WHERE Subname = 'DataVersion'\n" + GetParam().sql;
    const QStringList messages = tsqlMessages(runTsql(sim.port(), batch + "\ngo\n"));
    if (GetParam().refused)
        EXPECT_EQ(messages,
                  QStringList { "191/15/1:Some part of your SQL statement is nested too deeply. Rewrite the "
                                "query or break it up into smaller queries." });
    else
        EXPECT_EQ(messages, QStringList());
    // A new connection after the refused batch shows the server still accepts logins, and it reads
    // the value the batch left.
    auto odbc = connectTo(sim);
    EXPECT_EQ(odbc->value("SELECT Subvalue FROM T_Gbl_SysdataCw WHERE Subname = 'DataVersion'"),
              GetParam().refused ? "13.5" : "14.0")
        << "a compile error runs nothing of the batch";
}

// Depths of 50 parentheses and 100 BEGIN blocks pass; 5000 parentheses, 20000 BEGINs, a chain of
// 100000 additions and 100000 NOTs are each refused with 191.
INSTANTIATE_TEST_SUITE_P(
    Simulator, NestingTest,
    ::testing::Values(
        NestingCase { "parentheses_5000", "SELECT " + QString(5000, '(') + "1" + QString(5000, ')'), true },
        NestingCase { "parentheses_50", "SELECT " + QString(50, '(') + "1" + QString(50, ')'), false },
        NestingCase { "begin_end_20000",
                      QString("BEGIN ").repeated(20000) + "PRINT 1 " + QString("END ").repeated(20000), true },
        NestingCase { "begin_end_100",
                      QString("BEGIN ").repeated(100) + "SELECT 1 AS x " + QString("END ").repeated(100), false },
        NestingCase { "operator_chain_100000", "SELECT 1" + QString("+1").repeated(100000), true },
        NestingCase { "not_100000", "SELECT 1 WHERE " + QString("NOT ").repeated(100000) + "1 = 1", true }),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
