#include "app/login/ServerLogin.h"

#include "app/login/LocalServer.h"
#include "db/ADOConnection.h"
#include "db/ConnectionString.h"
#include "db/TextUtils.h"
#include "db/ToolError.h"

#include <QRegularExpression>

namespace {

const QString kMaster = QStringLiteral("master");
constexpr int kLoginTimeoutSeconds = 15;

LoginOutcome failed(LoginOutcome::Kind kind, LoginOutcome::Check check, QString message, QString detail = {})
{
    LoginOutcome outcome;
    outcome.kind = kind;
    outcome.check = check;
    outcome.message = std::move(message);
    outcome.detail = std::move(detail);
    return outcome;
}

// The server answered with an error of its own (a refused login, a database it will not open), as against a
// connection that could not be made or was lost (SQLSTATE class 08, time-outs) or a driver that is missing (IM).
bool serverRefused(const DbError &error)
{
    const QString state = error.sqlState();
    if (state.startsWith(QLatin1String("08")) || state.startsWith(QLatin1String("HYT"))
        || state.startsWith(QLatin1String("IM")))
        return false;
    return error.nativeError() > 0 && error.nativeError() < 20000; // FreeTDS numbers its own errors from 20000
}

} // namespace

TConnectionString ServerLogin::Attempt(const QString &server, const QString &login, const QString &password)
{
    TConnectionString attempt;
    attempt.DBServerName = TrimText(server);
    attempt.DataBaseName = kMaster;
    attempt.LoginName = TrimText(login);
    attempt.Password = password;
    attempt.WindowsSecurity = QStringLiteral("False");
    return attempt;
}

LoginOutcome ServerLogin::Test(const TConnectionString &attempt)
{
    using Kind = LoginOutcome::Kind;
    using Check = LoginOutcome::Check;
    if (!IsLocalServer(attempt.DBServerName))
        return failed(Kind::BadInput, Check::LocalServer, QStringLiteral("请连接本地数据库。"));

    struct CloseOnExit
    {
        OdbcConnection &connection;
        ~CloseOnExit() { connection.close(); }
    } closeOnExit { ADOConnection1 };
    const QString connectFailed = QStringLiteral("连接数据库失败，请检查连接参数。");
    bool isSql2000 = false;
    try {
        ADOConnection1.open(OdbcConnectionString(attempt.DBServerName, kMaster, attempt.LoginName, attempt.Password),
                            kLoginTimeoutSeconds);
        isSql2000 = IsSqlServer2000();
    } catch (const ServerUnavailable &e) {
        // The version query ran out of time or lost its connection: the settings are not to blame, and the next
        // line says what happened.
        return failed(Kind::Unreachable, Check::Connection,
                      connectFailed + QStringLiteral("\n执行 Select @@Version 时出错：") + e.message(), e.message());
    } catch (const InputError &e) {
        // What the user typed cannot be sent (a password with "};"): the text says what to change.
        return failed(Kind::BadInput, Check::Input, e.message());
    } catch (const DbError &e) {
        return failed(serverRefused(e) ? Kind::Refused : Kind::Unreachable, Check::Connection, connectFailed,
                      e.message());
    } catch (const ToolError &e) {
        return failed(Kind::Unreachable, Check::Connection, connectFailed, e.message());
    } catch (const std::exception &e) {
        return failed(Kind::Unreachable, Check::Connection, connectFailed, QString::fromLocal8Bit(e.what()));
    }
    if (isSql2000)
        return failed(Kind::Refused, Check::ServerVersion,
                      QStringLiteral("账套升级工具不支持SQL Server2000，请重新选择正确的数据库。"));
    return {};
}

bool ServerLogin::IsSqlServer2000()
{
    // A bare wrapper borrows the login test's connection; the loan is taken back on every path so that the
    // wrapper never frees it.
    TADOConn wrapper { TADOConn::Bare {} };
    wrapper.setCurrConnection(&ADOConnection1);
    struct TakeBack
    {
        TADOConn &w;
        ~TakeBack() { w.setCurrConnection(nullptr); }
    } takeBack { wrapper };
    ResultTable table;
    wrapper.OpenSQL(QStringLiteral("Select @@Version"), table);
    table.first();
    const QString version = table.eof() ? QString() : table.firstValue().toString();
    // SQL Server 2000 is product version 8.x; "2000" may also stand in later versions' build numbers.
    static const QRegularExpression productVersion(QStringLiteral("-\\s*(\\d+)\\.\\d+\\.\\d+"));
    const QRegularExpressionMatch match = productVersion.match(version);
    return match.hasMatch() && match.captured(1).toInt() == 8;
}

QString ServerLogin::Remember(const TConnectionString &attempt)
{
    QString warning;
    switch (SaveConnectionString(attempt)) {
    case SettingsSave::Saved:
        break;
    case SettingsSave::NotWritable:
        warning = QStringLiteral("无法保存连接设置到“%1”，请检查该位置是否可写。本次运行仍使用刚输入的设置，"
                                 "下次启动时不会记住它们。")
                      .arg(settingsLocation());
        break;
    case SettingsSave::NoPasswordConversion:
        warning = QStringLiteral("密码中有本机无法转换为GB18030编码的字符，为不以明文保存密码，连接设置未保存。"
                                 "本次运行仍使用刚输入的设置，下次启动时不会记住它们。");
        break;
    }
    FreeADOConn();
    return warning;
}

void ServerLogin::UseForThisRun(const TConnectionString &attempt)
{
    UseConnectionStringForThisRun(attempt);
    FreeADOConn();
}

void ServerLogin::WriteServerMarker(const QString &serverName)
{
    WriteSettingValue(serverName, QStringLiteral("0"));
}
