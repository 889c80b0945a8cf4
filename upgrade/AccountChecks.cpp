#include "upgrade/AccountChecks.h"

#include "db/ADOConnection.h"
#include "db/ConnectionString.h"
#include "db/OdbcConnection.h"
#include "db/Settings.h"
#include "db/SqlText.h"
#include "db/TextUtils.h"
#include "db/ToolError.h"

#include <algorithm>

namespace {

QString asciiLower(QString text)
{
    for (QChar &c : text) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 32);
    }
    return text;
}

bool countIsPositive(const QVariant &value)
{
    return TrimText(value.toString()).toLongLong() > 0;
}

const QString kUnauditedQuery
    = QStringLiteral("select count(1) from ( select 1 as c from DlyndxOrder where draft = 4  union all "
                     "select 1 as c from DlyndxSc where draft = 4  union all select 1 as c from "
                     "T_XunJia_DlyNdx where draft = 4  union all select 1 as c from DlyNdxGX where "
                     "draft = 4  union all select 1 as c from Dlyndx where draft = 4 )a ");
const QString kOutsourcingQuery
    = QStringLiteral("if exists(Select 1 From DlyNdxSc Where Vchtype = 211) or exists(Select 1 From "
                     "DlyNdx Where Vchtype in (211, 212, 213, 214))    Select 1  Else    Select 0 ");

// Runs a bill query in the account set's database: whether it finds any. Query errors pass on, after the switch
// back.
bool billsFound(const QString &accountName, const QString &query)
{
    TADOConn *connection = GetADOConn();
    const CurrentDatabaseGuard switchBack(connection);
    connection->ChangeDB(accountName);
    return countIsPositive(connection->GetValueFromSQL(query));
}

bool isAcceptedProduct(const QString &accountName)
{
    TADOConn *connection = GetADOConn();
    const CurrentDatabaseGuard switchBack(connection);
    try {
        connection->ChangeDB(accountName);
        ResultTable table;
        connection->OpenSQL(
            QStringLiteral("Select Subname, Subvalue From T_Gbl_SysdataCw Where Subname in ('version2')"), table);
        bool ok = false;
        int code = TrimText(GetSubValue(table, QStringLiteral("version2"))).toInt(&ok);
        if (!ok)
            code = 0;
        return std::find(std::begin(kAcceptedProductCodes), std::end(kAcceptedProductCodes), code)
            != std::end(kAcceptedProductCodes);
    } catch (const ServerUnavailable &) {
        throw;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace

QString GetSubValue(ResultTable &table, const QString &Key)
{
    const QString key = asciiLower(Key);
    for (table.first(); !table.eof(); table.next()) {
        if (asciiLower(table.fieldAsText(QStringLiteral("Subname"))) == key)
            return table.fieldAsText(QStringLiteral("Subvalue"));
    }
    return QString();
}

CheckRefusal CheckAccountSetProduct(const QString &AccountName)
{
    if (isAcceptedProduct(AccountName))
        return {};
    return { QStringLiteral("你连接的不是TalvanePellanorMorvex系列的账套，请选择正确的账套。"),
             QStringLiteral("不是TalvanePellanorMorvex系列的账套") };
}

CheckRefusal HasUnauditedBills(const QString &AccountName)
{
    if (!billsFound(AccountName, kUnauditedQuery))
        return {};
    return { DelphiFormat(QStringLiteral("账套【%0:s】中还有未审核的单据，不能继续。"), { AccountName }),
             QStringLiteral("还有未审核的单据") };
}

CheckRefusal HasSimpleOutsourcingBills(const QString &AccountName)
{
    if (!billsFound(AccountName, kOutsourcingQuery))
        return {};
    return { DelphiFormat(
                 QStringLiteral("16.5版本暂不支持简单委外加工，请删除账套【%0:s】中的简单委外加工单据后再升级。"),
                 { AccountName }),
             QStringLiteral("有简单委外加工单据，16.5版本暂不支持") };
}

void SetCompatibilityLevel90(const QString &AccountName)
{
    try {
        TADOConn *connection = GetADOConn();
        const CurrentDatabaseGuard switchBack(connection);
        connection->ChangeDB(QStringLiteral("master"));
        connection->ExecuteSQL(QStringLiteral("EXEC sp_dbcmptlevel %1, 90").arg(quoteName(AccountName)));
    } catch (const ServerUnavailable &) {
        throw;
    } catch (const std::exception &) {
        // An older level only costs features of newer servers; the scripts decide whether they need it.
    }
}

int UpdateSysAccount(const QString &AccountName)
{
    try {
        TADOConn *connection = GetADOConn();
        connection->ExecuteSQL(QStringLiteral("Exec MorvexSystem..P_Gbl_UpdateSysAccountVersion @AccountName = ")
                               + quoteString(AccountName));
        connection->ExecuteSQL(QStringLiteral("Exec MorvexSystem..P_Gbl_UpdateSysAccountUser @AccountName = ")
                               + quoteString(AccountName));
        return 1;
    } catch (const ServerUnavailable &) {
        throw;
    } catch (const std::exception &) {
        return -1;
    }
}

QString ReadDataVersion(const QString &AccountName, QString *why)
{
    try {
        TADOConn *connection = GetADOConn();
        const CurrentDatabaseGuard switchBack(connection);
        connection->ChangeDB(AccountName);
        return TrimText(
            connection
                ->GetValueFromSQL(QStringLiteral("Select Subvalue From T_Gbl_SysdataCw Where Subname = 'DataVersion'"))
                .toString());
    } catch (const std::exception &e) {
        if (why) {
            const auto *error = dynamic_cast<const ToolError *>(&e);
            *why = error ? error->message() : QString::fromUtf8(e.what());
        }
        return QString();
    }
}

CurrentDatabaseGuard::CurrentDatabaseGuard(TADOConn *connection)
    : m_connection(connection)
    , m_database(connection->currentDatabase())
{
}

CurrentDatabaseGuard::~CurrentDatabaseGuard()
{
    if (m_database.isEmpty())
        return;
    try {
        m_connection->ChangeDB(quoteName(m_database));
    } catch (...) {
        // The connection is gone or the database vanished: the next operation reports it.
    }
}

bool ServerReachable()
{
    TConnectionString settings;
    LoadConnectionString(settings);
    try {
        OdbcConnection probe;
        probe.open(OdbcConnectionString(settings.DBServerName, QStringLiteral("master"), settings.LoginName,
                                        settings.Password),
                   kReachableSeconds);
        const bool open = probe.isOpen();
        probe.close();
        return open;
    } catch (const std::exception &) {
        return false;
    }
}

QString StepFailureText(const QString &statement, const QString &error)
{
    return QStringLiteral("执行 %1 时出错：\n%2").arg(statement, error);
}
