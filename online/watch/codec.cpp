/*
 * Turns the messages used for watching a match into bytes and back: the match's start, pushes of
 * input frames, replies carrying such frames, and compressed snapshots of the game state. All
 * begin with the same header, whose kind and version the decoders check first. Pushes and replies
 * share one frame block and one tail, placed in a different order. There are no field markers, so
 * each decoder must read exactly what its encoder wrote, in the same sequence. Decoders fill their
 * output as they read, so after a false result it may be partly overwritten and must not be used.
 */
#include "online/watch/codec.h"

#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <random>

#include "network/links/datagram.h"
#include "network/session/hash.h"
#include "network/web/json.h"

namespace kxnet::watch {

namespace {

// Readers accept this number alone, so raising it makes both directions refuse messages of the
// former layout.
constexpr uint8_t version = 1;

// Writes 14 bytes: four letters, the kind, the version and the 64-bit match id.
void put_header(bytes& out, Kind kind, uint64_t match)
{
    out.insert(out.end(), {'K', 'X', 'W', '1'});
    put_u8(out, kind);
    put_u8(out, version);
    put_u64(out, match);
}

bool read_header(Reader& r, Kind kind, uint64_t& match)
{
    uint32_t magic = get_u32(r);
    uint8_t k = get_u8(r);
    uint8_t v = get_u8(r);
    match = get_u64(r);
    // The number is the four letters K, X, W, 1 read with the lowest byte first: 4B, 58, 57, 31.
    // The reader's ok flag is tested once here, covering all four reads.
    return r.ok && magic == 0x3157584Bu && k == kind && v == version;
}

// Each frame takes two 16-bit inputs, one after the other, so the input list must hold two entries
// for every counted frame.
void put_block(bytes& out, const Frames& f)
{
    put_u32(out, f.first);
    put_u32(out, f.count());
    for (uint32_t i = 0; i < f.count(); ++i) {
        put_u16(out, f.inputs[2 * i]);
        put_u16(out, f.inputs[2 * i + 1]);
    }
    // The count travels in 16 bits, so hashes beyond the first 65535 are left out and the number
    // written still matches the entries that follow.
    size_t m = std::min<size_t>(f.hashes.size(), 65535);
    put_u16(out, uint16_t(m));
    for (size_t i = 0; i < m; ++i) {
        put_u32(out, f.hashes[i].frame);
        put_u64(out, f.hashes[i].hash);
    }
}

// The counts are checked against the bytes left before anything is sized
// from them, so a forged count costs nothing.
bool read_block(Reader& r, Frames& f, uint32_t limit)
{
    f.first = get_u32(r);
    uint32_t n = get_u32(r);
    // A frame takes 4 bytes, so 40 bytes left allow at most 10. Dividing what is left, instead of
    // multiplying n, cannot overflow.
    if (!r.ok || n > limit || r.left() / 4 < n) return false;
    f.inputs.resize(size_t(n) * 2);
    for (uint32_t i = 0; i < 2 * n; ++i) f.inputs[i] = get_u16(r);
    uint16_t m = get_u16(r);
    // A hash entry takes 12 bytes: a 32-bit frame and a 64-bit hash.
    if (!r.ok || r.left() / 12 < m) return false;
    f.hashes.resize(m);
    for (auto& h : f.hashes) {
        h.frame = get_u32(r);
        h.hash = get_u64(r);
    }
    // Added in 64 bits, since a first frame of 4294967295 plus 2 would wrap to 1 in 32 bits and
    // pass the limit.
    return r.ok && uint64_t(f.first) + n <= max_frames;
}

void put_tail(bytes& out, const Frames& f)
{
    out.insert(out.end(), f.score.begin(), f.score.end());
    put_u8(out, f.flags);
}

bool read_tail(Reader& r, Frames& f)
{
    for (auto& s : f.score) s = get_u8(r);
    f.flags = get_u8(r);
    return r.ok;
}

// A value that is not a string becomes an empty one, so a wrong type in one field does not fail
// the whole parse.
std::string clean(const kxnet::json::Value& v, size_t limit)
{
    return v.kind == 3 ? printable(v.text, limit) : std::string();
}

}  // namespace

std::string hex(uint64_t v)
{
    // Sixteen digits and the terminator; small values are padded with zeros to the full width.
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(v));
    return out;
}

uint64_t new_match_id()
{
    std::random_device dev("/dev/urandom");
    uint64_t r1 = uint32_t(dev()), r2 = uint32_t(dev());
    uint64_t t = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count());
    uint64_t id = ((r1 << 32) | r2) ^ (t * 0x9e3779b97f4a7c15ull);
    // Zero is kept out of use as an id: decoding a start or a snapshot refuses it, and so does
    // encoding a snapshot.
    return id ? id : 1;
}

// The snap member is written only when set; parse_meta takes its absence as false.
std::string meta_json(const Meta& m)
{
    return "{\"game\":" + kxnet::json::quote(m.game) + ",\"terms\":" + kxnet::json::quote(m.terms) + ",\"content\":" + kxnet::json::quote(m.content) +
           ",\"build\":" + kxnet::json::quote(m.build) + ",\"p1\":" + kxnet::json::quote(m.p1) + ",\"p2\":" + kxnet::json::quote(m.p2) +
           ",\"c1\":" + kxnet::json::quote(m.c1) + ",\"c2\":" + kxnet::json::quote(m.c2) + (m.snap ? ",\"snap\":1}" : "}");
}

bool parse_meta(const std::string& text, Meta& out)
{
    kxnet::json::Value v;
    if (!kxnet::json::parse(text, v) || v.kind != 5) return false;
    out.game = clean(v["game"], 16);
    out.terms = clean(v["terms"], 64);
    out.content = clean(v["content"], 32);
    out.build = clean(v["build"], 64);
    out.p1 = clean(v["p1"], 10);
    out.p2 = clean(v["p2"], 10);
    out.c1 = clean(v["c1"], 2);
    out.c2 = clean(v["c2"], 2);
    out.snap = v["snap"].kind == 2 && v["snap"].number == 1;
    // The game is the one field that must be present; the others may come out empty.
    return !out.game.empty();
}

bytes encode(const Start& s)
{
    std::string meta = meta_json(s.meta);
    if (meta.size() > max_meta_bytes) meta.resize(max_meta_bytes);
    bytes out;
    // The 6 bytes are the two lengths, 2 for the meta text and 4 for the blob.
    out.reserve(header_bytes + 6 + meta.size() + s.blob.size());
    put_header(out, start_kind, s.match);
    put_u16(out, uint16_t(meta.size()));
    out.insert(out.end(), meta.begin(), meta.end());
    put_u32(out, uint32_t(s.blob.size()));
    out.insert(out.end(), s.blob.begin(), s.blob.end());
    return out;
}

bool decode(const bytes& in, Start& out)
{
    Reader r(in);
    if (!read_header(r, start_kind, out.match)) return false;
    uint16_t l = get_u16(r);
    // The length must be checked before the text is taken, because that goes straight to the
    // buffer and past the reader's own checks.
    if (!r.ok || r.left() < l) return false;
    std::string meta(reinterpret_cast<const char*>(in.data() + r.pos), l);
    r.pos += l;
    uint32_t b = get_u32(r);
    if (!r.ok || b > max_blob_bytes || r.left() < b) return false;
    out.blob.assign(in.begin() + ptrdiff_t(r.pos), in.begin() + ptrdiff_t(r.pos + b));
    return parse_meta(meta, out.meta) && out.match != 0;
}

bytes encode_push(const Frames& f)
{
    bytes out;
    out.reserve(header_bytes + 15 + 2 * f.inputs.size() + 12 * f.hashes.size());
    put_header(out, push_kind, f.match);
    put_block(out, f);
    put_tail(out, f);
    return out;
}

bool decode_push(const bytes& in, Frames& out)
{
    Reader r(in);
    // The reads run left to right and stop at the first failure; their order is the message's
    // layout, block before tail.
    return read_header(r, push_kind, out.match) && read_block(r, out, push_frame_limit) && read_tail(r, out);
}

// Here the tail comes before the block, the reverse of a push.
bytes encode_reply(const Reply& rep)
{
    bytes out;
    out.reserve(header_bytes + 28 + 2 * rep.block.inputs.size() + 12 * rep.block.hashes.size());
    put_header(out, reply_kind, rep.match);
    put_u8(out, rep.state);
    put_u32(out, rep.total);
    put_u32(out, rep.watchers);
    put_tail(out, rep.block);
    put_u32(out, 0xFFFFFFFF);
    put_block(out, rep.block);
    return out;
}

bool decode_reply(const bytes& in, Reply& out)
{
    Reader r(in);
    if (!read_header(r, reply_kind, out.match)) return false;
    out.state = get_u8(r);
    out.total = get_u32(r);
    out.watchers = get_u32(r);
    if (!read_tail(r, out.block)) return false;
    // The value is not used, but its four bytes must be consumed or the block would be read from
    // the wrong place.
    get_u32(r);
    if (!r.ok || !read_block(r, out.block, reply_frame_limit)) return false;
    // The id travels once, in the header, and is copied so that the block can be used by itself.
    out.block.match = out.match;
    return out.total <= max_frames;
}

// State and extra are packed as one zlib stream, with their separate sizes in front so that the
// reader can split them again. An empty result means failure.
bytes encode_snap(const Snap& s, int level)
{
    if (s.state.size() > max_state_bytes || s.extra.size() > max_extra_bytes || s.match == 0) return {};
    bytes out;
    put_header(out, snap_kind, s.match);
    put_u32(out, s.frame);
    put_u32(out, s.format);
    put_u64(out, s.hash);
    put_u32(out, uint32_t(s.state.size()));
    put_u32(out, uint32_t(s.extra.size()));
    const size_t head = out.size();
    // Holds the place of the packed size, which is known only after compression and is written
    // over this below.
    put_u32(out, 0);
    const size_t body = out.size();

    z_stream z{};
    if (deflateInit(&z, level) != Z_OK) return {};
    // The room covers both parts together, so the first call can take in the whole state before
    // the input is switched to the extra.
    const uLong bound = deflateBound(&z, uLong(s.state.size() + s.extra.size())) + 64;
    out.resize(body + bound);
    z.next_out = out.data() + body;
    z.avail_out = uInt(bound);
    z.next_in = const_cast<Bytef*>(s.state.data());
    z.avail_in = uInt(s.state.size());
    int rc = deflate(&z, Z_NO_FLUSH);
    if (rc == Z_OK) {
        z.next_in = const_cast<Bytef*>(s.extra.data());
        z.avail_in = uInt(s.extra.size());
        rc = deflate(&z, Z_FINISH);
    }
    const size_t packed = z.total_out;
    deflateEnd(&z);
    if (rc != Z_STREAM_END || packed > max_packed_bytes) return {};
    out.resize(body + packed);
    // Lowest byte first, as the other numbers are written: a size of 258 becomes 2, 1, 0, 0.
    for (int i = 0; i < 4; ++i) out[head + size_t(i)] = uint8_t(packed >> (8 * i));
    return out;
}

// Reads just the id and frame, so a snapshot can be identified without unpacking it.
bool snap_head(const bytes& in, uint64_t& match, uint32_t& frame)
{
    Reader r(in);
    if (!read_header(r, snap_kind, match)) return false;
    frame = get_u32(r);
    return r.ok && match != 0;
}

bool decode_snap(const bytes& in, Snap& out, size_t min, size_t max)
{
    Reader r(in);
    if (!read_header(r, snap_kind, out.match)) return false;
    out.frame = get_u32(r);
    out.format = get_u32(r);
    out.hash = get_u64(r);
    uint32_t s = get_u32(r), x = get_u32(r), p = get_u32(r);
    if (!r.ok || out.match == 0) return false;
    // The sizes are checked before any buffer is made from them: the state may
    // be large, but never larger than its stated length or this build's range.
    if (s > max_state_bytes || s < min || s > max) return false;
    // The packed size must equal the bytes left exactly, so a cut message or one with something
    // appended is refused.
    if (x > max_extra_bytes || p > max_packed_bytes || p != r.left() || out.frame > max_frames) return false;
    out.state.assign(s, 0);
    out.extra.assign(x, 0);

    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(in.data() + r.pos);
    z.avail_in = p;
    int rc = Z_OK;
    // With no state this is skipped; the output room is then still 0, which lets the next step
    // unpack the whole stream.
    if (s > 0) {
        z.next_out = out.state.data();
        z.avail_out = s;
        rc = inflate(&z, Z_NO_FLUSH);
    }
    // A stream may end with the state when there is no extra; otherwise the
    // extra follows, and a scratch byte catches a stream longer than stated.
    uint8_t scratch = 0;
    if (rc == Z_OK && z.avail_out == 0) {
        z.next_out = x ? out.extra.data() : &scratch;
        z.avail_out = x ? x : 1;
        rc = inflate(&z, Z_FINISH);
    }
    const uint64_t total = z.total_out;
    const uInt left_in = z.avail_in;
    inflateEnd(&z);
    // All three tests are needed. With 100 bytes stated and no extra, a stream of 60 ends properly
    // but totals 60, and one of 101 puts its last byte in the scratch and totals 101; both are
    // refused. Input left over means bytes after the stream's end.
    return rc == Z_STREAM_END && left_in == 0 && total == uint64_t(s) + x;
}

uint64_t state_hash(const bytes& state, size_t skip) { return kxnet::state_hash(state.data(), state.size(), skip); }

// Hashes one quarter and folds it into the running value, so the work can be spread over several
// calls, each taking the result of the one before.
uint64_t state_hash_part(const bytes& state, size_t skip, int quarter, uint64_t running)
{
    Span q = state_quarter(state.size(), skip, quarter);
    return state_hash_step(running, hash64(state.data() + q.begin, q.end - q.begin));
}

}  // namespace kxnet::watch
