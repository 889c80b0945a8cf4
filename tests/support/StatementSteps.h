#pragma once

#include <QJsonObject>
#include <QString>

// A statement of the simulator's log in the few words the upgrade tests compare: the script whose marker batch it is
// ("UpdateSimple140.sql"), or "backup", "restore", "level 90", "register", "product", "unaudited", "outsourcing",
// "version" (the data version read), "failing batch" (a RAISERROR that failed); empty for anything else. Which
// account set a statement belongs to is each test's own question.
inline QString StatementStep(const QJsonObject &entry)
{
    const QString sql = entry[QStringLiteral("sql")].toString();
    if (sql.startsWith(QStringLiteral("-- Update")))
        return sql.mid(3).trimmed();
    if (sql.startsWith(QStringLiteral("BACKUP DATABASE")))
        return QStringLiteral("backup");
    if (sql.contains(QStringLiteral("RESTORE DATABASE"), Qt::CaseInsensitive))
        return QStringLiteral("restore");
    if (sql.contains(QStringLiteral("sp_dbcmptlevel")))
        return QStringLiteral("level 90");
    if (sql.contains(QStringLiteral("P_Gbl_UpdateSysAccountVersion")))
        return QStringLiteral("register");
    if (sql.contains(QStringLiteral("Subname in ('version2')")))
        return QStringLiteral("product");
    if (sql.contains(QStringLiteral("draft = 4")))
        return QStringLiteral("unaudited");
    if (sql.contains(QStringLiteral("Vchtype = 211")))
        return QStringLiteral("outsourcing");
    if (sql.contains(QStringLiteral("Subname = 'DataVersion'")) && sql.startsWith(QStringLiteral("Select")))
        return QStringLiteral("version");
    if (sql.contains(QStringLiteral("RAISERROR")) && !entry[QStringLiteral("ok")].toBool())
        return QStringLiteral("failing batch");
    return QString();
}
