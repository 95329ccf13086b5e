// Atomic file writes and the background saver, with the disk failing in the
// ways it does: a directory where the file goes, a file where the folder
// goes, a full disk, a read-only folder, a missing folder. Only the read-only
// folder needs a user without the superuser's rights; the rest fail for root
// too, which is how the tests run on the build machines.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>

#include "host/common/file_write.h"
#include "host/game/saver.h"
#include "host/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using kxtest::TempFolder;

std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

bool write(const std::string& path, const std::string& text)
{
    return host::write_file_atomic(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(WriteFileAtomic, ReplacesTheFileWholeAndLeavesNoTemporary)
{
    TempFolder dir;
    put(dir / "backup", "old contents that are longer");
    ASSERT_TRUE(write(dir / "backup", "new"));
    EXPECT_EQ(contents(dir / "backup"), "new");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"backup"});

    ASSERT_TRUE(write(dir / "empty", ""));
    EXPECT_TRUE(fs::exists(dir / "empty"));
    EXPECT_EQ(fs::file_size(dir / "empty"), 0u);
}

// Each failure keeps the old file as it was and leaves no ".tmp" beside it.
TEST(WriteFileAtomic, FailuresKeepTheOldFileAndLeaveNoTemporary)
{
    struct Case {
        const char* name;
        void (*arrange)(const TempFolder&);
        const char* target;  // relative to the folder
    };
    const Case cases[] = {
        {"a directory in the way of the file",
         [](const TempFolder& d) { fs::create_directory(d / "target"); }, "target"},
        {"a full disk under the temporary file",
         [](const TempFolder& d) { fs::create_symlink("/dev/full", d / "target.tmp"); }, "target"},
        {"a missing folder", [](const TempFolder&) {}, "missing/target"},
        {"a file in the way of the folder", [](const TempFolder& d) { put(d / "folder", "in the way"); },
         "folder/target"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        put(dir / "keep", "kept");
        c.arrange(dir);
        const std::string target = dir / c.target;
        const bool had = fs::exists(fs::symlink_status(target));
        EXPECT_FALSE(write(target, "lost"));
        EXPECT_FALSE(fs::exists(fs::symlink_status(target + ".tmp"))) << "a temporary file was left";
        EXPECT_EQ(fs::exists(fs::symlink_status(target)), had);
        if (had) {
            EXPECT_TRUE(fs::is_directory(target));
        }
        EXPECT_EQ(contents(dir / "keep"), "kept");
        if (fs::is_regular_file(dir / "folder")) {
            EXPECT_EQ(contents(dir / "folder"), "in the way");
        }
    }
}

TEST(WriteFileAtomic, ReadOnlyFolderFailsAndKeepsTheOldFile)
{
    TempFolder dir;
    put(dir / "backup", "old");
    fs::permissions(dir.path, fs::perms::owner_read | fs::perms::owner_exec);
    if (::geteuid() != 0) {
        EXPECT_FALSE(write(dir / "backup", "new"));
    } else {
        // The superuser writes into read-only folders (the test command runs
        // as root): the write runs in a child that has become "nobody", the
        // folder's owner.
        const uid_t nobody = 65534;
        ASSERT_EQ(::chown(dir.path.c_str(), nobody, nobody), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(2);
            ::_exit(write(dir / "backup", "new") ? 1 : 0);
        }
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write went through (status " << status << ")";
    }
    fs::permissions(dir.path, fs::perms::owner_all);
    EXPECT_EQ(contents(dir / "backup"), "old");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"backup"});
}

// A writer that records what it was asked to write and can hold the saver's
// thread inside a write until the test lets it go.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, std::string>> writes;
    bool holding = false, held = false;
    std::vector<std::string> failing;
    std::vector<std::string> log;

    host::Saver::Writer writer()
    {
        return [this](const std::string& path, const uint8_t* bytes, size_t length) {
            std::unique_lock lock(mutex);
            writes.emplace_back(path, std::string(reinterpret_cast<const char*>(bytes), length));
            held = true;
            changed.notify_all();
            changed.wait(lock, [this] { return !holding; });
            return std::find(failing.begin(), failing.end(), path) == failing.end();
        };
    }
    host::Saver::Log logger()
    {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex);
            log.push_back(line);
        };
    }
    void wait_held()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return held; });
    }
    void release()
    {
        std::lock_guard lock(mutex);
        holding = false;
        changed.notify_all();
    }
};

void queue(host::Saver& saver, const std::string& path, const std::string& text,
           std::function<void()> on_failure = {})
{
    saver.queue(path, reinterpret_cast<const uint8_t*>(text.data()), text.size(), std::move(on_failure));
}

TEST(Saver, ANewerWriteOfAPendingPathReplacesIt)
{
    Recorder r;
    r.holding = true;
    host::Saver saver(r.writer(), r.logger());
    queue(saver, "a-first", "busy");
    r.wait_held();  // the thread is inside the first write; what follows waits
    queue(saver, "eeprom", "old");
    queue(saver, "backup", "b");
    queue(saver, "eeprom", "new");
    r.release();
    saver.flush();
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"a-first", "busy"}, {"backup", "b"}, {"eeprom", "new"}};
    EXPECT_EQ(r.writes, expected);
    EXPECT_TRUE(r.log.empty());
}

TEST(Saver, StopWritesWhatWasQueuedAndDropsLaterWrites)
{
    TempFolder dir;
    host::Saver saver;
    queue(saver, dir / "before", "written");
    saver.stop();
    EXPECT_EQ(contents(dir / "before"), "written");
    queue(saver, dir / "after", "dropped");
    saver.stop();  // a second stop is harmless
    EXPECT_FALSE(fs::exists(dir / "after"));
}

TEST(Saver, AFailedWriteIsLoggedAndReported)
{
    Recorder r;
    r.failing = {"backup"};
    host::Saver saver(r.writer(), r.logger());
    std::atomic<int> failures{0};
    queue(saver, "backup", "x", [&] { ++failures; });
    queue(saver, "eeprom", "y", [&] { failures += 100; });
    saver.stop();
    EXPECT_EQ(failures.load(), 1);
    EXPECT_EQ(r.log, std::vector<std::string>{"couldn't save backup\n"});
}

// The saver's own writer on a folder that cannot be made, whoever runs it:
// the write fails, is logged once and reported, and the file in the way of
// the folder is left as it was.
TEST(Saver, AFileInTheWayOfTheFolderFailsTheWrite)
{
    TempFolder dir;
    put(dir / "nvram", "a file, not a folder");
    std::vector<std::string> log;
    std::mutex log_mutex;
    host::Saver saver(host::write_file_atomic, [&](const std::string& line) {
        std::lock_guard lock(log_mutex);
        log.push_back(line);
    });
    std::atomic<int> failures{0};
    const std::string path = (dir.path / "nvram" / "backup").string();
    queue(saver, path, "memory", [&] { ++failures; });
    saver.stop();
    EXPECT_EQ(failures.load(), 1);
    EXPECT_EQ(log, std::vector<std::string>{"couldn't save " + path + "\n"});
    EXPECT_EQ(contents(dir / "nvram"), "a file, not a folder");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"nvram"});
}

}  // namespace
