// The present pacing's decisions on an injected clock: a screen that blocks
// each present for two refreshes is learnt as 30 pictures a second on a 60 Hz
// screen, dropped again once presents come each refresh, and the screen's own
// rate is then trusted for 30 s.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/pace/present_rate.h"

namespace {

constexpr uint64_t MS = 1000000;

struct Screen {
    uint64_t now = 10000 * MS;
    std::vector<std::string> lines;
    std::vector<uint64_t> sleeps;
    host::PresentRate rate;

    explicit Screen(const char* variable = "KX3_TEST_NO_SUCH_HZ")
        : rate(
              variable, [this](const std::string& l) { lines.push_back(l); }, [this] { return now; },
              [this](uint64_t ns) { sleeps.push_back(ns); })
    {
    }

    // Presents for `seconds`, `apart_ms` apart, each present call taking `blocked_ms`.
    void present(double seconds, double apart_ms, double blocked_ms, bool paced = true, double hz = 60)
    {
        uint64_t end = now + uint64_t(seconds * 1e9);
        while (now < end) {
            uint64_t before = now + uint64_t((apart_ms - blocked_ms) * MS);
            now += uint64_t(apart_ms * MS);
            rate.note_present(before, paced, hz);
        }
    }
};

TEST(PresentRate, BlockingEveryOtherRefreshIsLearntOnTheSecondSecond)
{
    Screen s;
    s.present(1.5, 33.333, 30);
    EXPECT_EQ(s.rate.paced_rate, 0);
    EXPECT_EQ(s.rate.count, 1);  // one second wanted pacing so far
    EXPECT_TRUE(s.lines.empty());
    s.present(1.0, 33.333, 30);
    EXPECT_DOUBLE_EQ(s.rate.paced_rate, 30);
    ASSERT_EQ(s.lines.size(), 1u);
    EXPECT_EQ(s.lines[0].rfind("screen: takes 30 pictures a second, not 60 (presents ", 0), 0u) << s.lines[0];
    EXPECT_NE(s.lines[0].find(" ms apart): a picture a frame\n"), std::string::npos) << s.lines[0];

    // Presents each refresh again: pacing is dropped and the rate trusted 30 s.
    s.present(3.0, 16.667, 1);
    EXPECT_EQ(s.rate.paced_rate, 0);
    ASSERT_EQ(s.lines.size(), 2u);
    EXPECT_EQ(s.lines[1], "screen: takes a picture each refresh again (60 Hz): its rate trusted 30 s\n");
    uint64_t trusted = s.rate.trusted_until;
    EXPECT_GT(trusted, s.now + 26000 * MS);

    // Blocking again inside the 30 s: the screen's own rate still holds.
    s.present(double(trusted - s.now) / 1e9 - 0.5, 33.333, 30);
    EXPECT_EQ(s.rate.paced_rate, 0);
    EXPECT_EQ(s.lines.size(), 2u);
    // Past them it is learnt again.
    s.present(3.0, 33.333, 30);
    EXPECT_DOUBLE_EQ(s.rate.paced_rate, 30);
}

// Once paced, another rate is taken only while the presents block: slower
// pictures of a slow game leave the learnt rate alone.
TEST(PresentRate, APacedScreenTakesAnotherRateOnlyWhileItsPresentsBlock)
{
    Screen s;
    s.present(2.5, 33.333, 30);
    ASSERT_DOUBLE_EQ(s.rate.paced_rate, 30);
    s.lines.clear();
    s.present(3, 50, 1);  // every third refresh, the present returning at once
    EXPECT_DOUBLE_EQ(s.rate.paced_rate, 30);
    EXPECT_TRUE(s.lines.empty());
    s.present(3, 50, 45);  // every third refresh, the present waiting for it
    EXPECT_DOUBLE_EQ(s.rate.paced_rate, 20);
    EXPECT_EQ(s.lines, std::vector<std::string>{"screen: takes 20 pictures a second\n"});
}

// A present 250 ms or more after the last is a pause (a dragged window),
// not the screen's pace: it moves neither the interval nor the blocked time.
TEST(PresentRate, APauseIsNotAPresentInterval)
{
    for (const double gap_ms : {250.0, 2000.0}) {
        SCOPED_TRACE(gap_ms);
        Screen s;
        s.present(2.5, 33.333, 30);
        ASSERT_DOUBLE_EQ(s.rate.paced_rate, 30);
        const double interval = s.rate.interval, blocked = s.rate.present_time;
        s.present(gap_ms / 1000, gap_ms, gap_ms);  // one present, blocked all along
        EXPECT_DOUBLE_EQ(s.rate.interval, interval);
        EXPECT_DOUBLE_EQ(s.rate.present_time, blocked);
        s.present(1.5, 33.333, 30);
        EXPECT_DOUBLE_EQ(s.rate.paced_rate, 30);
        EXPECT_EQ(s.lines.size(), 1u) << s.lines.back();
    }
}

TEST(PresentRate, PresentsThatDoNotBlockAreNotPaced)
{
    // 33 ms apart because the game is slow, not the screen: the present call
    // itself returns at once.
    Screen s;
    s.present(5, 33.333, 1);
    EXPECT_EQ(s.rate.paced_rate, 0);
    EXPECT_TRUE(s.lines.empty());
}

TEST(PresentRate, WithoutVsyncThePacingEnds)
{
    Screen s;
    s.present(2.5, 33.333, 30);
    ASSERT_DOUBLE_EQ(s.rate.paced_rate, 30);
    s.present(1.5, 16.667, 1, false);
    EXPECT_EQ(s.rate.paced_rate, 0);
    EXPECT_EQ(s.lines.back(), "screen: no vsync pacing, its own rate (60 Hz) again\n");
}

TEST(PresentRate, TestScreenRateSleepsToTheNextFakeRefresh)
{
    setenv("KX3_TEST_FAKE_HZ", "50", 1);
    unsetenv("KX3_TEST_FAKE_KEEP");
    Screen s("KX3_TEST_FAKE_HZ");
    EXPECT_EQ(s.rate.test_rate, "50");
    EXPECT_FALSE(s.rate.keep);
    s.rate.sleep_after_present();  // the first refresh is now: the next is 20 ms on
    s.now += 5 * MS;
    s.rate.sleep_after_present();
    s.now += 70 * MS;  // missed three refreshes: wait for the one after
    s.rate.sleep_after_present();
    EXPECT_EQ(s.sleeps, (std::vector<uint64_t>{20 * MS, 15 * MS, 5 * MS}));
}

TEST(PresentRate, TestRateOfOneOrLessIsIgnoredAndKeepFreezesTheDecision)
{
    setenv("KX3_TEST_FAKE_HZ", "1", 1);
    setenv("KX3_TEST_FAKE_KEEP", "", 1);
    Screen s("KX3_TEST_FAKE_HZ");
    EXPECT_TRUE(s.rate.test_rate.empty());
    EXPECT_TRUE(s.rate.keep);
    s.rate.sleep_after_present();
    EXPECT_TRUE(s.sleeps.empty());
    s.present(5, 33.333, 30);
    EXPECT_EQ(s.rate.paced_rate, 0);
    unsetenv("KX3_TEST_FAKE_HZ");
    unsetenv("KX3_TEST_FAKE_KEEP");
}

TEST(PresentRate, TestFrameTimes)
{
    struct Case {
        const char* value;
        double ms, period, alternate;
    } cases[] = {
        {nullptr, 0, 0, 0}, {"", 0, 0, 0},        {"30", 30, 0, 0},         {"30,10", 30, 10, 0},
        {"30,10,50", 30, 10, 50}, {"2.5,x,7", 2.5, 0, 0}, {"nonsense", 0, 0, 0},
    };
    for (const Case& c : cases) {
        host::TestFrameMs t = host::read_test_frame_ms(c.value);
        EXPECT_EQ(t.ms, c.ms) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(t.period, c.period);
        EXPECT_EQ(t.alternate_ms, c.alternate);
    }
}

}  // namespace
