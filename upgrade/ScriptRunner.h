#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <functional>

class QIODevice;

// Runs one script file against one database, batch by batch, on a connection of its own opened from the stored
// settings (never the shared connection). Returns false when no file exists at FileName, without connecting;
// true when every batch ran. A failure to connect, to read the file or of any batch is raised to the caller
// (DbError with the server's text for the server's errors); the batches after a failing one are not run.
bool ExecuteSQLFile(const QString &DatabaseName, const QString &FileName);

using BatchExecutor = std::function<void(const QString &batch)>;

// Splits script text into batches and hands each one to execute, in order. Lines end at CR LF, a lone CR or a
// lone LF. A line that holds "GO" alone (any letter case, with blanks or control characters around it) ends a
// batch; empty lines are dropped; every other line goes into the batch unchanged, followed by CR LF. The last
// batch runs whether or not the script ends with GO; separators with nothing before them run nothing.
// Memory stays at one batch: the script is walked in place.
bool ExecuteSQLBatches(QStringView script, const BatchExecutor &execute);

// Reads a whole script as text, up to its first NUL character. A byte-order mark selects UTF-8, UTF-16 LE or
// UTF-16 BE; without one the file is UTF-8 when it is valid UTF-8 and GB18030 (the code page of the product's
// scripts) otherwise. Raises ToolError when the file cannot be read.
QString ReadScriptText(const QString &fileName);

// Test seam: the converter of runs of whole GB18030 characters (no ASCII) that scripts without a byte-order mark
// go through instead of Qt's GB18030 converter, as the Windows API (code page 54936) is used where Qt has none.
// An empty function restores Qt's.
using Gb18030RunConverter = std::function<QString(QByteArrayView run)>;
void setGb18030RunConverter(Gb18030RunConverter converter);

// The same rules for any readable, seekable device, read from its current position in pieces of chunkSize
// bytes, so that the raw bytes are never all in memory next to the text.
QString DecodeScript(QIODevice &source, qsizetype chunkSize = 4 << 20);
