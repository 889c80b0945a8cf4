#pragma once

// A TDS endpoint that only reads the client's login record and hangs up, so a test can see exactly which login,
// password, database and application name the ODBC driver sent. POSIX only (the driver under test is FreeTDS).

#include <QByteArray>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <thread>

class LoginCapture
{
public:
    struct Login
    {
        QString user;
        QString password;
        QString application;
        QString server;
        QString database;
        quint32 packetSize = 0;
        quint32 tdsVersion = 0;
    };

    LoginCapture()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::listen(m_listener, 1) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serveOne(); });
    }

    ~LoginCapture()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listener);
    }

    quint16 port() const { return m_port; }

    // The login of the one connection served; waits until it has been read (or no client came).
    std::optional<Login> login()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        return m_login;
    }

private:
    static bool readMessage(int socket, quint8 &type, QByteArray &body)
    {
        body.clear();
        for (;;) {
            unsigned char header[8];
            if (!readExactly(socket, reinterpret_cast<char *>(header), 8))
                return false;
            type = header[0];
            const int length = (header[2] << 8) | header[3];
            QByteArray part(length - 8, '\0');
            if (length < 8 || !readExactly(socket, part.data(), part.size()))
                return false;
            body += part;
            if (header[1] & 0x01)
                return true;
        }
    }

    static bool readExactly(int socket, char *data, qsizetype size)
    {
        while (size > 0) {
            const ssize_t got = ::recv(socket, data, size_t(size), 0);
            if (got <= 0)
                return false;
            data += got;
            size -= got;
        }
        return true;
    }

    static quint16 u16(const QByteArray &data, qsizetype at)
    {
        return quint16(quint8(data[at]) | (quint8(data[at + 1]) << 8));
    }

    static QString field(const QByteArray &login, int index, bool password = false)
    {
        const qsizetype at = 36 + 4 * index;
        QByteArray raw = login.mid(u16(login, at), 2 * u16(login, at + 2));
        if (password) {
            for (char &c : raw) {
                const quint8 b = quint8(c) ^ 0xA5;
                c = char(quint8((b >> 4) | (b << 4)));
            }
        }
        return QString::fromUtf16(reinterpret_cast<const char16_t *>(raw.constData()), raw.size() / 2);
    }

    void serveOne()
    {
        const int client = ::accept(m_listener, nullptr, nullptr);
        if (client < 0)
            return;
        quint8 type = 0;
        QByteArray body;
        if (readMessage(client, type, body) && type == 0x12) {
            // PRELOGIN answer: version, encryption not supported, terminator.
            const QByteArray reply = QByteArray::fromHex("00000b0006"
                                                         "0100110001"
                                                         "ff"
                                                         "0a3206400000"
                                                         "02");
            QByteArray packet = QByteArray::fromHex("0401") + char(0) + char(8 + reply.size())
                + QByteArray::fromHex("00000100") + reply;
            ::send(client, packet.constData(), size_t(packet.size()), 0);
            if (readMessage(client, type, body) && type == 0x10 && body.size() >= 36 + 4 * 9) {
                Login login;
                login.user = field(body, 1);
                login.password = field(body, 2, true);
                login.application = field(body, 3);
                login.server = field(body, 4);
                login.database = field(body, 8);
                login.packetSize = quint32(u16(body, 8)) | (quint32(u16(body, 10)) << 16);
                login.tdsVersion = quint32(u16(body, 4)) | (quint32(u16(body, 6)) << 16);
                m_login = login;
            }
        }
        ::close(client);
    }

    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    std::optional<Login> m_login;
};
