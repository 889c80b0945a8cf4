#include "RawOdbc.h"
#include "SimTestSupport.h"
#include "tests/support/SimServer.h"

#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

const QString dataVersion = QStringLiteral("SELECT Subvalue FROM T_Gbl_SysdataCw WHERE Subname = 'DataVersion'");
const QString raiseVersion
    = QStringLiteral("UPDATE T_Gbl_SysdataCw SET Subvalue = '14.0' WHERE Subname = 'DataVersion'");

std::unique_ptr<RawOdbc> connectTo(const SimServer &sim, const QString &database = QStringLiteral("master"))
{
    auto odbc = std::make_unique<RawOdbc>();
    const SQLRETURN rc = odbc->connect(sim.odbcConnectionString("sa", "Passw0rd!", database));
    EXPECT_TRUE(SQL_SUCCEEDED(rc));
    return odbc;
}

// ---- the current database as the driver sees it

struct CatalogCase
{
    const char *name;
    QString database;
    QString useStatement; // what the driver sends
};

class CatalogTest : public ::testing::TestWithParam<CatalogCase>
{
};

TEST_P(CatalogTest, DriverFollowsTheDatabaseChange)
{
    const CatalogCase &c = GetParam();
    SimServer sim(richScenario());
    auto odbc = connectTo(sim);
    EXPECT_EQ(odbc->setCurrentCatalog(c.database), SQL_SUCCESS_WITH_INFO); // message 5701
    EXPECT_EQ(odbc->currentCatalog(), c.database);
    EXPECT_EQ(odbc->value("SELECT DB_NAME()"), c.database);
    EXPECT_EQ(sim.loggedSql().value(0), c.useStatement);
    EXPECT_EQ(sim.log().value(1).value("db").toString(), c.database);
}

INSTANTIATE_TEST_SUITE_P(Simulator, CatalogTest,
                         ::testing::Values(CatalogCase { "plain", "AcctB", "USE [AcctB]" },
                                           CatalogCase { "quote_bracket_ampersand", "O'Brien]&Co",
                                                         "USE [O'Brien]]&Co]" },
                                           CatalogCase { "chinese", "测试账套", "USE [测试账套]" }),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SimulatorConnection, MissingDatabaseKeepsTheCurrentOne)
{
    SimServer sim(richScenario());
    auto odbc = connectTo(sim, "AcctA");
    EXPECT_EQ(odbc->setCurrentCatalog("Nowhere"), SQL_ERROR);
    EXPECT_EQ(odbc->currentCatalog(), "AcctA");
    EXPECT_EQ(odbc->value("SELECT DB_NAME()"), "AcctA");
}

// ---- attention

TEST(SimulatorConnection, AttentionIsAnsweredAfterUnreadResults)
{
    SimServer sim(richScenario());
    auto odbc = connectTo(sim);
    for (int round = 0; round < 3; ++round) {
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, odbc->dbc(), &stmt)));
        SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(20), 0);
        SQLCHAR sql[] = "SELECT name FROM master..sysdatabases; SELECT 2 AS b";
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, sql, SQL_NTS)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt)));
        if (round == 1) {
            // An explicit cancel, then the statement is used again.
            ASSERT_TRUE(SQL_SUCCEEDED(SQLCancel(stmt)));
            SQLFreeStmt(stmt, SQL_CLOSE);
            SQLCHAR again[] = "SELECT 3 AS c";
            ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, again, SQL_NTS)));
            ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt)));
            SQLINTEGER v = 0;
            SQLGetData(stmt, 1, SQL_C_SLONG, &v, 0, nullptr);
            EXPECT_EQ(v, 3);
        }
        // Freeing a statement with unread results sends an attention; the client hangs unless it is answered.
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(odbc->value("SELECT N'in step' AS s"), "in step");
    }
}

// ---- fault rules

TEST(SimulatorConnection, FaultRulesFailOrDropMatchingBatches)
{
    QJsonObject scenario = richScenario();
    scenario.insert(
        "faults",
        QJsonArray {
            QJsonObject { { "match", "^SELECT 'drop'" }, { "disconnect", true } },
            QJsonObject { { "match", "P_Flaky" }, { "error", "死锁 victim" }, { "number", 1205 }, { "from", 2 } } });
    SimServer sim(scenario);
    auto first = connectTo(sim);
    auto second = connectTo(sim);

    EXPECT_EQ(render(first->run("SELECT 1 AS P_Flaky")), QStringList { "P_Flaky:1" });
    EXPECT_EQ(render(first->run("SELECT 1 AS P_Flaky")), QStringList { "error=1205:死锁 victim" });
    EXPECT_EQ(render(second->run("select 1 as p_flaky")), QStringList { "error=1205:死锁 victim" })
        << "counted across connections";
    EXPECT_FALSE(first->connectionDead());

    const auto dropped = first->run("SELECT 'drop' AS d");
    ASSERT_FALSE(dropped.isEmpty());
    EXPECT_EQ(dropped.front().rc, SQL_ERROR);
    EXPECT_TRUE(first->connectionDead());
    EXPECT_EQ(second->value("SELECT 'still here' AS s"), "still here");

    const QList<QJsonObject> log = sim.log();
    ASSERT_EQ(log.size(), 5);
    QList<bool> ok;
    for (const QJsonObject &line : log)
        ok << line.value("ok").toBool();
    EXPECT_EQ(ok, (QList<bool> { true, false, false, false, true }));
}

// ---- several connections at once

TEST(SimulatorConnection, ConnectionsKeepTheirOwnDatabaseAndTransaction)
{
    SimServer sim(richScenario());
    auto a = connectTo(sim, "AcctA");
    auto b = connectTo(sim, "AcctB");
    std::atomic<int> wrong { 0 };
    auto hammer = [&](RawOdbc *odbc, const QString &database) {
        for (int i = 0; i < 150; ++i)
            if (odbc->value(QStringLiteral("SELECT DB_NAME() AS d, %1 AS i").arg(i)) != database)
                ++wrong;
    };
    std::thread ta(hammer, a.get(), QStringLiteral("AcctA"));
    std::thread tb(hammer, b.get(), QStringLiteral("AcctB"));
    ta.join();
    tb.join();
    EXPECT_EQ(wrong.load(), 0);

    a->run("BEGIN TRANSACTION");
    EXPECT_EQ(render(a->run(raiseVersion)), QStringList { "rows=1" });
    EXPECT_EQ(a->value("SELECT @@TRANCOUNT"), "1");
    EXPECT_EQ(b->value("SELECT @@TRANCOUNT"), "0");
    a->run("ROLLBACK TRANSACTION");
    EXPECT_EQ(b->value("SELECT Subvalue FROM AcctA..T_Gbl_SysdataCw WHERE Subname = 'DataVersion'"), "13.5");
}

// ---- transactions

struct TransactionCase
{
    const char *name;
    bool driverTransaction; // autocommit off: the driver's transaction-manager requests
    bool commit;
    QString expected;
};

class TransactionTest : public ::testing::TestWithParam<TransactionCase>
{
};

TEST_P(TransactionTest, RollbackRestoresCommitKeeps)
{
    const TransactionCase &c = GetParam();
    SimServer sim(richScenario());
    auto odbc = connectTo(sim, "AcctA");
    const QString rowsBefore = odbc->value("SELECT COUNT(*) FROM T_Gbl_SysdataCw");
    if (c.driverTransaction)
        ASSERT_TRUE(SQL_SUCCEEDED(odbc->setAutocommit(false)));
    else
        odbc->run("BEGIN TRAN");
    odbc->run(raiseVersion);
    odbc->run("INSERT INTO T_Gbl_SysdataCw (Subname, Subvalue) VALUES ('Added', 'x')");
    odbc->run("DELETE FROM T_Gbl_SysdataCw WHERE Subname <> 'DataVersion' AND Subname <> 'Added'");
    EXPECT_EQ(odbc->value("SELECT @@TRANCOUNT"), "1");
    if (c.driverTransaction) {
        ASSERT_TRUE(SQL_SUCCEEDED(odbc->endTransaction(c.commit)));
        ASSERT_TRUE(SQL_SUCCEEDED(odbc->setAutocommit(true)));
    } else {
        EXPECT_EQ(render(odbc->run(c.commit ? "COMMIT TRAN" : "ROLLBACK TRAN")), QStringList());
    }
    EXPECT_EQ(odbc->value("SELECT @@TRANCOUNT"), "0");
    auto other = connectTo(sim, "AcctA");
    EXPECT_EQ(other->value(dataVersion), c.expected);
    EXPECT_EQ(other->value("SELECT COUNT(*) FROM T_Gbl_SysdataCw"), c.commit ? "2" : rowsBefore);
    EXPECT_EQ(other->value("SELECT COUNT(*) FROM T_Gbl_SysdataCw WHERE Subname = 'Added'"), c.commit ? "1" : "0");
}

INSTANTIATE_TEST_SUITE_P(Simulator, TransactionTest,
                         ::testing::Values(TransactionCase { "batch_rollback", false, false, "13.5" },
                                           TransactionCase { "batch_commit", false, true, "14.0" },
                                           TransactionCase { "driver_rollback", true, false, "13.5" },
                                           TransactionCase { "driver_commit", true, true, "14.0" }),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SimulatorConnection, DroppedConnectionRollsItsTransactionBack)
{
    QJsonObject scenario = richScenario();
    scenario.insert("faults", QJsonArray { QJsonObject { { "match", "^SELECT 'drop'" }, { "disconnect", true } } });
    SimServer sim(scenario);
    auto odbc = connectTo(sim, "AcctA");
    odbc->run("BEGIN TRAN");
    odbc->run(raiseVersion);
    // The server drops the connection itself, so the rollback is done before the client sees the end.
    odbc->run("SELECT 'drop'");
    ASSERT_TRUE(odbc->connectionDead());
    auto other = connectTo(sim, "AcctA");
    EXPECT_EQ(other->value(dataVersion), "13.5");
}

// ---- log and dump

TEST(SimulatorLogAndDump, LogsEveryBatchAndDumpsTheModel)
{
    SimServer sim(richScenario());
    {
        auto a = connectTo(sim, "AcctA");
        auto b = connectTo(sim);
        a->run(raiseVersion);
        b->run("EXEC sp_dbcmptlevel [测试账套], 90");
        b->run("SELECT * FROM AcctA..T_XunJia_DlyNdx; SELECT 1 FROM NotAnAccountSet..Dlyndx");
    }
    const QList<QJsonObject> log = sim.log();
    ASSERT_EQ(log.size(), 3);
    EXPECT_EQ(log[0].value("db").toString(), "AcctA");
    EXPECT_EQ(log[1].value("db").toString(), "master");
    EXPECT_NE(log[0].value("conn").toInt(), log[1].value("conn").toInt());
    EXPECT_EQ(log[1].value("conn").toInt(), log[2].value("conn").toInt());
    EXPECT_EQ(sim.loggedSql(),
              (QStringList { raiseVersion, "EXEC sp_dbcmptlevel [测试账套], 90",
                             "SELECT * FROM AcctA..T_XunJia_DlyNdx; SELECT 1 FROM "
                             "NotAnAccountSet..Dlyndx" }));
    EXPECT_TRUE(log[1].value("ok").toBool());
    EXPECT_FALSE(log[2].value("ok").toBool());

    const QJsonObject dump = sim.dump();
    QJsonObject acctA, chinese;
    for (const QJsonValue &d : dump.value("databases").toArray()) {
        if (d["name"] == "AcctA")
            acctA = d.toObject();
        if (d["name"] == "测试账套")
            chinese = d.toObject();
    }
    EXPECT_EQ(acctA["sysdata"].toArray()[1].toObject()["Subvalue"].toString(), "14.0");
    EXPECT_EQ(acctA["unauditedBills"].toObject()["Dlyndx"].toInt(), 2);
    EXPECT_EQ(chinese["compatibility"].toInt(), 90);
    EXPECT_EQ(dump["systemDatabase"].toObject()["Account"].toArray().size(), 1);

    // A dump is a scenario again: the changed model comes back, ids and all.
    SimServer again(dump);
    auto odbc = connectTo(again, "AcctA");
    EXPECT_EQ(odbc->value(dataVersion), "14.0");
    EXPECT_EQ(odbc->value("SELECT dbid FROM sysdatabases WHERE name = N'测试账套'"), "10");
    EXPECT_EQ(odbc->value("SELECT dbid FROM sysdatabases WHERE name = N'MorvexSystem'"), "5");
}

TEST(SimulatorLogAndDump, RestartKeepsThePortAndStartsAfresh)
{
    SimServer sim(richScenario());
    const quint16 port = sim.port();
    {
        auto odbc = connectTo(sim, "AcctA");
        odbc->run(raiseVersion);
    }
    sim.stop();
    sim.start();
    EXPECT_EQ(sim.port(), port);
    auto odbc = connectTo(sim, "AcctA");
    EXPECT_EQ(odbc->value(dataVersion), "13.5");
    EXPECT_EQ(sim.loggedSql().size(), 2) << "the log goes on across restarts";
}

// ---- FreeTDS's own command-line clients

class FreeTdsClient
{
public:
    explicit FreeTdsClient(const SimServer &sim)
    {
        QFile conf(m_dir.filePath("freetds.conf"));
        conf.open(QIODevice::WriteOnly);
        conf.write(QStringLiteral("[sim]\n\thost = 127.0.0.1\n\tport = %1\n\ttds version = 7.4\n\tclient charset = "
                                  "UTF-8\n")
                       .arg(sim.port())
                       .toUtf8());
    }

    // Runs the program with its arguments and the input; returns the exit code (-1 when it hung).
    int run(const QString &program, const QStringList &args, const QByteArray &input, QByteArray *output)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("FREETDSCONF", m_dir.filePath("freetds.conf"));
        env.remove("TDSVER");
        env.remove("TDSPORT");
        p.setProcessEnvironment(env);
        p.start(program, args);
        p.write(input);
        p.closeWriteChannel();
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished();
            return -1;
        }
        *output = p.readAllStandardOutput() + p.readAllStandardError();
        return p.exitCode();
    }

    QString file(const QString &name, const QByteArray &content)
    {
        QFile f(m_dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(content);
        return f.fileName();
    }

private:
    QTemporaryDir m_dir;
};

TEST(SimulatorFreeTds, BsqldbRunsScriptBatches)
{
    SimServer sim(richScenario());
    FreeTdsClient client(sim);
    const QString script
        = client.file("script.sql",
                      "USE [O'Brien]]&Co]\ngo\n   \ngo\nSELECT DB_NAME() AS db, N'中文' AS t, NULL AS n\nGO\n"
                      "UPDATE T_Gbl_SysdataCw SET Subvalue = '16.0' WHERE Subname = 'DataVersion'\n");
    QByteArray output;
    EXPECT_EQ(client.run("bsqldb", { "-S", "sim", "-U", "sa", "-P", "Passw0rd!", "-q", "-i", script }, {}, &output), 0)
        << output.toStdString();
    EXPECT_TRUE(output.contains("O'Brien]&Co")) << output.toStdString();
    EXPECT_TRUE(output.contains("中文")) << output.toStdString();
    EXPECT_EQ(sim.loggedSql().value(1), "   \n") << "a white-space batch gets a bare DONE";
    auto odbc = connectTo(sim, "O'Brien]&Co");
    EXPECT_EQ(odbc->value(dataVersion), "16.0");

    const QString failing = client.file("fail.sql", "SELECT 1\ngo\nRAISERROR('bad', 16, 1)\ngo\nSELECT 2\n");
    EXPECT_EQ(client.run("bsqldb", { "-S", "sim", "-U", "sa", "-P", "Passw0rd!", "-i", failing }, {}, &output), 16)
        << output.toStdString();
}

TEST(SimulatorFreeTds, TsqlLogsInAndQueries)
{
    SimServer sim(richScenario());
    FreeTdsClient client(sim);
    QByteArray output;
    const QStringList args { "-H", "127.0.0.1", "-p", QString::number(sim.port()), "-U", "sa", "-P" };
    EXPECT_EQ(client.run("tsql", args + QStringList { "Passw0rd!" },
                         "SELECT name FROM master..sysdatabases WHERE dbid = 10\ngo\nexit\n", &output),
              0);
    EXPECT_TRUE(output.contains("测试账套")) << output.toStdString();
    client.run("tsql", args + QStringList { "wrong" }, "SELECT 1\ngo\nexit\n", &output);
    EXPECT_TRUE(output.contains("Login failed for user 'sa'.")) << output.toStdString();
}

// ---- protocol versions and the browser

class TdsVersionTest : public ::testing::TestWithParam<const char *>
{
};

TEST_P(TdsVersionTest, AnswersEveryVersionTheDriverSpeaks)
{
    SimServer sim(richScenario());
    RawOdbc odbc;
    QString cs = sim.odbcConnectionString("sa", "Passw0rd!", "AcctA");
    cs.replace("TDS_Version=7.4", QStringLiteral("TDS_Version=%1").arg(GetParam()));
    ASSERT_TRUE(SQL_SUCCEEDED(odbc.connect(cs)));
    EXPECT_EQ(render(odbc.run("SELECT 2147483648 AS big, -5 AS small, NULL AS n, REPLICATE_ME = N'长' ; " + raiseVersion
                              + "; SELECT * FROM NotThere..Dlyndx")),
              (QStringList { "big,small,n,REPLICATE_ME:2147483648,-5,<NULL>,长", "rows=1",
                             "error=208:Invalid object name 'NotThere..Dlyndx'." }));
}

INSTANTIATE_TEST_SUITE_P(Simulator, TdsVersionTest, ::testing::Values("7.1", "7.2", "7.3", "7.4"),
                         [](const auto &info) {
                             std::string n = info.param;
                             n[1] = '_';
                             return "tds" + n;
                         });

TEST(SimulatorConnection, BrowserAnswersForTheInstance)
{
    SimServer sim(richScenario(), { "--instance", "SIMTEST" });
    RawOdbc odbc;
    // No port: FreeTDS asks the browser on UDP 1434 for the instance's port.
    const QString cs = "Driver={FreeTDS};Server=127.0.0.1\\SIMTEST;UID=sa;PWD=Passw0rd!;Database=AcctB;"
                       "TDS_Version=7.4;ClientCharset=UTF-8";
    ASSERT_TRUE(SQL_SUCCEEDED(odbc.connect(cs)));
    EXPECT_EQ(odbc.value("SELECT DB_NAME()"), "AcctB");
}

} // namespace
