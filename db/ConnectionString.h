#pragma once

#include <QString>

// The ODBC connection string of the tool: driver, server, port, database, login, password, application name
// "账套升级工具", no encryption, packet size 4096, UTF-8 client character set. Every value is quoted by ODBC's
// rules, so a password with ";", "\"", "}" or "=" reaches the server as typed.
// The driver comes from CONFIG.INI [SERVER] "OdbcDriver" (default: FreeTDS on Linux, "SQL Server" on Windows) and
// the TCP port from "Port" (default 1433; an instance name without a configured port is left to the SQL Browser).
// The server "." (alone or before "\instance") means this machine.
QString OdbcConnectionString(const QString &server, const QString &database, const QString &login,
                             const QString &password);

QString odbcQuoteValue(const QString &value); // {value} with "}" doubled
