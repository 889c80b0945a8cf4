#pragma once

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// The journal read back: each record of RunJournal's files as its lines, values unescaped. A line the reader does
// not know is kept as it stands, so that records written by a later version still show whole. This class only
// reads; it never changes a journal file.
class RunJournalReader
{
public:
    struct Line
    {
        QString key;
        QString value;
        bool indented = false; // a detail of the script named by the nearest "script" line above
    };
    struct Entry
    {
        QString file;
        QList<Line> lines;
        // The first record-level value of the key; empty when there is none.
        QString value(const QString &key) const;
        QDateTime start() const;
    };

    // The records of one file's text, in the file's order. A record cut off at its end (the tool ended while
    // writing it) is kept with the lines it has.
    static QList<Entry> parse(const QString &text, const QString &file = {});
    // Every "runs-*.txt" of the folder, newest record first.
    static QList<Entry> readFolder(const QString &folder);
};
