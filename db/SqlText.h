#pragma once

#include <QString>
#include <QVariantList>

// Names and texts go into SQL quoted, never pasted.
QString quoteName(const QString &name); // [name] with "]" doubled
QString quoteString(const QString &text); // N'text' with "'" doubled

// Formats a text with Delphi-style placeholders: "%s" takes the next argument as text, "%0:s"/"%1:s" the argument
// of that index, "%d" the next one as an integer, "%%" a percent sign. Raises ToolError on a bad placeholder or a
// missing argument.
QString DelphiFormat(const QString &format, const QVariantList &args);

// Whether a QVariant type id holds a whole number (the "%d" placeholder and literal values take these).
bool isIntegerMetaType(int typeId);
