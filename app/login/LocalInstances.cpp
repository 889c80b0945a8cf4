#include "app/login/LocalInstances.h"

#include <algorithm>

#ifdef Q_OS_WIN
#include "db/WinRegistryStore.h"
#endif

namespace {

class SystemInstanceRegistry : public InstanceRegistry
{
public:
    QStringList instanceNames(View view) const override
    {
#ifdef Q_OS_WIN
        return readRegistryValueNames(
            QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Microsoft SQL Server\\Instance Names\\SQL"),
            view == View64 ? RegistryView::Registry64 : RegistryView::Registry32);
#else
        Q_UNUSED(view);
        return {};
#endif
    }
};

const InstanceRegistry *g_registry = nullptr;

bool containsText(const QStringList &list, const QString &text)
{
    return std::any_of(list.begin(), list.end(),
                       [&](const QString &entry) { return entry.compare(text, Qt::CaseInsensitive) == 0; });
}

} // namespace

LocalInstances::LocalInstances(const InstanceRegistry &registry)
    : m_registry(registry)
{
}

QStringList LocalInstances::serverNames() const
{
    bool hasDefault = false;
    QStringList named;
    for (const InstanceRegistry::View view : { InstanceRegistry::View64, InstanceRegistry::View32 }) {
        for (const QString &name : m_registry.instanceNames(view)) {
            if (name.isEmpty())
                continue;
            if (name.compare(QLatin1String("MSSQLSERVER"), Qt::CaseInsensitive) == 0)
                hasDefault = true;
            else if (!containsText(named, name))
                named.append(name);
        }
    }
    std::sort(named.begin(), named.end(),
              [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    QStringList names;
    if (hasDefault)
        names.append(QStringLiteral("."));
    for (const QString &name : std::as_const(named))
        names.append(QStringLiteral(".\\") + name);
    return names;
}

const InstanceRegistry &LocalInstances::registry()
{
    static const SystemInstanceRegistry system;
    return g_registry ? *g_registry : system;
}

void LocalInstances::setRegistry(const InstanceRegistry *registry)
{
    g_registry = registry;
}

QStringList LocalInstances::serverBoxEntries(const QStringList &history, const QStringList &instances)
{
    QStringList entries = history;
    for (const QString &instance : instances) {
        if (!containsText(entries, instance))
            entries.append(instance);
    }
    return entries;
}

QString LocalInstances::loginFailureText(const QString &text, const QString &server, const QStringList &instances)
{
    if (server != QLatin1String("127.0.0.1") || instances.isEmpty())
        return text;
    return text + QStringLiteral("\n本机的 SQL Server 实例：") + instances.join(QStringLiteral("、"));
}
