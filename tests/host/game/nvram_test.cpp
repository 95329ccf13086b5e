// The non-volatile memory files: read only when whole, written only when
// changed, and a failed write, direct or in the background, tried again.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "board/halden.h"
#include "host/common/file_write.h"
#include "host/game/nvram.h"
#include "host/game/saver.h"
#include "host/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using kxtest::TempFolder;

// A board with power-on memories: backup RAM of 0x5A, the EEPROM erased (0xFFFF).
struct Board {
    hdn::Halden board;
    Board()
    {
        board.backup.assign(host::BACKUP_BYTES, 0x5A);
        for (auto& w : board.eeprom.words)
            w = 0xFFFF;
    }
};

std::vector<uint8_t> file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put_bytes(const std::string& path, size_t size, uint8_t value)
{
    std::vector<char> bytes(size, static_cast<char>(value));
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
}

struct Logged {
    std::vector<std::string> lines;
    host::Nvram::Log log()
    {
        return [this](const std::string& line) { lines.push_back(line); };
    }
};

TEST(Nvram, FolderIsTheDataFolderOrTheEditionsOwn)
{
    hdn::Profile base = *hdn::KX3_TAV, other = *hdn::KX3_TAV;
    base.nvram_folder = "";
    other.nvram_folder = "kx3bn";
    EXPECT_EQ(host::nvram_folder("/data", base), "/data");
    EXPECT_EQ(host::nvram_folder("/data", other), "/data/kx3bn");
}

// Only a file of exactly the memory's size replaces the board's power-on contents.
TEST(Nvram, ReadsOnlyFilesOfExactlyTheirSize)
{
    struct Case {
        long backup_size, eeprom_size;  // -1: no file
        bool backup_read, eeprom_read;
    };
    const Case cases[] = {
        {-1, -1, false, false},
        {131072, 128, true, true},
        {131071, 127, false, false},
        {131073, 129, false, false},
        {0, 128, false, true},
        {131072, 256, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.backup_size) + " / " + std::to_string(c.eeprom_size));
        TempFolder dir;
        if (c.backup_size >= 0)
            put_bytes(dir / "backup", static_cast<size_t>(c.backup_size), 0x11);
        if (c.eeprom_size >= 0)
            put_bytes(dir / "eeprom", static_cast<size_t>(c.eeprom_size), 0x22);
        Board b;
        host::Nvram nvram(dir.path.string());
        nvram.read(b.board);
        EXPECT_EQ(b.board.backup.front(), c.backup_read ? 0x11 : 0x5A);
        EXPECT_EQ(b.board.backup.back(), c.backup_read ? 0x11 : 0x5A);
        EXPECT_EQ(b.board.eeprom.words[63], c.eeprom_read ? 0x2222 : 0xFFFF);
    }
}

TEST(Nvram, AnUnchangedMemoryIsNeverWritten)
{
    TempFolder dir;
    Board b;
    host::Nvram nvram((dir.path / "nv").string());
    nvram.read(b.board);
    host::Saver saver;
    EXPECT_FALSE(nvram.save(b.board, false, &saver));
    saver.stop();
    EXPECT_FALSE(nvram.save(b.board, true, nullptr));
    EXPECT_FALSE(fs::exists(dir.path / "nv"));
}

TEST(Nvram, AChangedMemoryIsWrittenByteForByteOnce)
{
    TempFolder dir;
    Board b;
    const std::string folder = (dir.path / "data" / "kx3bn").string();  // made with its parents
    host::Nvram nvram(folder);
    nvram.read(b.board);
    b.board.backup[0x1E030] = 7;
    b.board.eeprom.words[0] = 0x1234;
    ASSERT_TRUE(nvram.save(b.board, true, nullptr));
    EXPECT_EQ(file_bytes(folder + "/backup"), b.board.backup);
    const auto eeprom = file_bytes(folder + "/eeprom");
    ASSERT_EQ(eeprom.size(), 128u);
    EXPECT_EQ(eeprom[0] | eeprom[1] << 8, 0x1234);  // the words as this little-endian host holds them
    EXPECT_EQ(eeprom[127], 0xFF);
    EXPECT_FALSE(nvram.save(b.board, true, nullptr));

    // What was written is what the next run reads.
    Board next;
    host::Nvram again(folder);
    again.read(next.board);
    EXPECT_EQ(next.board.backup, b.board.backup);
    EXPECT_EQ(next.board.eeprom.words[0], 0x1234);
    EXPECT_FALSE(again.save(next.board, true, nullptr));
}

TEST(Nvram, ADirectSaveThatFailsIsLoggedAndTriedAgain)
{
    TempFolder dir;
    Board b;
    Logged logged;
    host::Nvram nvram(dir.path.string(), logged.log());
    nvram.read(b.board);
    b.board.backup[5] = 1;
    fs::create_directory(dir / "backup");  // in the way of the file
    EXPECT_FALSE(nvram.save(b.board, true, nullptr));
    EXPECT_EQ(logged.lines, std::vector<std::string>{"couldn't save the NVRAM in " + dir.path.string() + "\n"});
    EXPECT_TRUE(fs::is_directory(dir / "backup"));
    EXPECT_FALSE(fs::exists(dir / "backup.tmp"));

    fs::remove(dir / "backup");
    EXPECT_TRUE(nvram.save(b.board, true, nullptr));
    EXPECT_EQ(file_bytes(dir / "backup"), b.board.backup);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"backup", "eeprom"}));
}

// A changed backup memory handed to the background saver while the disk is
// full (its temporary file a link to /dev/full), and the save done.
void save_onto_a_full_disk(const TempFolder& dir, Board& b, host::Nvram& nvram, host::Saver& saver)
{
    nvram.read(b.board);
    b.board.backup[9] = 3;
    fs::create_symlink("/dev/full", dir / "backup.tmp");
    ASSERT_TRUE(nvram.save(b.board, false, &saver));
    saver.flush();
}

// The background save reports its failure back: the same memory is written
// again at the next save instead of counting as saved.
TEST(Nvram, ABackgroundSaveThatFailsIsTriedAgain)
{
    TempFolder dir;
    Board b;
    std::vector<std::string> saver_log;
    std::mutex log_mutex;
    host::Saver saver(host::write_file_atomic, [&](const std::string& line) {
        std::lock_guard lock(log_mutex);
        saver_log.push_back(line);
    });
    host::Nvram nvram(dir.path.string());
    save_onto_a_full_disk(dir, b, nvram, saver);
    {
        std::lock_guard lock(log_mutex);
        EXPECT_EQ(saver_log, std::vector<std::string>{"couldn't save " + (dir / "backup") + "\n"});
    }
    EXPECT_FALSE(fs::exists(dir / "backup"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "backup.tmp")));

    ASSERT_TRUE(nvram.save(b.board, false, &saver)) << "the failed save counted as saved";
    saver.stop();
    EXPECT_EQ(file_bytes(dir / "backup"), b.board.backup);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"backup", "eeprom"}));
    EXPECT_FALSE(nvram.save(b.board, true, nullptr));
}

// A read (the next game's load) leaves memory and disk alike: a background
// save that failed before it forces no write of the memory as read.
TEST(Nvram, AReadForgetsABackgroundSaveThatFailedBeforeIt)
{
    TempFolder dir;
    Board b;
    host::Saver saver(host::write_file_atomic, [](const std::string&) {});
    host::Nvram nvram(dir.path.string());
    save_onto_a_full_disk(dir, b, nvram, saver);
    ASSERT_FALSE(fs::exists(dir / "backup"));
    fs::remove(dir / "backup.tmp");

    Board next;
    nvram.read(next.board);
    EXPECT_FALSE(nvram.save(next.board, true, nullptr)) << "nothing to write";
    saver.stop();
}

TEST(Nvram, AHeldMemoryIsNeverWritten)
{
    TempFolder dir;
    Board b;
    host::Nvram nvram(dir.path.string());
    nvram.read(b.board);
    nvram.held = true;
    b.board.backup[0] = 0;
    EXPECT_FALSE(nvram.save(b.board, true, nullptr));
    EXPECT_TRUE(dir.names().empty());
}

}  // namespace
