#include "banner/BannerHttp.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QSaveFile>

#include <atomic>
#include <functional>
#include <memory>

namespace {
constexpr int defaultTransferTimeout = 20000;
std::atomic<int> transferTimeoutOverride { 0 };
std::atomic<bool> requestsAborted { false };

// Carries the abort to requests running on other threads: its signal reaches each reply queued in the
// reply's own thread.
class RequestAborter : public QObject
{
    Q_OBJECT
signals:
    void abortRequested();
};

RequestAborter &aborter()
{
    // Never destroyed: requests on the banner thread may still connect to it while the program ends.
    static RequestAborter *instance = new RequestAborter;
    return *instance;
}

bool isWebScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// The banner goes through the proxy the user set up for the system, as the Windows download function did; Qt
// never sends a loopback address through it. Qt uses the system's setting by default only on Unix, and only when
// http_proxy is set; anything else in the program could switch it off, so it is asked for at every request.
void useSystemProxy()
{
    if (!QNetworkProxyFactory::usesSystemConfiguration())
        QNetworkProxyFactory::setUseSystemConfiguration(true);
}

// Runs one GET to its end. The sink receives the body piece by piece and may refuse a piece.
HttpResult performGet(const QUrl &url, const std::function<bool(const QByteArray &)> &sink)
{
    HttpResult result;
    if (!url.isValid() || !isWebScheme(url) || requestsAborted.load())
        return result;

    useSystemProxy();
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setTransferTimeout(bannerTransferTimeout());
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QNetworkReply *const r = reply.get();

    bool sinkRefused = false;
    const auto drain = [&] {
        const QByteArray piece = r->readAll();
        if (!piece.isEmpty() && !sinkRefused && !sink(piece)) {
            sinkRefused = true;
            r->abort();
        }
    };
    QEventLoop loop;
    QObject::connect(r, &QIODevice::readyRead, r, drain);
    QObject::connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&aborter(), &RequestAborter::abortRequested, r, &QNetworkReply::abort);
    // Connected before this check, so an abort that comes in between is not lost.
    if (requestsAborted.load())
        r->abort();
    if (!r->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    drain();

    result.status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.succeeded
        = !sinkRefused && r->error() == QNetworkReply::NoError && result.status >= 200 && result.status <= 299;
    return result;
}
} // namespace

HttpResult httpGet(const QUrl &url)
{
    QByteArray body;
    HttpResult result = performGet(url, [&body](const QByteArray &piece) {
        body += piece;
        return true;
    });
    result.body = body;
    return result;
}

bool downloadToFile(const QUrl &url, const QString &path)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    qint64 received = 0;
    const HttpResult result = performGet(url, [&](const QByteArray &piece) {
        received += piece.size();
        return file.write(piece) == piece.size();
    });
    if (!result.succeeded || received == 0) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

void setBannerTransferTimeout(int milliseconds)
{
    transferTimeoutOverride.store(milliseconds > 0 ? milliseconds : 0);
}

int bannerTransferTimeout()
{
    const int value = transferTimeoutOverride.load();
    return value > 0 ? value : defaultTransferTimeout;
}

void abortBannerRequests()
{
    requestsAborted.store(true);
    emit aborter().abortRequested();
}

bool bannerRequestsAborted()
{
    return requestsAborted.load();
}

#include "BannerHttp.moc"
