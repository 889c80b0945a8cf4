#include "tests/fuzz/FuzzSupport.h"

#include "banner/BannerService.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ensureApplication();
    const TPageUrl info = parseBannerReply(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    // A reply either names both a picture and a page, or nothing at all.
    if (info.PageUrl.isEmpty() != info.GifUrl.isEmpty())
        std::abort();
    return 0;
}
