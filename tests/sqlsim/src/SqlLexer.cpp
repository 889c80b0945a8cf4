#include "SqlLexer.h"

namespace {

bool isWordStart(QChar c)
{
    return c.isLetter() || c == QLatin1Char('_') || c == QLatin1Char('@') || c == QLatin1Char('#');
}

bool isWordPart(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('@') || c == QLatin1Char('#')
        || c == QLatin1Char('$');
}

} // namespace

QVector<Token> lexSql(const QString &sql)
{
    QVector<Token> out;
    const int n = int(sql.size());
    int i = 0;
    auto quoted = [&](QChar close, Token::Kind kind, int start, int from) {
        Token t;
        t.kind = kind;
        t.pos = start;
        int j = from;
        while (j < n) {
            if (sql[j] == close) {
                if (j + 1 < n && sql[j + 1] == close) {
                    t.text += close;
                    j += 2;
                    continue;
                }
                ++j;
                break;
            }
            t.text += sql[j++];
        }
        out.append(t);
        i = j;
    };
    while (i < n) {
        const QChar c = sql[i];
        if (c.isSpace() || c == QChar(0xFEFF)) {
            ++i;
        } else if (c == QLatin1Char('-') && i + 1 < n && sql[i + 1] == QLatin1Char('-')) {
            while (i < n && sql[i] != QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('/') && i + 1 < n && sql[i + 1] == QLatin1Char('*')) {
            int depth = 1;
            i += 2;
            while (i < n && depth > 0) {
                if (sql[i] == QLatin1Char('/') && i + 1 < n && sql[i + 1] == QLatin1Char('*')) {
                    ++depth;
                    i += 2;
                } else if (sql[i] == QLatin1Char('*') && i + 1 < n && sql[i + 1] == QLatin1Char('/')) {
                    --depth;
                    i += 2;
                } else {
                    ++i;
                }
            }
        } else if ((c == QLatin1Char('N') || c == QLatin1Char('n')) && i + 1 < n && sql[i + 1] == QLatin1Char('\'')) {
            quoted(QLatin1Char('\''), Token::String, i, i + 2);
        } else if (c == QLatin1Char('\'')) {
            quoted(QLatin1Char('\''), Token::String, i, i + 1);
        } else if (c == QLatin1Char('[')) {
            quoted(QLatin1Char(']'), Token::Quoted, i, i + 1);
        } else if (c == QLatin1Char('"')) {
            quoted(QLatin1Char('"'), Token::Quoted, i, i + 1);
        } else if (c.isDigit()) {
            Token t;
            t.kind = Token::Number;
            t.pos = i;
            while (i < n && (sql[i].isDigit() || sql[i] == QLatin1Char('.')))
                t.text += sql[i++];
            out.append(t);
        } else if (isWordStart(c)) {
            Token t;
            t.kind = Token::Word;
            t.pos = i;
            while (i < n && isWordPart(sql[i]))
                t.text += sql[i++];
            out.append(t);
        } else {
            Token t;
            t.kind = Token::Punct;
            t.pos = i;
            t.text = c;
            if (i + 1 < n) {
                const QString two = sql.mid(i, 2);
                if (two == QLatin1String("<=") || two == QLatin1String(">=") || two == QLatin1String("<>")
                    || two == QLatin1String("!="))
                    t.text = two;
            }
            i += int(t.text.size());
            out.append(t);
        }
    }
    Token end;
    end.pos = n;
    out.append(end);
    return out;
}
