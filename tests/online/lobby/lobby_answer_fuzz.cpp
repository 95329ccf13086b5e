// Outside bytes the controller reads: a lobby answer's body (its first two
// bytes pick the status), the same bytes as a live stream in two pieces, as a
// lobby address, as a lobby session id, and as a log text to mask.
#include <cstddef>
#include <cstdint>
#include <string>

#include "online/online.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    kxnet::http::Reply r;
    r.status = size >= 2 ? (data[0] | (data[1] << 8)) % 600 : 0;
    r.body = size >= 2 ? text.substr(2) : std::string();
    (void)online_detail::lobby_answer(r, "ABC234", "v0.1.7-online-preview").en();

    Online::Stream s;
    std::string buffer;
    const size_t half = size / 2;
    if (online_detail::split_stream_frames(s, buffer, text.data(), half))
        online_detail::split_stream_frames(s, buffer, text.data() + half, size - half);
    std::vector<uint8_t> f;
    while (Online::take_frame(s, f)) {
    }
    if (s.bytes != 0)
        __builtin_trap();

    // An accepted session id is never 0: a session expecting 0 takes anyone.
    uint64_t id = 0;
    if (online_detail::session_token(text, id) && id == 0)
        __builtin_trap();

    (void)online_detail::lobby_local(text);
    (void)online_detail::mask_address(text);
    (void)online_detail::mask_endpoint(text);
    return 0;
}
