/*
 * Converts between text and version numbers held as doubles, fixed at a mask's decimal precision.
 * FormatFloatMask rounds on a number's 15 significant digits as a digit string, not with binary
 * arithmetic, and convertDecimal turns its output back into a double. ParseVersionNumber reads the
 * leading number of a text and sends it through that round trip, and VersionToText does the same
 * before printing the shortest form, so "14.8" and "14.8000" yield one double.
 */
#include "upgrade/VersionNumber.h"

#include "db/TextUtils.h"
#include "db/ToolError.h"

#include <charconv>
#include <cmath>
#include <string>

namespace {

// Parses the whole text with from_chars, which reads no leading spaces or plus sign; an empty text
// or any unread character raises ToolError.
double convertDecimal(const QString &text)
{
    const std::string s = text.toStdString();
    double value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty())
        throw ToolError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
    return value;
}

// The shortest general text of at most 15 significant digits: no trailing zeros, no point for whole numbers.
QString shortestText(double value)
{
    char buf[64];
    *std::to_chars(buf, buf + sizeof buf - 1, value, std::chars_format::general, 15).ptr = '\0';
    return QString::fromLatin1(buf);
}

// "0.0000" gives 4; a mask without a point gives 0.
int maskDecimals(const QString &mask)
{
    const qsizetype point = mask.indexOf(u'.');
    return point < 0 ? 0 : int(mask.size() - point - 1);
}

} // namespace

QString FormatFloatMask(const QString &mask, double value)
{
    const int decimals = maskDecimals(mask);
    if (!std::isfinite(value))
        return QString::number(value);
    // The number's decimal digits at 15 significant digits, as a formatter of doubles sees them.
    // to_chars, unlike printf, ignores the process locale's decimal separator.
    char buf[64];
    *std::to_chars(buf, buf + sizeof buf - 1, std::fabs(value), std::chars_format::scientific, 14).ptr = '\0';
    std::string digits;
    const char *p = buf;
    for (; *p && *p != 'e'; ++p) {
        if (*p >= '0' && *p <= '9')
            digits += *p;
    }
    const int exponent = std::atoi(p + 1);
    // digits[0] stands for 10^exponent. Keep the digits down to 10^-decimals, rounding half away from zero.
    const int keep = exponent + 1 + decimals; // number of digits kept
    std::string kept;
    bool roundUp = false;
    // keep below zero means the value is under half of the last kept place, so it becomes zero;
    // keep of zero still rounds on the first digit: 0.00005 gives kept "", roundUp, then "1",
    // padded to "0.0001".
    if (keep < 0) {
        kept = "";
    } else if (keep >= int(digits.size())) {
        kept = digits + std::string(keep - digits.size(), '0');
    } else {
        kept = digits.substr(0, keep);
        roundUp = digits[keep] >= '5';
    }
    // kept holds the value scaled by 10^decimals as an integer digit string.
    if (kept.empty())
        kept = "0";
    // The carry runs leftward; if every digit was 9 a leading 1 is added, so 9.99996 gives
    // "99999", then "100000", read as "10.0000".
    if (roundUp) {
        int i = int(kept.size()) - 1;
        while (i >= 0) {
            if (kept[i] == '9') {
                kept[i] = '0';
                --i;
            } else {
                ++kept[i];
                break;
            }
        }
        if (i < 0)
            kept.insert(kept.begin(), '1');
    }
    if (int(kept.size()) <= decimals)
        kept.insert(kept.begin(), decimals + 1 - kept.size(), '0');
    std::string integerPart = kept.substr(0, kept.size() - decimals);
    const std::string fraction = kept.substr(kept.size() - decimals);
    const size_t firstNonZero = integerPart.find_first_not_of('0');
    integerPart = firstNonZero == std::string::npos ? "0" : integerPart.substr(firstNonZero);
    // A result that rounds to zero drops the minus sign: -0.00001 gives "0.0000".
    const bool isZero = integerPart == "0" && fraction.find_first_not_of('0') == std::string::npos;
    std::string out = (value < 0 && !isZero) ? "-" : "";
    out += integerPart;
    if (decimals > 0)
        out += "." + fraction;
    return QString::fromStdString(out);
}

double ParseVersionNumber(const QString &text, const QString &mask)
{
    if (IsBlankText(text))
        return 0;
    // The appended '!' matches no branch, so the scans and the lookahead at pos + 1 stop on it
    // inside the string.
    const QString s = text + u'!';
    qsizetype start = 0;
    while (s[start] == u' ')
        ++start;
    qsizetype pos = start;
    if (s[pos] == u'-')
        ++pos;
    const qsizetype digitsStart = pos;
    bool pointSeen = false;
    for (;;) {
        const QChar c = s[pos];
        if (c >= u'0' && c <= u'9') {
            ++pos;
        } else if (c == u'.' && !pointSeen) {
            pointSeen = true;
            ++pos;
        } else if ((c == u'E' || c == u'e')
                   && (s[pos + 1] == u'+' || s[pos + 1] == u'-' || (s[pos + 1] >= u'0' && s[pos + 1] <= u'9'))) {
            // Consumes the exponent letter with its sign or first digit; further exponent digits
            // pass through the digit branch.
            pos += 2;
        } else {
            break;
        }
    }
    // Nothing read after the optional minus, or a leading exponent letter as in "e5", gives 0.
    // Text after the number is ignored: "14.8 beta" reads 14.8.
    if (pos == digitsStart || s[start] == u'E' || s[start] == u'e')
        return 0;
    const double number = convertDecimal(s.mid(start, pos - start));
    return convertDecimal(FormatFloatMask(mask, number));
}

QString VersionToText(double version)
{
    // 13.5 becomes "13.5", then "13.5000" under the mask, then "13.5" again.
    const double general = convertDecimal(shortestText(version));
    const double masked = convertDecimal(FormatFloatMask(kVersionMask, general));
    return shortestText(masked);
}
