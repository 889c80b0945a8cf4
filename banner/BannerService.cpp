#include "banner/BannerService.h"

#include "banner/BannerAddresses.h"
#include "banner/BannerHttp.h"
#include "db/TextUtils.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QUrl>

#include <optional>

namespace {
// A member read as text: strings as they are, numbers and Booleans in their written form, objects and arrays as
// their compact JSON text; missing or null members are empty.
QString jsonText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
    case QJsonValue::Bool:
        return value.toVariant().toString();
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    default:
        return QString();
    }
}

std::optional<QJsonObject> readObject(const QByteArray &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}
} // namespace

QString completeBannerDomain(const QString &domain)
{
    const QString trimmed = TrimText(domain);
    // Case-sensitive on purpose: "HTTP://…" gets the prefix as well.
    if (trimmed.startsWith(QLatin1String("http")))
        return trimmed;
    return QStringLiteral("http://") + trimmed;
}

TPageUrl parseBannerReply(const QByteArray &body)
{
    const std::optional<QJsonObject> reply = readObject(body);
    if (!reply)
        return {};
    const QString domain = completeBannerDomain(jsonText(reply->value(QLatin1String("domain"))));

    const QJsonValue pics = reply->value(QLatin1String("pics"));
    if (!pics.isArray() || pics.toArray().isEmpty())
        return {};
    // The element is read as text and that text again as an object, so it may be an object or a string
    // holding one.
    const std::optional<QJsonObject> pic = readObject(jsonText(pics.toArray().first()).toUtf8());
    if (!pic)
        return {};

    TPageUrl info;
    info.PageUrl = TrimText(jsonText(pic->value(QLatin1String("url"))));
    if (info.PageUrl.isEmpty())
        info.PageUrl = domain;
    info.GifUrl = domain + jsonText(pic->value(QLatin1String("pic")));
    return info;
}

void FetchBannerInfo(TPageUrl &Info)
{
    Info = TPageUrl();
    const HttpResult reply = httpGet(QUrl(bannerServiceAddress()));
    if (!reply.succeeded || TrimText(QString::fromUtf8(reply.body)).isEmpty())
        return;
    Info = parseBannerReply(reply.body);
}
