// Three copies of the whole program (see program_copy.h) through the stand-in
// lobby on loopback, as players meet on the Internet: one hosts a room by
// code, a second joins by that code and they play a short match, and a third
// watches the match with the room's watch code. Started by the program's test
// switches at pass 60.
//
// A match's boot runs inside the session's connect and silence limits, which
// stay as they are; on a loaded machine the test gives the copies room only
// in its own waits and in the order it starts them: the guest only once the
// host's room is open, and the watcher only once the match is under way, so
// the watcher's start-up never competes with the players' boots.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "online/program_copy.h"
#include "online/stand_in/stand_in_lobby.h"
#include "support/strict.h"

namespace {

using kxtest::ProgramCopy;
using kxtest::StandInLobby;

// The room code and the watch code the lobby hands out, and as players type
// them.
constexpr const char* ROOM = "KPT4M7";
constexpr const char* ROOM_TYPED = "KPT-4M7";
constexpr const char* WATCH = "QX7KMP";
constexpr const char* WATCH_TYPED = "QX7-KMP";

// The guest leaves the match at this frame count: the match's start sets the
// count to the versus boot's 960, so this is 600 frames of match.
constexpr long VERSUS_BOOT_FRAMES = 960;
constexpr long GUEST_FRAMES = VERSUS_BOOT_FRAMES + 600;

// Generous waits of the test's own: three copies and the lobby share two
// loaded cores, and each wait ends as soon as its line comes.
constexpr int START_WAIT_S = 300;

std::string settings_for(const StandInLobby& lobby, const std::string& name)
{
    return "online_name = " + name + "\nonline_lobby = " + lobby.base_url() + "\nonline_stun = 127.0.0.1\n";
}

void start(ProgramCopy& c, long frames, const std::string& switch_env)
{
    c.start({"--roms", kxtest::online_sets()}, {switch_env, "KX3_QUIT_AFTER=" + std::to_string(frames)});
}

std::string logs(const ProgramCopy& host, const ProgramCopy& guest, const ProgramCopy& watcher)
{
    auto of = [](const ProgramCopy& c) { return c.pid > 0 ? c.log_so_far() : c.log; };
    return "host:\n" + of(host) + "\nguest:\n" + of(guest) + "\nwatcher:\n" + of(watcher);
}

// The frame number in the first "<prefix><number>" of `log`; -1 when none.
long number_after(const std::string& log, const std::string& prefix)
{
    const size_t at = log.find(prefix);
    return at == std::string::npos ? -1 : std::strtol(log.c_str() + at + prefix.size(), nullptr, 10);
}

TEST(CodeMatchCopies, TwoPlayMatchByCodeAndAThirdWatchesIt)
{
    KX_NEED(kxtest::program_on_path("python3"), "python3 (for the stand-in lobby) is not on PATH");
    StandInLobby lobby;
    ASSERT_TRUE(lobby.up()) << "the stand-in lobby didn't start (python3 with aiohttp)";
    ASSERT_TRUE(lobby.next_codes({ROOM, WATCH}));

    ProgramCopy host(settings_for(lobby, "HOSTY"));
    ProgramCopy guest(settings_for(lobby, "GUESTY"));
    ProgramCopy watcher(settings_for(lobby, "WATCHY"));
    start(host, 1000000, "KX3_HOST_ROOM=1");
    const std::string open = std::string("online: room ") + ROOM_TYPED + " open: waiting for a player";
    ASSERT_TRUE(host.wait_for_log(open, START_WAIT_S)) << host.log_so_far();

    start(guest, GUEST_FRAMES, std::string("KX3_JOIN_CODE=") + ROOM_TYPED);
    const std::string watchable = std::string("online: this match may be watched: watch code ") + WATCH_TYPED;
    // A guest refused (no such room, or a code it couldn't use) stays on its
    // page: the wait ends there at once instead of running out.
    bool met = false;
    for (int i = 0; i < START_WAIT_S * 10 && !met; ++i) {
        met = host.log_so_far().find(watchable) != std::string::npos;
        const std::string g = met ? "" : guest.log_so_far();
        if (!met && (guest.ended() || g.find("online: There's no room ") != std::string::npos ||
                     g.find("online: (test) ") != std::string::npos))
            break;
        usleep(100000);
    }
    ASSERT_TRUE(met) << logs(host, guest, watcher);

    // The watcher's frame limit never comes: it ends when it has seen the
    // match to its end.
    start(watcher, 1000000, std::string("KX3_WATCH_CODE=") + WATCH_TYPED);
    const std::string over = std::string("online: watching ") + WATCH_TYPED + ": The match is over.";
    EXPECT_EQ(guest.finish(), 0);
    EXPECT_EQ(host.finish(), 0);
    // The watcher's end: the match over, its replay done; then it is asked
    // to quit as a player closing the window would.
    EXPECT_TRUE(watcher.wait_for_log(over, START_WAIT_S)) << logs(host, guest, watcher);
    watcher.ask_to_quit();
    EXPECT_EQ(watcher.wait(), 0);
    SCOPED_TRACE(logs(host, guest, watcher));

    // The two met through the lobby by the code and played until the guest
    // left at its frame limit.
    EXPECT_TRUE(guest.says(std::string("online: joining room ") + ROOM_TYPED)) << "no join by code";
    EXPECT_TRUE(host.says("online: Playing GUESTY: press Start"));
    EXPECT_TRUE(guest.says("online: Playing HOSTY: press Start"));
    EXPECT_TRUE(guest.says(" s: You left the match."));
    EXPECT_TRUE(host.says(" s: GUESTY left the match.\n"));
    EXPECT_FALSE(host.says("out of step"));
    EXPECT_FALSE(guest.says("out of step"));
    // The host's match ran on after the guest's last frame; a difference
    // between the two sides' game states (checked by the session every 120
    // frames) would have ended it "out of step".
    EXPECT_GE(number_after(host.log, "online: the match ended at frame "), GUEST_FRAMES);

    // The watcher took the match up from the lobby under the watch code and
    // replayed it to its end, its states checked against the host's hashes
    // on the way (a difference ends watching "out of step").
    EXPECT_TRUE(watcher.says(std::string("online: watching ") + WATCH_TYPED + "\n"));
    EXPECT_TRUE(watcher.says("online: watching HOSTY vs GUESTY ("));
    EXPECT_TRUE(watcher.says(over));
    EXPECT_FALSE(watcher.says("out of step"));
    EXPECT_FALSE(watcher.says("From the start again"));
    // Its last status line: every frame the lobby had replayed, and the
    // players' hashes along the way (one each 120 frames) matched its own.
    const size_t last = watcher.log.rfind("online: watching: frame ");
    ASSERT_NE(last, std::string::npos) << "no status line of a replay caught up";
    const std::string status = watcher.log.substr(last, watcher.log.find('\n', last) - last);
    unsigned played = 0, total = 0, matched = 0, unseen = 0;
    ASSERT_EQ(std::sscanf(status.c_str(),
                          "online: watching: frame %u of the lobby's %u, %*f s behind, %u of the players' hashes "
                          "matched, %*d watching, %u frames run unseen",
                          &played, &total, &matched, &unseen), 4) << status;
    EXPECT_GE(played, 480u) << status;
    EXPECT_EQ(played, total) << status;
    EXPECT_GE(matched, 4u) << status;
    // The watcher's frame count went on from the versus boot's by the frames
    // it showed (those it ran unseen to catch up left out; a few may show
    // before the replay's start is taken up, more on a loaded machine).
    const long shown = long(played) - long(unseen);
    EXPECT_NEAR(number_after(watcher.log, "online: the match ended at frame ") - VERSUS_BOOT_FRAMES, shown, 30)
        << status;
    // The sound thread played the match's sound, the players' and the
    // watcher's; the host's and the watcher's went back to the frames at the
    // match's end (the guest quit in the match).
    for (const ProgramCopy* c : {&host, &guest, &watcher})
        EXPECT_TRUE(c->says("the match's sound: the sound thread plays it to the real clock\n"));
    EXPECT_TRUE(host.says("the match's sound: over, the frames' sound again\n"));
    EXPECT_TRUE(watcher.says("the match's sound: over, the frames' sound again\n"));
    // The frames the host fed to the lobby. (Its mark of the match's end
    // comes with a last push sent without waiting for an answer: not looked
    // at here; the watcher above found the end either way.)
    const kxnet::json::Value fed = lobby.watch(std::string("{\"w\":\"") + WATCH + "\"}");
    EXPECT_GE(fed["frames"].number, 480) << "frames the host fed to the lobby";
}

}  // namespace
