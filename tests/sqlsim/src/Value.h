#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <optional>

// One cell of the simulator's tables and one result of an expression: NULL, an integer or a text.
// Decimals and dates are held as their text; the column's declared type says how they go over the wire.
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

// The collations the simulator knows: what a client needs to decode VARCHAR bytes.
struct Collation
{
    const char *name;
    char tds[5]; // LCID and flags (little-endian), then the sort id
    const char *codec; // the code page of VARCHAR data, as QStringEncoder names it
};
const Collation &collationAt(quint8 index);
// nullopt for a name the simulator does not know; letter case ignored.
std::optional<quint8> collationIndex(const QString &name);

// A column's SQL Server type. The engine computes with integers and texts only; the declared type decides how a
// stored value is normalised and which TDS type, length and collation the client is told.
struct ColType
{
    enum Sql : quint8 { IntN, NVarChar, VarChar, Decimal, DateTime, Bit };
    Sql sql = IntN;
    int length = 0; // nvarchar: characters, varchar: bytes; 0 leaves the widest
    quint8 precision = 0;
    quint8 scale = 0;
    quint8 collation = 0; // index for collationAt; varchar and nvarchar only

    bool isText() const { return sql == NVarChar || sql == VarChar; }
    bool operator==(const ColType &) const = default;

    // The engine's two kinds: INT and NVARCHAR without a declared length.
    static const ColType Int;
    static const ColType Text;

    // "int", "bit", "datetime", "decimal(18,4)", "varchar(50)", "nvarchar(50)" and "text" (the engine's NVARCHAR);
    // nullopt for anything else.
    static std::optional<ColType> fromName(const QString &name, quint8 collation = 0);
    QString name() const;
};

inline const ColType ColType::Int {};
inline const ColType ColType::Text { ColType::NVarChar };

// The value as a column of the given type stores it: decimals get their scale, dates a canonical text, bits 0 or
// 1. nullopt when the value cannot be converted (the caller raises SQL Server's conversion error).
std::optional<Value> normaliseForType(const ColType &type, const Value &v);

// Compares as SQL Server does with a case-insensitive collation: trailing blanks do not count, an integer
// against a text converts the text. Returns nullopt when either side is NULL or the text is not a number.
std::optional<int> compareValues(const Value &a, const Value &b);
