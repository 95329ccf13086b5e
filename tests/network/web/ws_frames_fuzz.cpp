// Fuzz target for the WebSocket frame reader: the bytes arrive as a server's
// stream, split in two at a place the first byte chooses, with a small
// message limit so the size bounds are reached too.
#include <cstddef>
#include <cstdint>
#include <string>

#include "network/web/websocket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    kxnet::http::FrameReader reader;
    reader.limit = 4096;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t cut = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);
    std::string buffer = bytes.substr(0, cut);
    size_t seen = 0;
    auto message = [&](std::string&& p, bool) { seen += p.size(); };
    auto ping = [&](const std::string& p) { seen += p.size(); };
    if (reader.take(buffer, message, ping)) return 0;
    buffer += bytes.substr(cut);
    reader.take(buffer, message, ping);
    if (seen > bytes.size()) __builtin_trap();
    return 0;
}
