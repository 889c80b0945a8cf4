#include "db/ConnectionString.h"

#include "db/OdbcDrivers.h"
#include "db/Settings.h"
#include "db/ToolError.h"

#include <QList>
#include <QStringList>

namespace {

const QString kApplicationName = QStringLiteral("账套升级工具");
const QString kDefaultPort = QStringLiteral("1433");

struct Pair
{
    QString key;
    QString value;
};

struct Target
{
    QString host;
    QString instance;
    QString port; // empty: none given
};

bool isPortNumber(const QString &text)
{
    bool ok = false;
    const uint port = text.toUInt(&ok);
    return ok && port >= 1 && port <= 65535 && !text.startsWith(QLatin1Char('+'));
}

// "host", "host\instance" or "host,port". For FreeTDS, "." and "(local)" are this machine, which it does not
// resolve itself; the Microsoft drivers take them as shared memory, which works where TCP and the SQL Browser are
// off (the default of Express and Developer), so they get the name as typed.
Target parseServer(const QString &server, const QString &configuredPort, bool freeTds)
{
    Target target;
    target.host = server.trimmed();
    const qsizetype backslash = target.host.indexOf(QLatin1Char('\\'));
    if (backslash >= 0) {
        target.instance = target.host.mid(backslash + 1).trimmed();
        target.host = target.host.left(backslash).trimmed();
    }
    const qsizetype comma = target.host.indexOf(QLatin1Char(','));
    if (comma >= 0) {
        target.port = target.host.mid(comma + 1).trimmed();
        target.host = target.host.left(comma).trimmed();
    }
    if (freeTds && (target.host == QLatin1String(".") || target.host.compare(u"(local)", Qt::CaseInsensitive) == 0))
        target.host = QStringLiteral("127.0.0.1");
    if (target.port.isEmpty())
        target.port = configuredPort.trimmed();
    if (!target.port.isEmpty() && !isPortNumber(target.port))
        throw InputError(QStringLiteral("端口“%1”不是有效的端口号。").arg(target.port));
    return target;
}

// How unixODBC 2.3 splits a connection string to find the driver: braces by ODBC's rules ("}}" is one "}").
QList<Pair> readAsUnixOdbc(const QString &text)
{
    QList<Pair> pairs;
    const qsizetype n = text.size();
    qsizetype i = 0;
    for (;;) {
        while (i < n && (text.at(i).isSpace() || text.at(i) == QLatin1Char(';')))
            ++i;
        const qsizetype keyStart = i;
        while (i < n && text.at(i) != QLatin1Char('='))
            ++i;
        if (i >= n)
            break;
        Pair pair { text.mid(keyStart, i - keyStart), QString() };
        ++i;
        if (i < n && text.at(i) == QLatin1Char('{')) {
            ++i;
            while (i < n && (text.at(i) != QLatin1Char('}') || (i + 1 < n && text.at(i + 1) == QLatin1Char('}')))) {
                pair.value += text.at(i);
                i += text.at(i) == QLatin1Char('}') ? 2 : 1;
            }
            if (i < n)
                ++i;
        } else {
            const qsizetype valueStart = i;
            while (i < n && text.at(i) != QLatin1Char(';'))
                ++i;
            pair.value = text.mid(valueStart, i - valueStart);
        }
        pairs.append(pair);
    }
    return pairs;
}

// How FreeTDS 1.3 reads it: a braced value runs to the first "}" that is followed by ";", taken literally.
QList<Pair> readAsFreeTds13(const QString &text)
{
    QList<Pair> pairs;
    const qsizetype n = text.size();
    qsizetype p = 0;
    while (p < n) {
        while (p < n && text.at(p) == QLatin1Char(';'))
            ++p;
        const qsizetype equals = text.indexOf(QLatin1Char('='), p);
        if (equals < 0)
            break;
        while (p < equals && text.at(p) == QLatin1Char(' '))
            ++p;
        Pair pair { text.mid(p, equals - p), QString() };
        p = equals + 1;
        qsizetype end = -1;
        if (p < n && text.at(p) == QLatin1Char('{')) {
            ++p;
            for (qsizetype at = p; (at = text.indexOf(QLatin1Char('}'), at)) >= 0; ++at) {
                if (at + 1 < n && text.at(at + 1) == QLatin1Char(';')) {
                    end = at;
                    break;
                }
            }
        } else {
            end = text.indexOf(QLatin1Char(';'), p);
        }
        if (end < 0)
            end = n;
        pair.value = text.mid(p, end - p);
        pairs.append(pair);
        p = end;
        if (p >= n)
            break;
        if (text.at(p) == QLatin1Char('}'))
            ++p;
        ++p;
    }
    return pairs;
}

bool samePairs(const QList<Pair> &read, const QList<Pair> &meant)
{
    if (read.size() != meant.size())
        return false;
    for (qsizetype i = 0; i < read.size(); ++i) {
        if (read.at(i).key.compare(meant.at(i).key, Qt::CaseInsensitive) != 0 || read.at(i).value != meant.at(i).value)
            return false;
    }
    return true;
}

// The keys by which unixODBC itself loads a driver or changes handles; only our one "Driver" may reach it.
bool onlyOurDriver(const QList<Pair> &read, const QString &driver)
{
    static const QStringList managerKeys { QStringLiteral("DRIVER"),    QStringLiteral("DSN"),
                                           QStringLiteral("FILEDSN"),   QStringLiteral("SAVEFILE"),
                                           QStringLiteral("DMEnvAttr"), QStringLiteral("DMConnAttr"),
                                           QStringLiteral("DMStmtAttr") };
    int drivers = 0;
    for (const Pair &pair : read) {
        if (!managerKeys.contains(pair.key, Qt::CaseInsensitive))
            continue;
        if (pair.key.compare(QLatin1String("DRIVER"), Qt::CaseInsensitive) != 0 || pair.value != driver)
            return false;
        ++drivers;
    }
    return drivers == 1;
}

QString describeKey(const QString &key)
{
    if (key == QLatin1String("PWD"))
        return QStringLiteral("密码");
    if (key == QLatin1String("UID"))
        return QStringLiteral("登录名");
    if (key == QLatin1String("Database"))
        return QStringLiteral("数据库名");
    if (key == QLatin1String("Driver"))
        return QStringLiteral("ODBC 驱动程序名");
    return QStringLiteral("服务器名");
}

QString joinPairs(const QList<Pair> &pairs, QString (*quote)(const QString &))
{
    QString text;
    for (const Pair &pair : pairs)
        text += pair.key + QLatin1Char('=') + quote(pair.value) + QLatin1Char(';');
    return text;
}

QString composeFreeTds(const QString &driver, const Target &target, const QString &database, const QString &login,
                       const QString &password)
{
    QList<Pair> pairs;
    pairs.append({ QStringLiteral("Driver"), driver }); // first, so no later value can hide it from unixODBC
    if (!target.port.isEmpty()) {
        pairs.append({ QStringLiteral("Server"), target.host });
        pairs.append({ QStringLiteral("Port"), target.port });
    } else if (!target.instance.isEmpty()) {
        pairs.append({ QStringLiteral("Server"), target.host + QLatin1Char('\\') + target.instance });
    } else {
        pairs.append({ QStringLiteral("Server"), target.host });
        pairs.append({ QStringLiteral("Port"), kDefaultPort });
    }
    pairs.append({ QStringLiteral("Database"), database });
    pairs.append({ QStringLiteral("UID"), login });
    pairs.append({ QStringLiteral("PWD"), password });
    pairs.append({ QStringLiteral("APP"), kApplicationName });
    pairs.append({ QStringLiteral("Encryption"), QStringLiteral("off") });
    pairs.append({ QStringLiteral("PacketSize"), QStringLiteral("4096") });
    pairs.append({ QStringLiteral("TDS_Version"), QStringLiteral("7.4") });
    pairs.append({ QStringLiteral("ClientCharset"), QStringLiteral("UTF-8") });

    const QString text = joinPairs(pairs, freeTdsQuoteValue);
    if (!samePairs(readAsFreeTds13(text), pairs) || !onlyOurDriver(readAsUnixOdbc(text), driver)) {
        // Name the first value that cannot travel, without showing it (it may be the password).
        QString culprit = QStringLiteral("密码");
        for (qsizetype i = 0; i < pairs.size(); ++i) {
            QList<Pair> single { pairs.first() };
            if (i > 0)
                single.append(pairs.at(i));
            single.append({ QStringLiteral("APP"), QStringLiteral("x") });
            const QString alone = joinPairs(single, freeTdsQuoteValue);
            if (!samePairs(readAsFreeTds13(alone), single) || !onlyOurDriver(readAsUnixOdbc(alone), driver)) {
                culprit = describeKey(pairs.at(i).key);
                break;
            }
        }
        throw InputError(
            QStringLiteral("%1中含有 ODBC 驱动程序无法原样传递的字符组合（如“};”），请修改后再试。").arg(culprit));
    }
    return text;
}

// Microsoft's drivers that know TrustServerCertificate, by the names they register: SQL Native Client (2005) and
// every later one ("SQL Server Native Client 11.0", "ODBC Driver 18 for SQL Server"). The "SQL Server" driver
// that comes with Windows predates the keyword.
bool acceptsTrustServerCertificate(const QString &driver)
{
    if (driver.trimmed().compare(QLatin1String("SQL Server"), Qt::CaseInsensitive) == 0)
        return false;
    return driver.contains(QLatin1String("SQL Server"), Qt::CaseInsensitive)
        || driver.contains(QLatin1String("SQL Native Client"), Qt::CaseInsensitive);
}

QString composeStandard(const QString &driver, const Target &target, const QString &database, const QString &login,
                        const QString &password)
{
    QString server = target.host;
    if (!target.port.isEmpty())
        server += QLatin1Char(',') + target.port;
    else if (!target.instance.isEmpty())
        server += QLatin1Char('\\') + target.instance;

    QList<Pair> pairs { { QStringLiteral("Driver"), driver },
                        { QStringLiteral("Server"), server },
                        { QStringLiteral("Database"), database },
                        { QStringLiteral("UID"), login },
                        { QStringLiteral("PWD"), password },
                        { QStringLiteral("APP"), kApplicationName },
                        { QStringLiteral("Encrypt"), QStringLiteral("no") } };
    // The server is always this machine, whose certificate is usually the self-signed one SQL Server makes;
    // Driver 18 would refuse it when the instance forces encryption.
    if (acceptsTrustServerCertificate(driver))
        pairs.append({ QStringLiteral("TrustServerCertificate"), QStringLiteral("yes") });
    pairs.append({ QStringLiteral("AutoTranslate"), QStringLiteral("yes") });
    pairs.append({ QStringLiteral("PacketSize"), QStringLiteral("4096") });
    return joinPairs(pairs, odbcQuoteValue);
}

} // namespace

QString odbcQuoteValue(const QString &value)
{
    QString quoted = value;
    quoted.replace(QLatin1Char('}'), QLatin1String("}}"));
    return QLatin1Char('{') + quoted + QLatin1Char('}');
}

bool isFreeTdsDriver(const QString &driver)
{
    return driver.contains(QLatin1String("freetds"), Qt::CaseInsensitive)
        || driver.contains(QLatin1String("tdsodbc"), Qt::CaseInsensitive);
}

QString freeTdsQuoteValue(const QString &value)
{
    if (!value.contains(QLatin1Char('}')))
        return QLatin1Char('{') + value + QLatin1Char('}');
    if (!value.contains(QLatin1Char(';')) && !value.startsWith(QLatin1Char('{')))
        return value;
    return QLatin1Char('{') + value + QLatin1Char('}');
}

QString OdbcConnectionStringFor(const QString &driver, const QString &configuredPort, const QString &server,
                                const QString &database, const QString &login, const QString &password)
{
    const QString driverName = driver.trimmed().isEmpty() ? defaultOdbcDriver() : driver.trimmed();
    const Target target = parseServer(server, configuredPort, isFreeTdsDriver(driverName));
    if (isFreeTdsDriver(driverName))
        return composeFreeTds(driverName, target, database, login, password);
    return composeStandard(driverName, target, database, login, password);
}

QString OdbcConnectionString(const QString &server, const QString &database, const QString &login,
                             const QString &password)
{
    return OdbcConnectionStringFor(ReadConfigValue(ConfigSetting::OdbcDriver), ReadConfigValue(ConfigSetting::Port),
                                   server, database, login, password);
}
