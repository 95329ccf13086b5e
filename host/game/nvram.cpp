/*
 * Loads the board's backup RAM and EEPROM from two files and writes both back when a hash of their
 * content differs from the last one recorded. Reading sets the baseline hash that saving compares
 * against, so it belongs before the first save. Writes go out directly or through the saver; a
 * queued write that fails raises a shared flag, which makes the next save that isn't held write
 * again.
 */
#include "host/game/nvram.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "board/halden.h"
#include "board/profile.h"
#include "host/common/file_write.h"
#include "host/game/saver.h"

namespace host {

// The EEPROM is hashed, read and written as raw bytes over its words, so a size mismatch would run
// past the array or leave part of it unsaved.
static_assert(sizeof(hdn::Eeprom::words) == EEPROM_BYTES);

namespace {

constexpr uint64_t FNV_START = 0x14650FB0739D0383ull;
constexpr uint64_t FNV_PRIME = 0x100000001B3ull;

uint64_t fnv(uint64_t h, const uint8_t* bytes, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        h = (h ^ bytes[i]) * FNV_PRIME;
    return h;
}

// The whole file when it holds exactly `size` bytes; one byte more is read to
// tell a longer file from a fitting one.
bool read_exact(const std::string& path, uint8_t* out, size_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::vector<uint8_t> buffer(size + 1);
    const size_t got = std::fread(buffer.data(), 1, buffer.size(), f);
    std::fclose(f);
    // With size 128, a 200-byte file gives 129 and a 100-byte one gives 100; both are refused
    // before `out` is touched.
    if (got != size)
        return false;
    std::memcpy(out, buffer.data(), size);
    return true;
}

const uint8_t* eeprom_bytes(const hdn::Halden& board)
{
    return reinterpret_cast<const uint8_t*>(board.eeprom.words);
}

}  // namespace

std::string nvram_folder(const std::string& data_folder, const hdn::Profile& profile)
{
    if (profile.nvram_folder && profile.nvram_folder[0])
        return data_folder + "/" + profile.nvram_folder;
    return data_folder;
}

uint64_t nvram_hash(const hdn::Halden& board)
{
    uint64_t h = FNV_START;
    std::vector<uint8_t> backup(BACKUP_BYTES, 0);
    std::memcpy(backup.data(), board.backup.data(), std::min(board.backup.size(), BACKUP_BYTES));
    h = fnv(h, backup.data(), BACKUP_BYTES);
    return fnv(h, eeprom_bytes(board), EEPROM_BYTES);
}

Nvram::Nvram(std::string folder, Log log) : folder_(std::move(folder)), log_(std::move(log))
{
    if (!log_)
        log_ = [](const std::string& line) { std::fputs(line.c_str(), stderr); };
}

void Nvram::read(hdn::Halden& board)
{
    // read_exact fills BACKUP_BYTES in place, so a smaller backup has to be skipped.
    if (board.backup.size() >= BACKUP_BYTES)
        read_exact(folder_ + "/backup", board.backup.data(), BACKUP_BYTES);
    read_exact(folder_ + "/eeprom", reinterpret_cast<uint8_t*>(board.eeprom.words), EEPROM_BYTES);
    last_hash_ = nvram_hash(board);
    last_valid_ = true;
    failed_->store(false);
}

bool Nvram::save(const hdn::Halden& board, bool now, Saver* saver)
{
    if (held)
        return false;
    // A background write that failed since the last call leaves the disk
    // behind the memory, whatever the hash says.
    if (failed_->exchange(false))
        last_valid_ = false;
    const uint64_t hash = nvram_hash(board);
    if (last_valid_ && hash == last_hash_)
        return false;

    std::error_code ignored;
    std::filesystem::create_directories(folder_, ignored);

    std::vector<uint8_t> backup(BACKUP_BYTES, 0);
    std::memcpy(backup.data(), board.backup.data(), std::min(board.backup.size(), BACKUP_BYTES));
    const std::string backup_path = folder_ + "/backup", eeprom_path = folder_ + "/eeprom";
    if (now || !saver) {
        const bool backup_ok = write_file_atomic(backup_path, backup.data(), BACKUP_BYTES);
        const bool eeprom_ok = write_file_atomic(eeprom_path, eeprom_bytes(board), EEPROM_BYTES);
        if (!backup_ok || !eeprom_ok) {
            log_("couldn't save the NVRAM in " + folder_ + "\n");
            return false;
        }
    } else {
        // The callback holds its own share of the flag, which therefore outlives the Nvram if the
        // saver finishes later.
        auto failed = [flag = failed_] { flag->store(true); };
        saver->queue(backup_path, backup.data(), BACKUP_BYTES, failed);
        saver->queue(eeprom_path, eeprom_bytes(board), EEPROM_BYTES, failed);
    }
    // Recorded as soon as the writes are queued, so the next calls don't queue the same bytes
    // again; a later failure undoes this through failed_.
    last_hash_ = hash;
    last_valid_ = true;
    return true;
}

}  // namespace host
