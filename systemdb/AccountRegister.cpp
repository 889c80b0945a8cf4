#include "systemdb/AccountRegister.h"

#include "db/ADOConnection.h"
#include "db/SqlText.h"
#include "db/TextUtils.h"
#include "db/ToolError.h"

namespace {

const QString kPatchLevel = QStringLiteral("20161117");

int valueAsInt(const QVariant &value)
{
    return TrimText(value.toString()).toInt();
}

} // namespace

QString LoadAccountsInfo(ResultTable &table)
{
    TADOConn *connection = GetADOConn();
    connection->ChangeDB(QStringLiteral("master"));
    try {
        connection->OpenSQL(QStringLiteral("Exec MorvexSystem..P_Gbl_GetAccountsInfo"), table);
        return QString();
    } catch (const ServerUnavailable &) {
        throw;
    } catch (const std::exception &) {
        return QStringLiteral("无法获取账套信息，请确认在此数据库中安装了Talvane软件。");
    }
}

bool SystemDatabasePatchNeeded()
{
    const QVariant needed = GetADOConn()->GetValueFromSQL(
        DelphiFormat(QStringLiteral("if not exists(Select 1 From MorvexSystem..SysConfig Where SubName = "
                                    "'VersionNodetail' and SubValue >= '%0:s')    Select 1  Else    Select 0"),
                     { kPatchLevel }));
    return valueAsInt(needed) == 1;
}

SystemDatabaseChange PendingSystemDatabaseChange()
{
    TADOConn *connection = GetADOConn();
    if (valueAsInt(
            connection->GetValueFromSQL(QStringLiteral("if DB_ID('MorvexSystem') IS NOT NULL Select 1 Else Select 0")))
        == 0)
        return SystemDatabaseChange::Restore;
    return SystemDatabasePatchNeeded() ? SystemDatabaseChange::Patch : SystemDatabaseChange::None;
}
