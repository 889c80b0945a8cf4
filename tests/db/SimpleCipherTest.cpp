#include "db/SimpleCipher.h"
#include "db/ToolError.h"

#include <gtest/gtest.h>

#include <set>

namespace {

class SimpleCipherTest : public ::testing::Test
{
protected:
    void TearDown() override { setCipherSaltSource({}); }
    void useSalt(int salt)
    {
        setCipherSaltSource([salt] { return salt; });
    }
    static QString errorOf(const std::function<void()> &action)
    {
        try {
            action();
        } catch (const ToolError &error) {
            return error.message();
        }
        return QStringLiteral("(no error)");
    }
};

// Worked by hand with the key 372915 (start 37, multiplier 29, addend 15).
// Salt 5: state 42, m 34, a 20.
//   'A' 0x41 ^ hi(42)=0x00 -> 0x41; state = (42 + 0x41) * 34 + 20 = 3658 = 0x0E4A
//   'B' 0x42 ^ 0x0E -> 0x4C;        state = (3658 + 0x4C) * 34 + 20 = 126976 mod 65536 = 0xF000
//   'C' 0x43 ^ 0xF0 -> 0xB3
// Salt 99 (0x63): state 136, m 128, a 114.
//   'A' 0x41 ^ 0x00 -> 0x41;        state = (136 + 0x41) * 128 + 114 = 25842 = 0x64F2
//   'B' 0x42 ^ 0x64 -> 0x26
// Salt 0 with byte 0xFF: state 37; 0xFF ^ 0x00 -> 0xFF; state = (37 + 255) * 29 + 15 = 8483 = 0x2123
//   0x00 ^ 0x21 -> 0x21
struct WorkedExample
{
    int salt;
    QByteArray plain;
    QByteArray cipher;
};

const WorkedExample workedExamples[] = {
    { 5, "ABC", "05414CB3" },
    { 99, "AB", "634126" },
    { 0, QByteArray("\xFF\x00", 2), "00FF21" },
};

TEST_F(SimpleCipherTest, EncryptsWorkedExamplesAndDecryptsThemBack)
{
    for (const WorkedExample &example : workedExamples) {
        SCOPED_TRACE(example.cipher.constData());
        useSalt(example.salt);
        const auto cipher = CreatePasswordCipher();
        EXPECT_EQ(cipher->Encrypt(example.plain), example.cipher);
        EXPECT_EQ(cipher->Decrypt(example.cipher), example.plain);
        EXPECT_EQ(cipher->Decrypt(example.cipher.toLower()), example.plain);
        // A last unpaired digit is ignored.
        EXPECT_EQ(cipher->Decrypt(example.cipher + "F"), example.plain);
    }
}

TEST_F(SimpleCipherTest, EverySaltAndEveryByteRoundTrips)
{
    QByteArray allBytes;
    for (int byte = 0; byte < 256; ++byte)
        allBytes.append(char(byte));
    // Encrypt draws 0..99, but Decrypt accepts any salt a stored text may carry.
    for (int salt = 0; salt < 256; ++salt) {
        useSalt(salt);
        TktSimpleCipher cipher;
        const QByteArray text = cipher.Encrypt(allBytes);
        ASSERT_EQ(text.size(), 2 + 2 * allBytes.size());
        ASSERT_EQ(text.left(2).toInt(nullptr, 16), salt);
        ASSERT_EQ(text, text.toUpper());
        ASSERT_EQ(cipher.Decrypt(text), allBytes) << "salt " << salt;
    }
}

TEST_F(SimpleCipherTest, RandomSaltsVaryTheTextAndStayInRange)
{
    TktSimpleCipher cipher;
    EXPECT_EQ(cipher.Encrypt(QByteArray()), QByteArray());
    std::set<QByteArray> texts;
    for (int i = 0; i < 40; ++i) {
        const QByteArray text = cipher.Encrypt("x");
        ASSERT_EQ(text.size(), 4);
        bool ok = false;
        const int salt = text.left(2).toInt(&ok, 16);
        ASSERT_TRUE(ok);
        ASSERT_LE(salt, 99);
        EXPECT_EQ(cipher.Decrypt(text), "x");
        texts.insert(text);
    }
    EXPECT_GT(texts.size(), 1u);
}

struct DecryptCase
{
    QByteArray input;
    QByteArray result;
    const char *error; // nullptr: no error
};

const DecryptCase decryptCases[] = {
    { "", "", nullptr },
    { "5", "", nullptr },
    { "05", "", nullptr },
    { "054", "", nullptr },
    { "ZZ41", "", "密文错误" },
    { "G5", "", "密文错误" },
    { "Z", "", "密文错误" },
    { " 541", "", "密文错误" },
    { "0541ZZ", "", "'ZZ' is not a valid integer value" },
    { "05414G", "", "'4G' is not a valid integer value" },
    { "05 1", "", "' 1' is not a valid integer value" },
};

TEST_F(SimpleCipherTest, DecryptReportsBadPairs)
{
    for (const DecryptCase &c : decryptCases) {
        SCOPED_TRACE(c.input.constData());
        TktSimpleCipher cipher;
        if (c.error) {
            EXPECT_EQ(errorOf([&] { cipher.Decrypt(c.input); }), QString::fromUtf8(c.error));
        } else {
            EXPECT_EQ(cipher.Decrypt(c.input), c.result);
        }
    }
}

TEST_F(SimpleCipherTest, SetKeyNeedsSixCharactersAndDrivesTheState)
{
    TktSimpleCipher cipher;
    const QByteArray fixedKey = cipher.GetKey();
    ASSERT_EQ(fixedKey.size(), 6);
    for (const QByteArray &key : { QByteArray("12345"), QByteArray("1234567"), QByteArray() }) {
        EXPECT_EQ(errorOf([&] { cipher.SetKey(key); }), QStringLiteral("Key 必须是6个数字"));
        EXPECT_EQ(cipher.GetKey(), fixedKey);
    }

    // With key 000000 and salt 0 the state stays 0, so the text is the bytes themselves.
    cipher.SetKey("000000");
    EXPECT_EQ(cipher.GetKey(), "000000");
    useSalt(0);
    EXPECT_EQ(cipher.Encrypt("ABC"), "00414243");

    // A pair that is no number fails after the key text was taken.
    EXPECT_EQ(errorOf([&] { cipher.SetKey("12ab56"); }), QStringLiteral("'ab' is not a valid integer value"));
    EXPECT_EQ(cipher.GetKey(), "12ab56");
}

} // namespace
