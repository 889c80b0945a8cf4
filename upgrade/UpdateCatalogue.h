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

// Empties the list and adds the twelve steps in ascending order.
void FillUpdateFileList(TUpdateFileList &list);

// The main page's hint: both ranges end at the second-to-last step.
QString UpdateHintText(const TUpdateFileList &list);
