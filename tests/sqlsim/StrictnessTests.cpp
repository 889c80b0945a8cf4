#include "SimTestSupport.h"
#include "tests/support/SimServer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// The simulator parses or refuses and never pretends: text SQL Server rejects gets its compile error and runs
// nothing of the batch; valid T-SQL that is not modelled fails loudly; a missing object fails as SQL Server fails
// it. Seen through FreeTDS's tsql: number, level, state, line, text, and what of the batch ran.

namespace {

struct RefusalCase
{
    const char *name;
    const char *statement; // line 2 of a batch in AcctA between "SELECT N'ran before'" and "SELECT N'ran after'"
    QStringList expected;
    bool before; // the statement before it ran
    bool after; // the statement after it ran
};

class RefusalTest : public RichSimTest<RefusalCase>
{
};

TEST_P(RefusalTest, AnswersAsSqlServerAndRunsWhatSqlServerRuns)
{
    const RefusalCase &c = GetParam();
    QTemporaryDir dir;
    const QString statement = QString::fromUtf8(c.statement).replace(QStringLiteral("%DIR%"), dir.path());
    const QByteArray output
        = runTsql(sim->port(),
                  QStringLiteral("USE [AcctA]\ngo\nSELECT N'ran before' AS a\n%1\nSELECT N'ran after' AS b\ngo\n")
                      .arg(statement));
    EXPECT_EQ(tsqlMessages(output, true), c.expected) << output.toStdString();
    EXPECT_EQ(output.contains("ran before"), c.before) << output.toStdString();
    EXPECT_EQ(output.contains("ran after"), c.after) << output.toStdString();
    EXPECT_TRUE(QDir(dir.path()).isEmpty()) << "a refused statement wrote a file";
}

INSTANTIATE_TEST_SUITE_P(
    Simulator, RefusalTest,
    ::testing::Values(
        // Compile errors: nothing of the batch runs.
        RefusalCase {
            "misspelt_statement", "SELEC 1 FRM x", { "102/15/1/2:Incorrect syntax near 'SELEC'." }, false, false },
        RefusalCase { "word_after_a_statement",
                      "SELECT 1 AS one FRM Dlyndx",
                      { "102/15/1/2:Incorrect syntax near 'FRM'." },
                      false,
                      false },
        RefusalCase { "keyword_out_of_place",
                      "SELECT * FROM WHERE",
                      { "156/15/1/2:Incorrect syntax near the keyword 'WHERE'." },
                      false,
                      false },
        RefusalCase { "error_on_a_later_line",
                      "SELECT 1 AS x\n\nSELECT (1 + )",
                      { "102/15/1/4:Incorrect syntax near ')'." },
                      false,
                      false },
        RefusalCase { "backup_option_misspelt",
                      "BACKUP DATABASE [AcctA] TO DISK = N'%DIR%/a.bak' WITH COPY_ONLY, INIT, CHECKSUMX",
                      { "155/15/1/2:'CHECKSUMX' is not a recognized BACKUP option." },
                      false,
                      false },
        RefusalCase { "restore_option_misspelt",
                      "RESTORE DATABASE [AcctA] FROM DISK = N'%DIR%/a.bak' WITH REPLACE, NORECOVERYX",
                      { "155/15/1/2:'NORECOVERYX' is not a recognized RESTORE option." },
                      false,
                      false },
        RefusalCase { "alter_database_option_misspelt",
                      "ALTER DATABASE [AcctA] SET SINGLE_USERS WITH ROLLBACK IMMEDIATE",
                      { "155/15/1/2:'SINGLE_USERS' is not a recognized ALTER DATABASE option." },
                      false,
                      false },
        RefusalCase { "alter_database_termination_misspelt",
                      "ALTER DATABASE [AcctA] SET MULTI_USER WITH ROLLBACK SOON",
                      { "102/15/1/2:Incorrect syntax near 'SOON'." },
                      false,
                      false },
        // Columns are bound when the batch is compiled, over the tables that exist then: an unknown one is 207 and
        // nothing runs, wherever it stands and whether or not the table has rows.
        RefusalCase { "unknown_column_set_by_update",
                      "UPDATE T_Gbl_SysdataCw SET Subvaluex = '1'",
                      { "207/16/1/2:Invalid column name 'Subvaluex'." },
                      false,
                      false },
        RefusalCase { "unknown_column_in_where",
                      "SELECT Subname FROM T_Gbl_SysdataCw WHERE Subnme = 'x'",
                      { "207/16/1/2:Invalid column name 'Subnme'." },
                      false,
                      false },
        RefusalCase { "unknown_column_of_an_insert",
                      "INSERT INTO T_Gbl_SysdataCw (Subname, Subvalu) VALUES ('a', 'b')",
                      { "207/16/1/2:Invalid column name 'Subvalu'." },
                      false,
                      false },
        RefusalCase { "unknown_column_in_a_subquery",
                      "IF EXISTS(SELECT 1 FROM DlyNdxSc WHERE Vchtypes = 211) PRINT 'yes'",
                      { "207/16/1/2:Invalid column name 'Vchtypes'." },
                      false,
                      false },
        RefusalCase {
            "order_by_a_result_column", "SELECT Subname AS n FROM T_Gbl_SysdataCw ORDER BY n", {}, true, true },
        // Valid T-SQL that the simulator does not model: a loud error of its own, and the batch goes on.
        RefusalCase { "restore_norecovery",
                      "RESTORE DATABASE [AcctA] FROM DISK = N'%DIR%/none.bak' WITH NORECOVERY",
                      { "50000/16/1/2:sqlsim: not modelled: RESTORE ... WITH NORECOVERY" },
                      true,
                      true },
        RefusalCase { "rollback_after",
                      "ALTER DATABASE [AcctA] SET SINGLE_USER WITH ROLLBACK AFTER 5",
                      { "50000/16/1/2:sqlsim: not modelled: ROLLBACK AFTER (waiting for other users)" },
                      true,
                      true },
        RefusalCase { "alter_table",
                      "ALTER TABLE Dlyndx ADD x int",
                      { "50000/16/1/2:sqlsim: not modelled: ALTER TABLE" },
                      true,
                      true },
        // Missing objects: a procedure fails its statement, a table ends the batch (deferred name resolution).
        RefusalCase { "unknown_system_procedure",
                      "EXEC sp_addextendedproperty N'a'",
                      { "2812/16/62/2:Could not find stored procedure 'sp_addextendedproperty'." },
                      true,
                      true },
        RefusalCase { "unknown_table",
                      "SELECT * FROM NoSuchTable",
                      { "208/16/1/2:Invalid object name 'NoSuchTable'." },
                      true,
                      false },
        RefusalCase { "unknown_table_written",
                      "UPDATE NoSuchTable SET a = 1",
                      { "208/16/1/2:Invalid object name 'NoSuchTable'." },
                      true,
                      false },
        // A compile error inside EXEC('...') fails that statement only.
        RefusalCase { "compile_error_in_dynamic_sql",
                      "EXEC('SELEC 1 FRM x')",
                      { "102/15/1/1:Incorrect syntax near 'FRM'." },
                      true,
                      true }),
    [](const auto &info) { return std::string(info.param.name); });

// A scenario lists the shapes of unmodelled statements its scripts need to pass; everything else still fails.
TEST(PassThroughTest, OnlyTheListedShapesPass)
{
    QJsonObject scenario = richScenario();
    scenario.insert("passThrough", QJsonArray { "^ALTER TABLE Dlyndx ", "^CREATE\\s+INDEX" });
    SimServer sim(scenario);
    const QByteArray output = runTsql(sim.port(),
                                      "USE [AcctA]\ngo\nALTER TABLE Dlyndx ADD x int\nCREATE INDEX ix ON Dlyndx(x)\n"
                                      "ALTER TABLE DlyndxSc ADD y int\nSELECT N'ran after' AS b\ngo\n");
    EXPECT_EQ(tsqlMessages(output, true), QStringList { "50000/16/1/3:sqlsim: not modelled: ALTER TABLE" });
    EXPECT_TRUE(output.contains("ran after")) << output.toStdString();
}

} // namespace
