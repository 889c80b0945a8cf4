#include "tests/fuzz/FuzzSupport.h"

#include "db/TextUtils.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString input = fuzzText(data, size);
    // The first character is the separator, the rest the text.
    const QString separator = input.left(1);
    const QString text = input.mid(1);
    const QStringList parts = SplitToList(text, separator);
    if (parts.isEmpty())
        std::abort();
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i].isEmpty() || (!separator.isEmpty() && parts[i].contains(separator)))
            std::abort();
    }
    return 0;
}
