#include "banner/BannerCache.h"

#include "db/ProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryFile>

Q_LOGGING_CATEGORY(lcBanner, "banner")

namespace {
const QString kPicture = QStringLiteral("log.gif");
const QString kPageUrl = QStringLiteral("log.txt");

QString userCacheFolder()
{
    return QDir::toNativeSeparators(localAppDataFolder() + QLatin1Char('/'));
}

QStringConverter::Encoding cacheEncoding()
{
#ifdef Q_OS_WIN
    return QStringConverter::System;
#else
    return QStringConverter::Utf8;
#endif
}

QString lineBreak()
{
#ifdef Q_OS_WIN
    return QStringLiteral("\r\n");
#else
    return QStringLiteral("\n");
#endif
}
} // namespace

QString cacheReadFolder()
{
    const QString data = dataFolder();
    const QString user = userCacheFolder();
    const QFileInfo dataPicture(data + kPicture);
    const QFileInfo userPicture(user + kPicture);
    if (userPicture.exists() && (!dataPicture.exists() || userPicture.lastModified() > dataPicture.lastModified()))
        return user;
    return data;
}

QString cachedPicturePath()
{
    return cacheReadFolder() + kPicture;
}

QString cachedPageUrlPath()
{
    return cacheReadFolder() + kPageUrl;
}

QString cacheWriteFolder()
{
    const QString data = dataFolder();
    {
        // Made and removed at once: the folder's rights decide, which its attributes do not tell on Windows.
        QTemporaryFile probe(data + QStringLiteral("banner-XXXXXX.tmp"));
        if (probe.open())
            return data;
    }
    const QString user = userCacheFolder();
    if (!QDir().mkpath(user)) {
        qCWarning(lcBanner, "The banner cache can be written neither to %s nor to %s", qUtf8Printable(data),
                  qUtf8Printable(user));
        return data;
    }
    qCInfo(lcBanner, "The banner cache goes to %s: %s cannot be written", qUtf8Printable(user), qUtf8Printable(data));
    return user;
}

bool writeCachedPageUrl(const QString &folder, const QString &pageUrl)
{
    QSaveFile file(folder + kPageUrl);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QStringEncoder encode(cacheEncoding());
    const QByteArray bytes = encode(pageUrl + lineBreak());
    if (file.write(bytes) != bytes.size())
        return false;
    return file.commit();
}

std::optional<QStringList> readCachedPageUrlLines()
{
    QFile file(cachedPageUrlPath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QStringDecoder decode(cacheEncoding());
    const QString text = decode(file.readAll());
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    static const QRegularExpression lineBreaks(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = text.split(lineBreaks);
    // "a\n" splits into "a" and "": the empty part after a final line break is no line.
    if (lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

std::optional<QPixmap> loadGifPicture(const QString &path)
{
    QImageReader reader(path, QByteArrayLiteral("gif"));
    reader.setAutoDetectImageFormat(false);
    const QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return QPixmap::fromImage(image);
}
