#include "upgrade/BatchUpgrade.h"

#include "db/ProgramFolder.h"
#include "db/SqlText.h"
#include "db/TextUtils.h"
#include "db/ToolError.h"
#include "ui/MessageBox.h"
#include "ui/MessageDialog.h"
#include "upgrade/AccountChecks.h"
#include "upgrade/AccountSetOperations.h"
#include "upgrade/BackgroundScript.h"
#include "upgrade/RunJournal.h"
#include "upgrade/VersionNumber.h"

#include <QPushButton>

namespace {

constexpr int kNamesInConfirmation = 20;
const QString kUpgradeFailed = QStringLiteral("升级账套发生未知错误，请重启系统后再进行尝试。");

QString promptName(QString name)
{
    return name.replace(QStringLiteral("&"), QStringLiteral("&&"));
}

double versionOf(const QString &text)
{
    try {
        return ParseVersionNumber(text, kVersionMask);
    } catch (const std::exception &) {
        return 0;
    }
}

QString errorText(const std::exception &e)
{
    if (const auto *error = dynamic_cast<const ToolError *>(&e))
        return error->message();
    return QString::fromUtf8(e.what());
}

// A summary field on one line: the server's texts may hold line breaks and tabs.
QString oneLine(QString text)
{
    text.replace(QStringLiteral("：\n"), QStringLiteral("："));
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    for (QChar &c : text) {
        if (c == u'\n' || c == u'\r' || c == u'\t')
            c = u' ';
    }
    return text;
}

} // namespace

QString BatchUpgrade::Outcome::outcomeText() const
{
    switch (kind) {
    case Upgraded:
        return reason.isEmpty() ? QStringLiteral("成功") : QStringLiteral("成功（%1）").arg(reason);
    case NotUpgraded:
        return QStringLiteral("未升级（%1）").arg(reason);
    case Failed:
        break;
    }
    const QString now = versionNow.isEmpty() ? QStringLiteral("现在的数据版本无法读取")
                                             : QStringLiteral("现在的数据版本为 %1").arg(versionNow);
    return QStringLiteral("失败（%1；%2）").arg(reason, now);
}

BatchUpgrade::BatchUpgrade(const TUpdateFileList &chain, QWidget *mainWindow)
    : m_chain(chain)
    , m_mainWindow(mainWindow)
{
}

QString BatchUpgrade::ConfirmationText(const QList<Account> &accounts, const QString &targetText)
{
    QStringList names;
    for (qsizetype i = 0; i < accounts.size() && i < kNamesInConfirmation; ++i)
        names << TrimText(accounts[i].name);
    QString text = QStringLiteral("是否将选中的 %1 个账套升级为 %2 的账套？").arg(accounts.size()).arg(targetText);
    text += QLatin1Char('\n') + names.join(QStringLiteral("、"));
    if (accounts.size() > kNamesInConfirmation)
        text += QStringLiteral("等");
    return text;
}

std::optional<QList<BatchUpgrade::Outcome>> BatchUpgrade::Upgrade(const QList<Account> &accounts,
                                                                  const QString &targetValue, const QString &targetText)
{
    if (!(versionOf(targetValue) > 0)) {
        ShowWarningBox(QStringLiteral("升级时发生错误，请检查对应的账套信息。"));
        return std::nullopt;
    }
    if (!ConfirmBox(ConfirmationText(accounts, targetText)))
        return std::nullopt;
    QList<Outcome> outcomes = Run(accounts, targetValue, targetText);
    if (!m_preflightProblem.isEmpty()) {
        ShowErrorBox(kUpgradeFailed + QLatin1Char('\n') + m_preflightProblem);
        return std::nullopt;
    }
    return outcomes;
}

void BatchUpgrade::RequestStop()
{
    m_stop = true;
}

bool BatchUpgrade::StopRequested() const
{
    return m_stop;
}

QList<BatchUpgrade::Outcome> BatchUpgrade::Run(const QList<Account> &accounts, const QString &targetValue,
                                               const QString &targetText)
{
    const double target = versionOf(targetValue);
    const int count = int(accounts.size());
    WaitPrompt prompt(QStringLiteral("正在升级选中的 %1 个账套").arg(count), m_mainWindow);
    // The stop button ends the run between account sets: the one under way finishes its chain.
    if (frmMessageDialog) {
        frmMessageDialog->stopHandledByOperation = true;
        QPushButton *stop = frmMessageDialog->btnStop;
        stop->setEnabled(true);
        QObject::connect(stop, &QPushButton::clicked, stop, [this, stop] {
            RequestStop();
            stop->setEnabled(false);
        });
    }

    // Every account set's chain ends with the same steps, so the longest one holds all the scripts of the run:
    // each is opened and decoded before the first batch of the first account set.
    double lowest = target;
    for (const Account &account : accounts) {
        const double current = versionOf(account.versionText);
        if (current >= 12.0)
            lowest = qMin(lowest, current);
    }
    const QList<TAccountSetOperations::ChainStep> longest
        = TAccountSetOperations(m_chain, {}, nullptr).UpgradeChain(lowest, target);
    QStringList names;
    for (const TAccountSetOperations::ChainStep &step : longest)
        names << step.script;
    ScriptPreflight preflight;
    if (!preflight.check(dataFolder(), names)) {
        m_preflightProblem = preflight.problem();
        for (const Account &account : accounts) {
            RunRecord record(QStringLiteral("upgrade"), TrimText(account.name), TrimText(account.versionText),
                             targetText);
            record.fail(kUpgradeFailed + QLatin1Char('\n') + m_preflightProblem);
            record.setDataVersion(TrimText(account.versionText));
            journal(record);
        }
        return {};
    }

    QList<Outcome> outcomes;
    outcomes.reserve(accounts.size());
    QString lostServer;
    for (int i = 0; i < count; ++i) {
        if (m_stop || !lostServer.isEmpty()) {
            Outcome stopped;
            stopped.name = TrimText(accounts[i].name);
            stopped.fromVersion = TrimText(accounts[i].versionText);
            stopped.reason = lostServer.isEmpty() ? QStringLiteral("已停止，没有开始")
                                                  : QStringLiteral("服务器无法连接，没有开始");
            stopped.versionNow = stopped.fromVersion;
            outcomes.append(stopped);
            continue;
        }
        if (m_progress)
            m_progress(i, count);
        // The last account set's script must not show under the next one's name.
        prompt.setStage(QString());
        prompt.setPrompt(QStringLiteral("正在升级账套【%1】（第 %2 个，共 %3 个）")
                             .arg(promptName(TrimText(accounts[i].name)))
                             .arg(i + 1)
                             .arg(count));
        try {
            outcomes.append(upgradeOne(accounts[i], target, targetText, preflight.scripts(), prompt));
        } catch (const ServerUnavailable &e) {
            // The server is gone: this account set's state is unknown, and no further one can be reached.
            lostServer = e.message();
            Outcome lost;
            lost.name = TrimText(accounts[i].name);
            lost.fromVersion = TrimText(accounts[i].versionText);
            lost.kind = Outcome::Failed;
            lost.reason = oneLine(lostServer);
            outcomes.append(lost);
            RunRecord record(QStringLiteral("upgrade"), lost.name, lost.fromVersion, targetText);
            record.fail(lostServer);
            journal(record);
        }
    }
    return outcomes;
}

void BatchUpgrade::journal(const RunRecord &record)
{
    QString error;
    const QString path = RunJournal::append(record, &error);
    if (!path.isEmpty())
        m_journalPath = path;
    else if (m_journalError.isEmpty())
        m_journalError = error;
}

BatchUpgrade::Outcome BatchUpgrade::upgradeOne(const Account &account, double target, const QString &targetText,
                                               const QList<ScriptPreflight::Script> &checked, WaitPrompt &prompt)
{
    Outcome out;
    out.name = TrimText(account.name);
    out.fromVersion = TrimText(account.versionText);
    out.versionNow = out.fromVersion;
    const QString &name = out.name;
    const double current = versionOf(account.versionText);
    RunRecord record(QStringLiteral("upgrade"), name, out.fromVersion, targetText);
    auto refuse = [&](const QString &reason) {
        out.kind = Outcome::NotUpgraded;
        out.reason = reason;
        record.fail(QStringLiteral("未升级：") + reason);
        record.setDataVersion(out.fromVersion);
        journal(record);
        return out;
    };

    // The checks of a single upgrade, in its order, each answering with a reason instead of a box.
    if (current < 12.0)
        return refuse(QStringLiteral("版本低于 12.0，不能升级"));
    if (current >= target)
        return refuse(QStringLiteral("已是 %1 或更高的版本").arg(targetText));
    try {
        if (const QString reason = ProductRefusal(name); !reason.isEmpty())
            return refuse(reason);
        if (current < 13.0) {
            if (const QString reason = UnauditedBillsRefusal(name); !reason.isEmpty())
                return refuse(reason);
        }
        if (target == 16.5) {
            if (const QString reason = SimpleOutsourcingBillsRefusal(name); !reason.isEmpty())
                return refuse(reason);
        }
    } catch (const ServerUnavailable &) {
        throw;
    } catch (const std::exception &e) {
        return refuse(QStringLiteral("检查单据时出错：") + oneLine(errorText(e)));
    }

    std::optional<AccountBackup::Taken> backup;
    if (const QString failed = takeBackup(name, out.fromVersion, prompt, record, backup); !failed.isEmpty()) {
        out.kind = Outcome::NotUpgraded;
        out.reason = oneLine(failed);
        record.setDataVersion(out.fromVersion);
        journal(record);
        return out;
    }
    if (backup)
        out.backupFile = backup->path;

    // This account set's chain is the end of the longest one.
    const QList<TAccountSetOperations::ChainStep> chain
        = TAccountSetOperations(m_chain, {}, nullptr).UpgradeChain(current, target);
    const QList<ScriptPreflight::Script> scripts = checked.mid(checked.size() - chain.size());
    int batchesSent = 0;
    QString failure;
    for (qsizetype i = 0; failure.isEmpty() && i < chain.size(); ++i) {
        if (current < 13.5 && chain[i].dVersion >= 14.0)
            SetCompatibilityLevel90(name);
        failure = runScript(name, scripts[i], i, chain.size(), prompt, record, kUpgradeFailed, batchesSent);
    }
    if (failure.isEmpty()) {
        if (current < 13.5 && target >= 13.5)
            SetCompatibilityLevel90(name);
        out.kind = Outcome::Upgraded;
        if (UpdateSysAccount(name) < 0)
            out.reason = QStringLiteral("系统数据库中的登记信息未能更新，请点击“同步账套数据”刷新");
        record.succeed();
        out.versionNow = ReadDataVersion(name);
    } else {
        // What the scripts left, in the register too; the list is reloaded once, after the run.
        out.kind = Outcome::Failed;
        out.reason = oneLine(failure);
        out.versionNow = ReadDataVersion(name);
        if (batchesSent > 0 && !out.versionNow.isEmpty())
            UpdateSysAccount(name);
    }
    record.setDataVersion(out.versionNow);
    journal(record);
    return out;
}

BatchUpgrade::Outcome BatchUpgrade::RestoreFromBackup(const Outcome &failed, const QString &targetText,
                                                      const std::function<void(const QString &)> &refreshList)
{
    if (failed.kind != Outcome::Failed || failed.backupFile.isEmpty())
        return failed;
    // The run's record of this account set is written already; this one repeats its failure and adds the way back.
    RunRecord record(QStringLiteral("upgrade"), failed.name, failed.fromVersion, targetText);
    record.fail(failed.reason);
    record.setBackup(failed.backupFile, -1, 0);
    if (!TAccountSetOperations(m_chain, refreshList, m_mainWindow)
             .WayBack(QStringLiteral("升级"), failed.name, failed.backupFile, record))
        return failed;
    Outcome restored = failed;
    restored.kind = Outcome::NotUpgraded;
    restored.reason = QStringLiteral("已用升级前的备份还原");
    restored.versionNow = ReadDataVersion(failed.name);
    return restored;
}

QString BatchUpgrade::SummaryText(const QList<Outcome> &outcomes)
{
    QString text = QStringLiteral("账套名称\t原版本\t结果\t现在的版本\t备份文件\n");
    for (const Outcome &o : outcomes) {
        text += QStringList { oneLine(o.name), o.fromVersion, o.outcomeText(), o.versionNow, o.backupFile }.join(
                    QLatin1Char('\t'))
            + QLatin1Char('\n');
    }
    return text;
}
