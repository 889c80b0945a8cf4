#include "banner/BannerCache.h"

#include "db/ProgramFolder.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

namespace {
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

QString cachedPicturePath()
{
    return dataFolder() + QStringLiteral("log.gif");
}

QString cachedPageUrlPath()
{
    return dataFolder() + QStringLiteral("log.txt");
}

bool writeCachedPageUrl(const QString &pageUrl)
{
    QSaveFile file(cachedPageUrlPath());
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
