#include "upgrade/RunJournal.h"

#include "db/Settings.h"
#include "upgrade/ScriptRunner.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QUuid>

namespace {

QString g_folder;

QString escaped(QString value)
{
    value.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    value.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    value.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return value;
}

QString timeText(const QDateTime &time)
{
    return time.isValid() ? time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs) : QString();
}

} // namespace

RunRecord::RunRecord(QString operation, QString database, QString from, QString to)
    : m_runId(QUuid::createUuid().toString(QUuid::WithoutBraces))
    , m_start(QDateTime::currentDateTime())
    , m_operation(std::move(operation))
    , m_database(std::move(database))
    , m_from(std::move(from))
    , m_to(std::move(to))
{
    TConnectionString settings;
    LoadConnectionString(settings);
    m_server = settings.DBServerName;
    m_login = settings.LoginName;
}

RunRecord::Script &RunRecord::addScript(const QString &fileName, const QByteArray &sha256)
{
    Script script;
    script.fileName = fileName;
    script.sha256 = sha256;
    m_scripts.append(script);
    return m_scripts.last();
}

void RunRecord::succeed()
{
    m_end = QDateTime::currentDateTime();
    m_finished = true;
    m_failed = false;
}

void RunRecord::fail(const QString &error, const QString &location)
{
    m_end = QDateTime::currentDateTime();
    m_finished = true;
    m_failed = true;
    m_error = error;
    m_location = location;
}

void RunRecord::failAt(const ScriptBatchError &error)
{
    fail(error.message(),
         QStringLiteral("%1, batch %2, line %3").arg(error.fileName()).arg(error.batch()).arg(error.line()));
}

void RunRecord::setBackup(const QString &path, qint64 size, qint64 durationMs)
{
    m_backupPath = path;
    m_backupSize = size;
    m_backupMs = durationMs;
}

void RunRecord::setRestore(const QString &outcome, qint64 durationMs, const QString &error)
{
    m_restore = outcome;
    m_restoreMs = durationMs;
    m_restoreError = error;
}

QString RunRecord::text() const
{
    QString out;
    const auto line = [&out](const QString &indent, const char *key, const QString &value) {
        out += indent + QLatin1String(key) + QLatin1String(": ") + escaped(value) + QLatin1Char('\n');
    };
    out += QLatin1String("== run\n");
    line({}, "run id", m_runId);
    line({}, "start", timeText(m_start));
    line({}, "end", timeText(m_end.isValid() ? m_end : QDateTime::currentDateTime()));
    line({}, "operation", m_operation);
    line({}, "server", m_server);
    line({}, "login", m_login);
    line({}, "database", m_database);
    line({}, "from", m_from);
    line({}, "to", m_to);
    const QString indent = QStringLiteral("  ");
    if (!m_backupPath.isEmpty()) {
        line({}, "backup", m_backupPath);
        line({}, "backup size bytes", m_backupSize < 0 ? QStringLiteral("unknown") : QString::number(m_backupSize));
        line({}, "backup duration ms", QString::number(m_backupMs));
    }
    for (const Script &script : m_scripts) {
        line({}, "script", script.fileName);
        line(indent, "sha256", QString::fromLatin1(script.sha256));
        line(indent, "batches run", QString::number(script.batchesRun));
        line(indent, "duration ms", QString::number(script.durationMs));
        for (const QString &message : script.messages)
            line(indent, "message", message);
        if (script.messagesCut)
            line(indent, "messages cut", QStringLiteral("more than %1 lines").arg(ScriptRunReport::kMaxMessageLines));
    }
    line({}, "outcome",
         !m_finished    ? QStringLiteral("unfinished")
             : m_failed ? QStringLiteral("failed")
                        : QStringLiteral("succeeded"));
    if (m_failed) {
        line({}, "error", m_error);
        line({}, "location", m_location);
    }
    if (!m_restore.isEmpty()) {
        line({}, "restore", m_restore);
        if (m_restore != QLatin1String("declined"))
            line({}, "restore duration ms", QString::number(m_restoreMs));
        if (!m_restoreError.isEmpty())
            line({}, "restore error", m_restoreError);
    }
    line({}, "data version", m_dataVersion);
    out += QLatin1String("== end\n\n");
    return out;
}

QString RunRecord::restoreText() const
{
    QString out;
    const auto line = [&out](const char *key, const QString &value) {
        out += QLatin1String(key) + QLatin1String(": ") + escaped(value) + QLatin1Char('\n');
    };
    out += QLatin1String("== restore\n");
    line("run id", m_runId);
    line("time", timeText(QDateTime::currentDateTime()));
    line("database", m_database);
    if (!m_backupPath.isEmpty())
        line("backup", m_backupPath);
    line("restore", m_restore);
    if (m_restore != QLatin1String("declined"))
        line("restore duration ms", QString::number(m_restoreMs));
    if (!m_restoreError.isEmpty())
        line("restore error", m_restoreError);
    line("data version", m_dataVersion);
    out += QLatin1String("== end\n\n");
    return out;
}

QString RunJournal::folder()
{
    if (!g_folder.isEmpty())
        return g_folder;
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/journal");
}

void RunJournal::setFolder(const QString &folder)
{
    g_folder = folder;
}

QString RunJournal::fileFor(const QDateTime &time)
{
    return folder() + QStringLiteral("/runs-%1.txt").arg(time.toString(QStringLiteral("yyyy-MM")));
}

namespace {

QString appendText(const QString &text, QString *error)
{
    const QString path = RunJournal::fileFor(QDateTime::currentDateTime());
    QFile file(path);
    const QByteArray bytes = text.toUtf8();
    if (!QDir().mkpath(RunJournal::folder()) || !file.open(QIODevice::WriteOnly | QIODevice::Append)
        || file.write(bytes) != bytes.size() || !file.flush()) {
        if (error)
            *error = QStringLiteral("运行记录未能写入 %1。").arg(QDir::toNativeSeparators(path));
        return QString();
    }
    return path;
}

} // namespace

QString RunJournal::append(const RunRecord &record, QString *error)
{
    return appendText(record.text(), error);
}

QString RunJournal::appendRestore(const RunRecord &record, QString *error)
{
    return appendText(record.restoreText(), error);
}

QString journalNote(const QString &path, const QString &journalError, bool failed)
{
    if (!journalError.isEmpty())
        return QStringLiteral("\n\n") + journalError;
    if (failed && !path.isEmpty())
        return QStringLiteral("\n\n运行记录：") + QDir::toNativeSeparators(path);
    return QString();
}
