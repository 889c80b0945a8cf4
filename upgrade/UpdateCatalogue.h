#pragma once

#include <QList>
#include <QString>

// One step of the upgrade chain: its version, and the scripts run when an upgrade passes through it (simple) or
// ends at it (full, also used by a repair).
struct TUpdateFileInfo
{
    double dVersion = 0;
    QString sVersion;
    QString SimpleFileName;
    QString FullFileName;
};

using TUpdateFileList = QList<TUpdateFileInfo>;

// One step of an upgrade's walk and the script it runs there.
struct TChainStep
{
    double dVersion = 0;
    QString script;
};

// Empties the list and adds the twelve steps in ascending order.
void FillUpdateFileList(TUpdateFileList &list);

// The main page's hint: both ranges end at the second-to-last step.
QString UpdateHintText(const TUpdateFileList &list);

// The step whose version is exactly this one (as ParseVersionNumber gives it, so that it equals the catalogue's
// own number); nullptr when the catalogue has none.
const TUpdateFileInfo *FindUpdateStep(const TUpdateFileList &list, double version);

// The steps from current (exclusive) up to target (inclusive), in order: the full script at the target, the
// simple one before it. Empty when the target lies at or below current.
QList<TChainStep> UpgradeChain(const TUpdateFileList &list, double current, const TUpdateFileInfo &target);
