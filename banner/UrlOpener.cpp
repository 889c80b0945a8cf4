#include "banner/UrlOpener.h"

#include <QDesktopServices>

namespace {
UrlOpener &installedOpener()
{
    static UrlOpener opener;
    return opener;
}
} // namespace

void setUrlOpener(UrlOpener opener)
{
    installedOpener() = std::move(opener);
}

bool openUrl(const QUrl &url)
{
    if (installedOpener())
        return installedOpener()(url);
    return QDesktopServices::openUrl(url);
}
