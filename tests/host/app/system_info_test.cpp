// The machine's description from a fake root folder: /proc/cpuinfo blocks
// as the kernel writes them, the hybrid processors' core lists under /sys,
// and os-release in its two places.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/app/system_info.h"
#include "host/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// A fake root: files written under it by their absolute names.
struct FakeRoot {
    kxtest::TempFolder t;
    // Returns the root itself so that calls chain; a second call for the same name overwrites the
    // first file's text.
    FakeRoot& file(const std::string& name, const std::string& text)
    {
        // The name must begin with a slash, which is cut off here: joining an absolute path would
        // discard the temp folder and aim at the machine's real file.
        const fs::path p = t.path / name.substr(1);
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return *this;
    }
    // One cpuinfo block per processor, as x86 kernels write them.
    FakeRoot& cpus(const std::string& model, const std::vector<int>& core_ids)
    {
        // The index is the processor's number and the value its core, so {0, 1, 0, 1} is four
        // processors on two cores. An empty list writes an empty cpuinfo.
        std::string text;
        for (size_t i = 0; i < core_ids.size(); ++i) {
            text += "processor\t: " + std::to_string(i) + "\nvendor_id\t: GenuineIntel\n";
            // The model brings its own space after the colon, so a test controls the padding to be
            // trimmed. A model of spaces only still gets its line.
            if (!model.empty())
                text += "model name\t:" + model + "\n";
            // Every block names package 0, so the core id alone tells the cores apart.
            text += "physical id\t: 0\nsiblings\t: " + std::to_string(core_ids.size()) +
                    "\ncore id\t\t: " + std::to_string(core_ids[i]) + "\nflags\t\t: fpu vme\n\n";
        }
        return file("/proc/cpuinfo", text);
    }
    std::string describe(int logical = 8, unsigned threads = 8)
    {
        return sysinfo::describe_from(t.path.string(), logical, threads, "Linux");
    }
};

const char* const debian = "PRETTY_NAME=\"Debian GNU/Linux 13 (trixie)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"13\"\n";

TEST(SystemInfo, ProcessorNameTrimmedAndCoresCounted)
{
    FakeRoot r;
    // Eight blocks repeat the ids 0 to 3, giving 4 cores. The outer spaces and the carriage return
    // go, the spaces inside the name stay.
    r.cpus("   Intel(R) Core(TM) i7-7700 CPU @ 3.60GHz  \r", {0, 1, 2, 3, 0, 1, 2, 3}).file("/etc/os-release", debian);
    EXPECT_EQ(r.describe(), "Intel(R) Core(TM) i7-7700 CPU @ 3.60GHz, 4 cores, 8 logical processors; "
                            "Debian GNU/Linux 13 (trixie)");
}

TEST(SystemInfo, CoresAsATable)
{
    struct Case {
        const char* what;
        std::vector<int> core_ids;
        const char* big;    // sys/devices/cpu_core/cpus, null for none
        const char* small;  // sys/devices/cpu_atom/cpus
        const char* expect;
    };
    // In the first row processors 0-3 have the core ids 0, 0, 1, 1, so 2 performance cores, and
    // 4-7 have four different ids, so 4 efficiency cores. An empty or unreadable second list falls
    // back to counting the distinct ids.
    const Case cases[] = {
        {"hybrid", {0, 0, 1, 1, 8, 9, 10, 11}, "0-3\n", "4-7\n", "2 performance cores, 4 efficiency cores"},
        {"hybrid listed by pieces", {0, 0, 1, 1, 8, 9, 10, 11}, "0,1,2-3", "4-5,6,7", "2 performance cores, 4 efficiency cores"},
        {"no efficiency cores", {0, 1, 2, 3}, "0-3", "", "4 cores"},
        {"no hybrid lists", {0, 1, 0, 1}, nullptr, nullptr, "2 cores"},
        {"unreadable list", {0, 1, 2, 3}, "0-3", "x", "4 cores"},
        {"no core ids at all", {}, nullptr, nullptr, "6 threads"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRoot r;
        r.cpus(" Some CPU", c.core_ids).file("/etc/os-release", debian);
        // Null writes no file, while an empty string writes an empty one; the table has rows for
        // both.
        if (c.big)
            r.file("/sys/devices/cpu_core/cpus", c.big);
        if (c.small)
            r.file("/sys/devices/cpu_atom/cpus", c.small);
        // The two counts differ so that the row without core ids shows which one it prints: 6 as
        // threads, 8 as logical processors.
        const std::string line = r.describe(8, 6);
        const std::string lead = std::string(c.core_ids.empty() ? "an unknown CPU" : "Some CPU") + ", " + c.expect +
                                 ", 8 logical processors; ";
        EXPECT_EQ(line, lead + "Debian GNU/Linux 13 (trixie)");
    }
}

TEST(SystemInfo, SystemNameFromOsReleaseOrThePlatform)
{
    struct Case {
        const char* etc;
        const char* usr_lib;
        const char* expect;
    };
    // PRETTY_NAME is taken whole; without it the name and version are joined, quoted or not, and a
    // name alone will do. With neither file the platform's name given to describe_from stands.
    const Case cases[] = {
        {debian, nullptr, "Debian GNU/Linux 13 (trixie)"},
        {nullptr, "NAME='Arch Linux'\nVERSION_ID=rolling\n", "Arch Linux rolling"},
        {"NAME=Fedora\n", nullptr, "Fedora"},
        {nullptr, nullptr, "Linux"},
    };
    for (const Case& c : cases) {
        FakeRoot r;
        r.cpus(" A", {0});
        if (c.etc)
            r.file("/etc/os-release", c.etc);
        if (c.usr_lib)
            r.file("/usr/lib/os-release", c.usr_lib);
        EXPECT_EQ(r.describe(1, 1), std::string("A, 1 cores, 1 logical processors; ") + c.expect);
    }
}

TEST(SystemInfo, SteamDecksProcessorNameSurvivesForItsCheck)
{
    FakeRoot r;
    r.cpus(" AMD Custom APU 0405", {0, 1, 2, 3, 0, 1, 2, 3});
    EXPECT_NE(r.describe().find("AMD Custom APU 0405, 4 cores"), std::string::npos);
    FakeRoot blank;
    // A name that trims to nothing counts as unknown, but its cores are still counted. Finding the
    // text at position 0 makes this a check of the line's start.
    blank.cpus("    ", {0, 1});
    EXPECT_EQ(blank.describe(2, 2).rfind("an unknown CPU, 2 cores", 0), 0u);
}

TEST(SystemInfo, SteamDeckFromSteamOrFromItsApu)
{
    using sysinfo::SteamDeck;
    struct Case {
        bool variable;
        const char* description;
        SteamDeck expected;
    };
    // The variable decides even when the description names another processor. Without it the APU's
    // number must match: 0405 and 0932 do, 0500 does not.
    const Case cases[] = {
        {true, "AMD Ryzen 7 5800X, 8 cores, 16 logical processors; Debian", SteamDeck::by_steam},
        {true, "AMD Custom APU 0405, 4 cores, 8 logical processors; SteamOS", SteamDeck::by_steam},
        {false, "AMD Custom APU 0405, 4 cores, 8 logical processors; SteamOS", SteamDeck::by_apu},
        {false, "AMD Custom APU 0932, 4 cores, 8 logical processors; SteamOS", SteamDeck::by_apu},
        {false, "AMD Custom APU 0500, 4 cores, 8 logical processors; SteamOS", SteamDeck::no},
        {false, "AMD Ryzen 7 5800X, 8 cores, 16 logical processors; Debian", SteamDeck::no},
        {false, "", SteamDeck::no},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sysinfo::steam_deck(c.variable, c.description), c.expected) << c.description;
}

TEST(SystemInfo, ThisMachineHasALine)
{
    // This reads the real machine, so only the wording common to every result can be checked.
    const std::string line = sysinfo::describe();
    EXPECT_NE(line.find(" logical processors; "), std::string::npos) << line;
    EXPECT_TRUE(sysinfo::placement().empty());
    EXPECT_TRUE(sysinfo::gpu_names().empty());
    // Both start with recognisable values; the pitch still being 7 shows that the refused call did
    // not write to it.
    void* pixels = &pixels;
    int pitch = 7;
    EXPECT_FALSE(d3d11_map(nullptr, &pixels, &pitch));
    EXPECT_EQ(pitch, 7);
}

}  // namespace
