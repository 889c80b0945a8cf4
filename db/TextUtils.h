#pragma once

#include <QString>
#include <QStringList>

// Splits at every exact occurrence of the separator: empty parts before a separator are dropped, the remainder
// after the last one is always kept (so "" gives one empty entry and "a;" gives "a" and "").
QStringList SplitToList(const QString &text, const QString &separator);

// Blank means empty or only spaces (U+0020); tabs and other white space count as non-blank.
bool IsBlankText(const QString &text);

// Removes leading and trailing characters of code 32 or less, as typed texts are trimmed before use.
QString TrimText(const QString &text);
