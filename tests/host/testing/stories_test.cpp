// The test drivers: their lists as read from the environment's texts, and
// when their key presses, steps and pictures come, on a clock and a pass
// count the test drives by hand.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/png_pixels.h"
#include "host/testing/stories.h"
#include "host/temp_folder.h"

namespace {

using host::KeyAt;
using host::RoomView;
using host::TestDrivers;
using host::TimedStep;
using Paths = std::vector<std::string>;

std::string kxtest_read(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Stories, KeyListsPassListsAndMenuKeysAreRead)
{
    const std::vector<KeyAt> keys = host::parse_key_list("Return@300,,Down,X@7,NoSuchKey@9,Left@");
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0].scancode, SDL_SCANCODE_RETURN);
    EXPECT_EQ(keys[0].frame, 300u);
    EXPECT_EQ(keys[1].scancode, SDL_SCANCODE_X);
    EXPECT_EQ(keys[1].frame, 7u);
    EXPECT_EQ(keys[2].scancode, 0) << "a name SDL does not know still plays, as scancode 0";
    EXPECT_EQ(keys[3].scancode, SDL_SCANCODE_LEFT);
    EXPECT_EQ(keys[3].frame, 0u);

    struct Case {
        const char* text;
        std::vector<uint64_t> passes;
    };
    const Case passes[] = {
        {"60,120", {60, 120}}, {"", {}}, {",5", {0, 5}}, {"7,", {7}}, {"60 , 61x,62", {60, 61, 62}},
    };
    for (const Case& c : passes)
        EXPECT_EQ(host::parse_shot_passes(c.text), c.passes) << c.text;

    EXPECT_EQ(host::parse_menu_keys("esc,,down,shot,"), (Paths{"esc", "down", "shot"}));
}

TEST(Stories, TimedStepsKeepTheirTextAfterTheFirstColon)
{
    const std::vector<TimedStep> steps = host::read_test_story("2:open,2.5:key:down,3:shot:rooms,bad,,0.0015:x");
    ASSERT_EQ(steps.size(), 4u);
    const TimedStep want[] = {{2000, "open"}, {2500, "key:down"}, {3000, "shot:rooms"}, {1, "x"}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(steps[i].ms, want[i].ms) << i;
        EXPECT_EQ(steps[i].step, want[i].step) << i;
    }
}

TEST(Stories, MenuKeyNames)
{
    const std::pair<const char*, int> keys[] = {
        {"esc", SDL_SCANCODE_ESCAPE}, {"up", SDL_SCANCODE_UP},       {"down", SDL_SCANCODE_DOWN},
        {"left", SDL_SCANCODE_LEFT},  {"right", SDL_SCANCODE_RIGHT}, {"enter", SDL_SCANCODE_RETURN},
        {"F4", SDL_SCANCODE_F4},      {"Space", SDL_SCANCODE_SPACE}, {"nonsense", 0},
    };
    for (const auto& [name, code] : keys)
        EXPECT_EQ(host::menu_key_scancode(name), code) << name;
}

// The key press is a key-down then a key-up of that scancode, as SDL's own.
TEST(Stories, AKeyPressIsADownAndAnUpOnSdlsQueue)
{
    ASSERT_TRUE(SDL_Init(SDL_INIT_EVENTS)) << SDL_GetError();
    SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
    host::push_key_press(SDL_SCANCODE_DOWN);
    SDL_Event e;
    std::vector<SDL_Event> keys;
    while (SDL_PollEvent(&e))
        if (e.type == SDL_EVENT_KEY_DOWN || e.type == SDL_EVENT_KEY_UP)
            keys.push_back(e);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].type, SDL_EVENT_KEY_DOWN);
    EXPECT_EQ(keys[1].type, SDL_EVENT_KEY_UP);
    for (const SDL_Event& k : keys) {
        EXPECT_EQ(k.key.scancode, SDL_SCANCODE_DOWN);
        EXPECT_EQ(k.key.key, SDLK_DOWN);
        EXPECT_FALSE(k.key.repeat);
        EXPECT_EQ(k.key.mod, SDL_KMOD_NONE);
    }
    SDL_Quit();
}

// Drivers whose presses, log lines and clock the test holds.
struct Driven {
    TestDrivers d;
    std::vector<int> pressed;
    std::vector<std::string> log;
    uint64_t now = 0;
    bool menu = false;
    int opened = 0, closed = 0;

    Driven()
    {
        d.hooks.press = [this](int code) { pressed.push_back(code); };
        d.hooks.log = [this](const std::string& line) { log.push_back(line); };
        d.hooks.ticks_ms = [this] { return now; };
        d.hooks.menu_open = [this] { return menu; };
        d.hooks.open_online = [this] {
            ++opened;
            menu = true;
        };
        d.hooks.close_menu = [this] {
            ++closed;
            menu = false;
        };
    }
};

// esc,down,shot without a start frame: Escape at pass 30, Down at 36, the
// menu picture at 42; with a start frame the first key plays 30 passes after
// the first pass whose frame count reached it.
TEST(Stories, MenuKeysPlayEverySixPassesFromTheirStart)
{
    struct Case {
        uint64_t from;
        uint64_t start_pass;  // the pass whose frame count first reaches `from`
    };
    for (const Case c : {Case{0, 0}, Case{500, 77}}) {
        SCOPED_TRACE(c.from);
        Driven t;
        t.d.menu_keys = {"esc", "down", "shot"};
        t.d.menu_keys_from = c.from;
        std::vector<std::pair<uint64_t, int>> presses;
        Paths shots;
        for (uint64_t pass = 1; pass <= 200; ++pass) {
            const uint64_t frames = pass >= c.start_pass ? 500 + pass : 400;
            const size_t before = t.pressed.size();
            t.d.pass_step(pass, frames);
            for (size_t i = before; i < t.pressed.size(); ++i)
                presses.push_back({pass, t.pressed[i]});
            for (const std::string& p : t.d.window_shots(pass, frames))
                shots.push_back(p + "@" + std::to_string(pass));
        }
        const uint64_t base = c.start_pass;
        const std::vector<std::pair<uint64_t, int>> want = {{base + 30, SDL_SCANCODE_ESCAPE},
                                                            {base + 36, SDL_SCANCODE_DOWN}};
        EXPECT_EQ(presses, want);
        EXPECT_EQ(shots, Paths{"build/host_window_menu_3.png@" + std::to_string(base + 42)});
    }
}

// Return@300: pressed after the frame that brings the count to 300, its
// window picture once the count reaches 303; KX3_SHOT_AT pictures at their
// passes, a number listed twice twice.
TEST(Stories, KeyListAndPassPicturesComeAtTheirFramesAndPasses)
{
    Driven t;
    t.d.keys = host::parse_key_list("Return@300");
    t.d.shot_at = {60, 120, 60};
    Paths shots;
    uint64_t frames = 290;
    for (uint64_t pass = 50; pass <= 130; ++pass) {
        t.d.pass_step(pass, frames);
        if (pass % 2 == 0) {  // a frame every other pass
            ++frames;
            t.d.frame_step(frames);
            if (frames == 300) {
                EXPECT_EQ(t.pressed, std::vector<int>{SDL_SCANCODE_RETURN});
            }
        }
        for (const std::string& p : t.d.window_shots(pass, frames))
            shots.push_back(p + "@" + std::to_string(frames));
    }
    EXPECT_EQ(t.pressed, std::vector<int>{SDL_SCANCODE_RETURN});
    EXPECT_EQ(shots, (Paths{"build/host_window_at_60.png@296", "build/host_window_at_60.png@296",
                            "build/host_window_300.png@303", "build/host_window_at_120.png@326"}));
}

// 2:open,2.5:key:down,3:shot:rooms with the clock jumping past all three:
// they run in list order in one pass, each logged after it runs.
TEST(Stories, TimedStepsDueTogetherRunInListOrderInOnePass)
{
    Driven t;
    t.d.story_at = "3:shot:rooms,2:open,2.5:key:down,9:text:abc,4:shot:../../etc,5:nothing";
    t.now = 1999;
    t.d.pass_step(1, 0);
    EXPECT_TRUE(t.log.empty());
    EXPECT_TRUE(t.d.window_shots(1, 0).empty());
    t.now = 3000;
    t.d.pass_step(2, 0);
    EXPECT_EQ(t.log, (Paths{"(test) story at 3.0 s: shot:rooms\n", "(test) story at 2.0 s: open\n",
                            "(test) story at 2.5 s: key:down\n"}));
    EXPECT_EQ(t.opened, 1);
    EXPECT_EQ(t.pressed, std::vector<int>{SDL_SCANCODE_DOWN});
    EXPECT_EQ(t.d.window_shots(2, 0), Paths{"build/story_rooms.png"});
    EXPECT_TRUE(t.d.window_shots(3, 0).empty()) << "a named picture is taken once";

    t.log.clear();
    t.now = 5000;
    t.d.pass_step(3, 0);
    EXPECT_EQ(t.log, (Paths{"(test) story: not a picture's name: ../../etc\n",
                            "(test) story at 4.0 s: shot:../../etc\n",
                            "(test) story at 5.0 s: nothing (nothing done: not a step)\n"}));
    EXPECT_TRUE(t.d.window_shots(3, 0).empty());

    const char* typed = nullptr;
    t.d.hooks.text_input = [&typed](const char* text) { typed = text; };
    t.now = 9000;
    t.d.pass_step(4, 0);
    ASSERT_TRUE(typed);
    EXPECT_STREQ(typed, "abc");
}

// The room steps go to the online controller, and the log says what each
// did; "open" and "close" open the Online page and close the menu, and
// "close" with the menu already closed says so.
TEST(Stories, RoomStepsSayWhatTheyDid)
{
    Driven t;
    std::vector<std::string> asked;
    t.d.story_at = "1:readyon,1:leave,1:close";
    t.d.hooks.room_step = [&asked](const std::string& step) {
        asked.push_back(step);
        return step == "readyon" ? "done: READY on" : "nothing done: not in a Rooms 2 room";
    };
    t.now = 1000;
    t.d.pass_step(1, 0);
    EXPECT_EQ(asked, (Paths{"readyon", "leave"}));
    EXPECT_EQ(t.log, (Paths{"(test) story at 1.0 s: readyon (done: READY on)\n",
                            "(test) story at 1.0 s: leave (nothing done: not in a Rooms 2 room)\n",
                            "(test) story at 1.0 s: close (nothing done: the menu was closed)\n"}));

    Driven menu;  // "open" opens the Online page, "close" closes the open menu
    menu.d.story_at = "1:open,1:close";
    menu.now = 1000;
    menu.d.pass_step(1, 0);
    EXPECT_EQ(menu.opened, 1);
    EXPECT_EQ(menu.closed, 1);
    EXPECT_FALSE(menu.menu);
    EXPECT_EQ(menu.log, (Paths{"(test) story at 1.0 s: open\n", "(test) story at 1.0 s: close\n"}));

    Driven offline;  // a run without online play
    offline.d.story_at = "1:joinline";
    offline.now = 1000;
    offline.d.pass_step(1, 0);
    EXPECT_EQ(offline.log, Paths{"(test) story at 1.0 s: joinline (nothing done: no online play in this run)\n"});
}

// Steps handed over in a file while the program runs: each whole line runs
// once, at the first pass at least 100 ms after the last reading, and a line
// still being written waits for its end.
TEST(Stories, StepsFromAFileRunOnceEachWholeLine)
{
    kxtest::TempFolder dir;
    const std::filesystem::path file = dir / "steps.txt";
    Driven t;
    std::vector<std::string> asked;
    t.d.hooks.room_step = [&asked](const std::string& step) {
        asked.push_back(step);
        return std::string("done: READY off (AWAY)");
    };
    t.d.step_file = file.string();
    t.now = 1000;
    t.d.pass_step(1, 0);  // no file yet
    EXPECT_TRUE(t.log.empty());

    std::ofstream(file, std::ios::binary) << "readyoff\nopen\n\nshot:rooms\nkey:do";
    t.now = 1050;
    t.d.pass_step(2, 0);
    EXPECT_TRUE(t.log.empty()) << "read again only 100 ms after the last reading";
    t.now = 1100;
    t.d.pass_step(3, 0);
    EXPECT_EQ(t.log, (Paths{"(test) story step: readyoff (done: READY off (AWAY))\n", "(test) story step: open\n",
                            "(test) story step: shot:rooms\n"}));
    EXPECT_EQ(asked, Paths{"readyoff"});
    EXPECT_EQ(t.opened, 1);
    EXPECT_EQ(t.d.window_shots(3, 0), Paths{"build/story_rooms.png"});
    EXPECT_TRUE(t.pressed.empty()) << "half a line is not a step";

    std::ofstream(file, std::ios::binary | std::ios::app) << "wn\n";
    t.log.clear();
    t.now = 1200;
    t.d.pass_step(4, 0);
    EXPECT_EQ(t.log, Paths{"(test) story step: key:down\n"});
    EXPECT_EQ(t.pressed, std::vector<int>{SDL_SCANCODE_DOWN});
    t.now = 5000;
    t.d.pass_step(5, 0);
    EXPECT_EQ(t.log.size(), 1u) << "each line runs once";
    EXPECT_EQ(asked.size(), 1u);

    // A line longer than one reading cannot be a step: it is passed over
    // and the lines after it still run.
    std::ofstream(file, std::ios::binary | std::ios::app) << std::string(5000, 'x') << "\nclose\n";
    t.log.clear();
    for (uint64_t pass = 6; pass < 10; ++pass) {
        t.now += 100;
        t.d.pass_step(pass, 0);
    }
    EXPECT_EQ(t.log, (Paths{"(test) story step: a line of over 4095 bytes, skipped\n", "(test) story step: close\n"}));
}

// KX3_TEST_VJOY: each entry acts at its pass and lets go 8 passes on, in
// list order; without a stick only "p" and "q" act; each act is logged.
TEST(Stories, TheVirtualStickPlaysItsListAtItsPasses)
{
    const std::vector<host::StickAt> list = host::parse_stick_list("b0@100,+1@120,x,@,h12@5x,-@9,p0@60,q0@200,");
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[0].kind, 'b');
    EXPECT_EQ(list[1].value, 1);
    EXPECT_EQ(list[1].pass, 120u);
    EXPECT_EQ(list[2].value, 12);
    EXPECT_EQ(list[2].pass, 5u);
    EXPECT_EQ(list[3].kind, '-');
    EXPECT_EQ(list[3].value, 0);
    EXPECT_TRUE(host::stick_at_start("b0@100,+1@120"));
    EXPECT_FALSE(host::stick_at_start("p0@60,b0@100"));

    struct Case {
        const char* text;
        bool attached_at_start;
        std::vector<std::string> acts;  // "pass:kind value on/off"
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"b0@100,+1@120", true, {"100:b0 on", "108:b0 off", "120:+1 on", "128:+1 off"},
         {"(test) the virtual stick: b0 at pass 100\n", "(test) the virtual stick: +1 at pass 120\n"}},
        {"p0@60,b0@100,q0@200,b3@40", false, {"60:attach", "100:b0 on", "108:b0 off", "200:quit"},
         {"(test) the virtual stick: p0 at pass 60\n", "(test) the virtual stick: b0 at pass 100\n",
          "(test) the virtual stick: q0 at pass 200\n"}},
        {"h4@10,z1@10", true, {"10:h4 on", "18:h4 off"}, {"(test) the virtual stick: h4 at pass 10\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Driven t;
        bool attached = c.attached_at_start;
        std::vector<std::string> acts;
        uint64_t pass = 0;
        t.d.stick = host::parse_stick_list(c.text);
        t.d.hooks.stick_attached = [&] { return attached; };
        t.d.hooks.attach_stick = [&] {
            attached = true;
            acts.push_back(std::to_string(pass) + ":attach");
        };
        t.d.hooks.drive_stick = [&](char kind, int value, bool on) {
            acts.push_back(std::to_string(pass) + ":" + kind + std::to_string(value) + (on ? " on" : " off"));
        };
        t.d.hooks.quit = [&] { acts.push_back(std::to_string(pass) + ":quit"); };
        for (pass = 1; pass <= 300; ++pass)
            t.d.pass_step(pass, 0);
        EXPECT_EQ(acts, c.acts);
        EXPECT_EQ(t.log, c.log);
    }
}

TEST(Stories, TheWindowLogLineMeasuresThePictureInTheOutput)
{
    // A 16:9 picture in a 1280 x 1024 output: full width, centred height;
    // its 4:3 part 720 high, 960 wide, 160 from the left.
    EXPECT_EQ(host::window_log_line(40, 1280, 1024, 2, 1280, 1024, 16.0 / 9.0),
              "(test) pass 40: the window 1280 x 1024 pixels, window_scale 2, the picture 1280.0 x 720.0, its 4:3 "
              "960.0 x 720.0 at 160.0\n");
    // 4:3 in a wide output: full height.
    EXPECT_EQ(host::window_log_line(60, 1600, 600, 0, 1600, 600, 4.0 / 3.0),
              "(test) pass 60: the window 1600 x 600 pixels, window_scale 0, the picture 800.0 x 600.0, its 4:3 "
              "800.0 x 600.0 at 400.0\n");
}

// KX3_ROOM2_SELECT_SHOT: a picture the variable's seconds (below 2: 4) after
// each online character select ended; a later end before then moves it on.
TEST(Stories, APictureAfterEachOnlineSelect)
{
    struct Case {
        const char* value;
        uint64_t wait_ms;
    };
    for (const Case c : {Case{"1", 4000}, Case{"6", 6000}, Case{"", 4000}}) {
        SCOPED_TRACE(c.value);
        setenv("KX3_ROOM2_SELECT_SHOT", c.value, 1);
        Driven t;
        int selects = 0;
        t.d.select_shots = true;
        t.d.hooks.selects_ended = [&selects] { return selects; };
        std::vector<std::pair<uint64_t, std::string>> shots;
        auto run_until = [&](uint64_t end) {
            for (; t.now <= end; t.now += 100) {
                const std::string path = t.d.select_shot();
                if (!path.empty())
                    shots.push_back({t.now, path});
            }
        };
        t.now = 1000;
        run_until(5000);
        selects = 1;
        run_until(30000);
        selects = 2;
        run_until(31000);
        selects = 3;  // before the second's picture: the number and the time move on
        run_until(60000);
        EXPECT_EQ(shots, (std::vector<std::pair<uint64_t, std::string>>{
                             {5100 + c.wait_ms, "build/select_end_1.png"},
                             {31100 + c.wait_ms, "build/select_end_3.png"}}));
    }
    unsetenv("KX3_ROOM2_SELECT_SHOT");
}

TEST(Stories, TheRoomsSignatureNamesWhatTheScreenShows)
{
    RoomView r;
    r.phase = "fight";
    r.place = 1;
    r.line = {true, false, false};
    r.counting = true;
    r.seat_a = true;
    r.watching = true;
    r.code_and_state = true;
    EXPECT_EQ(host::story_signature(r, 3, 2), "fight|1|3|R|1011Araa|3|2|1");
    r.ready = true;
    r.counting = false;
    r.line.clear();
    r.place = -1;
    EXPECT_EQ(host::story_signature(r, 0, 0), "fight|-1|0|-|1011R|0|0|1");
    EXPECT_EQ(host::story_signature(std::nullopt, 1, 0), "out|1|0|0");
}

// A change of the signature waits 1.2 s for the screen to settle (a change
// meanwhile starts the wait again), then: the game's picture, the Online
// page opened, its picture 1.5 s later, the menu closed again; 80 stories at
// most.
TEST(Stories, TheRecorderPhotographsEachChangeOfTheRoomsScreen)
{
    Driven t;
    t.d.story = true;
    int mode = 0;
    t.d.hooks.online_mode = [&mode] { return mode; };
    std::vector<std::pair<uint64_t, std::string>> shots;
    uint64_t pass = 0;
    auto run_until = [&](uint64_t end_ms) {
        for (; t.now <= end_ms; t.now += 50) {
            t.d.pass_step(++pass, 0);
            for (const std::string& p : t.d.window_shots(pass, 0))
                shots.push_back({t.now, p});
        }
    };
    t.now = 10000;
    run_until(10650);
    mode = 1;  // a change during the wait: 1.2 s from here
    run_until(14000);
    EXPECT_EQ(shots, (std::vector<std::pair<uint64_t, std::string>>{
                         {11900, "build/story_000_011.9s_game.png"},
                         {13500, "build/story_000_011.9s_page.png"}}));
    EXPECT_EQ(t.opened, 1);
    EXPECT_EQ(t.closed, 1);
    EXPECT_FALSE(t.menu);
    EXPECT_EQ(t.log, Paths{"(test) story: story_000_011.9s [out|1|0|0]\n"});
    EXPECT_EQ(t.d.stories_made(), 1);

    // A menu the story found open stays open.
    t.menu = true;
    mode = 2;
    run_until(20000);
    EXPECT_EQ(t.d.stories_made(), 2);
    EXPECT_EQ(t.opened, 1);
    EXPECT_EQ(t.closed, 1);
    EXPECT_TRUE(t.menu);

    // A room that keeps changing makes 80 stories, and no more pictures.
    for (mode = 3; mode <= 100; ++mode)
        run_until(t.now + 4000);
    EXPECT_EQ(t.d.stories_made(), 80);
    EXPECT_EQ(shots.back().second.rfind("build/story_079_", 0), 0u) << shots.back().second;
}

// A script shot's pieces: the layers as pictures with their own colours,
// the viewports and the texture sheet as raw words; a missing layer skipped.
TEST(Stories, ShotLayersWriteTheFramesPieces)
{
    namespace fs = std::filesystem;
    kxtest::TempFolder dir;
    fs::create_directories(dir.path / "build");
    const fs::path before = fs::current_path();
    fs::current_path(dir.path);
    host::Game::Drawing frame;
    const size_t n = 496 * 384;
    frame.back_layer.assign(n, 0xFF102030u);
    frame.front_layer.assign(n, 0);
    frame.front_layer[496 * 10 + 7] = 0x80C0FFEEu;
    frame.texture = {0x1234, 0xABCD};
    frame.scene_index = 1;
    video::Viewport v;
    v.priority = 3;
    v.x = 8;
    v.models.resize(2);
    frame.scenes[1].viewports = {v, video::Viewport{}};
    host::write_shot_layers("t", frame);
    fs::current_path(before);

    const fs::path b = dir.path / "build";
    int w = 0, h = 0;
    const std::vector<uint32_t> below = kxtest::png_pixels((b / "host_t_below.png").string(), w, h);
    ASSERT_EQ(w, 496);
    ASSERT_EQ(h, 384);
    EXPECT_EQ(below[0], 0xFF302010u) << "RGBA bytes: red 0x10, green 0x20, blue 0x30";
    const std::vector<uint32_t> above = kxtest::png_pixels((b / "host_t_above.png").string(), w, h);
    ASSERT_EQ(above.size(), n);
    EXPECT_EQ(above[496 * 10 + 7], 0xFFEEFFC0u) << "the colour as it is, opaque";
    EXPECT_EQ(above[0], 0xFF000000u);
    EXPECT_FALSE(fs::exists(b / "host_t_plate.png")) << "a frame without plates has no plate picture";

    const std::string view = kxtest_read(b / "host_t_view.bin");
    ASSERT_EQ(view.size(), 80u) << "two viewports of ten words";
    int32_t priority = 0;
    float x = 0, width = 0;
    uint32_t models = 0;
    std::memcpy(&priority, view.data(), 4);
    std::memcpy(&x, view.data() + 4, 4);
    std::memcpy(&width, view.data() + 12, 4);
    std::memcpy(&models, view.data() + 36, 4);
    EXPECT_EQ(priority, 3);
    EXPECT_EQ(x, 8.0f);
    EXPECT_EQ(width, 496.0f);
    EXPECT_EQ(models, 2u);
    const std::string tile = kxtest_read(b / "host_t_tile.bin");
    ASSERT_EQ(tile.size(), 4u);
    uint16_t words[2];
    std::memcpy(words, tile.data(), 4);
    EXPECT_EQ(words[0], 0x1234);
    EXPECT_EQ(words[1], 0xABCD);
}

}  // namespace
