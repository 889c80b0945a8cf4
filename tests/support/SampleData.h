#pragma once

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

// The sample server and program folder of the demo, the end-to-end test and the benchmarks: account sets of both
// series at several versions, one with unaudited bills, one database that is not an account set, and no system
// database yet (the first login restores it from the sample backup).
namespace SampleData {

inline const QString kLogin = QStringLiteral("sa");
inline const QString kPassword = QStringLiteral("Demo@2026");

QJsonObject scenario();

// An account-set database entry for a scenario.
QJsonObject accountSet(const QString &name, const QString &version, int productCode = 680);

// A system database whose patch level is reached, with these register rows (name, version).
QJsonObject systemDatabase(const QList<QPair<QString, QString>> &accounts);

// Writes the 24 upgrade scripts (each moves 'DataVersion' to its version), the system patch script and the
// system database backup into dataFolder, which must exist.
void writeDataFolder(const QString &dataFolder);

// The body of the upgrade script for a version ("14.0"); full scripts carry a little more.
QByteArray upgradeScript(const QString &version, bool full);

} // namespace SampleData
