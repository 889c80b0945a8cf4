#include "db/SimpleCipher.h"

#include "db/ToolError.h"

#include <QRandomGenerator>
#include <QString>

namespace {
// Fixed for good: every stored password was enciphered with it.
const QByteArray fixedKey = QByteArrayLiteral("372915");

std::function<int()> &saltSource()
{
    static std::function<int()> source;
    return source;
}

int drawSalt()
{
    if (const auto &source = saltSource())
        return source();
    return int(QRandomGenerator::global()->bounded(100));
}

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The value of one or two hexadecimal digits, or -1.
int hexValue(const QByteArray &digits)
{
    if (digits.isEmpty())
        return -1;
    int value = 0;
    for (char c : digits) {
        const int digit = hexDigitValue(c);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

void appendHex(QByteArray &out, int byte)
{
    static const char digits[] = "0123456789ABCDEF";
    out.append(digits[(byte >> 4) & 0xF]);
    out.append(digits[byte & 0xF]);
}

ToolError conversionError(const QByteArray &text)
{
    return ToolError(QStringLiteral("'%1' is not a valid integer value").arg(QString::fromLatin1(text)));
}

// The state is a 16-bit unsigned number; the multiplier and addend are plain integers. Unsigned 32-bit
// arithmetic wraps, so truncating its result gives the state modulo 65536.
quint16 advance(quint16 state, int enciphered, qint32 mult, qint32 add)
{
    return quint16((quint32(state) + quint32(enciphered)) * quint32(mult) + quint32(add));
}
} // namespace

TktSimpleCipher::TktSimpleCipher()
{
    SetKey(fixedKey);
}

void TktSimpleCipher::SetKey(const QByteArray &key)
{
    if (key.size() != 6)
        throw ToolError(QStringLiteral("Key 必须是6个数字"));
    FKey = key;
    const auto pair = [](const QByteArray &digits) {
        bool ok = false;
        const int value = digits.toInt(&ok, 10);
        if (!ok)
            throw conversionError(digits);
        return value;
    };
    FStartKey = pair(key.mid(0, 2));
    FMultKey = pair(key.mid(2, 2));
    FAddKey = pair(key.mid(4, 2));
}

QByteArray TktSimpleCipher::Encrypt(const QByteArray &APassword)
{
    if (APassword.isEmpty())
        return {};
    const int salt = drawSalt();
    quint16 state = quint16(FStartKey + salt);
    const qint32 mult = FMultKey + salt;
    const qint32 add = FAddKey + salt;

    QByteArray out;
    out.reserve(2 + 2 * APassword.size());
    appendHex(out, salt);
    for (char plain : APassword) {
        const int enciphered = (quint8(plain) ^ (state >> 8)) & 0xFF;
        appendHex(out, enciphered);
        state = advance(state, enciphered, mult, add);
    }
    return out;
}

QByteArray TktSimpleCipher::Decrypt(const QByteArray &APassword)
{
    if (APassword.isEmpty())
        return {};
    const int salt = hexValue(APassword.left(2));
    if (salt < 0)
        throw ToolError(QStringLiteral("密文错误"));
    quint16 state = quint16(FStartKey + salt);
    const qint32 mult = FMultKey + salt;
    const qint32 add = FAddKey + salt;

    // A last unpaired digit is ignored.
    const qsizetype pairs = APassword.size() / 2 - 1;
    QByteArray out;
    out.reserve(qMax<qsizetype>(pairs, 0));
    for (qsizetype i = 1; i <= pairs; ++i) {
        const QByteArray digits = APassword.mid(2 * i, 2);
        const int enciphered = hexValue(digits);
        if (enciphered < 0)
            throw conversionError(digits);
        out.append(char((enciphered ^ (state >> 8)) & 0xFF));
        state = advance(state, enciphered, mult, add);
    }
    return out;
}

std::shared_ptr<IktPasswordCipher> CreatePasswordCipher()
{
    return std::make_shared<TktSimpleCipher>();
}

void setCipherSaltSource(std::function<int()> source)
{
    saltSource() = std::move(source);
}
