#include "db/Settings.h"
#include "db/ToolError.h"
#include "tests/support/SimServer.h"
#include "tests/support/TempEnvironment.h"
#include "upgrade/ScriptRunner.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringEncoder>
#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString password = QStringLiteral("Passw0rd!");

// A simulator with the stored settings of a login to it, in a temporary program and settings folder.
class ScriptRunSimTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QJsonObject scenario = SimServer::basicScenario();
        QJsonArray databases = scenario.value(QStringLiteral("databases")).toArray();
        databases.append(
            QJsonObject { { "name", "ScriptSet" },
                          { "sysdata",
                            QJsonArray { QJsonObject { { "Subname", "version2" }, { "Subvalue", "680" } },
                                         QJsonObject { { "Subname", "DataVersion" }, { "Subvalue", "13.5" } } } } });
        scenario.insert(QStringLiteral("databases"), databases);
        m_sim = std::make_unique<SimServer>(scenario);
        m_env.writeConfig({ QStringLiteral("Port=%1").arg(m_sim->port()) });
        SaveConnectionString({ QStringLiteral("127.0.0.1"), QStringLiteral("master"), QStringLiteral("sa"), password,
                               QStringLiteral("False") });
    }

    QString writeScript(const QString &name, const QByteArray &content) const
    {
        m_env.writeDataFile(name, content);
        return m_env.dataFolder() + name;
    }

    // The batches the server received on script connections, i.e. in the given database, in order.
    QStringList batchesIn(const QString &database) const
    {
        QStringList batches;
        for (const QJsonObject &line : m_sim->log()) {
            if (line.value(QStringLiteral("db")).toString() == database)
                batches << line.value(QStringLiteral("sql")).toString();
        }
        return batches;
    }

    QString subvalue(const QJsonObject &dump, const QString &subname) const
    {
        for (const QJsonValue &db : dump.value(QStringLiteral("databases")).toArray()) {
            if (db.toObject().value(QStringLiteral("name")).toString() != QStringLiteral("ScriptSet"))
                continue;
            for (const QJsonValue &row : db.toObject().value(QStringLiteral("sysdata")).toArray()) {
                if (row.toObject().value(QStringLiteral("Subname")).toString() == subname)
                    return row.toObject().value(QStringLiteral("Subvalue")).toString();
            }
        }
        return QStringLiteral("<missing>");
    }

    TempEnvironment m_env;
    std::unique_ptr<SimServer> m_sim;
};

TEST_F(ScriptRunSimTest, SendsEachBatchAsItsLinesWithCrLf)
{
    const QString file = writeScript(QStringLiteral("UpdateFull165.sql"),
                                     "\xEF\xBB\xBF-- \xE5\x8D\x87\xE7\xBA\xA7\r\n"
                                     "UPDATE T_Gbl_SysdataCw SET Subvalue = '690' WHERE Subname = 'version2'\n"
                                     "\r\n"
                                     "   \r"
                                     "go\r\n"
                                     "GO\r\n"
                                     "SELECT 'a:b ? c', N'\xE4\xB8\xAD\xE6\x96\x87'\r\n"
                                     "  Go  ");
    EXPECT_TRUE(ExecuteSQLFile(QStringLiteral("ScriptSet"), file));
    EXPECT_EQ(batchesIn(QStringLiteral("ScriptSet")),
              QStringList({ u"-- 升级\r\nUPDATE T_Gbl_SysdataCw SET Subvalue = '690' WHERE Subname = 'version2'\r\n"
                            "   \r\n"_s,
                            u"SELECT 'a:b ? c', N'中文'\r\n"_s }));
    EXPECT_EQ(subvalue(m_sim->dump(), QStringLiteral("version2")), QStringLiteral("690"));
}

TEST_F(ScriptRunSimTest, Gb18030ScriptReachesTheServerAsItsText)
{
    const QString text = QStringLiteral("UPDATE T_Gbl_SysdataCw SET Subvalue = '账套升级' WHERE Subname = 'version2'");
    const QString file = writeScript(QStringLiteral("UpdateSimple140.sql"), QStringEncoder("GB18030").encode(text));
    EXPECT_TRUE(ExecuteSQLFile(QStringLiteral("ScriptSet"), file));
    EXPECT_EQ(batchesIn(QStringLiteral("ScriptSet")), QStringList({ text + QStringLiteral("\r\n") }));
    EXPECT_EQ(subvalue(m_sim->dump(), QStringLiteral("version2")), QStringLiteral("账套升级"));
}

TEST_F(ScriptRunSimTest, FailingBatchStopsTheRunWithTheServersMessage)
{
    const QString file = writeScript(QStringLiteral("UpdateSimple150.sql"),
                                     "UPDATE T_Gbl_SysdataCw SET Subvalue = '1' WHERE Subname = 'version2'\r\n"
                                     "GO\r\n"
                                     "UPDATE T_Gbl_SysdataCw SET Subvalue = '2' WHERE Subname = 'DataVersion'\r\n"
                                     "RAISERROR('\xE5\x8D\x87\xE7\xBA\xA7\xE5\xA4\xB1\xE8\xB4\xA5', 16, 1)\r\n"
                                     "GO\r\n"
                                     "UPDATE T_Gbl_SysdataCw SET Subvalue = '3' WHERE Subname = 'version2'\r\n");
    ScriptRunReport report;
    try {
        ExecuteSQLFile(QStringLiteral("ScriptSet"), file, &report);
        ADD_FAILURE() << "no error raised";
    } catch (const ScriptBatchError &error) {
        EXPECT_EQ(error.serverMessage(), QStringLiteral("升级失败"));
        EXPECT_EQ(error.message(), QStringLiteral("脚本 UpdateSimple150.sql 第 2 批（第 4 行）执行失败：\n升级失败"));
    }
    EXPECT_EQ(report.batchesSent, 2);
    EXPECT_EQ(report.batchesCompleted, 1);
    const QStringList batches = batchesIn(QStringLiteral("ScriptSet"));
    ASSERT_EQ(batches.size(), 2);
    EXPECT_TRUE(batches[1].contains(QStringLiteral("RAISERROR")));
    // No transaction: the batch before and the statement before the error stay.
    const QJsonObject dump = m_sim->dump();
    EXPECT_EQ(subvalue(dump, QStringLiteral("version2")), QStringLiteral("1"));
    EXPECT_EQ(subvalue(dump, QStringLiteral("DataVersion")), QStringLiteral("2"));
}

// The line named is the file's line of the failing statement: empty lines dropped from the batch's text, line
// breaks of every kind and a statement inside a block all count as the file has them.
TEST_F(ScriptRunSimTest, AFailingBatchIsLocatedByTheLineOfTheFile)
{
    const struct
    {
        const char *label;
        QByteArray script;
        int batch;
        int line;
    } cases[] = {
        { "first statement of the first batch", "RAISERROR('x', 16, 1)\r\n", 1, 1 },
        { "empty lines inside the batch", "PRINT 'a'\r\nGO\r\n\r\nPRINT 'b'\r\n\r\n\r\nRAISERROR('x', 16, 1)\r\nGO\r\n",
          2, 7 },
        { "lone LF and lone CR", "PRINT 'a'\ngo\rPRINT 'b'\rPRINT 'c'\nRAISERROR('x', 16, 1)\n", 2, 5 },
        { "inside IF ... BEGIN", "GO\r\n-- head\r\nIF 1 = 1\r\nBEGIN\r\n  RAISERROR('x', 16, 1)\r\nEND\r\n", 1, 5 },
        { "third batch after separators with nothing before them",
          "GO\r\nGO\r\nPRINT 1\r\nGO\r\nPRINT 2\r\nGO\r\n"
          "PRINT 3\r\nRAISERROR('x', 16, 1)\r\n",
          3, 8 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const QString file = writeScript(QStringLiteral("Located.sql"), c.script);
        try {
            ExecuteSQLFile(QStringLiteral("ScriptSet"), file);
            ADD_FAILURE() << "no error raised";
        } catch (const ScriptBatchError &error) {
            EXPECT_EQ(error.fileName(), QStringLiteral("Located.sql"));
            EXPECT_EQ(error.batch(), c.batch);
            EXPECT_EQ(error.line(), c.line);
            EXPECT_EQ(error.serverMessage(), QStringLiteral("x"));
        }
    }
}

TEST_F(ScriptRunSimTest, TheReportKeepsTheServersMessagesUpToItsLimit)
{
    QByteArray many = "PRINT 'first'\r\nGO\r\n";
    for (int i = 0; i < ScriptRunReport::kMaxMessageLines + 5; ++i)
        many += "PRINT 'line " + QByteArray::number(i) + "'\r\n";
    ScriptRunReport report;
    EXPECT_TRUE(ExecuteSQLFile(QStringLiteral("ScriptSet"), writeScript(QStringLiteral("Chatty.sql"), many), &report));
    EXPECT_EQ(report.batchesSent, 2);
    EXPECT_EQ(report.batchesCompleted, 2);
    EXPECT_EQ(report.messages.size(), ScriptRunReport::kMaxMessageLines);
    EXPECT_EQ(report.messages.value(0), QStringLiteral("first"));
    EXPECT_TRUE(report.messagesCut);

    ScriptRunReport failing;
    EXPECT_THROW(
        ExecuteSQLFile(QStringLiteral("ScriptSet"),
                       writeScript(QStringLiteral("Failing.sql"), "PRINT 'before'\r\nRAISERROR('x', 16, 1)\r\n"),
                       &failing),
        ScriptBatchError);
    EXPECT_TRUE(failing.messages.contains(QStringLiteral("before"))) << "messages of the failing batch are kept";
    EXPECT_FALSE(failing.messagesCut);
}

TEST_F(ScriptRunSimTest, MissingFileYieldsFalseWithoutConnecting)
{
    const QString probe = writeScript(QStringLiteral("Probe.sql"), "SELECT 1\r\n");
    ASSERT_TRUE(ExecuteSQLFile(QStringLiteral("ScriptSet"), probe));
    EXPECT_FALSE(ExecuteSQLFile(QStringLiteral("ScriptSet"), m_env.dataFolder() + QStringLiteral("UpdateFull999.sql")));
    EXPECT_FALSE(ExecuteSQLFile(QStringLiteral("ScriptSet"), m_env.dataFolder())); // a folder is no script
    EXPECT_FALSE(ExecuteSQLFile(QStringLiteral("ScriptSet"), QString()));
    ASSERT_TRUE(ExecuteSQLFile(QStringLiteral("ScriptSet"), probe));

    // The simulator numbers its connections: no connection was opened between the two probes.
    const QList<QJsonObject> log = m_sim->log();
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[1].value(QStringLiteral("conn")).toInt(), log[0].value(QStringLiteral("conn")).toInt() + 1);
}

TEST_F(ScriptRunSimTest, ScriptsWithoutBatchesConnectAndRunNothing)
{
    const QString probe = writeScript(QStringLiteral("Probe.sql"), "SELECT 1\r\n");
    ASSERT_TRUE(ExecuteSQLFile(QStringLiteral("ScriptSet"), probe));
    for (const QByteArray &content : { QByteArray(), QByteArray("\r\nGO\r\n\r\ngo\r\n"), QByteArray("\0GO", 3) })
        EXPECT_TRUE(ExecuteSQLFile(QStringLiteral("ScriptSet"), writeScript(QStringLiteral("Empty.sql"), content)));
    ASSERT_TRUE(ExecuteSQLFile(QStringLiteral("ScriptSet"), probe));

    // Each script had a connection of its own, and only the probes sent anything.
    const QList<QJsonObject> log = m_sim->log();
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[1].value(QStringLiteral("conn")).toInt(), log[0].value(QStringLiteral("conn")).toInt() + 4);
}

TEST_F(ScriptRunSimTest, UnreachableServerRaisesBeforeTheFileMattersAndKeepsTheSettings)
{
    const QString file = writeScript(QStringLiteral("Empty.sql"), QByteArray());
    QFile settingsFile(m_env.settingsFile());
    ASSERT_TRUE(settingsFile.open(QIODevice::ReadOnly));
    const QByteArray settingsBefore = settingsFile.readAll();
    settingsFile.close();

    m_sim->stop();
    EXPECT_THROW(ExecuteSQLFile(QStringLiteral("ScriptSet"), file), ToolError);

    ASSERT_TRUE(settingsFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(settingsFile.readAll(), settingsBefore);
    TConnectionString settings;
    LoadConnectionString(settings);
    EXPECT_EQ(settings.DBServerName, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(settings.LoginName, QStringLiteral("sa"));
    EXPECT_EQ(settings.Password, password);
}

TEST_F(ScriptRunSimTest, WrongPasswordOrDatabaseRaisesAndRunsNothing)
{
    const QString file = writeScript(QStringLiteral("One.sql"), "SELECT 1\r\n");
    EXPECT_THROW(ExecuteSQLFile(QStringLiteral("NoSuchDatabase"), file), DbError);
    SaveConnectionString({ QStringLiteral("127.0.0.1"), QStringLiteral("master"), QStringLiteral("sa"),
                           QStringLiteral("wrong"), QStringLiteral("False") });
    EXPECT_THROW(ExecuteSQLFile(QStringLiteral("ScriptSet"), file), DbError);
    for (const QString &sql : m_sim->loggedSql())
        EXPECT_NE(sql, QStringLiteral("SELECT 1\r\n"));
}

} // namespace
