// Reading the game's ROM sets from their zip files: every ROM is found by its
// CRC-32, inflated, verified and laid into the board's five ROM regions.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "board/profile.h"

namespace romset {

struct Roms {
    bool ok = false;
    std::string error;                 // empty when ok
    std::vector<uint8_t> program_rom;  // 8 MB, host-order words
    std::vector<uint8_t> crom;         // 128 MB, 16 banks, host-order words
    std::vector<uint8_t> model_rom;    // 64 MB, as loaded
    std::vector<uint8_t> sound_rom;    // 512 KB
    std::vector<uint8_t> sample_rom;   // 16 MB
};

struct ZipEntry {
    std::string name;  // without any folder part
    uint32_t crc = 0;
    uint32_t compressed_size = 0;
    uint32_t size = 0;
    uint32_t header_offset = 0;
    uint16_t method = 0;
};

struct ZipDir {
    std::vector<uint8_t> bytes;  // the file from offset `base` to its end
    uint64_t base = 0;           // 0 unless only the tail was read
    std::vector<ZipEntry> entries;
};

// Reads a zip and lists its central directory. With tail_only a file over
// 1 MiB is read only from its last MiB, or from its central directory on when
// that starts earlier; the entries' data before that cannot be had.
bool read_zip(ZipDir& dir, const std::string& path, bool tail_only);

// The entry's uncompressed bytes into `out`, verified against its CRC-32;
// false when they cannot be had (outside the file or the part read, over
// 64 MB, another method than stored or deflate, damaged data).
bool read_entry(const ZipDir& dir, const ZipEntry& e, std::vector<uint8_t>& out);

// The parent set's zip beside zip_path, when the profile has a parent and the
// file is there (and is not zip_path itself); else empty.
std::string parent_zip(const std::string& zip_path, const hdn::Profile& profile);

// Loads the profile's set from zip_path (and its parent's zip beside it).
Roms load(const std::string& zip_path, const hdn::Profile& profile);

// The editions whose every ROM is in the zip or its parent's zip, by CRC-32.
std::vector<const hdn::Profile*> sets_in(const std::string& zip_path);

// How much of each region, in region order, its files are laid into while
// loading (the staging area; the CROM, model and sample ROMs then repeat it).
inline constexpr uint32_t STAGING_SIZES[5] = {0x200000, 0x4000000, 0x2000000, 0x80000, 0x800000};

}  // namespace romset
