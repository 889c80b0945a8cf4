/*
 * Builds the rich scenario that many tests share, and gives tests two ways to read what the
 * simulator answered. `richScenario` takes the basic scenario as plain JSON and extends it before
 * it is handed to `SimServer`. `render` turns the ODBC results of one batch into one string each,
 * so a whole batch compares as a `QStringList`. `runTsql` runs the FreeTDS `tsql` client against a
 * simulator port and returns its raw output, which `tsqlMessages` then reduces to one line per
 * server message.
 */
#include "SimTestSupport.h"

#include "tests/support/SimServer.h"

#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// Two rows for an account set's sysdata table: "version2" holds the product argument and
// "DataVersion" holds the version argument.
QJsonArray sysdata(const char *product, const char *version)
{
    return QJsonArray { QJsonObject { { "Subname", "version2" }, { "Subvalue", product } },
                        QJsonObject { { "Subname", "DataVersion" }, { "Subvalue", version } } };
}

} // namespace

QJsonObject richScenario()
{
    // Assumes the basic scenario lists at least one database, because the first entry of
    // `databases` is edited in place.
    QJsonObject s = SimServer::basicScenario();
    QJsonArray dbs = s.value("databases").toArray();
    QJsonObject acctA = dbs[0].toObject();
    acctA.insert("unauditedBills", QJsonObject { { "Dlyndx", 2 }, { "DlyNdxGX", 1 } });
    acctA.insert("outsourcingBills", QJsonObject { { "DlyNdxSc", QJsonArray { 211 } } });
    acctA.insert(
        "procedures",
        QJsonArray { QJsonObject { { "name", "P_Test" },
                                   { "params",
                                     QJsonArray { QJsonObject { { "name", "@cDBName" }, { "output", false } },
                                                  QJsonObject { { "name", "@nCount" }, { "output", true } } } },
                                   { "returns", 3 },
                                   { "rows",
                                     QJsonObject { { "columns", QJsonArray { "a", "b" } },
                                                   { "data", QJsonArray { QJsonArray { 1, "x" } } } } } } });
    // `QJsonObject` and `QJsonArray` are values, so the edited object must be stored back here,
    // and `dbs` stored back into `s` below, or the edits are lost.
    dbs[0] = acctA;
    // Has no sysdata, so the tests expect error 208 for account-set tables there; the order of
    // these appends is the order the database listing test expects.
    dbs.append(QJsonObject { { "name", "NotAnAccountSet" } });
    // The quote, closing bracket and ampersand test doubling inside literals and closing brackets
    // inside bracketed identifiers.
    dbs.append(QJsonObject {
        { "name", "O'Brien]&Co" }, { "sysdata", sysdata("2680", "15.1") }, { "users", QJsonArray { "o" } } });
    dbs.append(QJsonObject {
        { "name", "测试账套" }, { "sysdata", sysdata("3680", "16.5") }, { "users", QJsonArray { "张三" } } });
    s.insert("databases", dbs);
    // VersionNodetail 20150101 sorts below '20161117', so the patch-level query answers 1; the
    // register lists only AcctA, with one user.
    s.insert("systemDatabase",
             QJsonObject {
                 { "SysConfig",
                   QJsonArray { QJsonObject { { "SubName", "VersionNodetail" }, { "SubValue", "20150101" } } } },
                 { "Account", QJsonArray { QJsonObject { { "AccName", "AcctA" }, { "VersionNo", "13.5" } } } },
                 { "LoginUser", QJsonArray { QJsonObject { { "AccName", "AcctA" }, { "UserName", "admin" } } } } });
    return s;
}

namespace {

QString serverText(const QString &message)
{
    // "[FreeTDS][SQL Server]text" -> "text"
    static const QRegularExpression prefix(QStringLiteral("^(\\[[^\\]]*\\])+"));
    // `remove` changes the string it is called on, so it works on a copy of the const argument;
    // only the leading run of bracket groups goes, e.g. "[a][b]Bad [x]" becomes "Bad [x]".
    QString m = message;
    return m.remove(prefix);
}

} // namespace

// One line per result: "col,col:cell,cell;cell,cell", "rows=N" for a row count, "error=N:message" for an error.
QStringList render(const QList<RawOdbc::Result> &results)
{
    QStringList out;
    for (const RawOdbc::Result &r : results) {
        // The first diagnostic with a nonzero native number supplies the text; if every native
        // number is 0 the line stays a bare "error".
        if (r.rc == SQL_ERROR) {
            QString line = QStringLiteral("error");
            for (const auto &d : r.diagnostics)
                if (d.native != 0) {
                    line = QStringLiteral("error=%1:%2").arg(d.native).arg(serverText(d.message));
                    break;
                }
            out << line;
        } else if (!r.columns.isEmpty()) {
            QStringList rows;
            for (const QStringList &row : r.rows)
                rows << row.join(QLatin1Char(','));
            out << r.columns.join(QLatin1Char(',')) + QLatin1Char(':') + rows.join(QLatin1Char(';'));
        } else {
            // Covers results without columns, such as the -1 count the driver reports for a USE.
            out << QStringLiteral("rows=%1").arg(r.rowCount);
        }
    }
    return out;
}

QByteArray runTsql(quint16 port, const QString &script, const QString &login, const QString &password)
{
    QTemporaryDir dir; // an empty configuration: nothing of the machine's freetds.conf applies
    QFile conf(dir.filePath(QStringLiteral("freetds.conf")));
    // Opening for writing and closing at once leaves an empty file, which `FREETDSCONF` then
    // points at.
    conf.open(QIODevice::WriteOnly);
    conf.close();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FREETDSCONF"), conf.fileName());
    // With `TDSVER` and `TDSPORT` removed, the port given by -p and tsql's own defaults decide the
    // connection.
    env.remove(QStringLiteral("TDSVER"));
    env.remove(QStringLiteral("TDSPORT"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("tsql"),
            { QStringLiteral("-H"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(port),
              QStringLiteral("-U"), login, QStringLiteral("-P"), password });
    // The appended "exit" ends tsql after the script, and closing the write channel gives it end
    // of input.
    p.write(script.toUtf8() + "\nexit\n");
    p.closeWriteChannel();
    // After 30 seconds tsql is killed; whatever it printed up to then is still returned.
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
    }
    // Stdout and stderr are read separately, so everything on stderr comes after all of stdout.
    return p.readAllStandardOutput() + p.readAllStandardError();
}

QStringList tsqlMessages(const QByteArray &output, bool withLine)
{
    static const QRegularExpression message(QStringLiteral(
        "Msg (\\d+) \\(severity (\\d+), state (\\d+)\\)[^\\n]*?(?:Line (\\d+))?:\\n\\t\"([^\\n]*)\"\\n"));
    QStringList out;
    auto it = message.globalMatch(QString::fromUtf8(output));
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (m.captured(1) == QLatin1String("5701") || m.captured(1) == QLatin1String("5703"))
            continue;
        const QString where = withLine ? QStringLiteral("/") + m.captured(4) : QString();
        out << QStringLiteral("%1/%2/%3%4:%5").arg(m.captured(1), m.captured(2), m.captured(3), where, m.captured(5));
    }
    return out;
}
