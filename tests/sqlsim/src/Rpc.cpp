/*
 * Turns the parameters of a TDS RPC request into RpcCall records. readRpcRequest walks the payload
 * with a Reader: for each call it reads either a procedure name or a numbered procedure id, then
 * for each parameter its name, status byte and type description. lengthKind decides how lengths
 * are prefixed, readValueBytes pulls the raw bytes or nullopt for NULL, and decode turns those
 * bytes into an integer or text Value with the ColType it comes closest to. A short read only
 * marks the Reader failed, so the loops test that flag and a truncated request ends in a single
 * error text.
 */
#include "Rpc.h"

#include <QDateTime>
#include <QStringDecoder>
#include <QtEndian>

#include <cstring>

namespace {

// A cursor over the request that fails softly: a read past the end sets failed and returns zeros.
class Reader
{
public:
    // Keeps a reference to data, so the byte array must outlive the Reader; at is the offset where
    // reading starts.
    Reader(const QByteArray &data, int at)
        : m_data(data)
        , m_at(at)
    {
    }

    // Once set, failed stays set, and bytes() has already moved the cursor to the end.
    bool failed = false;
    bool atEnd() const { return m_at >= m_data.size(); }
    quint8 peekU8() const { return atEnd() ? 0 : quint8(m_data[m_at]); }
    // A request for more bytes than remain fails as a whole and returns nothing. For example, with
    // 10 bytes and the cursor at 8, bytes(4) sets failed instead of returning the last two bytes.
    QByteArray bytes(qint64 n)
    {
        if (n < 0 || n > m_data.size() - m_at) {
            failed = true;
            m_at = int(m_data.size());
            return {};
        }
        const QByteArray b = m_data.mid(m_at, int(n));
        m_at += int(n);
        return b;
    }
    quint8 u8()
    {
        const QByteArray b = bytes(1);
        return b.isEmpty() ? 0 : quint8(b[0]);
    }
    // Each of these reads yields 0 on a short read, through little().
    quint16 u16() { return little<quint16>(2); }
    quint32 u32() { return little<quint32>(4); }
    quint64 u64() { return little<quint64>(8); }
    QString utf16(qint64 chars)
    {
        const QByteArray b = bytes(chars * 2);
        return decodeUtf16(b);
    }
    // The length is halved, so a trailing odd byte is dropped.
    static QString decodeUtf16(const QByteArray &b)
    {
        QString s(b.size() / 2, Qt::Uninitialized);
        for (qsizetype i = 0; i < s.size(); ++i)
            s[i] = QChar(qFromLittleEndian<quint16>(b.constData() + 2 * i));
        return s;
    }

private:
    // Returns T(0) unless exactly n bytes were read.
    template<typename T> T little(int n)
    {
        const QByteArray b = bytes(n);
        return b.size() == n ? qFromLittleEndian<T>(b.constData()) : T(0);
    }
    const QByteArray &m_data;
    int m_at;
};

// Scans the collation table from index 0 for an exact 5-byte match. The scan stops where
// collationAt(i + 1) gives back the same entry as collationAt(0), or at 255, and then returns
// fallback. Input that is not exactly 5 bytes never matches.
quint8 collationOf(const QByteArray &tds, quint8 fallback)
{
    for (quint8 i = 0;; ++i) {
        const Collation &c = collationAt(i);
        if (std::memcmp(c.tds, tds.constData(), std::min<qsizetype>(5, tds.size())) == 0 && tds.size() == 5)
            return i;
        if (&collationAt(quint8(i + 1)) == &collationAt(0) || i == 255)
            return fallback;
    }
}

// Writes the digits of magnitude, pads them with zeros, then inserts the point scale digits from
// the right. Examples: 12345 with scale 2 gives "123.45"; 5 with scale 3 is padded to "0005" and
// gives "0.005".
QString decimalText(bool positive, unsigned __int128 magnitude, int scale)
{
    QString digits;
    do {
        digits.prepend(QChar(u'0' + int(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude > 0);
    while (digits.size() <= scale)
        digits.prepend(u'0');
    if (scale > 0)
        digits.insert(digits.size() - scale, u'.');
    return positive ? digits : QStringLiteral("-") + digits;
}

QString dateText(qint64 daysSince1) // days since 0001-01-01
{
    return QDate(1, 1, 1).addDays(daysSince1).toString(QStringLiteral("yyyy-MM-dd"));
}

// TIMEN, DATETIME2N, DATETIMEOFFSETN: the time as units of 10^-scale seconds, in 3 to 5 bytes.
QString timeText(quint64 units, int scale)
{
    // Scales the value up to units of 100 ns. For example, scale 3 with units 1500 becomes
    // 15,000,000, which is 1500 ms, giving "00:00:01.500". The modulo keeps the time within one
    // day.
    for (int i = scale; i < 7; ++i)
        units *= 10;
    const qint64 ms = qint64(units / 10000);
    return QTime::fromMSecsSinceStartOfDay(int(ms % 86400000)).toString(QStringLiteral("HH:mm:ss.zzz"));
}

// Scales 0 to 2 take 3 bytes, scales 3 to 4 take 4 bytes, and scales 5 to 7 take 5 bytes.
int timeBytes(int scale)
{
    return scale <= 2 ? 3 : scale <= 4 ? 4 : 5;
}

// collation is an index for collationAt. For types read with a 2-byte length, a maxLength of
// 0xFFFF marks the value as sent in chunks.
struct TypeInfo
{
    quint8 type = 0;
    quint32 maxLength = 0;
    quint8 precision = 0;
    quint8 scale = 0;
    quint8 collation = 0;
};

// Fixed: no length, the size comes from the type. Byte, UShort and Long: a 1-, 2- or 4-byte
// maximum length, and then a value length of the same width. Scale: a scale byte, then a 1-byte
// value length. None: no type length, only a 1-byte value length.
enum class LengthKind { Fixed, Byte, UShort, Long, Scale, None };

// fixed is set only for the listed fixed-size types. The default branch leaves it untouched, but
// readRpcRequest filters with knownType before calling here.
LengthKind lengthKind(quint8 type, int &fixed)
{
    switch (type) {
    case 0x1F:
        fixed = 0;
        return LengthKind::Fixed; // NULLTYPE
    case 0x30:
    case 0x32:
        fixed = 1;
        return LengthKind::Fixed; // INT1, BIT
    case 0x34:
        fixed = 2;
        return LengthKind::Fixed; // INT2
    case 0x38:
    case 0x3A:
    case 0x3B:
    case 0x7A:
        fixed = 4;
        return LengthKind::Fixed; // INT4, DATETIM4, FLT4, MONEY4
    case 0x3C:
    case 0x3D:
    case 0x3E:
    case 0x7F:
        fixed = 8;
        return LengthKind::Fixed; // MONEY, DATETIME, FLT8, INT8
    case 0x24:
    case 0x26:
    case 0x37:
    case 0x3F:
    case 0x68:
    case 0x6A:
    case 0x6C:
    case 0x6D:
    case 0x6E:
    case 0x6F:
    case 0x2F:
    case 0x27:
    case 0x2D:
    case 0x25:
        return LengthKind::Byte;
    case 0x28:
        return LengthKind::None; // DATEN
    case 0x29:
    case 0x2A:
    case 0x2B:
        return LengthKind::Scale; // TIMEN, DATETIME2N, DATETIMEOFFSETN
    case 0xA5:
    case 0xA7:
    case 0xAD:
    case 0xAF:
    case 0xE7:
    case 0xEF:
        return LengthKind::UShort;
    case 0x22:
    case 0x23:
    case 0x63:
        return LengthKind::Long; // IMAGE, TEXT, NTEXT
    default:
        return LengthKind::Fixed;
    }
}

bool knownType(quint8 type)
{
    // Holds the same codes that lengthKind handles explicitly.
    static const quint8 known[] = { 0x1F, 0x30, 0x32, 0x34, 0x38, 0x3A, 0x3B, 0x7A, 0x3C, 0x3D, 0x3E, 0x7F, 0x24,
                                    0x26, 0x37, 0x3F, 0x68, 0x6A, 0x6C, 0x6D, 0x6E, 0x6F, 0x2F, 0x27, 0x2D, 0x25,
                                    0x28, 0x29, 0x2A, 0x2B, 0xA5, 0xA7, 0xAD, 0xAF, 0xE7, 0xEF, 0x22, 0x23, 0x63 };
    return std::find(std::begin(known), std::end(known), type) != std::end(known);
}

// 0x2F and 0x27 count as character types, but they have a 1-byte length, so readRpcRequest reads
// no collation bytes for them.
bool isCharType(quint8 type)
{
    return type == 0xA7 || type == 0xAF || type == 0xE7 || type == 0xEF || type == 0x23 || type == 0x63 || type == 0x2F
        || type == 0x27;
}

bool isUnicode(quint8 type)
{
    return type == 0xE7 || type == 0xEF || type == 0x63;
}

// The value's bytes, or nullopt for NULL.
std::optional<QByteArray> readValueBytes(Reader &r, const TypeInfo &t, LengthKind kind, int fixed)
{
    switch (kind) {
    case LengthKind::Fixed:
        return r.bytes(fixed);
    case LengthKind::Byte:
    case LengthKind::None:
    case LengthKind::Scale: {
        const quint8 n = r.u8();
        // A zero length means NULL, except for the four listed codes, where it is an empty value.
        if (n == 0 && t.type != 0x2F && t.type != 0x27 && t.type != 0x2D && t.type != 0x25)
            return std::nullopt;
        return r.bytes(n);
    }
    case LengthKind::UShort: {
        if (t.maxLength == 0xFFFF) { // PLP: total length, then chunks up to a zero-length one
            const quint64 total = r.u64();
            if (total == ~quint64(0))
                return std::nullopt;
            QByteArray all;
            while (!r.failed) {
                const quint32 chunk = r.u32();
                if (chunk == 0)
                    break;
                all += r.bytes(chunk);
                // A value that grows past 64 MB is treated as a failed read.
                if (all.size() > 64 * 1024 * 1024)
                    r.failed = true;
            }
            return all;
        }
        const quint16 n = r.u16();
        if (n == 0xFFFF)
            return std::nullopt;
        return r.bytes(n);
    }
    case LengthKind::Long: {
        const quint32 n = r.u32();
        if (n == 0xFFFFFFFF)
            return std::nullopt;
        return r.bytes(n);
    }
    }
    return std::nullopt;
}

// Out-of-range bytes read as 0, so values that are too short decode as zeros.
quint8 byteAt(const QByteArray &b, qsizetype i)
{
    return i >= 0 && i < b.size() ? quint8(b[i]) : 0;
}

using Magnitude = unsigned __int128;

// Joins up to 8 bytes in little-endian order and sign-extends shorter input whose last byte has
// the top bit set. Example: FE FF becomes 0xFFFE, which is extended to -2. Empty input gives 0.
qint64 signedLittle(const QByteArray &b)
{
    quint64 v = 0;
    for (qsizetype i = std::min<qsizetype>(b.size(), 8) - 1; i >= 0; --i)
        v = (v << 8) | quint8(b[i]);
    if (b.size() > 0 && b.size() < 8 && (quint8(b[b.size() - 1]) & 0x80))
        v |= ~quint64(0) << (8 * b.size()); // the sign, extended
    return qint64(v);
}

// Reads n bytes starting at from; any missing bytes count as zero.
quint64 unsignedLittle(const QByteArray &b, int from, int n)
{
    quint64 v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | byteAt(b, from + i);
    return v;
}

// The value as the simulator holds it (integers, texts) and the type it comes closest to.
void decode(const TypeInfo &t, const QByteArray &b, RpcParam &p)
{
    auto setType = [&](ColType::Sql sql, quint8 precision = 0, quint8 scale = 0) {
        ColType c;
        c.sql = sql;
        c.precision = precision;
        c.scale = scale;
        p.type = c;
    };
    switch (t.type) {
    case 0x30: // INT1 is unsigned
        p.value = Value::integer(byteAt(b, 0));
        setType(ColType::IntN);
        return;
    case 0x34:
    case 0x38:
    case 0x7F:
    case 0x26:
        // A 1-byte INTN is unsigned, like INT1; all other widths are sign-extended.
        p.value = Value::integer(t.type == 0x26 && b.size() == 1 ? qint64(quint8(b[0])) : signedLittle(b));
        setType(ColType::IntN);
        return;
    case 0x32:
    case 0x68:
        p.value = Value::integer(byteAt(b, 0) ? 1 : 0);
        setType(ColType::Bit);
        return;
    case 0x37:
    case 0x3F:
    case 0x6A:
    case 0x6C: {
        // Byte 0 is the sign (nonzero means positive), and up to 16 bytes of magnitude follow in
        // little-endian order. A precision of 0 is recorded as 38.
        Magnitude m = 0;
        for (qsizetype i = std::min<qsizetype>(b.size(), 17) - 1; i >= 1; --i)
            m = (m << 8) | quint8(b[i]);
        p.value = Value::text(decimalText(byteAt(b, 0) != 0, m, t.scale));
        setType(ColType::Decimal, t.precision ? t.precision : 38, t.scale);
        return;
    }
    case 0x3C:
    case 0x7A:
    case 0x6E: { // MONEY: high half first, in units of 1/10000
        // The 8-byte form stores its high 32 bits first, so the halves are swapped back. The
        // 4-byte form is plain: 10 27 00 00 gives 10000, which prints as "1.0000". A negative
        // value is negated in unsigned arithmetic to form the magnitude.
        const qint64 v = b.size() == 8
            ? qint64((quint64(quint32(signedLittle(b.left(4)))) << 32) | quint32(signedLittle(b.mid(4, 4))))
            : signedLittle(b);
        p.value = Value::text(decimalText(v >= 0, Magnitude(v >= 0 ? quint64(v) : quint64(0) - quint64(v)), 4));
        setType(ColType::Decimal, 19, 4);
        return;
    }
    case 0x3B:
    case 0x3E:
    case 0x6D: {
        // 4 bytes are read as a float and 8 bytes as a double; any other size gives 0. The value
        // is kept as text with 17 significant digits.
        double d = 0;
        if (b.size() == 4) {
            float f;
            std::memcpy(&f, b.constData(), 4);
            d = f;
        } else if (b.size() == 8) {
            std::memcpy(&d, b.constData(), 8);
        }
        p.value = Value::text(QString::number(d, 'g', 17));
        p.type = ColType::Text;
        return;
    }
    case 0x3A:
    case 0x3D:
    case 0x6F: { // DATETIME: days since 1900 and 1/300 s; SMALLDATETIME: days and minutes
        QDateTime dt(QDate(1900, 1, 1), QTime(0, 0));
        if (b.size() == 8) {
            dt = dt.addDays(qint32(signedLittle(b.left(4))));
            // The 1/300-second ticks become milliseconds with truncation; for example, 150 ticks
            // give 500 ms.
            dt = dt.addMSecs(qint64(unsignedLittle(b, 4, 4)) * 1000 / 300);
        } else {
            dt = dt.addDays(qint64(unsignedLittle(b, 0, 2))).addSecs(qint64(unsignedLittle(b, 2, 2)) * 60);
        }
        p.value = Value::text(dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
        setType(ColType::DateTime);
        return;
    }
    case 0x28:
        // Three bytes give the days since 0001-01-01.
        p.value = Value::text(dateText(qint64(unsignedLittle(b, 0, 3))));
        p.type = ColType::Text;
        return;
    case 0x29:
        p.value = Value::text(timeText(unsignedLittle(b, 0, int(b.size())), t.scale));
        p.type = ColType::Text;
        return;
    case 0x2A:
    case 0x2B: {
        // The time comes first, in timeBytes(scale) bytes, followed by 3 date bytes. With scale 7
        // the time is bytes 0 to 4 and the date is bytes 5 to 7. Any bytes after the date are not
        // read.
        const int n = timeBytes(t.scale);
        p.value = Value::text(dateText(qint64(unsignedLittle(b, n, 3))) + QLatin1Char(' ')
                              + timeText(unsignedLittle(b, 0, n), t.scale));
        setType(ColType::DateTime);
        return;
    }
    case 0x24:
    case 0x2D:
    case 0x25:
    case 0xA5:
    case 0xAD:
    case 0x22:
        // Binary values become "0x" followed by uppercase hex.
        p.value = Value::text(QStringLiteral("0x") + QString::fromLatin1(b.toHex().toUpper()));
        p.type = ColType::Text;
        return;
    default:
        break;
    }
    // Unicode types are UTF-16LE. Other text goes through the codec of the collation, or Latin-1
    // when Qt has no decoder for that codec.
    if (isUnicode(t.type)) {
        p.value = Value::text(Reader::decodeUtf16(b));
    } else {
        QStringDecoder decoder(collationAt(t.collation).codec);
        p.value = Value::text(decoder.isValid() ? decoder.decode(b) : QString::fromLatin1(b));
    }
    p.type = ColType::Text;
}

} // namespace

// Maps the ids that follow a name length of 0xFFFF; any other id gives an empty name.
QString specialProcedureName(quint16 id)
{
    switch (id) {
    case 10:
        return QStringLiteral("sp_executesql");
    case 11:
        return QStringLiteral("sp_prepare");
    case 12:
        return QStringLiteral("sp_execute");
    case 13:
        return QStringLiteral("sp_prepexec");
    case 15:
        return QStringLiteral("sp_unprepare");
    default:
        return {};
    }
}

// Appends each complete call to calls. On false, problem holds the reason, and calls may already
// hold the calls read before the fault. A payload that ends at start gives true with no calls.
bool readRpcRequest(const QByteArray &payload, int start, quint8 defaultCollation, std::vector<RpcCall> &calls,
                    QString &problem)
{
    Reader r(payload, start);
    while (!r.atEnd() && !r.failed) {
        RpcCall call;
        // A name length of 0xFFFF means a numbered procedure id follows instead of a name.
        const quint16 nameLength = r.u16();
        if (nameLength == 0xFFFF)
            call.procId = r.u16();
        else
            call.procedure = r.utf16(nameLength);
        r.u16(); // option flags: recompile, no metadata
        while (!r.atEnd() && !r.failed) {
            const quint8 flag = r.peekU8();
            if (flag == 0xFF || flag == 0xFE) { // the batch flag before the next call (TDS 7.2+; no-exec)
                r.u8();
                break;
            }
            RpcParam p;
            // The name length counts characters. Status bit 0 marks an output parameter and bit 1
            // a default value.
            p.name = r.utf16(r.u8());
            const quint8 status = r.u8();
            p.output = status & 0x01;
            p.byDefault = status & 0x02;
            TypeInfo t;
            t.type = r.u8();
            t.collation = defaultCollation;
            if (!knownType(t.type)) {
                problem = QStringLiteral("parameter %1 has the type 0x%2, which the simulator does not read")
                              .arg(p.name)
                              .arg(t.type, 2, 16, QLatin1Char('0'));
                return false;
            }
            int fixed = 0;
            const LengthKind kind = lengthKind(t.type, fixed);
            if (kind == LengthKind::Byte)
                t.maxLength = r.u8();
            else if (kind == LengthKind::UShort)
                t.maxLength = r.u16();
            else if (kind == LengthKind::Long)
                t.maxLength = r.u32();
            else if (kind == LengthKind::Scale)
                t.scale = std::min<quint8>(r.u8(), 7);
            // For decimals, precision and scale follow the length byte. Precision above 38, or a
            // scale above the precision (for example precision 10 with scale 12), ends the parse.
            if (t.type == 0x37 || t.type == 0x3F || t.type == 0x6A || t.type == 0x6C) {
                t.precision = r.u8();
                t.scale = r.u8();
                if (t.precision > 38 || t.scale > t.precision) {
                    problem = QStringLiteral("parameter %1: precision %2, scale %3")
                                  .arg(p.name)
                                  .arg(t.precision)
                                  .arg(t.scale);
                    return false;
                }
            }
            // Five collation bytes follow the length. If they match no table entry, the request's
            // default collation is kept.
            if (isCharType(t.type) && kind != LengthKind::Byte)
                t.collation = collationOf(r.bytes(5), defaultCollation);
            const std::optional<QByteArray> bytes = readValueBytes(r, t, kind, fixed);
            // A short read drops this call unfinished; the outer loop then stops and problem is
            // set below.
            if (r.failed)
                break;
            // For NULL values and NULLTYPE, decode is skipped, so value and type keep the defaults
            // of RpcParam.
            if (bytes && t.type != 0x1F)
                decode(t, *bytes, p);
            call.params.push_back(std::move(p));
        }
        if (r.failed)
            break;
        calls.push_back(std::move(call));
    }
    if (r.failed) {
        problem = QStringLiteral("the request ends before its parameters do");
        return false;
    }
    return true;
}
