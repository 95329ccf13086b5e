// The guest-program kit's packer: turns our own program images into ROM sets
// that the board loads as if they were the game's (every ROM file is given
// the CRC-32 its table row names).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "board/profile.h"
#include "board/romset.h"

namespace kit {

// The contents of the five ROM regions' staging buffers in guest byte order
// (program, CROM, model ROM, sound program, samples). An empty buffer stands
// for a region the test does not use: its files are packed as 4-byte fillers.
struct RomImage {
    std::vector<uint8_t> stage[5];

    // Guest address 0xFFE00000 + i is byte i of the program staging buffer.
    static constexpr uint32_t PROGRAM_BASE = 0xFFE00000;
    void poke32(uint32_t guest_address, uint32_t word);  // program area, big-endian
};

// Lays the loadable segments of a 32-bit big-endian PowerPC ELF into the
// program area by their load addresses. False, with a reason, when the file
// is not such an ELF or a segment falls outside 0xFFE00000-0xFFFFFFEF (the
// last 16 bytes of the ROM hold the program files' CRC-fixing bytes).
bool load_elf(RomImage& image, const std::string& elf_path, std::string& error);

// The addresses of the ELF's function symbols that lie in [lo, hi), but
// those named in `leave_out`, ascending: a program's every routine start, as
// its entry table would list them. False, with a reason, without a symbol
// table.
bool elf_functions(const std::string& elf_path, uint32_t lo, uint32_t hi, std::vector<uint32_t>& out,
                   std::string& error, const std::vector<std::string>& leave_out = {});

// Appends 4 bytes to `data` so that its CRC-32 becomes `target`.
void append_crc_fix(std::vector<uint8_t>& data, uint32_t target);

// The file of one ROM-table row: the region's bytes picked out as the row
// lays them, its last 4 bytes replaced to reach the row's CRC-32; a 4-byte
// filler when the region is empty.
std::vector<uint8_t> rom_file(const RomImage& image, const hdn::RomFile& row);

struct ZipItem {
    std::string name;  // may hold a folder part ("roms/x.bin")
    std::vector<uint8_t> data;
    bool deflate = false;
};
std::vector<uint8_t> zip_bytes(const std::vector<ZipItem>& items);

// The zip items of a profile's rows first..end-1, alternating stored and
// deflated entries.
std::vector<ZipItem> set_items(const RomImage& image, const hdn::Profile& profile, size_t first, size_t end);

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes);

// Writes "kx3.zip" (Tavrin, all rows) into folder, and when bn is given,
// "kx3bn.zip" with Brennik's own eight files (its rows 0-7). Brennik reads
// its other ROMs from the parent "kx3.zip", which shares them.
bool write_sets(const std::string& folder, const RomImage& tav, const RomImage* bn, std::string& error);

}  // namespace kit
