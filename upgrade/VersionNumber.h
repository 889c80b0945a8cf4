#pragma once

#include <QString>

// The format mask every version conversion uses: four decimal places.
inline const QString kVersionMask = QStringLiteral("0.0000");

// Takes the number at the start of the text and brings it to the mask's precision, so that "14.8" and "14.8000"
// give exactly the catalogue's 14.8. Raises ToolError when the number found cannot be converted.
double ParseVersionNumber(const QString &text, const QString &mask);

// The shortest text of a version number at the mask's precision: 13 → "13", 13.5 → "13.5".
QString VersionToText(double version);

// Writes a number by a mask of the form "0.0000": at least one integer digit, exactly as many decimals as the
// mask has zeros after the point, rounded half away from zero (on the number's 15 significant digits).
QString FormatFloatMask(const QString &mask, double value);
