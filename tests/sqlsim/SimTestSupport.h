#pragma once

#include "RawOdbc.h"
#include "tests/support/SimServer.h"

#include <gtest/gtest.h>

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

// A table of cases that share one simulator with the rich scenario; no case changes what another reads.
template<typename Case> class RichSimTest : public ::testing::TestWithParam<Case>
{
protected:
    static void SetUpTestSuite() { sim = new SimServer(richScenario()); }
    static void TearDownTestSuite()
    {
        delete sim;
        sim = nullptr;
    }
    static inline SimServer *sim = nullptr;
};

// Runs FreeTDS's tsql against the simulator with the script (batches ended by "go"), as sa / "Passw0rd!" unless a
// login is given; returns what it printed, messages and rows.
QByteArray runTsql(quint16 port, const QString &script, const QString &login = QStringLiteral("sa"),
                   const QString &password = QStringLiteral("Passw0rd!"));

// The server's messages in tsql's output, each as "number/severity/state:text", or "number/severity/state/line:text"
// with the line (the database-change and language messages of the login left out).
QStringList tsqlMessages(const QByteArray &output, bool withLine = false);

// One line per result: "col,col:cell,cell;cell,cell", "rows=N" for a row count, "error=N:message" for an error.
QStringList render(const QList<RawOdbc::Result> &results);
