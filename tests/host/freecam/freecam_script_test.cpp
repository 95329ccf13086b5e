// The free camera's test inputs: the script text of KX3_TEST_FREECAM and the
// path file of KX3_TEST_FREECAM_PATH, with the messages of bad files.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "host/freecam/freecam_script.h"
#include "host/temp_folder.h"

namespace freecam {
namespace {

// Path files give angles in degrees and a parsed Path holds radians, so expected angles are
// written as degrees times this.
constexpr float DEG = std::numbers::pi_v<float> / 180;

TEST(FreecamScript, EntriesAndTheirArguments)
{
    struct Entry {
        std::string command, args;
        // One case expects 18446744073709551615 back, the largest value 64 unsigned bits can hold.
        uint64_t frame;
    };
    struct Case {
        std::string text;
        std::vector<Entry> entries;
    };
    // A comma both separates entries and belongs to arguments. It ends an entry only when a name
    // and an @ come before the next comma: in "move@1=1,2,x=3,on@4" the pieces 2 and x=3 have no @
    // and stay in move's arguments, while on@4 starts a new entry. Text with no @ gives no
    // entries.
    const Case cases[] = {
        {"move@10=1,2,3,shot@20", {{"move", "1,2,3", 10}, {"shot", "", 20}}},
        {"on@0,on@0", {{"on", "", 0}, {"on", "", 0}}},
        {"shot@30=a", {{"shot", "a", 30}}},
        {"yaw@5=-30,pitch@6=10,quit@90", {{"yaw", "-30", 5}, {"pitch", "10", 6}, {"quit", "", 90}}},
        {"log@", {{"log", "", 0}}},                    // no digits: frame 0
        {"trace@18446744073709551615", {{"trace", "", 18446744073709551615ull}}},
        {"shot@5=a,b", {{"shot", "a,b", 5}}},          // no entry follows: the comma stays
        {"move@1=1,2,x=3,on@4", {{"move", "1,2,x=3", 1}, {"on", "", 4}}},
        {"shot@5=a,,b@6", {{"shot", "a,", 5}, {"b", "", 6}}},  // the next entry follows the last comma
        {"no entries here", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::vector<FreecamScriptEntry> got = read_freecam_script(c.text);
        // A wrong count must end the test here, as the loop below indexes both lists by the same
        // i.
        ASSERT_EQ(got.size(), c.entries.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].command, c.entries[i].command);
            EXPECT_EQ(got[i].args, c.entries[i].args);
            EXPECT_EQ(got[i].frame, c.entries[i].frame);
            // Reading alone leaves an entry not yet done.
            EXPECT_FALSE(got[i].done);
        }
    }
}

struct PathFile : ::testing::Test {
    kxtest::TempFolder folder;
    // Kept as a member because the reader's messages begin with the file's full name.
    std::string name;
    Path path;

    bool read(const std::string& text)
    {
        name = (folder.path / "path.txt").string();
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the reader opens it.
        std::ofstream(name, std::ios::binary) << text;
        // Several tests read more than once; a fresh Path keeps the keys, events and error of one
        // text out of the next.
        path = Path{};
        return read_freecam_path(path, name);
    }
};

TEST_F(PathFile, KeysOrbitsEventsAndTheirTimes)
{
    // Some lines carry extra words on purpose: those after notoast, after a key's two look angles,
    // and a closing radius with no number are all accepted.
    ASSERT_TRUE(read("# a fly-through\n"
                     "notoast and the rest is ignored\n"
                     "aim 150\n"
                     "\n"
                     "key 0 game lookat game\n"
                     "key +40 rel 800 90 -50 lookat fighters   # behind and to the right\n"
                     "key 100 pos 1 2 3 look 45 -10 and more\n"
                     "at +30 on\n"
                     "orbit 200 +50 through 360 radius 800 height 20 radius\n"
                     "at +10 quit\n"))
        << path.error;
    EXPECT_TRUE(path.loaded);
    EXPECT_TRUE(path.notoast);
    EXPECT_EQ(path.aim, 150);
    ASSERT_EQ(path.keys.size(), 3u);
    // As the lines above show, place is 0 for game, 1 for rel and 2 for pos; look is 0 for game, 1
    // for fighters and 2 for given angles.
    EXPECT_EQ(path.keys[0].place, 0);
    EXPECT_EQ(path.keys[0].look, 0);
    EXPECT_EQ(path.keys[1].time, 40);
    EXPECT_EQ(path.keys[1].place, 1);
    EXPECT_EQ(path.keys[1].value[0], 800);
    EXPECT_NEAR(path.keys[1].value[1], 90 * DEG, 1e-6f);
    EXPECT_EQ(path.keys[1].value[2], -50);
    EXPECT_EQ(path.keys[1].look, 1);
    EXPECT_EQ(path.keys[2].place, 2);
    EXPECT_EQ(path.keys[2].value[0], 1);  // world coordinates, not turned into angles
    EXPECT_EQ(path.keys[2].value[2], 3);
    EXPECT_EQ(path.keys[2].look, 2);
    EXPECT_NEAR(path.keys[2].look_yaw, 45 * DEG, 1e-6f);
    EXPECT_NEAR(path.keys[2].look_pitch, -10 * DEG, 1e-6f);
    ASSERT_EQ(path.events.size(), 2u);
    EXPECT_EQ(path.events[0].time, 130);  // 30 after the key at 100
    EXPECT_EQ(path.events[0].name, "on");
    EXPECT_EQ(path.events[1].time, 260);  // 10 after the orbit's end
    ASSERT_EQ(path.orbits.size(), 1u);
    EXPECT_EQ(path.orbits[0].from, 200);
    // The +50 counts from the orbit's own start at 200, not from the key at 100.
    EXPECT_EQ(path.orbits[0].to, 250);
    // A full turn stays 2 pi and isn't wrapped to 0.
    EXPECT_NEAR(path.orbits[0].sweep, 2 * std::numbers::pi_v<float>, 1e-5f);
    EXPECT_TRUE(path.orbits[0].has_radius);
    // The valueless radius that ends the line leaves the 800 read before it.
    EXPECT_EQ(path.orbits[0].radius, 800);
    EXPECT_TRUE(path.orbits[0].has_height);
    EXPECT_EQ(path.orbits[0].height, 20);
    // A look's two angles ending the line.
    ASSERT_TRUE(read("key 0 game look 90 5\n")) << path.error;
    ASSERT_EQ(path.keys.size(), 1u);
    EXPECT_EQ(path.keys[0].look, 2);
    EXPECT_NEAR(path.keys[0].look_yaw, 90 * DEG, 1e-6f);
    EXPECT_NEAR(path.keys[0].look_pitch, 5 * DEG, 1e-6f);
}

// The files this process has open.
size_t open_files()
{
    // Listing the folder itself holds a descriptor open, so the count includes it; two calls
    // compare fairly because both do.
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

TEST_F(PathFile, ABadLineNamesItselfAndKeepsWhatCameBefore)
{
    const size_t files_before = open_files();
    struct Case {
        std::string text;
        int line;
    };
    // Unlike a key's look angles, aim and at refuse extra words: "aim 5 6" and "at 5 on now" both
    // fail.
    const Case cases[] = {
        {"key 0 game\n", 1},                          // no look
        {"key 0 game lookat\n", 1},
        {"key 0 rel 800 90\n", 1},                    // rel wants three values
        {"key 0 sideways 1 2 3 lookat game\n", 1},
        {"key 0 pos 1 2 3 look 45\n", 1},
        {"aim 5\naim 5 6\n", 2},
        {"at 5 on now\n", 1},
        {"at 5\n", 1},
        {"orbit 100 90 through 10\n", 1},             // ends before it starts
        {"orbit 100 100 through 10\n", 1},
        {"orbit 100 200 around 10\n", 1},
        {"orbit 100 200 through 10 spin 2\n", 1},
        {"orbit 100 200 through\n", 1},
        {"Key 0 game lookat game\n", 1},              // keywords are matched exactly
        {"# fine\nnotoast\n\nwobble\nkey 0 game lookat game\n", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_FALSE(read(c.text));
        EXPECT_EQ(path.error, name + " line " + std::to_string(c.line) + ": not understood");
        EXPECT_FALSE(path.loaded);
    }
    EXPECT_FALSE(read("key 0 game lookat game\nat 10 on\nbogus\nat 20 off\n"));
    EXPECT_EQ(path.keys.size(), 1u);
    EXPECT_EQ(path.events.size(), 1u);
    // A file given up on is closed like one read to its end.
    EXPECT_EQ(open_files(), files_before);
}

TEST_F(PathFile, ALongLineIsReadInPiecesAndAMissingFileSaysSo)
{
    // 600 characters: the first 511 are line 1, the rest line 2.
    std::string line = "notoast" + std::string(504, ' ') + "bogus" + std::string(84, ' ') + "\n";
    // 7 + 504 characters fill the first piece exactly, so bogus opens the second; 5 + 84 more make
    // 600, and the newline 601.
    ASSERT_EQ(line.size(), 601u);
    EXPECT_FALSE(read(line));
    EXPECT_EQ(path.error, name + " line 2: not understood");
    // The first piece was carried out as a line of its own before the second failed.
    EXPECT_TRUE(path.notoast);

    // This call bypasses the fixture's read, so the path is reset by hand.
    path = Path{};
    const std::string missing = (folder.path / "nowhere.txt").string();
    EXPECT_FALSE(read_freecam_path(path, missing));
    EXPECT_EQ(path.error, "can't open " + missing);
}

}  // namespace
}  // namespace freecam
