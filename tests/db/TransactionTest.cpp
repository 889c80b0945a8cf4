#include "db/Transaction.h"

#include "db/ADOConnection.h"
#include "db/ConnectionString.h"
#include "db/ToolError.h"
#include "tests/support/SimServer.h"
#include "tests/support/TempEnvironment.h"

#include <QJsonArray>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace {

const QString kReadVersion
    = QStringLiteral("SELECT Subvalue FROM AcctA..T_Gbl_SysdataCw WHERE Subname = 'DataVersion'");

// A transaction ends in a commit or a rollback on every way out of its scope; a rollback that fails there never
// raises (a destructor that raised while an error unwinds would end the program).
TEST(TransactionTest, RollsBackOnEveryWayOutUnlessCommitted)
{
    enum class Rollback { Works, Refused, ConnectionLost };
    struct Case
    {
        const char *name;
        bool commit;
        bool errorInScope;
        Rollback rollback;
        const char *versionAfter; // nullptr: not read (the connection is gone)
        bool rollbackSent; // tried, whether or not it took
    };
    const Case cases[] = {
        { "committed", true, false, Rollback::Works, "14.0", false },
        { "left uncommitted", false, false, Rollback::Works, "13.5", true },
        { "left by an error", false, true, Rollback::Works, "13.5", true },
        { "rollback refused, left uncommitted", false, false, Rollback::Refused, "14.0", true },
        { "rollback refused, left by an error", false, true, Rollback::Refused, "14.0", true },
        { "connection lost at the rollback", false, true, Rollback::ConnectionLost, nullptr, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempEnvironment env;
        QJsonObject scenario = SimServer::basicScenario();
        if (c.rollback == Rollback::Refused)
            scenario.insert("faults",
                            QJsonArray { QJsonObject {
                                { "match", "ROLLBACK" }, { "error", "rollback refused" }, { "number", 3903 } } });
        if (c.rollback == Rollback::ConnectionLost)
            scenario.insert("faults", QJsonArray { QJsonObject { { "match", "ROLLBACK" }, { "disconnect", true } } });
        SimServer sim(scenario);
        OdbcConnection odbc;
        odbc.open(OdbcConnectionStringFor(QStringLiteral("FreeTDS"), QString::number(sim.port()),
                                          QStringLiteral("127.0.0.1"), QStringLiteral("master"), QStringLiteral("sa"),
                                          QStringLiteral("Passw0rd!")),
                  30);
        TADOConn connection { TADOConn::Bare {} };
        connection.setCurrConnection(&odbc);

        QString arrived;
        try {
            Transaction transaction(connection);
            connection.ExecuteSQL(
                QStringLiteral("UPDATE AcctA..T_Gbl_SysdataCw SET Subvalue = '14.0' WHERE Subname = 'DataVersion'"));
            if (c.commit) {
                transaction.commit();
                EXPECT_TRUE(transaction.committed());
            }
            if (c.errorInScope)
                throw std::runtime_error("the first error");
        } catch (const std::runtime_error &e) {
            arrived = QString::fromUtf8(e.what());
        }
        EXPECT_EQ(arrived, c.errorInScope ? QStringLiteral("the first error") : QString())
            << "the error that left the scope is the one that arrives";

        if (c.versionAfter) {
            EXPECT_EQ(connection.GetValueFromSQL(kReadVersion).toString(), QString::fromLatin1(c.versionAfter));
            if (c.rollback == Rollback::Works) {
                EXPECT_EQ(connection.GetValueFromSQL(QStringLiteral("SELECT @@TRANCOUNT")).toInt(), 0);
            }
        } else {
            EXPECT_FALSE(odbc.isOpen());
        }
        const QStringList sent = sim.loggedSql();
        EXPECT_EQ(sent.contains(QStringLiteral("ROLLBACK TRANSACTION")), c.rollbackSent);
        EXPECT_EQ(sent.contains(QStringLiteral("COMMIT TRANSACTION")), c.commit);
        connection.setCurrConnection(nullptr);
    }
}

} // namespace
