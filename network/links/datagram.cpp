/*
 * Turns message structs into little-endian byte vectors and back. Each writer begins with
 * start_packet and appends its fields; the matching reader must take them in the same order, since
 * nothing in the bytes names them. The get functions all rest on take, which checks the remaining
 * length, and a failure sticks in the Reader, so a body can read several fields and test ok once.
 * Call read_header first, then the body reader for its type.
 */
#include "network/links/datagram.h"

#include <cstring>

namespace kxnet {

bool has_magic(const uint8_t* data, size_t len)
{
    return len >= 4 && std::memcmp(data, "KXNP", 4) == 0;
}

void put_u8(std::vector<uint8_t>& out, uint8_t v) { out.push_back(v); }

void put_u16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void put_u32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void put_u64(std::vector<uint8_t>& out, uint64_t v)
{
    put_u32(out, uint32_t(v));
    put_u32(out, uint32_t(v >> 32));
}

void put_str8(std::vector<uint8_t>& out, std::string_view text)
{
    size_t n = text.size() < 255 ? text.size() : 255;
    out.push_back(uint8_t(n));
    out.insert(out.end(), text.begin(), text.begin() + ptrdiff_t(n));
}

std::vector<uint8_t> start_packet(Msg type, uint64_t session_id)
{
    std::vector<uint8_t> out{'K', 'X', 'N', 'P', uint8_t(type)};
    put_u64(out, session_id);
    return out;
}

namespace {
// Takes n bytes, or what remains and clears ok; a failed reader stays failed.
const uint8_t* take(Reader& r, size_t n)
{
    // Comparing n with left() avoids a sum that could overflow. Moving pos to the end makes left()
    // 0, so later optional fields count as absent.
    if (!r.ok || r.left() < n) {
        r.ok = false;
        r.pos = r.end;
        return nullptr;
    }
    const uint8_t* p = r.data + r.pos;
    r.pos += n;
    return p;
}
}  // namespace

uint8_t get_u8(Reader& r)
{
    const uint8_t* p = take(r, 1);
    return p ? p[0] : 0;
}

uint16_t get_u16(Reader& r)
{
    const uint8_t* p = take(r, 2);
    return p ? uint16_t(p[0] | p[1] << 8) : 0;
}

uint32_t get_u32(Reader& r)
{
    const uint8_t* p = take(r, 4);
    if (!p) return 0;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t get_u64(Reader& r)
{
    // Two statements fix the order: within one expression the compiler could read the high half
    // first.
    uint64_t lo = get_u32(r);
    uint64_t hi = get_u32(r);
    return r.ok ? lo | hi << 32 : 0;
}

std::string get_str8(Reader& r)
{
    // After a failed length byte n is 0, but ok is already false, so take still returns null and
    // the text is empty.
    uint8_t n = get_u8(r);
    const uint8_t* p = take(r, n);
    return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
}

std::string printable(std::string_view text, size_t max)
{
    std::string out;
    for (char c : text) {
        // max counts kept characters, not scanned ones: with a max of 3, "a", a tab and "bcd" give
        // "abc".
        if (out.size() >= max) break;
        if (c >= 32 && c <= 126) out.push_back(c);
    }
    return out;
}

bool read_header(Reader& r, Header& out)
{
    // A refusal here leaves the reader where it was with ok unchanged, so go by the return value.
    if (r.left() < header_bytes || !has_magic(r.data + r.pos, r.left())) return false;
    r.pos += 4;
    // The type byte is not compared with the Msg names, so a caller must expect other values.
    out.type = Msg(get_u8(r));
    out.id = get_u64(r);
    return r.ok;
}

std::vector<uint8_t> write_hello(uint64_t id, const Hello& m)
{
    auto out = start_packet(Msg::hello, id);
    put_u16(out, m.protocol);
    put_str8(out, m.game);
    put_str8(out, m.version);
    put_u64(out, m.content);
    put_str8(out, m.name);
    put_u8(out, m.delay);
    if (!m.extra.empty()) put_str8(out, m.extra);
    return out;
}

bool read_hello(Reader& r, Hello& m)
{
    m.protocol = get_u16(r);
    m.game = get_str8(r);
    m.version = get_str8(r);
    m.content = get_u64(r);
    m.name = get_str8(r);
    // The delay byte is required although nothing uses it.
    if (!r.ok || r.left() < 1) return false;
    m.delay = get_u8(r);
    m.extra.clear();
    // A cut-off extra is dropped without failing the hello. ok is then false although the result
    // is true, so go by the result.
    if (r.left() > 0) {
        m.extra = get_str8(r);
        if (!r.ok) m.extra.clear();
    }
    return true;
}

std::vector<uint8_t> write_welcome(uint64_t id, const Welcome& m)
{
    auto out = start_packet(Msg::welcome, id);
    put_str8(out, m.name);
    put_u32(out, m.blob_bytes);
    put_u32(out, m.chunks);
    put_u64(out, m.nonce);
    if (!m.extra.empty()) put_str8(out, m.extra);
    return out;
}

bool read_welcome(Reader& r, Welcome& m)
{
    m.name = get_str8(r);
    m.blob_bytes = get_u32(r);
    m.chunks = get_u32(r);
    m.nonce = get_u64(r);
    if (!r.ok) return false;
    // Cleared so that a reused Welcome does not keep an earlier extra.
    m.extra.clear();
    if (r.left() > 0) {
        m.extra = get_str8(r);
        if (!r.ok) m.extra.clear();
    }
    return true;
}

std::vector<uint8_t> write_refuse(uint64_t id, const Refuse& m)
{
    auto out = start_packet(Msg::refuse, id);
    put_u8(out, m.reason);
    put_str8(out, m.version);
    return out;
}

bool read_refuse(Reader& r, Refuse& m)
{
    m.reason = get_u8(r);
    if (!r.ok) return false;
    m.version = get_str8(r);  // a missing version shows as another version
    return true;
}

// length is not limited here, yet read_chunk refuses more than chunk_bytes, so callers must split
// the blob to fit.
std::vector<uint8_t> write_chunk(uint64_t id, uint32_t index, const uint8_t* bytes, uint16_t length)
{
    auto out = start_packet(Msg::chunk, id);
    put_u32(out, index);
    put_u16(out, length);
    out.insert(out.end(), bytes, bytes + length);
    return out;
}

bool read_chunk(Reader& r, Chunk& m)
{
    m.index = get_u32(r);
    m.length = get_u16(r);
    if (!r.ok || m.length > chunk_bytes || r.left() < m.length) return false;
    m.bytes = r.data + r.pos;
    r.pos += m.length;
    return true;
}

std::vector<uint8_t> write_chunk_ack(uint64_t id, const ChunkAck& m)
{
    auto out = start_packet(Msg::chunk_ack, id);
    put_u32(out, m.first_missing);
    put_u64(out, m.nonce);
    return out;
}

bool read_chunk_ack(Reader& r, ChunkAck& m)
{
    m.first_missing = get_u32(r);
    m.nonce = get_u64(r);
    return r.ok;
}

std::vector<uint8_t> write_ready(uint64_t id, uint64_t nonce)
{
    auto out = start_packet(Msg::ready, id);
    put_u64(out, nonce);
    return out;
}

bool read_ready(Reader& r, uint64_t& nonce)
{
    nonce = get_u64(r);
    return r.ok;
}

std::vector<uint8_t> write_inputs(uint64_t id, const Inputs& m)
{
    auto out = start_packet(Msg::inputs, id);
    // Words past the limit are left off the end, so first still names the frame of words[0].
    size_t n = m.words.size() < max_input_words ? m.words.size() : max_input_words;
    // 38 is the fixed part: 37 bytes up to and including the word count, plus the room byte at the
    // end. A full datagram is 13 + 38 + 480 = 531 bytes.
    out.reserve(header_bytes + 38 + 2 * n);
    put_u32(out, m.ack);
    put_u32(out, m.frame);
    // Sent as its two's complement byte: -3 travels as 253 and read_inputs casts it back.
    put_u8(out, uint8_t(m.advantage));
    put_u8(out, m.flags);
    put_u32(out, m.sent_ms);
    put_u32(out, m.echo_ms);
    put_u16(out, m.hold_ms);
    put_u32(out, m.hash_frame);
    put_u64(out, m.hash);
    put_u32(out, m.first);
    put_u8(out, uint8_t(n));
    for (size_t i = 0; i < n; ++i) put_u16(out, m.words[i]);
    put_u8(out, m.room);
    return out;
}

bool read_inputs(Reader& r, Inputs& m)
{
    m.ack = get_u32(r);
    m.frame = get_u32(r);
    m.advantage = int8_t(get_u8(r));
    m.flags = get_u8(r);
    m.sent_ms = get_u32(r);
    m.echo_ms = get_u32(r);
    m.hold_ms = get_u16(r);
    m.hash_frame = get_u32(r);
    m.hash = get_u64(r);
    m.first = get_u32(r);
    unsigned n = get_u8(r);
    // No sender puts more than 240 words in one datagram, and the words
    // must all be there.
    if (!r.ok || n > max_input_words || r.left() < 2 * size_t(n)) return false;
    m.words.resize(n);
    for (unsigned i = 0; i < n; ++i) m.words[i] = get_u16(r);
    // Must be asked after the words are read, as a byte left over then is the room.
    m.has_room = r.left() > 0;
    m.room = m.has_room ? get_u8(r) : 255;
    return true;
}

std::vector<uint8_t> write_quit(uint64_t id, uint8_t reason)
{
    auto out = start_packet(Msg::quit, id);
    // A reason of 0 and a missing byte read back the same, so leaving it out loses nothing.
    if (reason != 0) put_u8(out, reason);
    return out;
}

uint8_t read_quit(Reader& r)
{
    return r.left() > 0 ? get_u8(r) : 0;
}

}  // namespace kxnet
