#pragma once

#include <QString>

#include <ostream>

// Readable failure output for Qt texts in this folder's tests.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}
