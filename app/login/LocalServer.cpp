#include "app/login/LocalServer.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QSysInfo>

#include <functional>
#include <iterator>

#include "db/WinApi.h"

namespace {

std::function<QString()> &computerNameSource()
{
    static std::function<QString()> source;
    return source;
}

// The name SQL Server's own tools show for this machine: the NetBIOS name on Windows (the DNS host name may be
// longer, or differ for a Chinese computer name), the host name elsewhere.
QString systemComputerName()
{
#ifdef Q_OS_WIN
    wchar_t buffer[200] = {};
    DWORD size = DWORD(std::size(buffer));
    if (!GetComputerNameW(buffer, &size))
        return QString();
    return QString::fromWCharArray(buffer, int(size));
#else
    return QSysInfo::machineHostName().left(200);
#endif
}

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
    const auto &source = computerNameSource();
    return source ? source() : systemComputerName();
}

void setComputerNameSource(std::function<QString()> source)
{
    computerNameSource() = std::move(source);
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
