#include "Value.h"

#include <QDateTime>
#include <QRegularExpression>

#include <iterator>

std::optional<qint64> Value::toInt() const
{
    if (kind == Int)
        return i;
    if (kind == Null)
        return std::nullopt;
    bool ok = false;
    const qint64 v = s.trimmed().toLongLong(&ok);
    if (ok)
        return v;
    return std::nullopt;
}

static QStringView withoutTrailingBlanks(const QString &s)
{
    qsizetype n = s.size();
    while (n > 0 && s.at(n - 1) == QLatin1Char(' '))
        --n;
    return QStringView(s).left(n);
}

std::optional<int> compareValues(const Value &a, const Value &b)
{
    if (a.isNull() || b.isNull())
        return std::nullopt;
    if (a.kind == Value::Int || b.kind == Value::Int) {
        const auto x = a.toInt();
        const auto y = b.toInt();
        if (!x || !y)
            return std::nullopt;
        return *x < *y ? -1 : (*x > *y ? 1 : 0);
    }
    const int c = withoutTrailingBlanks(a.s).compare(withoutTrailingBlanks(b.s), Qt::CaseInsensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

namespace {

// Chinese_PRC_* collations are Windows collations (sort id 0) of LCID 0x0804: FreeTDS decodes their VARCHAR
// bytes as code page 936, which GB18030 extends.
const Collation collations[] = {
    { "SQL_Latin1_General_CP1_CI_AS", { 0x09, 0x04, char(0xD0), 0x00, 0x34 }, "windows-1252" },
    { "Chinese_PRC_CI_AS", { 0x04, 0x08, char(0xD0), 0x00, 0x00 }, "GB18030" },
    { "Chinese_PRC_CS_AS", { 0x04, 0x08, char(0xC0), 0x00, 0x00 }, "GB18030" },
    { "Latin1_General_CI_AS", { 0x09, 0x04, char(0xD0), 0x00, 0x00 }, "windows-1252" },
};

// A decimal text as sign, integer digits and fraction digits; nullopt when it is not one.
struct DecimalText
{
    bool negative = false;
    QString whole;
    QString fraction;
};

std::optional<DecimalText> parseDecimal(const QString &text)
{
    const QString t = text.trimmed();
    DecimalText d;
    qsizetype at = 0;
    if (at < t.size() && (t[at] == u'-' || t[at] == u'+'))
        d.negative = t[at++] == u'-';
    bool point = false;
    for (; at < t.size(); ++at) {
        const QChar c = t[at];
        if (c == u'.' && !point)
            point = true;
        else if (c.isDigit() && c.unicode() < 128)
            (point ? d.fraction : d.whole).append(c);
        else
            return std::nullopt;
    }
    if (d.whole.isEmpty() && d.fraction.isEmpty())
        return std::nullopt;
    while (d.whole.size() > 1 && d.whole.startsWith(u'0'))
        d.whole.remove(0, 1);
    if (d.whole.isEmpty())
        d.whole = QStringLiteral("0");
    return d;
}

// Rounds half away from zero to the scale, as SQL Server does when it stores a decimal.
std::optional<QString> decimalAtScale(const QString &text, int precision, int scale)
{
    auto d = parseDecimal(text);
    if (!d)
        return std::nullopt;
    QString digits = d->whole + d->fraction.leftJustified(scale, u'0', true);
    if (d->fraction.size() > scale && d->fraction[scale] >= u'5') {
        int i = int(digits.size()) - 1;
        for (; i >= 0 && digits[i] == u'9'; --i)
            digits[i] = u'0';
        if (i < 0)
            digits.prepend(u'1');
        else
            digits[i] = QChar(digits[i].unicode() + 1);
    }
    const QString whole = digits.left(digits.size() - scale);
    const QString fraction = digits.right(scale);
    if (whole.size() > precision - scale && whole != QLatin1String("0"))
        return std::nullopt;
    const bool zero = !digits.contains(QRegularExpression(QStringLiteral("[1-9]")));
    return (d->negative && !zero ? QStringLiteral("-") : QString()) + whole
        + (scale > 0 ? QLatin1Char('.') + fraction : QString());
}

std::optional<QDateTime> parseDateTime(const QString &text)
{
    static const char *const formats[]
        = { "yyyy-MM-dd HH:mm:ss.zzz", "yyyy-MM-dd HH:mm:ss", "yyyy-MM-ddTHH:mm:ss.zzz", "yyyy-MM-ddTHH:mm:ss",
            "yyyy-MM-dd HH:mm",        "yyyy-MM-dd",          "yyyyMMdd HH:mm:ss",       "yyyyMMdd" };
    const QString t = text.trimmed();
    for (const char *f : formats) {
        const QDateTime dt = QDateTime::fromString(t, QLatin1String(f));
        if (dt.isValid())
            return dt;
    }
    return std::nullopt;
}

} // namespace

const Collation &collationAt(quint8 index)
{
    return collations[index < std::size(collations) ? index : 0];
}

std::optional<quint8> collationIndex(const QString &name)
{
    for (quint8 i = 0; i < std::size(collations); ++i)
        if (name.compare(QLatin1String(collations[i].name), Qt::CaseInsensitive) == 0)
            return i;
    return std::nullopt;
}

std::optional<ColType> ColType::fromName(const QString &name, quint8 collation)
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*(\\w+)\\s*(?:\\(\\s*(\\d+|max)\\s*(?:,\\s*(\\d+)\\s*)?\\))?\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = pattern.match(name);
    if (!m.hasMatch())
        return std::nullopt;
    const QString base = m.captured(1).toLower();
    const QString first = m.captured(2).toLower();
    const bool hasArgs = !first.isEmpty();
    ColType t;
    if ((base == QLatin1String("int") || base == QLatin1String("bit") || base == QLatin1String("datetime")
         || base == QLatin1String("text"))
        && hasArgs)
        return std::nullopt;
    if (base == QLatin1String("int"))
        return ColType::Int;
    if (base == QLatin1String("text"))
        return ColType::Text;
    if (base == QLatin1String("bit")) {
        t.sql = Bit;
        return t;
    }
    if (base == QLatin1String("datetime")) {
        t.sql = DateTime;
        return t;
    }
    if (base == QLatin1String("decimal") || base == QLatin1String("numeric")) {
        const int p = hasArgs ? first.toInt() : 18;
        const int s = m.captured(3).isEmpty() ? 0 : m.captured(3).toInt();
        if (first == QLatin1String("max") || p < 1 || p > 38 || s > p)
            return std::nullopt;
        t.sql = Decimal;
        t.precision = quint8(p);
        t.scale = quint8(s);
        return t;
    }
    if (base == QLatin1String("varchar") || base == QLatin1String("nvarchar")) {
        if (!m.captured(3).isEmpty())
            return std::nullopt;
        t.sql = base == QLatin1String("varchar") ? VarChar : NVarChar;
        t.length = !hasArgs ? 1 : (first == QLatin1String("max") ? 0 : first.toInt());
        if (t.length < 0 || t.length > (t.sql == VarChar ? 8000 : 4000) || (hasArgs && first == QLatin1String("0")))
            return std::nullopt;
        t.collation = collation;
        return t;
    }
    return std::nullopt;
}

QString ColType::name() const
{
    switch (sql) {
    case IntN:
        return QStringLiteral("int");
    case Bit:
        return QStringLiteral("bit");
    case DateTime:
        return QStringLiteral("datetime");
    case Decimal:
        return QStringLiteral("decimal(%1,%2)").arg(precision).arg(scale);
    case VarChar:
    case NVarChar:
        if (*this == Text)
            return QStringLiteral("text");
        return QStringLiteral("%1(%2)").arg(sql == VarChar ? QLatin1String("varchar") : QLatin1String("nvarchar"),
                                            length == 0 ? QStringLiteral("max") : QString::number(length));
    }
    return QStringLiteral("text");
}

std::optional<Value> normaliseForType(const ColType &type, const Value &v)
{
    if (v.isNull())
        return v;
    switch (type.sql) {
    case ColType::VarChar:
    case ColType::NVarChar:
        return Value::text(v.toText());
    case ColType::IntN:
        if (const auto i = v.toInt())
            return Value::integer(*i);
        return std::nullopt;
    case ColType::Bit: {
        if (const auto i = v.toInt())
            return Value::integer(*i != 0 ? 1 : 0);
        const QString t = v.s.trimmed();
        if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return Value::integer(1);
        if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
            return Value::integer(0);
        return std::nullopt;
    }
    case ColType::Decimal:
        if (const auto d = decimalAtScale(v.toText(), type.precision, type.scale))
            return Value::text(*d);
        return std::nullopt;
    case ColType::DateTime: {
        if (v.kind == Value::Int)
            return Value::text(QDateTime(QDate(1900, 1, 1).addDays(v.i), QTime(0, 0))
                                   .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
        if (const auto dt = parseDateTime(v.s))
            return Value::text(dt->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
        return std::nullopt;
    }
    }
    return std::nullopt;
}
