#include "db/TextUtils.h"

QStringList SplitToList(const QString &text, const QString &separator)
{
    QStringList list;
    QString rest = text;
    if (!separator.isEmpty()) {
        for (qsizetype at = rest.indexOf(separator); at >= 0; at = rest.indexOf(separator)) {
            const QString part = rest.left(at);
            if (!part.isEmpty())
                list.append(part);
            rest.remove(0, at + separator.size());
        }
    }
    list.append(rest);
    return list;
}

bool IsBlankText(const QString &text)
{
    for (QChar c : text) {
        if (c != u' ')
            return false;
    }
    return true;
}

QString TrimText(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() <= 32)
        ++begin;
    while (end > begin && text[end - 1].unicode() <= 32)
        --end;
    return text.mid(begin, end - begin);
}
