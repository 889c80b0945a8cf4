#pragma once

#include "db/ToolError.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <functional>

class OdbcConnection;

class QIODevice;

// What one run of a script did, filled as it goes, so that it is also complete when the run fails.
struct ScriptRunReport
{
    static constexpr int kMaxMessageLines = 200;

    QByteArray sha256; // hex, of the file's bytes as the runner found them
    int batchesSent = 0; // a failing batch counts: the server may have done part of it
    int batchesCompleted = 0;
    QStringList messages; // the server's informational messages (PRINT and the like), at most kMaxMessageLines lines
    bool messagesCut = false; // more came than were kept
};

// A batch of a script failed on the server or lost its connection. message() names the script, the batch and the
// line of the file, then gives the server's own text on the next line.
class ScriptBatchError : public DbError
{
public:
    ScriptBatchError(const DbError &cause, QString fileName, int batch, int line);
    const QString &fileName() const noexcept { return m_fileName; }
    int batch() const noexcept { return m_batch; } // 1 for the first batch of the file
    int line() const noexcept { return m_line; } // 1 for the first line of the file
    const QString &serverMessage() const noexcept { return m_serverMessage; }

private:
    QString m_fileName;
    int m_batch;
    int m_line;
    QString m_serverMessage;
};

// Runs one script file against one database, batch by batch, on a connection of its own opened from the stored
// settings (never the shared connection). Returns false when no file exists at FileName, without connecting;
// true when every batch ran. A failure to connect or to read the file is raised to the caller (DbError with the
// server's text for the server's errors, ToolError otherwise); a failing batch raises ScriptBatchError, and the
// batches after it are not run. report, when given, follows the run.
bool ExecuteSQLFile(const QString &DatabaseName, const QString &FileName, ScriptRunReport *report = nullptr);

// Callable from any thread: cancels the batch the script run of ExecuteSQLFile is waiting on (SQLCancel on the
// runner's connection) and refuses its later batches. A cancelled batch raises ScriptBatchError with SQLSTATE HY008
// and a message saying it was stopped; a stop seen before a batch is sent raises a plain DbError with that message
// (no batch to name). A stop requested when no script runs is kept for the next run until ResetScriptStop.
void StopRunningScript();
void ResetScriptStop();
bool ScriptStopRequested();

// Makes a statement that may be stopped (a backup: nothing has changed while it runs) reachable for
// StopRunningScript for the scope's life, on a connection that is not a script's: a stop cancels it as it cancels a
// script's batch. The connection takes statements again once the scope ends. Never used for a RESTORE, which a
// cancel would leave RESTORING.
class StoppableStatement
{
public:
    explicit StoppableStatement(OdbcConnection *connection);
    ~StoppableStatement();
    StoppableStatement(const StoppableStatement &) = delete;
    StoppableStatement &operator=(const StoppableStatement &) = delete;

private:
    OdbcConnection *m_connection;
};
// Whether a script file has its connection open and runs batches now.
bool ScriptBatchesRunning();

using BatchExecutor = std::function<void(const QString &batch)>;

// Where a batch stands in its script: its ordinal (from 1) and, for each line of the batch's text, the line of
// the script it came from (empty lines are dropped from the text, so they are not simply consecutive).
struct BatchPlace
{
    int ordinal = 0;
    const QList<int> *lines = nullptr;

    // The script's line for a line number within the batch (from 1); the batch's first line when there is none.
    int scriptLine(int lineInBatch) const;
};
using PlacedBatchExecutor = std::function<void(const QString &batch, const BatchPlace &place)>;

// Splits script text into batches and hands each one to execute, in order. Lines end at CR LF, a lone CR or a
// lone LF. A line that holds "GO" alone (any letter case, with blanks or control characters around it) ends a
// batch; empty lines are dropped; every other line goes into the batch unchanged, followed by CR LF. The last
// batch runs whether or not the script ends with GO; separators with nothing before them run nothing.
// Memory stays at one batch: the script is walked in place.
bool ExecuteSQLBatches(QStringView script, const BatchExecutor &execute);
// The same, telling each batch where it stands in the script.
bool ExecuteSQLBatches(QStringView script, const PlacedBatchExecutor &execute);

// Reads a whole script as text, up to its first NUL character. A byte-order mark selects UTF-8, UTF-16 LE or
// UTF-16 BE; without one the file is UTF-8 when it is valid UTF-8 and GB18030 (the code page of the product's
// scripts) otherwise. Raises ToolError when the file cannot be read. decodedCleanly, when given, tells whether
// every byte belonged to a valid character of the chosen encoding (invalid ones become U+FFFD in the text).
// textAfterNul, when given, tells whether the text ended at a NUL character followed (in the same decoding) by
// anything but NULs and white space: text the runner would never send. A UTF-16 file's zero bytes are not NULs.
QString ReadScriptText(const QString &fileName, bool *decodedCleanly = nullptr, bool *textAfterNul = nullptr);

// Test seam: the converter of runs of whole GB18030 characters (no ASCII) that scripts without a byte-order mark
// go through instead of Qt's GB18030 converter, as the Windows API (code page 54936) is used where Qt has none.
// An empty function restores Qt's.
using Gb18030RunConverter = std::function<QString(QByteArrayView run)>;
void setGb18030RunConverter(Gb18030RunConverter converter);

// The same rules for any readable, seekable device, read from its current position in pieces of chunkSize
// bytes, so that the raw bytes are never all in memory next to the text.
QString DecodeScript(QIODevice &source, qsizetype chunkSize = 4 << 20, bool *decodedCleanly = nullptr,
                     bool *textAfterNul = nullptr);
