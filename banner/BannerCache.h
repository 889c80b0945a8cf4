#pragma once

#include <QPixmap>
#include <QString>
#include <QStringList>

#include <optional>

// The two cache files in the Data folder: "log.gif" (the last downloaded picture) and "log.txt" (its
// click-through address, one line). "log.txt" is in the system code page: the ANSI code page on Windows, UTF-8
// elsewhere, where UTF-8 is the system's encoding.
QString cachedPicturePath();
QString cachedPageUrlPath();

// Replaces "log.txt" whole with the address and one line break.
bool writeCachedPageUrl(const QString &pageUrl);

// The lines of "log.txt", split at CR LF, CR or LF; a final line break makes no extra line. Nothing when the
// file cannot be read.
std::optional<QStringList> readCachedPageUrlLines();

// Reads a file as a GIF picture only: a picture of another format counts as unreadable.
std::optional<QPixmap> loadGifPicture(const QString &path);
