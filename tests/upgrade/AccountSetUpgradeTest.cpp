/*
 * Runs AccountSetUpgrade (UpgradeOne, UpgradeMany and Repair) against a SimServer that start()
 * builds fresh for each Case, with its account sets, register, backup folder, faults and the
 * catalogue's script files. A RecordingFrontEnd answers the questions from a list, requests stops
 * at chosen stages and records every call in order. After a run, stepsOf reduces the server log
 * kept since setup to one short step name per statement for each account set. expectTheTruthHolds
 * then checks the register, the journal and whether the way back was offered. A few TEST_F cases
 * and UpgradeChainTest cover the rest.
 */
#include "upgrade/AccountSetUpgrade.h"

#include "db/ADOConnection.h"
#include "db/Settings.h"
#include "db/TextUtils.h"
#include "db/ToolError.h"
#include "tests/app/JournalRecords.h"
#include "tests/db/QtPrinters.h"
#include "tests/support/SampleData.h"
#include "tests/support/SimServer.h"
#include "tests/support/StatementSteps.h"
#include "tests/support/TempEnvironment.h"
#include "upgrade/AccountBackup.h"
#include "upgrade/RunJournal.h"
#include "upgrade/ScriptRunner.h"
#include "upgrade/UpgradeFrontEnd.h"

#include <QDir>
#include <QJsonArray>
#include <QSet>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>

namespace {

// The password saved with every connection string here, and given to the extra login in the
// restore-rights test.
const QString kPassword = QStringLiteral("Passw0rd!");

// Where a stop (立即停止, the same as Ctrl+C) comes: as an account set starts (its checks under way), or around the
// work of the stage that begins with `stage`: before it starts, while it runs (once the server holds a batch, when
// held is given), or once it has ended.
struct StopAt
{
    // For AccountStarts, stage holds the account set's zero-based index as text. Before, During
    // and After compare stage as a prefix of the front end's current stage text. Never, the
    // default, requests no stop.
    enum When { Never, AccountStarts, Before, During, After };
    When when = Never;
    // For example "0" stops as the first account set starts, and "正在执行 UpdateSimple165.sql"
    // matches the stage of that script's run.
    QString stage = {};
    // The test body turns this into a held callback that waits on the server, so the stop lands
    // while a batch is held rather than at once.
    bool onceHeld = false; // During: once the server holds a batch
    // Runs on the stopper thread before StopRunningScript; when empty, the stop is requested as
    // soon as that thread starts.
    std::function<void()> held = {}; // waits for that
};

// A front end that answers the questions from a list (yes when it runs out) and notes every call in order.
class RecordingFrontEnd : public UpgradeFrontEnd
{
public:
    // Copied from the case before the run; onceHeld is turned into a held callback by the test
    // body.
    StopAt stop;
    // Consumed front first by confirm. Once the list is empty every question is answered yes, so
    // cases that give no answers agree to the first question and to any way back.
    QList<bool> answers;
    // tell is recorded with its tone as a number, for example "tell:0" or "tell:2", and its text
    // goes to told.
    QStringList events; // "confirm", "wait", "end-wait", "list", "ended", "tell:<tone>"
    QStringList questions;
    // Read from the journal file for the current date and time, or empty when that file cannot be
    // opened. It lets the test check that the run's record was written before the way-back
    // question.
    QStringList journalAtQuestion; // the journal as each question found it
    // Holds prompts from waitBegins and promptChanged, and every non-empty stage.
    QStringList stages;
    QStringList told;
    QList<AccountSetOutcome> ended;
    // At -1 no stop is ever requested. At 2, stopRequested turns true once accountStarting has
    // been called with index 1 (m_started becomes 2): the second set runs to its end and the third
    // never begins.
    int stopBeforeAccount = -1; // stopRequested() is true from this account set on

    bool confirm(const QString &question) override
    {
        // Each question adds "confirm", so a way back offered after a failure shows as a second
        // "confirm" in the event list.
        events << QStringLiteral("confirm");
        questions << question;
        // The journal is looked up for the current date and time, the same way expectTheTruthHolds
        // and the test body open it.
        QFile journal(RunJournal::fileFor(QDateTime::currentDateTime()));
        journalAtQuestion << (journal.open(QIODevice::ReadOnly) ? QString::fromUtf8(journal.readAll()) : QString());
        // takeFirst removes the answer, so the first question gets answers[0], the second
        // answers[1], and so on.
        return answers.isEmpty() || answers.takeFirst();
    }
    void tell(Tone tone, const QString &text) override
    {
        // The tone is cast to int so the events list stays plain strings the cases can write down.
        events << QStringLiteral("tell:%1").arg(int(tone));
        told << text;
    }
    void waitBegins(const QString &prompt) override
    {
        events << QStringLiteral("wait");
        stages << prompt;
    }
    void promptChanged(const QString &prompt) override { stages << prompt; }
    // The stage is kept even when empty, so a cleared stage matches no stop prefix; only non-empty
    // stages are added to stages.
    void stageChanged(const QString &stage) override
    {
        if (!stage.isEmpty())
            stages << stage;
        m_stage = stage;
    }
    // Wraps the base class's runInBackground so a stop can be requested before, during or after
    // the work of the stage that matches StopAt::stage.
    void runInBackground(const std::function<void()> &work) override
    {
        // Matching needs a non-empty stop stage that the current stage starts with; with When set
        // to Never, nothing below fires even on a match.
        const bool here = !stop.stage.isEmpty() && m_stage.startsWith(stop.stage);
        // A Before stop is requested before the work is handed on, so the work finds the stop
        // already set when it starts.
        if (here && stop.when == StopAt::Before)
            StopRunningScript();
        std::optional<std::thread> stopper;
        // A During stop comes from a second thread that runs alongside the work; with held set, it
        // first waits until the server holds a batch.
        if (here && stop.when == StopAt::During) {
            stopper.emplace([this] {
                if (stop.held)
                    stop.held();
                StopRunningScript();
            });
        }
        // Joins the stopper thread when the scope ends, even if the work throws; a std::thread
        // destroyed while still joinable would end the process. It is declared after stopper, so
        // it is destroyed before the thread it refers to.
        struct Join
        {
            std::optional<std::thread> &thread;
            ~Join()
            {
                if (thread)
                    thread->join();
            }
        } join { stopper };
        // The During stopper, if any, runs alongside this call; the After stop below is requested
        // only once this call has returned.
        UpgradeFrontEnd::runInBackground(work);
        if (here && stop.when == StopAt::After)
            StopRunningScript();
    }
    void waitEnds() override { events << QStringLiteral("end-wait"); }
    // True from the account set that stopBeforeAccount names onward, counted by accountStarting;
    // -1 keeps it false.
    bool stopRequested() override { return stopBeforeAccount >= 0 && m_started >= stopBeforeAccount; }
    // The index is zero-based, so m_started counts the account sets begun so far.
    void accountStarting(int index, int, const QString &) override
    {
        m_started = index + 1;
        // AccountStarts compares the case's stage text with the decimal index: "0" stops as the
        // first set starts.
        if (stop.when == StopAt::AccountStarts && stop.stage == QString::number(index))
            StopRunningScript();
    }
    void accountEnded(const AccountSetOutcome &outcome) override
    {
        events << QStringLiteral("ended");
        // Outcomes are kept in the order the sets end, with "ended" recorded in events each time.
        ended << outcome;
    }
    // Only that the list changed is recorded; the argument is ignored.
    void listChanged(const QString &) override { events << QStringLiteral("list"); }

private:
    // The number of account sets begun, which stopRequested compares with stopBeforeAccount.
    int m_started = 0;
    // The last stage the upgrade reported, matched against StopAt::stage by runInBackground.
    QString m_stage;
};

// Each script announces itself in a batch of its own, then moves the data version (line 3 of the file).
QByteArray announcingScript(const QString &fileName, const QString &version)
{
    return "-- " + fileName.toUtf8() + "\r\nGO\r\nUPDATE T_Gbl_SysdataCw SET Subvalue = '" + version.toUtf8()
        + "' WHERE Subname = 'DataVersion'\r\nGO\r\n";
}

// Builds a server fault: a statement matching the pattern, which may be anchored with ^, fails
// with this error text and error number 50000.
QJsonObject fault(const QString &match, const QString &error)
{
    // match is a pattern over the SQL text, so characters such as parentheses must be escaped, as
    // the server-lost case does.
    return QJsonObject { { QStringLiteral("match"), match },
                         { QStringLiteral("error"), error },
                         { QStringLiteral("number"), 50000 } };
}

// Chooses the call under test: One goes to UpgradeOne, Many to UpgradeMany and Repair to Repair,
// each with the case's accounts.
enum class Operation { One, Many, Repair };

// A marker that asks for an empty outcome message; an empty Expected::message instead accepts any
// message.
const QString kSilent = QStringLiteral("<nothing to say>");

// The expected outcome of one account set, in the positional order that the case lists use.
struct Expected
{
    // Whether the set was upgraded, left as it was, or failed.
    AccountSetOutcome::Kind kind;
    // The step the run ended at. The tests rely on the Step values being ordered, comparing them
    // with < and >=.
    AccountSetOutcome::Step endedAt;
    QString reason; // the outcome's reason starts with it
    QString message; // the outcome's message starts with it; kSilent: it is empty
    // The data version the outcome reports. It is empty when the version could not be read again.
    QString versionNow;
    // Set only when the failure lies in a script; batch and line stay 0 for failures outside a
    // batch, such as the level or the register.
    QString script = {};
    int batch = 0;
    int line = 0;
    // Matched with contains, so the default empty string always passes.
    QString says = {}; // the outcome's message holds it
};

// One parameter of the suite, filled positionally in the instantiation below; the trailing fields
// default to empty.
struct Case
{
    const char *name;
    Operation operation;
    QList<QPair<QString, QString>> accounts; // name, version; the server holds each as an account set
    QString target;
    std::function<void(QJsonObject &scenario)> adjust; // the scenario's account sets and faults
    // Written as BackupBeforeUpgrade=1 or 0. It also decides whether backupFile must be set and
    // whether the way back may be offered.
    bool backup;
    QList<bool> answers = {};
    // Catalogue files that start() does not write, so the chain finds them absent.
    QStringList missingScripts = {};
    // Only the account sets listed are checked; an empty list means no statement of the set's own
    // reached the server.
    QMap<QString, QStringList> steps = {}; // what each account set received, in order
    // Compared one by one after the outcome count is asserted equal.
    QList<Expected> outcomes = {}; // one per account set, in order
    // Compared with RecordingFrontEnd::events exactly, including their order.
    QStringList events = {}; // the front end's calls, in order
    // Written in place of announcingScript's text, for example a script that has NUL bytes after
    // its first batch.
    QMap<QString, QByteArray> scriptTexts = {}; // scripts that do not simply announce themselves and move the version
    // Added after the port and backup lines of the generated configuration, for example
    // CommandTimeout=1.
    QStringList config = {}; // more lines of CONFIG.INI
    // Copied into the front end before the run.
    StopAt stop = {};
};

// GoogleTest calls this to print a parameter, so failure messages show the case's name instead of
// the struct's raw bytes.
void PrintTo(const Case &c, std::ostream *out)
{
    *out << c.name;
}

// The server's answer for the catalogue's steps as the statements of the tool name them.
class AccountSetUpgradeTest : public ::testing::TestWithParam<Case>
{
protected:
    // Must run first in every test body: each case gets its own server, configuration, connection
    // string and script files.
    void start(const Case &c)
    {
        // Each entry in c.accounts becomes both a database with that version and a register row,
        // in the same order, so adjust can reach the first set at index 0.
        QJsonArray databases;
        QJsonArray register_;
        // The register row copies the case's version, so the register starts out agreeing with
        // each account set's data.
        for (const auto &[name, version] : c.accounts) {
            databases.append(SampleData::accountSet(name, version));
            register_.append(
                QJsonObject { { QStringLiteral("AccName"), name }, { QStringLiteral("VersionNo"), version } });
        }
        QJsonObject scenario = SimServer::basicScenario();
        scenario.insert(QStringLiteral("databases"), databases);
        // The system database holds one SysConfig row, the Account register built above and an
        // empty LoginUser table.
        scenario.insert(
            QStringLiteral("systemDatabase"),
            QJsonObject { { QStringLiteral("SysConfig"),
                            QJsonArray { QJsonObject { { QStringLiteral("SubName"), QStringLiteral("VersionNodetail") },
                                                       { QStringLiteral("SubValue"), QStringLiteral("20161117") } } } },
                          { QStringLiteral("Account"), register_ },
                          { QStringLiteral("LoginUser"), QJsonArray {} } });
        // The server's backup folder sits under the temporary root and is created before the
        // scenario names it.
        const QString backups = env.root() + QStringLiteral("/server-backup");
        QDir().mkpath(backups);
        scenario.insert(QStringLiteral("backupFolder"), backups);
        // adjust runs last, so it can replace databases, add logins or set faults on top of
        // everything built above.
        if (c.adjust)
            c.adjust(scenario);
        // emplace builds the server from the finished scenario; any server already held would be
        // destroyed first.
        sim.emplace(scenario);
        // The port and backup lines come first; the case's own lines follow them.
        env.writeConfig(QStringList { QStringLiteral("Port=%1").arg(sim->port()),
                                      QStringLiteral("BackupBeforeUpgrade=%1").arg(c.backup ? 1 : 0) }
                        + c.config);
        // Connects as sa to master. The rights test saves another login after start returns.
        SaveConnectionString(
            { QStringLiteral("127.0.0.1"), QStringLiteral("master"), QStringLiteral("sa"), kPassword, "False" });
        // The catalogue is read once per test and shared with AccountSetUpgrade and
        // FindUpdateStep.
        FillUpdateFileList(catalogue);
        for (const TUpdateFileInfo &step : catalogue) {
            // Both the simple and the full script of every step are written, unless the case
            // replaces one or lists it as missing.
            for (const QString &file : { step.SimpleFileName, step.FullFileName }) {
                if (c.scriptTexts.contains(file))
                    env.writeDataFile(file, c.scriptTexts.value(file));
                else if (!c.missingScripts.contains(file))
                    env.writeDataFile(file, announcingScript(file, step.sVersion));
            }
        }
        // Log entries from before this point are skipped by stepsOf, so only the run's statements
        // count.
        logStart = sim->log().size();
    }
    // Releases the shared connection at the end of each test; start() saves the connection string
    // afresh for the next one.
    void TearDown() override { FreeADOConn(); }

    // What an account set received, in order, in a few words a statement.
    QStringList stepsOf(const QString &name) const
    {
        QStringList out;
        // Keys of statements whose hold has begun but whose second log entry has not yet been
        // seen.
        QSet<QString> holding;
        // A statement that names the set in brackets counts for it even when it runs from another
        // database, for example "EXEC sp_dbcmptlevel [Acct], 90".
        const QString bracketed = QLatin1Char('[') + name + u']';
        for (const QJsonObject &entry : sim->log().mid(logStart)) {
            // A held statement is logged when its hold begins and once more when it ends (cancelled or run): one step.
            const QString sql = entry[QStringLiteral("sql")].toString();
            // Connection and SQL text together identify a held statement, so the same SQL on
            // another connection is not confused with it.
            const QString held = entry[QStringLiteral("conn")].toVariant().toString() + u'\n' + sql;
            // The entry logged when a hold begins is kept as the step; the later entry with the
            // same key is dropped by the branch below.
            if (entry[QStringLiteral("held")].toBool())
                holding.insert(held);
            else if (holding.remove(held))
                continue;
            // A statement counts for the set when it ran in its database, names it in brackets, or
            // quotes its name as a string, as register updates do.
            const bool ours = entry[QStringLiteral("db")].toString() == name || sql.contains(bracketed)
                || sql.contains(QStringLiteral("'") + name + u'\'');
            if (!ours)
                continue;
            // StatementStep gives names such as "product", "backup" or a script's file name;
            // statements it does not name are left out.
            if (const QString step = StatementStep(entry); !step.isEmpty())
                out << step;
        }
        return out;
    }

    // Every ending leaves the truth: the register holds the version read again (unless its update is the failure
    // the case is about), a run's account set has one complete record in the journal, and the way back is offered
    // exactly when a batch had run on a set with a backup.
    void expectTheTruthHolds(const Case &c, const QList<AccountSetOutcome> &outcomes, const RecordingFrontEnd &frontEnd)
    {
        // A missing journal file gives no records, so any set that should have been journalled
        // fails the run count below.
        QFile file(RunJournal::fileFor(QDateTime::currentDateTime()));
        const QList<JournalRecord> records = file.open(QIODevice::ReadOnly)
            ? parseJournal(QString::fromUtf8(file.readAll()))
            : QList<JournalRecord> {};
        for (const AccountSetOutcome &out : outcomes) {
            SCOPED_TRACE(out.name.toStdString());
            // A set that ended at Confirmation sent nothing, so none of these checks apply to it.
            if (out.endedAt == AccountSetOutcome::Confirmation)
                continue;
            // When the register update failed, the register may still hold the old version, so it
            // is not compared.
            const bool registerFailed = (out.message + out.warning).contains(QStringLiteral("登记信息未能更新"));
            // A way back taken moves the version again: its record under the run's id says to what.
            QString now = out.versionNow;
            bool restored = false;
            // A restore record with the outcome's run id that reports "restored" must carry the
            // outcome's version; once one is found, the run record's own version is no longer
            // compared.
            for (const JournalRecord &record : records) {
                if (record.kind == QLatin1String("restore") && record.values("run id").value(0) == out.runId
                    && record.values("restore").value(0) == QLatin1String("restored")) {
                    EXPECT_EQ(record.values("data version").value(0), out.versionNow) << "the outcome says it too";
                    restored = true;
                }
            }
            // Skipped when no version could be read again (versionNow is empty) or when the
            // register update failed; the value is trimmed before comparing.
            if (!now.isEmpty() && !registerFailed) {
                EXPECT_EQ(TrimText(GetADOConn()
                                       ->GetValueFromSQL(QStringLiteral("Select VersionNo From MorvexSystem..Account "
                                                                        "Where AccName = '%1'")
                                                             .arg(out.name))
                                       .toString()),
                          now)
                    << "the register agrees with the version read again";
            }
            // A single run's refusal by a check is its box alone; everything else is journalled once, whole.
            const bool journalled = c.operation == Operation::Many ? !out.reason.contains(QStringLiteral("没有开始"))
                                                                   : out.endedAt >= AccountSetOutcome::Preflight;
            qsizetype runs = 0;
            // Counts the run records naming this database and checks that each holds exactly one
            // outcome.
            for (const JournalRecord &record : records) {
                if (record.kind != QLatin1String("run") || record.values("database").value(0) != out.name)
                    continue;
                ++runs;
                EXPECT_EQ(record.values("outcome").size(), 1);
                if (!restored) {
                    EXPECT_EQ(record.values("data version").value(0), out.versionNow);
                }
                // A record says "succeeded" exactly when the outcome is Upgraded.
                EXPECT_EQ(record.values("outcome").value(0) == QLatin1String("succeeded"),
                          out.kind == AccountSetOutcome::Upgraded);
            }
            EXPECT_EQ(runs, journalled ? 1 : 0);
            bool batchRan = false;
            // Script steps are named after their files, which begin with "Update", so any such
            // step means a batch was sent.
            for (const QString &step : stepsOf(out.name))
                batchRan = batchRan || step.startsWith(QStringLiteral("Update"));
            // Only single runs and repairs can offer the way back; a second question from the
            // front end is taken to be that offer.
            if (c.operation != Operation::Many) {
                const bool offered = frontEnd.questions.size() > 1;
                EXPECT_EQ(offered, c.backup && out.kind == AccountSetOutcome::Failed && batchRan)
                    << "the way back is offered exactly when a batch had run";
            }
        }
    }

    // A fresh temporary directory per test, where the configuration, the scripts and the server's
    // backup folder live.
    TempEnvironment env;
    // Optional, so start can build the server once the case's scenario is known.
    std::optional<SimServer> sim;
    // Filled by start and handed to every AccountSetUpgrade and FindUpdateStep call in the test.
    TUpdateFileList catalogue;
    // The size of the server log when start ended; stepsOf reads only later entries.
    qsizetype logStart = 0;
};

TEST_P(AccountSetUpgradeTest, TakesEachStepInOrderAndEndsAsItShould)
{
    const Case &c = GetParam();
    start(c);
    RecordingFrontEnd frontEnd;
    frontEnd.answers = c.answers;
    frontEnd.stop = c.stop;
    // The callback runs on the stopper thread, waits until the server holds a batch and fails the
    // test if it never does.
    if (c.stop.onceHeld)
        frontEnd.stop.held = [this] { EXPECT_TRUE(sim->waitUntilHeld()); };
    // Every call below goes through the same front end, so events collect across the whole
    // operation.
    AccountSetUpgrade upgrade(catalogue, frontEnd);
    QList<AccountSetUpgrade::Account> accounts;
    for (const auto &[name, version] : c.accounts)
        accounts.append({ name, version });
    QList<AccountSetOutcome> outcomes;
    switch (c.operation) {
    case Operation::One:
        // Only the first account is used; the dereference needs the target to be a catalogue step.
        outcomes << upgrade.UpgradeOne(accounts.first(), *FindUpdateStep(catalogue, c.target.toDouble()));
        break;
    case Operation::Many:
        // Only the outcomes of the RunResult are checked here.
        outcomes = upgrade.UpgradeMany(accounts, *FindUpdateStep(catalogue, c.target.toDouble())).outcomes;
        break;
    case Operation::Repair:
        // A repair takes no target: it runs the step of the account's own version.
        outcomes << upgrade.Repair(accounts.first());
        break;
    }

    // Only the account sets the case lists are compared; others may receive anything.
    for (auto it = c.steps.begin(); it != c.steps.end(); ++it)
        EXPECT_EQ(stepsOf(it.key()), it.value()) << it.key().toStdString();
    EXPECT_EQ(frontEnd.events, c.events);
    // Asserted so the loop below never indexes past either list.
    ASSERT_EQ(outcomes.size(), c.outcomes.size());
    for (qsizetype i = 0; i < outcomes.size(); ++i) {
        SCOPED_TRACE(outcomes[i].name.toStdString());
        const Expected &e = c.outcomes[i];
        EXPECT_EQ(outcomes[i].kind, e.kind);
        EXPECT_EQ(outcomes[i].endedAt, e.endedAt);
        // An empty expected reason requires an empty reason; otherwise the outcome's reason only
        // has to begin with it.
        if (e.reason.isEmpty())
            EXPECT_EQ(outcomes[i].reason, QString());
        else
            EXPECT_TRUE(outcomes[i].reason.startsWith(e.reason)) << outcomes[i].reason.toStdString();
        // kSilent requires an empty message; an empty expectation accepts any message; any other
        // text must begin the message.
        if (e.message == kSilent)
            EXPECT_EQ(outcomes[i].message, QString());
        else
            EXPECT_TRUE(e.message.isEmpty() || outcomes[i].message.startsWith(e.message))
                << outcomes[i].message.toStdString();
        EXPECT_TRUE(outcomes[i].message.contains(e.says)) << outcomes[i].message.toStdString();
        EXPECT_EQ(outcomes[i].versionNow, e.versionNow);
        EXPECT_EQ(outcomes[i].script, e.script);
        EXPECT_EQ(outcomes[i].batch, e.batch);
        EXPECT_EQ(outcomes[i].line, e.line);
        // A backup is taken at the backup step; a stop there leaves it, named, with nothing else done.
        if (outcomes[i].endedAt >= AccountSetOutcome::Chain) {
            EXPECT_EQ(outcomes[i].backupFile.isEmpty(), !c.backup) << outcomes[i].backupFile.toStdString();
        } else if (outcomes[i].endedAt < AccountSetOutcome::Backup) {
            EXPECT_TRUE(outcomes[i].backupFile.isEmpty()) << outcomes[i].backupFile.toStdString();
        }
    }
    expectTheTruthHolds(c, outcomes, frontEnd);
    // A way back offered: the run's record is in the journal before its question, and the way back's own record
    // follows under the same run id.
    if (c.operation != Operation::Many && frontEnd.questions.size() > 1) {
        // Record lines read "run id: " followed by the id; this line is counted in the journal
        // below.
        const QString runId = QStringLiteral("run id: ") + outcomes.first().runId;
        EXPECT_FALSE(outcomes.first().runId.isEmpty());
        // The last question is the way back, and the journal read as it was asked must already
        // hold the failed run.
        EXPECT_TRUE(frontEnd.journalAtQuestion.last().contains(runId)) << "written before the question";
        EXPECT_TRUE(frontEnd.journalAtQuestion.last().contains(QStringLiteral("outcome: failed")));
        QFile journal(RunJournal::fileFor(QDateTime::currentDateTime()));
        ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(journal.readAll());
        // One run record and one restore record, each naming the same run id once: two lines in
        // all.
        EXPECT_EQ(text.count(QStringLiteral("== run\n")), 1);
        EXPECT_EQ(text.count(QStringLiteral("== restore\n")), 1);
        EXPECT_EQ(text.count(runId + u'\n'), 2) << text.toStdString();
    }
}

using K = AccountSetOutcome;
// The front end's calls for a plain single upgrade that succeeds: the question, the wait and its
// end, the list refresh and the end of the set.
const QStringList kSuccess { "confirm", "wait", "end-wait", "list", "ended" };
// A one-second command time limit, so that a statement the server holds ends in a time-out.
const QStringList kOneSecond { QStringLiteral("CommandTimeout=1") };
// The time-out text that outcomes and questions are expected to contain when the limit is one
// second.
const QString kTimedOut = QStringLiteral("数据库操作超时（1 秒）");

// Holds a matching statement for 4000 in the server's unit; with kOneSecond the cases expect that
// hold to end in a time-out.
QJsonObject hold(const QString &match)
{
    return QJsonObject { { QStringLiteral("match"), match }, { QStringLiteral("hold"), 4000 } };
}
// Drops the connection when a matching statement arrives, so the tool sees the connection lost.
QJsonObject drop(const QString &match)
{
    return QJsonObject { { QStringLiteral("match"), match }, { QStringLiteral("disconnect"), true } };
}

// The refusal text that CheckAccountSetProduct returns for a database of another product code.
const QString kNotOurs = QStringLiteral("你连接的不是TalvanePellanorMorvex系列的账套，请选择正确的账套。");

// The catalogue's examples, every refusal and every failure ending of one account set, a run over several and the
// repair: the statements each account set received, the front end's calls and the outcome.
INSTANTIATE_TEST_SUITE_P(
    Steps, AccountSetUpgradeTest,
    ::testing::Values(
        Case { "from_13_5_to_16_5_checks_the_outsourcing_bills_and_never_sets_the_level",
               Operation::One,
               { { "Acct", "13.5" } },
               "16.5",
               {},
               true,
               {},
               {},
               { { "Acct",
                   { "product", "outsourcing", "backup", "UpdateSimple140.sql", "UpdateSimple145.sql",
                     "UpdateSimple148.sql", "UpdateSimple151.sql", "UpdateSimple155.sql", "UpdateSimple158.sql",
                     "UpdateSimple160.sql", "UpdateFull165.sql", "register", "version" } } },
               { { K::Upgraded, K::Done, "", "升级完成，已成功将账套【Acct】升级成为16.5的账套。", "16.5" } },
               kSuccess },
        Case { "from_12_0_to_14_0_checks_the_unaudited_bills_and_sets_the_level_before_14_and_after",
               Operation::One,
               { { "Acct", "12.0" } },
               "14.0",
               {},
               false,
               {},
               {},
               { { "Acct",
                   { "product", "unaudited", "UpdateSimple130.sql", "UpdateSimple135.sql", "level 90",
                     "UpdateFull140.sql", "level 90", "register", "version" } } },
               { { K::Upgraded, K::Done, "", "升级完成", "14.0" } },
               kSuccess },
        Case { "from_13_0_to_14_5_sets_the_level_before_each_step_from_14_and_once_after",
               Operation::One,
               { { "Acct", "13.0" } },
               "14.5",
               {},
               false,
               {},
               {},
               { { "Acct",
                   { "product", "UpdateSimple135.sql", "level 90", "UpdateSimple140.sql", "level 90",
                     "UpdateFull145.sql", "level 90", "register", "version" } } },
               { { K::Upgraded, K::Done, "", "升级完成", "14.5" } },
               kSuccess },
        Case { "from_16_0_to_17_0_passes_16_5_without_its_check",
               Operation::One,
               { { "Acct", "16.0" } },
               "17.0",
               {},
               false,
               {},
               {},
               { { "Acct", { "product", "UpdateSimple165.sql", "UpdateFull170.sql", "register", "version" } } },
               { { K::Upgraded, K::Done, "", "升级完成", "17.0" } },
               kSuccess },
        Case { "declined_sends_nothing",
               Operation::One,
               { { "Acct", "13.5" } },
               "16.5",
               {},
               true,
               { false },
               {},
               { { "Acct", {} } },
               { { K::NotUpgraded, K::Confirmation, "没有确认", kSilent, "13.5" } },
               { "confirm" } },
        Case { "another_product_is_refused_with_its_box_text",
               Operation::One,
               { { "Acct", "13.5" } },
               "16.5",
               [](QJsonObject &s) {
                   // The set is rebuilt with product code 681, one of the neighbouring codes that
                   // CheckAccountSetProduct refuses.
                   QJsonArray dbs = s["databases"].toArray();
                   dbs[0] = SampleData::accountSet("Acct", "13.5", 681);
                   s["databases"] = dbs;
               },
               true,
               {},
               {},
               { { "Acct", { "product" } } },
               { { K::NotUpgraded, K::Checks, "不是TalvanePellanorMorvex系列的账套", kNotOurs, "13.5" } },
               { "confirm", "ended" } },
        Case {
            "unaudited_bills_below_13_are_refused",
            Operation::One,
            { { "Acct", "12.9" } },
            "13.5",
            [](QJsonObject &s) {
                // An unaudited bill is added to the first set, the version 12.9 set that the
                // unaudited-bill check applies to.
                QJsonArray dbs = s["databases"].toArray();
                QJsonObject db = dbs[0].toObject();
                db.insert("unauditedBills", QJsonObject { { "DlyNdxGX", 1 } });
                dbs[0] = db;
                s["databases"] = dbs;
            },
            true,
            {},
            {},
            { { "Acct", { "product", "unaudited" } } },
            { { K::NotUpgraded, K::Checks, "还有未审核的单据", "账套【Acct】中还有未审核的单据，不能继续。", "12.9" } },
            { "confirm", "ended" } },
        Case { "outsourcing_bills_refuse_the_target_16_5",
               Operation::One,
               { { "Acct", "16.0" } },
               "16.5",
               [](QJsonObject &s) {
                   // A simple outsourcing bill is added, which the 16.5 target checks for.
                   QJsonArray dbs = s["databases"].toArray();
                   QJsonObject db = dbs[0].toObject();
                   db.insert("outsourcingBills", QJsonObject { { "DlyNdx", QJsonArray { 213 } } });
                   dbs[0] = db;
                   s["databases"] = dbs;
               },
               true,
               {},
               {},
               { { "Acct", { "product", "outsourcing" } } },
               { { K::NotUpgraded, K::Checks, "有简单委外加工单据",
                   "16.5版本暂不支持简单委外加工，请删除账套【Acct】中的简单委外加工单据后再升级。", "16.0" } },
               { "confirm", "ended" } },
        Case { "a_bill_query_the_server_refuses_fails_the_account_set_before_anything_changes",
               Operation::One,
               { { "Acct", "12.5" } },
               "13.5",
               [](QJsonObject &s) { s["faults"] = QJsonArray { fault("draft = 4", "单据表损坏") }; },
               true,
               {},
               {},
               { { "Acct", { "product", "unaudited" } } },
               { { K::Failed, K::Checks, "检查单据时出错：", "", "12.5" } },
               { "confirm", "ended" } },
        Case { "a_script_missing_in_the_chain_stops_it_before_the_backup",
               Operation::One,
               { { "Acct", "13.5" } },
               "15.1",
               {},
               true,
               {},
               { "UpdateSimple145.sql" },
               { { "Acct", { "product", "version" } } },
               { { K::Failed, K::Preflight, "升级账套发生未知错误", "升级账套发生未知错误，请重启系统后再进行尝试。\n",
                   "13.5" } },
               { "confirm", "wait", "end-wait", "ended" } },
        Case { "a_refused_backup_changes_nothing",
               Operation::One,
               { { "Acct", "13.5" } },
               "14.0",
               [](QJsonObject &s) { s["faults"] = QJsonArray { fault("^BACKUP DATABASE", "磁盘已满") }; },
               true,
               {},
               {},
               { { "Acct", { "product", "backup", "version" } } },
               { { K::NotUpgraded, K::Backup, "备份账套【Acct】失败", "备份账套【Acct】失败", "13.5" } },
               { "confirm", "wait", "end-wait", "ended" } },
        Case { "a_failing_batch_tells_where_and_the_version_now_then_offers_the_way_back",
               Operation::One,
               { { "Acct", "13.5" } },
               "16.0",
               [](QJsonObject &s) { s["faults"] = QJsonArray { fault("Subvalue = '15.1'", "单据表缺少列") }; },
               true,
               { true, false },
               {},
               { { "Acct",
                   { "product", "backup", "UpdateSimple140.sql", "UpdateSimple145.sql", "UpdateSimple148.sql",
                     "UpdateSimple151.sql", "version", "register" } } },
               { { K::Failed, K::Chain, "脚本 UpdateSimple151.sql 第 2 批", "脚本 UpdateSimple151.sql 第 2 批", "14.8",
                   "UpdateSimple151.sql", 2, 3 } },
               { "confirm", "wait", "end-wait", "list", "ended", "confirm" } },
        Case { "the_way_back_taken_restores_the_backup_and_says_so",
               Operation::One,
               { { "Acct", "13.5" } },
               "14.5",
               [](QJsonObject &s) { s["faults"] = QJsonArray { fault("Subvalue = '14.5'", "单据表缺少列") }; },
               true,
               { true, true },
               {},
               { { "Acct",
                   { "product", "backup", "UpdateSimple140.sql", "UpdateFull145.sql", "version", "register", "restore",
                     "version", "register" } } },
               // The outcome stands at the version the way back left.
               { { K::Failed, K::Chain, "脚本 UpdateFull145.sql 第 2 批", "", "13.5", "UpdateFull145.sql", 2, 3,
                   "账套【Acct】现在的数据版本为 14.0" } },
               { "confirm", "wait", "end-wait", "list", "ended", "confirm", "wait", "end-wait", "list", "tell:0" } },
        Case {
            "a_register_that_cannot_be_updated_still_ends_in_success_with_a_warning",
            Operation::One,
            { { "Acct", "16.0" } },
            "16.5",
            [](QJsonObject &s) { s["faults"] = QJsonArray { fault("P_Gbl_UpdateSysAccountVersion", "登记表被锁定") }; },
            false,
            {},
            {},
            { { "Acct", { "product", "outsourcing", "UpdateFull165.sql", "register", "version" } } },
            { { K::Upgraded, K::Done, "系统数据库中的登记信息未能更新", "升级完成", "16.5" } },
            kSuccess },
        Case { "a_script_cut_short_by_nuls_ends_the_chain_below_its_target_and_fails_with_the_way_back",
               Operation::One,
               { { "Acct", "16.0" } },
               "16.5",
               {},
               true,
               { true, false },
               {},
               { { "Acct",
                   { "product", "outsourcing", "backup", "UpdateFull165.sql", "register", "version", "version",
                     "register" } } },
               { { K::Failed, K::Done, "脚本已全部执行，但读回的数据版本不是要达到的版本", "", "16.0" } },
               { "confirm", "wait", "end-wait", "list", "ended", "confirm" },
               { { "UpdateFull165.sql", QByteArray("-- UpdateFull165.sql\r\nGO\r\n") + QByteArray(64, '\0') } } },
        Case { "a_version_that_cannot_be_read_after_a_complete_chain_is_said_and_it_stays_a_success",
               Operation::One,
               { { "Acct", "16.0" } },
               "16.5",
               [](QJsonObject &s) {
                   // The ^ anchors the pattern to the start of the statement, so only the version
                   // read beginning with this Select fails.
                   s["faults"] = QJsonArray { fault("^Select Subvalue From T_Gbl_SysdataCw", "表被锁定") };
               },
               false,
               {},
               {},
               { { "Acct", { "product", "outsourcing", "UpdateFull165.sql", "register", "version" } } },
               { { K::Upgraded, K::Done, "现在的数据版本无法读取", "升级完成", "" } },
               kSuccess },
        Case { "the_level_held_past_the_time_limit_mid_chain_fails_with_the_time_out_the_version_and_the_way_back",
               Operation::One,
               { { "Acct", "13.0" } },
               "14.0",
               [](QJsonObject &s) { s["faults"] = QJsonArray { hold("sp_dbcmptlevel") }; },
               true,
               { true, false },
               {},
               { { "Acct", { "product", "backup", "UpdateSimple135.sql", "level 90", "version", "register" } } },
               { { K::Failed, K::Chain, "执行 EXEC sp_dbcmptlevel [Acct], 90 时出错：" + kTimedOut, "", "13.5", "", 0,
                   0, "账套【Acct】现在的数据版本为 13.5，未能升级到 14.0。" } },
               { "confirm", "wait", "end-wait", "list", "ended", "confirm" },
               {},
               kOneSecond },
        Case { "the_connection_lost_at_the_level_fails_and_reads_the_version_on_a_new_connection",
               Operation::One,
               { { "Acct", "13.0" } },
               "14.0",
               [](QJsonObject &s) { s["faults"] = QJsonArray { drop("sp_dbcmptlevel") }; },
               true,
               { true, false },
               {},
               {},
               { { K::Failed, K::Chain, "执行 EXEC sp_dbcmptlevel [Acct], 90 时出错：与数据库服务器的连接已断开", "",
                   "13.5", "", 0, 0, "账套【Acct】现在的数据版本为 13.5，未能升级到 14.0。" } },
               { "confirm", "wait", "end-wait", "list", "ended", "confirm" } },
        Case { "the_register_held_after_a_complete_chain_is_a_time_out_not_a_warning",
               Operation::One,
               { { "Acct", "16.0" } },
               "16.5",
               [](QJsonObject &s) { s["faults"] = QJsonArray { hold("P_Gbl_UpdateSysAccountVersion") }; },
               true,
               { true, false },
               {},
               { { "Acct",
                   { "product", "outsourcing", "backup", "UpdateFull165.sql", "register", "version", "register" } } },
               { { K::Failed, K::Done, "执行 Exec MorvexSystem..P_Gbl_UpdateSysAccountVersion 时出错：" + kTimedOut, "",
                   "16.5", "", 0, 0, "登记信息未能更新" } },
               { "confirm", "wait", "end-wait", "list", "ended", "confirm" },
               {},
               kOneSecond },
        Case { "the_version_read_held_after_a_complete_chain_says_the_time_out_and_stays_a_success",
               Operation::One,
               { { "Acct", "16.0" } },
               "16.5",
               [](QJsonObject &s) { s["faults"] = QJsonArray { hold("^Select Subvalue From T_Gbl_SysdataCw") }; },
               false,
               {},
               {},
               { { "Acct", { "product", "outsourcing", "UpdateFull165.sql", "register", "version" } } },
               { { K::Upgraded, K::Done, "现在的数据版本无法读取", "升级完成", "", "", 0, 0, kTimedOut } },
               kSuccess,
               {},
               kOneSecond },
        Case { "several_a_bill_check_held_fails_that_set_with_its_version_and_the_run_goes_on",
               Operation::Many,
               { { "A", "12.5" }, { "B", "13.0" } },
               "13.5",
               [](QJsonObject &s) { s["faults"] = QJsonArray { hold("draft = 4") }; },
               false,
               {},
               {},
               { { "A", { "product", "unaudited", "version" } },
                 { "B", { "product", "UpdateFull135.sql", "level 90", "register", "version" } } },
               { { K::Failed, K::Checks, kTimedOut, "", "12.5" }, { K::Upgraded, K::Done, "", "", "13.5" } },
               { "confirm", "wait", "ended", "ended", "end-wait" },
               {},
               kOneSecond },
        Case { "several_go_on_past_a_refusal_and_a_failure_and_ask_once",
               Operation::Many,
               { { "A", "16.0" }, { "B", "11.0" }, { "C", "16.0" }, { "D", "17.5" } },
               "17.5",
               [](QJsonObject &s) {
                   // The second account set to reach 17.0 fails there.
                   s["faults"] = QJsonArray { QJsonObject { { "match", "Subvalue = '17.0'" },
                                                            { "error", "单据表缺少列" },
                                                            { "number", 50000 },
                                                            { "from", 2 } } };
               },
               true,
               {},
               {},
               { { "A",
                   { "product", "backup", "UpdateSimple165.sql", "UpdateSimple170.sql", "UpdateFull175.sql", "register",
                     "version" } },
                 { "B", {} },
                 { "C", { "product", "backup", "UpdateSimple165.sql", "UpdateSimple170.sql", "version", "register" } },
                 { "D", {} } },
               { { K::Upgraded, K::Done, "", "", "17.5" },
                 { K::NotUpgraded, K::Checks, "版本低于 12.0，不能升级", "", "11.0" },
                 { K::Failed, K::Chain, "脚本 UpdateSimple170.sql 第 2 批", "", "16.5", "UpdateSimple170.sql", 2, 3 },
                 { K::NotUpgraded, K::Checks, "已是 17.5 或更高的版本", "", "17.5" } },
               { "confirm", "wait", "ended", "ended", "ended", "ended", "end-wait" } },
        Case { "several_a_bill_query_refused_fails_that_set_and_the_run_goes_on",
               Operation::Many,
               { { "A", "12.5" }, { "B", "13.0" } },
               "13.5",
               [](QJsonObject &s) { s["faults"] = QJsonArray { fault("draft = 4", "单据表损坏") }; },
               false,
               {},
               {},
               { { "A", { "product", "unaudited" } },
                 { "B", { "product", "UpdateFull135.sql", "level 90", "register", "version" } } },
               { { K::Failed, K::Checks, "检查单据时出错：", "", "12.5" }, { K::Upgraded, K::Done, "", "", "13.5" } },
               { "confirm", "wait", "ended", "ended", "end-wait" } },
        Case { "several_a_script_that_cannot_be_read_stops_the_run_before_anything_is_sent",
               Operation::Many,
               { { "A", "16.0" }, { "B", "16.0" } },
               "17.5",
               {},
               true,
               {},
               { "UpdateSimple170.sql" },
               { { "A", {} }, { "B", {} } },
               {},
               { "confirm", "wait", "end-wait" } },
        // The stops, at each step: none undoes a finished chain, none names a batch never sent, and only a stop
        // after some batch ran leaves the set failed with the way back.
        Case { "several_a_stop_as_a_set_starts_ends_it_unchanged_before_its_backup_and_begins_no_other",
               Operation::Many,
               { { "A", "16.0" }, { "B", "16.0" } },
               "17.5",
               {},
               true,
               {},
               {},
               { { "A", { "product", "version" } }, { "B", {} } },
               { { K::NotUpgraded, K::Preflight, "已被用户停止", "已被用户停止，账套【A】没有任何改动。", "16.0" },
                 { K::NotUpgraded, K::Confirmation, "已停止，没有开始", kSilent, "16.0" } },
               { "confirm", "wait", "ended", "end-wait" },
               {},
               {},
               { StopAt::AccountStarts, "0" } },
        Case { "a_stop_during_the_backup_leaves_the_set_unchanged_with_its_backup_and_no_way_back",
               Operation::One,
               { { "Acct", "16.0" } },
               "17.5",
               {},
               true,
               {},
               {},
               { { "Acct", { "product", "backup", "version" } } },
               { { K::NotUpgraded, K::Chain, "已被用户停止", "已被用户停止，账套【Acct】没有任何改动。", "16.0" } },
               { "confirm", "wait", "end-wait", "ended" },
               {},
               {},
               { StopAt::During, "正在备份账套" } },
        Case { "a_stop_while_the_first_script_is_read_names_no_batch_and_leaves_the_set_unchanged",
               Operation::One,
               { { "Acct", "16.0" } },
               "17.5",
               {},
               true,
               {},
               {},
               { { "Acct", { "product", "backup", "version" } } },
               { { K::NotUpgraded, K::Chain, "已被用户停止", "已被用户停止，账套【Acct】没有任何改动。", "16.0" } },
               { "confirm", "wait", "end-wait", "ended" },
               {},
               {},
               { StopAt::Before, "正在执行 UpdateSimple165.sql" } },
        Case { "a_stop_between_scripts_fails_with_the_version_the_finished_scripts_left_and_the_way_back",
               Operation::One,
               { { "Acct", "16.0" } },
               "17.5",
               {},
               true,
               { true, false },
               {},
               { { "Acct", { "product", "backup", "UpdateSimple165.sql", "version", "register" } } },
               { { K::Failed, K::Chain, "升级已被用户停止",
                   "升级已被用户停止：之前的脚本已全部执行，UpdateSimple170.sql 没有开始执行。", "16.5", "", 0, 0,
                   "账套【Acct】现在的数据版本为 16.5，未能升级到 17.5。" } },
               { "confirm", "wait", "end-wait", "list", "ended", "confirm" },
               {},
               {},
               { StopAt::After, "正在执行 UpdateSimple165.sql" } },
        Case { "a_stop_while_a_later_script_is_read_names_no_batch_and_tells_what_the_earlier_ones_left",
               Operation::One,
               { { "Acct", "16.0" } },
               "17.5",
               {},
               true,
               { true, false },
               {},
               { { "Acct", { "product", "backup", "UpdateSimple165.sql", "version", "register" } } },
               { { K::Failed, K::Chain, "脚本的执行已被用户停止。", "脚本的执行已被用户停止。\n", "16.5",
                   "UpdateSimple170.sql", 0, 0, "账套【Acct】现在的数据版本为 16.5，未能升级到 17.5。" } },
               { "confirm", "wait", "end-wait", "list", "ended", "confirm" },
               {},
               {},
               { StopAt::Before, "正在执行 UpdateSimple170.sql" } },
        Case { "a_stop_during_a_held_batch_cancels_it_and_fails_at_that_batch_with_the_way_back",
               Operation::One,
               { { "Acct", "16.0" } },
               "17.5",
               [](QJsonObject &s) {
                   // A hold given as true rather than a duration keeps the batch held until the
                   // stop requested once it is held cancels it.
                   s["faults"] = QJsonArray { QJsonObject { { "match", "Subvalue = '17.5'" }, { "hold", true } } };
               },
               true,
               { true, false },
               {},
               { { "Acct",
                   { "product", "backup", "UpdateSimple165.sql", "UpdateSimple170.sql", "UpdateFull175.sql", "version",
                     "register" } } },
               { { K::Failed, K::Chain, "脚本 UpdateFull175.sql 第 2 批", "脚本 UpdateFull175.sql 第 2 批", "17.0",
                   "UpdateFull175.sql", 2, 3, "脚本的执行已被用户停止。" } },
               { "confirm", "wait", "end-wait", "list", "ended", "confirm" },
               {},
               {},
               { StopAt::During, "正在执行 UpdateFull175.sql", true } },
        Case { "a_stop_confirmed_after_the_last_batch_finished_leaves_the_success",
               Operation::One,
               { { "Acct", "16.0" } },
               "17.5",
               {},
               true,
               {},
               {},
               { { "Acct",
                   { "product", "backup", "UpdateSimple165.sql", "UpdateSimple170.sql", "UpdateFull175.sql", "register",
                     "version" } } },
               { { K::Upgraded, K::Done, "", "升级完成，已成功将账套【Acct】升级成为17.5的账套。", "17.5" } },
               kSuccess,
               {},
               {},
               { StopAt::After, "正在执行 UpdateFull175.sql" } },
        Case { "a_repair_stopped_after_its_last_batch_is_a_repair_done",
               Operation::Repair,
               { { "Acct", "14.8" } },
               "",
               {},
               true,
               {},
               {},
               { { "Acct", { "product", "backup", "UpdateFull148.sql", "register", "version" } } },
               { { K::Upgraded, K::Done, "", "账套修复完成，已成功修复账套【Acct】。", "14.8" } },
               { "confirm", "wait", "end-wait", "ended" },
               {},
               {},
               { StopAt::After, "正在执行 UpdateFull148.sql" } },
        Case { "the_backup_folder_read_held_past_the_limit_is_a_time_out_and_nothing_changes",
               Operation::One,
               { { "Acct", "13.5" } },
               "14.0",
               [](QJsonObject &s) { s["faults"] = QJsonArray { hold("xp_instance_regread") }; },
               true,
               {},
               {},
               { { "Acct", { "product", "version" } } },
               { { K::NotUpgraded, K::Backup, "备份账套【Acct】失败，账套没有任何改动。",
                   "备份账套【Acct】失败，账套没有任何改动。\n执行 master.dbo.xp_instance_regread … N'BackupDirectory' "
                   "时出错：\n"
                       + kTimedOut,
                   "13.5" } },
               { "confirm", "wait", "end-wait", "ended" },
               {},
               kOneSecond },
        Case { "several_a_server_lost_mid_run_ends_it_and_the_sets_not_begun_are_not_failures",
               Operation::Many,
               { { "A", "16.0" }, { "B", "16.0" }, { "C", "16.0" } },
               "17.5",
               [](QJsonObject &s) {
                   // B's product check is the server's last answer to a new connection: its scripts cannot connect.
                   s["faults"] = QJsonArray { QJsonObject {
                       { "match", "Subname in \\('version2'\\)" }, { "stop", true }, { "from", 2 } } };
               },
               false,
               {},
               {},
               { { "A",
                   { "product", "UpdateSimple165.sql", "UpdateSimple170.sql", "UpdateFull175.sql", "register",
                     "version" } },
                 { "B", { "product" } },
                 { "C", {} } },
               { { K::Upgraded, K::Done, "", "", "17.5" },
                 { K::NotUpgraded, K::Confirmation, "服务器无法连接，没有开始", "", "16.0" },
                 { K::NotUpgraded, K::Confirmation, "服务器无法连接，没有开始", kSilent, "16.0" } },
               { "confirm", "wait", "ended", "ended", "end-wait" } },
        Case { "the_connection_lost_during_a_batch_fails_there_with_the_version_read_on_the_shared_connection",
               Operation::One,
               { { "Acct", "16.0" } },
               "17.5",
               [](QJsonObject &s) { s["faults"] = QJsonArray { drop("Subvalue = '17.0'") }; },
               true,
               { true, false },
               {},
               { { "Acct",
                   { "product", "backup", "UpdateSimple165.sql", "UpdateSimple170.sql", "version", "register" } } },
               { { K::Failed, K::Chain, "脚本 UpdateSimple170.sql 第 2 批", "脚本 UpdateSimple170.sql 第 2 批", "16.5",
                   "UpdateSimple170.sql", 2, 3, "账套【Acct】现在的数据版本为 16.5，未能升级到 17.5。" } },
               { "confirm", "wait", "end-wait", "list", "ended", "confirm" } },
        Case {
            "the_connection_lost_at_the_register_after_a_complete_chain_fails_with_the_target_reached_and_the_way_back",
            Operation::One,
            { { "Acct", "16.0" } },
            "16.5",
            [](QJsonObject &s) { s["faults"] = QJsonArray { drop("P_Gbl_UpdateSysAccountVersion") }; },
            true,
            { true, false },
            {},
            {},
            { { K::Failed, K::Done,
                "执行 Exec MorvexSystem..P_Gbl_UpdateSysAccountVersion 时出错：与数据库服务器的连接已断开", "", "16.5",
                "", 0, 0, "账套【Acct】现在的数据版本为 16.5，脚本已全部执行。" } },
            { "confirm", "wait", "end-wait", "list", "ended", "confirm" } },
        Case { "a_way_back_that_fails_part_way_is_told_and_completes_the_record_with_the_version_the_run_left",
               Operation::One,
               { { "Acct", "13.5" } },
               "14.5",
               [](QJsonObject &s) {
                   // The 14.5 batch fails, and the restore offered afterwards fails part way; the
                   // outcome keeps the 14.0 version that the run left.
                   s["faults"]
                       = QJsonArray { fault("Subvalue = '14.5'", "单据表缺少列"),
                                      QJsonObject { { "match", "^RESTORE DATABASE" }, { "restoreFails", true } } };
               },
               true,
               { true, true },
               {},
               { { "Acct",
                   { "product", "backup", "UpdateSimple140.sql", "UpdateFull145.sql", "version", "register",
                     "restore" } } },
               { { K::Failed, K::Chain, "脚本 UpdateFull145.sql 第 2 批", "", "14.0", "UpdateFull145.sql", 2, 3 } },
               { "confirm", "wait", "end-wait", "list", "ended", "confirm", "wait", "end-wait", "tell:2" } },
        Case { "the_repair_runs_the_full_script_of_its_own_version_alone",
               Operation::Repair,
               { { "Acct", "14.8" } },
               "",
               {},
               true,
               {},
               {},
               { { "Acct", { "product", "backup", "UpdateFull148.sql", "register", "version" } } },
               { { K::Upgraded, K::Done, "", "账套修复完成，已成功修复账套【Acct】。", "14.8" } },
               { "confirm", "wait", "end-wait", "ended" } },
        Case { "a_repair_of_a_version_without_a_step_runs_nothing_and_says_nothing",
               Operation::Repair,
               { { "Acct", "14.2" } },
               "",
               {},
               true,
               {},
               {},
               { { "Acct", { "product" } } },
               { { K::NotUpgraded, K::Preflight, "没有此版本的修复脚本", kSilent, "14.2" } },
               { "confirm", "wait", "end-wait", "ended" } }),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// A stop asked for while one account set runs lets it finish and begins no other.
TEST_F(AccountSetUpgradeTest, AStopEndsARunOverSeveralBetweenAccountSets)
{
    // Only the first six fields are given; start needs no adjust, faults or extra configuration
    // here.
    Case c { "stop", Operation::Many, { { "A", "16.0" }, { "B", "16.0" }, { "C", "16.0" } }, "17.5", {}, false };
    start(c);
    RecordingFrontEnd frontEnd;
    // With 2, stopRequested turns true once B has started, so B still runs its whole chain and C
    // is never begun.
    frontEnd.stopBeforeAccount = 2;
    // The RunResult carries the outcomes and the journal path, both checked below.
    const AccountSetUpgrade::RunResult run
        = AccountSetUpgrade(catalogue, frontEnd)
              .UpgradeMany({ { "A", "16.0" }, { "B", "16.0" }, { "C", "16.0" } }, *FindUpdateStep(catalogue, 17.5));
    // The statements of a whole run from 16.0 to 17.5 without a backup, as A and B each receive
    // them.
    const QStringList whole { "product", "UpdateSimple165.sql", "UpdateSimple170.sql", "UpdateFull175.sql", "register",
                              "version" };
    EXPECT_EQ(stepsOf("A"), whole);
    EXPECT_EQ(stepsOf("B"), whole);
    EXPECT_TRUE(stepsOf("C").isEmpty());
    ASSERT_EQ(run.outcomes.size(), 3);
    // B's outcome reads as a success, and C's as not upgraded, stopped and never begun.
    EXPECT_EQ(run.outcomes[1].outcomeText(), QStringLiteral("成功"));
    EXPECT_EQ(run.outcomes[2].outcomeText(), QStringLiteral("未升级（已停止，没有开始）"));
    // A run over several sets names the journal it wrote.
    EXPECT_FALSE(run.journalPath.isEmpty());
}

// A login that may back up but not restore (db_owner of the set, not its owner, no server role) is told so in the
// one question before anything changes; a failure then offers no way back it could not take, and says so. Over
// several sets, the one question names only the sets it could not put back.
TEST_F(AccountSetUpgradeTest, ALoginThatCannotRestoreIsToldBeforeAnythingChanges)
{
    // Makes the login "dbo" the owner of B, the second set, and gives it db_owner in A, B and the
    // system database with no server roles.
    const auto asDbOwner = [](QJsonObject &s) {
        QJsonArray dbs = s["databases"].toArray();
        QJsonObject owned = dbs[1].toObject();
        owned.insert("owner", "dbo");
        dbs[1] = owned;
        s["databases"] = dbs;
        QJsonArray logins = s["logins"].toArray();
        logins.append(QJsonObject {
            { "name", "dbo" },
            { "password", kPassword },
            { "roles", QJsonArray {} },
            { "databases",
              QJsonObject { { "A", "db_owner" }, { "B", "db_owner" }, { "MorvexSystem", "db_owner" } } } });
        s["logins"] = logins;
        // The 17.0 step fails, so a run on A from 16.0 stops at version 16.5 after
        // UpdateSimple165.sql has run.
        s["faults"] = QJsonArray { fault("Subvalue = '17.0'", "单据表缺少列") };
    };
    // A single run on A; B is built too so the later run over several sets can use it.
    Case c { "rights", Operation::One, { { "A", "16.0" }, { "B", "16.0" } }, "17.5", asDbOwner, true };
    // The backup folder is given in the configuration and points at the server's backup folder
    // under the temporary root.
    c.config = { QStringLiteral("BackupFolder=") + env.root() + QStringLiteral("/server-backup") };
    start(c);
    // Saved after start so that every run below connects as the dbo login rather than sa.
    SaveConnectionString(
        { QStringLiteral("127.0.0.1"), QStringLiteral("master"), QStringLiteral("dbo"), kPassword, "False" });
    const TUpdateFileInfo &target = *FindUpdateStep(catalogue, 17.5);
    // The text for A that must appear in the question and in the failure message.
    const QString noWayBack = AccountBackup::noWayBackText(QStringLiteral("A"));

    // First run: the question is declined, and it must already say that A has no way back.
    RecordingFrontEnd declined;
    declined.answers = { false };
    EXPECT_EQ(AccountSetUpgrade(catalogue, declined).UpgradeOne({ "A", "16.0" }, target).kind, K::NotUpgraded);
    ASSERT_EQ(declined.questions.size(), 1);
    EXPECT_TRUE(declined.questions[0].contains(noWayBack)) << declined.questions[0].toStdString();
    // stepsOf still reads from logStart, so this covers everything this test has sent so far.
    EXPECT_TRUE(stepsOf("A").isEmpty()) << "nothing is sent once the question is declined";

    // Second run: no answers, so the question is accepted and the 17.0 fault fails A at version
    // 16.5.
    RecordingFrontEnd one;
    const AccountSetOutcome failed = AccountSetUpgrade(catalogue, one).UpgradeOne({ "A", "16.0" }, target);
    EXPECT_EQ(failed.kind, K::Failed);
    EXPECT_EQ(failed.versionNow, QStringLiteral("16.5"));
    EXPECT_TRUE(failed.noWayBack);
    EXPECT_TRUE(failed.message.contains(noWayBack)) << failed.message.toStdString();
    // The question count stays at one: no way-back question follows the failure.
    EXPECT_EQ(one.questions.size(), 1) << "no way back is offered that the login could not take";
    for (const QString &step : stepsOf("A"))
        EXPECT_NE(step, QStringLiteral("restore"));

    // B's owner may restore it: the question names A alone.
    RecordingFrontEnd many;
    // The third run declines its one question; A now starts from 16.5, as the failed run left it.
    many.answers = { false };
    const AccountSetUpgrade::RunResult run
        = AccountSetUpgrade(catalogue, many).UpgradeMany({ { "A", "16.5" }, { "B", "16.0" } }, target);
    EXPECT_TRUE(run.declined);
    // Only A, which the login cannot restore, is listed, because it owns B.
    EXPECT_EQ(run.withoutWayBack, QStringList { QStringLiteral("A") });
    ASSERT_EQ(many.questions.size(), 1);
    EXPECT_TRUE(many.questions[0].contains(noWayBack)) << many.questions[0].toStdString();
    // No rights line for B appears in the question.
    EXPECT_FALSE(many.questions[0].contains(QStringLiteral("账套【B】的权限")));
}

// The question's line on the backup folder: a registry read held past the time limit is said as a time-out, never
// as a folder that is not set.
TEST_F(AccountSetUpgradeTest, AFolderReadHeldBeforeTheQuestionIsATimeOutNotAMissingSetting)
{
    // A registry read held past the one-second limit, with backups on, before the question is
    // asked.
    Case c { "slow folder",
             Operation::One,
             { { "Acct", "13.5" } },
             "14.0",
             [](QJsonObject &s) { s["faults"] = QJsonArray { hold("xp_instance_regread") }; },
             true };
    c.config = kOneSecond;
    start(c);
    RecordingFrontEnd frontEnd;
    // The question is declined, so only its text matters and nothing runs after it.
    frontEnd.answers = { false };
    AccountSetUpgrade(catalogue, frontEnd).UpgradeOne({ "Acct", "13.5" }, *FindUpdateStep(catalogue, 14.0));
    ASSERT_EQ(frontEnd.questions.size(), 1);
    const QString &question = frontEnd.questions[0];
    // The question names the registry read that failed and gives the time-out text, not the
    // missing-setting line.
    EXPECT_TRUE(question.contains(QStringLiteral("无法读取备份文件夹：执行 master.dbo.xp_instance_regread")))
        << question.toStdString();
    EXPECT_TRUE(question.contains(kTimedOut)) << question.toStdString();
    EXPECT_FALSE(question.contains(QStringLiteral("没有设置 BackupFolder"))) << question.toStdString();
}

// The chain is the catalogue's: from current (exclusive) to the target step (inclusive), the full script last.
TEST(UpgradeChainTest, RunsTheStepsAboveTheVersionUpToTheTarget)
{
    // The chain is checked directly against the catalogue, with no server involved.
    TUpdateFileList list;
    FillUpdateFileList(list);
    const struct
    {
        double from;
        // The target, looked up with FindUpdateStep; the chain takes the steps above from up to
        // and including it.
        double to;
        QStringList scripts;
    } cases[] = {
        { 13.5, 14.0, { "UpdateFull140.sql" } },
        { 12.8, 13.5, { "UpdateSimple130.sql", "UpdateFull135.sql" } },
        { 16.0, 17.5, { "UpdateSimple165.sql", "UpdateSimple170.sql", "UpdateFull175.sql" } },
        { 17.5, 17.5, {} },
    };
    for (const auto &c : cases) {
        QStringList scripts;
        // Only each step's script name is compared, in chain order.
        for (const TChainStep &step : UpgradeChain(list, c.from, *FindUpdateStep(list, c.to)))
            scripts << step.script;
        EXPECT_EQ(scripts, c.scripts) << c.from << " -> " << c.to;
    }
    // A version with no catalogue step gives nullptr, so callers must check the result before
    // dereferencing it.
    EXPECT_EQ(FindUpdateStep(list, 14.2), nullptr);
}

} // namespace
