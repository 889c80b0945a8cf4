#include "banner/Banner.h"

#include "banner/BannerAddresses.h"
#include "banner/BannerCache.h"
#include "banner/BannerHttp.h"
#include "banner/BannerView.h"
#include "banner/GetPicThread.h"
#include "banner/UrlOpener.h"
#include "db/TextUtils.h"

#include <QFileInfo>
#include <QLabel>
#include <QUrl>

#include <optional>

namespace {
void showBuiltInPicture(BannerView &view)
{
    QLabel *const imgTitle = view.bannerLabel();
    QLabel *const imgTitleBack = view.builtInBannerLabel();
    if (imgTitle && imgTitleBack)
        imgTitle->setPixmap(imgTitleBack->pixmap());
}

// False when the cached picture or address cannot be read.
bool showCachedBanner(BannerView &view)
{
    const std::optional<QPixmap> picture = loadGifPicture(cachedPicturePath());
    QLabel *const imgTitle = view.bannerLabel();
    if (!picture || !imgTitle)
        return false;
    imgTitle->setPixmap(*picture);
    imgTitle->setCursor(Qt::PointingHandCursor);

    if (QFileInfo::exists(cachedPageUrlPath())) {
        const std::optional<QStringList> lines = readCachedPageUrlLines();
        if (!lines)
            return false;
        if (lines->size() == 1)
            view.bannerPageUrl().PageUrl = lines->first();
    }
    return true;
}
} // namespace

TGetPicThread *LoadCachedBanner(BannerView &view)
{
    if (!QFileInfo::exists(cachedPicturePath()) || !showCachedBanner(view))
        showBuiltInPicture(view);
    return new TGetPicThread(view);
}

void imgTitleClick(BannerView &view)
{
    const QString address = view.bannerPageUrl().PageUrl;
    if (!isWebAddress(address))
        return;
    openUrl(QUrl(TrimText(address)));

    const QByteArray record = percentEncodeAddress(accessRecordAddress(view.lastVersionText()));
    httpGet(QUrl::fromEncoded(record, QUrl::StrictMode));
}
