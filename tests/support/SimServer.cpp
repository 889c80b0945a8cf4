#include "tests/support/SimServer.h"

#include "db/ToolError.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileSystemWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <memory>

namespace {

const int startTimeoutMs = 15000;

QString bracedIfNeeded(const QString &value)
{
    // ODBC connection-string values with ; { } or outer blanks must be braced, a closing brace doubled.
    if (!value.contains(QLatin1Char(';')) && !value.contains(QLatin1Char('{')) && !value.contains(QLatin1Char('}'))
        && value.trimmed() == value)
        return value;
    QString v = value;
    v.replace(QLatin1String("}"), QLatin1String("}}"));
    return QLatin1Char('{') + v + QLatin1Char('}');
}

} // namespace

SimServer::SimServer(const QJsonObject &scenario, const QStringList &extraArgs)
    : m_extraArgs(extraArgs)
{
    if (!m_dir.isValid())
        throw ToolError(QStringLiteral("cannot create a folder for the simulator"));
    QFile f(m_dir.filePath(QStringLiteral("scenario.json")));
    if (!f.open(QIODevice::WriteOnly) || f.write(QJsonDocument(scenario).toJson()) < 0)
        throw ToolError(QStringLiteral("cannot write the simulator's scenario"));
    f.close();
    start();
}

SimServer::~SimServer()
{
    stop();
}

quint16 SimServer::port() const
{
    return m_port;
}

void SimServer::start()
{
    stop();
    QFile::remove(m_dir.filePath(QStringLiteral("dump.json")));
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList args { QStringLiteral("--scenario"), m_dir.filePath(QStringLiteral("scenario.json")),
                       QStringLiteral("--port"),     QString::number(m_port),
                       QStringLiteral("--log"),      m_dir.filePath(QStringLiteral("log.jsonl")),
                       QStringLiteral("--dump"),     m_dir.filePath(QStringLiteral("dump.json")) };
    args += m_extraArgs;
    m_process->start(QStringLiteral(SQLSIM_PATH), args);
    if (!m_process->waitForStarted(startTimeoutMs))
        throw ToolError(QStringLiteral("the simulator did not start: %1").arg(m_process->errorString()));
    QByteArray out;
    const QDeadlineTimer deadline(startTimeoutMs);
    while (!out.contains('\n')) {
        if (!m_process->waitForReadyRead(int(deadline.remainingTime()))) {
            m_process->kill();
            m_process->waitForFinished();
            throw ToolError(QStringLiteral("the simulator did not come up (exit code %1)").arg(m_process->exitCode()));
        }
        out += m_process->readAllStandardOutput();
    }
    const QByteArray line = out.left(out.indexOf('\n')).trimmed();
    const QByteArray prefix("listening on 127.0.0.1:");
    bool ok = false;
    const uint port = line.startsWith(prefix) ? line.mid(prefix.size()).toUInt(&ok) : 0;
    if (!ok || port == 0 || port > 65535)
        throw ToolError(QStringLiteral("the simulator said: %1").arg(QString::fromUtf8(line)));
    m_port = quint16(port);
}

void SimServer::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(10000)) {
            m_process->kill();
            m_process->waitForFinished();
        }
    }
    m_process.reset();
}

void SimServer::releaseHeld()
{
    if (m_process && m_process->state() == QProcess::Running)
        ::kill(pid_t(m_process->processId()), SIGUSR1);
}

QList<QJsonObject> SimServer::log() const
{
    QList<QJsonObject> lines;
    QFile f(m_dir.filePath(QStringLiteral("log.jsonl")));
    if (!f.open(QIODevice::ReadOnly))
        return lines;
    const QList<QByteArray> raw = f.readAll().split('\n');
    for (const QByteArray &l : raw)
        if (!l.trimmed().isEmpty())
            lines.append(QJsonDocument::fromJson(l).object());
    return lines;
}

QStringList SimServer::loggedSql() const
{
    QStringList sql;
    for (const QJsonObject &o : log()) {
        if (!o.value(QLatin1String("held")).toBool())
            sql.append(o.value(QLatin1String("sql")).toString());
    }
    return sql;
}

bool SimServer::waitUntilHeld(int timeoutMs) const
{
    auto held = [this] {
        const QList<QJsonObject> lines = log();
        return std::any_of(lines.begin(), lines.end(),
                           [](const QJsonObject &o) { return o.value(QLatin1String("held")).toBool(); });
    };
    const QString file = m_dir.filePath(QStringLiteral("log.jsonl"));
    QFileSystemWatcher watcher;
    if (!QFile::exists(file))
        QFile(file).open(QIODevice::WriteOnly | QIODevice::Append);
    watcher.addPath(file);
    QSignalSpy changed(&watcher, &QFileSystemWatcher::fileChanged);
    const QDeadlineTimer deadline(timeoutMs);
    while (!held()) {
        if (deadline.hasExpired() || !changed.wait(int(qMax<qint64>(1, deadline.remainingTime()))))
            return held();
    }
    return true;
}

void SimServer::whenHeld(QObject *context, std::function<void()> action) const
{
    const QString file = m_dir.filePath(QStringLiteral("log.jsonl"));
    if (!QFile::exists(file))
        QFile(file).open(QIODevice::WriteOnly | QIODevice::Append);
    auto *watcher = new QFileSystemWatcher(QStringList { file }, context);
    auto done = std::make_shared<bool>(false);
    auto check = [this, watcher, done, action = std::move(action)] {
        if (*done)
            return;
        const QList<QJsonObject> lines = log();
        if (!std::any_of(lines.begin(), lines.end(),
                         [](const QJsonObject &o) { return o.value(QLatin1String("held")).toBool(); }))
            return;
        *done = true;
        watcher->deleteLater();
        action();
    };
    QObject::connect(watcher, &QFileSystemWatcher::fileChanged, watcher, check);
    QTimer::singleShot(0, watcher, check);
}

QJsonObject SimServer::dump()
{
    stop();
    QFile f(m_dir.filePath(QStringLiteral("dump.json")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

QString SimServer::odbcConnectionString(const QString &login, const QString &password, const QString &database) const
{
    return QStringLiteral("Driver={FreeTDS};Server=127.0.0.1;Port=%1;UID=%2;PWD=%3;Database=%4;APP=%5;"
                          "TDS_Version=7.4;ClientCharset=UTF-8")
        .arg(m_port)
        .arg(bracedIfNeeded(login), bracedIfNeeded(password), bracedIfNeeded(database), QStringLiteral("账套升级工具"));
}

QJsonObject SimServer::basicScenario()
{
    auto sysdata = [](const char *product, const char *version) {
        return QJsonArray { QJsonObject { { "Subname", "version2" }, { "Subvalue", product } },
                            QJsonObject { { "Subname", "DataVersion" }, { "Subvalue", version } } };
    };
    return QJsonObject {
        { "version",
          "Microsoft SQL Server 2008 R2 (RTM) - 10.50.1600.1 (X64) \n\tApr  2 2010 15:48:46 \n\tCopyright "
          "(c) Microsoft Corporation\n\tExpress Edition (64-bit) on Windows NT 6.1 <X64> (Build 7601: "
          "Service Pack 1)\n" },
        { "productVersion", "10.50.1600.1" },
        { "agentState", "Running." },
        { "logins", QJsonArray { QJsonObject { { "name", "sa" }, { "password", "Passw0rd!" } } } },
        { "databases",
          QJsonArray { QJsonObject { { "name", "AcctA" },
                                     { "compatibility", 80 },
                                     { "sysdata", sysdata("680", "13.5") },
                                     { "users", QJsonArray { "admin", "clerk" } } },
                       QJsonObject { { "name", "AcctB" },
                                     { "compatibility", 90 },
                                     { "sysdata", sysdata("880", "16.0") },
                                     { "users", QJsonArray { "admin" } } } } },
    };
}

QJsonObject SimServer::backupDocument(const QString &database, QJsonObject contents)
{
    const QString folder
        = QStringLiteral("C:\\Program Files\\Microsoft SQL Server\\MSSQL10_50.MSSQLSERVER\\MSSQL\\DATA\\");
    contents.insert(QStringLiteral("backupOf"), database);
    contents.insert(
        QStringLiteral("files"),
        QJsonArray { QJsonObject { { QStringLiteral("name"), database },
                                   { QStringLiteral("type"), QStringLiteral("data") },
                                   { QStringLiteral("path"), folder + database + QStringLiteral(".mdf") } },
                     QJsonObject { { QStringLiteral("name"), database + QStringLiteral("_Log") },
                                   { QStringLiteral("type"), QStringLiteral("log") },
                                   { QStringLiteral("path"), folder + database + QStringLiteral("_Log.ldf") } } });
    return contents;
}

ReleaseHeldLate::ReleaseHeldLate(SimServer &sim, int limitMs)
    : m_timer(std::make_unique<QTimer>())
{
    m_timer->setSingleShot(true);
    QObject::connect(m_timer.get(), &QTimer::timeout, [this, &sim] {
        m_late = true;
        sim.releaseHeld();
    });
    m_timer->start(limitMs);
}

ReleaseHeldLate::~ReleaseHeldLate() = default;

void ReleaseHeldLate::stop()
{
    m_timer->stop();
}
