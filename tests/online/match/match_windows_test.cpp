// Two copies of the whole program in real windows (the X server of the run,
// SDL's software renderer, the CPU's 3D, dummy sound) playing a match by
// address on loopback, --host and --join, on the demo sets with the
// free-play notice laid in. Input scripts press each side's Start at its own
// frame, so each side shows the versus card, the "PRESS" banner, the host the
// "WAITING FOR" banner, and both the players' names on the HUD; the program
// takes a window picture of each a moment after it first shows
// (KX3_TEST_ONLINE_SHOTS). The guest leaves at its frame limit; the host puts
// the player's own memory back and reopens the menu on the Online page. The
// pictures are copied to the build tree's "online_match_shots" folder, where
// a person looks at them: the game behind the cards moves with the timing of
// the run, so they are not compared with kept pictures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/temp_folder.h"
#include "network/adapter/kx3_demo_board.h"
#include "online/program_copy.h"
#include "support/read_file.h"

extern char** environ;

namespace {

using kxtest::online_sets;
using kxtest::read_file;

// One copy of the program: its own data folder, which is also its working
// folder, so its pictures land in the data folder's "build".
struct Copy {
    std::string name;
    kxtest::TempFolder data;
    pid_t pid = -1;
    int status = -1;
    std::string log;

    Copy(std::string name_, const std::string& script) : name(std::move(name_))
    {
        // The 3D drawn at 1x: each copy has about one core, and a picture
        // at 2x on the CPU takes most of a frame's time.
        std::ofstream(data / "settings.ini") << "online_name = " << name << "\nscale = 1\n";
        std::ofstream(data / "script.txt") << script;
        std::filesystem::create_directory(data / "build");
    }

    void start(const std::vector<std::string>& args, const std::vector<std::string>& env)
    {
        // A real window on the run's X server, drawn by SDL's software
        // renderer and the CPU's 3D: no GPU driver in the way.
        std::vector<std::string> all = {"SDL_AUDIO_DRIVER=dummy", "SDL_RENDER_DRIVER=software", "KX3_3D=cpu",
                                         "KX3_WINDOW=800x600", "KX3_TEST_ONLINE_SHOTS=1"};
        all.insert(all.end(), env.begin(), env.end());
        all.push_back("KX3_SCRIPT=" + (data / "script.txt"));
        pid = kxtest::start_program(args, std::move(all), data.path.string(), data.path.string());
    }

    std::string current_log() const { return read_file(data / "log.txt") + read_file(data / "stderr.txt"); }

    // Waits until the running copy's log holds `text`; false when the copy
    // ended first or the time ran out.
    bool wait_for_log(const std::string& text, int seconds)
    {
        for (int i = 0; i < seconds * 10; ++i) {
            if (current_log().find(text) != std::string::npos)
                return true;
            if (pid < 0 || waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return false;
            }
            usleep(100000);
        }
        return false;
    }

    // Waits for the copy's end; a copy still running after `seconds` is asked
    // to quit as the window's close does (SIGTERM becomes SDL's quit event).
    void finish(int seconds)
    {
        for (int i = 0; pid > 0 && i < seconds * 10; ++i) {
            if (waitpid(pid, &status, WNOHANG) == pid)
                pid = -1;
            else
                usleep(100000);
        }
        if (pid > 0) {
            kill(pid, SIGTERM);
            for (int i = 0; pid > 0 && i < 300; ++i) {
                if (waitpid(pid, &status, WNOHANG) == pid)
                    pid = -1;
                else
                    usleep(100000);
            }
        }
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            pid = -1;
        }
        log = current_log();
    }

    ~Copy()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    bool says(const std::string& text) const { return log.find(text) != std::string::npos; }

    // The hash in the first log line that starts with `prefix`, up to ")".
    std::string hash_after(const std::string& prefix) const
    {
        const size_t at = log.find(prefix);
        if (at == std::string::npos)
            return "";
        const size_t from = at + prefix.size();
        return log.substr(from, log.find(')', from) - from);
    }

    // The picture's PNG header: the width and height it was written with.
    bool picture(const std::string& shot, int& w, int& h) const
    {
        const std::string file = (data / "build") + "/online_" + shot + ".png";
        const std::string png = read_file(file);
        if (png.size() < 24 || png.compare(1, 3, "PNG") != 0)
            return false;
        auto be = [&png](size_t at) {
            return int((uint8_t(png[at]) << 24) | (uint8_t(png[at + 1]) << 16) | (uint8_t(png[at + 2]) << 8) |
                       uint8_t(png[at + 3]));
        };
        w = be(16);
        h = be(20);
        std::filesystem::create_directories(KX3_SHOTS_DIR);
        std::filesystem::copy_file(file,
                                   std::filesystem::path(KX3_SHOTS_DIR) / (name + "_" + shot + ".png"),
                                   std::filesystem::copy_options::overwrite_existing);
        return true;
    }
};

TEST(MatchInWindows, CardsBannersAndHudNamesShowAndThePlayerIsBackAfterwards)
{
    // A match's frames count from the versus boot's 960; the menu stands
    // open, holding the game, from pass 60 until the match starts. The host
    // presses Start at 1500, the guest at 1800.
    Copy host("HOSTY", "1500 press p1.start 8\n");
    Copy guest("GUESTY", "1800 press p1.start 8\n");
    // The host player's battery-backed memory holds a pattern of its own,
    // which the match's memory does not.
    {
        std::string backup(131072, '\0');
        for (size_t i = 0; i < backup.size(); ++i)
            backup[i] = char(i * 7 + 3);
        std::ofstream(host.data / "backup", std::ios::binary) << backup;
    }
    host.start({"--roms", online_sets(), "--host", "--port", "17731"}, {});
    ASSERT_TRUE(host.wait_for_log("online: hosting by address from the command line", 240))
        << host.current_log();
    guest.start({"--roms", online_sets(), "--join", "127.0.0.1:17731"}, {"KX3_QUIT_AFTER=2300"});
    guest.finish(300);
    // The host's menu reopens after the match and holds the game; it quits
    // once its last picture is taken.
    host.wait_for_log("(test) the online picture: build/online_after.png", 60);
    host.finish(2);
    SCOPED_TRACE("host:\n" + host.log + "\nguest:\n" + guest.log);
    ASSERT_EQ(guest.status, 0);
    ASSERT_TRUE(WIFEXITED(host.status) && WEXITSTATUS(host.status) == 0) << host.status;

    EXPECT_TRUE(guest.says("online: joining 127.0.0.x"));
    EXPECT_TRUE(guest.says(" from the command line\n"));
    for (const Copy* c : {&host, &guest}) {
        EXPECT_TRUE(c->says("online: to press Start: this player (the match's start)")) << c->name;
        EXPECT_TRUE(c->says("online: to press Start: no one")) << c->name;
    }
    EXPECT_TRUE(host.says("online: to press Start: the other (the match's start)"));

    struct Shot {
        const Copy* copy;
        const char* name;
    };
    const Shot shots[] = {{&host, "versus"}, {&host, "banner_1"}, {&host, "banner_2"}, {&host, "hud"},
                          {&host, "after"},  {&guest, "versus"},  {&guest, "banner_1"}, {&guest, "hud"}};
    for (const Shot& s : shots) {
        SCOPED_TRACE(s.copy->name + " " + s.name);
        EXPECT_TRUE(s.copy->says(std::string("(test) the online picture: build/online_") + s.name + ".png"));
        int w = 0, h = 0;
        ASSERT_TRUE(s.copy->picture(s.name, w, h));
        EXPECT_EQ(w, 800);
        EXPECT_EQ(h, 600);
    }

    // The guest left; the host went back to playing alone on its own memory.
    EXPECT_TRUE(host.says(" s: GUESTY left the match.\n"));
    EXPECT_TRUE(host.says("; back to playing alone\n"));
    const std::string own = host.hash_after("online: the player's own memory set aside for the match (");
    const std::string match = host.hash_after("; the match's (");
    const std::string back = host.hash_after("online: the player's own memory back on the board (");
    EXPECT_EQ(own.size(), 16u);
    EXPECT_EQ(back, own);
    EXPECT_NE(match, own) << "the match ran on memory of its own";
}

}  // namespace
