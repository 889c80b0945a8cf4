#pragma once

#include "banner/PageUrl.h"

#include <QByteArray>
#include <QString>

// "http://" in front of a domain unless it begins with lower-case "http"; the domain is trimmed first.
QString completeBannerDomain(const QString &domain);

// Reads the banner service's reply. Any reply that is not a JSON object with a "pics" array holding a first
// element that reads as an object gives an empty record.
TPageUrl parseBannerReply(const QByteArray &body);

// Fills Info from the banner service at bannerServiceAddress(). On any failure both fields are empty. Touches
// no widget; runs on the banner thread (or any thread: it waits for the reply in a local event loop).
void FetchBannerInfo(TPageUrl &Info);
