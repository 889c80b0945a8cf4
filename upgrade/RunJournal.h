#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

class ScriptBatchError;

// One run of an operation as the journal keeps it. The operation fills it step by step, so that a run that stops
// half-way still says how far it went. Server and login come from the stored settings; the password never
// enters a record.
class RunRecord
{
public:
    struct Script
    {
        QString fileName;
        QByteArray sha256; // hex
        int batchesRun = 0; // batches the server completed
        qint64 durationMs = 0;
        QStringList messages; // the server's informational messages
        bool messagesCut = false;
    };

    // operation: "upgrade", "repair", "restore system database", "patch system database", "synchronize register".
    RunRecord(QString operation, QString database, QString from = {}, QString to = {});

    Script &addScript(const QString &fileName, const QByteArray &sha256);
    void succeed();
    // location: where the run stopped ("UpdateSimple145.sql, batch 2, line 31"), empty when no script names one.
    void fail(const QString &error, const QString &location = {});
    void failAt(const ScriptBatchError &error);
    void setDataVersion(const QString &version) { m_dataVersion = version; }
    // The copy of the database taken before the first script; size -1 when it could not be measured.
    void setBackup(const QString &path, qint64 size, qint64 durationMs);
    // The way back after a failure: "declined", "restored" or "failed" (error: the server's message).
    void setRestore(const QString &outcome, qint64 durationMs = 0, const QString &error = {});

    // The run's id, which its record and the record of its way back both carry. A way back offered later for a run
    // written before takes that run's id.
    const QString &runId() const { return m_runId; }
    void setRunId(const QString &runId) { m_runId = runId; }

    const QString &operation() const { return m_operation; }
    const QString &database() const { return m_database; }
    const QList<Script> &scripts() const { return m_scripts; }
    bool failed() const { return m_failed; }
    // The record as the journal stores it: "key: value" lines, script details indented, line breaks within a
    // value written as \n (and a backslash as \\).
    QString text() const;
    // The short record that completes a failed run's record once its way back has been offered: the run id, the
    // restore's outcome and the version after it.
    QString restoreText() const;

private:
    QString m_runId;
    QDateTime m_start;
    QDateTime m_end;
    QString m_server;
    QString m_login;
    QString m_operation;
    QString m_database;
    QString m_from;
    QString m_to;
    QList<Script> m_scripts;
    bool m_finished = false;
    bool m_failed = false;
    QString m_error;
    QString m_location;
    QString m_dataVersion;
    QString m_backupPath;
    qint64 m_backupSize = -1;
    qint64 m_backupMs = 0;
    QString m_restore;
    qint64 m_restoreMs = 0;
    QString m_restoreError;
};

// The journal of every run: plain UTF-8 text, one file per month ("runs-2026-12.txt") in the "journal" folder of
// the per-user application data folder. Records are only ever appended. This class does not decide what a run
// does when the journal cannot be written: the caller says so and goes on.
class RunJournal
{
public:
    static QString folder();
    // Test seam: the folder to write to instead; an empty text restores the default.
    static void setFolder(const QString &folder);
    static QString fileFor(const QDateTime &time);

    // Appends the record to the file of the current month. Returns that file's path; on failure returns an empty
    // text and sets error to a sentence for the user.
    static QString append(const RunRecord &record, QString *error);
    // Appends the record's restore outcome (RunRecord::restoreText), likewise.
    static QString appendRestore(const RunRecord &record, QString *error);
};

// How a run's outcome box mentions the journal: its path after a failure, or the one sentence saying that it
// could not be written (shown in every outcome box, failed or not).
QString journalNote(const QString &path, const QString &journalError, bool failed);
