#include "tests/support/ServerVersions.h"

#include <QJsonArray>

const QList<ServerVersion> &serverVersions()
{
    static const QList<ServerVersion> versions {
        { "2008R2",
          QStringLiteral("Microsoft SQL Server 2008 R2 (SP2) - 10.50.4000.0 (X64) \n\tJun 28 2012 08:36:30 \n\t"
                         "Copyright (c) Microsoft Corporation\n\tExpress Edition with Advanced Services (64-bit) on "
                         "Windows NT 6.1 <X64> (Build 7601: Service Pack 1)\n"),
          QStringLiteral("10.50.4000.0"),
          { 80, 90, 100 },
          false },
        { "2012",
          QStringLiteral("Microsoft SQL Server 2012 (SP4) (KB4018073) - 11.0.7001.0 (X64) \n\tAug 15 2017 10:23:29 "
                         "\n\tCopyright (c) Microsoft Corporation\n\tExpress Edition (64-bit) on Windows NT 6.1 <X64> "
                         "(Build 7601: Service Pack 1)\n"),
          QStringLiteral("11.0.7001.0"),
          { 90, 100, 110 },
          false },
        { "2016",
          QStringLiteral("Microsoft SQL Server 2016 (SP3) (KB5003279) - 13.0.6300.2 (X64) \n\tAug  7 2021 01:20:37 "
                         "\n\tCopyright (c) Microsoft Corporation\n\tExpress Edition (64-bit) on Windows 10 Pro 10.0 "
                         "<X64> (Build 19045: ) (Hypervisor)\n"),
          QStringLiteral("13.0.6300.2"),
          { 100, 110, 120, 130 },
          false },
        { "2019",
          QStringLiteral("Microsoft SQL Server 2019 (RTM) - 15.0.2000.5 (X64) \n\tSep 24 2019 13:48:23 \n\tCopyright "
                         "(C) 2019 Microsoft Corporation\n\tExpress Edition (64-bit) on Windows 10 Pro 10.0 <X64> "
                         "(Build 19045: ) (Hypervisor)\n"),
          QStringLiteral("15.0.2000.5"),
          { 100, 110, 120, 130, 140, 150 },
          true },
        { "2022",
          QStringLiteral("Microsoft SQL Server 2022 (RTM) - 16.0.1000.6 (X64) \n\tOct  8 2022 05:58:25 \n\tCopyright "
                         "(C) 2022 Microsoft Corporation\n\tExpress Edition (64-bit) on Windows 10 Pro 10.0 <X64> "
                         "(Build 19045: ) (Hypervisor)\n"),
          QStringLiteral("16.0.1000.6"),
          { 100, 110, 120, 130, 140, 150, 160 },
          true },
    };
    return versions;
}

QJsonObject withServerVersion(QJsonObject scenario, const ServerVersion &server, const QString &backupFolder)
{
    scenario.insert(QStringLiteral("version"), server.version);
    scenario.insert(QStringLiteral("productVersion"), server.productVersion);
    QJsonArray levels;
    for (int level : server.compatibilityLevels)
        levels.append(level);
    scenario.insert(QStringLiteral("compatibilityLevels"), levels);
    if (!backupFolder.isEmpty())
        scenario.insert(QStringLiteral("backupFolder"), backupFolder);
    return scenario;
}
