// Two copies of the whole program on one machine, hidden, offscreen, with
// SDL's dummy sound, playing a match by address on loopback (--host and
// --join) on the demo sets with the game's free-play notice laid in (a
// match's boot needs it). Each side's log says how the match went: its start, the last match's
// record ("the match with NAME ended after N s: REASON") and the way back to
// playing alone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/temp_folder.h"
#include "network/kx3_demo_board.h"

extern char** environ;

namespace {

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One copy of the program with its own data folder and settings.
struct Copy {
    kxtest::TempFolder data;
    pid_t pid = -1;
    std::string log;

    Copy(const std::string& name, const std::string& more_settings)
    {
        std::ofstream(data / "settings.ini") << "online_name = " << name << "\n" << more_settings;
    }

    void start(const std::vector<std::string>& args, const std::vector<std::string>& env)
    {
        std::vector<std::string> argv_text = {KX3DAZURA_PATH};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<std::string> env_text;
        for (char** e = environ; *e; ++e)
            env_text.push_back(*e);
        // SDL's offscreen window and its software renderer with the CPU's
        // 3D: no X server, and no Vulkan driver whose mapped allocations pile
        // up frame by frame on a software GPU until the process runs out of
        // memory maps.
        for (const char* e : {"KX3_HIDDEN=1", "SDL_AUDIO_DRIVER=dummy", "KX3_TEST_NO_PICTURES=1",
                              "SDL_VIDEO_DRIVER=offscreen", "SDL_RENDER_DRIVER=software", "KX3_3D=cpu"})
            env_text.push_back(e);
        env_text.insert(env_text.end(), env.begin(), env.end());
        env_text.push_back("KX3_DATA=" + data.path.string());
        std::vector<char*> argv, envp;
        for (std::string& a : argv_text)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : env_text)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, (data / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, (data / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            ADD_FAILURE() << "couldn't start " << argv[0];
        posix_spawn_file_actions_destroy(&actions);
    }

    int wait()
    {
        int status = 0;
        if (pid > 0)
            waitpid(pid, &status, 0);
        log = read_file(data / "log.txt") + read_file(data / "stderr.txt");
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    bool says(const std::string& text) const { return log.find(text) != std::string::npos; }

    // Waits until the running copy's log holds `text` (or the copy ended).
    bool wait_for_log(const std::string& text, int seconds)
    {
        for (int i = 0; i < seconds * 10; ++i) {
            if (read_file(data / "log.txt").find(text) != std::string::npos)
                return true;
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return false;
            }
            usleep(100000);
        }
        return false;
    }
};

// The demo sets with the free-play notice, written once per process.
const std::string& online_sets()
{
    static kxtest::TempFolder folder;
    static const std::string path = [] {
        std::string error;
        const kit::RomImage& image = kx3test::demo_image(error);
        if (error.empty())
            kit::write_sets(folder.path.string(), image, &image, error);
        EXPECT_EQ(error, "");
        return folder.path.string();
    }();
    return path;
}

struct Pair {
    explicit Pair(const std::string& guest_settings = "") : guest("GUESTY", guest_settings) {}
    Copy host{"HOSTY", ""};
    Copy guest;
};

// Runs a pair on `port`: the host until `host_frames`, the guest until
// `guest_frames` (frames shown; a match's start sets the count to the
// versus boot's 960).
void play(Pair& p, int port, long host_frames, long guest_frames, std::vector<std::string> host_env = {},
          std::vector<std::string> guest_env = {})
{
    host_env.push_back("KX3_QUIT_AFTER=" + std::to_string(host_frames));
    guest_env.push_back("KX3_QUIT_AFTER=" + std::to_string(guest_frames));
    p.host.start({"--roms", online_sets(), "--host", "--port", std::to_string(port)}, host_env);
    // The guest's time to connect runs from its start: it starts once the
    // host's main loop runs (its first picture), so a slow start-up of the
    // host's window does not count against it.
    EXPECT_TRUE(p.host.wait_for_log("first picture", 180));
    p.guest.start({"--roms", online_sets(), "--join", "127.0.0.1:" + std::to_string(port)}, guest_env);
    EXPECT_EQ(p.guest.wait(), 0);
    EXPECT_EQ(p.host.wait(), 0);
}

TEST(MatchByAddress, StartsAndEndsWhenTheGuestQuits)
{
    Pair p;
    play(p, 17711, 2400, 1500);
    SCOPED_TRACE("host:\n" + p.host.log + "\nguest:\n" + p.guest.log);
    EXPECT_TRUE(p.host.says("online: hosting on UDP port 17711"));
    EXPECT_TRUE(p.guest.says("online: joining 127.0.0.x, port 17711"));
    for (const Copy* c : {&p.host, &p.guest}) {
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
    Pair p("online_stage_select = 0\n");
    play(p, 17712, 900, 900);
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
    EXPECT_TRUE(p.host.says(" s: The match went out of step."));
    EXPECT_TRUE(p.guest.says(" s: The match went out of step."));
    EXPECT_TRUE(p.guest.says("online: the match ended at frame "));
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
