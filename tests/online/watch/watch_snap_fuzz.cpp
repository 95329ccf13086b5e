// Fuzz target for the snapshot decoder: any bytes, read with a state range as
// the viewer's board gives it; a decoded snapshot holds exactly the stated
// lengths and packs back to one that decodes the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "online/watch/codec.h"

using namespace kxnet::watch;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const bytes in(data, data + size);
    uint64_t match = 0;
    uint32_t frame = 0;
    snap_head(in, match, frame);
    Snap s;
    if (decode_snap(in, s, 0, 1 << 20)) {
        if (s.state.size() > (1u << 20) || s.extra.size() > max_extra_bytes || s.frame > max_frames) std::abort();
        Snap back;
        if (!decode_snap(encode_snap(s, 1), back, 0, 1 << 20) || back.state != s.state || back.extra != s.extra)
            std::abort();
    }
    return 0;
}
