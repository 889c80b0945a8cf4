#pragma once

#include "Value.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Builds the token stream of one reply. Every DONE but the last carries DONE_MORE: a DONE is held back until
// the next token shows that more follows, so callers never have to know which statement comes last.
class TdsWriter
{
public:
    enum DoneStatus : quint16 { DoneMore = 0x01, DoneError = 0x02, DoneCount = 0x10, DoneAttention = 0x20 };

    explicit TdsWriter(quint32 tdsVersion = 0x74000004);

    void envChange(quint8 type, const QString &newValue, const QString &oldValue);
    void envChangeBinary(quint8 type, const QByteArray &newValue, const QByteArray &oldValue);
    void message(bool isError, quint32 number, quint8 state, quint8 severity, const QString &text,
                 const QString &server, quint32 line = 1);
    void loginAck(quint32 tdsVersion, const QString &program, const QByteArray &programVersion);
    void resultSet(const QStringList &names, const QVector<ColType> &types, const QVector<Row> &rows);
    void returnStatus(qint32 value);
    // An output parameter of a remote procedure call (RETURNVALUE): INT values as INTN, the rest as NVARCHAR.
    void returnValue(quint16 ordinal, const QString &name, const Value &value);
    void done(quint16 status, quint16 currentCommand = 0, quint64 count = 0);
    // Inside a remote procedure call the statements' DONEs go as DONEINPROC, and doneProc ends the call (DONEPROC).
    void setInProcedure(bool inProcedure) { m_inProcedure = inProcedure; }
    void doneProc(quint16 status);

    // The finished reply: the held DONE goes out without DONE_MORE; a reply without any DONE gets a bare one.
    QByteArray takeReply();

private:
    void beginToken();
    void putU8(quint8 v) { m_buf.append(char(v)); }
    void putU16(quint16 v);
    void putU32(quint32 v);
    void putU64(quint64 v);
    void putBVarchar(const QString &s);
    void putUsVarchar(const QString &s);
    void putUtf16(const QString &s);
    void writeDone(quint16 status);

    QByteArray m_buf;
    bool m_tds72;
    bool m_pending = false;
    bool m_inProcedure = false;
    quint8 m_token = 0xFD; // of the held DONE: DONE, DONEINPROC or DONEPROC
    quint16 m_status = 0;
    quint16 m_command = 0;
    quint64 m_count = 0;
};
