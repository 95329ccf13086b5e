// Two copies of the whole program on one machine (see program_copy.h)
// playing a match by address on loopback (--host and --join). Each side's log
// says how the match went: its start, the last match's record ("the match with
// NAME ended after N s: REASON") and the way back to playing alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "online/program_copy.h"

namespace {

using kxtest::ProgramCopy;

struct Pair {
    explicit Pair(const std::string& guest_settings = "") : guest("online_name = GUESTY\n" + guest_settings) {}
    ProgramCopy host{"online_name = HOSTY\n"};
    ProgramCopy guest;
};

// Runs a pair on `port`: the host until `host_frames`, the guest until
// `guest_frames` (frames shown; a match's start sets the count to the
// versus boot's 960).
// A pair that never gets to a match ends on `host_end` / `guest_end` instead
// of the way back from one.
struct Ends {
    std::string host = "; back to playing alone\n";
    std::string guest = "; back to playing alone\n";
};

void play(Pair& p, int port, long host_frames, long guest_frames, std::vector<std::string> host_env = {},
          std::vector<std::string> guest_env = {}, const Ends& ends = {})
{
    host_env.push_back("KX3_QUIT_AFTER=" + std::to_string(host_frames));
    guest_env.push_back("KX3_QUIT_AFTER=" + std::to_string(guest_frames));
    p.host.start({"--roms", kxtest::online_sets(), "--host", "--port", std::to_string(port)}, host_env);
    // The guest's time to connect runs from its start: it starts once the
    // host's main loop runs (its first picture), so a slow start-up of the
    // host's window does not count against it.
    EXPECT_TRUE(p.host.wait_for_log("first picture", 180));
    p.guest.start({"--roms", kxtest::online_sets(), "--join", "127.0.0.1:" + std::to_string(port)}, guest_env);
    EXPECT_EQ(p.guest.finish(1, ends.guest), 0);
    EXPECT_EQ(p.host.finish(1, ends.host), 0);
    // Both shut down in order, whichever way their run ended.
    EXPECT_TRUE(p.host.says("quit after ")) << p.host.log;
    EXPECT_TRUE(p.guest.says("quit after ")) << p.guest.log;
}

TEST(MatchByAddress, StartsAndEndsWhenTheGuestQuits)
{
    Pair p;
    play(p, 17711, 2400, 1500);
    SCOPED_TRACE("host:\n" + p.host.log + "\nguest:\n" + p.guest.log);
    EXPECT_TRUE(p.host.says("online: hosting on UDP port 17711"));
    EXPECT_TRUE(p.guest.says("online: joining 127.0.0.x, port 17711"));
    for (const ProgramCopy* c : {&p.host, &p.guest}) {
        EXPECT_TRUE(c->says("online: this match: This match: Stage select on"));
        EXPECT_TRUE(c->says("online: Playing "));
    }
    EXPECT_TRUE(p.host.says("online: Playing GUESTY: press Start"));
    EXPECT_TRUE(p.guest.says("online: Playing HOSTY: press Start"));
    // The guest left at its frame limit; the host learnt it from the quit.
    EXPECT_TRUE(p.guest.says("online: the match with HOSTY ended after "));
    EXPECT_TRUE(p.guest.says(" s: You left the match."));
    EXPECT_TRUE(p.host.says(" s: GUESTY left the match.\n"));
    EXPECT_TRUE(p.host.says("online: the match ended at frame "));
    EXPECT_TRUE(p.host.says("; back to playing alone"));
}

TEST(MatchByAddress, DifferentMatchOptionsRefuseTheGuestWithTheReason)
{
    // The marker keeps the settings read from turning the stage select on.
    Pair p("online_stage_select = 0\nonline_stage_select_on = 1\n");
    play(p, 17712, 900, 900, {}, {}, {.host = "refused a player", .guest = "stage select on (Online > Settings)"});
    SCOPED_TRACE("host:\n" + p.host.log + "\nguest:\n" + p.guest.log);
    EXPECT_TRUE(p.guest.says("online: Your opponent has stage select on (Online > Settings)"));
    EXPECT_TRUE(p.host.says("refused a player"));
    EXPECT_FALSE(p.host.says("online: Playing "));
    EXPECT_FALSE(p.guest.says("online: Playing "));
}

TEST(MatchByAddress, AForcedDesyncEndsTheMatchOnBothSides)
{
    Pair p;
    play(p, 17713, 4000, 4000, {"KX3_TEST_DESYNC_AT=300"});
    SCOPED_TRACE("host:\n" + p.host.log + "\nguest:\n" + p.guest.log);
    EXPECT_TRUE(p.host.says("online: (test) this session's desync check out of step from frame 300"));
    // Both sides compare the hashes of frame 360 (the first checked frame
    // after 300). A side that finds the difference ends at once and sends
    // nothing more, so the other one finds it too only when the first side's
    // hash reached it before that; otherwise it hears silence.
    const bool host_found = p.host.says(" s: The match went out of step.");
    const bool guest_found = p.guest.says(" s: The match went out of step.");
    EXPECT_TRUE(host_found || guest_found);
    for (const ProgramCopy* c : {&p.host, &p.guest})
        EXPECT_TRUE(c->says("The match went out of step (a desync) at frame 360.") ||
                    c->says("'s game stopped answering."));
    EXPECT_TRUE(p.guest.says("online: the match ended at frame "));
}

// During online play the sound thread plays the match's sound to the real
// clock, and P and F3 do nothing: the guest presses both in the match (its
// frames from 960 on are the match's) and the match goes on to the guest's
// frame limit with no restart of its game.
TEST(MatchByAddress, TheMatchsSoundAndNoPauseOrRestartKeys)
{
    Pair p;
    play(p, 17715, 2400, 1500, {}, {"KX3_KEYS=P@1200,F3@1260"});
    SCOPED_TRACE("host:\n" + p.host.log + "\nguest:\n" + p.guest.log);
    EXPECT_TRUE(p.guest.says(" s: You left the match."));
    const size_t playing = p.guest.log.find("online: Playing HOSTY");
    ASSERT_NE(playing, std::string::npos);
    EXPECT_EQ(p.guest.log.find("restart", playing), std::string::npos);
    for (const ProgramCopy* c : {&p.host, &p.guest})
        EXPECT_TRUE(c->says("the match's sound: the sound thread plays it to the real clock\n"));
    EXPECT_TRUE(p.host.says("the match's sound: over, the frames' sound again\n"));
}

TEST(MatchByAddress, RidesOutDroppedPacketsAndAddedLag)
{
    Pair p;
    // Both ways dead from 4 s to 7 s after the guest's session starts (under
    // the 8 s that count as lost), and 40 ms more each way from the host.
    play(p, 17714, 2800, 2000, {"KX3_NET_LAG=40,5,0,30,0,0"}, {"KX3_TEST_NET_DROP=4,3"});
    SCOPED_TRACE("host:\n" + p.host.log + "\nguest:\n" + p.guest.log);
    EXPECT_TRUE(p.guest.says("online: (test) this session's packets dropped from 4 s for 3 s, each way"));
    EXPECT_TRUE(p.host.says("online: (test) packets sent 40 ms late"));
    EXPECT_TRUE(p.host.says("online: Playing GUESTY: press Start"));
    // The match came through the silence and ended only when the guest left.
    EXPECT_TRUE(p.guest.says(" s: You left the match."));
    EXPECT_TRUE(p.host.says(" s: GUESTY left the match.\n"));
    EXPECT_FALSE(p.host.says("stopped answering"));
}

}  // namespace
