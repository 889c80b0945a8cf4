#pragma once

#include <QString>
#include <QVector>

#include <optional>

// One cell of the simulator's tables and one result of an expression: NULL, an integer or a text.
struct Value
{
    enum Kind { Null, Int, Text };
    Kind kind = Null;
    qint64 i = 0;
    QString s;

    static Value null() { return {}; }
    static Value integer(qint64 v)
    {
        Value r;
        r.kind = Int;
        r.i = v;
        return r;
    }
    static Value text(QString v)
    {
        Value r;
        r.kind = Text;
        r.s = std::move(v);
        return r;
    }
    bool isNull() const { return kind == Null; }
    QString toText() const { return kind == Int ? QString::number(i) : s; }
    std::optional<qint64> toInt() const;
};

using Row = QVector<Value>;

enum class ColType { Int, Text };

// Compares as SQL Server does with a case-insensitive collation: trailing blanks do not count, an integer
// against a text converts the text. Returns nullopt when either side is NULL or the text is not a number.
std::optional<int> compareValues(const Value &a, const Value &b);
