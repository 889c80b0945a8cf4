#pragma once

#include <QPixmap>
#include <QString>
#include <QStringList>

#include <optional>

// The two cache files: "log.gif" (the last downloaded picture) and "log.txt" (its click-through address, one line),
// in the Data folder. Installed under Program Files, Data cannot be written by a user who is not elevated; then
// they go to the user's local application data folder instead. "log.txt" is in the system code page: the ANSI code
// page on Windows, UTF-8 elsewhere, where UTF-8 is the system's encoding.

// Where the cache is read: Data, unless the user's folder holds a newer picture (one written there because Data
// could not be written; Data's may be older, left by an earlier run or by the installer). Trailing separator.
QString cacheReadFolder();
QString cachedPicturePath(); // in cacheReadFolder()
QString cachedPageUrlPath();

// Where this run writes the cache: Data when a file can be made there, else the user's folder (made when missing).
// Falling back is logged (category "banner"), as is a user's folder that cannot be made; nothing is shown.
QString cacheWriteFolder();

// Replaces "log.txt" in folder whole with the address and one line break.
bool writeCachedPageUrl(const QString &folder, const QString &pageUrl);

// The lines of "log.txt" (cachedPageUrlPath), split at CR LF, CR or LF; a final line break makes no extra line.
// Nothing when the file cannot be read.
std::optional<QStringList> readCachedPageUrlLines();

// Reads a file as a GIF picture only: a picture of another format counts as unreadable.
std::optional<QPixmap> loadGifPicture(const QString &path);
