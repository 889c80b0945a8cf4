#include "banner/BannerAddresses.h"

#include "db/Settings.h"
#include "db/TextUtils.h"

#include <QUrl>

namespace {
QString &helpHostOverride()
{
    static QString host;
    return host;
}

bool mustEncode(unsigned char byte)
{
    if (byte <= 0x20 || byte >= 0x7F)
        return true;
    static constexpr char unsafe[] = "*<>#%\"{}|\\^[]`";
    for (const char *p = unsafe; *p; ++p) {
        if (byte == static_cast<unsigned char>(*p))
            return true;
    }
    return false;
}
} // namespace

QString defaultBannerHost()
{
    return QStringLiteral("banner.example.com");
}

QString defaultHelpHost()
{
    return QStringLiteral("help.example.com");
}

void setHelpServerHost(const QString &host)
{
    helpHostOverride() = host;
}

QString helpServerHost()
{
    return helpHostOverride().isEmpty() ? defaultHelpHost() : helpHostOverride();
}

QString defaultBannerAddress()
{
    return QStringLiteral("http://") + defaultBannerHost() + QStringLiteral("/banner/pellanorban/");
}

QString bannerServiceAddress()
{
    const QString configured = TrimText(ReadConfigValue(ConfigSetting::WantAdUrl));
    return configured.isEmpty() ? defaultBannerAddress() : configured;
}

QString accessRecordAddress(const QString &versionText)
{
    return QStringLiteral("http://") + helpServerHost()
        + QStringLiteral("/Help/RecordAdAccess?ProductName=账套升级工具&MainVersion=TalvaneMorvexUpdateTools&Version=")
        + versionText;
}

QByteArray percentEncodeAddress(const QString &address)
{
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    const QByteArray utf8 = address.toUtf8();
    QByteArray encoded;
    encoded.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (mustEncode(byte)) {
            encoded += '%';
            encoded += hexDigits[byte >> 4];
            encoded += hexDigits[byte & 0x0F];
        } else {
            encoded += c;
        }
    }
    return encoded;
}

bool isWebAddress(const QString &address)
{
    const QString text = TrimText(address);
    if (!text.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive)
        && !text.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive))
        return false;
    const QUrl url(text);
    return url.isValid() && !url.host().isEmpty();
}
