#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/app/cmdline.h"
#include "host/temp_folder.h"

namespace {

using host::Options;
using host::ParseResult;

// Only "/sets/kx3.zip" exists.
bool fake_file(const std::string& path) { return path == "/sets/kx3.zip"; }

// Fills o and returns the verdict: whether to stop, the exit status and the texts for both
// outputs. The arguments come by value, so the insertion below leaves the caller's table as it
// was.
ParseResult parse(std::vector<const char*> args, Options& o)
{
    // Stands where argv[0] would be. Without it the first real argument would be taken for the
    // program's name.
    args.insert(args.begin(), "kx3");
    return host::parse_command_line(int(args.size()), args.data(), o, fake_file);
}

// One accepted command line. The label names the case in a failure message, and check looks only
// at the options that matter to it.
struct Case {
    const char* what;
    std::vector<const char*> args;
    std::function<void(const Options&)> check;
};

// Numbers out of range are pulled to the nearest limit, not refused: scale to 1..6, volume to
// 0..100, port to 1024..65535. So --scale 9 gives 6 and --port 80 gives 1024, and the reading goes
// on.
TEST(CommandLine, OptionsTakenWithTheirLimits)
{
    // The port 4294967297 is 2^32 + 1: cut to 32 bits it would be 1 and end at 1024, so the
    // expected 65535 proves that the limit is applied to the full number.
    const Case cases[] = {
        {"no arguments", {},
         [](const Options& o) {
             EXPECT_EQ(o.game_zip, "");
             // -1 marks an option as not given wherever 0 is a real choice: silence here, the
             // automatic shape and the window below. Scale and port can use 0 for this, since a
             // given value never ends below 1 or 1024.
             EXPECT_EQ(o.volume, -1);
             EXPECT_EQ(o.scale, 0);
             EXPECT_EQ(o.picture_shape, -1);
             EXPECT_EQ(o.fullscreen, -1);
             EXPECT_EQ(o.port, 0);
             EXPECT_TRUE(o.sound);
             EXPECT_FALSE(o.arcade || o.host || o.show_boot || o.interpret);
         }},
        {"scale 9", {"--scale", "9"}, [](const Options& o) { EXPECT_EQ(o.scale, 6); }},
        {"scale 1", {"--scale", "1"}, [](const Options& o) { EXPECT_EQ(o.scale, 1); }},
        {"scale -3", {"--scale", "-3"}, [](const Options& o) { EXPECT_EQ(o.scale, 1); }},
        {"scale 0 means 1, not auto", {"--scale", "0"}, [](const Options& o) { EXPECT_EQ(o.scale, 1); }},
        {"scale 4", {"--scale", "4"}, [](const Options& o) { EXPECT_EQ(o.scale, 4); }},
        {"scale 2, the lowest kept", {"--scale", "2"}, [](const Options& o) { EXPECT_EQ(o.scale, 2); }},
        {"scale 5, the highest kept", {"--scale", "5"}, [](const Options& o) { EXPECT_EQ(o.scale, 5); }},
        {"volume 1, the lowest kept", {"--volume", "1"}, [](const Options& o) { EXPECT_EQ(o.volume, 1); }},
        {"volume 250", {"--volume", "250"}, [](const Options& o) { EXPECT_EQ(o.volume, 100); }},
        {"volume -5", {"--volume", "-5"}, [](const Options& o) { EXPECT_EQ(o.volume, 0); }},
        {"music 50, effects 99", {"--music", "50", "--effects", "99"},
         [](const Options& o) {
             EXPECT_EQ(o.music, 50);
             EXPECT_EQ(o.effects, 99);
         }},
        {"a value is consumed whatever it looks like", {"--volume", "--arcade"},
         [](const Options& o) {
             // "--arcade" is used up as the volume's value. It holds no number, so the volume
             // becomes 0, and it is not read again as a switch.
             EXPECT_EQ(o.volume, 0);
             EXPECT_FALSE(o.arcade);
         }},
        {"port 80", {"--port", "80"}, [](const Options& o) { EXPECT_EQ(o.port, 1024); }},
        {"port 70000", {"--port=70000"}, [](const Options& o) { EXPECT_EQ(o.port, 65535); }},
        // Past the int range a port stays out of range instead of wrapping into it.
        {"port 4294967297", {"--port", "4294967297"}, [](const Options& o) { EXPECT_EQ(o.port, 65535); }},
        {"port -4294967295", {"--port", "-4294967295"}, [](const Options& o) { EXPECT_EQ(o.port, 1024); }},
        {"aspect 16:10", {"--aspect", "16:10"}, [](const Options& o) { EXPECT_EQ(o.picture_shape, 2); }},
        {"aspect auto", {"--aspect", "auto"}, [](const Options& o) { EXPECT_EQ(o.picture_shape, 0); }},
        {"game=kx3bn", {"--game=kx3bn"}, [](const Options& o) { EXPECT_EQ(o.edition, "kx3bn"); }},
        {"game bn", {"--game", "bn"}, [](const Options& o) { EXPECT_EQ(o.edition, "kx3bn"); }},
        {"game kx3", {"--game", "kx3"}, [](const Options& o) { EXPECT_EQ(o.edition, "kx3"); }},
        {"the later of two wins", {"--window", "--fullscreen"}, [](const Options& o) { EXPECT_EQ(o.fullscreen, 1); }},
        {"window", {"--window"}, [](const Options& o) { EXPECT_EQ(o.fullscreen, 0); }},
        {"join= keeps the address as typed", {"--join=10.0.0.2:7700"},
         [](const Options& o) { EXPECT_EQ(o.join_address, "10.0.0.2:7700"); }},
        {"host with a port", {"--host", "--port", "7701"},
         [](const Options& o) {
             EXPECT_TRUE(o.host);
             EXPECT_EQ(o.port, 7701);
         }},
        {"roms= takes the rest whole", {"--roms=/a b=c/"}, [](const Options& o) { EXPECT_EQ(o.roms_folder, "/a b=c/"); }},
        {"roms next", {"--roms", "--weird"}, [](const Options& o) { EXPECT_EQ(o.roms_folder, "--weird"); }},
        {"switches", {"--arcade", "--no-sound", "--show-boot", "--interp"},
         [](const Options& o) {
             EXPECT_TRUE(o.arcade);
             EXPECT_FALSE(o.sound);
             EXPECT_TRUE(o.show_boot);
             EXPECT_TRUE(o.interpret);
         }},
        {"a game zip", {"/sets/kx3.zip"}, [](const Options& o) { EXPECT_EQ(o.game_zip, "/sets/kx3.zip"); }},
        {"a launcher's process serial number", {"-psn_0_12345"}, [](const Options& o) { EXPECT_EQ(o.game_zip, ""); }},
        {"a link ends the reading", {"KX3Dazura://join/ABCDEF", "--bogus"},
         [](const Options& o) { EXPECT_EQ(o.link, "KX3Dazura://join/ABCDEF"); }},
        {"a link is cut to 64 characters", {"kx3dazura:" "//watch/0123456789012345678901234567890123456789012345678901234567890"},
         [](const Options& o) { EXPECT_EQ(o.link.size(), 64u); }},
        {"the scheme alone is a link", {"kx3dazura:", "--bogus"},
         [](const Options& o) { EXPECT_EQ(o.link, "kx3dazura:"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh for each case, or a value set by one line would still be there for the next.
        Options o;
        const ParseResult r = parse(c.args, o);
        EXPECT_FALSE(r.stop) << r.err;
        EXPECT_EQ(r.err, "");
        c.check(o);
    }
}

// The first argument that stops the reading decides the result. With --help before --bogus the
// status is 0 and nothing is reported; with --bogus first it is 2 and the help is not printed. A
// missing value makes --roms and --volume unknown options, while --game answers with its own list
// of choices.
TEST(CommandLine, HelpAndUsageErrorsStop)
{
    struct Stop {
        std::vector<const char*> args;
        int status;
        const char* err;
    } cases[] = {
        {{"--volume", "5", "--help", "--bogus"}, 0, ""},
        {{"-h"}, 0, ""},
        {{"--aspect", "3:2"}, 2, "--aspect: fit, 4:3, 16:10, 16:9 or 21:9\n"},
        {{"--aspect", "fit", "--aspect", "3:2"}, 2, "--aspect: fit, 4:3, 16:10, 16:9 or 21:9\n"},
        {{"--game", "KX3"}, 2, "--game KX3: kx3 (Tavrin) or bn (Brennik)\n"},
        {{"--game=tavrin"}, 2, "--game tavrin: kx3 (Tavrin) or bn (Brennik)\n"},
        {{"--game"}, 2, "--game: kx3 (Tavrin) or bn (Brennik)\n"},
        {{"--roms"}, 2, "unknown option --roms\n"},
        {{"--volume"}, 2, "unknown option --volume\n"},
        {{"--bogus", "--help"}, 2, "unknown option --bogus\n"},
        {{"-x"}, 2, "-x: no such file (options start with --)\n"},
        {{"/sets"}, 2, "/sets: no such file (options start with --)\n"},
    };
    for (const Stop& c : cases) {
        Options o;
        const ParseResult r = parse(c.args, o);
        // The first argument serves as the label, so every row needs at least one: front() on an
        // empty vector is undefined.
        SCOPED_TRACE(c.args.front());
        EXPECT_TRUE(r.stop);
        EXPECT_EQ(r.exit_status, c.status);
        EXPECT_EQ(r.err, c.err);
        // Help goes to the standard output text with a line end added; an error leaves that text
        // empty.
        EXPECT_EQ(r.out, c.status == 0 ? std::string(host::usage_text) + "\n" : "");
    }
}

// Without a test of its own the reading takes a game zip that is a file on
// disk: a folder or a missing path is no game.
TEST(CommandLine, AGameZipIsARegularFileOnDisk)
{
    kxtest::TempFolder t;
    const std::string zip = t / "kx3.zip", folder = t / "sets.zip", missing = t / "none.zip";
    // The temporary stream closes at the end of this statement, so the file is on disk before the
    // checks. Two bytes are enough, as the reading does not look into the zip.
    std::ofstream(zip) << "PK";
    // A folder whose name ends in .zip shows that the name does not decide.
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(host::is_regular_file(zip));
    EXPECT_FALSE(host::is_regular_file(folder));
    EXPECT_FALSE(host::is_regular_file(missing));

    for (const std::string& path : {zip, folder, missing}) {
        SCOPED_TRACE(path);
        const char* args[] = {"kx3", path.c_str()};
        Options o;
        // The file test is left out here, so the default one asks the disk.
        const ParseResult r = host::parse_command_line(2, args, o);
        const bool taken = path == zip;
        EXPECT_EQ(r.stop, !taken);
        EXPECT_EQ(o.game_zip, taken ? zip : "");
        EXPECT_EQ(r.err, taken ? "" : path + ": no such file (options start with --)\n");
    }
}

TEST(CommandLine, InterpreterSwitchFromTheEnvironment)
{
    Options o;
    ::setenv("KX3_INTERP", "", 1);  // present counts, whatever its value
    // The variable must be set during this call and removed right after it. Left behind, it would
    // turn the interpreter on for other tests in the same process, such as the case without
    // arguments.
    EXPECT_FALSE(parse({}, o).stop);
    ::unsetenv("KX3_INTERP");
    EXPECT_TRUE(o.interpret);
    // A second Options, as the first already has the switch on.
    Options plain;
    EXPECT_FALSE(parse({}, plain).stop);
    EXPECT_FALSE(plain.interpret);
}

TEST(CommandLine, UsageText)
{
    const std::string u = host::usage_text;
    EXPECT_EQ(u.substr(0, 13), "usage: kx3 [k");
    EXPECT_NE(u.find("\n           [--scale N]"), std::string::npos);
    EXPECT_NE(u.find("\n           [--host [--port N]"), std::string::npos);
    EXPECT_NE(u.find("\n  --game kx3|bn   play Tavrin"), std::string::npos);
    // The reader adds the line end when it prints the help, so one here would leave a blank line.
    EXPECT_NE(u.back(), '\n');
}

TEST(CommandLine, OptionsAppliedToTheSettings)
{
    settings::Settings s;
    // These starting values differ from the options given below, so that a change, or its absence,
    // can be seen.
    s.scale = 2;
    s.picture_shape = 3;
    s.fullscreen = true;
    Options o;
    o.scale = 4;
    o.fullscreen = 0;
    o.arcade = true;
    o.volume = 0;
    o.effects = 0;  // silent effects are asked for, not left out
    host::apply_options(o, s);
    EXPECT_EQ(s.scale, 4);
    // The override keeps the value from before the run, 2, beside the one for this run, 4.
    EXPECT_EQ(s.scale_override, (settings::RunOverride{true, 2, 4}));
    EXPECT_EQ(s.picture_shape, 3);  // not given
    EXPECT_FALSE(s.picture_shape_override.on);
    EXPECT_FALSE(s.fullscreen);
    // The same pair for a switch, as numbers: 1 for the full screen it had, 0 for the window asked
    // for.
    EXPECT_EQ(s.fullscreen_override, (settings::RunOverride{true, 1, 0}));
    EXPECT_TRUE(s.arcade_mode);
    EXPECT_EQ(s.volume, 0);
    // Music was not given, so its volume stays at 100 although the other two drop to 0.
    EXPECT_EQ(s.music_volume, 100);
    EXPECT_EQ(s.effects_volume, 0);

    // Silent music is asked for the same way.
    Options music;
    music.music = 0;
    host::apply_options(music, s);
    EXPECT_EQ(s.music_volume, 0);
}

}  // namespace
