#include "tests/fuzz/FuzzSupport.h"

#include "upgrade/ScriptRunner.h"

#include <QBuffer>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ensureApplication();
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    // Small pieces so that byte-order marks and multi-byte characters fall across piece borders.
    const QString text = DecodeScript(buffer, 7);
    if (text.contains(QChar(0)))
        std::abort();
    qsizetype total = 0;
    ExecuteSQLBatches(text, [&](const QString &batch) {
        if (batch.isEmpty() || !batch.endsWith(QStringLiteral("\r\n")))
            std::abort();
        total += batch.size();
    });
    // Batches hold lines of the text plus a line end each: never more than twice the text.
    if (total > 2 * text.size() + 4)
        std::abort();
    return 0;
}
