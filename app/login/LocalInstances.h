#pragma once

#include <QString>
#include <QStringList>

// Where SQL Server lists the instances installed on this machine: the value names of
// HKLM\SOFTWARE\Microsoft\Microsoft SQL Server\Instance Names\SQL ("MSSQLSERVER", "SQLEXPRESS"), which a 64-bit and
// a 32-bit SQL Server keep each in its own registry view.
class InstanceRegistry
{
public:
    enum View { View64, View32 };
    virtual ~InstanceRegistry() = default;
    // Empty when the key is missing (no SQL Server here) or the registry is not Windows'.
    virtual QStringList instanceNames(View view) const = 0;
};

// The SQL Server instances of this machine, written as the login takes them: "." for the default instance
// (MSSQLSERVER), ".\NAME" for a named one; the default first, then the named by name, each once though both views
// list it. A default Express or Developer install has TCP off, so "127.0.0.1" cannot reach it while these names
// can (shared memory with Microsoft's drivers). This class neither connects nor checks that an instance runs.
class LocalInstances
{
public:
    explicit LocalInstances(const InstanceRegistry &registry);
    QStringList serverNames() const;

    // The system's registry on Windows, none elsewhere; tests put a fake in its place (nullptr: the system's).
    static const InstanceRegistry &registry();
    static void setRegistry(const InstanceRegistry *registry);
    static QStringList onThisMachine() { return LocalInstances(registry()).serverNames(); }

    // The server box's list: the history as it stands, then the instances it does not hold (letter case ignored).
    static QStringList serverBoxEntries(const QStringList &history, const QStringList &instances);
    // A failed login to "127.0.0.1" names the instances in one more line after the text; other servers, or a
    // machine without instances, keep the text as it is.
    static QString loginFailureText(const QString &text, const QString &server, const QStringList &instances);

private:
    const InstanceRegistry &m_registry;
};
