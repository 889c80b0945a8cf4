#include "tests/support/SampleData.h"

#include "tests/support/SimServer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace SampleData {

namespace {

const char *const kVersions[] = {"13.0", "13.5", "14.0", "14.5", "14.8", "15.1",
                                 "15.5", "15.8", "16.0", "16.5", "17.0", "17.5"};

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
}

} // namespace

QJsonObject accountSet(const QString &name, const QString &version, int productCode)
{
    return QJsonObject{
        {QStringLiteral("name"), name},
        {QStringLiteral("compatibility"), 80},
        {QStringLiteral("sysdata"),
         QJsonArray{QJsonObject{{QStringLiteral("Subname"), QStringLiteral("version2")},
                                {QStringLiteral("Subvalue"), QString::number(productCode)}},
                    QJsonObject{{QStringLiteral("Subname"), QStringLiteral("DataVersion")},
                                {QStringLiteral("Subvalue"), version}}}},
        {QStringLiteral("users"), QJsonArray{QStringLiteral("admin"), QStringLiteral("会计")}},
    };
}

QJsonObject scenario()
{
    QJsonObject withBills = accountSet(QStringLiteral("待审核账套"), QStringLiteral("12.5"), 680);
    withBills.insert(QStringLiteral("unauditedBills"), QJsonObject{{QStringLiteral("Dlyndx"), 3}});
    const QJsonArray databases{
        accountSet(QStringLiteral("Pellanor2012"), QStringLiteral("12.0"), 680),
        accountSet(QStringLiteral("云端贸易"), QStringLiteral("13.0"), 880),
        accountSet(QStringLiteral("Morvex示范账套"), QStringLiteral("13.5"), 2680),
        accountSet(QStringLiteral("O'Brien & Co"), QStringLiteral("14.8"), 3680),
        accountSet(QStringLiteral("Morvex16"), QStringLiteral("16.0"), 4680),
        accountSet(QStringLiteral("最新账套"), QStringLiteral("17.5"), 5680),
        withBills,
        QJsonObject{{QStringLiteral("name"), QStringLiteral("HR_Archive")}},
    };
    return QJsonObject{
        {QStringLiteral("version"),
         QStringLiteral("Microsoft SQL Server 2008 R2 (SP2) - 10.50.4000.0 (X64) \n\tJun 28 2012 08:36:30 \n\tCopyright "
                        "(c) Microsoft Corporation\n\tExpress Edition with Advanced Services (64-bit) on Windows NT "
                        "6.1 <X64> (Build 7601: Service Pack 1)\n")},
        {QStringLiteral("productVersion"), QStringLiteral("10.50.4000.0")},
        {QStringLiteral("logins"),
         QJsonArray{QJsonObject{{QStringLiteral("name"), kLogin}, {QStringLiteral("password"), kPassword}}}},
        {QStringLiteral("databases"), databases},
    };
}

QJsonObject systemDatabase(const QList<QPair<QString, QString>> &accounts)
{
    QJsonArray rows;
    for (const auto &a : accounts)
        rows.append(QJsonObject { { QStringLiteral("AccName"), a.first }, { QStringLiteral("VersionNo"), a.second } });
    return QJsonObject {
        { QStringLiteral("SysConfig"),
          QJsonArray { QJsonObject { { QStringLiteral("SubName"), QStringLiteral("VersionNodetail") },
                                     { QStringLiteral("SubValue"), QStringLiteral("20161117") } } } },
        { QStringLiteral("Account"), rows },
        { QStringLiteral("LoginUser"), QJsonArray {} },
    };
}

QByteArray upgradeScript(const QString &version, bool full)
{
    QByteArray script;
    script += "-- 账套数据升级到 " + version.toUtf8() + (full ? "（完整脚本）" : "（简单脚本）") + "\r\n";
    script += "SET NOCOUNT ON\r\nGO\r\n";
    if (full)
        script += "-- 重建视图与存储过程\r\nIF 1 = 0 SELECT 1\r\nGO\r\n";
    script += "UPDATE T_Gbl_SysdataCw SET Subvalue = '" + version.toUtf8() + "' WHERE Subname = 'DataVersion'\r\nGO\r\n";
    return script;
}

void writeDataFolder(const QString &dataFolder)
{
    for (const char *version : kVersions) {
        const QString v = QString::fromLatin1(version);
        const QString digits = QString(v).remove(u'.');
        writeFile(dataFolder + QStringLiteral("UpdateSimple") + digits + QStringLiteral(".sql"), upgradeScript(v, false));
        writeFile(dataFolder + QStringLiteral("UpdateFull") + digits + QStringLiteral(".sql"), upgradeScript(v, true));
    }
    writeFile(dataFolder + QStringLiteral("SysAccountPatch.Sql"),
              "-- 系统数据库补丁\r\nUPDATE SysConfig SET SubValue = '20161117' WHERE SubName = 'VersionNodetail'\r\nGO\r\n");
    const QJsonObject backup{
        {QStringLiteral("SysConfig"),
         QJsonArray{QJsonObject{{QStringLiteral("SubName"), QStringLiteral("VersionNodetail")},
                                {QStringLiteral("SubValue"), QStringLiteral("20161117")}}}},
        {QStringLiteral("Account"), QJsonArray{}},
        {QStringLiteral("LoginUser"), QJsonArray{}},
    };
    writeFile(dataFolder + QStringLiteral("MorvexSystem"),
              QJsonDocument(SimServer::backupDocument(QStringLiteral("MorvexSystem"), backup)).toJson());
}

} // namespace SampleData
