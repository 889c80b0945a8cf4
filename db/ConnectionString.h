#pragma once

#include <QString>

// The ODBC connection string of the tool: driver, server, port, database, login, password, application name
// "账套升级工具", no encryption asked for (a Microsoft driver trusts the local server's certificate where the
// server forces it), packet size 4096, UTF-8 client character set. Every value is quoted by ODBC's rules, so a
// password with ";", "\"", "}" or "=" reaches the server as typed.
// The driver comes from CONFIG.INI [SERVER] "OdbcDriver" (default: defaultOdbcDriver) and the TCP port from "Port"
// (FreeTDS: default 1433; an instance name without a configured port is left to the SQL Browser).
// A Microsoft driver gets the server name as typed ("." and ".\SQLEXPRESS" go by shared memory); FreeTDS gets
// 127.0.0.1 for "." and "(local)".
// Raises InputError when a value cannot be passed to the driver unchanged (see freeTdsQuoteValue) or when the
// configured port is not a port number.
QString OdbcConnectionString(const QString &server, const QString &database, const QString &login,
                             const QString &password);

QString odbcQuoteValue(const QString &value); // {value} with "}" doubled

// The same string for a given driver (empty: defaultOdbcDriver) and configured port (empty: none), without reading
// CONFIG.INI.
QString OdbcConnectionStringFor(const QString &driver, const QString &configuredPort, const QString &server,
                                const QString &database, const QString &login, const QString &password);

// Whether the driver is FreeTDS's, whose connection-string reader differs from ODBC's rules (see below).
bool isFreeTdsDriver(const QString &driver);

// A value in the form that both unixODBC and FreeTDS 1.3 read back unchanged. FreeTDS 1.3 ends a braced value at
// the first "};" and keeps "}}" as two characters, while unixODBC (which picks the driver from the same string)
// reads braces by ODBC's rules; so a value without "}" is braced, a value with "}" but without ";" (not starting
// with "{") goes bare, and any other value is braced with its "}" left single. OdbcConnectionStringFor checks the
// whole string with both readers and raises InputError where they would disagree.
QString freeTdsQuoteValue(const QString &value);
