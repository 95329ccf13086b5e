// The adapter's frame sound under rollback, on a board whose frames are
// scripted: each frame's run puts the script's sound-port bytes in the queue,
// and the test moves the confirmed-frames count and rolls frames back as the
// session would. Also the command parser, the hooks' order of calls within a
// frame, hash_skip, the snapshot format and the refusals of short states.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "board/halden.h"
#include "network/adapter/adapter.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes group(uint16_t c) { return {0xA0, uint8_t(c >> 8), uint8_t(c & 0xFF)}; }
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

constexpr uint16_t punch = 0x1200;  // effects: 0x1100..0x14FF
constexpr uint16_t kick = 0x1305;
constexpr uint16_t tune = 0x0105;   // anything else is music

// An adapter on an unloaded board whose frames only write the script's bytes
// to the sound port. `k` is the confirmed-frames count the session reports;
// `heard` collects every vector handed to the sound.
struct Scripted {
    hdn::Halden board;
    kx3net::Adapter a{board};
    std::map<uint32_t, Bytes> script;  // frame -> bytes, for its next run
    uint32_t k = 0;
    std::vector<std::pair<uint32_t, Bytes>> heard;

    Scripted()
    {
        a.run_frame = [this](bool) {
            auto it = script.find(a.frame);
            if (it != script.end())
                board.midi_queue.insert(board.midi_queue.end(), it->second.begin(), it->second.end());
        };
        a.confirmed = [this] { return k; };
        a.sound_out = [this](const Bytes& b) { heard.emplace_back(a.frame, b); };
    }
    void run(bool replay = false)
    {
        const uint16_t in[2] = {0, 0};
        a.advance(in, replay);
    }
    // Rolls back to frame `to` and runs again up to the current frame.
    void rollback(uint32_t to)
    {
        const uint32_t end = a.frame;
        a.frame = to;
        while (a.frame < end)
            run(true);
    }
    Bytes all_heard() const
    {
        Bytes out;
        for (auto& [f, b] : heard)
            out.insert(out.end(), b.begin(), b.end());
        return out;
    }
    // How many times the three bytes `g` were heard, and whether all heard
    // was such groups.
    size_t heard_groups(const Bytes& g, bool* only = nullptr) const
    {
        const Bytes all = all_heard();
        size_t n = 0;
        for (size_t i = 0; i + 3 <= all.size(); i += 3)
            n += Bytes(all.begin() + long(i), all.begin() + long(i) + 3) == g;
        if (only)
            *only = all.size() == 3 * n;
        return n;
    }
};

TEST(Kx3AdapterSound, CommandGroupsParse)
{
    struct Case {
        Bytes bytes;
        bool whole;
        std::vector<uint16_t> commands;
    };
    const Case cases[] = {
        {{}, true, {}},
        {cat({group(punch), group(tune)}), true, {punch, tune}},
        {{0xA0, 0x7F, 0x7F}, true, {0x7F7F}},
        {{0xA0, 0x80, 0x00}, false, {}},              // high byte must be below 0x80
        {{0xA0, 0x12, 0x80}, false, {}},              // and the low byte
        {{0xA1, 0x12, 0x00}, false, {}},              // a group starts with 0xA0
        {cat({group(punch), {0xA0, 0x12}}), false, {punch}},  // a torn last group
        {cat({group(punch), group(tune), {0xA0}}), false, {punch, tune}},  // every group before it
        {{0x12, 0x34}, false, {}},
    };
    for (const Case& c : cases) {
        std::vector<uint16_t> out{0xFFFF};
        EXPECT_EQ(kx3net::parse_sound_commands(c.bytes, out), c.whole) << testing::PrintToString(c.bytes);
        // Refused bytes leave the groups read before the first bad one.
        EXPECT_EQ(out, c.commands) << testing::PrintToString(c.bytes);
    }
    EXPECT_FALSE(kx3net::is_effect(0x10FF));
    EXPECT_TRUE(kx3net::is_effect(0x1100));
    EXPECT_TRUE(kx3net::is_effect(0x14FF));
    EXPECT_FALSE(kx3net::is_effect(0x1500));
}

TEST(Kx3AdapterSound, WithoutASessionEveryFrameSoundsAtOnce)
{
    Scripted s;
    s.a.confirmed = nullptr;  // no running session: every frame is final
    s.script[0] = cat({group(tune), group(punch)});
    s.script[1] = {0x12, 0x34};
    s.run();
    s.run();
    s.run();  // silent: nothing handed on
    ASSERT_EQ(s.heard.size(), 2u);
    EXPECT_EQ(s.heard[0].second, s.script[0]);
    EXPECT_EQ(s.heard[1].second, s.script[1]);
    EXPECT_EQ(s.a.settled, 3u);
    EXPECT_EQ(s.a.held_music + s.a.held_behind + s.a.late_effects + s.a.wrong_guesses, 0u);
}

TEST(Kx3AdapterSound, EffectsOnAGuessSoundOnceEvenWhenARerunMovesThem)
{
    Scripted s;
    s.script[0] = group(punch);
    for (int i = 0; i < 3; ++i)
        s.run();  // frames 0..2 on guessed inputs
    ASSERT_EQ(s.heard.size(), 1u);
    EXPECT_EQ(s.heard[0], (std::pair<uint32_t, Bytes>{0, group(punch)}));

    // The peer's inputs arrive: the punch really came one frame later.
    s.script.clear();
    s.script[1] = group(punch);
    s.rollback(0);
    EXPECT_EQ(s.heard.size(), 1u) << "re-runs sound nothing";

    s.k = 3;
    s.run();  // frame 3 settles 0..2: the punch was already heard
    s.k = 9;
    for (int i = 0; i < 6; ++i)
        s.run();
    EXPECT_EQ(s.all_heard(), group(punch));
    EXPECT_EQ(s.a.late_effects, 0u);
    EXPECT_EQ(s.a.wrong_guesses, 0u);
}

// A settled effect is matched against the guesses of frames up to four away
// on either side, the nearer first and the earlier of two as near: a punch
// first heard on a guess and moved by a re-run is heard once, one moved by
// five frames is heard again (and its guess counted wrong).
TEST(Kx3AdapterSound, ASettledEffectMatchesAGuessUpToFourFramesAway)
{
    struct Row {
        std::vector<uint32_t> guessed;  // frames whose first run, on a guess, wrote the punch
        std::vector<uint32_t> settled;  // frames that wrote it in the re-run on the real inputs
        size_t heard;
        uint64_t late, wrong;
    };
    const Row rows[] = {
        {{6}, {6}, 1, 0, 0},  {{6}, {5}, 1, 0, 0},  {{6}, {7}, 1, 0, 0},  {{6}, {4}, 1, 0, 0},
        {{6}, {8}, 1, 0, 0},  {{6}, {3}, 1, 0, 0},  {{6}, {9}, 1, 0, 0},  {{6}, {2}, 1, 0, 0},
        {{6}, {10}, 1, 0, 0}, {{6}, {1}, 2, 1, 1},  {{6}, {11}, 2, 1, 1}, {{0}, {4}, 1, 0, 0},
        {{4}, {0}, 1, 0, 0},
        // Frame 5 takes frame 4's guess (one below before one above), which
        // leaves frame 6's within reach of frame 9.
        {{4, 6}, {5, 9}, 2, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.guessed) + " -> " + testing::PrintToString(r.settled));
        Scripted s;
        for (uint32_t f : r.guessed)
            s.script[f] = group(punch);
        for (int i = 0; i < 13; ++i)
            s.run();  // frames 0..12 on guessed inputs
        ASSERT_EQ(s.all_heard().size(), 3 * r.guessed.size());
        s.script.clear();
        for (uint32_t f : r.settled)
            s.script[f] = group(punch);
        s.rollback(0);
        s.k = 100;
        s.run();  // frame 13 settles 0..13
        bool only_punches = false;
        EXPECT_EQ(s.heard_groups(group(punch), &only_punches), r.heard);
        EXPECT_TRUE(only_punches);
        EXPECT_EQ(s.a.late_effects, r.late);
        EXPECT_EQ(s.a.wrong_guesses, r.wrong);
    }
}

TEST(Kx3AdapterSound, MusicOnAGuessWaitsAndLaterEffectsWaitBehindIt)
{
    Scripted s;
    s.script[0] = group(tune);
    s.script[2] = group(kick);
    s.script[3] = cat({group(punch), group(kick)});
    for (int i = 0; i < 4; ++i)
        s.run();
    EXPECT_TRUE(s.heard.empty());
    EXPECT_EQ(s.a.held_music, 1u);
    EXPECT_EQ(s.a.held_behind, 2u);
    EXPECT_EQ(s.a.max_hold, 1u);

    s.k = 4;
    s.run();  // frame 4 settles 0..3 in order
    EXPECT_EQ(s.all_heard(), cat({group(tune), group(kick), group(punch), group(kick)}));
    EXPECT_EQ(s.a.late_effects, 3u) << "the effects of frames first run on a guess, heard only when settled";
}

TEST(Kx3AdapterSound, LongestHoldIsCountedFromTheFirstUnsettledFrame)
{
    Scripted s;
    s.k = 2;
    s.run();
    s.run();  // frames 0 and 1 final
    s.run();
    s.run();
    s.script[4] = group(tune);
    s.run();  // frame 4 on a guess, settled up to 2: held for 3 frames so far
    EXPECT_EQ(s.a.held_music, 1u);
    EXPECT_EQ(s.a.max_hold, 3u);
}

TEST(Kx3AdapterSound, EffectsNoSettledFrameConfirmsAreWrongGuessesFourFramesOn)
{
    Scripted s;
    s.script[0] = group(punch);
    s.run();  // heard on the guess
    s.script.clear();
    s.rollback(0);  // the real inputs: no punch at all
    for (uint32_t n = 1; n <= 4; ++n) {
        s.k = n;
        s.run();
        EXPECT_EQ(s.a.wrong_guesses, 0u) << "frame " << n - 1 << " settled";
    }
    s.k = 5;
    s.run();  // frame 4 settles: frame 0's guess can no longer be matched
    EXPECT_EQ(s.a.wrong_guesses, 1u);
    EXPECT_EQ(s.all_heard(), group(punch));
}

TEST(Kx3AdapterSound, BytesThatAreNotWholeGroupsPassUnchangedWhenTheirFrameSettles)
{
    Scripted s;
    const Bytes odd = {0x41, 0xA0, 0x12};  // the demo's bare command bytes, torn
    s.script[0] = odd;
    s.run();
    EXPECT_TRUE(s.heard.empty()) << "not effects: held";
    s.k = 1;
    s.run();
    EXPECT_EQ(s.all_heard(), odd);
}

TEST(Kx3AdapterSound, FrameSoundTakenByTheHostIsNotTakenAgain)
{
    Scripted s;
    s.a.confirmed = nullptr;
    Bytes host_got;
    // The host hands the frame's sound on itself, through its frame-sound hook.
    s.a.run_frame = [&](bool replay) {
        s.board.midi_queue.assign({0xA0, 0x12, 0x00});
        if (!replay)
            s.a.take_midi(host_got);
    };
    s.run();
    EXPECT_EQ(host_got, group(punch));
    EXPECT_TRUE(s.heard.empty());
    s.run(true);  // a replay frame leaves its sound to the adapter
    EXPECT_EQ(s.all_heard(), group(punch));
}

TEST(Kx3AdapterSound, QueuedSoundPushesEveryFrameEvenWhenSilent)
{
    Scripted s;
    s.a.confirmed = nullptr;
    s.a.sound_queue = true;
    std::vector<Bytes> pushed;
    s.a.sound_push = [&](const Bytes& b) { pushed.push_back(b); };
    s.script[1] = group(kick);
    s.run();
    s.run();
    EXPECT_EQ(pushed, (std::vector<Bytes>{{}, group(kick)}));
    EXPECT_TRUE(s.heard.empty());
}

TEST(Kx3AdapterSound, FrameHooksSeeEachFrameNumberAndRecordsStaySmall)
{
    Scripted s;
    std::vector<uint32_t> seen;
    s.a.on_frame = [&](uint32_t f) { seen.push_back(f); };
    for (uint32_t f = 0; f < 200; ++f) {
        s.script[f] = group(punch);
        s.k = f > 3 ? f - 3 : 0;  // a peer three frames behind
        s.run();
        if (f % 10 == 9)
            s.rollback(f - 2);
        EXPECT_LE(s.a.sounds.size(), 14u);
    }
    EXPECT_EQ(seen.size(), 200u + 20u * 3u);
    EXPECT_EQ(seen.front(), 0u);
    EXPECT_EQ(seen.back(), 199u);
    // Every frame's punch is heard exactly once.
    s.k = 1000;
    s.run();
    EXPECT_EQ(s.heard_groups(group(punch)), 200u);
}

// A frame runs with both players' words in the board's controls, player 1's
// from the first word and player 2's from the second, test and service
// released whatever the board held.
TEST(Kx3Adapter, AFrameRunsWithBothPlayersWords)
{
    hdn::Halden board;
    kx3net::Adapter a(board);
    using In = hdn::Controls::Input;
    for (uint8_t& b : board.controls.bytes)
        b = 1;
    board.debug_mode = true;
    hdn::Controls seen;
    bool debug = true;
    a.run_frame = [&](bool) {
        seen = board.controls;
        debug = board.debug_mode;
    };
    const uint16_t words[2] = {1 << 8 | 1 << 4, 1 << 7};  // player 1 Start and punch, player 2 escape
    a.advance(words, false);
    for (int k = 0; k < 12; ++k)
        for (int p = 0; p < 2; ++p) {
            const bool down = (k == In::START && p == 0) || (k == In::PUNCH && p == 0) || (k == In::ESCAPE && p == 1);
            EXPECT_EQ(seen.at(In(k), p), down ? 1 : 0) << "control " << k << ", player " << p + 1;
        }
    EXPECT_FALSE(debug);
}

TEST(Kx3Adapter, HashSkipLeavesOneMoreByteOutFromTheDesyncFrame)
{
    hdn::Halden board;
    kx3net::Adapter a(board);
    struct Row {
        uint32_t desync_at, frame;
        size_t skip;
    };
    for (Row r : {Row{0, 0, 24}, Row{0, 100000, 24}, Row{10, 9, 24}, Row{10, 10, 25}, Row{10, 11, 25}}) {
        a.desync_at = r.desync_at;
        a.frame = r.frame;
        EXPECT_EQ(a.hash_skip(), r.skip) << r.desync_at << " " << r.frame;
    }
}

TEST(Kx3Adapter, SnapshotFormatHashesTheFormatText)
{
    // FNV-1a of "kx3|v0.1.7-online-preview|kx3|2|8388608|131072|8" (48
    // characters) and of the same with "kx3bn", worked out apart from the code.
    EXPECT_EQ(kx3net::snap_format_of("kx3", 8388608, 131072), 0xACCA616Bu);
    EXPECT_EQ(kx3net::snap_format_of("kx3bn", 8388608, 131072), 0xCF9B4783u);
    hdn::Halden board;
    board.ram.assign(8388608, 0);
    board.backup.assign(131072, 0);
    kx3net::Adapter a(board);
    EXPECT_EQ(a.snap_format(), 0xACCA616Bu);
}

TEST(Kx3Adapter, ShortStatesAreRefused)
{
    hdn::Halden board;
    kx3net::Adapter a(board);
    int waits = 0;
    a.wait_idle = [&] { ++waits; };
    for (size_t n : {0u, 1u, 3u})
        EXPECT_FALSE(a.load(Bytes(n, 0))) << n;
    EXPECT_EQ(waits, 0);
    const auto [least, most] = a.snap_state_bytes();
    EXPECT_EQ(least, board.fixed_state_size() + 4);
    EXPECT_EQ(most, board.fixed_state_size() + 0x2000000);
    a.frame = 77;
    EXPECT_FALSE(a.load_snap(Bytes(least - 1, 0), {}, 0));
    EXPECT_EQ(a.frame, 77u);
    EXPECT_EQ(waits, 0) << "refused before anything is saved or loaded";
}

}  // namespace
