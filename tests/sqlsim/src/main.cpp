// sqlsim: a SQL Server simulator for the tool's tests, benchmarks and demo.
//
// It speaks TDS 7.2-7.4 (7.1 accepted) on 127.0.0.1 without encryption, checks logins against a scenario file,
// and answers language batches from an in-memory model of the server: the databases, the account sets'
// T_Gbl_SysdataCw and bill tables, the system database MorvexSystem with its register, and the product's
// procedures. It parses or refuses: text SQL Server rejects gets its compile error (102, 156, 155) and runs nothing of
// the batch; valid T-SQL it does not model fails with 50000 "sqlsim: not modelled: ...", unless the scenario's
// "passThrough" (regular expressions over a statement's text, letter case ignored) lets that statement pass untouched.
//
// Start:
//   sqlsim --scenario FILE [--port N] [--instance NAME] [--log FILE] [--dump FILE] [--trace]
// It prints "listening on 127.0.0.1:PORT" once ready (port 0 or none picks a free one).
//   --instance NAME  also answers the SQL Browser request for NAME on UDP 127.0.0.1:1434
//   --log FILE       one JSON line per received batch: {"conn":N,"db":"...","sql":"...","ok":true}
//   --dump FILE      the whole model as JSON (the scenario's shape, loadable again) on SIGTERM or SIGINT
//   --trace          names on stderr every statement that "passThrough" let pass
// The scenario's shape is shown by SimServer::basicScenario() in tests/support/SimServer.cpp; fault rules
// {"match": regex, "error": text, "number": N, "from": k}, {"match": regex, "disconnect": true} or
// {"match": regex, "stop": true} make matching batches fail, drop the connection, or run and then leave the
// server refusing every new connection (as if it were shut down), from their k-th match on.
// BACKUP and RESTORE DATABASE, single-user mode, the compatibility levels and default folders of each server
// version, and the scenario keys for them are described in the README's sqlsim section.
// {"match": regex, "hold": ms} holds a matching batch's answer back for ms milliseconds, {"hold": true} until the
// process gets SIGUSR1 and for good after it (a slow server, a batch waiting on a lock); an attention meanwhile
// cancels it unrun. The log gets a line {"conn":N,"db":"...","sql":"...","held":true} when the hold begins. A
// hold may be combined with the other faults, which then apply when the hold ends. {"match": regex, "restoreFails":
// true} runs the batch, its RESTORE DATABASE stopping part-way (3203 + 3013) and leaving the database RESTORING.
// Scenario keys of the way back (database "state" and "owner") and of permissions (a login's "roles" and
// "databases") are listed in the README's sqlsim section.

#include "Model.h"
#include "Server.h"

#include <QFile>
#include <QJsonDocument>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

[[noreturn]] void usage(const char *problem)
{
    std::fprintf(stderr,
                 "sqlsim: %s\nusage: sqlsim --scenario FILE [--port N] [--instance NAME] [--log FILE] "
                 "[--dump FILE] [--trace]\n",
                 problem);
    std::exit(2);
}

} // namespace

int main(int argc, char **argv)
{
    QString scenarioFile;
    ServerOptions options;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        auto value = [&]() -> QString {
            if (i + 1 >= argc)
                usage("an option lacks its value");
            return QString::fromLocal8Bit(argv[++i]);
        };
        if (!std::strcmp(arg, "--scenario"))
            scenarioFile = value();
        else if (!std::strcmp(arg, "--port")) {
            bool ok = false;
            const uint port = value().toUInt(&ok);
            if (!ok || port > 65535)
                usage("bad port");
            options.port = quint16(port);
        } else if (!std::strcmp(arg, "--instance"))
            options.instance = value();
        else if (!std::strcmp(arg, "--log"))
            options.logFile = value();
        else if (!std::strcmp(arg, "--dump"))
            options.dumpFile = value();
        else if (!std::strcmp(arg, "--trace"))
            options.trace = true;
        else
            usage("unknown option");
    }
    if (scenarioFile.isEmpty())
        usage("--scenario is required");

    QFile file(scenarioFile);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "sqlsim: cannot read %s\n", qPrintable(scenarioFile));
        return 2;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!doc.isObject()) {
        std::fprintf(stderr, "sqlsim: %s is not a JSON object: %s\n", qPrintable(scenarioFile),
                     qPrintable(parseError.errorString()));
        return 2;
    }

    // SIGTERM and SIGINT are taken by one thread that writes the dump; every other thread blocks them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigset_t releaseSignal;
    sigemptyset(&releaseSignal);
    sigaddset(&releaseSignal, SIGUSR1);
    sigset_t blocked = stopSignals;
    sigaddset(&blocked, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    try {
        static Server server(modelFromJson(doc.object()), faultsFromJson(doc.object()), options);
        const quint16 port = server.listen();
        std::thread([stopSignals] {
            int sig = 0;
            sigwait(&stopSignals, &sig);
            server.writeDump();
            std::_Exit(0);
        }).detach();
        std::thread([releaseSignal] {
            for (;;) {
                int sig = 0;
                if (sigwait(&releaseSignal, &sig) == 0)
                    server.releaseHeld();
            }
        }).detach();
        std::printf("listening on 127.0.0.1:%u\n", unsigned(port));
        std::fflush(stdout);
        server.serve();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "sqlsim: %s\n", e.what());
        return 1;
    }
}
