#include "upgrade/RunJournalReader.h"

#include <QDir>
#include <QFile>

#include <algorithm>

namespace {

QString unescaped(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == u'\\' && i + 1 < value.size()) {
            const QChar next = value[++i];
            out += next == u'n' ? QChar(u'\n') : next == u'r' ? QChar(u'\r') : next;
        } else {
            out += value[i];
        }
    }
    return out;
}

} // namespace

QString RunJournalReader::Entry::value(const QString &key) const
{
    for (const Line &line : lines) {
        if (!line.indented && line.key == key)
            return line.value;
    }
    return QString();
}

QDateTime RunJournalReader::Entry::start() const
{
    return QDateTime::fromString(value(QStringLiteral("start")), Qt::ISODateWithMs);
}

QList<RunJournalReader::Entry> RunJournalReader::parse(const QString &text, const QString &file)
{
    QList<Entry> entries;
    bool inRecord = false;
    for (QStringView raw : QStringView(text).split(u'\n')) {
        if (raw.endsWith(u'\r'))
            raw.chop(1);
        if (raw == u"== run") {
            entries.append(Entry { file, {} });
            inRecord = true;
            continue;
        }
        if (raw == u"== end") {
            inRecord = false;
            continue;
        }
        if (!inRecord || raw.trimmed().isEmpty())
            continue;
        Line line;
        qsizetype indent = 0;
        while (indent < raw.size() && raw[indent] == u' ')
            ++indent;
        line.indented = indent > 0;
        // A value keeps its own blanks; only the indentation goes.
        const QStringView body = raw.mid(indent);
        const qsizetype colon = body.indexOf(u": ");
        if (colon < 0) {
            line.key = body.endsWith(u':') ? body.chopped(1).toString() : body.toString();
        } else {
            line.key = body.left(colon).toString();
            line.value = unescaped(body.mid(colon + 2).toString());
        }
        entries.last().lines.append(line);
    }
    return entries;
}

QList<RunJournalReader::Entry> RunJournalReader::readFolder(const QString &folder)
{
    QList<Entry> entries;
    const QDir dir(folder);
    for (const QString &name : dir.entryList({ QStringLiteral("runs-*.txt") }, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        entries += parse(QString::fromUtf8(file.readAll()), file.fileName());
    }
    // Newest first; records of the same moment keep the order they were written in, last first.
    std::reverse(entries.begin(), entries.end());
    QList<QPair<QDateTime, qsizetype>> order;
    for (qsizetype i = 0; i < entries.size(); ++i)
        order.append({ entries[i].start(), i });
    std::stable_sort(order.begin(), order.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    QList<Entry> sorted;
    sorted.reserve(entries.size());
    for (const auto &o : order)
        sorted.append(std::move(entries[o.second]));
    return sorted;
}
