#include "upgrade/AccountSetOperations.h"

#include "db/ProgramFolder.h"
#include "db/SqlText.h"
#include "db/TextUtils.h"
#include "ui/MessageBox.h"
#include "ui/MessageDialog.h"
#include "upgrade/AccountChecks.h"
#include "upgrade/BackgroundScript.h"
#include "upgrade/VersionNumber.h"

#include <QFileInfo>

namespace {

const QString kUpgradeFailed = QStringLiteral("升级账套发生未知错误，请重启系统后再进行尝试。");
const QString kRepairFailed = QStringLiteral("账套修复发生未知错误，请重启系统后再进行尝试。");
const QString kRegisterNotUpdated
    = QStringLiteral("系统数据库中账套【%0:s】的登记信息未能更新，请点击“同步账套数据”刷新。");

QString promptName(QString name)
{
    return name.replace(QStringLiteral("&"), QStringLiteral("&&"));
}

// Shows what a run leaves to say, after the wait prompt is gone.
void showOutcome(const QString &error, const QString &success, const QString &registerWarning)
{
    if (!TrimText(error).isEmpty())
        ShowErrorBox(error);
    if (!TrimText(success).isEmpty()) {
        ShowInfoBox(success);
        if (!registerWarning.isEmpty())
            ShowWarningBox(registerWarning);
    }
}

} // namespace

TAccountSetOperations::TAccountSetOperations(const TUpdateFileList &chain, RefreshList refreshList, QWidget *mainWindow)
    : m_chain(chain)
    , m_refreshList(std::move(refreshList))
    , m_mainWindow(mainWindow)
{
}

QList<TAccountSetOperations::ChainStep> TAccountSetOperations::UpgradeChain(double current, double target) const
{
    QList<ChainStep> steps;
    for (const TUpdateFileInfo &step : m_chain) {
        if (step.dVersion <= current)
            continue;
        if (step.dVersion > target)
            break;
        steps.append({ step.dVersion, step.dVersion == target ? step.FullFileName : step.SimpleFileName });
    }
    return steps;
}

void TAccountSetOperations::Upgrade(const QString &targetValue, const QString &targetText, const QString &currentText,
                                    const QString &accountName)
{
    const double target = ParseVersionNumber(targetValue, kVersionMask);
    if (!(target > 0)) {
        ShowWarningBox(QStringLiteral("升级时发生错误，请检查对应的账套信息。"));
        return;
    }
    const double current = ParseVersionNumber(currentText, kVersionMask);
    const QString name = TrimText(accountName);
    if (!ConfirmBox(DelphiFormat(QStringLiteral("是否将账套【%0:s】升级为%1:s的账套？升级前请先备份账套数据。"),
                                 { name, targetText })))
        return;
    if (!CheckAccountSetProduct(name))
        return;
    if (current < 13.0 && HasUnauditedBills(name))
        return;
    if (target == 16.5 && HasSimpleOutsourcingBills(name))
        return;

    QString error;
    QString success;
    QString registerWarning;
    {
        WaitPrompt prompt(DelphiFormat(QStringLiteral("正在升级账套【%0:s】"), { promptName(name) }), m_mainWindow);
        const QString folder = dataFolder();
        // Every script of the chain must be there before the first one runs: a missing one found half-way
        // would leave the account set between versions.
        const QList<ChainStep> chain = UpgradeChain(current, target);
        bool allPresent = true;
        for (const ChainStep &step : chain) {
            if (!QFileInfo::exists(locateFile(folder, step.script)))
                allPresent = false;
        }
        bool completed = allPresent;
        if (!allPresent)
            error = kUpgradeFailed;
        for (qsizetype i = 0; completed && i < chain.size(); ++i) {
            if (current < 13.5 && chain[i].dVersion >= 14.0)
                SetCompatibilityLevel90(name);
            if (!RunScriptFile(name, locateFile(folder, chain[i].script))) {
                error = kUpgradeFailed;
                completed = false;
            }
        }
        if (completed) {
            if (current < 13.5 && target >= 13.5)
                SetCompatibilityLevel90(name);
            if (UpdateSysAccount(name) < 0)
                registerWarning = DelphiFormat(kRegisterNotUpdated, { name });
            m_refreshList(name);
            success = DelphiFormat(QStringLiteral("升级完成，已成功将账套【%0:s】升级成为%1:s的账套。"),
                                   { name, targetText });
        }
    }
    showOutcome(error, success, registerWarning);
}

void TAccountSetOperations::Repair(const QString &currentText, const QString &accountName)
{
    const double current = ParseVersionNumber(currentText, kVersionMask);
    const QString name = TrimText(accountName);
    if (!ConfirmBox(DelphiFormat(QStringLiteral("是否对账套【%0:s】执行账套修复？修复前请先备份账套数据。"), { name })))
        return;
    if (!CheckAccountSetProduct(name))
        return;

    QString error;
    QString success;
    QString registerWarning;
    {
        WaitPrompt prompt(DelphiFormat(QStringLiteral("正在修复账套【%0:s】"), { promptName(name) }), m_mainWindow);
        QString script;
        for (const TUpdateFileInfo &step : m_chain) {
            if (step.dVersion == current) {
                script = step.FullFileName;
                break;
            }
        }
        if (!TrimText(script).isEmpty()) {
            if (!RunScriptFile(name, locateFile(dataFolder(), script))) {
                error = kRepairFailed;
            } else {
                if (UpdateSysAccount(name) < 0)
                    registerWarning = DelphiFormat(kRegisterNotUpdated, { name });
                success = DelphiFormat(QStringLiteral("账套修复完成，已成功修复账套【%0:s】。"), { name });
            }
        }
    }
    showOutcome(error, success, registerWarning);
}
