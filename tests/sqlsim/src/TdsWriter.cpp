#include "TdsWriter.h"

#include <QDateTime>
#include <QStringEncoder>
#include <QtEndian>

#include <optional>
#include <utility>

namespace {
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
    putU8(m_token);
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

namespace {

// The bytes of a DECIMALN value of the precision: 5, 9, 13 or 17 (a sign byte and the magnitude).
int decimalBytes(int precision)
{
    return precision <= 9 ? 5 : precision <= 19 ? 9 : precision <= 28 ? 13 : 17;
}

// The value scaled to an integer of the column's scale; nullopt for a text that is no decimal.
std::optional<std::pair<bool, unsigned __int128>> scaledDecimal(const Value &v, const ColType &type)
{
    const auto normal = normaliseForType(type, v);
    if (!normal || normal->isNull())
        return std::nullopt;
    QString digits = normal->s;
    const bool negative = digits.startsWith(u'-');
    if (negative)
        digits.remove(0, 1);
    digits.remove(u'.');
    unsigned __int128 magnitude = 0;
    for (QChar c : digits)
        magnitude = magnitude * 10 + (c.unicode() - '0');
    return std::make_pair(negative, magnitude);
}

// DATETIME: days since 1900-01-01 and three-hundredths of a second since midnight.
std::optional<std::pair<qint32, quint32>> dateTimeParts(const Value &v)
{
    const auto normal = normaliseForType(ColType { ColType::DateTime }, v);
    if (!normal || normal->isNull())
        return std::nullopt;
    const QDateTime dt = QDateTime::fromString(normal->s, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    const qint64 ms = dt.time().msecsSinceStartOfDay();
    return std::make_pair(qint32(QDate(1900, 1, 1).daysTo(dt.date())), quint32((ms * 300 + 500) / 1000));
}

} // namespace

void TdsWriter::resultSet(const QStringList &names, const QVector<ColType> &types, const QVector<Row> &rows)
{
    beginToken();
    const int n = names.size();
    // INT columns go as INTN of 4 or 8 bytes; text without a declared length as NVARCHAR(4000), or as
    // NVARCHAR(MAX) when a value is longer. VARCHAR data is sent in its collation's code page.
    QVector<int> widths(n, 4);
    QVector<bool> plp(n, false);
    QVector<QByteArray> codecs(n);
    for (int c = 0; c < n; ++c) {
        const ColType &t = types[c];
        if (t.sql == ColType::VarChar)
            codecs[c] = collationAt(t.collation).codec;
        if (t.isText() && t.length == 0 && t != ColType::Text)
            plp[c] = m_tds72;
    }
    for (const Row &row : rows) {
        for (int c = 0; c < n && c < row.size(); ++c) {
            const Value &v = row[c];
            if (types[c] == ColType::Int) {
                const auto i = v.toInt();
                if (i && (*i > 2147483647LL || *i < -2147483648LL))
                    widths[c] = 8;
            } else if (types[c] == ColType::Text && !v.isNull() && m_tds72 && v.toText().size() > nvarcharLimit) {
                plp[c] = true;
            }
        }
    }
    putU8(0x81);
    putU16(quint16(n));
    for (int c = 0; c < n; ++c) {
        const ColType &t = types[c];
        if (m_tds72)
            putU32(0);
        else
            putU16(0);
        putU16(0x0001); // nullable
        switch (t.sql) {
        case ColType::IntN:
            putU8(0x26);
            putU8(quint8(widths[c]));
            break;
        case ColType::Bit:
            putU8(0x68);
            putU8(1);
            break;
        case ColType::DateTime:
            putU8(0x6F);
            putU8(8);
            break;
        case ColType::Decimal:
            putU8(0x6A);
            putU8(quint8(decimalBytes(t.precision)));
            putU8(t.precision);
            putU8(t.scale);
            break;
        case ColType::VarChar:
            putU8(0xA7);
            putU16(plp[c] ? 0xFFFF : quint16(t.length));
            m_buf.append(collationAt(t.collation).tds, 5);
            break;
        case ColType::NVarChar:
            putU8(0xE7);
            putU16(plp[c] ? 0xFFFF : quint16((t.length ? t.length : nvarcharLimit) * 2));
            m_buf.append(collationAt(t.collation).tds, 5);
            break;
        }
        putBVarchar(names[c]);
    }
    for (const Row &row : rows) {
        putU8(0xD1);
        for (int c = 0; c < n; ++c) {
            const ColType &t = types[c];
            const Value v = c < row.size() ? row[c] : Value();
            switch (t.sql) {
            case ColType::IntN:
            case ColType::Bit: {
                auto i = v.toInt();
                if (i && t.sql == ColType::Bit)
                    i = *i != 0;
                if (!i) {
                    putU8(0);
                } else if (t.sql == ColType::Bit) {
                    putU8(1);
                    putU8(quint8(*i));
                } else if (widths[c] == 8) {
                    putU8(8);
                    putU64(quint64(*i));
                } else {
                    putU8(4);
                    putU32(quint32(qint32(*i)));
                }
                break;
            }
            case ColType::DateTime:
                if (const auto parts = dateTimeParts(v)) {
                    putU8(8);
                    putU32(quint32(parts->first));
                    putU32(parts->second);
                } else {
                    putU8(0);
                }
                break;
            case ColType::Decimal:
                if (const auto d = scaledDecimal(v, t)) {
                    const int bytes = decimalBytes(t.precision);
                    putU8(quint8(bytes));
                    putU8(d->first ? 0 : 1);
                    unsigned __int128 m = d->second;
                    for (int b = 1; b < bytes; ++b, m >>= 8)
                        putU8(quint8(m & 0xFF));
                } else {
                    putU8(0);
                }
                break;
            case ColType::VarChar:
            case ColType::NVarChar: {
                QByteArray data;
                if (!v.isNull()) {
                    if (t.sql == ColType::VarChar) {
                        QStringEncoder encode(codecs[c].constData());
                        data = encode.encode(v.toText());
                        if (!plp[c])
                            data.truncate(t.length);
                    } else {
                        const QString text = plp[c] ? v.toText() : v.toText().left(t.length ? t.length : nvarcharLimit);
                        data.resize(text.size() * 2);
                        qToLittleEndian<quint16>(text.utf16(), text.size(), data.data());
                    }
                }
                if (plp[c]) {
                    if (v.isNull()) {
                        putU64(~quint64(0));
                    } else {
                        putU64(quint64(data.size()));
                        if (!data.isEmpty()) {
                            putU32(quint32(data.size()));
                            m_buf.append(data);
                        }
                        putU32(0);
                    }
                } else if (v.isNull()) {
                    putU16(0xFFFF);
                } else {
                    putU16(quint16(data.size()));
                    m_buf.append(data);
                }
                break;
            }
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

void TdsWriter::returnValue(quint16 ordinal, const QString &name, const Value &value)
{
    beginToken();
    putU8(0xAC);
    putU16(ordinal);
    putBVarchar(name);
    putU8(0x01); // an output parameter
    if (m_tds72)
        putU32(0);
    else
        putU16(0);
    putU16(0x0001); // nullable
    if (value.kind == Value::Int) {
        const bool wide = value.i > 2147483647LL || value.i < -2147483648LL;
        putU8(0x26);
        putU8(wide ? 8 : 4);
        putU8(wide ? 8 : 4);
        if (wide)
            putU64(quint64(value.i));
        else
            putU32(quint32(qint32(value.i)));
        return;
    }
    const QString text = value.toText().left(nvarcharLimit);
    putU8(0xE7);
    putU16(nvarcharLimit * 2);
    m_buf.append(collationAt(0).tds, 5);
    if (value.isNull()) {
        putU16(0xFFFF);
    } else {
        putU16(quint16(text.size() * 2));
        putUtf16(text);
    }
}

void TdsWriter::doneProc(quint16 status)
{
    beginToken();
    m_pending = true;
    m_token = 0xFE;
    m_status = status;
    m_command = 0xE0;
    m_count = 0;
}

void TdsWriter::done(quint16 status, quint16 currentCommand, quint64 count)
{
    beginToken();
    m_pending = true;
    m_token = m_inProcedure ? 0xFF : 0xFD;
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
        m_token = 0xFD;
        m_command = 0;
        m_count = 0;
        writeDone(0);
    }
    QByteArray out;
    out.swap(m_buf);
    return out;
}
