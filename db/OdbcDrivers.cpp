/*
 * Asks the ODBC driver manager which drivers are installed and picks the newest Microsoft SQL
 * Server driver among them, falling back to "SQL Server". installedSqlServerDriver takes its list
 * from a replaceable source kept in a function-local static, which setInstalledOdbcDriversSource
 * sets. When that source holds no callable, it queries the driver manager instead.
 * defaultOdbcDriver uses that choice on Windows and FreeTDS elsewhere.
 */
#include "db/OdbcDrivers.h"

#include "db/WinApi.h" // before <sql.h>, which needs the Windows types
#include <sql.h>
#include <sqlext.h>

#include <vector>

namespace {

// Shared by the setter and installedSqlServerDriver; an empty std::function here means the driver
// manager is asked.
std::function<QStringList()> &driversSource()
{
    static std::function<QStringList()> source;
    return source;
}

} // namespace

QStringList installedOdbcDrivers()
{
    QStringList drivers;
    SQLHENV env = SQL_NULL_HENV;
    // Without an environment handle there is nothing to free, so the empty list is returned at
    // once.
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        return drivers;
    // SQLDriversW needs the ODBC version set first; if that fails the loop is skipped and the
    // handle is still freed.
    if (SQL_SUCCEEDED(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
        std::vector<SQLWCHAR> name(512);
        std::vector<SQLWCHAR> attributes(4096);
        SQLUSMALLINT direction = SQL_FETCH_FIRST;
        for (;;) {
            SQLSMALLINT nameLength = 0;
            SQLSMALLINT attributesLength = 0;
            const SQLRETURN rc = SQLDriversW(env, direction, name.data(), SQLSMALLINT(name.size()), &nameLength,
                                             attributes.data(), SQLSMALLINT(attributes.size()), &attributesLength);
            if (!SQL_SUCCEEDED(rc))
                break; // SQL_NO_DATA after the last driver
            // nameLength is the full length even when the buffer truncated the name, so it is
            // clamped to the buffer less its terminator: a 600-character name yields 511
            // characters.
            const qsizetype length = qMin<qsizetype>(nameLength, qsizetype(name.size()) - 1);
            drivers.append(QString::fromUtf16(reinterpret_cast<const char16_t *>(name.data()), length));
            direction = SQL_FETCH_NEXT;
        }
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return drivers;
}

QString newestSqlServerDriver(const QStringList &installed)
{
    // By release: Driver 18 (2022), 17 (2018), 13 (2016), 11 (2014), Native Client 11.0 (SQL Server 2012), 10.0
    // (2008 and 2008 R2), SQL Native Client (2005), and the driver that comes with Windows.
    static const char *const newestFirst[] = {
        "ODBC Driver 18 for SQL Server",
        "ODBC Driver 17 for SQL Server",
        "ODBC Driver 13 for SQL Server",
        "ODBC Driver 11 for SQL Server",
        "SQL Server Native Client 11.0",
        "SQL Server Native Client 10.0",
        "SQL Native Client",
        "SQL Server",
    };
    // The first table entry installed wins, compared without regard to case, and is returned in
    // the table's spelling.
    for (const char *candidate : newestFirst) {
        const QString name = QString::fromLatin1(candidate);
        if (installed.contains(name, Qt::CaseInsensitive))
            return name;
    }
    return QStringLiteral("SQL Server");
}

QString installedSqlServerDriver()
{
    const auto &source = driversSource();
    // The seam is called only when it holds a callable.
    return newestSqlServerDriver(source ? source() : installedOdbcDrivers());
}

QString defaultOdbcDriver()
{
#ifdef Q_OS_WIN
    return installedSqlServerDriver();
#else
    return QStringLiteral("FreeTDS");
#endif
}

void setInstalledOdbcDriversSource(std::function<QStringList()> source)
{
    driversSource() = std::move(source);
}
