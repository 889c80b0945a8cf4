#pragma once

#include "FakeBannerWindow.h"
#include "LocalHttpServer.h"
#include "TestPictures.h"
#include "banner/Banner.h"
#include "banner/BannerAddresses.h"
#include "banner/GetPicThread.h"
#include "banner/UrlOpener.h"
#include "tests/support/TempEnvironment.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

inline const QColor cachedColor(200, 30, 30);
inline const QColor downloadedColor(30, 30, 200);

// Each test has its own program folder, banner server (configured as "WantAdUrl"), help server and a recorder
// in place of the browser. Every banner thread a test starts is waited for before the folder goes away.
class BannerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        env.writeConfig({ QStringLiteral("WantAdUrl=") + server.url(QStringLiteral("/banner/")) });
        setHelpServerHost(server.hostAndPort());
        setUrlOpener([this](const QUrl &url) {
            opened.append(url);
            return true;
        });
    }

    void TearDown() override
    {
        for (const QPointer<TGetPicThread> &thread : std::as_const(threads))
            EXPECT_TRUE(waitForEnd(thread));
        setUrlOpener({});
        setHelpServerHost({});
    }

    TGetPicThread *startBanner(FakeBannerWindow &window)
    {
        TGetPicThread *thread = LoadCachedBanner(window);
        threads.append(thread);
        return thread;
    }

    // The thread deletes itself when it has ended.
    static bool waitForEnd(const QPointer<TGetPicThread> &thread)
    {
        if (!thread)
            return true;
        QSignalSpy ended(thread.data(), &QObject::destroyed);
        return ended.wait(60000);
    }

    // The banner service names a page and a picture on this server.
    void serveBanner(const QString &pageUrl, LocalHttpServer::Response picture, bool holdInfo = false)
    {
        const QByteArray reply = QStringLiteral(R"({"domain":"%1","pics":[{"url":"%2","pic":"pics/new.gif"}]})")
                                     .arg(server.url(QStringLiteral("/")), pageUrl)
                                     .toUtf8();
        server.setResponse("/banner/", { 200, reply, holdInfo });
        server.setResponse("/pics/new.gif", picture);
    }

    void writeCache(const QByteArray &picture, const QByteArray &pageUrlFile)
    {
        env.writeDataFile(QStringLiteral("log.gif"), picture);
        env.writeDataFile(QStringLiteral("log.txt"), pageUrlFile);
    }

    QByteArray dataFile(const QString &name) const
    {
        QFile file(env.dataFolder() + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    QStringList dataFiles() const { return QDir(env.dataFolder()).entryList(QDir::Files, QDir::Name); }

    TempEnvironment env;
    LocalHttpServer server;
    QList<QUrl> opened;
    QList<QPointer<TGetPicThread>> threads;
};
