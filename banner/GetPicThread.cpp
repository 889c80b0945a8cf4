#include "banner/GetPicThread.h"

#include "banner/BannerCache.h"
#include "banner/BannerHttp.h"
#include "banner/BannerService.h"
#include "banner/BannerView.h"
#include "db/TextUtils.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLabel>
#include <QSet>
#include <QUrl>
#include <QWidget>

#include <optional>

namespace {
// Threads not yet deleted; touched on the UI thread only.
QSet<TGetPicThread *> &liveThreads()
{
    static QSet<TGetPicThread *> threads;
    return threads;
}

// Runs while QCoreApplication is destroyed. A banner thread must not outlive the application inside network
// code, nor sit in a hand-over nobody will serve; but a request that hangs must not hold up the exit either.
// So: abort the requests, serve (as no-ops, since a stop is requested) the hand-overs still queued, and delete
// the threads that end. One that still runs after a short grace is left behind rather than waited for.
void endBannerThreads()
{
    abortBannerRequests();
    const QList<TGetPicThread *> threads = liveThreads().values();
    for (TGetPicThread *thread : threads)
        thread->requestInterruption();
    const QDeadlineTimer grace(3000);
    for (TGetPicThread *thread : threads) {
        while (!thread->wait(QDeadlineTimer(20)) && !grace.hasExpired())
            QCoreApplication::sendPostedEvents(thread, QEvent::MetaCall);
        if (thread->isFinished())
            delete thread;
    }
}

void installShutdownHook()
{
    // Post routines run once, when the application they were added under is destroyed.
    static QPointer<QCoreApplication> hookedApplication;
    if (QCoreApplication::instance() && hookedApplication != QCoreApplication::instance()) {
        hookedApplication = QCoreApplication::instance();
        qAddPostRoutine(endBannerThreads);
    }
}
} // namespace

TGetPicThread::TGetPicThread(BannerView &AForm)
    : FForm(&AForm)
    , m_window(AForm.bannerWindow())
{
    installShutdownHook();
    liveThreads().insert(this);
    if (m_window)
        connect(m_window, &QObject::destroyed, this, [this] { m_windowGone.store(true); });
    else
        m_windowGone.store(true);
    connect(this, &QThread::finished, this, &QObject::deleteLater);
    start();
}

TGetPicThread::~TGetPicThread()
{
    liveThreads().remove(this);
}

int TGetPicThread::liveCount()
{
    return int(liveThreads().size());
}

void TGetPicThread::run()
{
    try {
        TPageUrl info;
        FetchBannerInfo(info);

        if (isInterruptionRequested())
            return;
        QString cacheFolder;
        if (!info.PageUrl.isEmpty()) {
            cacheFolder = cacheWriteFolder();
            writeCachedPageUrl(cacheFolder, info.PageUrl);
        }

        if (isInterruptionRequested() || m_windowGone.load())
            return;
        if (TrimText(info.GifUrl).isEmpty())
            return;
        if (cacheFolder.isEmpty())
            cacheFolder = cacheWriteFolder();
        FPicPath = cacheFolder + QStringLiteral("log.gif");
        if (!downloadToFile(QUrl(info.GifUrl), FPicPath))
            return;
        handOver(info.PageUrl);
    } catch (...) {
        // The banner stays as it was.
    }
}

void TGetPicThread::handOver(const QString &pageUrl)
{
    if (isInterruptionRequested() || m_windowGone.load())
        return;
    // This object lives on the UI thread and is deleted only after run() has returned, so the queued call
    // always has a receiver; the window itself is checked there, where it can be destroyed.
    QMetaObject::invokeMethod(
        this,
        [this, pageUrl] {
            if (isInterruptionRequested() || !m_window)
                return;
            ShowDownloadedPicture();
            FForm->bannerPageUrl().PageUrl = pageUrl;
            emit bannerDelivered();
        },
        Qt::BlockingQueuedConnection);
}

void TGetPicThread::ShowDownloadedPicture()
{
    if (isInterruptionRequested() || !m_window)
        return;
    QLabel *const imgTitle = FForm->bannerLabel();
    if (!imgTitle || !QFileInfo::exists(FPicPath))
        return;
    if (const std::optional<QPixmap> picture = loadGifPicture(FPicPath)) {
        imgTitle->setPixmap(*picture);
        imgTitle->setCursor(Qt::PointingHandCursor);
    } else if (QLabel *const imgTitleBack = FForm->builtInBannerLabel()) {
        imgTitle->setPixmap(imgTitleBack->pixmap());
    }
}
