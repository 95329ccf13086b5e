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
    std::vector<uint8_t> bytes;  // the whole file (in tail mode only the parts read)
    std::vector<ZipEntry> entries;
};

// Reads a zip and lists its central directory. With tail_only a large file is
// read only from its last MiB (and its head when the directory starts there).
bool read_zip(ZipDir& dir, const std::string& path, bool tail_only);

// The parent set's zip beside zip_path, when the profile has a parent and the
// file is there (and is not zip_path itself); else empty.
std::string parent_zip(const std::string& zip_path, const hdn::Profile& profile);

// Loads the profile's set from zip_path (and its parent's zip beside it).
Roms load(const std::string& zip_path, const hdn::Profile& profile);

// The editions whose every ROM is in the zip or its parent's zip, by CRC-32.
std::vector<const hdn::Profile*> sets_in(const std::string& zip_path);

// The five regions from the staging buffers (guest byte order, one per region;
// a shorter buffer stands for one whose tail is zero): the program ROM image
// takes the first 6 MB of the CROM and the program files, and the rest is
// mirrored as the board sees it.
Roms build_regions(std::vector<uint8_t> (&stage)[5]);

// Sizes of the regions' staging buffers, in region order.
inline constexpr uint32_t STAGING_SIZES[5] = {0x200000, 0x4000000, 0x2000000, 0x80000, 0x800000};

}  // namespace romset
