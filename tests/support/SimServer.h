#pragma once

#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class QObject;
class QProcess;
class QTimer;

// Runs the simulator (tests/sqlsim) as a child process for one test: a scenario in, a port out, the log of
// every batch it received and the model it ended with.
class SimServer
{
public:
    explicit SimServer(const QJsonObject &scenario, const QStringList &extraArgs = {}); // throws ToolError
    ~SimServer();
    SimServer(const SimServer &) = delete;
    SimServer &operator=(const SimServer &) = delete;

    quint16 port() const;
    void stop(); // SIGTERM and wait
    void start(); // start again, same port, same scenario (the model starts afresh)
    void releaseHeld(); // lets the batches held by a {"hold": true} fault rule go on, now and later
    bool waitUntilHeld(int timeoutMs = 15000) const; // until a batch is being held (false: none came in time)
    // Calls action once from the event loop as soon as a batch is being held, without waiting here: for a test
    // whose wait must not stand in the way of the work that leads to the hold (the tool's own event loop turns
    // while it waits on a worker). Nothing is called when context goes first.
    void whenHeld(QObject *context, std::function<void()> action) const;
    QList<QJsonObject> log() const; // parsed --log lines so far
    QStringList loggedSql() const; // "sql" of every batch answered, in order (held ones once, when answered)
    QJsonObject dump(); // stops the server and returns its --dump document
    QString odbcConnectionString(const QString &login, const QString &password,
                                 const QString &database = QStringLiteral("master")) const;
    static QJsonObject basicScenario(); // sa / "Passw0rd!", SQL Server 2008 R2, two account sets, no MorvexSystem
    // A backup file's document for the simulator's RESTORE: the database's contents in the scenario's shape, and
    // its two logical files "<database>" and "<database>_Log" as they lay on a Windows server.
    static QJsonObject backupDocument(const QString &database, QJsonObject contents);

private:
    QTemporaryDir m_dir;
    QStringList m_extraArgs;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
};

// Lets the held batches go after a limit, should the code under test fail to end them itself: the test then fails
// instead of hanging. lateRelease() says whether it had to.
class ReleaseHeldLate
{
public:
    ReleaseHeldLate(SimServer &sim, int limitMs);
    ~ReleaseHeldLate();
    ReleaseHeldLate(const ReleaseHeldLate &) = delete;
    ReleaseHeldLate &operator=(const ReleaseHeldLate &) = delete;

    void stop();
    bool lateRelease() const { return m_late; }

private:
    std::unique_ptr<QTimer> m_timer;
    bool m_late = false;
};
