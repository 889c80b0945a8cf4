#include "BannerFixture.h"
#include "banner/BannerCache.h"
#include "tests/support/WithoutPermissionOverride.h"

#include <QFileDevice>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>

namespace {

const QString oldPage = QStringLiteral("http://old.example.net/");
const QString newPage = QStringLiteral("http://new.example.net/");

// Collects what the tool logs while it lives.
class LogCapture
{
public:
    LogCapture()
    {
        captured().clear();
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
    QStringList lines() const
    {
        const QMutexLocker lock(&mutex());
        return captured();
    }

private:
    static QMutex &mutex()
    {
        static QMutex m;
        return m;
    }
    static QStringList &captured()
    {
        static QStringList lines;
        return lines;
    }
    static void handle(QtMsgType, const QMessageLogContext &context, const QString &text)
    {
        const QMutexLocker lock(&mutex());
        captured().append(QString::fromLatin1(context.category) + QStringLiteral(": ") + text);
    }
    QtMessageHandler m_previous = nullptr;
};

QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class BannerCacheFallback : public BannerTest
{
protected:
    QString userFile(const QString &name) const { return env.localAppDataFolder() + QLatin1Char('/') + name; }
};

// Installed under Program Files, Data is not writable for a user who is not elevated: the banner still updates,
// from the user's own folder, and the next start shows it. Data's files stay as they were.
TEST_F(BannerCacheFallback, ADataFolderThatCannotBeWrittenSendsTheCacheToTheUsersFolder)
{
    QLoggingCategory::setFilterRules(QStringLiteral("banner.info=true"));
    const WithoutPermissionOverride asAnyUser;
    ASSERT_TRUE(asAnyUser.ok());
    for (const bool dataWritable : { true, false }) {
        SCOPED_TRACE(dataWritable ? "Data writable" : "Data read-only");
        QFile::remove(userFile(QStringLiteral("log.gif")));
        QFile::remove(userFile(QStringLiteral("log.txt")));
        QFile(env.dataFolder())
            .setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        writeCache(tinyGif(cachedColor), oldPage.toUtf8() + "\n");
        if (!dataWritable)
            QFile(env.dataFolder()).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        serveBanner(newPage, { 200, tinyGif(downloadedColor) });
        const LogCapture log;
        {
            FakeBannerWindow window;
            TGetPicThread *thread = startBanner(window);
            EXPECT_EQ(window.shownColor(), cachedColor);
            QSignalSpy delivered(thread, &TGetPicThread::bannerDelivered);
            ASSERT_TRUE(delivered.wait(60000));
            EXPECT_EQ(window.shownColor(), downloadedColor);
            ASSERT_TRUE(waitForEnd(threads.last()));
        }
        const QString written = dataWritable ? env.dataFolder() : env.localAppDataFolder() + QLatin1Char('/');
        EXPECT_EQ(fileContent(written + QStringLiteral("log.gif")), tinyGif(downloadedColor));
        EXPECT_EQ(fileContent(written + QStringLiteral("log.txt")), newPage.toUtf8() + "\n");
        EXPECT_EQ(QFileInfo::exists(userFile(QStringLiteral("log.gif"))), !dataWritable);
        if (!dataWritable) {
            EXPECT_EQ(dataFile(QStringLiteral("log.gif")), tinyGif(cachedColor));
            EXPECT_EQ(dataFiles(), (QStringList { QStringLiteral("log.gif"), QStringLiteral("log.txt") }));
        }
        // Said where the tool logs, only when the cache moved.
        const QStringList said = log.lines().filter(QStringLiteral("banner: "));
        EXPECT_EQ(said.size(), dataWritable ? 0 : 1) << said.join(u'|').toStdString();

        server.setResponse("/banner/", { 404, "gone" });
        FakeBannerWindow nextStart;
        startBanner(nextStart);
        EXPECT_EQ(nextStart.shownColor(), downloadedColor);
        EXPECT_EQ(nextStart.bannerPageUrl().PageUrl, newPage);
        ASSERT_TRUE(waitForEnd(threads.last()));
    }
    QFile(env.dataFolder()).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QLoggingCategory::setFilterRules(QString());
}

// Data is read first; the user's folder only when it holds the newer picture, so a picture left in Data by the
// installer or an earlier elevated run does not hide every later download, nor a stale copy of the user's a newer
// one in Data.
TEST_F(BannerCacheFallback, ReadsDataFirstAndTheUsersFolderOnlyWhenItsPictureIsNewer)
{
    const QDateTime earlier = QDateTime::currentDateTime().addDays(-2);
    const QDateTime later = QDateTime::currentDateTime().addDays(-1);
    const struct
    {
        const char *name;
        std::optional<QDateTime> data; // when Data's picture was written; none: no picture there
        std::optional<QDateTime> user;
        QColor shown;
        QString page;
    } cases[] = {
        { "Data alone", earlier, std::nullopt, cachedColor, oldPage },
        { "the user's folder alone", std::nullopt, earlier, downloadedColor, newPage },
        { "the user's newer", earlier, later, downloadedColor, newPage },
        { "Data's newer", later, earlier, cachedColor, oldPage },
        { "both of one time", earlier, earlier, cachedColor, oldPage },
    };
    QDir().mkpath(env.localAppDataFolder());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString &folder : { env.dataFolder(), env.localAppDataFolder() + QLatin1Char('/') }) {
            QFile::remove(folder + QStringLiteral("log.gif"));
            QFile::remove(folder + QStringLiteral("log.txt"));
        }
        const auto put = [](const QString &folder, const std::optional<QDateTime> &time, const QColor &color,
                            const QString &page) {
            if (!time)
                return;
            QFile picture(folder + QStringLiteral("log.gif"));
            ASSERT_TRUE(picture.open(QIODevice::WriteOnly));
            picture.write(tinyGif(color));
            picture.flush(); // a write at close would set the time again
            picture.setFileTime(*time, QFileDevice::FileModificationTime);
            QFile address(folder + QStringLiteral("log.txt"));
            ASSERT_TRUE(address.open(QIODevice::WriteOnly));
            address.write(page.toUtf8() + "\n");
        };
        put(env.dataFolder(), c.data, cachedColor, oldPage);
        put(env.localAppDataFolder() + QLatin1Char('/'), c.user, downloadedColor, newPage);
        server.setResponse("/banner/", { 404, "gone" });
        FakeBannerWindow window;
        startBanner(window);
        EXPECT_EQ(window.shownColor(), c.shown);
        EXPECT_EQ(window.bannerPageUrl().PageUrl, c.page);
        ASSERT_TRUE(waitForEnd(threads.last()));
    }
}

} // namespace
