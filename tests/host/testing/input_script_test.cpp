// Input scripts: the file's syntax and its errors, and what the commands
// press frame by frame, stepped every frame as the frame loop does; the
// pictures a script's shot asks for once its frame is finished.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/png_pixels.h"
#include "host/testing/input_script.h"
#include "host/testing/input_script_run.h"
#include "host/testing/shot_name.h"
#include "host/temp_folder.h"

namespace {

using host::InputScript;
using Input = hdn::Controls::Input;

InputScript parsed(const std::string& text)
{
    InputScript s;
    std::string error;
    EXPECT_TRUE(s.parse(text, "t.txt", error)) << error;
    return s;
}

TEST(InputScript, LoadErrorsNameThePathTheLineAndTheFault)
{
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        // Blank and comment-only lines count in the numbering.
        {"10 press p1.punch\n\n# a note\n20 jump p1.up\n", "t.txt:4: unknown command jump"},
        {"10 Press p1.punch\n", "t.txt:1: unknown command Press"},  // case-sensitive
        {"10 quit\n+5 mark a\n12 mark b\n", "t.txt:3: frame goes backwards"},
        {"-1 quit\n0 quit\n", "t.txt:2: frame goes backwards"},  // "-1" is 2^64 - 1
        {"5 shot\n5 shot\n5 quit\n7 nope", "t.txt:4: unknown command nope"},  // equal frames are fine; no final line feed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        InputScript s;
        std::string error;
        EXPECT_FALSE(s.parse(c.text, "t.txt", error));
        EXPECT_EQ(error, c.error);
    }
    InputScript s;
    std::string error;
    EXPECT_FALSE(s.load("/no/such/script.txt", error));
    EXPECT_EQ(error, "can't read /no/such/script.txt");
}

// A script read again starts afresh: the old events, their place, what was
// held and the mashing all go; a failed reading leaves no script loaded.
TEST(InputScript, AScriptReadAgainStartsAfresh)
{
    InputScript s = parsed("0 hold p1.left\n0 random p1 7\n5 mark old\n");
    hdn::Controls c;
    s.step(c, 0);
    ASSERT_EQ(s.held.size(), 1u);
    ASSERT_TRUE(s.mash[0].on);
    std::string error;
    ASSERT_TRUE(s.parse("9 mark new\n", "t.txt", error)) << error;
    EXPECT_TRUE(s.loaded());
    ASSERT_EQ(s.events.size(), 1u);
    EXPECT_EQ(s.events[0].name, "new");
    EXPECT_EQ(s.cursor, 0u);
    EXPECT_TRUE(s.held.empty());
    EXPECT_FALSE(s.mash[0].on);
    EXPECT_EQ(s.step(c, 9).marks, (std::vector<std::string>{"new"}));
    EXPECT_FALSE(s.parse("1 nope\n", "t.txt", error));
    EXPECT_FALSE(s.loaded());
}

TEST(InputScript, LinesReadAsFrameCommandNameAndNumber)
{
    struct Case {
        const char* line;
        uint64_t frame;
        const char* command;
        const char* name;
        int64_t number;
    };
    const Case cases[] = {
        {"100 press p1.punch", 100, "press", "p1.punch", -1},
        {"  7\tpress\tp2.kick   3  extra fields", 7, "press", "p2.kick", 3},
        {"8 random p2 0x10", 8, "random", "p2", 16},
        {"8 random p2 010", 8, "random", "p2", 8},  // a leading 0 is octal
        {"8 random p2 -3", 8, "random", "p2", -1},  // a sign is not a digit
        {"8 random p2 x3", 8, "random", "p2", -1},
        {"12abc mark m", 12, "mark", "m", -1},       // digits up to the first non-digit
        {"abc mark m", 0, "mark", "m", -1},          // no digits: 0
        {"-2 quit", ~uint64_t(0) - 1, "quit", "", -1},
        {"30 shot # 31 shot later", 30, "shot", "", -1},
        {"9 quit\r", 9, "quit", "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const InputScript s = parsed(c.line);
        ASSERT_EQ(s.events.size(), 1u);
        EXPECT_EQ(s.events[0].frame, c.frame);
        EXPECT_EQ(s.events[0].command, c.command);
        EXPECT_EQ(s.events[0].name, c.name);
        EXPECT_EQ(s.events[0].number, c.number);
    }
}

TEST(InputScript, RelativeFramesCountFromTheLastAcceptedLine)
{
    kxtest::TempFolder dir;
    const std::string path = dir / "s.txt";
    std::ofstream(path) << "# the start\n+4 mark a\n\n10 mark b # ten\n+5 mark c\n+0 mark d\nonly\n";
    InputScript s;
    std::string error;
    ASSERT_TRUE(s.load(path, error)) << error;
    std::vector<uint64_t> frames;
    for (const InputScript::Event& e : s.events)
        frames.push_back(e.frame);
    EXPECT_EQ(frames, (std::vector<uint64_t>{4, 10, 15, 15}));
}

// Steps the script at every frame from 0 to the last asked and gives the
// byte of (input, player) at each asked frame.
std::vector<int> bytes_at(const std::string& text, Input input, int player, const std::vector<uint64_t>& frames)
{
    InputScript s = parsed(text);
    hdn::Controls c;
    std::vector<int> out;
    size_t next = 0;
    for (uint64_t f = 0; next < frames.size(); ++f) {
        s.step(c, f);
        if (f == frames[next]) {
            out.push_back(c.at(input, player));
            ++next;
        }
    }
    return out;
}

TEST(InputScript, PressHoldAndReleaseFrameByFrame)
{
    struct Case {
        const char* text;
        Input input;
        int player;
        std::vector<uint64_t> frames;
        std::vector<int> expected;
    };
    const std::vector<uint64_t> around_100 = {99, 100, 101, 105, 106, 107};
    const Case cases[] = {
        {"100 press p1.punch", Input::PUNCH, 0, around_100, {0, 1, 1, 1, 0, 0}},
        {"100 press p1.punch 0", Input::PUNCH, 0, around_100, {0, 1, 1, 1, 0, 0}},
        {"100 press p1.punch 1", Input::PUNCH, 0, around_100, {0, 1, 0, 0, 0, 0}},
        {"50 hold p2.guard\n+30 release p2.guard", Input::GUARD, 1, {49, 50, 79, 80, 200}, {0, 1, 1, 0, 0}},
        // The second press replaces the first one's end: let go at 17.
        {"10 press p1.kick 20\n15 press p1.kick 2", Input::KICK, 0, {10, 16, 17, 29}, {1, 1, 0, 0}},
        {"3 hold test\n5 release test", Input::TEST, 0, {2, 3, 4, 5}, {0, 1, 1, 0}},
        {"3 press service 2", Input::SERVICE, 0, {3, 4, 5}, {1, 1, 0}},
        {"3 press p2.start", Input::START, 1, {3, 8, 9}, {1, 1, 0}},
        {"3 press p2.start", Input::START, 0, {3}, {0}},  // the other player's byte stays
        {"4 press p1.coin 3", Input::COIN, 0, {4, 6, 7}, {1, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(bytes_at(c.text, c.input, c.player, c.frames), c.expected);
    }
}

TEST(InputScript, NamesThatAreNoControlChangeNothing)
{
    for (const char* text : {"1 hold p3.punch", "1 hold punch", "1 hold P1.punch", "1 hold p1.Punch", "1 hold p1.",
                             "1 hold p1.punchy", "1 release p1.punch", "1 hold"}) {
        SCOPED_TRACE(text);
        InputScript s = parsed(text);
        hdn::Controls c;
        for (uint64_t f = 0; f < 10; ++f)
            s.step(c, f);
        EXPECT_EQ(std::vector<uint8_t>(c.bytes, c.bytes + 24), std::vector<uint8_t>(24, 0));
    }
}

TEST(InputScript, LateStepsRunPassedEventsTogetherInFileOrder)
{
    InputScript s = parsed("0 mark a\n50 shot\n50 shot first\n150 mark b\n150 quit\n300 mark c\n");
    hdn::Controls c;
    const InputScript::Result r = s.step(c, 200);
    EXPECT_EQ(r.marks, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(r.shots, (std::vector<std::string>{"shot", "first"}));
    EXPECT_TRUE(r.quit);
    const InputScript::Result later = s.step(c, 299);
    EXPECT_TRUE(later.marks.empty());
    EXPECT_FALSE(later.quit);
    EXPECT_EQ(s.step(c, 300).marks, (std::vector<std::string>{"c"}));

    // A press counts its frames from the step that runs it, not from its line.
    InputScript press = parsed("100 press p1.punch 3");
    hdn::Controls p;
    press.step(p, 110);
    EXPECT_EQ(p.at(Input::PUNCH, 0), 1);
    press.step(p, 112);
    EXPECT_EQ(p.at(Input::PUNCH, 0), 1);
    press.step(p, 113);
    EXPECT_EQ(p.at(Input::PUNCH, 0), 0);
}

// The mashing generator as the test player's behaviour is told: a 64-bit
// LCG, six draws of the top 31 bits per roll.
struct MashModel {
    uint64_t state;
    explicit MashModel(int64_t seed) : state(uint64_t(seed) * 2654435761ull + 1) {}
    uint64_t draw()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return state >> 33;
    }
    // Returns the hold length; `bytes` gets up, down, left, right, punch, kick, guard, escape.
    uint64_t roll(std::vector<int>& bytes)
    {
        const uint64_t hold = 3 + draw() % 18;
        const int d = int(draw() % 12);
        const char* const ways[12] = {"u", "ur", "r", "dr", "d", "dl", "l", "ul", "", "", "", ""};
        const std::string w = ways[d];
        bytes = {w.find('u') != w.npos, w.find('d') != w.npos, w.find('l') != w.npos, w.find('r') != w.npos,
                 draw() % 100 < 35, draw() % 100 < 35, draw() % 100 < 25, draw() % 100 < 8};
        return hold;
    }
};

std::vector<int> mashed(hdn::Controls& c, int player)
{
    std::vector<int> out;
    for (Input i : {Input::UP, Input::DOWN, Input::LEFT, Input::RIGHT, Input::PUNCH, Input::KICK, Input::GUARD,
                    Input::ESCAPE})
        out.push_back(c.at(i, player));
    return out;
}

TEST(InputScript, RandomMashingRollsFromItsSeedAndStopsClean)
{
    InputScript s = parsed("5 random p2 7\n60 random p2\n");
    hdn::Controls c;
    s.step(c, 5);
    EXPECT_TRUE(s.mash[1].on);
    EXPECT_FALSE(s.mash[0].on);
    EXPECT_EQ(mashed(c, 1), std::vector<int>(8, 0));  // mashing runs before the event
    MashModel model(7);
    std::vector<int> expected;
    uint64_t next = 6;
    bool some_pressed = false;
    for (uint64_t f = 6; f < 60; ++f) {
        if (f >= next)
            next = f + model.roll(expected);
        s.step(c, f);
        ASSERT_EQ(mashed(c, 1), expected) << "frame " << f;
        ASSERT_EQ(mashed(c, 0), std::vector<int>(8, 0)) << "frame " << f;
        for (int b : expected)
            some_pressed = some_pressed || b;
    }
    EXPECT_TRUE(some_pressed);
    s.step(c, 60);
    EXPECT_FALSE(s.mash[1].on);
    EXPECT_EQ(mashed(c, 1), std::vector<int>(8, 0));
}

// Long runs of several seeds, so that every draw lands once at least on each
// chance's edge (a draw of exactly 35, 25 or 8 out of 100 does not press).
TEST(InputScript, LongMashingRunsFollowTheModelDrawForDraw)
{
    for (int seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        InputScript s = parsed("0 random p1 " + std::to_string(seed) + "\n");
        hdn::Controls c;
        MashModel model(seed);
        std::vector<int> expected(8, 0);
        uint64_t next = 1;  // the event at frame 0 comes after that frame's mashing
        for (uint64_t f = 0; f < 3000; ++f) {
            if (f >= next)
                next = f + model.roll(expected);
            s.step(c, f);
            ASSERT_EQ(mashed(c, 0), expected) << "frame " << f;
        }
    }
}

TEST(InputScript, HeldControlsWinOverMashingAndAReleaseWinsForItsFrame)
{
    // Player 1 mashes from frame 1; punch is held from 2 and released at 40.
    InputScript s = parsed("0 random p1 3\n2 hold p1.punch\n40 release p1.punch\n");
    hdn::Controls c;
    MashModel model(3);
    std::vector<int> expected;
    uint64_t next = 1;
    for (uint64_t f = 0; f <= 60; ++f) {
        if (f >= 1 && f >= next)
            next = f + model.roll(expected);
        s.step(c, f);
        if (f < 1)
            continue;
        const int punch = c.at(Input::PUNCH, 0);
        if (f >= 2 && f < 40)
            ASSERT_EQ(punch, 1) << "frame " << f;
        else if (f == 40)
            ASSERT_EQ(punch, 0) << "frame " << f;
        else
            ASSERT_EQ(punch, expected[4]) << "frame " << f;
    }
}

TEST(InputScript, ASeedReadsItsNumberAsWritten)
{
    InputScript s = parsed("1 random p1 0x10\n2 random x -3\n");
    hdn::Controls c;
    s.step(c, 1);
    EXPECT_TRUE(s.mash[0].on);
    EXPECT_EQ(s.mash[0].state, 16ull * 2654435761ull + 1);
    s.step(c, 2);  // "x" is player 1 too; -3 is no number: off
    EXPECT_FALSE(s.mash[0].on);
}

TEST(ShotName, OnlyPlainFileNameCharactersAreTaken)
{
    // The ends of each range in, the characters just outside them out.
    for (const char* ok : {"a", "select_end-1.2", "A.b_C-9", ".hidden", "...", "AZ", "az", "09"})
        EXPECT_TRUE(host::shot_name_ok(ok)) << ok;
    for (const char* bad : {"", "../x", "a/b", "/etc/passwd", "a b", "a\nb", "tab\t", "a\\b", "caf\xc3\xa9", "x*",
                            "A@", "Z[", "a`", "z{", "9:"})
        EXPECT_FALSE(host::shot_name_ok(bad)) << bad;
    EXPECT_TRUE(host::shot_name_ok(std::string(128, 'x')));
    EXPECT_FALSE(host::shot_name_ok(std::string(129, 'x')));
    EXPECT_FALSE(host::shot_name_ok(std::string_view("a\0b", 3)));
}

// A script's shot: the frame at once, the window two frames on; with
// KX3_SHOT_LAYERS the wide select picture drawn with that window follows as
// "_sides.png" (a picture of 1008 x 384, its words alpha, red, green, blue
// from the high byte down), and not when the wide select screen's own
// series takes the shot or no wide picture was drawn.
TEST(ScriptRun, AShotsWindowPictureBringsTheWideSelectSidesWithTheLayersSwitch)
{
    namespace fs = std::filesystem;
    kxtest::TempFolder dir;
    fs::create_directories(dir.path / "build");
    const fs::path before = fs::current_path();
    fs::current_path(dir.path);
    SDL_Surface* target = SDL_CreateSurface(64, 48, SDL_PIXELFORMAT_RGBA32);
    ASSERT_NE(target, nullptr) << SDL_GetError();
    SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(target);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    std::vector<uint32_t> wide(1008 * 384, 0xFF112233u);
    wide[1008 * 5 + 7] = 0xFFC0FFEEu;

    struct Case {
        const char* name;
        bool layers, series, drawn;
        bool sides;
    } cases[] = {
        {"with", true, false, true, true},
        {"off", false, false, true, false},
        {"series", true, true, true, false},
        {"none", true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.layers)
            setenv("KX3_SHOT_LAYERS", "1", 1);
        else
            unsetenv("KX3_SHOT_LAYERS");
        InputScript script = parsed(std::string("3 shot ") + c.name + "\n");
        std::vector<std::string> logged;
        host::ScriptRun run(script, [&](const std::string& l) { logged.push_back(l); });
        hdn::Controls controls;
        host::Game::Drawing frame;
        run.step(controls, 3);
        EXPECT_FALSE(run.after_frame(frame, 3));
        EXPECT_TRUE(fs::exists(dir.path / "build" / (std::string("host_") + c.name + ".png")));
        int asked = 0;
        const auto series = [&](const std::string& name) {
            EXPECT_EQ(name, c.name);
            ++asked;
            return c.series;
        };
        run.window_shots(renderer, 4, series, c.drawn ? &wide : nullptr);
        EXPECT_EQ(asked, 0) << "the window picture waits two frames";
        run.window_shots(renderer, 5, series, c.drawn ? &wide : nullptr);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(fs::exists(dir.path / "build" / (std::string("host_win_") + c.name + ".png")), !c.series);
        const fs::path sides = dir.path / "build" / (std::string("host_") + c.name + "_sides.png");
        ASSERT_EQ(fs::exists(sides), c.sides);
        if (!c.sides)
            continue;
        int w = 0, h = 0;
        const std::vector<uint32_t> px = kxtest::png_pixels(sides.string(), w, h);
        ASSERT_EQ(w, 1008);
        ASSERT_EQ(h, 384);
        EXPECT_EQ(px[0], 0xFF332211u) << "red 0x11, green 0x22, blue 0x33";
        EXPECT_EQ(px[1008 * 5 + 7], 0xFFEEFFC0u);
    }
    unsetenv("KX3_SHOT_LAYERS");
    SDL_DestroyRenderer(renderer);
    SDL_DestroySurface(target);
    fs::current_path(before);
}

}  // namespace
