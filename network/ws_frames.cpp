// The WebSocket's framing: reading the server's frames, writing our own, and
// the handshake's accept value.
#include <array>
#include <cstring>

#include "network/websocket.h"

namespace kxnet::http {

namespace {

uint64_t big_endian(const std::string& b, size_t at, int bytes)
{
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
    return v;
}

// SHA-1 of the text as 20 raw bytes. The text is padded to whole 64-byte blocks, and each block is
// mixed into `h` in order.
std::array<uint8_t, 20> sha1(const std::string& text)
{
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::string m = text;
    // Taken before padding, since the trailing length covers the text alone. A 60-byte text is 480
    // bits: the 0x80 byte makes 61, zeros run on to 120 because 56 is already passed, and the
    // length fills 128, two blocks.
    const uint64_t bits = static_cast<uint64_t>(text.size()) * 8;
    m += static_cast<char>(0x80);
    while (m.size() % 64 != 56) m += '\0';
    for (int i = 7; i >= 0; --i) m += static_cast<char>(bits >> (i * 8));
    // Called with 1, 5 and 30 only; a count of 0 would shift right by 32, which is undefined for a
    // 32-bit value.
    auto rol = [](uint32_t x, int n) { return x << n | x >> (32 - n); };
    for (size_t block = 0; block < m.size(); block += 64) {
        uint32_t w[80];
        for (int i = 0; i < 16; ++i) w[i] = static_cast<uint32_t>(big_endian(m, block + i * 4, 4));
        for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i) {
            uint32_t f, k;
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            const uint32_t t = rol(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = rol(b, 30);
            b = a;
            a = t;
        }
        // Added to `h` rather than replacing it, so every block depends on those before it. The
        // sums wrap modulo 2^32, as SHA-1 requires.
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    std::array<uint8_t, 20> out;
    // High byte of each word first, whatever the machine's byte order: i = 5 takes h[1] >> 16.
    for (int i = 0; i < 20; ++i) out[i] = static_cast<uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
    return out;
}

}  // namespace

std::string base64(const uint8_t* p, size_t n)
{
    static const char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < n; i += 3) {
        // The last group may hold one or two bytes: one ends in "==", two in a single '='. Empty
        // input never enters the loop and gives an empty string.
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
    const auto digest = sha1(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
    return base64(digest.data(), digest.size());
}

// Builds one unfragmented, masked frame. The length takes the shortest form: 125 bytes fit in the
// second byte, while 300 is written as FE 01 2C, where FE is the mask bit with the marker 126.
// Longer than 65535 takes FF and eight bytes.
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
    for (size_t i = 0; i < n; ++i) f[at + i] = static_cast<char>(f[at + i] ^ mask[i % 4]);
    return f;
}

bool FrameReader::take(std::string& buffer, const std::function<void(std::string&&, bool)>& message,
                       const std::function<void(const std::string&)>& ping)
{
    size_t pos = 0;
    // Every exit goes through here, so frames already handled are dropped once and never parsed
    // again. A null reason leaves `error` as it was and returns false.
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
        // Length bytes follow the first two: 2 of them for a header of 4, 8 for a header of 10.
        // They are read only after the check above finds them in the buffer.
        if (header > 2) length = big_endian(buffer, pos + 2, static_cast<int>(header - 2));
        // Control frames may arrive between the fragments of a message, so they must be complete
        // in themselves; they never touch `partial`.
        if (opcode >= 8 && (!(b0 & 0x80) || length > 125)) return stop("a control frame fragmented or too long");
        // Checked before waiting for the payload, so a huge announced length
        // never makes the buffer grow.
        if (length > limit || (opcode == 0 && length + partial.size() > limit)) return stop("a message too long");
        if (buffer.size() - pos - header < length) break;
        std::string payload = buffer.substr(pos + header, length);
        // Moved on before the switch, so a close frame counts as consumed when its case returns.
        pos += header + length;
        switch (opcode) {
        case 10: break;
        case 9: ping(payload); break;
        case 8: return stop("the lobby closed it");
        case 1:
        case 2:
            // A flag rather than a test of `partial`, because a first fragment may be empty and
            // still begin a message.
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
        if (opcode <= 2 && (b0 & 0x80)) {
            in_message = false;
            message(std::move(partial), binary);
            // The callback may leave the string unmoved, and a moved-from one has no promised
            // content; the size limit for continuations reads its size.
            partial.clear();
        }
    }
    return stop(nullptr);
}

}  // namespace kxnet::http
