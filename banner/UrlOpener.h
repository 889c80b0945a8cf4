#pragma once

#include <QUrl>

#include <functional>

// Opens an address in the default browser. Tests install a recorder instead; an empty function restores
// QDesktopServices::openUrl.
using UrlOpener = std::function<bool(const QUrl &)>;
void setUrlOpener(UrlOpener opener);
bool openUrl(const QUrl &url);
