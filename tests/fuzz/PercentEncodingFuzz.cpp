#include "tests/fuzz/FuzzSupport.h"

#include "banner/BannerAddresses.h"

#include <QUrl>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString address = fuzzText(data, size);
    const QByteArray encoded = percentEncodeAddress(address);
    // Only printable ASCII goes on the wire, and decoding gives the address back.
    for (char c : encoded) {
        if (c <= ' ' || c >= 0x7f)
            std::abort();
    }
    if (QString::fromUtf8(QByteArray::fromPercentEncoding(encoded)) != address)
        std::abort();
    return 0;
}
