// Program links as tables of valid and invalid texts; the running-copy
// marker and "link.txt" between two processes: staleness, the 64-byte cut, a
// marker of another process left in place, handing a link only to a live
// copy of this program; the scheme's desktop file with a stand-in xdg-mime.
#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "host/app/links.h"
#include "host/temp_folder.h"
#include "support/read_file.h"

namespace {

namespace fs = std::filesystem;
using kxtest::read_file;

void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(Links, ValidLinksAndTheirFields)
{
    struct Case {
        const char* text;
        const char* game;
        const char* verb;
        const char* code;
    };
    const Case cases[] = {
        {"kx3dazura://kx3/join/ABCDEF", "kx3", "join", "ABCDEF"},
        {"KX3DAZURA://KX3BN/WATCH/abc-def/", "kx3bn", "watch", "ABCDEF"},
        {"kx3dazura://kx3/watch/234-789", "kx3", "watch", "234789"},
        {"Kx3Dazura://kX3bN/JoIn/zyx234", "kx3bn", "join", "ZYX234"},
    };
    for (const Case& c : cases) {
        links::Link l;
        ASSERT_TRUE(links::parse(c.text, l)) << c.text;
        EXPECT_EQ(l.game, c.game);
        EXPECT_EQ(l.verb, c.verb);
        EXPECT_EQ(l.code, c.code);
    }
}

TEST(Links, InvalidLinksLeaveTheFieldsAlone)
{
    const std::string long_one = "kx3dazura://kx3/join/ABCDEF/" + std::string(40, '/');
    const char* const cases[] = {
        "kx3dazura://kx3/join/AB-CDEF",   // dash after two
        "kx3dazura://kx3/join/ABC--DEF",  // two dashes
        "kx3dazura://kx3/join/ABCDEF-",   // dash after six
        "kx3dazura://kx3/join/ABCDE",     // five
        "kx3dazura://kx3/join/ABCDEFG",   // seven
        "kx3dazura://kx3/join/ABCDEI",    // I
        "kx3dazura://kx3/join/ABCDEL",    // L
        "kx3dazura://kx3/join/ABCDEO",    // O
        "kx3dazura://kx3/join/ABCDE0",    // zero
        "kx3dazura://kx3/join/ABCDE1",    // one
        "kx3dazura://kx3/play/ABCDEF",    // a verb that is neither join nor watch
        "kx3dazura://kx3/Play/ABCDEF",    // in any case
        "kx3dazura://kx3/joins/ABCDEF",   // one of them with a letter more
        "kx3dazura://kx3/pl4y/ABCDEF",    // a verb that is not a word
        "kx3dazura://kx3//ABCDEF",        // no verb
        "kx3dazura://kx3/abcdefghijklmnopq/ABCDEF",  // a verb of 17 letters
        "kx3dazura://abc/join/ABCDEF",    // a game that is neither
        "kx3dazura://kx3/join/ABCDEF/x",  // a third slash
        "kx3dazura://kx3/join/ABCDEF//",  // two trailing slashes
        "kx3dazura://kx3/ABCDEF",         // a piece missing
        "kx3dazura:/kx3/join/ABCDEF",     // one slash
        "kx3dazura://",
        "",
    };
    for (const std::string text : cases) {
        links::Link l{"g", "v", "c"};
        EXPECT_FALSE(links::parse(text, l)) << text;
        EXPECT_EQ(l.game + l.verb + l.code, "gvc") << text;
    }
    links::Link l;
    EXPECT_FALSE(links::parse(long_one, l));
    // A NUL inside a code is not a letter of the alphabet.
    EXPECT_FALSE(links::parse(std::string("kx3dazura://kx3/join/ABC\0EF", 27), l));
}

TEST(Links, IsLinkLooksAtTheFirstTenCharacters)
{
    EXPECT_TRUE(links::is_link("Kx3Dazura:anything"));
    EXPECT_TRUE(links::is_link("KX3DAZURA:"));
    EXPECT_FALSE(links::is_link("kx3dazura"));
    EXPECT_FALSE(links::is_link("kx3.zip"));
    EXPECT_FALSE(links::is_link("/home/kx3dazura:x"));
}

TEST(Links, CodeAlphabetHasNoLookAlikes)
{
    EXPECT_EQ(links::code_alphabet.size(), 31u);
    for (char c : std::string("ILO01"))
        EXPECT_EQ(links::code_alphabet.find(c), std::string::npos) << c;
}

class LinkFiles : public ::testing::Test {
protected:
    std::string pid_file() { return links::running_pid_path(t.path.string()); }
    std::string link_file() { return links::link_txt_path(t.path.string()); }
    void age(const std::string& path, int seconds)
    {
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
    }
    kxtest::TempFolder t;
};

TEST_F(LinkFiles, FreshLinkIsTakenStaleOneDropped)
{
    const std::string data = t.path.string();
    struct Case {
        int age_s;
        const char* text;
        bool taken;
    };
    const auto open_files = [] { return std::distance(fs::directory_iterator("/proc/self/fd"), {}); };
    const auto files_before = open_files();
    const Case cases[] = {
        {59, "kx3dazura://kx3/join/ABCDEF", true},
        {0, "KX3DAZURA://KX3BN/WATCH/abc-def/", true},
        {61, "kx3dazura://kx3/join/ABCDEF", false},
        {0, "kx3dazura://kx3/join/ABCDE", false},
        {0, "not a link", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        put(link_file(), c.text);
        age(link_file(), c.age_s);
        std::string link = "before";
        EXPECT_EQ(links::take(data, link), c.taken);
        EXPECT_EQ(link, c.taken ? c.text : "before");
        EXPECT_FALSE(fs::exists(link_file()));  // removed either way
    }
    std::string link;
    EXPECT_FALSE(links::take(data, link));  // no file
    EXPECT_EQ(open_files(), files_before) << "each file read is closed again";
}

TEST_F(LinkFiles, OnlyTheFirst64BytesAreRead)
{
    std::string link;
    put(link_file(), "kx3dazura://kx3/join/ABCDEF" + std::string(100, 'x'));
    EXPECT_FALSE(links::take(t.path.string(), link));
}

TEST_F(LinkFiles, MarkerNamesThisProcessAndSurvivesAnotherCopysExit)
{
    const std::string data = t.path.string();
    links::running(data);
    EXPECT_EQ(read_file(pid_file()), std::to_string(getpid()));  // no line end
    // Another copy took the marker over: this one's exit leaves it.
    put(pid_file(), "1");
    links::stopped(data);
    EXPECT_EQ(read_file(pid_file()), "1");
    // This copy's next look writes its own again.
    std::string link;
    links::take(data, link);
    EXPECT_EQ(read_file(pid_file()), std::to_string(getpid()));
    links::stopped(data);
    EXPECT_FALSE(fs::exists(pid_file()));
}

// Every digit of a process id is read, 0 and 9 among them: a child whose id
// holds the digit (children are made until one does) finds its own marker
// and removes it.
TEST_F(LinkFiles, AMarkerWithAZeroOrANineInItsIdIsThisProcesssOwn)
{
    const std::string data = t.path.string();
    for (const char digit : {'0', '9'}) {
        SCOPED_TRACE(digit);
        int code = -1;
        for (int tries = 0; tries < 1000 && code < 0; ++tries) {
            const pid_t child = fork();
            if (child == 0) {
                if (std::to_string(getpid()).find(digit) == std::string::npos)
                    _exit(3);
                links::running(data);
                links::stopped(data);
                _exit(fs::exists(pid_file()) ? 1 : 0);
            }
            int status = 0;
            waitpid(child, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 3)
                code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        }
        EXPECT_EQ(code, 0) << "1: the marker was left behind";
    }
}

TEST_F(LinkFiles, HandOverOnlyToAnotherLiveCopy)
{
    const std::string data = t.path.string();
    const std::string link = "kx3dazura://kx3/watch/ABCDEF";
    EXPECT_FALSE(links::hand_over(data, link));  // no marker
    links::running(data);
    EXPECT_FALSE(links::hand_over(data, link));  // the marker is this process
    // A process that has ended.
    const pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    waitpid(gone, nullptr, 0);
    put(pid_file(), std::to_string(gone));
    EXPECT_FALSE(links::hand_over(data, link));
    EXPECT_FALSE(fs::exists(link_file()));
    put(pid_file(), "12x");
    EXPECT_FALSE(links::hand_over(data, link));
    // A live process of another program (our parent, the test runner or a
    // shell): the marker outlived a crash and its id went to it.
    put(pid_file(), std::to_string(getppid()));
    EXPECT_FALSE(links::hand_over(data, link));
    EXPECT_FALSE(fs::exists(link_file()));
    // A live copy of this program: a child running the same executable.
    const pid_t copy = fork();
    if (copy == 0) {
        pause();
        _exit(0);
    }
    put(pid_file(), std::to_string(copy));
    EXPECT_TRUE(links::hand_over(data, link));
    kill(copy, SIGKILL);
    int status = 0;
    waitpid(copy, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the look at the copy sent it a signal";
    EXPECT_EQ(read_file(link_file()), link);
    // What the running copy then takes.
    put(pid_file(), std::to_string(getpid()));
    std::string taken;
    EXPECT_TRUE(links::take(data, taken));
    EXPECT_EQ(taken, link);
}

TEST_F(LinkFiles, SchemeRegisteredThroughXdgMimeOnlyWhenItExists)
{
    fs::create_directories(t.path / "bin");
    put((t / "bin/xdg-mime"), "#!/bin/sh\necho \"$@\" > \"$XDG_DATA_HOME/xdg-mime.args\"\n");
    fs::permissions(t / "bin/xdg-mime", fs::perms::owner_all);
    setenv("XDG_DATA_HOME", t.path.c_str(), 1);
    setenv("PATH", (t / "empty").c_str(), 1);
    EXPECT_EQ(links::register_scheme("/opt/kx3/kx3dazura"), "");
    EXPECT_FALSE(fs::exists(t / "applications"));

    setenv("PATH", (t / "bin").c_str(), 1);
    const std::string line = links::register_scheme("/opt/my games/kx3 \"dazura\"");
    EXPECT_EQ(line, "links: kx3dazura:// links open this program (" + (t / "applications/kx3dazura.desktop") + ")");
    const std::string desktop = read_file(t / "applications/kx3dazura.desktop");
    EXPECT_NE(desktop.find("Exec=\"/opt/my games/kx3 \\\"dazura\\\"\" %u\n"), std::string::npos) << desktop;
    EXPECT_NE(desktop.find("MimeType=x-scheme-handler/kx3dazura;\n"), std::string::npos) << desktop;
    EXPECT_EQ(read_file(t / "xdg-mime.args"), "default kx3dazura.desktop x-scheme-handler/kx3dazura\n");

    // Found in a later entry of the search path, an empty one first.
    fs::remove(t / "xdg-mime.args");
    setenv("PATH", (":" + (t / "empty") + ":" + (t / "bin")).c_str(), 1);
    EXPECT_EQ(links::register_scheme("/opt/kx3/kx3dazura"), line);
    EXPECT_EQ(read_file(t / "xdg-mime.args"), "default kx3dazura.desktop x-scheme-handler/kx3dazura\n");
}

}  // namespace
