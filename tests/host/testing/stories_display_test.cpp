// The test drivers in whole runs of the program on the demo sets, in a hidden
// window on the X server: every menu page photographed through the menu keys,
// each picture known to show the page it names and its panel compared with a
// reviewed golden, the key list, the pass pictures, the
// timed steps and the story recorder writing their pictures, and the frames
// keeping Brennik's one-on-one byte in step with the setting.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/app_runner.h"
#include "host/png_pixels.h"
#include "host/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using kxtest::Outcome;
using kxtest::run_program;

const std::vector<std::string> HIDDEN = {"KX3_HIDDEN=1", "SDL_AUDIO_DRIVER=dummy"};

// Runs the program with the working directory `dir`, whose "build" folder
// takes the test pictures.
Outcome run_in(const fs::path& dir, const std::vector<std::string>& args, std::vector<std::string> env)
{
    fs::create_directories(dir / "build");
    fs::create_directories(dir / "data");
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    env.insert(env.begin(), HIDDEN.begin(), HIDDEN.end());
    Outcome r = run_program(args, env, (dir / "data").string());
    fs::current_path(before);
    return r;
}

// A menu-key list and the pictures it asks for: each "shot" is numbered by
// its place in the list, from 1.
struct MenuWalk {
    std::vector<std::string> keys;
    std::vector<std::pair<std::string, int>> shots;  // page name, picture number

    MenuWalk& press(std::initializer_list<const char*> names)
    {
        keys.insert(keys.end(), names.begin(), names.end());
        return *this;
    }
    // A picture of the page named `page`, whose title is `title` (the root
    // page's is empty).
    MenuWalk& shot(const std::string& page, const std::string& title)
    {
        keys.push_back("shot");
        shots.push_back({page, int(keys.size())});
        titles.push_back(title);
        return *this;
    }
    std::vector<std::string> titles;
    std::string text() const
    {
        std::string t;
        for (const std::string& k : keys)
            t += (t.empty() ? "" : ",") + k;
        return t;
    }
};

// The menu's panel (the left of the window) against a reviewed golden; the
// game frozen under it shows through faintly and differs from run to run,
// so a pixel counts as different only past what shows through.
void panel_matches_golden(const std::string& name, const std::string& path)
{
    int w = 0, h = 0;
    const std::vector<uint32_t> px = kxtest::png_pixels(path, w, h);
    ASSERT_FALSE(px.empty());
    const int pw = std::min(w, 640), ph = h;
    std::vector<uint32_t> panel(size_t(pw) * ph);
    for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x)
            panel[size_t(y) * pw + x] = px[size_t(y) * w + x];
    const fs::path golden = fs::path(KX3_GOLDEN) / (name + ".png");
    if (std::getenv("KX3_UPDATE_GOLDEN")) {
        SDL_Surface* s = SDL_CreateSurfaceFrom(pw, ph, SDL_PIXELFORMAT_ABGR8888, panel.data(), pw * 4);
        ASSERT_TRUE(s);
        EXPECT_TRUE(SDL_SavePNG(s, golden.string().c_str())) << SDL_GetError();
        SDL_DestroySurface(s);
        return;
    }
    int gw = 0, gh = 0;
    const std::vector<uint32_t> want = kxtest::png_pixels(golden.string(), gw, gh);
    ASSERT_EQ(gw, pw) << name;
    ASSERT_EQ(gh, ph) << name;
    int off = 0;
    for (size_t i = 0; i < panel.size(); ++i)
        for (int shift = 0; shift < 24; shift += 8) {
            const int a = int(panel[i] >> shift & 0xFF), b = int(want[i] >> shift & 0xFF);
            if (std::abs(a - b) > 48) {
                ++off;
                break;
            }
        }
    EXPECT_LE(off, pw * ph / 500) << name << ": the panel differs from the golden picture (" << path << ")";
}

// Every page of the menu, reached with the keys a player presses, in one run.
TEST(StoriesDisplay, MenuKeysPhotographEveryPage)
{
    MenuWalk walk;
    walk.press({"esc"}).shot("root", "");
    walk.press({"down", "enter"}).shot("display", "Display");
    walk.press({"enter"}).shot("picture", "Picture").press({"esc", "down", "enter"}).shot("quality", "Quality");
    walk.press({"esc", "down", "enter"}).shot("screen", "Screen filter and colours").press({"esc", "esc"});
    walk.press({"down", "enter"}).shot("sound", "Sound").press({"esc"});
    walk.press({"down", "enter"}).shot("game", "Game");
    walk.press({"down", "down", "down", "enter"}).shot("version", "Switch to Ostrand 3 Brennik?").press({"esc", "esc"});
    walk.press({"down", "enter"}).shot("arcade", "Arcade settings: a change restarts the game when the menu closes");
    walk.press({"esc"});
    walk.press({"down", "down", "enter"}).shot("controls", "Controls");
    walk.press({"enter"}).shot("player", "Player 1");
    walk.press({"down", "enter"}).shot("keys", "Player 1 keyboard");
    walk.press({"down", "down", "down", "down", "down", "down", "down", "down", "enter"})
        .shot("combos", "Button combinations")
        .press({"esc", "esc"});
    walk.press({"down", "down", "enter"}).shot("pad_buttons", "Player 1 pad buttons").press({"esc", "esc", "esc"});
    walk.press({"down", "enter"}).shot("cheats", "Cheats").press({"esc", "esc"});

    kxtest::TempFolder dir;
    // The menu holds the game while it is open, so the frame count only has to
    // outlast the start: on a loaded machine a slow pass runs several frames
    // between the first key's passes.
    const Outcome r = run_in(dir.path, {"--roms", DEMO_DIR},
                             {"KX3_QUIT_AFTER=400", "KX3_MENU_KEYS_FROM=30", "KX3_MENU_KEYS=" + walk.text()});
    EXPECT_EQ(r.status, 0) << r.log;
    for (size_t i = 0; i < walk.shots.size(); ++i) {
        const auto& [page, number] = walk.shots[i];
        SCOPED_TRACE(page);
        const std::string name = "build/host_window_menu_" + std::to_string(number) + ".png";
        const fs::path shot = dir.path / name;
        ASSERT_TRUE(fs::exists(shot)) << shot;
        // The picture was taken of the page the walk meant to reach.
        EXPECT_NE(r.log.find("(test) " + name + " shows the page \"" + walk.titles[i] + "\"\n"), std::string::npos)
            << "the menu picture " << number << " is not of the page " << page << " (\"" << walk.titles[i] << "\")";
        if (std::getenv("KX3_KEEP_SHOTS"))
            fs::copy_file(shot, fs::path(std::getenv("KX3_KEEP_SHOTS")) / (page + ".png"),
                          fs::copy_options::overwrite_existing);
    }
    // Every page's panel against its reviewed picture.
    for (const auto& [page, number] : walk.shots)
        panel_matches_golden(std::string("menu_") + page,
                             (dir.path / "build" / ("host_window_menu_" + std::to_string(number) + ".png")).string());
}

// A key at a frame and its picture three frames on; pictures at passes; a
// timed step's picture; the story's two pictures; the last pictures of a
// test run. F switches fullscreen unless a player has it as a key.
TEST(StoriesDisplay, KeyListsStepsAndStoriesWriteTheirPictures)
{
    kxtest::TempFolder dir;
    const Outcome r = run_in(dir.path, {"--roms", DEMO_DIR},
                             {"KX3_QUIT_AFTER=200", "KX3_KEYS=F@40", "KX3_SHOT_AT=20,25", "KX3_TEST_STORY=1",
                              "KX3_TEST_STORY_AT=0.5:shot:early,0.6:shot:../escape"});
    EXPECT_EQ(r.status, 0) << r.log;
    const fs::path build = dir.path / "build";
    for (const char* name : {"host_window_40.png", "host_window_at_20.png", "host_window_at_25.png", "story_early.png",
                             "host_last.png", "host_window.png"})
        EXPECT_TRUE(fs::exists(build / name)) << name;
    EXPECT_NE(r.log.find("(test) story at 0.5 s: shot:early\n"), std::string::npos) << r.log;
    EXPECT_FALSE(fs::exists(dir.path / "escape.png"));
    // The story recorder's first story: the game, then the page it opened.
    EXPECT_NE(r.log.find("(test) story: story_000_"), std::string::npos) << r.log;
    int game = 0, page = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(build)) {
        const std::string n = e.path().filename().string();
        game += n.starts_with("story_000_") && n.ends_with("_game.png");
        page += n.starts_with("story_000_") && n.ends_with("_page.png");
    }
    EXPECT_EQ(game, 1);
    EXPECT_EQ(page, 1);
    int w = 0, h = 0;
    kxtest::png_pixels((build / "host_last.png").string(), w, h);
    EXPECT_EQ(w, 496);
    EXPECT_EQ(h, 384);

    // F switches fullscreen, in a run of its own: the story recorder above
    // opens a page at a time of its own (on a loaded machine before frame
    // 40), and an open page takes the key.
    kxtest::TempFolder full;
    fs::create_directories(full.path / "data");
    std::ofstream(full.path / "data" / "settings.ini") << "fullscreen_window = 1\n";
    const Outcome f = run_in(full.path, {"--roms", DEMO_DIR}, {"KX3_QUIT_AFTER=50", "KX3_KEYS=F@40"});
    EXPECT_EQ(f.status, 0) << f.log;
    EXPECT_NE(f.log.find("fullscreen: a borderless window"), std::string::npos) << f.log;

    // F as player 2's second Coin key is the player's, not the program's.
    kxtest::TempFolder bound;
    fs::create_directories(bound.path / "data");
    std::ofstream(bound.path / "data" / "settings.ini") << "fullscreen_window = 1\np2_key2_coin = F\n";
    const Outcome b = run_in(bound.path, {"--roms", DEMO_DIR}, {"KX3_QUIT_AFTER=50", "KX3_KEYS=F@40"});
    EXPECT_EQ(b.status, 0) << b.log;
    EXPECT_TRUE(fs::exists(bound.path / "build" / "host_window_40.png"));
    EXPECT_EQ(b.log.find("fullscreen: a borderless window"), std::string::npos) << b.log;
}

// Brennik's one-on-one mode lives in the setting and in the arcade's own
// byte; the frames write the setting into the byte, which reaches the disk
// with the backup RAM when the run ends through the menu's Quit.
TEST(StoriesDisplay, TheFramesKeepBrenniksModeByteInStep)
{
    // A fresh board's byte is not 1: the setting's 1 vs 1 is written over it.
    kxtest::TempFolder dir;
    fs::create_directories(dir.path / "data");
    std::ofstream(dir.path / "data" / "settings.ini") << "game = kx3bn\nbrennik_1v1 = 1\n";
    const Outcome r =
        run_in(dir.path, {"--roms", DEMO_DIR}, {"KX3_MENU_KEYS_FROM=30", "KX3_MENU_KEYS=esc,up,enter"});
    EXPECT_EQ(r.status, 0) << r.log;
    std::string backup;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir.path / "data"))
        if (e.path().filename() == "backup")
            backup = kxtest::read_file(e.path().string());
    // The file holds backup RAM as the board does, the guest's words as
    // host-order values: the game's byte 35 of the block is the file's byte
    // 35 ^ 3 of it.
    ASSERT_GT(backup.size(), size_t(0x1E000 + 35)) << r.log;
    EXPECT_EQ(int(uint8_t(backup[0x1E000 + (35 ^ 3)])), 1);
}

}  // namespace
