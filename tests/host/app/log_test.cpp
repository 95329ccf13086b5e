#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host/app/log.h"
#include "host/temp_folder.h"
#include "support/read_file.h"

namespace {

using kxtest::read_file;

// One run of the program as far as its log goes: a child process whose
// standard error is a file (not a terminal) starts the log and writes a line.
void run(const std::string& data_folder, const std::string& line)
{
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        (void)std::freopen("/dev/null", "w", stderr);  // not a terminal
        host::start_log(data_folder);
        std::fputs(line.c_str(), stderr);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
}

// A data folder that cannot be made (a file in its way): the log stays on the
// standard error the run started with, and what follows is still written.
TEST(Log, AFolderThatCannotBeWrittenKeepsStandardError)
{
    kxtest::TempFolder dir;
    std::ofstream(dir / "file") << "in the way";
    const std::string started = dir / "stderr.txt";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (!std::freopen(started.c_str(), "w", stderr))
            ::_exit(2);
        const host::LogPlace place = host::start_log(dir / "file/data");
        std::fputs("still here\n", stderr);
        std::fflush(stderr);
        ::_exit(place == host::LogPlace::kept ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(started), "still here\n");
    EXPECT_EQ(read_file(dir / "file"), "in the way");
}

TEST(Log, FiveRunsKeepTheThreeBefore)
{
    kxtest::TempFolder dir;
    const std::string data = dir / "data/deeper";  // made by the first run
    for (int n = 1; n <= 5; ++n)
        run(data, "run " + std::to_string(n) + "\n");
    EXPECT_EQ(read_file(data + "/log.txt"), "run 5\n");
    EXPECT_EQ(read_file(data + "/log.1.txt"), "run 4\n");
    EXPECT_EQ(read_file(data + "/log.2.txt"), "run 3\n");
    EXPECT_EQ(read_file(data + "/log.3.txt"), "run 2\n");
    EXPECT_EQ(std::filesystem::directory_iterator(data) == std::filesystem::directory_iterator(), false);
    int files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(data))
        ++files;
    EXPECT_EQ(files, 4);
}

TEST(Log, OffInTheSettingsWritesNoLog)
{
    kxtest::TempFolder dir;
    const std::string data = dir.path.string();
    run(data, "first\n");
    std::ofstream(data + "/settings.ini") << "volume = 3\nlog = 0\nlog=1\nlog = 0\n";
    run(data, "second\n");
    EXPECT_EQ(read_file(data + "/log.txt"), "first\n");
    EXPECT_FALSE(std::filesystem::exists(data + "/log.1.txt"));
}

TEST(Log, WantedByTheLastLogLine)
{
    kxtest::TempFolder dir;
    // A reader taking 255 characters at a time would see this line's tail as
    // a line "log = 0".
    const std::string long_line = "roms_folder = " + std::string(241, 'x') + "log = 0\n";
    struct Case {
        bool exists;
        std::string file;
        bool on;
    } cases[] = {
        {false, "", true},
        {true, "volume = 3\n", true},
        {true, "log = 0\n", false},
        {true, "log = 0\n  log = 2\n", true},
        {true, "log=0\r\n", false},
        {true, "catalog = 0\n", true},
        // A value that is no number is not read as 0: the log stays on, and
        // says so in the reading's line about it.
        {true, "log = banana\n", true},
        {true, "log = -1\n", true},
        {true, "log = 0abc\n", false},
        {true, long_line, true},
    };
    for (const Case& c : cases) {
        const std::string path = dir / "settings.ini";
        std::filesystem::remove(path);
        if (c.exists)
            std::ofstream(path) << c.file;
        EXPECT_EQ(host::log_wanted(path), c.on) << c.file;
    }
}

}  // namespace
