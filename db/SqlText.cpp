#include "db/SqlText.h"

#include "db/ToolError.h"

#include <QMetaType>

QString quoteName(const QString &name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char(']'), QLatin1String("]]"));
    return QLatin1Char('[') + quoted + QLatin1Char(']');
}

QString quoteString(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1String("N'") + quoted + QLatin1Char('\'');
}

namespace {

[[noreturn]] void invalidFormat(const QString &format)
{
    throw ToolError(QStringLiteral("格式“%1”无效或与参数不兼容").arg(format));
}

} // namespace

QString DelphiFormat(const QString &format, const QVariantList &args)
{
    QString result;
    result.reserve(format.size());
    qsizetype nextArgument = 0;
    const qsizetype length = format.size();

    for (qsizetype i = 0; i < length; ++i) {
        const QChar c = format.at(i);
        if (c != QLatin1Char('%')) {
            result += c;
            continue;
        }
        if (++i >= length)
            invalidFormat(format);
        if (format.at(i) == QLatin1Char('%')) {
            result += QLatin1Char('%');
            continue;
        }

        // An index ("%1:s") also moves the running position, as in Delphi: "%1:s %s" takes arguments 1 and 2.
        qsizetype digitsEnd = i;
        while (digitsEnd < length && format.at(digitsEnd).isDigit())
            ++digitsEnd;
        if (digitsEnd > i && digitsEnd < length && format.at(digitsEnd) == QLatin1Char(':')) {
            nextArgument = format.mid(i, digitsEnd - i).toLongLong();
            i = digitsEnd + 1;
            if (i >= length)
                invalidFormat(format);
        }

        if (nextArgument >= args.size())
            invalidFormat(format);
        const QVariant &argument = args.at(nextArgument++);
        const QChar type = format.at(i).toLower();
        if (type == QLatin1Char('s')) {
            if (!argument.isNull() && !argument.canConvert<QString>())
                invalidFormat(format);
            result += argument.toString();
        } else if (type == QLatin1Char('d')) {
            if (!isIntegerMetaType(argument.typeId()))
                invalidFormat(format);
            result += argument.typeId() == QMetaType::ULongLong ? QString::number(argument.toULongLong())
                                                                : QString::number(argument.toLongLong());
        } else {
            invalidFormat(format);
        }
    }
    return result;
}

bool isIntegerMetaType(int typeId)
{
    switch (typeId) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}
