#pragma once

#include <QString>

#include <functional>

// Whether a server name denotes this machine: "localhost", "127.0.0.1", the computer's name, the first IPv4
// address of that name, or "." — letter case of A to Z ignored, an instance part after "\" ignored.
bool IsLocalServer(const QString &serverName);

// The computer's name as the system reports it: on Windows the NetBIOS name (GetComputerNameW), which SQL Server's
// tools show and users type; elsewhere the host name.
QString GetLocalComputerName();

// Test seam: the name GetLocalComputerName gives instead of the system's; an empty function restores the system's.
void setComputerNameSource(std::function<QString()> source);

// The first IPv4 address of the computer's name through the system resolver, dotted; empty when none.
QString GetLocalHostIP();
