#pragma once

#include <QByteArray>

#include <functional>
#include <memory>

// The small stream cipher that hides the stored password from plain sight. It is not meant to withstand an
// attacker: the key is fixed in the program. Byte strings in, upper-case hexadecimal text out, and back.
class IktPasswordCipher
{
public:
    virtual ~IktPasswordCipher() = default;
    virtual QByteArray Encrypt(const QByteArray &APassword) = 0;
    // Raises ToolError "密文错误" when the first pair is not hexadecimal, and a conversion error for a later pair.
    virtual QByteArray Decrypt(const QByteArray &APassword) = 0;
};

// A 16-bit state, started from the key and a salt of 0 to 99, mixed into each byte and advanced with the
// enciphered byte, so that deciphering can advance it the same way.
class TktSimpleCipher : public IktPasswordCipher
{
public:
    TktSimpleCipher(); // sets the fixed key

    QByteArray GetKey() const { return FKey; }
    // Six characters, read as three decimal pairs: start, multiplier, addend.
    void SetKey(const QByteArray &key);

    QByteArray Encrypt(const QByteArray &APassword) override;
    QByteArray Decrypt(const QByteArray &APassword) override;

private:
    QByteArray FKey;
    qint32 FAddKey = 0;
    qint32 FMultKey = 0;
    qint32 FStartKey = 0;
};

std::shared_ptr<IktPasswordCipher> CreatePasswordCipher();

// Test seam: where every cipher draws its salt (an integer from 0 to 99). An empty function restores the
// random source.
void setCipherSaltSource(std::function<int()> source);
