/*
 * Opens a bare TDS connection to the simulator to see what ODBC hides. login connects over TCP to
 * the loopback address, sends a LOGIN7 message and reads the reply. sendBatch and sendAttention
 * frame SQL batch and attention messages. readReply gathers packets until one carries the
 * end-of-message bit, then splits the payload into Token records. All calls share the one socket
 * in m_fd, so login comes first, and each request is followed by one readReply. Packet-header
 * integers are big-endian and payload integers little-endian.
 */
#include "TdsProbe.h"

#include <QtEndian>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

void putU16(QByteArray &b, quint16 v)
{
    char c[2];
    qToLittleEndian(v, c);
    b.append(c, 2);
}

void putU32(QByteArray &b, quint32 v)
{
    char c[4];
    qToLittleEndian(v, c);
    b.append(c, 4);
}

QByteArray utf16(const QString &s)
{
    QByteArray b;
    for (QChar c : s)
        putU16(b, c.unicode());
    return b;
}

// Reads up to chars UTF-16LE code units from byte offset at, and stops rather than read past the
// end of b. For a 5-byte array with at 0 and chars 3, it returns two characters.
QString fromUtf16(const QByteArray &b, int at, int chars)
{
    QString s;
    for (int i = 0; i < chars && at + 2 * i + 1 < b.size(); ++i)
        s += QChar(qFromLittleEndian<quint16>(b.constData() + at + 2 * i));
    return s;
}

// recv may return fewer bytes than asked, so this loops until n bytes have arrived. A closed peer
// (0) or an error such as the receive timeout set in login (-1) gives false.
bool readFully(int fd, char *buf, size_t n)
{
    while (n > 0) {
        const ssize_t r = ::recv(fd, buf, n, 0);
        if (r <= 0)
            return false;
        buf += r;
        n -= size_t(r);
    }
    return true;
}

} // namespace

TdsProbe::~TdsProbe()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Frames a message as one TDS packet: type, status, then the big-endian length including the 8
// header bytes. A 100-byte payload gives a length of 108. The result is true only when send took
// every byte.
bool TdsProbe::sendPacket(quint8 type, quint8 status, const QByteArray &payload)
{
    QByteArray packet(8, '\0');
    packet[0] = char(type);
    packet[1] = char(status);
    qToBigEndian<quint16>(quint16(payload.size() + 8), packet.data() + 2);
    // Byte 6 is the packet id. Each message here is a single packet, so the id is 1.
    packet[6] = 1;
    packet += payload;
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE.
    return ::send(m_fd, packet.constData(), size_t(packet.size()), MSG_NOSIGNAL) == packet.size();
}

bool TdsProbe::login(quint16 port, const QString &database, quint32 tdsVersion)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout { 15, 0 }; // a server that never answers fails the test instead of hanging it
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        return false;
    // LOGIN7: the fixed part, then the offset/length table, then the strings (MS-TDS 2.2.6.4).
    QByteArray password = utf16(QStringLiteral("Passw0rd!"));
    // LOGIN7 stores the password with each byte's nibbles swapped and then XORed with 0xA5. For
    // example, 0x12 becomes 0x21 and then 0x84.
    for (char &c : password) {
        const quint8 x = quint8(c);
        c = char(quint8(((x << 4) | (x >> 4)) ^ 0xA5));
    }
    // LOGIN7's offset table fixes this order: host, user, password, application, server, an unused
    // slot, client library, language, database.
    const QList<QByteArray> fields = { utf16(QStringLiteral("probe")),
                                       utf16(QStringLiteral("sa")),
                                       password,
                                       utf16(QStringLiteral("TdsProbe")),
                                       utf16(QStringLiteral("127.0.0.1")),
                                       QByteArray(),
                                       utf16(QStringLiteral("probe")),
                                       QByteArray(),
                                       utf16(database) };
    // The strings start right after the fixed part and the table: 36 bytes of fixed fields, nine
    // offset/length pairs (36), the 6-byte client id, three more pairs (12) and the 4-byte SSPI
    // length make 94.
    const int fixed = 94;
    QByteArray head;
    // Placeholder for the total length, patched once the whole message is built.
    putU32(head, 0);
    putU32(head, tdsVersion);
    // Requested packet size, then the client program version, process id and connection id.
    putU32(head, 4096);
    putU32(head, 7);
    putU32(head, quint32(::getpid()));
    putU32(head, 0);
    head.append(char(0xE0)).append(char(0x03)).append(char(0)).append(char(0));
    putU32(head, 0);
    putU32(head, 0x0409);
    QByteArray data;
    for (const QByteArray &f : fields) {
        // Offsets count bytes from the start of the LOGIN7 payload, while lengths count UTF-16
        // characters. An empty field gets the current offset and length 0.
        putU16(head, quint16(fixed + data.size()));
        putU16(head, quint16(f.size() / 2));
        data += f;
    }
    head.append(QByteArray(6, '\0')); // client id
    for (int i = 0; i < 3; ++i) { // SSPI, attach file, change password
        // These entries point at the end of the strings, each with length 0.
        putU16(head, quint16(fixed + data.size()));
        putU16(head, 0);
    }
    putU32(head, 0);
    QByteArray login = head + data;
    // Writes the finished size into the four bytes reserved first.
    qToLittleEndian<quint32>(quint32(login.size()), login.data());
    if (!sendPacket(0x10, 0x01, login))
        return false;
    bool ok = false;
    // Success rests only on a LOGINACK (0xAD) appearing in the reply. That call also records the
    // acknowledged version in m_ackVersion.
    for (const Token &t : readReply())
        ok = ok || t.type == 0xAD;
    return ok;
}

bool TdsProbe::sendBatch(const QString &sql, quint8 status)
{
    QByteArray payload;
    // The total of 22 is this 4-byte length plus one 18-byte header. That header is its 4-byte
    // length, type 2, an 8-byte zero descriptor and a request count of 1.
    putU32(payload, 22); // ALL_HEADERS: the transaction descriptor header only
    putU32(payload, 18);
    putU16(payload, 2);
    payload.append(QByteArray(8, '\0'));
    putU32(payload, 1);
    payload += utf16(sql);
    // The caller picks status, so a test can send a packet without the end-of-message bit.
    return sendPacket(0x01, status, payload);
}

bool TdsProbe::sendAttention()
{
    // An attention packet carries no payload.
    return sendPacket(0x06, 0x01, QByteArray());
}

QList<TdsProbe::Token> TdsProbe::readReply()
{
    QByteArray b;
    // Appends packet bodies until one header has status bit 0x01, so a reply split over several
    // packets is parsed as one message.
    while (true) {
        char header[8];
        if (!readFully(m_fd, header, 8))
            return {};
        // The header's length counts its own 8 bytes.
        const int length = qFromBigEndian<quint16>(header + 2);
        QByteArray body(length - 8, '\0');
        if (length < 8 || !readFully(m_fd, body.data(), size_t(body.size())))
            return {};
        b += body;
        if (header[1] & 0x01)
            break;
    }
    QList<Token> tokens;
    int at = 0;
    while (at < b.size()) {
        Token t;
        t.type = quint8(b[at++]);
        if (t.type == 0xFD || t.type == 0xFE || t.type == 0xFF) {
            // DONE, DONEPROC and DONEINPROC have 12 fixed bytes after the type: status, current
            // command and an 8-byte row count.
            t.status = qFromLittleEndian<quint16>(b.constData() + at);
            at += 12;
        } else if (t.type == 0x79) {
            // RETURNSTATUS: its 4-byte value is skipped.
            at += 4;
        } else if (t.type == 0xE3 || t.type == 0xAA || t.type == 0xAB || t.type == 0xAD) {
            // These tokens start with a 2-byte little-endian length of their body.
            const int len = qFromLittleEndian<quint16>(b.constData() + at);
            const QByteArray body = b.mid(at + 2, len);
            at += 2 + len;
            if (t.type == 0xE3) {
                t.envType = quint8(body[0]);
                const bool text = t.envType == 1 || t.envType == 2 || t.envType == 4;
                // For the types read as text (1, 2 and 4), the length byte counts UTF-16
                // characters; for others it counts bytes.
                const int newLength = quint8(body[1]) * (text ? 2 : 1);
                t.envNew = body.mid(2, newLength);
                // The old value's length byte follows the new value. A body that ends there leaves
                // envOld empty.
                t.envOld
                    = body.mid(3 + newLength,
                               quint8(body.mid(2 + newLength, 1).isEmpty() ? 0 : body[2 + newLength]) * (text ? 2 : 1));
                if (text)
                    t.text = fromUtf16(t.envNew, 0, int(t.envNew.size() / 2));
            } else if (t.type == 0xAD) {
                // LOGINACK body: one interface byte, then the TDS version in big-endian order.
                m_ackVersion = qFromBigEndian<quint32>(body.constData() + 1);
            } else {
                // ERROR and INFO: a 4-byte number, the state and class bytes, the message length
                // in characters at offset 6, then the text from offset 8.
                t.number = qFromLittleEndian<quint32>(body.constData());
                t.text = fromUtf16(body, 8, qFromLittleEndian<quint16>(body.constData() + 6));
            }
        } else {
            // An unknown token is still returned with only its type, showing where parsing
            // stopped.
            tokens << t;
            break; // a token this probe does not read
        }
        tokens << t;
    }
    return tokens;
}
