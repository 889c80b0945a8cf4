#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// The ODBC drivers installed on this machine, by name, as the driver manager lists them (SQLDriversW): the
// system's on Windows, unixODBC's elsewhere. Empty when the driver manager cannot be asked.
QStringList installedOdbcDrivers();

// Of the Microsoft drivers, the newest that is installed: "ODBC Driver 18 for SQL Server", then 17, 13 and 11, then
// "SQL Server Native Client 11.0" and "10.0", "SQL Native Client", then "SQL Server" (part of Windows, also when
// the list names none of them).
QString newestSqlServerDriver(const QStringList &installed);

// newestSqlServerDriver of the installed drivers (or of the list the test seam gives).
QString installedSqlServerDriver();

// The driver for a CONFIG.INI without "OdbcDriver": on Windows the newest Microsoft driver installed, elsewhere
// FreeTDS (the name Debian's tdsodbc registers).
QString defaultOdbcDriver();

// Test seam: the list that installedSqlServerDriver takes instead of asking the driver manager; an empty function
// restores the driver manager.
void setInstalledOdbcDriversSource(std::function<QStringList()> source);
