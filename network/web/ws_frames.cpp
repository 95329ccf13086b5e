// The WebSocket's framing: reading the server's frames, writing our own, and
// the handshake's accept value.
#include <cstring>

#include "network/links/stun.h"
#include "network/web/websocket.h"

namespace kxnet::http {

namespace {

uint64_t big_endian(const std::string& b, size_t at, int bytes)
{
    uint64_t v = 0;
    // The cast matters where char is signed: a byte of 0x80 or more would sign-extend and
    // overwrite the higher bytes already in v. Bytes 01 2C give 1, then 1 << 8 | 0x2C = 300.
    for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
    return v;
}

}  // namespace

std::string base64(const uint8_t* p, size_t n)
{
    static const char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < n; i += 3) {
        // Bytes past the end count as zero and their output places become '='. The single byte 4D
        // gives v = 0x4D0000, indexes 19 and 16, so "TQ==".
        const uint32_t v = p[i] << 16 | (i + 1 < n ? p[i + 1] << 8 : 0) | (i + 2 < n ? p[i + 2] : 0);
        out += abc[v >> 18 & 63];
        out += abc[v >> 12 & 63];
        out += i + 1 < n ? abc[v >> 6 & 63] : '=';
        out += i + 2 < n ? abc[v & 63] : '=';
    }
    return out;
}

std::string accept_for_key(const std::string& key)
{
    // The fixed text is the one the WebSocket handshake prescribes. The 20 raw digest bytes are
    // encoded, not their hex form, so the result has 28 characters.
    const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    uint8_t digest[20];
    stun::sha1(reinterpret_cast<const uint8_t*>(text.data()), text.size(), digest);
    return base64(digest, sizeof digest);
}

std::string client_frame(uint8_t opcode, const std::string& payload, const uint8_t mask[4])
{
    std::string f;
    const uint64_t n = payload.size();
    f += static_cast<char>(0x80 | opcode);
    if (n <= 125) {
        f += static_cast<char>(0x80 | n);
    } else if (n <= 0xFFFF) {
        f += static_cast<char>(0xFE);
        f += static_cast<char>(n >> 8);
        f += static_cast<char>(n);
    } else {
        f += static_cast<char>(0xFF);
        for (int i = 7; i >= 0; --i) f += static_cast<char>(n >> (i * 8));
    }
    f.append(reinterpret_cast<const char*>(mask), 4);
    const size_t at = f.size();
    f += payload;
    // The mask index counts from the payload's first byte, not the frame's, because the server
    // unmasks from there.
    for (size_t i = 0; i < n; ++i) f[at + i] = static_cast<char>(f[at + i] ^ mask[i % 4]);
    return f;
}

// Consumes whole frames from the front of the buffer and leaves an incomplete one for the next
// call; a fragmented message waits in `partial` between calls. True means stop, with `error` set;
// false means more bytes are needed. Consumed bytes are erased only on return, so the callbacks
// must not change the buffer while `pos` points into it.
bool FrameReader::take(std::string& buffer, const std::function<void(std::string&&, bool)>& message,
                       const std::function<void(const std::string&)>& ping)
{
    size_t pos = 0;
    auto stop = [&](const char* why) {
        buffer.erase(0, pos);
        if (why) error = why;
        return why != nullptr;
    };
    while (buffer.size() - pos >= 2) {
        const uint8_t b0 = static_cast<uint8_t>(buffer[pos]);
        const uint8_t b1 = static_cast<uint8_t>(buffer[pos + 1]);
        if (b0 & 0x70) return stop("a reserved bit set");
        if (b1 & 0x80) return stop("a frame masked by the server");
        const uint8_t opcode = b0 & 0x0F;
        if (!(opcode <= 2 || (opcode >= 8 && opcode <= 10))) return stop("an opcode the protocol doesn't have");
        size_t header = 2;
        uint64_t length = b1 & 0x7F;
        if (length == 126) header = 4;
        if (length == 127) header = 10;
        if (buffer.size() - pos < header) break;
        if (header > 2) length = big_endian(buffer, pos + 2, static_cast<int>(header - 2));
        if (opcode >= 8 && (!(b0 & 0x80) || length > 125)) return stop("a control frame fragmented or too long");
        // Checked before waiting for the payload, so a huge announced length
        // never makes the buffer grow.
        if (length > limit || (opcode == 0 && length + partial.size() > limit)) return stop("a message too long");
        // Subtracting avoids a sum that an announced length could overflow, and the header check
        // above keeps the left side from wrapping.
        if (buffer.size() - pos - header < length) break;
        std::string payload = buffer.substr(pos + header, length);
        pos += header + length;
        switch (opcode) {
        case 10: break;
        case 9: ping(payload); break;
        case 8: return stop("the lobby closed it");
        case 1:
        case 2:
            if (in_message) return stop("a new message in the middle of one");
            partial = std::move(payload);
            binary = opcode == 2;
            in_message = true;
            break;
        default:
            if (!in_message) return stop("a continuation with no message begun");
            partial += payload;
            break;
        }
        // Control frames carry the final bit too, so the opcode test keeps a ping between two
        // fragments from delivering half a message.
        if (opcode <= 2 && (b0 & 0x80)) {
            in_message = false;
            message(std::move(partial), binary);
            partial.clear();
        }
    }
    return stop(nullptr);
}

}  // namespace kxnet::http
