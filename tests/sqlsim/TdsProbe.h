#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// A bare TDS client over a socket, for what ODBC hides: the packet status bits, the LOGINACK version and the exact
// tokens of a reply. It reads ENVCHANGE, ERROR/INFO, LOGINACK, RETURNSTATUS and the DONE tokens; a reply with a
// result set is not for it (parsing stops at the first token it does not know).
class TdsProbe
{
public:
    struct Token
    {
        quint8 type = 0;
        quint8 envType = 0; // ENVCHANGE
        QByteArray envNew, envOld; // ENVCHANGE, raw
        quint16 status = 0; // DONE, DONEPROC, DONEINPROC
        quint32 number = 0; // ERROR, INFO
        QString text; // ERROR, INFO; ENVCHANGE of a text value
    };

    TdsProbe() = default;
    ~TdsProbe();
    TdsProbe(const TdsProbe &) = delete;
    TdsProbe &operator=(const TdsProbe &) = delete;

    // Logs in as sa asking for the TDS version; false when the server refused or went away.
    bool login(quint16 port, const QString &database, quint32 tdsVersion = 0x74000004);
    quint32 loginAckVersion() const { return m_ackVersion; }

    // A SQL batch with the status bits of its (only) packet, 0x01 being the end of message.
    bool sendBatch(const QString &sql, quint8 status = 0x01);
    bool sendAttention();
    QList<Token> readReply(); // one message; empty when the connection ended

private:
    bool sendPacket(quint8 type, quint8 status, const QByteArray &payload);
    int m_fd = -1;
    quint32 m_ackVersion = 0;
};
