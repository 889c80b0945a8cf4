#pragma once

#include "Model.h"
#include "SqlEngine.h"

#include <QRegularExpression>
#include <QString>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

struct FaultRule
{
    QRegularExpression match;
    bool disconnect = false;
    bool stop = false; // answer the batch, then refuse every new connection, as a server being shut down
    // Holds the batch's answer back for hold milliseconds, or until releaseHeld() when hold is 0 (-1: no hold).
    // An attention meanwhile cancels the batch unrun, as a cancelled statement waiting on a lock.
    int hold = -1;
    bool restoreFails = false; // the batch runs, and its RESTORE DATABASE stops part-way, leaving it RESTORING
    QString error;
    quint32 number = 50000;
    int from = 1; // applies from its from-th matching batch on
    int matches = 0;
};

struct ServerOptions
{
    quint16 port = 0;
    QString instance;
    QString logFile;
    QString dumpFile;
    bool trace = false;
};

// The TDS listener: one thread per connection, every batch run under one lock on the model.
class Server : public ConnectionList
{
public:
    Server(Model model, std::vector<FaultRule> faults, ServerOptions options);

    // Binds 127.0.0.1 (and the browser port when an instance is named); throws std::runtime_error.
    quint16 listen();
    [[noreturn]] void serve();
    void writeDump();
    // Lets every batch held by a hold rule until released go on, now and later (called on SIGUSR1).
    void releaseHeld() { m_released = true; }

    std::vector<Session *> sessions() override;
    void drop(Session &session) override;
    LockWait waitForLock(Session &waiter, const std::function<bool()> &blocked, int timeoutMs) override;

private:
    void serveConnection(int fd, int id);
    void answerBrowser();
    void resetConnection(Session &session, TdsWriter &w, bool keepTransaction);
    // A line of the log; transaction: the descriptor the request's header carried, when it carried one.
    void log(int connection, const QString &database, const QString &sql, bool ok, bool held = false,
             quint64 transaction = 0);
    // Waits out a hold; false when the client sent an attention meanwhile (answered), or went away.
    bool waitHeld(int fd, quint32 tdsVersion, quint16 spid, int holdMs, bool &cancelled);

    Model m_model;
    std::vector<FaultRule> m_faults;
    ServerOptions m_options;
    std::mutex m_mutex; // the model, the fault counters and the log
    int m_listenFd = -1;
    int m_browserFd = -1;
    int m_logFd = -1;
    quint16 m_port = 0;
    std::atomic<int> m_nextConnection { 1 };
    std::atomic<bool> m_refusing { false }; // set by a "stop" fault rule
    std::map<Session *, int> m_sessions; // logged-in connections and their sockets, under m_mutex
    std::atomic<bool> m_released { false };
};

std::vector<FaultRule> faultsFromJson(const QJsonObject &scenario);
