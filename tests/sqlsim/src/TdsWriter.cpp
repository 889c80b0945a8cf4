#include "TdsWriter.h"

#include <QtEndian>

namespace {
// SQL_Latin1_General_CP1_CI_AS; NVARCHAR data needs no code page, but the column metadata carries one.
const char collation[5] = { 0x09, 0x04, char(0xD0), 0x00, 0x34 };
const int nvarcharLimit = 4000; // characters; longer columns go as NVARCHAR(MAX)
} // namespace

TdsWriter::TdsWriter(quint32 tdsVersion)
    : m_tds72(tdsVersion >= 0x72000000)
{
    m_buf.reserve(512);
}

void TdsWriter::putU16(quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    m_buf.append(b, 2);
}

void TdsWriter::putU32(quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    m_buf.append(b, 4);
}

void TdsWriter::putU64(quint64 v)
{
    char b[8];
    qToLittleEndian(v, b);
    m_buf.append(b, 8);
}

void TdsWriter::putUtf16(const QString &s)
{
    for (QChar c : s)
        putU16(c.unicode());
}

void TdsWriter::putBVarchar(const QString &s)
{
    const QString t = s.left(255);
    putU8(quint8(t.size()));
    putUtf16(t);
}

void TdsWriter::putUsVarchar(const QString &s)
{
    const QString t = s.left(65535);
    putU16(quint16(t.size()));
    putUtf16(t);
}

void TdsWriter::beginToken()
{
    if (m_pending) {
        writeDone(m_status | DoneMore);
        m_pending = false;
    }
}

void TdsWriter::writeDone(quint16 status)
{
    putU8(0xFD);
    putU16(status);
    putU16(m_command);
    if (m_tds72)
        putU64(m_count);
    else
        putU32(quint32(m_count));
}

void TdsWriter::envChange(quint8 type, const QString &newValue, const QString &oldValue)
{
    beginToken();
    putU8(0xE3);
    putU16(quint16(1 + 1 + 2 * newValue.left(255).size() + 1 + 2 * oldValue.left(255).size()));
    putU8(type);
    putBVarchar(newValue);
    putBVarchar(oldValue);
}

void TdsWriter::envChangeBinary(quint8 type, const QByteArray &newValue, const QByteArray &oldValue)
{
    beginToken();
    putU8(0xE3);
    putU16(quint16(1 + 1 + newValue.size() + 1 + oldValue.size()));
    putU8(type);
    putU8(quint8(newValue.size()));
    m_buf.append(newValue);
    putU8(quint8(oldValue.size()));
    m_buf.append(oldValue);
}

void TdsWriter::message(bool isError, quint32 number, quint8 state, quint8 severity, const QString &text,
                        const QString &server, quint32 line)
{
    beginToken();
    const QString msg = text.left(65535);
    const QString srv = server.left(255);
    putU8(isError ? 0xAA : 0xAB);
    putU16(quint16(4 + 1 + 1 + 2 + 2 * msg.size() + 1 + 2 * srv.size() + 1 + (m_tds72 ? 4 : 2)));
    putU32(number);
    putU8(state);
    putU8(severity);
    putUsVarchar(msg);
    putBVarchar(srv);
    putBVarchar(QString());
    if (m_tds72)
        putU32(line);
    else
        putU16(quint16(line));
}

void TdsWriter::loginAck(quint32 tdsVersion, const QString &program, const QByteArray &programVersion)
{
    beginToken();
    const QString prog = program.left(255);
    putU8(0xAD);
    putU16(quint16(1 + 4 + 1 + 2 * prog.size() + 4));
    putU8(1);
    char v[4];
    qToBigEndian(tdsVersion, v);
    m_buf.append(v, 4);
    putBVarchar(prog);
    m_buf.append(programVersion.left(4).leftJustified(4, '\0'));
}

void TdsWriter::resultSet(const QStringList &names, const QVector<ColType> &types, const QVector<Row> &rows)
{
    beginToken();
    const int n = names.size();
    // Per column: INT columns go as INTN of 4 or 8 bytes, text as NVARCHAR(4000) or NVARCHAR(MAX).
    QVector<int> widths(n, 4);
    QVector<bool> plp(n, false);
    for (const Row &row : rows) {
        for (int c = 0; c < n && c < row.size(); ++c) {
            const Value &v = row[c];
            if (types[c] == ColType::Int) {
                const auto i = v.toInt();
                if (i && (*i > 2147483647LL || *i < -2147483648LL))
                    widths[c] = 8;
            } else if (!v.isNull() && m_tds72 && v.toText().size() > nvarcharLimit) {
                plp[c] = true;
            }
        }
    }
    putU8(0x81);
    putU16(quint16(n));
    for (int c = 0; c < n; ++c) {
        if (m_tds72)
            putU32(0);
        else
            putU16(0);
        putU16(0x0001); // nullable
        if (types[c] == ColType::Int) {
            putU8(0x26);
            putU8(quint8(widths[c]));
        } else {
            putU8(0xE7);
            putU16(plp[c] ? 0xFFFF : nvarcharLimit * 2);
            m_buf.append(collation, 5);
        }
        putBVarchar(names[c]);
    }
    for (const Row &row : rows) {
        putU8(0xD1);
        for (int c = 0; c < n; ++c) {
            const Value v = c < row.size() ? row[c] : Value();
            if (types[c] == ColType::Int) {
                const auto i = v.toInt();
                if (!i) {
                    putU8(0);
                } else if (widths[c] == 8) {
                    putU8(8);
                    putU64(quint64(*i));
                } else {
                    putU8(4);
                    putU32(quint32(qint32(*i)));
                }
            } else if (plp[c]) {
                if (v.isNull()) {
                    putU64(~quint64(0));
                } else {
                    const QString t = v.toText();
                    putU64(quint64(t.size()) * 2);
                    if (!t.isEmpty()) {
                        putU32(quint32(t.size()) * 2);
                        putUtf16(t);
                    }
                    putU32(0);
                }
            } else if (v.isNull()) {
                putU16(0xFFFF);
            } else {
                const QString t = v.toText().left(nvarcharLimit);
                putU16(quint16(t.size() * 2));
                putUtf16(t);
            }
        }
    }
}

void TdsWriter::returnStatus(qint32 value)
{
    beginToken();
    putU8(0x79);
    putU32(quint32(value));
}

void TdsWriter::done(quint16 status, quint16 currentCommand, quint64 count)
{
    beginToken();
    m_pending = true;
    m_status = status;
    m_command = currentCommand;
    m_count = count;
}

QByteArray TdsWriter::takeReply()
{
    if (m_pending) {
        writeDone(m_status);
        m_pending = false;
    } else {
        // Tokens without a closing DONE (or nothing at all) still need one, or the client waits forever.
        m_command = 0;
        m_count = 0;
        writeDone(0);
    }
    QByteArray out;
    out.swap(m_buf);
    return out;
}
