// Sorting each frame's sound commands under rollback. A frame first run on
// guessed inputs sounds its effects at once (a late punch sound is worse than
// a rare wrong one) but holds anything else, music above all, until its inputs
// are final; when a frame settles, its commands that were not already sounded
// on a guess are sounded then. A re-run may move an effect by a frame or
// two, so a settled effect is matched against guesses up to four frames away.
#include <algorithm>

#include "board/halden.h"
#include "network/adapter/adapter.h"

namespace kx3net {

bool parse_sound_commands(const std::vector<uint8_t>& bytes, std::vector<uint16_t>& out)
{
    out.clear();
    if (bytes.size() % 3 != 0) {
        for (size_t i = 0; i + 3 <= bytes.size(); i += 3) {
            if (bytes[i] != 0xA0 || bytes[i + 1] >= 0x80 || bytes[i + 2] >= 0x80)
                break;
            out.push_back(uint16_t(bytes[i + 1] << 8 | bytes[i + 2]));
        }
        return false;
    }
    for (size_t i = 0; i < bytes.size(); i += 3) {
        if (bytes[i] != 0xA0 || bytes[i + 1] >= 0x80 || bytes[i + 2] >= 0x80)
            return false;
        out.push_back(uint16_t(bytes[i + 1] << 8 | bytes[i + 2]));
    }
    return true;
}

void Adapter::take_midi(std::vector<uint8_t>& out)
{
    const uint32_t k = confirmed ? confirmed() : 0xFFFFFFFFu;
    sound_taken = true;
    out.clear();
    auto [it, fresh] = sounds.try_emplace(frame);
    FrameSound& rec = it->second;
    rec.bytes.assign(board->midi_queue.begin(), board->midi_queue.end());
    board->midi_queue.clear();
    const bool whole = parse_sound_commands(rec.bytes, scratch);
    rec.music = !whole || std::any_of(scratch.begin(), scratch.end(), [](uint16_t c) { return !is_effect(c); });
    const bool guess = frame >= k;
    if (fresh)
        rec.guessed_run = guess;

    const uint32_t upto = std::min(frame + 1, k);
    for (; settled < upto; ++settled)
        settle_sound(settled, out);

    if (fresh && guess && !rec.bytes.empty()) {
        bool earlier_music = false;
        for (auto e = sounds.lower_bound(settled); e != sounds.end() && e->first < frame; ++e)
            earlier_music = earlier_music || e->second.music;
        if (rec.music) {
            ++held_music;
            max_hold = std::max(max_hold, frame + 1 - std::max(settled, k));
        } else if (earlier_music) {
            ++held_behind;
        } else {
            out.insert(out.end(), rec.bytes.begin(), rec.bytes.end());
            rec.guessed = scratch;
        }
    }
    while (!sounds.empty() && uint64_t(sounds.begin()->first) + 8 < settled)
        sounds.erase(sounds.begin());
}

void Adapter::settle_sound(uint32_t n, std::vector<uint8_t>& out)
{
    auto it = sounds.find(n);
    if (it == sounds.end())
        return;
    const FrameSound& rec = it->second;
    std::vector<uint16_t> commands;
    if (!parse_sound_commands(rec.bytes, commands)) {
        out.insert(out.end(), rec.bytes.begin(), rec.bytes.end());
        return;
    }
    const bool guessed_run = rec.guessed_run;
    for (uint16_t c : commands) {
        if (is_effect(c)) {
            if (take_guessed(n, c))
                continue;
            if (guessed_run)
                ++late_effects;
        }
        out.push_back(0xA0);
        out.push_back(uint8_t(c >> 8));
        out.push_back(uint8_t(c & 0xFF));
    }
    if (n >= 4) {
        auto old = sounds.find(n - 4);
        if (old != sounds.end()) {
            wrong_guesses += old->second.guessed.size();
            old->second.guessed.clear();
        }
    }
}

bool Adapter::take_guessed(uint32_t n, uint16_t command)
{
    static constexpr int order[9] = {0, -1, 1, -2, 2, -3, 3, -4, 4};
    for (int d : order) {
        const int64_t m = int64_t(n) + d;
        if (m < 0)
            continue;
        auto it = sounds.find(uint32_t(m));
        if (it == sounds.end())
            continue;
        std::vector<uint16_t>& g = it->second.guessed;
        auto hit = std::find(g.begin(), g.end(), command);
        if (hit != g.end()) {
            g.erase(hit);
            return true;
        }
    }
    return false;
}

}  // namespace kx3net
