#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

// One record of the journal, its lines parsed: the record's own fields, and each script's.
struct JournalSection
{
    QList<QPair<QString, QString>> lines;
    QStringList values(const char *key) const
    {
        QStringList out;
        for (const auto &line : lines) {
            if (line.first == QLatin1String(key))
                out << line.second;
        }
        return out;
    }
    QString field(const char *key) const
    {
        const QStringList all = values(key);
        EXPECT_EQ(all.size(), 1) << key;
        return all.value(0);
    }
};
struct JournalRecord : JournalSection
{
    QString kind; // "run", or "restore" for the short record that completes a run's record after its way back
    QList<JournalSection> scripts;
};

inline QString unescaped(const QString &value)
{
    QString out;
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

inline QList<JournalRecord> parseJournal(const QString &text)
{
    QList<JournalRecord> records;
    bool open = false;
    for (const QString &line : text.split(u'\n')) {
        if (line == QLatin1String("== run") || line == QLatin1String("== restore")) {
            EXPECT_FALSE(open) << "a record starts inside another";
            records.append(JournalRecord {});
            records.last().kind = line.mid(3);
            open = true;
            continue;
        }
        if (line == QLatin1String("== end")) {
            EXPECT_TRUE(open);
            open = false;
            continue;
        }
        if (line.isEmpty()) {
            EXPECT_FALSE(open) << "an empty line inside a record";
            continue;
        }
        EXPECT_TRUE(open) << "a line outside any record: " << line.toStdString();
        if (!open)
            continue;
        const bool indented = line.startsWith(QLatin1String("  "));
        const qsizetype colon = line.indexOf(QLatin1String(": "));
        EXPECT_GT(colon, 0) << line.toStdString();
        const QString key = line.mid(0, colon).trimmed();
        const QString value = unescaped(line.mid(colon + 2));
        JournalRecord &record = records.last();
        if (key == QLatin1String("script"))
            record.scripts.append(JournalSection { { { key, value } } });
        else if (indented && !record.scripts.isEmpty())
            record.scripts.last().lines.append({ key, value });
        else
            record.lines.append({ key, value });
    }
    EXPECT_FALSE(open) << "the last record is not closed";
    return records;
}
