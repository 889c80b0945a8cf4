#include "tests/fuzz/FuzzSupport.h"

#include "db/ToolError.h"
#include "upgrade/VersionNumber.h"

#include <cmath>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = fuzzText(data, size);
    try {
        const double v = ParseVersionNumber(text, kVersionMask);
        if (std::isfinite(v) && std::fabs(v) < 1e12) {
            // A parsed version is at the mask's precision: parsing its own text gives it back.
            if (ParseVersionNumber(VersionToText(v), kVersionMask) != v)
                std::abort();
        }
    } catch (const ToolError &) {
    }
    return 0;
}
