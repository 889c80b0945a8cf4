#include "tests/fuzz/FuzzSupport.h"

#include "db/Settings.h"
#include "db/SimpleCipher.h"
#include "db/ToolError.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ensureApplication();
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    auto cipher = CreatePasswordCipher();
    try {
        cipher->Decrypt(bytes);
    } catch (const ToolError &) {
    }
    // Whatever the bytes, enciphering and deciphering give them back.
    if (!bytes.isEmpty() && cipher->Decrypt(cipher->Encrypt(bytes)) != bytes)
        std::abort();
    // A stored text never makes reading the settings fail.
    DecryptPassword(fuzzText(data, size));
    const QString password = fuzzText(data, size);
    // A password is stored enciphered or not at all, and what is stored reads back as it was typed.
    const std::optional<QString> stored = EncryptPassword(password);
    if (stored && DecryptPassword(*stored) != password)
        std::abort();
    return 0;
}
