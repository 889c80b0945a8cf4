#include "Value.h"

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
