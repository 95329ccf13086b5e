// The toy game of the session tests made able to take snapshots, and the
// lobby's part of spectating played by a test: it takes the host's uploads
// and answers a watcher's frames requests from what it holds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "network/toy_game.h"
#include "online/watch/codec.h"

namespace watchtest {

class SnapToy : public nettest::ToyGame {
public:
    using ToyGame::ToyGame;
    uint32_t format = 0x70E5;
    size_t extra_bytes = 0;
    uint32_t loaded_at = 0xFFFFFFFF;
    std::vector<uint8_t> loaded_extra;

    uint32_t snap_format() override { return format; }
    void snap_extra(uint32_t, std::vector<uint8_t>& out) override { out.assign(extra_bytes, 0x5A); }
    bool load_snap(const std::vector<uint8_t>& state, const std::vector<uint8_t>& extra, uint32_t at) override
    {
        loaded_at = at;
        loaded_extra = extra;
        return load(state);
    }
    std::pair<uint64_t, uint64_t> snap_state_bytes() override { return {mem.size(), mem.size()}; }
};

// What the lobby holds of one match.
struct Lobby {
    bool have_start = false;
    kxnet::watch::Start start;
    std::vector<uint16_t> inputs;
    std::map<uint32_t, uint64_t> hashes;
    std::array<uint8_t, 4> score{};
    uint8_t flags = 0;
    bool over = false;

    // An upload from the host; the frame count it acknowledges, or false
    // when the message is refused.
    bool take(const std::vector<uint8_t>& msg, uint32_t& acked)
    {
        kxnet::watch::Frames f;
        if (kxnet::watch::decode(msg, start)) {
            have_start = true;
            acked = 0;
            return true;
        }
        if (!have_start || !kxnet::watch::decode_push(msg, f) || f.match != start.match) return false;
        const uint32_t held = uint32_t(inputs.size() / 2);
        if (f.first <= held && held < f.first + f.count())
            inputs.insert(inputs.end(), f.inputs.begin() + 2 * (held - f.first), f.inputs.end());
        for (const auto& h : f.hashes) hashes[h.frame] = h.hash;
        score = f.score;
        flags = f.flags;
        if (f.flags & kxnet::watch::last_push_flag) over = true;
        acked = uint32_t(inputs.size() / 2);
        return true;
    }
    // The answer to a frames request from frame `from`, as bytes.
    std::vector<uint8_t> reply(uint32_t from, uint32_t watchers = 1) const
    {
        kxnet::watch::Reply r;
        r.match = start.match;
        r.state = over ? 2 : 1;
        r.total = uint32_t(inputs.size() / 2);
        r.watchers = watchers;
        r.block.first = std::min(from, r.total);
        uint32_t end = std::min(r.block.first + kxnet::watch::reply_frame_limit, r.total);
        r.block.inputs.assign(inputs.begin() + 2 * r.block.first, inputs.begin() + 2 * end);
        for (auto it = hashes.lower_bound(r.block.first); it != hashes.end() && it->first <= end; ++it)
            r.block.hashes.push_back({it->first, it->second});
        r.block.score = score;
        r.block.flags = flags;
        return kxnet::watch::encode_reply(r);
    }
};

}  // namespace watchtest
