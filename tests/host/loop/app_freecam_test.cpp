// The free camera in the whole program on the demo sets, in a hidden window
// under the X server: a path file switches it on while the game is paused,
// the test script turns and moves it and takes screenshots (a shot while the
// game is held shows the camera as the script has just set it), and the path
// ends the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/app_runner.h"
#include "host/png_pixels.h"
#include "host/temp_folder.h"

namespace {

using kxtest::Outcome;
using kxtest::run_program;

bool has(const std::string& log, const std::string& line) { return log.find(line) != std::string::npos; }

TEST(AppFreeCamera, APathAndAScriptFlyTheCameraOverTheDemoGame)
{
    kxtest::TempFolder data;
    const std::string path_file = data / "path.txt";
    std::ofstream(path_file) << "# the demo game has no fighters: its keys never move the camera\n"
                                "key 0 rel 1500 30 200 lookat fighters\n"
                                "at 40 pause\n"
                                "at +20 on\n"
                                "at +20 unpause\n"
                                "at 200 quit\n";
    // The shots land in "build" under the program's working folder.
    const std::filesystem::path shots = std::filesystem::current_path() / "build";
    for (const char* name : {"host_freecam_game.png", "host_freecam_turned.png", "host_freecam_held.png",
                             "host_freecam_held_turned.png"})
        std::filesystem::remove(shots / name);
    const std::vector<std::string> env = {
        "KX3_HIDDEN=1",
        "SDL_AUDIO_DRIVER=dummy",
        "KX3_WINDOW=992x768",
        "KX3_TEST_FREECAM_PATH=" + path_file,
        "KX3_TEST_FREECAM=shot@30=game,shot@64=held,yaw@66=-40,pitch@66=-25,shot@66=held_turned,yaw@100=-40,"
        "pitch@100=-25,move@100=0,120,-250,shot@150=turned,log@151",
    };
    const Outcome r = run_program({"--roms", DEMO_DIR}, env, data.path.string());
    ASSERT_EQ(r.status, 0) << r.log;
    const std::string& log = r.log;
    EXPECT_TRUE(has(log, "(test) the free camera's path: 1 keys, 0 orbits, 4 events\n")) << log;
    EXPECT_TRUE(has(log, "(test) the free camera's path: on at ")) << log;
    EXPECT_TRUE(has(log, "the free camera: on\n")) << log;
    EXPECT_TRUE(has(log, "the free camera: the paused frame built again, nothing culled\n")) << log;
    EXPECT_TRUE(has(log, "(test) the free camera: move=0,120,-250 at ")) << log;
    EXPECT_TRUE(has(log, "(test) the free camera's path: quit at ")) << log;
    EXPECT_TRUE(has(log, "(test) the free camera: up (")) << log;
    EXPECT_TRUE(has(log, "(test)   viewport 0: full 1, root matrix ")) << log;

    int w = 0, h = 0, w2 = 0, h2 = 0;
    const std::vector<uint32_t> game = kxtest::png_pixels((shots / "host_freecam_game.png").string(), w, h);
    const std::vector<uint32_t> turned = kxtest::png_pixels((shots / "host_freecam_turned.png").string(), w2, h2);
    ASSERT_FALSE(game.empty());
    ASSERT_EQ(game.size(), turned.size());
    EXPECT_EQ(w, w2);
    // The camera turned, rose and stepped back: much of the 3D differs.
    size_t differ = 0;
    for (size_t i = 0; i < game.size(); ++i)
        differ += game[i] != turned[i];
    EXPECT_GT(differ, game.size() / 10) << differ << " of " << game.size();

    // Held (paused from 40 to 80): the pass's own picture was drawn before
    // the script turned the camera; the shot right after the turn shows it.
    const std::vector<uint32_t> held = kxtest::png_pixels((shots / "host_freecam_held.png").string(), w, h);
    const std::vector<uint32_t> held_turned =
        kxtest::png_pixels((shots / "host_freecam_held_turned.png").string(), w2, h2);
    ASSERT_FALSE(held.empty());
    ASSERT_EQ(held.size(), held_turned.size());
    size_t turned_while_held = 0;
    for (size_t i = 0; i < held.size(); ++i)
        turned_while_held += held[i] != held_turned[i];
    EXPECT_GT(turned_while_held, held.size() / 10) << turned_while_held << " of " << held.size();
}

}  // namespace
