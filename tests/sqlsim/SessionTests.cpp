/*
 * Runs several RawOdbc sessions against one simulator to check how transactions in different
 * sessions affect each other. However a session's transaction ends — rollback, a dropped
 * connection, or forced single-user mode — only its own changes are undone. A write to a row
 * another open transaction changed blocks until that transaction ends, fails under LOCK_TIMEOUT,
 * or ends in a deadlock that rolls back the victim. Savepoints and transaction names raise the
 * server's errors. The log shows the transaction descriptor the driver sends. Blocking cases run
 * the waiting session on a std::async thread and call waitUntilHeld before the holder ends its
 * transaction.
 */
#include "RawOdbc.h"
#include "SimTestSupport.h"
#include "tests/support/SimServer.h"

#include <QJsonArray>
#include <gtest/gtest.h>

#include <future>

// Sessions' transactions against each other: each undoes only its own work, and a write waits for the row that
// another open transaction changed, as SQL Server's locks make it wait.

namespace {

// The three-part names let these queries run from any current database, including the master
// sessions used for checks.
const QString dataVersion = QStringLiteral("SELECT Subvalue FROM AcctA..T_Gbl_SysdataCw WHERE Subname = 'DataVersion'");
const QString product = QStringLiteral("SELECT Subvalue FROM AcctA..T_Gbl_SysdataCw WHERE Subname = 'version2'");

// A failed connect is recorded as a test failure but the client is still returned, so the test
// continues. The default AcctA lets unqualified table names resolve.
std::unique_ptr<RawOdbc> connectTo(const SimServer &sim, const QString &database = QStringLiteral("AcctA"))
{
    auto odbc = std::make_unique<RawOdbc>();
    EXPECT_TRUE(SQL_SUCCEEDED(odbc->connect(sim.odbcConnectionString("sa", "Passw0rd!", database))));
    return odbc;
}

// The UPDATE is unqualified, so it acts on the session's current database.
QString setVersion(const char *version)
{
    return QStringLiteral("UPDATE T_Gbl_SysdataCw SET Subvalue = '%1' WHERE Subname = 'DataVersion'")
        .arg(QLatin1String(version));
}

// ---- one session's end undoes only its own work

enum class Ending { Rollback, Disconnect, RollbackImmediate };

struct EndingCase
{
    const char *name;
    Ending ending;
};

class SessionEndingTest : public ::testing::TestWithParam<EndingCase>
{
};

// A updates and inserts inside its transaction, while B commits its own update and insert. A then
// deletes B's committed row. Whichever way A's transaction ends, A's update, insert and delete
// must all be undone while B's work stays, so ByB is the only "By" row left.
TEST_P(SessionEndingTest, UndoesOnlyItsOwnWork)
{
    QJsonObject scenario = richScenario();
    // Any batch matching "^SELECT 'drop'" makes the simulator drop the connection, which gives the
    // Disconnect ending.
    scenario.insert("faults", QJsonArray { QJsonObject { { "match", "^SELECT 'drop'" }, { "disconnect", true } } });
    SimServer sim(scenario);
    auto a = connectTo(sim);
    auto b = connectTo(sim);

    a->run("BEGIN TRANSACTION");
    EXPECT_EQ(render(a->run(setVersion("14.0"))), QStringList { "rows=1" });
    a->run("INSERT INTO T_Gbl_SysdataCw (Subname, Subvalue) VALUES ('ByA', 'a')");
    // B changes another row and adds one while A's transaction is open, and commits (autocommit).
    EXPECT_EQ(render(b->run("UPDATE T_Gbl_SysdataCw SET Subvalue = '999' WHERE Subname = 'version2'")),
              QStringList { "rows=1" });
    b->run("INSERT INTO T_Gbl_SysdataCw (Subname, Subvalue) VALUES ('ByB', 'b')");
    a->run("DELETE FROM T_Gbl_SysdataCw WHERE Subname = 'ByB'"); // B's row, committed: A may take it

    switch (GetParam().ending) {
    case Ending::Rollback:
        EXPECT_EQ(render(a->run("ROLLBACK TRANSACTION")), QStringList());
        EXPECT_EQ(a->value("SELECT @@TRANCOUNT"), "0");
        break;
    case Ending::Disconnect:
        a->run("SELECT 'drop'");
        ASSERT_TRUE(a->connectionDead());
        break;
    case Ending::RollbackImmediate: {
        // Resetting B closes its connection, leaving A as the only session in AcctA.
        b.reset(); // only A stays in the database
        auto admin = connectTo(sim, "master");
        EXPECT_EQ(admin->run("ALTER DATABASE AcctA SET SINGLE_USER WITH ROLLBACK IMMEDIATE").value(0).rc,
                  SQL_SUCCESS_WITH_INFO); // 5060: A's transaction rolled back
        admin->run("ALTER DATABASE AcctA SET MULTI_USER");
        // Either the driver already knows A's connection is dead, or A's next statement fails.
        EXPECT_TRUE(a->connectionDead() || a->run("SELECT 1").value(0).rc == SQL_ERROR);
        break;
    }
    }
    // The checks use a fresh master session so that nothing left in A's session shapes what is
    // read.
    auto check = connectTo(sim, "master");
    EXPECT_EQ(check->value(dataVersion), "13.5");
    EXPECT_EQ(check->value(product), "999");
    EXPECT_EQ(render(check->run("SELECT Subname FROM AcctA..T_Gbl_SysdataCw WHERE Subname LIKE 'By%'")),
              QStringList { "Subname:ByB" });
}

INSTANTIATE_TEST_SUITE_P(Simulator, SessionEndingTest,
                         ::testing::Values(EndingCase { "rollback", Ending::Rollback },
                                           EndingCase { "disconnect", Ending::Disconnect },
                                           EndingCase { "rollback_immediate", Ending::RollbackImmediate }),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- a write to a row another open transaction changed waits until that transaction ends

struct WaitCase
{
    const char *name;
    bool commit; // how A ends while B waits
};

class LockWaitTest : public ::testing::TestWithParam<WaitCase>
{
};

TEST_P(LockWaitTest, WaitsForTheOtherTransactionToEnd)
{
    SimServer sim(richScenario());
    auto a = connectTo(sim);
    auto b = connectTo(sim);
    a->run("BEGIN TRANSACTION");
    a->run(setVersion("14.0"));
    // B's update of another row does not wait.
    EXPECT_EQ(render(b->run("UPDATE T_Gbl_SysdataCw SET Subvalue = '999' WHERE Subname = 'version2'")),
              QStringList { "rows=1" });

    // The lambda captures by reference, so b must not be used on this thread until waiting.get()
    // returns.
    auto waiting = std::async(std::launch::async, [&] {
        return render(b->run(setVersion("15.0")
                             + QStringLiteral("; SELECT Subvalue FROM T_Gbl_SysdataCw WHERE "
                                              "Subname = 'DataVersion'")));
    });
    ASSERT_TRUE(sim.waitUntilHeld()) << "B's update went through A's row lock";
    // wait_for with zero seconds checks, without blocking, that B's batch has not finished yet.
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    a->run(GetParam().commit ? "COMMIT" : "ROLLBACK");
    // Whether A commits or rolls back, B's update then applies and its SELECT reads 15.0.
    EXPECT_EQ(waiting.get(), (QStringList { "rows=1", "Subvalue:15.0" }));
    EXPECT_EQ(a->value(dataVersion), "15.0");
}

INSTANTIATE_TEST_SUITE_P(Simulator, LockWaitTest,
                         ::testing::Values(WaitCase { "commit", true }, WaitCase { "rollback", false }),
                         [](const auto &info) { return std::string(info.param.name); });

// With A holding DataVersion, B's update fails with 1222 under LOCK_TIMEOUT 0 and 50. Only the
// statement ends: B's transaction stays open at @@TRANCOUNT 1 and the batch continues to its
// ROLLBACK.
TEST(SimulatorSessions, LockTimeoutEndsTheStatementAndKeepsTheTransaction)
{
    SimServer sim(richScenario());
    auto a = connectTo(sim);
    auto b = connectTo(sim);
    a->run("BEGIN TRANSACTION");
    a->run(setVersion("14.0"));
    for (const char *timeout : { "0", "50" }) {
        // (An error as a batch's first result hides the rest from the driver: a result set goes first.)
        EXPECT_EQ(
            render(b->run(QStringLiteral("SET LOCK_TIMEOUT %1; BEGIN TRAN; SELECT 1 AS b; ").arg(QLatin1String(timeout))
                          + setVersion("15.0") + QStringLiteral("; SELECT @@TRANCOUNT AS t, @@LOCK_TIMEOUT AS l")
                          + QStringLiteral("; ROLLBACK"))),
            (QStringList { "b:1", "error=1222:Lock request time out period exceeded.",
                           QStringLiteral("t,l:1,%1").arg(QLatin1String(timeout)) }))
            << "timeout " << timeout;
    }
    // LOCK_TIMEOUT stays at the session's last value of 50, so a lone update fails again. This
    // time the native number 1222 is read from its diagnostics.
    const auto diagnostics = b->run(setVersion("15.0")).value(0).diagnostics;
    ASSERT_FALSE(diagnostics.isEmpty());
    EXPECT_EQ(diagnostics.front().native, 1222);
    a->run("COMMIT");
    EXPECT_EQ(b->value(dataVersion), "14.0");
}

TEST(SimulatorSessions, DeadlockVictimIsRolledBack)
{
    SimServer sim(richScenario());
    auto a = connectTo(sim);
    auto b = connectTo(sim);
    a->run("SET LOCK_TIMEOUT 10000"); // a circle left standing fails the test instead of hanging it
    a->run("BEGIN TRANSACTION");
    a->run(setVersion("14.0"));
    b->run("BEGIN TRANSACTION; UPDATE T_Gbl_SysdataCw SET Subvalue = '999' WHERE Subname = 'version2'");
    // A waits for version2, which B holds. B's request below for DataVersion, which A holds,
    // closes the circle.
    auto waiting = std::async(std::launch::async, [&] {
        return render(a->run("UPDATE T_Gbl_SysdataCw SET Subvalue = '777' WHERE Subname = 'version2'"));
    });
    ASSERT_TRUE(sim.waitUntilHeld());
    // B is the victim: its batch stops at 1205 and "not run" never appears. Its transaction is
    // rolled back, A's waiting update goes through, and after A commits both rows hold A's values.
    const QStringList victim = render(b->run(setVersion("15.0") + QStringLiteral("; SELECT 'not run' AS x")));
    ASSERT_EQ(victim.size(), 1);
    EXPECT_TRUE(victim.front().startsWith("error=1205:Transaction (Process ID ")) << victim.front().toStdString();
    EXPECT_EQ(b->value("SELECT @@TRANCOUNT"), "0");
    EXPECT_EQ(waiting.get(), QStringList { "rows=1" });
    a->run("COMMIT");
    EXPECT_EQ(b->value(product), "777");
    EXPECT_EQ(b->value(dataVersion), "14.0");
}

// ---- savepoints and names

TEST(SimulatorSessions, SavepointsAndTransactionNames)
{
    SimServer sim(richScenario());
    auto a = connectTo(sim);
    // Rolling back to s1 undoes the 15.0 update and the insert but keeps 14.0 and the transaction.
    // The SELECT therefore finds only DataVersion, with @@TRANCOUNT 1.
    EXPECT_EQ(render(a->run("BEGIN TRAN outer_t; " + setVersion("14.0") + "; SAVE TRAN s1; " + setVersion("15.0")
                            + "; INSERT INTO T_Gbl_SysdataCw (Subname, Subvalue) VALUES ('x', 'y')"
                            + "; ROLLBACK TRAN s1; SELECT Subvalue, @@TRANCOUNT AS t FROM T_Gbl_SysdataCw WHERE "
                              "Subname = 'DataVersion' OR Subname = 'x'")),
              (QStringList { "rows=1", "rows=1", "rows=1", "Subvalue,t:14.0,1" }));
    // Rolling back to inner_t, the nested BEGIN's name, or to S1 gives 6401 and changes nothing,
    // so @@TRANCOUNT stays 2.
    EXPECT_EQ(render(a->run("BEGIN TRAN inner_t; SELECT @@TRANCOUNT AS n; ROLLBACK TRAN inner_t; ROLLBACK TRAN S1; "
                            "SELECT @@TRANCOUNT AS n")),
              (QStringList {
                  "n:2", "error=6401:Cannot roll back inner_t. No transaction or savepoint of that name was found.",
                  "error=6401:Cannot roll back S1. No transaction or savepoint of that name was found.", "n:2" }));
    // COMMIT takes the count from 2 to 1, then ROLLBACK TRAN outer_t ends the transaction and
    // undoes 14.0, leaving 13.5.
    EXPECT_EQ(render(a->run("COMMIT; ROLLBACK TRAN outer_t; SELECT @@TRANCOUNT AS n")), QStringList { "n:0" });
    EXPECT_EQ(a->value(dataVersion), "13.5");
    // SELECT 0 goes first because an error as a batch's first result hides the rest. Without a
    // transaction, SAVE, ROLLBACK and COMMIT each raise their own error.
    EXPECT_EQ(render(a->run("SELECT 0 AS n; SAVE TRAN s; ROLLBACK; COMMIT")),
              (QStringList { "n:0", "error=628:Cannot issue SAVE TRANSACTION when there is no active transaction.",
                             "error=3903:The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION.",
                             "error=3902:The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION." }));
}

// ---- what the driver learns of the transaction

TEST(SimulatorSessions, SqlTextTransactionsReachTheDriver)
{
    SimServer sim(richScenario());
    auto a = connectTo(sim);
    a->run("BEGIN TRAN");
    a->run("BEGIN TRAN; SELECT 1");
    a->run("COMMIT");
    a->run("COMMIT");
    a->run("SELECT 2");
    a->run("BEGIN TRAN");
    a->run("ROLLBACK");
    a->run("SELECT 3");
    // The driver sends the descriptor of the transaction it was told of (ENVCHANGE 8) until it hears the end.
    QList<qint64> seen;
    for (const QJsonObject &line : sim.log())
        seen << qint64(line.value("tran").toDouble());
    // One log line per batch. The first BEGIN goes out with 0, and the next three batches carry
    // its descriptor. The outer COMMIT clears it for SELECT 2. The second BEGIN, sent with 0,
    // yields a new descriptor carried by the ROLLBACK, and SELECT 3 is back to 0.
    ASSERT_EQ(seen.size(), 8);
    EXPECT_EQ(seen[0], 0);
    EXPECT_NE(seen[1], 0);
    EXPECT_EQ(seen[2], seen[1]);
    EXPECT_EQ(seen[3], seen[1]) << "a nested COMMIT ends nothing";
    EXPECT_EQ(seen[4], 0) << "ENVCHANGE 9";
    EXPECT_NE(seen[6], 0);
    EXPECT_NE(seen[6], seen[1]);
    EXPECT_EQ(seen[7], 0) << "ENVCHANGE 10";
}

TEST(SimulatorSessions, TransactionManagerRequestsWithoutATransactionFail)
{
    SimServer sim(richScenario());
    auto a = connectTo(sim);
    // With autocommit off, the update runs in the driver's implicit transaction, which the
    // SQL-text COMMIT ends. SQLEndTran then finds no transaction: commit gives 3902 and rollback
    // 3903, and 14.0 stays committed.
    ASSERT_TRUE(SQL_SUCCEEDED(a->setAutocommit(false)));
    a->run(setVersion("14.0"));
    a->run("COMMIT"); // ends the driver's transaction in SQL text
    for (const bool commit : { true, false }) {
        EXPECT_EQ(a->endTransaction(commit), SQL_ERROR);
        // SQLEndTran runs on the connection, so its diagnostics are read from the connection
        // handle.
        const auto diagnostics = RawOdbc::diagnostics(SQL_HANDLE_DBC, a->dbc());
        ASSERT_FALSE(diagnostics.isEmpty());
        EXPECT_EQ(diagnostics.front().native, commit ? 3902 : 3903);
    }
    EXPECT_EQ(a->value(dataVersion), "14.0");
}

} // namespace
