// Fuzz target for the spectating message decoders: the same bytes go to the
// Start, push and reply decoders (the first byte after the magic picks the kind
// they accept, so the fuzzer reaches each), and a decoded message must encode
// back to a message that decodes to the same fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "online/watch/codec.h"

using namespace kxnet::watch;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const bytes in(data, data + size);
    Start s;
    if (decode(in, s)) {
        Start back;
        if (!decode(encode(s), back) || back.match != s.match || back.blob != s.blob || !(back.meta == s.meta))
            std::abort();
    }
    Frames f;
    if (decode_push(in, f)) {
        if (f.count() > push_frame_limit || uint64_t(f.first) + f.count() > max_frames) std::abort();
        Frames back;
        if (!decode_push(encode_push(f), back) || back.inputs != f.inputs || back.hashes != f.hashes) std::abort();
    }
    Reply r;
    if (decode_reply(in, r)) {
        if (r.block.count() > reply_frame_limit || r.total > max_frames || r.block.match != r.match) std::abort();
        Reply back;
        if (!decode_reply(encode_reply(r), back) || back.block.inputs != r.block.inputs) std::abort();
    }
    return 0;
}
