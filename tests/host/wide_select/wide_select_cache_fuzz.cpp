// The kept fills' file reader over arbitrary bytes: "wide_select.cache" lies
// in the data folder, where anything may have changed it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/wide_select/wide_select_kept.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<wide_select::KeptFill> fills;
    const bool ok = wide_select::decode_kept(data, size, fills);
    if ((!ok && !fills.empty()) || fills.size() > wide_select::KEPT_MAX)
        __builtin_trap();
    for (const wide_select::KeptFill& f : fills) {
        const wide_select::FillResult& r = *f.result;
        const size_t cols = size_t(r.width) + 8;
        if (!r.valid || r.width < 1 || !(r.decay > 0) || r.skip.size() != 384)
            __builtin_trap();
        for (int s = 0; s < 2; ++s)
            if (r.pix[s].size() != cols * 1152 || r.mask[s].size() != cols * 384 || r.ref[s].size() != r.slope[s].size())
                __builtin_trap();
    }
    // What was read writes back to the same fills.
    if (ok && !fills.empty()) {
        const std::vector<uint8_t> again = wide_select::encode_kept(fills);
        std::vector<wide_select::KeptFill> back;
        if (!wide_select::decode_kept(again.data(), again.size(), back) || back.size() != fills.size())
            __builtin_trap();
    }
    return 0;
}
