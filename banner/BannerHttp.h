#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

// Synchronous GETs for the banner. Each call creates its own QNetworkAccessManager on the calling thread and
// waits for the reply in a local event loop (user input excluded), so it belongs on the banner thread; the
// click's access record is the one request made on the UI thread. Only plain and secure web addresses are
// fetched. Nothing here shows anything or raises.

struct HttpResult
{
    bool succeeded = false; // no network error and an HTTP status of 2xx
    int status = 0;
    QByteArray body;
};

HttpResult httpGet(const QUrl &url);

// Downloads into a temporary file beside path and renames it over path only when the status is 2xx and the
// body is not empty: the old file stays untouched on every failure.
bool downloadToFile(const QUrl &url, const QString &path);

// A request that receives nothing for this long is given up. Tests may change it; 0 or less restores the
// default.
void setBannerTransferTimeout(int milliseconds);
int bannerTransferTimeout();

// For the end of the program: aborts every running banner request at once and makes later ones fail without
// being sent. Thread-safe; cannot be undone.
void abortBannerRequests();
bool bannerRequestsAborted();
