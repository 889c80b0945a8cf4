#pragma once

#include <QString>
#include <QVector>

struct Token
{
    enum Kind { Word, Quoted, String, Number, Punct, End };
    Kind kind = End;
    QString text; // Word as written; Quoted and String without quotes, doubled quotes undone; Punct the symbol
    int pos = 0; // offset in the batch text

    bool isWord(const char *keyword) const
    {
        return kind == Word && text.compare(QLatin1String(keyword), Qt::CaseInsensitive) == 0;
    }
    bool isPunct(const char *symbol) const { return kind == Punct && text == QLatin1String(symbol); }
    bool isName() const { return kind == Word || kind == Quoted; }
};

// Splits T-SQL into tokens the way SQL Server reads it: [a]]b] and "a""b" are names, N'O''Brien' a string,
// comments are dropped. The list always ends with an End token.
QVector<Token> lexSql(const QString &sql);
