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
#include "upgrade/VersionNumber.h"

#include <QFileInfo>

namespace {

constexpr int kNamesInConfirmation = 20;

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
    QString where;
    if (!script.isEmpty()) {
        where = QStringLiteral("脚本 %1").arg(script);
        if (batch > 0)
            where += QStringLiteral(" 第 %1 批").arg(batch);
        if (line > 0)
            where += QStringLiteral("（第 %1 行）").arg(line);
        where += QStringLiteral("：");
    }
    const QString now = versionNow.isEmpty() ? QStringLiteral("现在的数据版本无法读取")
                                             : QStringLiteral("现在的数据版本为 %1").arg(versionNow);
    return QStringLiteral("失败（%1%2；%3）").arg(where, oneLine(reason), now);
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
    return Run(accounts, targetValue, targetText);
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
    QList<Outcome> outcomes;
    outcomes.reserve(accounts.size());
    const int count = int(accounts.size());
    WaitPrompt prompt(QStringLiteral("正在升级选中的 %1 个账套").arg(count), m_mainWindow);
    for (int i = 0; i < count; ++i) {
        if (m_stop) {
            Outcome stopped;
            stopped.name = TrimText(accounts[i].name);
            stopped.fromVersion = TrimText(accounts[i].versionText);
            stopped.reason = QStringLiteral("已停止，没有开始");
            stopped.versionNow = stopped.fromVersion;
            outcomes.append(stopped);
            continue;
        }
        if (m_progress)
            m_progress(i, count);
        prompt.setPrompt(QStringLiteral("正在升级账套【%1】（第 %2 个，共 %3 个）")
                             .arg(promptName(TrimText(accounts[i].name)))
                             .arg(i + 1)
                             .arg(count));
        outcomes.append(upgradeOne(accounts[i], target, targetText));
    }
    return outcomes;
}

BatchUpgrade::Outcome BatchUpgrade::upgradeOne(const Account &account, double target, const QString &targetText)
{
    Outcome out;
    out.name = TrimText(account.name);
    out.fromVersion = TrimText(account.versionText);
    out.versionNow = out.fromVersion;
    const QString &name = out.name;
    const double current = versionOf(account.versionText);
    auto refuse = [&out](const QString &reason) {
        out.kind = Outcome::NotUpgraded;
        out.reason = reason;
        return out;
    };

    // The checks of a single upgrade, in its order, each answering with a reason instead of a box.
    if (current < 12.0)
        return refuse(QStringLiteral("版本低于 12.0，不能升级"));
    if (current >= target)
        return refuse(QStringLiteral("已是 %1 或更高的版本").arg(targetText));
    if (const QString reason = ProductRefusal(name); !reason.isEmpty())
        return refuse(reason);
    try {
        if (current < 13.0) {
            if (const QString reason = UnauditedBillsRefusal(name); !reason.isEmpty())
                return refuse(reason);
        }
        if (target == 16.5) {
            if (const QString reason = SimpleOutsourcingBillsRefusal(name); !reason.isEmpty())
                return refuse(reason);
        }
    } catch (const std::exception &e) {
        return refuse(QStringLiteral("检查单据时出错：") + oneLine(errorText(e)));
    }

    const QString folder = dataFolder();
    const QList<TAccountSetOperations::ChainStep> chain
        = TAccountSetOperations(m_chain, {}, nullptr).UpgradeChain(current, target);
    for (const TAccountSetOperations::ChainStep &step : chain) {
        if (!QFileInfo::exists(locateFile(folder, step.script))) {
            out.kind = Outcome::Failed;
            out.script = step.script;
            out.reason = QStringLiteral("找不到脚本");
            return out;
        }
    }
    for (const TAccountSetOperations::ChainStep &step : chain) {
        if (current < 13.5 && step.dVersion >= 14.0)
            SetCompatibilityLevel90(name);
        try {
            if (!RunScriptFile(name, locateFile(folder, step.script))) {
                out.kind = Outcome::Failed;
                out.script = step.script;
                out.reason = QStringLiteral("找不到脚本");
                break;
            }
        } catch (const std::exception &e) {
            out.kind = Outcome::Failed;
            out.script = step.script;
            out.reason = errorText(e);
            break;
        }
    }
    if (out.kind == Outcome::Failed) {
        // What the scripts left, in the register too; the list is reloaded once, after the run.
        out.versionNow = ReadDataVersion(name);
        if (!out.versionNow.isEmpty())
            UpdateSysAccount(name);
        return out;
    }
    if (current < 13.5 && target >= 13.5)
        SetCompatibilityLevel90(name);
    out.kind = Outcome::Upgraded;
    if (UpdateSysAccount(name) < 0)
        out.reason = QStringLiteral("系统数据库中的登记信息未能更新，请点击“同步账套数据”刷新");
    out.versionNow = ReadDataVersion(name);
    return out;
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
