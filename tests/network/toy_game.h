// A small deterministic game for driving sessions: a state of any size whose
// every frame mixes both input words into a running value and scatters it
// over the state. The first 8 bytes name the side and differ between the two
// machines, as a real save's leading bytes may: the state hash skips them.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "network/session/game.h"
#include "network/session/hash.h"

namespace nettest {

class ToyGame : public kxnet::Game {
public:
    static constexpr uint32_t never = 0xFFFFFFFF;
    static constexpr size_t head = 32;  // side tag, frame number, running value, drift

    explicit ToyGame(size_t bytes = 4096, uint64_t side_tag = 1) : mem(bytes < head + 8 ? head + 8 : bytes)
    {
        put(0, side_tag);
    }

    // Test knobs.
    bool begin_ok = true;
    bool load_ok = true;
    uint32_t diverge_at = never;  // this frame flips a byte nobody else flips
    bool keep_digests = true;
    std::function<void()> on_begin;
    std::function<void()> on_save;  // a save that takes time, as a real board's first one does

    // What happened.
    bool begun = false;
    std::vector<uint8_t> blob;
    std::string extra;
    std::vector<std::array<uint16_t, 2>> inputs;  // per frame, as last run
    std::vector<bool> replayed;                    // per frame, last run was a replay
    std::vector<uint64_t> digests;                 // per frame, the state after it (tag left out)
    uint64_t advances = 0, replays = 0, saves = 0, loads = 0;

    std::vector<uint8_t> mem;

    uint64_t get(size_t at) const
    {
        uint64_t v;
        std::memcpy(&v, mem.data() + at, 8);
        return v;
    }
    void put(size_t at, uint64_t v) { std::memcpy(mem.data() + at, &v, 8); }
    uint32_t frame() const { return uint32_t(get(8)); }
    uint64_t digest() const { return kxnet::hash64(mem.data() + 8, mem.size() - 8); }

    bool begin(const std::vector<uint8_t>& b) override
    {
        if (on_begin) on_begin();
        blob = b;
        begun = true;
        if (!begin_ok) return false;
        // The match starts from the blob: both sides then hold equal states.
        put(16, kxnet::hash64(b.data(), b.size()));
        return true;
    }
    void save(std::vector<uint8_t>& out) override
    {
        ++saves;
        if (on_save) on_save();
        out.assign(mem.begin(), mem.end());
    }
    bool load(const std::vector<uint8_t>& state) override
    {
        ++loads;
        if (!load_ok || state.size() != mem.size()) return false;
        std::memcpy(mem.data(), state.data(), mem.size());
        return true;
    }
    void advance(const uint16_t in[2], bool replay) override
    {
        uint32_t f = frame();
        uint64_t v = get(16);
        v = (v ^ (uint64_t(in[0]) << 16 | in[1]) ^ f) * 0x9e3779b97f4a7c15ull;
        v ^= v >> 31;
        put(16, v);
        put(8, f + 1);
        size_t slots = (mem.size() - head) / 8;
        put(head + 8 * (v % slots), v);
        if (f == diverge_at) mem[24] ^= 0x5A;  // no later frame writes there
        ++advances;
        if (replay) ++replays;
        if (inputs.size() <= f) {
            inputs.resize(f + 1);
            replayed.resize(f + 1);
            if (keep_digests) digests.resize(f + 1);
        }
        inputs[f] = {in[0], in[1]};
        replayed[f] = replay;
        if (keep_digests) digests[f] = digest();
    }
    size_t hash_skip() override { return 8; }
    void peer_extra(const std::string& e) override { extra = e; }
};

}  // namespace nettest
