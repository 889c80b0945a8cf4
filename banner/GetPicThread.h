#pragma once

#include <QPointer>
#include <QString>
#include <QThread>

#include <atomic>

class BannerView;
class QWidget;

// Fetches the banner once: asks the service, caches the address, downloads the picture and hands it to the
// window on the UI thread. Started by its constructor and deleted after it ends; nobody stops or waits for it.
// A window that is gone is never reached, and the end of the program aborts its requests instead of waiting
// for them.
class TGetPicThread : public QThread
{
    Q_OBJECT
public:
    // Create: must run on the UI thread.
    explicit TGetPicThread(BannerView &AForm);
    ~TGetPicThread() override;

    // Threads not yet deleted. Once the application is destroyed, none is left: its end aborts their requests
    // and deletes them as soon as they have ended.
    static int liveCount();

signals:
    // On the UI thread, once a downloaded picture (or the fallback) and its address reached the window.
    void bannerDelivered();

protected:
    void run() override;

private:
    void ShowDownloadedPicture();
    void handOver(const QString &pageUrl);

    BannerView *FForm;
    QPointer<QWidget> m_window; // read on the UI thread only
    std::atomic<bool> m_windowGone { false }; // the same, for the banner thread
    QString FPicPath;
};
