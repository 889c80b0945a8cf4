/*
 * Runs the tool from the command line. CommandLineRun::run parses and checks the options, creates
 * the front end, installs a Ctrl+C handler, then logs in, prepares the system database if needed,
 * and carries out the one chosen action: list, upgrade, repair or sync. Any step can end the run
 * early by throwing Stop with an exit code, which run returns. Server, tool and other exceptions
 * raised after parsing are printed and mapped to exit codes. CommandLineFrontEnd receives the
 * upgrade layer's and the provisioning's callbacks: it prints each step, answers confirmations
 * from --yes and holds the stop flag that Ctrl+C sets.
 */
#include "app/CommandLine.h"

#include "app/Console.h"
#include "app/login/ServerLogin.h"
#include "db/ADOConnection.h"
#include "db/Settings.h"
#include "db/TextUtils.h"
#include "db/ToolError.h"
#include "systemdb/AccountRegister.h"
#include "systemdb/SystemDatabase.h"
#include "upgrade/AccountBackup.h"
#include "upgrade/AccountSetUpgrade.h"
#include "upgrade/ScriptRunner.h"
#include "upgrade/UpdateCatalogue.h"
#include "upgrade/VersionNumber.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <atomic>
#include <cstdio>
#include <optional>

namespace {

// Set once by parse from --lang; until then say() gives the Chinese text.
bool g_english = false;

// The line in the language of the run. The upgrade layer's own texts (reasons, failures) stay as the window
// shows them.
QString say(const char *chinese, const char *english)
{
    return QString::fromUtf8(g_english ? english : chinese);
}

void out(const QString &text)
{
    // A text of several lines stays several lines; an empty line of a message is dropped.
    for (const QString &line : text.split(u'\n')) {
        // Lines that are empty or only whitespace are dropped, so "a\n\nb" prints two lines.
        if (!line.trimmed().isEmpty())
            Console::writeLine(line);
    }
}

// Ends the run with an exit code after its message.
struct Stop
{
    // The exit code that run returns when it catches this.
    int code;
};

// The command line's front end of the upgrade layer and the provisioning: every step a line; the run's one
// question answered by --yes, and every other (the way back) answered no, the way back printed instead.
class CommandLineFrontEnd : public ProvisioningFrontEnd
{
public:
    explicit CommandLineFrontEnd(bool yes)
        : m_yes(yes)
    {
    }

    bool confirm(const QString &question) override
    {
        out(question);
        // After one yes every later question is answered no: the first one is the run's question,
        // and later ones offer the way back after a failure.
        if (m_confirmed) {
            // The way back after a failure: the command line does not restore; what to do is printed.
            out(say("（命令行不恢复备份；恢复办法见下。）",
                    "(The command line does not restore the backup; how to, below.)"));
            return false;
        }
        // Without --yes, m_confirmed is never set, so every question is refused and m_refused is
        // recorded.
        if (!m_yes) {
            m_refused = true;
            out(say("没有 --yes：这是一项更改，已拒绝，没有做任何更改。",
                    "No --yes: this is a change and was refused; nothing was changed."));
            return false;
        }
        m_confirmed = true;
        out(say("--yes：是。", "--yes: yes."));
        return true;
    }

    void tell(Tone tone, const QString &text) override
    {
        // provision and synchronize read this flag, so an error-toned message counts as failure
        // even when the call itself returns normally.
        if (tone == Tone::Error)
            m_errorTold = true;
        out(text);
    }
    // The wait prompt's text marks accelerators, so a name's "&" comes doubled; a console shows it once.
    void waitBegins(const QString &prompt) override
    {
        // Every doubled ampersand becomes one, so "A&&B" prints as "A&B".
        out(QString(prompt).replace(QStringLiteral("&&"), QStringLiteral("&")));
    }
    void promptChanged(const QString &prompt) override
    {
        out(QString(prompt).replace(QStringLiteral("&&"), QStringLiteral("&")));
    }
    void stageChanged(const QString &stage) override { out(stage); }
    void waitEnds() override { }

    void scriptBatchesRunning(bool running) override
    {
        // The layer forgets a stop asked for before a script starts; a Ctrl+C already given stops it at once.
        if (running && m_stop.load())
            StopRunningScript();
    }
    bool stopRequested() override { return m_stop.load(); }

    void accountEnded(const AccountSetOutcome &outcome) override
    {
        // An account set that ended at the confirmation gets no line from here.
        if (outcome.endedAt == AccountSetOutcome::Confirmation)
            return;
        out(outcomeLine(outcome));
        // A set that was not upgraded prints its message, plus the way back when it failed with a
        // backup; an upgraded set prints only a warning, if there is one.
        if (outcome.kind != AccountSetOutcome::Upgraded) {
            out(outcome.message);
            if (outcome.kind == AccountSetOutcome::Failed && !outcome.backupFile.isEmpty())
                printWayBack(outcome);
        } else if (!outcome.warning.isEmpty()) {
            out(outcome.warning);
        }
    }

    void progressBegins() override { }
    // The count is only stored and handed back; index, begin and end are ignored, and progress
    // texts are printed as lines.
    int progressCount() override { return m_progressCount; }
    void setProgressCount(int count) override { m_progressCount = count; }
    void setProgressIndex(int) override { }
    void setProgressText(const QString &text) override { out(text); }
    void progressEnds() override { }

    // Called on the interrupt's own thread.
    void interrupt()
    {
        // The flag is set before the running script is stopped, so a script that starts afterwards
        // is caught by scriptBatchesRunning.
        m_stop = true;
        StopRunningScript();
    }
    bool stopped() const { return m_stop.load(); }
    bool refused() const { return m_refused; }
    bool errorTold() const { return m_errorTold; }

    static QString outcomeLine(const AccountSetOutcome &outcome)
    {
        // The Chinese line uses outcomeText; the English one is built here from the kind and
        // reason.
        if (!g_english)
            return QStringLiteral("账套【%1】：%2").arg(outcome.name, outcome.outcomeText());
        switch (outcome.kind) {
        case AccountSetOutcome::Upgraded:
            return QStringLiteral("Account set %1: done").arg(outcome.name);
        case AccountSetOutcome::NotUpgraded:
            return QStringLiteral("Account set %1: not upgraded (%2)").arg(outcome.name, outcome.reason);
        case AccountSetOutcome::Failed:
            break;
        }
        // Failed, and any kind not listed, gives the failure line, with "unreadable" when no
        // version could be read.
        return QStringLiteral("Account set %1: failed (%2; version now %3)")
            .arg(outcome.name, outcome.reason,
                 outcome.versionNow.isEmpty() ? QStringLiteral("unreadable") : outcome.versionNow);
    }

private:
    static void printWayBack(const AccountSetOutcome &outcome)
    {
        // Only prints the file and the two statements to run in master; nothing is executed.
        out(AccountBackup::backupFileLine(outcome.backupFile));
        out(say("恢复办法（没有执行）：在 master 中依次执行", "The way back (not taken): in master, run in turn"));
        // As the window's way back sends them: the database taken offline, the backup restored over it.
        out(AccountBackup::offlineStatement(outcome.name));
        out(AccountBackup::restoreStatement(outcome.name, outcome.backupFile));
    }

    const bool m_yes;
    bool m_confirmed = false;
    bool m_refused = false;
    bool m_errorTold = false;
    int m_progressCount = 0;
    std::atomic<bool> m_stop { false };
};

struct Listed
{
    QString name;
    QString version;
};

QList<Listed> readList()
{
    ResultTable table;
    // A non-empty error text means the list could not be loaded; it is printed and the run ends
    // with ExitSetFailed.
    if (const QString error = LoadAccountsInfo(table); !error.isEmpty()) {
        out(error);
        throw Stop { ExitSetFailed };
    }
    QList<Listed> list;
    // Each row's name and version are trimmed before use, so later comparisons ignore padding.
    for (table.first(); !table.eof(); table.next())
        list.append({ TrimText(table.fieldAsText(QStringLiteral("AccName"))),
                      TrimText(table.fieldAsText(QStringLiteral("VersionNo"))) });
    return list;
}

std::optional<double> versionOf(const QString &text)
{
    try {
        // Any std::exception from the parse becomes nullopt, so callers treat an unreadable
        // version as no version.
        return ParseVersionNumber(text, kVersionMask);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

bool reached(const QString &versionText, const TUpdateFileInfo &target)
{
    // Both numbers come from ParseVersionNumber with the same mask: compared as the catalogue's steps are.
    const std::optional<double> version = versionOf(versionText);
    // An unreadable version never counts as reached: --upgrade-all picks such a set up, and the
    // final tally does not count it as done.
    return version && *version >= target.dVersion;
}

QJsonObject setEntry(const AccountSetOutcome &outcome)
{
    // The entry is taken with outcome.kind as its index, so this order has to match the kind's
    // values.
    static const char *const kinds[] = { "upgraded", "not-upgraded", "failed" };
    return QJsonObject {
        { QStringLiteral("name"), outcome.name },
        { QStringLiteral("from"), outcome.fromVersion },
        { QStringLiteral("outcome"), QString::fromLatin1(kinds[outcome.kind]) },
        { QStringLiteral("reason"), outcome.reason },
        { QStringLiteral("versionNow"), outcome.versionNow },
        { QStringLiteral("backup"), QDir::toNativeSeparators(outcome.backupFile) },
        { QStringLiteral("script"), outcome.script },
        { QStringLiteral("batch"), outcome.batch },
        { QStringLiteral("line"), outcome.line },
    };
}

// Writes the summary whole or not at all.
bool writeJson(const QString &path, const QJsonObject &summary)
{
    QSaveFile file(path);
    // A failure in opening, writing or committing prints one message; an uncommitted QSaveFile is
    // discarded, so an earlier file at path stays as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(summary).toJson()) < 0 || !file.commit()) {
        out(say("无法写入摘要文件 %1。", "Cannot write the summary file %1.").arg(QDir::toNativeSeparators(path)));
        return false;
    }
    return true;
}

// The password on standard input: its first line, without the line end.
QString passwordFromStdin()
{
    QFile in;
    // If standard input cannot be opened, the password is empty.
    if (!in.open(stdin, QIODevice::ReadOnly))
        return QString();
    QByteArray line = in.readLine();
    // Both CR and LF are stripped, so "pw\r\n" gives "pw"; the rest is read as UTF-8.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

class CommandLineRun
{
public:
    int run(const QStringList &arguments);

private:
    void parse(const QStringList &arguments);
    void login();
    void provision();
    int list();
    int upgrade();
    int repair();
    int synchronize();

    QCommandLineParser m_parser;
    QCommandLineOption m_list { QStringLiteral("list"), QStringLiteral("List the account sets and their versions.") };
    QCommandLineOption m_upgrade { QStringLiteral("upgrade"),
                                   QStringLiteral("Upgrade the account sets named after the options.") };
    QCommandLineOption m_upgradeAll { QStringLiteral("upgrade-all"),
                                      QStringLiteral("Upgrade every listed account set below the target.") };
    QCommandLineOption m_to { QStringLiteral("to"), QStringLiteral("The target version of an upgrade."),
                              QStringLiteral("VERSION") };
    QCommandLineOption m_repair { QStringLiteral("repair"), QStringLiteral("Repair one account set."),
                                  QStringLiteral("NAME") };
    QCommandLineOption m_sync { QStringLiteral("sync"),
                                QStringLiteral("Rebuild the system database's register of account sets.") };
    QCommandLineOption m_server { QStringLiteral("server"), QStringLiteral("The server (default: the last login's)."),
                                  QStringLiteral("SERVER") };
    QCommandLineOption m_login { QStringLiteral("login"), QStringLiteral("The login (default: the last login's)."),
                                 QStringLiteral("LOGIN") };
    QCommandLineOption m_passwordStdin { QStringLiteral("password-stdin"),
                                         QStringLiteral("Read the password from the first line of standard input.") };
    QCommandLineOption m_yes { QStringLiteral("yes"),
                               QStringLiteral("Answer yes to the confirmations: without it nothing is changed.") };
    QCommandLineOption m_json { QStringLiteral("json"), QStringLiteral("Write a summary in JSON to FILE."),
                                QStringLiteral("FILE") };
    // Defaults to zh; parse rejects anything but zh or en, in either case.
    QCommandLineOption m_lang { QStringLiteral("lang"), QStringLiteral("The language of the output: zh or en."),
                                QStringLiteral("LANG"), QStringLiteral("zh") };

    // Set by parse from the one action option given.
    enum class Action { List, Upgrade, Repair, Sync } m_action = Action::List;
    TUpdateFileList m_catalogue;
    // Points into m_catalogue, which therefore must not change after parse.
    const TUpdateFileInfo *m_target = nullptr;
    TConnectionString m_attempt;
    // Optional, so it is built only once parse knows whether --yes was given.
    std::optional<CommandLineFrontEnd> m_frontEnd;
};

void CommandLineRun::parse(const QStringList &arguments)
{
    m_parser.setApplicationDescription(QStringLiteral("账套升级工具 (Account-set upgrade tool), command line."));
    m_parser.addHelpOption();
    m_parser.addVersionOption();
    m_parser.addOptions({ m_list, m_upgrade, m_upgradeAll, m_to, m_repair, m_sync, m_server, m_login, m_passwordStdin,
                          m_yes, m_json, m_lang });
    m_parser.addPositionalArgument(QStringLiteral("NAME"), QStringLiteral("Account sets to upgrade (with --upgrade)."),
                                   QStringLiteral("[NAME...]"));
    // parse reports errors instead of exiting; g_english is set right after, so the checks below
    // speak the chosen language.
    const bool parsed = m_parser.parse(arguments);
    const QString lang = m_parser.value(m_lang);
    g_english = lang.compare(QStringLiteral("en"), Qt::CaseInsensitive) == 0;
    // bad prints and throws, so it never returns.
    auto bad = [](const QString &text) {
        out(text);
        throw Stop { ExitBadInput };
    };
    if (!parsed)
        bad(m_parser.errorText());
    // Help and version end the run with ExitDone before the remaining checks; only a failed parse
    // comes before them.
    if (m_parser.isSet(QStringLiteral("help"))) {
        out(m_parser.helpText());
        throw Stop { ExitDone };
    }
    if (m_parser.isSet(QStringLiteral("version"))) {
        out(QCoreApplication::applicationName() + u' ' + QCoreApplication::applicationVersion());
        throw Stop { ExitDone };
    }
    if (!g_english && lang.compare(QStringLiteral("zh"), Qt::CaseInsensitive) != 0)
        bad(QStringLiteral("--lang: zh or en."));
    // Exactly one action is allowed; for example, --list --sync counts 2 and is rejected.
    const int actions = int(m_parser.isSet(m_list)) + int(m_parser.isSet(m_upgrade)) + int(m_parser.isSet(m_upgradeAll))
        + int(m_parser.isSet(m_repair)) + int(m_parser.isSet(m_sync));
    if (actions != 1)
        bad(say("请指定 --list、--upgrade、--upgrade-all、--repair 或 --sync 中的一个。",
                "Give one of --list, --upgrade, --upgrade-all, --repair or --sync."));
    if (m_parser.isSet(m_upgrade) && m_parser.positionalArguments().isEmpty())
        bad(say("--upgrade 之后请写出要升级的账套名称。", "Name the account sets to upgrade after --upgrade."));
    if (!m_parser.isSet(m_upgrade) && !m_parser.positionalArguments().isEmpty())
        bad(say("多余的参数：%1", "Unexpected arguments: %1").arg(m_parser.positionalArguments().join(u' ')));
    const bool upgrading = m_parser.isSet(m_upgrade) || m_parser.isSet(m_upgradeAll);
    // --to is required exactly when upgrading.
    if (upgrading != m_parser.isSet(m_to))
        bad(upgrading ? say("升级需要 --to 目标版本。", "An upgrade needs --to VERSION.")
                      : say("--to 只用于升级。", "--to is for an upgrade only."));
    m_action = m_parser.isSet(m_list) ? Action::List
        : upgrading                   ? Action::Upgrade
        : m_parser.isSet(m_repair)    ? Action::Repair
                                      : Action::Sync;

    // Filled for every action, since upgrade and repair both build AccountSetUpgrade from it.
    FillUpdateFileList(m_catalogue);
    if (upgrading) {
        // As the window takes its chosen item: the text through ParseVersionNumber, then the catalogue's step of
        // exactly that number.
        const std::optional<double> target = versionOf(m_parser.value(m_to));
        // The target must parse to a number above 0 and match a catalogue step exactly; otherwise
        // every step's version is listed in the error.
        if (target && *target > 0)
            m_target = FindUpdateStep(m_catalogue, *target);
        if (!m_target) {
            QStringList versions;
            for (const TUpdateFileInfo &step : m_catalogue)
                versions << step.sVersion;
            bad(say("--to %1 不是可以升级到的版本；可选：%2", "--to %1 is not a version to upgrade to; one of: %2")
                    .arg(m_parser.value(m_to), versions.join(QStringLiteral(", "))));
        }
    }
}

void CommandLineRun::login()
{
    // The last login's settings, overridden by what is given; held for this run and never saved.
    TConnectionString stored;
    LoadConnectionString(stored);
    QString server = m_parser.isSet(m_server) ? m_parser.value(m_server) : stored.DBServerName;
    // A blank server falls back to 127.0.0.1.
    if (IsBlankText(TrimText(server)))
        server = QStringLiteral("127.0.0.1");
    const QString loginName = m_parser.isSet(m_login) ? m_parser.value(m_login) : stored.LoginName;
    QString password;
    if (m_parser.isSet(m_passwordStdin)) {
        password = passwordFromStdin();
    } else if (TrimText(server).compare(TrimText(stored.DBServerName), Qt::CaseInsensitive) == 0
               && TrimText(loginName).compare(TrimText(stored.LoginName), Qt::CaseInsensitive) == 0
               && !IsBlankText(TrimText(stored.LoginName))) {
        password = stored.Password;
    } else {
        // A stored password belongs to the stored server and login only.
        out(say("没有保存 %1 在 %2 上的密码：请用 --password-stdin 提供。",
                "No password is stored for %1 on %2: give it with --password-stdin.")
                .arg(TrimText(loginName), TrimText(server)));
        throw Stop { ExitBadInput };
    }
    m_attempt = ServerLogin::Attempt(server, loginName, password);
    out(say("登录 %1（%2）……", "Logging in to %1 as %2...").arg(m_attempt.DBServerName, m_attempt.LoginName));
    ServerLogin serverLogin;
    const LoginOutcome outcome = serverLogin.Test(m_attempt);
    if (!outcome.ok()) {
        out(outcome.message);
        if (!outcome.detail.isEmpty())
            out(outcome.detail);
        // An unreachable server gives ExitServerLost; any other failed login gives ExitBadInput.
        throw Stop { outcome.kind == LoginOutcome::Kind::Unreachable ? ExitServerLost : ExitBadInput };
    }
    ServerLogin::UseForThisRun(m_attempt);
    out(say("已登录。", "Logged in."));
}

void CommandLineRun::provision()
{
    const SystemDatabaseChange change = PendingSystemDatabaseChange();
    // With nothing pending this returns silently and the action goes ahead.
    if (change == SystemDatabaseChange::None)
        return;
    out(change == SystemDatabaseChange::Restore
            ? say("系统数据库不存在，需要从 Data 中的备份恢复。",
                  "The system database is missing: it is to be restored from Data.")
            : say("系统数据库需要升级补丁。", "The system database needs its patch."));
    // --yes is checked here directly, before InitializeSystemDatabase is called.
    if (!m_parser.isSet(m_yes)) {
        out(say("没有 --yes：这是一项更改，已拒绝，没有做任何更改。",
                "No --yes: this is a change and was refused; nothing was changed."));
        throw Stop { ExitSetFailed };
    }
    InitializeSystemDatabase(*m_frontEnd);
    // Failure is known only from an error-toned message, since InitializeSystemDatabase returns
    // nothing.
    if (m_frontEnd->errorTold())
        throw Stop { ExitSetFailed };
    out(say("系统数据库已就绪。", "The system database is ready."));
}

int CommandLineRun::list()
{
    const QList<Listed> sets = readList();
    out(say("账套\t版本", "Account set\tVersion"));
    QJsonArray entries;
    for (const Listed &set : sets) {
        // One name and version per line, separated by a tab.
        out(set.name + u'\t' + set.version);
        entries.append(
            QJsonObject { { QStringLiteral("name"), set.name }, { QStringLiteral("versionNow"), set.version } });
    }
    out(say("共 %1 个账套。", "%1 account sets.").arg(sets.size()));
    // A failed JSON write turns the exit code to ExitSetFailed, even though the list was already
    // printed.
    if (m_parser.isSet(m_json)
        && !writeJson(m_parser.value(m_json), QJsonObject { { QStringLiteral("sets"), entries } }))
        return ExitSetFailed;
    return ExitDone;
}

int CommandLineRun::upgrade()
{
    const QList<Listed> sets = readList();
    const TUpdateFileInfo &target = *m_target;
    QList<Listed> named;
    // --upgrade-all takes every set whose version has not reached the target, including unreadable
    // ones.
    if (m_parser.isSet(m_upgradeAll)) {
        for (const Listed &set : sets) {
            if (!reached(set.version, target))
                named.append(set);
        }
    } else {
        QStringList unknown;
        for (const QString &name : m_parser.positionalArguments()) {
            // Names are matched case-insensitively after trimming, and a set already chosen is
            // skipped, so "A a" for a set A gives one entry.
            auto found = std::find_if(sets.begin(), sets.end(), [&](const Listed &set) {
                return set.name.compare(TrimText(name), Qt::CaseInsensitive) == 0;
            });
            if (found == sets.end())
                unknown << name;
            else if (std::none_of(named.begin(), named.end(), [&](const Listed &n) { return n.name == found->name; }))
                named.append(*found);
        }
        // Any unknown name stops the run before anything is upgraded.
        if (!unknown.isEmpty()) {
            out(say("没有这些账套：%1", "No such account sets: %1").arg(unknown.join(QStringLiteral(", "))));
            return ExitBadInput;
        }
    }

    // One already at the target is done; the others go through the upgrade layer in one run.
    QList<AccountSetOutcome> outcomes;
    QList<AccountSetUpgrade::Account> toRun;
    for (const Listed &set : named) {
        // A named set already at the target is not run; it gets an outcome with a reason and is
        // printed at once.
        if (reached(set.version, target)) {
            AccountSetOutcome done;
            done.name = set.name;
            done.fromVersion = set.version;
            done.versionNow = set.version;
            done.reason = QStringLiteral("已是 %1 或更高的版本").arg(target.sVersion);
            outcomes.append(done);
            out(CommandLineFrontEnd::outcomeLine(done));
        } else {
            toRun.append({ set.name, set.version });
        }
    }
    // named can be empty only under --upgrade-all, since --upgrade needs names and stops on
    // unknown ones.
    if (named.isEmpty())
        out(say("没有低于 %1 的账套。", "No account set is below %1.").arg(target.sVersion));

    // Left default when nothing runs, so the journal fields below stay empty.
    AccountSetUpgrade::RunResult run;
    if (!toRun.isEmpty()) {
        run = AccountSetUpgrade(m_catalogue, *m_frontEnd).UpgradeMany(toRun, target);
        if (!run.preflightFailure.isEmpty())
            out(run.preflightFailure);
        if (!run.spaceShortage.isEmpty())
            out(run.spaceShortage);
        // When the run was declined or blocked, every account meant to run gets a not-run outcome.
        // The reason is taken from the decline first, then the space shortage, then the first line
        // of the preflight failure. The kind is Failed only for a preflight failure.
        if (run.declined || !run.preflightFailure.isEmpty() || !run.spaceShortage.isEmpty()) {
            for (const AccountSetUpgrade::Account &account : toRun) {
                AccountSetOutcome notRun;
                notRun.name = account.name;
                notRun.fromVersion = account.versionText;
                notRun.versionNow = account.versionText;
                if (run.declined) {
                    notRun.reason = QStringLiteral("没有 --yes，没有升级");
                    // Such a set would run only with --yes, and then without a way back.
                    if (run.withoutWayBack.contains(TrimText(account.name)))
                        notRun.reason += QStringLiteral("（当前登录不能还原此账套，升级失败时没有退路）");
                } else if (!run.spaceShortage.isEmpty())
                    notRun.reason = QStringLiteral("备份文件夹所在磁盘的空间不足，没有开始");
                else
                    notRun.reason = run.preflightFailure.section(u'\n', 0, 0);
                notRun.kind
                    = run.preflightFailure.isEmpty() ? AccountSetOutcome::NotUpgraded : AccountSetOutcome::Failed;
                run.outcomes.append(notRun);
            }
        }
        outcomes += run.outcomes;
    }
    if (!run.journalPath.isEmpty())
        out(QStringLiteral("运行记录：") + QDir::toNativeSeparators(run.journalPath));
    if (!run.journalError.isEmpty())
        out(run.journalError);

    int done = 0;
    QJsonArray entries;
    for (const AccountSetOutcome &outcome : outcomes) {
        // A set counts as done when its current version reaches the target, so sets already there
        // count; for example, 2 of 3 done gives ExitSetFailed.
        done += reached(outcome.versionNow, target) ? 1 : 0;
        entries.append(setEntry(outcome));
    }
    out(say("%1 个账套中 %2 个已是 %3 或更高的版本。", "%2 of %1 account sets are at %3 or above.")
            .arg(outcomes.size())
            .arg(done)
            .arg(target.sVersion));
    bool written = true;
    if (m_parser.isSet(m_json))
        written = writeJson(m_parser.value(m_json),
                            QJsonObject { { QStringLiteral("target"), target.sVersion },
                                          { QStringLiteral("journal"), QDir::toNativeSeparators(run.journalPath) },
                                          { QStringLiteral("sets"), entries } });
    // Exit code priority: a Ctrl+C, then a lost server, then all sets done with the JSON written.
    if (m_frontEnd->stopped())
        return ExitStopped;
    if (!run.serverLost.isEmpty())
        return ExitServerLost;
    return done == outcomes.size() && written ? ExitDone : ExitSetFailed;
}

int CommandLineRun::repair()
{
    const QString name = TrimText(m_parser.value(m_repair));
    for (const Listed &set : readList()) {
        // Only the first set whose name matches, case-insensitively, is repaired.
        if (set.name.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        const AccountSetOutcome outcome = AccountSetUpgrade(m_catalogue, *m_frontEnd).Repair({ set.name, set.version });
        if (m_parser.isSet(m_json)
            && !writeJson(m_parser.value(m_json),
                          QJsonObject { { QStringLiteral("sets"), QJsonArray { setEntry(outcome) } } }))
            return ExitSetFailed;
        if (m_frontEnd->stopped())
            return ExitStopped;
        // Only an Upgraded outcome counts as a successful repair.
        return outcome.kind == AccountSetOutcome::Upgraded ? ExitDone : ExitSetFailed;
    }
    out(say("没有这个账套：%1", "No such account set: %1").arg(name));
    // Reached only when no listed set has that name.
    return ExitBadInput;
}

int CommandLineRun::synchronize()
{
    // Goes through the front end's confirm, so without --yes it is refused and the run ends with
    // ExitSetFailed.
    if (!m_frontEnd->confirm(say("同步账套数据：重建系统数据库中的账套登记。",
                                 "Synchronize: rebuild the system database's register of account sets.")))
        return ExitSetFailed;
    SynchronizeAccountRegister([] {}, *m_frontEnd);
    if (m_frontEnd->errorTold())
        return ExitSetFailed;
    out(say("账套登记已重建。", "The register of account sets was rebuilt."));
    // After the rebuild the new list is printed, and its exit code becomes the run's.
    return list();
}

int CommandLineRun::run(const QStringList &arguments)
{
    try {
        parse(arguments);
        // Built before the handler is installed, because the handler calls m_frontEnd->interrupt.
        m_frontEnd.emplace(m_parser.isSet(m_yes));
        Console::installInterruptHandler([this] { m_frontEnd->interrupt(); });
        // Its destructor removes the handler on every way out of this block, whether by return or
        // by exception.
        struct RemoveHandler
        {
            ~RemoveHandler() { Console::removeInterruptHandler(); }
        } removeHandler;
        try {
            login();
            provision();
            // A Ctrl+C during login or provisioning ends the run before the action starts.
            if (m_frontEnd->stopped())
                throw Stop { ExitStopped };
            switch (m_action) {
            case Action::List:
                return list();
            case Action::Upgrade:
                return upgrade();
            case Action::Repair:
                return repair();
            case Action::Sync:
                return synchronize();
            }
        } catch (const ServerUnavailable &e) {
            out(e.message());
            return ExitServerLost;
        } catch (const ToolError &e) {
            out(e.message());
            return m_frontEnd->stopped() ? ExitStopped : ExitSetFailed;
        } catch (const std::exception &e) {
            out(QString::fromLocal8Bit(e.what()));
            return m_frontEnd->stopped() ? ExitStopped : ExitSetFailed;
        }
    } catch (const Stop &stop) {
        return stop.code;
    }
    // Reached only if the switch matches no action.
    return ExitDone;
}

} // namespace

int runCommandLine(const QStringList &arguments)
{
    const int code = CommandLineRun().run(arguments);
    // The connection is freed after run has returned, with the run's code kept.
    FreeADOConn();
    return code;
}
