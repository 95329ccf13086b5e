// The watchdog's lines on an injected clock, and the match chime's shaping,
// bell and WAV file.
#include <gtest/gtest.h>

#include <cstring>

#include "host/game/chime.h"
#include "host/game/watchdog.h"

namespace {

// Drives the watchdog through `seconds` with the pass count standing still
// from second `stall_from` for `stall` seconds; returns each line with its second.
std::vector<std::pair<int, std::string>> watch(int seconds, int stall_from, int stall)
{
    host::Watchdog dog(0);
    uint64_t passes = 0;
    std::vector<std::pair<int, std::string>> lines;
    for (int s = 1; s <= seconds; ++s) {
        if (s < stall_from || s >= stall_from + stall)
            passes += 60;
        if (auto line = dog.step(passes, "drawing", "a frame"))
            lines.emplace_back(s, *line);
    }
    return lines;
}

TEST(Watchdog, StallLinesAtFiveThirtyAndSixtySecondsThenGoingAgain)
{
    const auto lines = watch(80, 10, 65);
    const std::string where = ": the main loop at \"drawing\", the game's thread at \"a frame\"\n";
    const std::vector<std::pair<int, std::string>> expected = {
        {14, "watchdog: no picture for 5 s" + where},
        {39, "watchdog: no picture for 30 s" + where},
        {69, "watchdog: no picture for 60 s" + where},
        {75, "watchdog: going again after 65 s\n"},
    };
    EXPECT_EQ(lines, expected);
}

TEST(Watchdog, ShortStallsLogNothing)
{
    EXPECT_TRUE(watch(20, 5, 3).empty());
    EXPECT_TRUE(watch(20, 5, 4).empty());
    // Five silent seconds are reported, and so is their end.
    EXPECT_EQ(watch(20, 5, 5).size(), 2u);
}

TEST(Chime, WithoutSoundRomsTheChimeIsTheBell)
{
    EXPECT_TRUE(host::coin_sound({}, {1, 2}, 4).empty());
    EXPECT_TRUE(host::coin_sound({1, 2}, {}, 4).empty());
    const auto b = host::bell(44100);
    ASSERT_EQ(b.size(), 33075u * 2);
    int crossings = 0, second = 0;
    int16_t peak = 0;
    for (size_t i = 0; i < b.size() / 2; ++i) {
        ASSERT_EQ(b[2 * i], b[2 * i + 1]);
        peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(b[2 * i])));
        // The first stroke, 0.01 s to 0.10 s: its 987.77 Hz tone dominates.
        if (i > 441 && i <= 4410 && (b[2 * i - 2] < 0) != (b[2 * i] < 0))
            ++crossings;
        // The second stroke alone, 0.13 s to 0.43 s: its 1318.51 Hz tone.
        if (i > 5733 && i <= 18963 && (b[2 * i - 2] < 0) != (b[2 * i] < 0))
            ++second;
    }
    EXPECT_NEAR(crossings, 2 * 987.77 * 0.09, 6);
    EXPECT_NEAR(second, 2 * 1318.51 * 0.30, 12);
    EXPECT_GT(peak, 8000);
    EXPECT_EQ(b.back(), 0);  // released to silence
}

TEST(Chime, ShapingCutsSilenceAndFadesShortSoundsOverTheirLength)
{
    // Frame 0 silent, frame 1 starts with a loud right channel, frames 1-3
    // loud, frame 4 quiet (below 32) and frame 5 silent.
    const std::vector<int16_t> in = {0, 5, 0, 300, 300, 300, 300, 300, 20, -20, 0, 0};
    // Frames 1 to 3 remain, scaled by 2/3, 1/3 and 0.
    const std::vector<int16_t> expected = {0, 200, 100, 100, 0, 0};
    EXPECT_EQ(host::shape_chime(in), expected);
    EXPECT_TRUE(host::shape_chime({7, -7, 3, 0}).empty());
    // A last frame of exactly 32 still counts as sound.
    EXPECT_EQ(host::shape_chime({300, 300, 0, 32, 0, 0}), (std::vector<int16_t>{150, 150, 0, 0}));
    // A long sound fades over its last 220 frames only: frame 299 - k is
    // scaled by k / 220.
    const std::vector<int16_t> flat(600, 1000);
    const std::vector<int16_t> out = host::shape_chime(flat);
    ASSERT_EQ(out.size(), 600u);
    EXPECT_EQ(out[2 * 79], 1000);
    EXPECT_EQ(out[2 * 80 + 1], 995);  // 1000 x 219 / 220, truncated
    EXPECT_EQ(out[2 * 189], 500);
    EXPECT_EQ(out[2 * 299], 0);
}

TEST(Chime, WavHeader)
{
    const std::vector<int16_t> samples = {1, -1, 0x1234, -2};
    const auto wav = host::chime_wav(samples);
    const uint8_t expected[] = {'R', 'I', 'F', 'F', 44, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                16, 0, 0, 0, 1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0,
                                4, 0, 16, 0, 'd', 'a', 't', 'a', 8, 0, 0, 0,
                                1, 0, 0xFF, 0xFF, 0x34, 0x12, 0xFE, 0xFF};
    ASSERT_EQ(wav.size(), sizeof expected);
    EXPECT_EQ(std::memcmp(wav.data(), expected, sizeof expected), 0);
}

}  // namespace
