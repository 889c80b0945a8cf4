#pragma once

#include "RawOdbc.h"

#include <QJsonObject>
#include <QStringList>

#include <ostream>

// Readable failure output for Qt strings.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

inline void PrintTo(const QStringList &list, std::ostream *os)
{
    *os << '{';
    for (const QString &s : list)
        *os << " \"" << s.toStdString() << '"';
    *os << " }";
}

// The basic scenario plus bills, a procedure, a system database and databases with awkward names.
QJsonObject richScenario();

// One line per result: "col,col:cell,cell;cell,cell", "rows=N" for a row count, "error=N:message" for an error.
QStringList render(const QList<RawOdbc::Result> &results);
