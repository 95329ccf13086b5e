// Three copies of the whole program in one Rooms 2 room at the stand-in
// lobby, each in a window of its own on the X server: the creator at the
// table, a member called from the line by the ready check, and a member
// waiting behind it. Each copy's story recorder pictures its room page after
// every change of what the room shows; the pictures of the room with both
// members in line land in the build tree for a person to look at, and each
// copy's log says what its room page showed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/temp_folder.h"
#include "network/adapter/kx3_demo_board.h"
#include "online/program_copy.h"
#include "support/read_file.h"
#include "online/stand_in/stand_in_lobby.h"

extern char** environ;

namespace {

using kxtest::online_sets;
using kxtest::read_file;

// One copy of the program in a window, with its own data folder (also its
// working folder, where its pictures go under build/).
struct Copy {
    kxtest::TempFolder data;
    pid_t pid = -1;

    // Smooth motion off: the room pages are what is looked at here, and the
    // in-between pictures of three copies took a fifth of the run's CPU from
    // the runners beside it.
    Copy(const std::string& name, const std::string& lobby)
    {
        std::filesystem::create_directories(data / "build");
        std::ofstream(data / "settings.ini") << "online_name = " << name << "\n"
                                             << "online_lobby = " << lobby << "\n"
                                             << "online_stun = 127.0.0.1\n"
                                             << "language = en\n"
                                             << "smooth_motion = 0\n";
    }
    ~Copy()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    void start(std::vector<std::string> env)
    {
        // SDL's software renderer and the CPU's 3D: a GPU driver on a
        // software rasteriser gains memory maps frame by frame.
        std::vector<std::string> all = {"SDL_AUDIO_DRIVER=dummy", "SDL_RENDER_DRIVER=software", "KX3_3D=cpu",
                                         "KX3_WINDOW=1280x720"};
        all.insert(all.end(), env.begin(), env.end());
        pid = kxtest::start_program({"--roms", online_sets()}, std::move(all), data.path.string(), data.path.string());
    }

    std::string log() const { return read_file(data / "log.txt") + read_file(data / "stderr.txt"); }

    int wait()
    {
        int status = 0;
        if (pid > 0)
            waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // A story the recorder made: its name and the room's last status line
    // before it (empty when there was none).
    struct Story {
        std::string name, status;
    };
    // Waits for the first story the recorder began once the room's line held
    // two members: it pictured the room page after the last member came, as
    // the state the room then stays in.
    Story story_with_two_in_line(int seconds)
    {
        Story story;
        wait_for_log_where(
            [&](const std::string& text) {
                const std::string mark = "(test) story: ";
                for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
                    const size_t end = text.find('\n', at);
                    if (end == std::string::npos)
                        return false;
                    // "NAME [PHASE|PLACE|MEMBERS IN LINE|...]" in a room, eight
                    // fields; outside one "NAME [out|...]", four.
                    const std::string entry = text.substr(at + mark.size(), end - at - mark.size());
                    const size_t open = entry.find(" [");
                    if (open == std::string::npos)
                        continue;
                    std::vector<std::string> fields;
                    std::stringstream sig(entry.substr(open + 2));
                    for (std::string f; std::getline(sig, f, '|');)
                        fields.push_back(f);
                    if (fields.size() != 8 || fields[2] != "2")
                        continue;
                    story.name = entry.substr(0, open);
                    const size_t line = text.rfind("Rooms 2: room ", at);
                    if (line != std::string::npos)
                        story.status = text.substr(line, text.find('\n', line) - line);
                    return true;
                }
                return false;
            },
            seconds);
        return story;
    }
    template <class Found>
    bool wait_for_log_where(Found found, int seconds)
    {
        for (int i = 0; i < seconds * 10; ++i) {
            if (found(log()))
                return true;
            usleep(100000);
        }
        return false;
    }
    // Ends the copy as a window's close would (SDL makes SIGTERM a quit).
    int quit()
    {
        if (pid > 0)
            kill(pid, SIGTERM);
        return wait();
    }
    // Copies the story's picture of the room page to the build tree.
    bool keep_picture(const Story& story, const std::string& as) const
    {
        std::error_code ec;
        std::filesystem::create_directories(KX3_SHOTS_DIR, ec);
        return !story.name.empty() &&
               std::filesystem::copy_file(data / ("build/" + story.name + "_page.png"),
                                          std::string(KX3_SHOTS_DIR) + "/" + as + ".png",
                                          std::filesystem::copy_options::overwrite_existing, ec);
    }
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Room2Copies, OwnerCalledAndWaitingMembersSeeTheirRoomPages)
{
    kxtest::StandInLobby lobby;
    ASSERT_TRUE(lobby.up());
    // Seats are offered by ready check; once the room is made the lobby's
    // clock stops, so a call stays open while the pictures are taken.
    ASSERT_TRUE(lobby.configure("{\"room2_ready_check\":true}"));
    ASSERT_TRUE(lobby.next_codes({"KXQ4M7"}));
    const std::string room = "Rooms 2: room KXQ-4M7: ";

    // Each copy starts once the one before it has found its place, so the
    // copies' boots do not share the machine and the line's order is known.
    Copy ana("ANA", lobby.base_url()), bo("BO", lobby.base_url()), cy("CY", lobby.base_url());
    ana.start({"KX3_ROOM2_CREATE=1", "KX3_TEST_STORY=1"});
    ASSERT_TRUE(ana.wait_for_log_where([&](const std::string& t) { return has(t, room); }, 240)) << ana.log();
    ASSERT_TRUE(lobby.set_clock(0));
    bo.start({"KX3_ROOM2_ENTER=KXQ4M7", "KX3_TEST_STORY=1"});
    ASSERT_TRUE(bo.wait_for_log_where([&](const std::string& t) { return has(t, "getting ready\n"); }, 240))
        << bo.log();
    cy.start({"KX3_ROOM2_ENTER=KXQ4M7", "KX3_TEST_STORY=1"});

    const Copy::Story line = cy.story_with_two_in_line(240);
    EXPECT_EQ(line.status,
              room + "WAITING ANA vs -, streak 0 (a), match 0; line [BO,CY]; this player in line, 2 of 2, 1 in line "
                     "getting ready")
        << cy.log();
    const Copy::Story called = bo.story_with_two_in_line(240);
    EXPECT_EQ(called.status,
              room + "WAITING ANA vs -, streak 0 (a), match 0; line [BO,CY]; this player in line, 1 of 2, getting "
                     "ready")
        << bo.log();
    const Copy::Story owner = ana.story_with_two_in_line(240);
    EXPECT_EQ(owner.status,
              room + "WAITING ANA vs -, streak 0 (a), match 0; line [BO,CY]; this player at the table, side a, 1 in "
                     "line getting ready")
        << ana.log();

    for (Copy* c : {&cy, &bo, &ana})
        EXPECT_EQ(c->quit(), 0) << c->log();
    EXPECT_TRUE(ana.keep_picture(owner, "room2-copies-owner"));
    EXPECT_TRUE(bo.keep_picture(called, "room2-copies-called"));
    EXPECT_TRUE(cy.keep_picture(line, "room2-copies-line"));
}

}  // namespace
