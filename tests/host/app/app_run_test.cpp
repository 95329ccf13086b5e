// The whole program, run as a user runs it: exit statuses, the log it
// writes, and runs on the demo sets in a hidden window under the X server
// with SDL's dummy sound driver.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/app_runner.h"
#include "host/picture/vulkan_warm_up.h"
#include "host/png_pixels.h"
#include "host/temp_folder.h"

namespace {

using kxtest::Outcome;
using kxtest::read_file;
using kxtest::run_program;

const std::vector<std::string> HIDDEN = {"KX3_HIDDEN=1", "SDL_AUDIO_DRIVER=dummy"};

// A toast's card in the window's picture: it stands in the lower half,
// underlined in its yellow (#f2d14b) across a third of one row at least,
// which the demo's zigzag and checked backdrops never are.
bool shows_a_toast(const std::string& png)
{
    int w = 0, h = 0;
    const std::vector<uint32_t> px = kxtest::png_pixels(png, w, h);
    int longest = 0;
    for (int y = h / 2; y < h; ++y) {
        int run = 0;
        for (int x = 0; x < w; ++x) {
            const uint32_t p = px[size_t(y) * w + x];
            const int r = int(p & 0xFF), g = int(p >> 8 & 0xFF), b = int(p >> 16 & 0xFF);
            run = std::abs(r - 0xF2) < 40 && std::abs(g - 0xD1) < 40 && std::abs(b - 0x4B) < 40 ? run + 1 : 0;
            longest = std::max(longest, run);
        }
    }
    return w > 0 && longest >= w / 3;
}

// Waits for what the program does, for minutes at most.
template <class Done>
bool wait_for(Done done)
{
    for (int i = 0; i < 3000 && !done(); ++i)
        usleep(100000);
    return done();
}

// A run pictured once its log holds a line: a toast stays its seconds on the
// real clock however slow the passes, so its picture is asked for when the
// log says it came, by a step handed over in a file, and comes at the next
// pass ("build/story_NAME.png" in the working folder `dir`, which also gets
// the standard output and error). The run then ends as a window's close
// would end it.
struct Pictured {
    std::string log;  // the data folder's log.txt, then the standard error
    int status = -1;
    bool said = false;
    bool pictured = false;
    std::filesystem::path picture;
};
Pictured picture_once_said(std::vector<std::string> env, const std::string& data, const std::filesystem::path& dir,
                           const std::string& line, const std::string& name)
{
    Pictured r;
    const std::string steps = (dir / "steps.txt").string();
    env.push_back("KX3_TEST_STEP_FILE=" + steps);
    const pid_t pid = kxtest::start_program({"--roms", DEMO_DIR}, env, data, dir.string(), dir.string());
    if (pid <= 0)
        return r;
    const auto log = [&] { return read_file(data + "/log.txt") + read_file((dir / "stderr.txt").string()); };
    r.picture = dir / "build" / ("story_" + name + ".png");
    r.said = wait_for([&] { return log().find(line) != std::string::npos; });
    if (r.said) {
        std::filesystem::create_directories(dir / "build");
        std::ofstream(steps, std::ios::app) << "shot:" << name << "\n";
        r.pictured = wait_for([&] { return std::filesystem::exists(r.picture); });
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = kxtest::exit_status(status);
    r.log = log();
    return r;
}

TEST(AppRun, HelpEndsWithStatusZeroAndTheUsage)
{
    kxtest::TempFolder data;
    for (const char* arg : {"--help", "-h"}) {
        SCOPED_TRACE(arg);
        const Outcome r = run_program({arg}, HIDDEN, data.path.string());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("usage: kx3 [kx3.zip] [--arcade]", 0), 0u) << r.out;
    }
}

TEST(AppRun, UsageErrorsEndWithStatusTwoAndTheirMessage)
{
    kxtest::TempFolder data;
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"--bogus"}, "unknown option --bogus\n"},
        {{"--volume"}, "unknown option --volume\n"},  // a value-taking option at the end
        {{"--aspect", "fit", "--aspect", "3:2"}, "--aspect: fit, 4:3, 16:10, 16:9 or 21:9\n"},
        {{"--game", "zz"}, "--game zz: kx3 (Tavrin) or bn (Brennik)\n"},
        {{"/no/such/kx3.zip"}, "/no/such/kx3.zip: no such file (options start with --)\n"},
        {{"/"}, "/: no such file (options start with --)\n"},  // a folder is not a zip
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const Outcome r = run_program(c.args, HIDDEN, data.path.string());
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log;
    }
}

TEST(AppRun, AHiddenRunWithoutRomSetsSaysWhereItLookedAndEndsWithStatusOne)
{
    kxtest::TempFolder data, empty;
    const Outcome r = run_program({"--roms", empty.path.string()}, HIDDEN, data.path.string());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.log.find("no kx3.zip in " + empty.path.string() + "\n"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("ROM folder: no kx3.zip or kx3bn.zip in " + empty.path.string()), std::string::npos) << r.log;
}

// A start that ends early, once the running-copy marker is written (no ROM
// sets found, a zip that is not the game), leaves no marker behind: a later
// start would hand its link to whatever process took this one's id.
TEST(AppRun, AStartThatEndsEarlyLeavesNoRunningCopysMarker)
{
    kxtest::TempFolder data, empty, zips;
    const std::string not_a_zip = (zips.path / "kx3.zip").string();
    std::ofstream(not_a_zip) << "not a zip";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string said;
    };
    const Case cases[] = {
        {"no ROM sets", {"--roms", empty.path.string()}, "no kx3.zip in " + empty.path.string() + "\n"},
        {"a zip that is not the game", {not_a_zip}, "Couldn't read " + not_a_zip + " as a zip file.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome r = run_program(c.args, HIDDEN, data.path.string());
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.log.find(c.said), std::string::npos) << r.log;
        EXPECT_NE(r.log.find("the menus' language: "), std::string::npos) << "the start-up ended before the marker";
        EXPECT_FALSE(std::filesystem::exists(data.path / "running.pid"));
    }
}

TEST(AppRun, TheDemoSetsRunTheirFramesAndQuitCleanly)
{
    kxtest::TempFolder data, desktop;
    std::vector<std::string> env = HIDDEN;
    env.push_back("KX3_QUIT_AFTER=90");
    // An xdg-mime that would register the link scheme, and a desktop of its own.
    std::filesystem::create_directories(desktop.path / "bin");
    std::ofstream(desktop / "bin/xdg-mime") << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(desktop.path / "bin/xdg-mime", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    env.push_back("PATH=" + (desktop / "bin") + ":" + (path ? path : "/usr/bin:/bin"));
    env.push_back("XDG_DATA_HOME=" + (desktop / "share"));
    const Outcome r = run_program({"--roms", DEMO_DIR}, env, data.path.string());
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_NE(r.log.find("the game from the ROM folder " DEMO_DIR "\n"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("first picture "), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("quit after 90 frames\n"), std::string::npos) << r.log;
    // The window took the program's icon.
    EXPECT_EQ(r.log.find("the window's icon"), std::string::npos) << r.log;
    // Away from a Rooms 2 room the board alone at the select is nobody's news.
    EXPECT_EQ(r.log.find("online: Rooms 2"), std::string::npos) << r.log;
    // A run with a frame limit writes neither the memories nor the settings.
    EXPECT_EQ(read_file(data.path.string() + "/backup"), "");
    EXPECT_EQ(read_file(data.path.string() + "/eeprom"), "");
    EXPECT_FALSE(std::filesystem::exists(data.path / "settings.ini"));
    // Nor does it register the link scheme on the desktop.
    EXPECT_FALSE(std::filesystem::exists(desktop.path / "share/applications/kx3dazura.desktop"));
}

// A frame limit of 0 is reached by the first frame shown: the run ends
// after it.
TEST(AppRun, AFrameLimitOfNoneEndsTheRunAfterItsFirstFrame)
{
    kxtest::TempFolder data;
    std::vector<std::string> env = HIDDEN;
    env.push_back("KX3_QUIT_AFTER=0");
    const Outcome r = run_program({"--roms", DEMO_DIR}, env, data.path.string());
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_NE(r.log.find("quit after 1 frames\n"), std::string::npos) << r.log;
}

// The closing line counts every frame the program ran: a restart of the game
// (F3 here; the end of an online match restarts it too) starts the game's
// frame count again, not the program's. The RAM log has a line every 30 of
// the game's frames, so the last line before the count starts again and the
// last one after it give frames the run ran at least.
TEST(AppRun, TheClosingLineCountsTheFramesOfEveryStartOfTheGame)
{
    kxtest::TempFolder data;
    const std::string folder = data.path.string();
    const std::string steps = folder + "/steps.txt", ram = folder + "/ram.txt";
    std::ofstream(steps).close();
    std::vector<std::string> env = HIDDEN;
    env.push_back("KX3_TEST_STEP_FILE=" + steps);
    env.push_back("KX3_TEST_RAM_LOG=" + ram);
    const pid_t pid = kxtest::start_program({"--roms", DEMO_DIR}, env, folder);
    ASSERT_GT(pid, 0);
    auto logged_frames = [&] {
        std::vector<uint64_t> frames;
        std::istringstream in(read_file(ram));
        uint64_t frame = 0;
        std::string hash;
        while (in >> frame >> hash)
            frames.push_back(frame);
        return frames;
    };
    auto log = [&] { return read_file(folder + "/log.txt"); };
    auto until = [](auto done) {
        for (int i = 0; i < 1200 && !done(); ++i)
            usleep(100000);
        return done();
    };
    const bool ran = until([&] {
        const std::vector<uint64_t> f = logged_frames();
        return !f.empty() && f.back() >= 60;
    });
    if (ran)
        std::ofstream(steps, std::ios::app) << "key:F3\n";
    const bool restarted = ran && until([&] {
        const std::vector<uint64_t> f = logged_frames();
        bool again = false;
        for (size_t i = 1; i < f.size(); ++i)
            again = again || f[i] < f[i - 1];
        return again && log().find("the game restarted\n") != std::string::npos;
    });
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(ran) << log();
    ASSERT_TRUE(restarted) << log();
    EXPECT_EQ(kxtest::exit_status(status), 0) << log();

    uint64_t before = 0, after = 0;
    bool again = false;
    const std::vector<uint64_t> frames = logged_frames();
    for (size_t i = 0; i < frames.size(); ++i) {
        again = again || (i > 0 && frames[i] < frames[i - 1]);
        (again ? after : before) = frames[i];
    }
    const std::string text = log();
    const size_t at = text.rfind("quit after ");
    ASSERT_NE(at, std::string::npos) << text;
    const uint64_t total = std::strtoull(text.c_str() + at + 11, nullptr, 10);
    EXPECT_GE(total, before + after) << text;
    EXPECT_GE(before, 60u);
}

// A frame-limited run is a test run: "settings.ini" is written neither at
// the start (after a migration), nor when the menu closes, nor at the 3 s
// tick, nor at the end, however the settings changed. Here an old file
// (version 2) would be rewritten at the start, F9 changes frame_timings, the
// menu opens and closes, and the run lasts past the first tick.
TEST(AppRun, AFrameLimitedRunWritesNoSettings)
{
    kxtest::TempFolder data;
    const std::string file = "settings_version = 2\nvolume = 80\n";
    std::ofstream(data.path / "settings.ini") << file;
    std::vector<std::string> env = HIDDEN;
    env.push_back("KX3_QUIT_AFTER=300");
    env.push_back("KX3_MENU_KEYS=F9,esc,esc");
    const Outcome r = run_program({"--roms", DEMO_DIR}, env, data.path.string());
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_NE(r.log.find(" frames/s  "), std::string::npos) << "F9 did not act\n" << r.log;
    EXPECT_EQ(read_file((data.path / "settings.ini").string()), file);
    EXPECT_FALSE(std::filesystem::exists(data.path / "settings.ini.tmp"));
}

// The window as the settings last left it: kept where it was while the
// screen holds it whole, else centred on the screen at its size.
TEST(AppRun, TheWindowIsPlacedAsLastLeftWhenTheScreenHoldsItWhole)
{
    struct Case {
        const char* what;
        int x, y;
        const char* said;
    } cases[] = {
        {"on the screen", 100, 50, "the window as last left: 800 x 600 at 100, 50\n"},
        // Centred on the test command's 1920 x 1080 screen.
        {"half off the screen's left", -400, 50,
         "the window as last left: 800 x 600 at 560, 240 (centred: not all on a screen now)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kxtest::TempFolder data;
        std::ofstream(data.path / "settings.ini") << "window_w = 800\nwindow_h = 600\nwindow_x = " << c.x
                                                  << "\nwindow_y = " << c.y << "\n";
        std::vector<std::string> env = HIDDEN;
        env.push_back("KX3_QUIT_AFTER=10");
        const Outcome r = run_program({"--roms", DEMO_DIR}, env, data.path.string());
        EXPECT_EQ(r.status, 0) << r.log;
        const size_t at = r.log.find("the window as last left: ");
        ASSERT_NE(at, std::string::npos) << r.log;
        EXPECT_EQ(r.log.substr(at, r.log.find('\n', at) + 1 - at).ends_with(c.said), true) << r.log;
    }
}

// A log switch in "settings.ini" that is no number leaves the log on, and
// the log says that the file's value was not taken.
TEST(AppRun, ALogSwitchThatIsNoNumberKeepsTheLogAndSaysSo)
{
    kxtest::TempFolder data;
    std::ofstream(data.path / "settings.ini") << "log = banana\n";
    std::vector<std::string> env = HIDDEN;
    env.push_back("KX3_QUIT_AFTER=30");
    const Outcome r = run_program({"--roms", DEMO_DIR}, env, data.path.string());
    EXPECT_EQ(r.status, 0) << r.log;
    const std::string log = read_file((data.path / "log.txt").string());
    EXPECT_NE(log.find("settings: log \"banana\" not taken: 1 used instead\n"), std::string::npos) << r.log;
    EXPECT_NE(log.find("quit after 30 frames\n"), std::string::npos) << r.log;
}

// An old settings file is written again at once when the run starts, in its
// new form: an older key's choice under its new name. One whose text was not
// all taken (a key name with a typo, a number that is none) is kept beside it
// as it was before it is written over; one taken whole is not.
TEST(AppRun, AnOldSettingsFileIsWrittenAgainAtTheStart)
{
    struct Case {
        const char* what;
        std::string file;
        std::vector<std::string> lines;  // in the file written again
        bool kept;
        std::vector<std::string> said;   // in the log
    };
    const Case cases[] = {
        {"all of it taken", "settings_version = 2\nsmooth_backgrounds = 0\n", {"background_filter = 0\n"}, false, {}},
        {"a key name with a typo and a number that is none", "settings_version = 2\nvolumme = 80\nvolume = loud\n",
         {"volume = 0\n"}, true,
         {"settings: volumme \"80\" not taken: no such setting\n",
          "settings: volume \"loud\" not taken: 0 used instead\n"}},
        {"the Brennik edition chosen with both editions' zips in the folder", "settings_version = 3\ngame = kx3bn\n",
         {"game = kx3bn\n"}, false,
         {"playing Ostrand 3 Brennik: " DEMO_DIR "/kx3bn.zip\n", "also here, Ostrand 3 (Tavrin): " DEMO_DIR "/kx3.zip\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kxtest::TempFolder data;
        const std::string path = (data.path / "settings.ini").string();
        std::ofstream(path) << c.file;
        const pid_t pid = kxtest::start_program({"--roms", DEMO_DIR}, HIDDEN, data.path.string());
        ASSERT_GT(pid, 0);
        std::string log;
        for (int i = 0; i < 600 && log.find("first picture") == std::string::npos; ++i) {
            usleep(100000);
            log = read_file((data.path / "log.txt").string());
        }
        // Read while the run goes on: the start wrote them, not the shut-down.
        const std::string file = read_file(path);
        const bool kept = std::filesystem::exists(path + ".bad");
        const std::string kept_text = read_file(path + ".bad");
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_EQ(kxtest::exit_status(status), 0) << log;
        EXPECT_NE(log.find("first picture"), std::string::npos) << log;
        EXPECT_NE(file.find("settings_version = 3\n"), std::string::npos) << file;
        for (const std::string& line : c.lines)
            EXPECT_NE(file.find(line), std::string::npos) << file;
        EXPECT_EQ(file.find("smooth_backgrounds"), std::string::npos) << file;
        EXPECT_EQ(file.find("volumme"), std::string::npos) << file;
        EXPECT_EQ(kept, c.kept);
        if (c.kept) {
            EXPECT_EQ(kept_text, c.file);
            EXPECT_NE(log.find("settings: " + path + " kept as it was in " + path + ".bad before it is written over"),
                      std::string::npos)
                << log;
        }
        for (const std::string& line : c.said)
            EXPECT_NE(log.find(line), std::string::npos) << log;
    }
}

// A start in the borderless fullscreen window the settings ask for changes
// no setting: "settings.ini" stays as it was while the run goes on, past
// the loop's 3 s writes of changed settings (three pace lines, 2 s apart,
// from the loop's start). A first run in a window leaves the file in the
// form the program writes (the boot's coin setting in it), so that nothing
// else has a reason to write it; KX3_WINDOW keeps the window's size and
// place out of the settings.
TEST(AppRun, AStartInTheBorderlessFullscreenLeavesTheSettingsAsTheyWere)
{
    kxtest::TempFolder data;
    const std::string path = (data.path / "settings.ini").string();
    std::vector<std::string> env = HIDDEN;
    env.push_back("KX3_WINDOW=800x600");
    env.push_back("KX3_PACE_LOG=1");
    auto paces = [](const std::string& log) {
        size_t n = 0;
        for (size_t at = log.find("\npace: "); at != std::string::npos; at = log.find("\npace: ", at + 1))
            ++n;
        return n;
    };
    // Runs until the third pace line; the log, and the file as it was then.
    // The run before's log goes first: until this run's start moves it, its
    // pace lines would read as this run's.
    auto run = [&](std::string& file) {
        std::filesystem::remove(data.path / "log.txt");
        const pid_t pid = kxtest::start_program({"--roms", DEMO_DIR}, env, data.path.string());
        EXPECT_GT(pid, 0);
        if (pid <= 0)
            return std::string();
        std::string log;
        for (int i = 0; i < 1200 && paces(log) < 3; ++i) {
            usleep(100000);
            log = read_file((data.path / "log.txt").string());
        }
        file = read_file(path);
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_EQ(kxtest::exit_status(status), 0) << log;
        EXPECT_GE(paces(log), 3u) << log;
        return log;
    };
    std::ofstream(path) << "update_check = 0\nlanguage = en\n";
    std::string file;
    run(file);
    ASSERT_NE(file.find("fullscreen = 0\n"), std::string::npos) << file;
    // The last line of a key wins.
    std::ofstream(path, std::ios::app) << "fullscreen = 1\nfullscreen_window = 1\n";
    const std::string before = read_file(path);
    const std::string log = run(file);
    EXPECT_NE(log.find("fullscreen: a borderless window, "), std::string::npos) << log;
    EXPECT_EQ(file, before);
}

// A data folder that cannot be made (a file stands in its way): the run
// goes on, its whole log on the standard error it started with, saying once
// that nothing will be saved; the window says it too (a picture for a person
// to look at, kept in the build tree).
TEST(AppRun, AnUnwritableDataFolderKeepsTheLogAndSaysNothingIsSaved)
{
    kxtest::TempFolder dir;
    std::ofstream(dir.path / "file") << "in the way";
    const std::string data = (dir.path / "file" / "data").string();
    const std::string note = "the data folder " + data +
                             " can't be written: the settings, rankings and arcade settings won't be saved\n";
    // The toast comes before the loop starts, for 10 s from the first pass: its
    // picture is taken some passes on, once the first picture is up.
    const Pictured r = picture_once_said(HIDDEN, data, dir.path, "first picture ", "unwritable");
    ASSERT_TRUE(r.said) << r.log;
    ASSERT_TRUE(r.pictured) << r.log;
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(r.log.find("Ostrand 3 Devodi "), 0u) << r.log;
    const size_t at = r.log.find(note);
    EXPECT_NE(at, std::string::npos) << r.log;
    EXPECT_EQ(r.log.find(note, at + 1), std::string::npos) << "said more than once\n" << r.log;
    EXPECT_EQ(read_file((dir.path / "file").string()), "in the way");
    EXPECT_TRUE(shows_a_toast(r.picture.string())) << "no toast in " << r.picture;
    std::error_code ec;
    std::filesystem::create_directories(KX3_SHOTS_DIR, ec);
    std::filesystem::copy_file(r.picture, std::string(KX3_SHOTS_DIR) + "/unwritable-data-folder.png",
                               std::filesystem::copy_options::overwrite_existing, ec);
}

// A second copy started with a link while a copy runs hands the link over
// and ends before it sets up a log of its own: the running copy's "log.txt"
// stays where it is (nothing rotated), and it takes the link from there.
TEST(AppRun, ALinkForTheRunningCopyIsHandedOverBeforeTheLogMoves)
{
    kxtest::TempFolder data, second_out;
    const std::string folder = data.path.string();
    const pid_t running = kxtest::start_program({"--roms", DEMO_DIR}, HIDDEN, folder);
    ASSERT_GT(running, 0);
    auto log = [&] { return read_file(folder + "/log.txt"); };
    for (int i = 0; i < 600 && log().find("first picture") == std::string::npos; ++i)
        usleep(100000);
    ASSERT_NE(log().find("first picture"), std::string::npos) << log();

    const std::string link = "kx3dazura://kx3/watch/ABCDEF";
    const Outcome second = run_program({link}, HIDDEN, folder, "", second_out.path.string());
    EXPECT_EQ(second.status, 0) << second.log;
    EXPECT_NE(second.log.find("links: handed " + link + " to the copy running\n"), std::string::npos)
        << second.log;
    EXPECT_FALSE(std::filesystem::exists(data.path / "log.1.txt")) << "the second copy moved the log";
    EXPECT_EQ(log().rfind("Ostrand 3 Devodi ", 0), 0u) << log();

    // The running copy takes the link on one of its next looks.
    for (int i = 0; i < 300 && log().find("links: watch ABCDEF") == std::string::npos; ++i)
        usleep(100000);
    kill(running, SIGTERM);
    int status = 0;
    waitpid(running, &status, 0);
    EXPECT_EQ(kxtest::exit_status(status), 0) << log();
    EXPECT_NE(log().find("links: watch ABCDEF"), std::string::npos) << log();
    EXPECT_FALSE(std::filesystem::exists(data.path / "link.txt"));
}

// A newer release in the check's answer gets its note, once per tag: a run
// whose settings already saw that tag says nothing.
TEST(AppRun, ANewerReleaseGetsItsNoteOncePerTag)
{
    kxtest::TempFolder data;
    const std::string page = "https://github.com/kx3-devodi/kx3-recomp/releases/tag/v9.9.9";
    const std::string answer = data.path.string() + "/latest.json";
    std::ofstream(answer) << R"({"tag_name":"v9.9.9","html_url":")" << page << R"("})";
    std::vector<std::string> env = HIDDEN;
    env.push_back("KX3_QUIT_AFTER=240");
    env.push_back("KX3_UPDATE_URL=file://" + answer);
    const Outcome first = run_program({"--roms", DEMO_DIR}, env, data.path.string());
    EXPECT_EQ(first.status, 0) << first.log;
    EXPECT_NE(first.log.find("updates: the note said (v9.9.9 is out)\n"), std::string::npos) << first.log;

    std::ofstream(data.path.string() + "/settings.ini")
        << "update_tag = v9.9.9\nupdate_url = " << page << "\nupdate_seen = v9.9.9\n";
    const Outcome second = run_program({"--roms", DEMO_DIR}, env, data.path.string());
    EXPECT_EQ(second.status, 0) << second.log;
    EXPECT_EQ(second.log.find("updates: the note said"), std::string::npos) << second.log;
}

// The renderer choice at start: the GPU start's crash marker of another build
// gets the GPU renderer tried again and goes at the orderly end; the CPU's 3D
// asked for leaves no marker and tries no GPU renderer.
TEST(AppRun, TheRendererIsChosenWithTheGpuStartsCrashMarker)
{
    struct Case {
        const char* mode;
        const char* marker;  // the marker's content before the run; null: none
        std::vector<std::string> said;
        const char* not_said;
    };
    const Case cases[] = {
        {"gpu", "v0.0.1 Jan  1 2020",
         {"SDL's gpu renderer: v0.0.1 Jan  1 2020 closed while starting it: this build tries it again\n",
          "renderer: gpu\n", "the 3D: GPU (KX3_3D)\n"},
         nullptr},
        {"gpu", "",
         {"SDL's gpu renderer: an older build closed while starting it: this build tries it again\n"},
         nullptr},
        {"cpu", nullptr, {"the 3D: CPU (KX3_3D)\n"}, "SDL's gpu renderer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + (c.marker ? c.marker : "(no marker)"));
        kxtest::TempFolder data;
        const std::string marker = data.path.string() + "/gpu-start.crashed";
        if (c.marker)
            std::ofstream(marker, std::ios::binary) << c.marker;
        std::vector<std::string> env = HIDDEN;
        env.push_back("KX3_QUIT_AFTER=30");
        env.push_back(std::string("KX3_3D=") + c.mode);
        const Outcome r = run_program({"--roms", DEMO_DIR}, env, data.path.string());
        EXPECT_EQ(r.status, 0) << r.log;
        for (const std::string& line : c.said) {
            EXPECT_NE(r.log.find(line), std::string::npos) << line << "\n" << r.log;
        }
        if (c.not_said) {
            EXPECT_EQ(r.log.find(c.not_said), std::string::npos) << r.log;
        }
        EXPECT_FALSE(std::filesystem::exists(marker)) << "the marker outlived an orderly end";
    }
}

// A start that finds the crash marker of this very build draws the 3D on the
// CPU and says why in a toast once the window shows the first picture, with
// the same words in the log; a hidden run, whose window never shows, says
// nothing. The marker is the one a start leaves while it tries the GPU.
TEST(AppRun, TheCpuNoticeIsToastedOnceTheFirstPictureIsUp)
{
    kxtest::TempFolder first;
    std::vector<std::string> env = HIDDEN;
    env.push_back("KX3_3D=gpu");
    const pid_t pid = kxtest::start_program({"--roms", DEMO_DIR}, env, first.path.string());
    ASSERT_GT(pid, 0);
    const std::string marker_path = first.path.string() + "/gpu-start.crashed";
    std::string marker;
    // Read while the start tries the GPU: the marker goes once the renderer
    // has run 15 s, which on a busy machine may come before the first picture.
    wait_for([&] {
        marker = read_file(marker_path);
        return !marker.empty();
    });
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_FALSE(marker.empty()) << read_file(first.path.string() + "/log.txt");

    const std::string notice =
        "the notice: The 3D is on the CPU: the graphics driver closed the game the last time the GPU started. "
        "Press left or right on Display > Quality > 3D renderer to try it again from the next start.\n";
    auto write_marker = [&](const kxtest::TempFolder& dir) {
        std::ofstream(dir.path / "gpu-start.crashed", std::ios::binary) << marker;
    };
    {
        SCOPED_TRACE("hidden");
        kxtest::TempFolder dir;
        write_marker(dir);
        const Outcome r = run_program({"--roms", DEMO_DIR}, {"SDL_AUDIO_DRIVER=dummy", "KX3_QUIT_AFTER=360",
                                                             "KX3_HIDDEN=1"},
                                      dir.path.string(), dir.path.string());
        EXPECT_EQ(r.status, 0) << r.log;
        EXPECT_NE(r.log.find("SDL's gpu renderer: the last start closed while starting it ("), std::string::npos)
            << r.log;
        EXPECT_EQ(r.log.find(notice), std::string::npos) << r.log;
    }
    SCOPED_TRACE("shown");
    kxtest::TempFolder dir;
    write_marker(dir);
    // The frame limit only makes it a test run.
    const Pictured r =
        picture_once_said({"SDL_AUDIO_DRIVER=dummy", "KX3_QUIT_AFTER=100000000"}, dir.path.string(), dir.path, notice,
                          "toast");
    ASSERT_TRUE(r.said) << r.log;
    ASSERT_TRUE(r.pictured) << r.log;
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_NE(r.log.find("SDL's gpu renderer: the last start closed while starting it ("), std::string::npos)
        << r.log;
    const size_t said = r.log.find(notice);
    EXPECT_LT(r.log.find("first picture "), said) << r.log;
    EXPECT_EQ(r.log.find(notice, said + 1), std::string::npos) << "said twice\n" << r.log;
    EXPECT_TRUE(shows_a_toast(r.picture.string())) << "no toast in the window's picture";
}

// Auto on this machine: where every Vulkan device draws on the CPU (as the
// Vulkan driver's own list says, read here), no GPU renderer is tried and the
// picture is composed on the CPU through SDL's software renderer; with a GPU
// there, SDL's gpu renderer.
TEST(AppRun, AutoWithoutAGpuComposesThePictureOnTheCpu)
{
    host::VulkanWarmUp listing;
    kxtest::TempFolder scratch;
    listing.start(scratch.path.string() + "/marker", "listing");
    listing.wait();
    const std::string software = listing.software_only();
    listing.release();

    kxtest::TempFolder data;
    std::vector<std::string> env = HIDDEN;
    env.push_back("KX3_QUIT_AFTER=30");
    env.push_back("KX3_3D=auto");
    const Outcome r = run_program({"--roms", DEMO_DIR}, env, data.path.string());
    EXPECT_EQ(r.status, 0) << r.log;
    if (software.empty()) {
        EXPECT_NE(r.log.find("renderer: gpu\n"), std::string::npos) << r.log;
        return;
    }
    for (const std::string& line :
         {"SDL's gpu renderer: not tried: " + software +
              " draws on the CPU, so Auto composes the picture on the CPU (SDL's software renderer, faster here)\n",
          std::string("renderer: software\n"),
          "the 3D on the GPU: " + software + " draws on the CPU, so Auto uses the CPU's 3D (faster here)\n",
          std::string("the 3D: Auto (KX3_3D)\n")})
        EXPECT_NE(r.log.find(line), std::string::npos) << line << "\n" << r.log;
    EXPECT_EQ(r.log.find("SDL_GPU: "), std::string::npos) << "no GPU device was made\n" << r.log;
    EXPECT_FALSE(std::filesystem::exists(data.path.string() + "/gpu-start.crashed"));
}

// The test RAM log: one line every 30 frames; the same lines in two runs
// with the same seed and versus count,
// and with every frame on the main thread.
TEST(AppRun, TheRamLogIsTheSameAcrossRunsAndWithoutTheGameThread)
{
    auto ram_log = [](bool game_thread) {
        kxtest::TempFolder data;
        std::vector<std::string> env = HIDDEN;
        env.push_back("KX3_QUIT_AFTER=150");
        env.push_back("KX3_SEED=12345");
        env.push_back("KX3_VERSUS_COUNT=3");
        env.push_back("KX3_TEST_RAM_LOG=" + data.path.string() + "/ram.txt");
        if (!game_thread)
            env.push_back("KX3_NO_EMU_THREAD=1");
        const Outcome r = run_program({"--roms", DEMO_DIR}, env, data.path.string());
        EXPECT_EQ(r.status, 0) << r.log;
        return read_file(data.path.string() + "/ram.txt");
    };
    const std::string first = ram_log(true);
    std::istringstream lines(first);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        EXPECT_EQ(line.rfind(std::to_string(30 * count) + " ", 0), 0u) << line;
        EXPECT_EQ(line.size(), std::to_string(30 * count).size() + 17) << line;
    }
    EXPECT_EQ(count, 5) << first;
    EXPECT_EQ(ram_log(true), first);
    EXPECT_EQ(ram_log(false), first);
}

}  // namespace
