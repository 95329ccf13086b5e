/*
 * Runs tables of sample text through the settings' online text helpers. The first test reaches the
 * cleaners for names, rooms and addresses through a function pointer and compares the cleaned
 * string; the second asks is_project_url whether an address is a release page of the wanted
 * project. Several rows sit right at a length limit, so a changed limit means counting their
 * characters again.
 */
#include <string>

#include <gtest/gtest.h>

#include "settings/online_text.h"

namespace {

TEST(OnlineText, Cleaners)
{
    // The room row follows the same order as the first name row with a cut to 16: two blanks and
    // 14 characters survive the cut, then the trim leaves THE ROOM'S NAM.
    struct Case {
        std::string (*clean)(const std::string&);
        std::string in;
        std::string out;
    } cases[] = {
        // The cut to 10 comes before the trim, so leading blanks count.
        {settings::clean_name, "  AB CDEFGHIJK ", "AB CDEFG"},
        {settings::clean_name, "zed_99!", "ZED99!"},
        {settings::clean_name, "   ", ""},
        {settings::clean_room, "  the room's name is long", "THE ROOM'S NAM"},
        {settings::clean_room, "caf\xc3\xa9 ok", "CAF OK"},
        {settings::clean_address, "Host.Example:7700 ", "host.example:7700"},
        {settings::clean_address, "[FE80::1]:7700/path", "[fe80::1]:7700path"},
        {settings::clean_address, std::string(70, 'a'), std::string(64, 'a')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.clean(c.in), c.out) << c.in;
}

TEST(OnlineText, ProjectReleasePages)
{
    const std::string p = settings::release_page_prefix;
    // The rows at the length limit count on this: 30 for the prefix, 24 for
    // "kx3-recomp/releases/tag/" and 246 for the parts after it with their two slashes make 300.
    ASSERT_EQ(p.size(), 30u);
    struct Case {
        std::string url;
        const char* project;
        bool ok;
    } cases[] = {
        {p + "kx3-recomp/releases/tag/v1.2.0", "kx3-recomp", true},
        {p + "kx3-recomp/releases/latest", "", true},
        {p + "other/releases/tag/v1.2.0", "kx3-recomp", false},
        {p + "kx3-recomp/releases", "kx3-recomp", false},
        {p + "kx3-recomp/issues/tag/v1", "kx3-recomp", false},
        {p + "kx3-recomp/releases/tag/..", "kx3-recomp", false},
        {p + "kx3-recomp/releases//v1", "kx3-recomp", false},
        {p + "kx3-recomp/releases/tag/v1?x=1", "kx3-recomp", false},
        {p + "kx3-recomp/releases/tag/" + std::string(101, 'a'), "kx3-recomp", false},
        {p + "kx3-recomp/releases/tag/" + std::string(248, 'a'), "kx3-recomp", false},  // 301 characters
        // 300 characters in parts of at most 100 are taken; one more is not.
        {p + "kx3-recomp/releases/tag/" + std::string(100, 'a') + "/" + std::string(100, 'b') + "/" + std::string(44, 'c'),
         "kx3-recomp", true},
        {p + "kx3-recomp/releases/tag/" + std::string(100, 'a') + "/" + std::string(100, 'b') + "/" + std::string(45, 'c'),
         "kx3-recomp", false},
        {"http" + p.substr(5) + "kx3-recomp/releases/tag/v1", "kx3-recomp", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(settings::is_project_url(c.url, c.project), c.ok) << c.url;
}

}  // namespace
