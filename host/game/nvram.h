// The board's non-volatile memory on disk: "backup" (the battery-backed RAM)
// and "eeprom", read once before the first boot and written back whenever
// their content changed.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace hdn {
class Halden;
struct Profile;
}

namespace host {

class Saver;

inline constexpr size_t BACKUP_BYTES = 131072;
inline constexpr size_t EEPROM_BYTES = 128;

// The data folder, plus "/" and the profile's own folder when it has one.
std::string nvram_folder(const std::string& data_folder, const hdn::Profile& profile);

// 64-bit FNV-1a over the backup bytes and then the EEPROM bytes.
uint64_t nvram_hash(const hdn::Halden& board);

class Nvram {
public:
    using Log = std::function<void(const std::string&)>;

    explicit Nvram(std::string folder, Log log = {});

    const std::string& folder() const { return folder_; }

    // Reads each file only when it holds exactly its size; otherwise the board
    // keeps its power-on contents. Afterwards an unchanged memory is never
    // written.
    void read(hdn::Halden& board);

    // Writes the memory when it changed since the last save: `now` on the
    // calling thread, else through the saver. A failed write, direct or in the
    // background, leaves the memory unsaved, so the next call writes again.
    // Returns true when the files were written or queued. The caller makes
    // sure no frame runs meanwhile.
    bool save(const hdn::Halden& board, bool now, Saver* saver);

    // The next save writes whatever the memory holds, changed or not: the
    // last write at exit leaves the files on disk whatever became of them
    // meanwhile.
    void forget_saved() { last_valid_ = false; }

    // Test runs with a frame limit and online matches whose board holds its
    // own memory never write.
    bool held = false;

private:
    std::string folder_;
    Log log_;
    uint64_t last_hash_ = 0;
    bool last_valid_ = false;
    // Set by the saver's thread when a queued write failed.
    std::shared_ptr<std::atomic<bool>> failed_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace host
