// Two copies of the whole program in one Rooms 2 room at the stand-in lobby,
// hidden and offscreen: the member in line is called by the ready check and
// answers it with the Start key (a key press the loop turns into the ready
// answer); the creator's test story sees the room, and once the two play the
// test hands the creator the room steps, which run through the online
// controller, each logged with what it did, ending with the room closed for
// both.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "host/app_runner.h"
#include "host/temp_folder.h"
#include "online/program_copy.h"
#include "online/stand_in/stand_in_lobby.h"

namespace {

using kxtest::read_file;

// One copy with a data folder of its own, also its working folder.
struct Member {
    kxtest::TempFolder data;
    pid_t pid = -1;

    Member(const std::string& name, const std::string& lobby)
    {
        std::ofstream(data / "settings.ini") << "online_name = " << name << "\nonline_lobby = " << lobby
                                             << "\nonline_stun = 127.0.0.1\nlanguage = en\n";
    }
    ~Member() { quit(); }
    void start(const std::vector<std::string>& env)
    {
        pid = kxtest::start_program({"--roms", kxtest::online_sets()}, kxtest::offscreen_env(env),
                                    data.path.string(), data.path.string());
    }
    std::string log() const { return read_file(data / "log.txt") + read_file(data / "stderr.txt"); }
    bool wait_for(const std::string& text, int seconds) const
    {
        for (int i = 0; i < seconds * 10; ++i) {
            if (log().find(text) != std::string::npos)
                return true;
            usleep(100000);
        }
        return false;
    }
    // As a window's close would (SDL makes SIGTERM a quit); the exit status.
    int quit()
    {
        if (pid <= 0)
            return -1;
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return kxtest::exit_status(status);
    }
    bool says(const std::string& text) const { return log().find(text) != std::string::npos; }
};

TEST(Room2Story, StartAnswersTheReadyCheckAndTheRoomStepsSayWhatTheyDid)
{
    kxtest::StandInLobby lobby;
    ASSERT_TRUE(lobby.up());
    // Seats are offered by ready check; once the room is made the lobby's
    // clock stops, so the call stays open until the Start key answers it.
    ASSERT_TRUE(lobby.configure("{\"room2_ready_check\":true}"));
    ASSERT_TRUE(lobby.next_codes({"KXR7M2"}));

    // A timed step at the first pass, long before pass 60 makes the room; the
    // room steps come from a file the test writes once the two play.
    Member ana("ANA", lobby.base_url()), bo("BO", lobby.base_url());
    const std::string steps = ana.data / "steps.txt";
    ana.start({"KX3_ROOM2_CREATE=1", "KX3_TEST_STORY=1", "KX3_TEST_STORY_AT=0.5:readyon",
               "KX3_TEST_STEP_FILE=" + steps});
    ASSERT_TRUE(ana.wait_for("Rooms 2: room KXR-7M2: ", 240)) << ana.log();
    ASSERT_TRUE(lobby.set_clock(0));
    // The member presses its Start key every 2 s; the one that comes while
    // the ready check counts down answers it.
    std::string presses;
    for (int s = 10; s <= 230; s += 2)
        presses += (presses.empty() ? "" : ",") + std::to_string(s) + ":key:1";
    bo.start({"KX3_ROOM2_ENTER=KXR7M2", "KX3_TEST_STORY_AT=" + presses});

    EXPECT_TRUE(bo.wait_for("online: Rooms 2: Start pressed (keyboard): ready\n", 240)) << bo.log();
    EXPECT_TRUE(bo.says("Rooms 2: ready (Start pressed, ")) << bo.log();
    // The two at the table play their match, and the creator's recorder has
    // pictured that room before the steps change it.
    ASSERT_TRUE(ana.wait_for("Rooms 2: room KXR-7M2: PLAYING ANA vs BO", 120)) << ana.log();
    ASSERT_TRUE(ana.wait_for(" [PLAYING|0|", 60)) << ana.log();
    // Two seconds apart, as a person would give them, each once the one
    // before has run.
    bool first = true;
    for (const char* step : {"readyoff", "readyon", "leaveline", "joinline", "closeroom", "leave"}) {
        if (!first)
            usleep(2000000);
        first = false;
        std::ofstream(steps, std::ios::app) << step << "\n";
        // Every room step says what it did, in brackets after its name.
        ASSERT_TRUE(ana.wait_for(std::string("(test) story step: ") + step + " (", 60)) << ana.log();
    }
    EXPECT_TRUE(bo.wait_for("Rooms 2: out of room KXR-7M2: closed", 60)) << bo.log();
    const std::string a = ana.log();
    for (const char* line : {
             "(test) story at 0.5 s: readyon (nothing done: not in a Rooms 2 room)\n",
             "(test) story step: readyoff (done: READY off (AWAY))\n",
             "(test) story step: readyon (done: READY on)\n",
             "(test) story step: leaveline (done: asked to leave the line and watch)\n",
             "(test) story step: joinline (done: asked for a place in the line)\n",
             "(test) story step: closeroom (done: the room closed)\n",
             "(test) story step: leave (nothing done: not in a Rooms 2 room)\n",
             "Rooms 2: READY: off (AWAY)",
             "Rooms 2: closed room KXR-7M2",
         })
        EXPECT_NE(a.find(line), std::string::npos) << line << "\n" << a;
    // The story recorder saw the room: a story whose signature is a room's
    // (the table's phase, this member at the table, the room open at its end).
    EXPECT_TRUE(std::regex_search(a, std::regex("\\(test\\) story: story_[0-9]{3}_[0-9. ]+s \\[[A-Z]+\\|0\\|[^\\]]*\\|1\\]\n")))
        << a;
    EXPECT_EQ(ana.quit(), 0) << ana.log();
    EXPECT_EQ(bo.quit(), 0) << bo.log();
}

}  // namespace
