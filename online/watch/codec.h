// Spectating messages ("KXW1"): the Start of a watched match, the pushes of
// both players' confirmed inputs with their state hashes, the lobby's answer
// to a watcher's frames request and the snapshot a late watcher may begin
// from; the JSON that describes a watched match; the match id and the state
// hash both sides compute over a saved state.
//
// Every message begins with a 14-byte header: "KXW1", kind, version 1, u64
// match id; integers are little-endian. The decoders fill the record as they
// read and return false at the first broken rule; a record filled by a failed
// decode is not to be used.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kxnet::watch {

using bytes = std::vector<uint8_t>;

inline constexpr uint32_t max_frames = 500000;       // about 2 h 25 min of play
inline constexpr uint32_t push_frame_limit = 4096;   // frames in one push
inline constexpr uint32_t reply_frame_limit = 2048;  // frames in one reply
inline constexpr size_t max_meta_bytes = 4096;
inline constexpr size_t max_blob_bytes = 0x400000;     // 4 MiB
inline constexpr size_t max_state_bytes = 0x4000000;   // 64 MiB
inline constexpr size_t max_extra_bytes = 0x100000;    // 1 MiB
inline constexpr size_t max_packed_bytes = 0x1000000;  // 16 MiB
inline constexpr size_t header_bytes = 14;
inline constexpr uint32_t lobby_lost = 0xFFFFFFFF;  // an acknowledgement: the lobby holds nothing of the match

enum Kind : uint8_t { start_kind = 1, push_kind = 2, reply_kind = 4, snap_kind = 5 };

// What a watched match is.
struct Meta {
    std::string game;     // "kx3" or "kx3bn"
    std::string terms;    // the match terms both players agreed on
    std::string content;  // content hash of the game data, 16 lowercase hex digits
    std::string build;    // the host's version text
    std::string p1, p2;   // cleaned player names
    std::string c1, c2;   // two-letter countries, or empty
    bool snap = false;    // the host sends snapshots to late watchers
    bool operator==(const Meta&) const = default;
};

struct Start {
    uint64_t match = 0;  // never 0 on the wire
    Meta meta;
    bytes blob;  // the start blob the session began from
};

struct Hash {
    uint32_t frame = 0;
    uint64_t hash = 0;
    bool operator==(const Hash&) const = default;
};

struct Frames {
    uint64_t match = 0;
    uint32_t first = 0;
    std::vector<uint16_t> inputs;  // P1, P2 per frame from `first`
    std::vector<Hash> hashes;
    std::array<uint8_t, 4> score{};  // the host's score counters, carried unread
    uint8_t flags = 0;               // bit 0: the last push of the match
    uint32_t count() const { return uint32_t(inputs.size() / 2); }
};
inline constexpr uint8_t last_push_flag = 1;

struct Reply {
    uint64_t match = 0;
    uint8_t state = 0;  // 2: the match is over and the lobby holds all of it
    uint32_t total = 0;
    uint32_t watchers = 0;
    Frames block;
};

struct Snap {
    uint64_t match = 0;
    uint32_t frame = 0;
    uint32_t format = 0;  // the game's snapshot format, nonzero
    uint64_t hash = 0;    // state_hash of `state` with the game's hash-skip count
    bytes state;
    bytes extra;  // at most 1 MiB
};

std::string hex(uint64_t v);
uint64_t new_match_id();

std::string meta_json(const Meta& m);
bool parse_meta(const std::string& text, Meta& out);

bytes encode(const Start& s);
bool decode(const bytes& in, Start& out);
bytes encode_push(const Frames& f);
bool decode_push(const bytes& in, Frames& out);
bytes encode_reply(const Reply& r);
bool decode_reply(const bytes& in, Reply& out);
// Empty when the snapshot cannot be sent (too large, match id 0, zlib failed).
bytes encode_snap(const Snap& s, int level);
bool snap_head(const bytes& in, uint64_t& match, uint32_t& frame);
// The state's length must lie in [min, max].
bool decode_snap(const bytes& in, Snap& out, size_t min, size_t max);

uint64_t state_hash(const bytes& state, size_t skip);
uint64_t state_hash_part(const bytes& state, size_t skip, int quarter, uint64_t running);

}  // namespace kxnet::watch
