/*
 * Builds the ordered catalogue of upgrade steps, each naming its two scripts from its version
 * text, and answers two questions about it: which step has an exact version, and which scripts an
 * upgrade from one version to another runs. UpgradeChain relies on the list being in ascending
 * order.
 */
#include "upgrade/UpdateCatalogue.h"

#include "db/SqlText.h"

namespace {

TUpdateFileInfo step(double version, const char *text)
{
    // Script names drop the dots, so "14.5" gives UpdateSimple145.sql and UpdateFull145.sql.
    const QString digits = QString::fromLatin1(text).remove(u'.');
    return { version, QString::fromLatin1(text), QStringLiteral("UpdateSimple%1.sql").arg(digits),
             QStringLiteral("UpdateFull%1.sql").arg(digits) };
}

} // namespace

void FillUpdateFileList(TUpdateFileList &list)
{
    list.clear();
    // Keep this ascending: UpgradeChain stops at the first step above the target.
    list << step(13.0, "13.0") << step(13.5, "13.5") << step(14.0, "14.0") << step(14.5, "14.5") << step(14.8, "14.8")
         << step(15.1, "15.1") << step(15.5, "15.5") << step(15.8, "15.8") << step(16.0, "16.0") << step(16.5, "16.5")
         << step(17.0, "17.0") << step(17.5, "17.5");
}

QString UpdateHintText(const TUpdateFileList &list)
{
    // With fewer than two steps the hint shows an empty version.
    const QString version = list.size() >= 2 ? list.at(list.size() - 2).sVersion : QString();
    return DelphiFormat(
        QStringLiteral("说明：\r\r1.请选中需要升级的账套，然后点击“升级”。\r\r2.支持Pellanor系列12.0至%0:s版本的账套。"
                       "\r\r3.支持Morvex系列13.5至%0:s版本的账套。"),
        { version });
}

const TUpdateFileInfo *FindUpdateStep(const TUpdateFileList &list, double version)
{
    for (const TUpdateFileInfo &step : list) {
        if (step.dVersion == version)
            return &step;
    }
    return nullptr;
}

QList<TChainStep> UpgradeChain(const TUpdateFileList &list, double current, const TUpdateFileInfo &target)
{
    QList<TChainStep> steps;
    for (const TUpdateFileInfo &step : list) {
        if (step.dVersion <= current)
            continue;
        if (step.dVersion > target.dVersion)
            break;
        // Matched by version text; a target whose text matches no step gives only simple scripts.
        const bool last = step.sVersion == target.sVersion;
        steps.append({ step.dVersion, last ? step.FullFileName : step.SimpleFileName });
        if (last)
            break;
    }
    return steps;
}
