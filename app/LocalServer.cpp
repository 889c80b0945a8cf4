#include "app/LocalServer.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QSysInfo>

#include <functional>

namespace {

bool sameName(const QString &a, const QString &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        QChar x = a[i], y = b[i];
        if (x >= u'a' && x <= u'z')
            x = QChar(x.unicode() - 32);
        if (y >= u'a' && y <= u'z')
            y = QChar(y.unicode() - 32);
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

QString GetLocalComputerName()
{
    return QSysInfo::machineHostName().left(200);
}

QString GetLocalHostIP()
{
    const QHostInfo info = QHostInfo::fromName(GetLocalComputerName());
    // The resolver's first answer that is an IPv4 address, as the classic socket API returned it.
    for (const QHostAddress &address : info.addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return address.toString();
    }
    return QString();
}

bool IsLocalServer(const QString &serverName)
{
    if (serverName.isEmpty())
        return false;
    QString host = serverName;
    const qsizetype slash = host.indexOf(u'\\');
    if (slash >= 0)
        host = host.left(slash);
    // Each candidate is computed only when it is tried: the resolver may be slow.
    const std::function<QString()> candidates[] = {
        [] { return QStringLiteral("localhost"); }, [] { return QStringLiteral("127.0.0.1"); },
        [] { return GetLocalComputerName(); },      [] { return GetLocalHostIP(); },
        [] { return QStringLiteral("."); },
    };
    for (const auto &candidate : candidates) {
        if (sameName(host, candidate()))
            return true;
    }
    return false;
}
