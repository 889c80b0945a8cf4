/*
 * Runs a TDS server simulator on loopback TCP. listen opens the log file, binds the listening
 * socket and, when an instance name is set, a UDP browser port answered on its own thread; serve
 * then accepts connections and gives each one a detached thread running serveConnection. Each
 * connection reads messages reassembled from packets, answers PRELOGIN and LOGIN7, then hands SQL
 * batches, RPC requests and transaction manager requests to the model. m_mutex guards the shared
 * model, the session map and the fault rules' match counters. Fault rules from the scenario can
 * hold, fail, disconnect or stop matching requests, and each finished request is appended to the
 * log as one JSON line.
 */
#include "Server.h"

#include "SqlEngine.h"
#include "TdsWriter.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtEndian>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace {

// Values of the first byte of a TDS packet header; every server response goes out as Reply.
enum PacketType : quint8 {
    SqlBatch = 0x01,
    Rpc = 0x03,
    Reply = 0x04,
    Attention = 0x06,
    TransactionManager = 0x0E,
    Login7 = 0x10,
    PreLogin = 0x12,
};

// Packet size used both ways: sendMessage splits replies at 4096 bytes including the 8-byte
// header, and the login reply reports the same value in ENVCHANGE 4.
const int packetSize = 4096;

// Calls recv until exactly n bytes have arrived, retrying only on EINTR; an error or an orderly
// close (recv returning 0) gives false, with whatever arrived left in buf.
bool readFully(int fd, char *buf, size_t n)
{
    while (n > 0) {
        const ssize_t r = ::recv(fd, buf, n, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        buf += r;
        n -= size_t(r);
    }
    return true;
}

// Same loop for send; MSG_NOSIGNAL turns a peer that has gone away into an error return instead of
// a SIGPIPE that would end the process.
bool writeFully(int fd, const char *buf, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::send(fd, buf, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        buf += w;
        n -= size_t(w);
    }
    return true;
}

// Reads one message, reassembled from its packets up to the end-of-message bit; status: the first packet's status
// bits (where RESETCONNECTION is read) with the last packet's (where IGNORE is).
bool readMessage(int fd, quint8 &type, QByteArray &payload, quint8 *status = nullptr)
{
    payload.clear();
    if (status)
        *status = 0;
    while (true) {
        char header[8];
        if (!readFully(fd, header, 8))
            return false;
        // The big-endian length counts the 8-byte header itself, so 8 means a packet with no data;
        // anything shorter cannot be framed and ends the read.
        const int length = qFromBigEndian<quint16>(header + 2);
        if (length < 8)
            return false;
        // Taken from every packet, so the message's type is the last packet's.
        type = quint8(header[0]);
        // Only the first packet contributes all its status bits; later ones add just EOM (0x01)
        // and IGNORE (0x02). Example: first packet 0x08, last 0x03 gives 0x0B.
        if (status)
            *status |= quint8(payload.isEmpty() ? header[1] : header[1] & 0x03);
        const qsizetype at = payload.size();
        payload.resize(at + length - 8);
        if (!readFully(fd, payload.data() + at, size_t(length - 8)))
            return false;
        // The end-of-message bit completes the message; otherwise the next packet's data is
        // appended.
        if (header[1] & 0x01)
            return true;
    }
}

// Splits data into packets of at most 4088 data bytes, numbered from 1 (the id wraps at 256). The
// do-while sends one header-only packet with EOM for an empty reply. Example: 5000 bytes go out as
// 4088 and 912.
bool sendMessage(int fd, quint8 type, const QByteArray &data, quint16 spid)
{
    QByteArray wire;
    // One 8-byte header per chunk, with one extra in case the division rounds down.
    wire.reserve(data.size() + (data.size() / (packetSize - 8) + 1) * 8);
    qsizetype at = 0;
    quint8 packetId = 1;
    do {
        const qsizetype chunk = std::min<qsizetype>(packetSize - 8, data.size() - at);
        const bool last = at + chunk >= data.size();
        char header[8];
        header[0] = char(type);
        header[1] = last ? 0x01 : 0x00;
        qToBigEndian<quint16>(quint16(chunk + 8), header + 2);
        // The SPID fills bytes 4 and 5; byte 7, the window, stays zero.
        qToBigEndian<quint16>(spid, header + 4);
        header[6] = char(packetId++);
        header[7] = 0;
        wire.append(header, 8);
        wire.append(data.constData() + at, chunk);
        at += chunk;
    } while (at < data.size());
    return writeFully(fd, wire.constData(), size_t(wire.size()));
}

QString utf16At(const QByteArray &payload, int offset, int chars)
{
    // A range that does not fit in payload, or a count of zero, gives an empty string, so offsets
    // taken from the client never read outside the buffer.
    if (offset < 0 || chars <= 0 || offset + 2 * chars > payload.size())
        return {};
    QString s(chars, Qt::Uninitialized);
    for (int i = 0; i < chars; ++i)
        s[i] = QChar(qFromLittleEndian<quint16>(payload.constData() + offset + 2 * i));
    return s;
}

bool sameText(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

quint16 u16At(const QByteArray &payload, int offset)
{
    // A read past the end gives 0, so a truncated LOGIN7 yields empty strings rather than a
    // failure.
    return offset + 2 <= payload.size() ? qFromLittleEndian<quint16>(payload.constData() + offset) : 0;
}

quint32 u32At(const QByteArray &payload, int offset)
{
    return offset + 4 <= payload.size() ? qFromLittleEndian<quint32>(payload.constData() + offset) : 0;
}

// The transaction descriptor of a request's ALL_HEADERS (header type 2, MS-TDS 2.2.5.3): the transaction the client
// believes open, learnt from the ENVCHANGE 8 it was sent; 0 when none.
quint64 transactionHeader(const QByteArray &payload)
{
    // total is the ALL_HEADERS length; each header starts with a 4-byte length and a 2-byte type.
    // A length under 6 stops the walk, as it could not advance. Example: total 22, one header at 4
    // of length 18 and type 2: the descriptor is bytes 10 to 17.
    const quint32 total = u32At(payload, 0);
    for (quint32 at = 4; at + 6 <= total && at + 6 <= quint32(payload.size());) {
        const quint32 length = u32At(payload, int(at));
        if (length < 6)
            break;
        // The extra bound makes sure all 8 bytes of the descriptor are inside the payload.
        if (u16At(payload, int(at + 4)) == 2 && at + 14 <= quint32(payload.size()))
            return qFromLittleEndian<quint64>(payload.constData() + at + 6);
        at += length;
    }
    return 0;
}

// The client scrambles the password: every byte has its nibbles swapped, then is XORed with 0xA5.
QString decodePassword(const QByteArray &payload, int offset, int chars)
{
    // Undoes the scramble in the reverse order: XOR first, then the nibble swap. Example: 'a'
    // (0x61) arrives as 0xB3; 0xB3 ^ 0xA5 is 0x16, and swapping gives 0x61.
    if (offset < 0 || chars <= 0 || offset + 2 * chars > payload.size())
        return {};
    QByteArray bytes = payload.mid(offset, 2 * chars);
    for (char &b : bytes) {
        const quint8 x = quint8(b) ^ 0xA5;
        b = char(quint8((x << 4) | (x >> 4)));
    }
    return utf16At(bytes, 0, chars);
}

// Example: "10.50.1600" gives bytes 0A 32 06 40 (build 1600 is 0x0640, big-endian); PRELOGIN
// appends two zero bytes for a six-byte VERSION. A missing or non-numeric part counts as 0, and
// major and minor keep only their low 8 bits.
QByteArray versionBytes(const QString &productVersion, bool forPreLogin)
{
    const QStringList parts = productVersion.split(QLatin1Char('.'));
    const quint8 major = quint8(parts.value(0).toInt());
    const quint8 minor = quint8(parts.value(1).toInt());
    const quint16 build = quint16(parts.value(2).toInt());
    QByteArray b;
    b.append(char(major));
    b.append(char(minor));
    b.append(char(build >> 8));
    b.append(char(build & 0xFF));
    if (forPreLogin) {
        b.append('\0');
        b.append('\0');
    }
    return b;
}

// What the log and the fault rules see of an RPC request: each call's procedure and its statement, if it has one.
QString rpcText(const std::vector<RpcCall> &calls)
{
    QStringList parts;
    for (const RpcCall &call : calls) {
        // A special procedure is shown by name, or by its number when specialProcedureName does
        // not know it.
        const QString name = call.procId ? specialProcedureName(call.procId) : call.procedure;
        QString part = QStringLiteral("EXEC %1").arg(name.isEmpty() ? QString::number(call.procId) : name);
        // Only Text values typed as Text that do not start with '@' are appended: sp_executesql's
        // statement shows ("EXEC sp_executesql SELECT 1"), while a parameter definition list such
        // as "@p int" does not.
        for (const RpcParam &p : call.params)
            if (p.value.kind == Value::Text && p.type == ColType::Text && !p.value.s.startsWith(QLatin1Char('@')))
                part += QLatin1Char(' ') + p.value.s;
        parts << part;
    }
    return parts.join(QLatin1String("; "));
}

// Writes s as a quoted JSON string: quote, backslash and control characters are escaped;
// everything else, non-ASCII included, passes as is, since the line is later encoded as UTF-8.
void appendJsonString(QString &out, const QString &s)
{
    out += QLatin1Char('"');
    for (QChar c : s) {
        switch (c.unicode()) {
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
}

} // namespace

std::vector<FaultRule> faultsFromJson(const QJsonObject &scenario)
{
    std::vector<FaultRule> rules;
    // Each entry of the scenario's "faults" array becomes one rule, in array order, which is the
    // order serveConnection tries them.
    for (const QJsonValue &v : scenario.value(QLatin1String("faults")).toArray()) {
        const QJsonObject o = v.toObject();
        FaultRule r;
        r.match
            = QRegularExpression(o.value(QLatin1String("match")).toString(), QRegularExpression::CaseInsensitiveOption);
        if (!r.match.isValid())
            throw std::runtime_error("invalid fault pattern: " + r.match.pattern().toStdString());
        r.disconnect = o.value(QLatin1String("disconnect")).toBool();
        r.stop = o.value(QLatin1String("stop")).toBool();
        r.restoreFails = o.value(QLatin1String("restoreFails")).toBool();
        r.error = o.value(QLatin1String("error")).toString();
        // Defaults: error number 50000; from counts matching requests from 1, and values under 1
        // are raised to 1.
        r.number = quint32(o.value(QLatin1String("number")).toInt(50000));
        r.from = std::max(1, o.value(QLatin1String("from")).toInt(1));
        const QJsonValue hold = o.value(QLatin1String("hold"));
        // hold true becomes 0 (held until released), false becomes -1 (not held), and a number
        // becomes at least 1 millisecond; an absent key keeps the rule's default.
        if (hold.isBool())
            r.hold = hold.toBool() ? 0 : -1;
        else if (hold.isDouble())
            r.hold = std::max(1, hold.toInt());
        // A rule must do something; otherwise the scenario is rejected with an exception, as with
        // an invalid pattern.
        if (!r.disconnect && !r.stop && !r.restoreFails && r.error.isEmpty() && r.hold < 0)
            throw std::runtime_error(
                "a fault rule needs \"error\", \"disconnect\", \"stop\", \"restoreFails\" or \"hold\"");
        r.match.optimize();
        rules.push_back(std::move(r));
    }
    return rules;
}

// Only stores its arguments; nothing is opened until listen.
Server::Server(Model model, std::vector<FaultRule> faults, ServerOptions options)
    : m_model(std::move(model))
    , m_faults(std::move(faults))
    , m_options(std::move(options))
{
}

// Must run before serve, which accepts on m_listenFd. The log is opened with O_APPEND so each
// write of log lands at the end of the file.
quint16 Server::listen()
{
    if (!m_options.logFile.isEmpty()) {
        m_logFd
            = ::open(QFile::encodeName(m_options.logFile).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (m_logFd < 0)
            throw std::runtime_error("cannot open the log file " + m_options.logFile.toStdString());
    }
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(m_options.port);
    if (::bind(m_listenFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        throw std::runtime_error("cannot bind 127.0.0.1:" + std::to_string(m_options.port) + ": "
                                 + std::strerror(errno));
    if (::listen(m_listenFd, 64) != 0)
        throw std::runtime_error(std::string("cannot listen: ") + std::strerror(errno));
    socklen_t len = sizeof addr;
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&addr), &len);
    m_port = ntohs(addr.sin_port);

    // The browser port is bound only when an instance name is set; answerBrowser then runs on a
    // detached thread for the life of the process.
    if (!m_options.instance.isEmpty()) {
        m_browserFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in b {};
        b.sin_family = AF_INET;
        b.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        b.sin_port = htons(1434);
        if (::bind(m_browserFd, reinterpret_cast<sockaddr *>(&b), sizeof b) != 0)
            throw std::runtime_error(std::string("cannot bind the browser port 127.0.0.1:1434 (UDP): ")
                                     + std::strerror(errno));
        std::thread([this] { answerBrowser(); }).detach();
    }
    return m_port;
}

// Never returns. Transient accept errors are retried; any other error ends the process. Connection
// ids count up from m_nextConnection, and serveConnection derives each SPID from its id.
void Server::serve()
{
    while (true) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE)
                continue;
            std::perror("sqlsim: accept");
            std::_Exit(1);
        }
        // Once a stop fault has set m_refusing, new connections are accepted and closed at once.
        if (m_refusing) {
            ::close(fd);
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const int id = m_nextConnection++;
        std::thread([this, fd, id] { serveConnection(fd, id); }).detach();
    }
}

// Takes the lock so the dump is a consistent snapshot of the model; nothing is written when no
// dump file is set or when it cannot be opened.
void Server::writeDump()
{
    std::lock_guard lock(m_mutex);
    if (m_options.dumpFile.isEmpty())
        return;
    QFile f(m_options.dumpFile);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(QJsonDocument(modelToJson(m_model)).toJson());
}

// Takes no lock itself; m_sessions changes only under m_mutex, and the pointers are to sessions
// living on their connection threads.
std::vector<Session *> Server::sessions()
{
    std::vector<Session *> all;
    for (const auto &entry : m_sessions)
        all.push_back(entry.first);
    return all;
}

void Server::drop(Session &session)
{
    // Its thread wakes up from the closed socket and ends the connection.
    session.dropped = true;
    // A session not yet in m_sessions, one still logging in, only gets the flag, which
    // serveConnection checks under the lock before each request.
    const auto it = m_sessions.find(&session);
    if (it != m_sessions.end())
        ::shutdown(it->second, SHUT_RDWR);
}

// RESETCONNECTION (0x08) and RESETCONNECTIONSKIPTRAN (0x10) on a request's first packet: the session goes back to
// the login's state before the request runs, as after a new login: its transaction rolled back (not with SKIPTRAN),
// the login's database, the session options and prepared statements dropped; the reply opens with ENVCHANGE 18,
// the reset's acknowledgement (MS-TDS 2.2.3.1.2 Status, 2.2.7.9 ENVCHANGE).
void Server::resetConnection(Session &session, TdsWriter &w, bool keepTransaction)
{
    std::lock_guard lock(m_mutex);
    // Written first, so the reset's acknowledgement opens the reply.
    w.envChangeBinary(18, QByteArray(), QByteArray());
    if (!keepTransaction)
        rollbackTransaction(m_model, session, &w);
    // The database switches back only when it differs and the login's database still exists;
    // ENVCHANGE 1 carries the new name, then the old one.
    if (!sameText(session.database, session.loginDatabase) && m_model.database(session.loginDatabase)) {
        w.envChange(1, session.loginDatabase, session.database);
        session.database = session.loginDatabase;
    }
    session.lockTimeout = -1;
    session.nocount = false;
    session.prepared.clear();
}

// Called under the model's lock from a statement that waits on another transaction's row: the wait shows in the log
// as a held batch (SimServer::waitUntilHeld), and an attention meanwhile ends it as it ends a held batch.
LockWait Server::waitForLock(Session &waiter, const std::function<bool()> &blocked, int timeoutMs)
{
    // A session that is not registered cannot wait and is reported as gone.
    const auto it = m_sessions.find(&waiter);
    if (it == m_sessions.end())
        return LockWait::Gone;
    const int fd = it->second;
    // Logs the session's current batch as held, so a log reader sees the wait begin.
    log(waiter.connection, waiter.database, waiter.batch, false, true);
    // A negative timeoutMs means no limit; only then is the deadline ignored.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    while (blocked()) {
        if (waiter.dropped)
            return LockWait::Gone;
        // The wait goes in slices of at most 20 ms, cut short near the deadline. Example:
        // timeoutMs 50 polls for 20, 20 and 10 ms, then gives TimedOut if still blocked.
        int slice = 20;
        if (timeoutMs >= 0) {
            const auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                      .count();
            if (left <= 0)
                return LockWait::TimedOut;
            slice = int(std::min<qint64>(slice, left));
        }
        // The caller's lock is released while polling so the transaction holding the row can go
        // on; it is taken again before blocked() is checked.
        m_mutex.unlock();
        pollfd p { fd, POLLIN, 0 };
        const bool incoming = ::poll(&p, 1, slice) > 0;
        quint8 type = 0;
        QByteArray payload;
        const bool attention = incoming && readMessage(fd, type, payload) && type == Attention;
        m_mutex.lock();
        // Any incoming message ends the wait and is consumed: an attention cancels the statement;
        // anything else, or a read failure, ends the session.
        if (incoming)
            return attention ? LockWait::Cancelled : LockWait::Gone;
    }
    return waiter.dropped ? LockWait::Gone : LockWait::Granted;
}

// Writes one JSON object per line: conn, db, sql, then tran when non-zero, then held:true or ok.
// Does nothing when no log file is open.
void Server::log(int connection, const QString &database, const QString &sql, bool ok, bool held, quint64 transaction)
{
    if (m_logFd < 0)
        return;
    QString line;
    line.reserve(sql.size() + 64);
    line += QStringLiteral("{\"conn\":%1,\"db\":").arg(connection);
    appendJsonString(line, database);
    line += QLatin1String(",\"sql\":");
    appendJsonString(line, sql);
    if (transaction)
        line += QStringLiteral(",\"tran\":%1").arg(transaction);
    line += held ? QLatin1String(",\"held\":true}\n")
        : ok     ? QLatin1String(",\"ok\":true}\n")
                 : QLatin1String(",\"ok\":false}\n");
    const QByteArray bytes = line.toUtf8();
    // One write per line, appended by the kernel: readers see whole lines, and nothing is flushed to disk.
    [[maybe_unused]] const ssize_t w = ::write(m_logFd, bytes.constData(), size_t(bytes.size()));
}

bool Server::waitHeld(int fd, quint32 tdsVersion, quint16 spid, int holdMs, bool &cancelled)
{
    // holdMs above 0 holds until the deadline; 0 holds until m_released is set.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(holdMs);
    while (holdMs > 0 ? std::chrono::steady_clock::now() < deadline : !m_released) {
        pollfd p { fd, POLLIN, 0 };
        // Polls in 20 ms steps so the deadline and m_released are rechecked often.
        if (::poll(&p, 1, 20) <= 0)
            continue;
        quint8 type = 0;
        QByteArray payload;
        // Any message but an attention, or a failed read, returns false, and the caller ends the
        // connection.
        if (!readMessage(fd, type, payload) || type != Attention)
            return false;
        // An attention is answered here with DONE and the attention bit; cancelled tells the
        // caller that no other reply should follow.
        TdsWriter w(tdsVersion);
        w.done(TdsWriter::DoneAttention);
        cancelled = true;
        return sendMessage(fd, Reply, w.takeReply(), spid);
    }
    return true;
}

void Server::answerBrowser()
{
    char buf[1024];
    while (true) {
        sockaddr_in from {};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(m_browserFd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
        if (n <= 0)
            continue;
        // Request kinds 0x02 and 0x03 are always answered; 0x04 only when the NUL-terminated name
        // after it matches the instance, ignoring case.
        const quint8 kind = quint8(buf[0]);
        bool answer = kind == 0x02 || kind == 0x03;
        if (kind == 0x04) {
            QByteArray name(buf + 1, int(n - 1));
            const int nul = name.indexOf('\0');
            if (nul >= 0)
                name.truncate(nul);
            answer = QString::fromLatin1(name).compare(m_options.instance, Qt::CaseInsensitive) == 0;
        }
        if (!answer)
            continue;
        // The reply is 0x05, the text's length as two little-endian bytes, then
        // semicolon-separated pairs that include the TCP port from listen.
        const QByteArray text = QStringLiteral("ServerName;SQLSIM;InstanceName;%1;IsClustered;No;Version;%2;tcp;%3;;")
                                    .arg(m_options.instance, m_model.productVersion)
                                    .arg(m_port)
                                    .toLatin1();
        QByteArray reply;
        reply.append(char(0x05));
        char size[2];
        qToLittleEndian<quint16>(quint16(text.size()), size);
        reply.append(size, 2);
        reply.append(text);
        ::sendto(m_browserFd, reply.constData(), size_t(reply.size()), 0, reinterpret_cast<sockaddr *>(&from), len);
    }
}

void Server::serveConnection(int fd, int id)
{
    // The session lives on this thread's stack and its address keys m_sessions, so closeConnection
    // must erase it before the function returns.
    Session session;
    session.connection = id;
    session.trace = m_options.trace;
    if (!m_options.instance.isEmpty())
        session.serverName = QStringLiteral("SQLSIM\\") + m_options.instance;
    // SPIDs start at 50: connection 0 is SPID 50.
    const quint16 spid = quint16(50 + id);
    // Until LOGIN7 is read, replies use TDS 7.4.
    quint32 tdsVersion = 0x74000004;
    bool loggedIn = false;
    QByteArray payload;
    quint8 type = 0;

    // Rolls back and unregisters under the lock, then closes the socket. Every exit from the loop
    // below ends here.
    auto closeConnection = [&] {
        {
            // A connection that goes away rolls its open transaction back, as SQL Server does.
            std::lock_guard lock(m_mutex);
            rollbackTransaction(m_model, session, nullptr);
            m_sessions.erase(&session);
        }
        ::close(fd);
    };

    quint8 status = 0;
    while (readMessage(fd, type, payload, &status)) {
        // An attention between requests finds nothing running, so it is only acknowledged.
        if (type == Attention) {
            TdsWriter w(tdsVersion);
            w.done(TdsWriter::DoneAttention);
            if (!sendMessage(fd, Reply, w.takeReply(), spid))
                break;
            continue;
        }
        if (type == PreLogin) {
            // VERSION, ENCRYPTION = not supported (so no TLS), INSTOPT, THREADID (empty), MARS off.
            const QByteArray version = versionBytes(m_model.productVersion, true);
            QByteArray options;
            QByteArray data;
            // Five option entries of 5 bytes (token, 2-byte offset, 2-byte length) plus the 0xFF
            // terminator put the first value at 26. Each offset is taken from data's size before
            // the value is appended: VERSION at 26 (6 bytes), ENCRYPTION 32, INSTOPT 33, THREADID
            // 34 (empty), MARS 34.
            const int headerSize = 5 * 5 + 1;
            auto option = [&](quint8 token, const QByteArray &value) {
                options.append(char(token));
                char be[2];
                qToBigEndian<quint16>(quint16(headerSize + data.size()), be);
                options.append(be, 2);
                qToBigEndian<quint16>(quint16(value.size()), be);
                options.append(be, 2);
                data.append(value);
            };
            option(0x00, version);
            option(0x01, QByteArray(1, char(0x02)));
            option(0x02, QByteArray(1, '\0'));
            option(0x03, QByteArray());
            option(0x04, QByteArray(1, '\0'));
            options.append(char(0xFF));
            if (!sendMessage(fd, Reply, options + data, spid))
                break;
            continue;
        }
        if (type == Login7) {
            // TDSVersion follows the 4-byte LOGIN7 length; a value under 0x70000000 is replaced
            // with 0x71000001.
            tdsVersion = u32At(payload, 4);
            if (tdsVersion < 0x70000000)
                tdsVersion = 0x71000001;
            {
                // The server answers the client's version or its own highest, whichever is lower: SQL Server 2008
                // and 2008 R2 speak up to TDS 7.3B (0x730B0003), 2012 and later 7.4 (MS-TDS 2.2.6.4 LOGINACK).
                std::lock_guard lock(m_mutex);
                const int major = m_model.majorVersion();
                // Example: a client sending 0x74000004 to a model of major version 10 gets
                // 0x730B0003.
                const quint32 highest = major >= 11 ? 0x74000004 : major == 10 ? 0x730B0003 : 0x72090002;
                tdsVersion = std::min(tdsVersion, highest);
            }
            TdsWriter w(tdsVersion);
            // The LOGIN7 fixed part holds an offset and a length in characters for each string:
            // host name at 36, user 40, password 44, program 48, database 68.
            const QString user = utf16At(payload, u16At(payload, 40), u16At(payload, 42));
            const QString password = decodePassword(payload, u16At(payload, 44), u16At(payload, 46));
            const QString database = utf16At(payload, u16At(payload, 68), u16At(payload, 70));
            session.login = user;
            session.hostName = utf16At(payload, u16At(payload, 36), u16At(payload, 38));
            session.programName = utf16At(payload, u16At(payload, 48), u16At(payload, 50));
            std::unique_lock lock(m_mutex);
            // The login name matches ignoring case; the password must match exactly.
            const bool accepted = std::any_of(m_model.logins.begin(), m_model.logins.end(), [&](const Login &l) {
                return l.name.compare(user, Qt::CaseInsensitive) == 0 && l.password == password;
            });
            // An empty database in the login means master.
            const Database *db
                = database.isEmpty() ? m_model.database(QStringLiteral("master")) : m_model.database(database);
            const QString productVersion = m_model.productVersion;
            const Collation &collation = collationAt(m_model.collation);
            session.connections = this;
            // The checks run in order, each only when all earlier ones passed: database closed,
            // entry denied, then held by another connection. So at most one of closed, denied and
            // held is set.
            const std::optional<SqlError> closed = accepted && db ? cannotOpen(*db) : std::nullopt;
            const bool denied = accepted && db && !closed && !mayEnter(m_model, user, *db);
            const bool held = accepted && db && !closed && !denied && heldByAnother(m_model, session, db->name);
            // The session is registered under the same lock as the checks, so a later login for a
            // database held by one user sees it.
            if (accepted && db && !held && !closed && !denied) {
                session.database = db->name;
                m_sessions[&session] = fd;
            }
            lock.unlock();
            // A failed login sends the specific error, then 4060 whenever the login itself was
            // accepted, then 18456, DONE with the error bit, and closes the connection.
            if (!accepted || !db || held || closed || denied) {
                if (closed)
                    w.message(true, closed->number, closed->state, closed->severity, closed->message,
                              session.serverName);
                if (held)
                    w.message(true, 924, 1, 14,
                              QStringLiteral("Database '%1' is already open and can only have one user at a time.")
                                  .arg(db->name),
                              session.serverName);
                if (accepted)
                    w.message(true, 4060, 1, 11,
                              QStringLiteral("Cannot open database \"%1\" requested by the login. The login failed.")
                                  .arg(database),
                              session.serverName);
                w.message(true, 18456, 1, 14, QStringLiteral("Login failed for user '%1'.").arg(user),
                          session.serverName);
                w.done(TdsWriter::DoneError);
                sendMessage(fd, Reply, w.takeReply(), spid);
                break;
            }
            // The success reply goes: ENVCHANGE database, message 5701, ENVCHANGE 7 with the five
            // collation bytes, LOGINACK, ENVCHANGE packet size, DONE.
            session.database = db->name;
            session.loginDatabase = db->name;
            w.envChange(1, db->name, QStringLiteral("master"));
            w.message(false, 5701, 2, 0, QStringLiteral("Changed database context to '%1'.").arg(db->name),
                      session.serverName);
            w.envChangeBinary(7, QByteArray(collation.tds, 5), QByteArray());
            w.loginAck(tdsVersion, QStringLiteral("Microsoft SQL Server"), versionBytes(productVersion, false));
            w.envChange(4, QString::number(packetSize), QString::number(packetSize));
            w.done(0);
            if (!sendMessage(fd, Reply, w.takeReply(), spid))
                break;
            loggedIn = true;
            continue;
        }
        // Any other message before a successful login ends the connection.
        if (!loggedIn)
            break;
        int textStart = 0;
        // From TDS 7.2 requests open with ALL_HEADERS, whose first 4 bytes give its total length;
        // a length outside 4 to the payload size leaves textStart at 0.
        if (tdsVersion >= 0x72000000) {
            const quint32 headers = u32At(payload, 0);
            if (headers >= 4 && headers <= quint32(payload.size()))
                textStart = int(headers);
        }
        // A withdrawn message gets no reply, and its reset bits are not applied.
        if (status & 0x02) // IGNORE with end of message: the client withdrew the message (MS-TDS 2.2.3.1.2)
            continue;
        TdsWriter w(tdsVersion);
        // Only these request types apply a reset; bit 0x10, RESETCONNECTIONSKIPTRAN, keeps the
        // open transaction.
        if ((status & 0x18) && (type == SqlBatch || type == Rpc || type == TransactionManager))
            resetConnection(session, w, status & 0x10);
        if (type == SqlBatch || type == Rpc) {
            QString text;
            std::vector<RpcCall> calls;
            QString problem;
            bool readable = true;
            if (type == SqlBatch) {
                // The rest of the payload is UTF-16LE; an odd trailing byte is dropped by the
                // division.
                text = utf16At(payload, textStart, (int(payload.size()) - textStart) / 2);
            } else {
                readable = readRpcRequest(payload, textStart, m_model.collation, calls, problem);
                // The text built from the calls is what the fault rules match and the log shows.
                text = rpcText(calls);
            }
            bool ok = true;
            bool drop = false;
            const FaultRule *fault = nullptr;
            {
                // Match counters are shared by all connections, hence the lock. Every rule tried
                // whose pattern matches has its counter raised, but the first rule that reaches
                // its from fires and ends the search. Example: from 3 lets two matching requests
                // pass, and the third and later ones fire.
                std::lock_guard lock(m_mutex);
                if (session.dropped)
                    break; // by another connection's ALTER DATABASE ... WITH ROLLBACK IMMEDIATE
                for (FaultRule &rule : m_faults) {
                    if (rule.match.match(text).hasMatch() && ++rule.matches >= rule.from) {
                        fault = &rule;
                        break;
                    }
                }
            }
            // A rule that only holds is cleared after the hold, and the request then runs as
            // usual.
            if (fault && fault->hold >= 0) {
                // Held outside the model's lock: other connections go on meanwhile.
                {
                    std::lock_guard lock(m_mutex);
                    log(id, session.database, text, false, true);
                }
                bool cancelled = false;
                if (!waitHeld(fd, tdsVersion, spid, fault->hold, cancelled))
                    break;
                // A cancelled hold is logged as failed; waitHeld has already sent the only reply.
                if (cancelled) {
                    std::lock_guard lock(m_mutex);
                    log(id, session.database, text, false);
                    continue;
                }
                if (!fault->stop && !fault->disconnect && !fault->restoreFails && fault->error.isEmpty())
                    fault = nullptr;
            }
            {
                std::lock_guard lock(m_mutex);
                const QString database = session.database;
                // A stop rule refuses new connections from now on, while this request itself runs
                // as usual.
                if (fault && fault->stop) {
                    m_refusing = true;
                    fault = nullptr;
                }
                // Kept so waitForLock can log the batch as held.
                session.batch = text;
                // Precedence: disconnect, then a restore failure (batches only), then the rule's
                // error, then an unreadable RPC, then the calls or the batch. An RPC matched by a
                // rule that only sets restoreFails runs as usual, and an empty batch sends just an
                // empty reply.
                if (fault && fault->disconnect) {
                    drop = true;
                    ok = false;
                } else if (fault && fault->restoreFails && type == SqlBatch) {
                    session.failRestore = true;
                    ok = runBatch(m_model, session, w, text);
                    session.failRestore = false;
                } else if (fault && !fault->restoreFails) {
                    w.message(true, fault->number, 1, 16, fault->error, session.serverName);
                    w.done(TdsWriter::DoneError);
                    ok = false;
                } else if (!readable) {
                    w.message(true, 50000, 1, 16, QStringLiteral("sqlsim: not modelled: %1").arg(problem),
                              session.serverName);
                    w.done(TdsWriter::DoneError);
                    ok = false;
                } else if (type == Rpc) {
                    // Every call runs while the others fail, and one failure marks the request
                    // failed; attention, a lost session or a dropped one stops the rest.
                    for (const RpcCall &call : calls) {
                        ok = runRpc(m_model, session, w, call) && ok;
                        if (session.attention || session.lost || session.dropped)
                            break;
                    }
                } else if (!text.trimmed().isEmpty()) {
                    ok = runBatch(m_model, session, w, text);
                }
                // A lost or dropped session closes the connection without sending the reply.
                if (session.lost || session.dropped)
                    drop = true;
                if (session.attention) // the results so far, then the acknowledgement
                    w.done(TdsWriter::DoneAttention);
                session.attention = false;
                // The database is the one captured before the run, so a batch that changes
                // database is logged under the one it started in.
                log(id, database, text, ok, false, tdsVersion >= 0x72000000 ? transactionHeader(payload) : 0);
            }
            if (drop || !sendMessage(fd, Reply, w.takeReply(), spid))
                break;
            continue;
        }
        if (type == TransactionManager) {
            // TM_BEGIN_XACT (5), TM_COMMIT_XACT (7), TM_ROLLBACK_XACT (8) as MS-TDS 2.2.6.9 describes them; a
            // commit or rollback may ask for a new transaction at once (fBeginXact), as ODBC's manual commit does.
            const quint16 request = u16At(payload, textStart);
            int at = textStart + 2;
            bool failed = false;
            {
                std::lock_guard lock(m_mutex);
                if (request == 5) {
                    beginTransaction(session, &w);
                } else if ((request == 7 || request == 8) && session.trancount == 0) {
                    w.message(true, request == 7 ? 3902 : 3903, 1, 16,
                              request == 7
                                  ? QStringLiteral("The COMMIT TRANSACTION request has no corresponding BEGIN "
                                                   "TRANSACTION.")
                                  : QStringLiteral("The ROLLBACK TRANSACTION request has no corresponding BEGIN "
                                                   "TRANSACTION."),
                              session.serverName);
                    failed = true;
                } else if (request == 7 || request == 8) {
                    // The manager's requests end the whole transaction, whatever its nesting.
                    if (request == 7) {
                        // Forcing the count to 1 makes commitTransaction end the whole nesting.
                        session.trancount = 1;
                        commitTransaction(session, &w);
                    } else {
                        rollbackTransaction(m_model, session, &w);
                    }
                    // After the type come a length byte and that many bytes of name, then a flags
                    // byte whose bit 0 asks for a new transaction. Example: an empty name puts the
                    // flags at textStart + 3.
                    if (at < payload.size())
                        at += 1 + quint8(payload.at(at)); // the transaction's name, a length and its bytes
                    if (at < payload.size() && (quint8(payload.at(at)) & 0x01))
                        beginTransaction(session, &w);
                }
            }
            w.done(failed ? TdsWriter::DoneError : 0);
            if (!sendMessage(fd, Reply, w.takeReply(), spid))
                break;
            continue;
        }
        // Any other packet type ends the connection.
        break; // a packet type we do not speak
    }
    closeConnection();
}
