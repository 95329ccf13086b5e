#include "board/romset.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "board/large_pages.h"

namespace romset {
namespace {

const ZipEntry* find_entry(const ZipDir& dir, const hdn::RomFile& row, bool by_name)
{
    for (const ZipEntry& e : dir.entries)
        if (e.crc == row.crc && (!by_name || e.name == row.name))
            return &e;
    return nullptr;
}

// Lays the file's chunks into a region of `size` bytes at `to`, as the row's
// start, stride and byte order say, up to the first chunk that does not fit
// wholly in the file or in the region. A stride of 0 lays every chunk on the
// same bytes, so the last one is what stays: only that one is written.
void scatter(const std::vector<uint8_t>& file, const hdn::RomFile& row, uint8_t* to, uint64_t size)
{
    const uint64_t c = row.size, stride = row.stride;
    if (c == 0 || row.start + c > size)
        return;
    uint64_t n = file.size() / c;
    const uint8_t* from = file.data();
    if (stride == 0) {
        from += n > 1 ? (n - 1) * c : 0;
        n = std::min<uint64_t>(n, 1);
    } else {
        n = std::min(n, (size - c - row.start) / stride + 1);
    }
    uint8_t* into = to + row.start;
    if (c == 2 && row.reverse) {  // every row of the known sets
        for (uint64_t k = 0; k < n; ++k, from += 2, into += stride) {
            into[0] = from[1];
            into[1] = from[0];
        }
        return;
    }
    if (stride == c && !row.reverse) {  // one run of bytes
        std::memcpy(into, from, n * c);
        return;
    }
    for (uint64_t k = 0; k < n; ++k, from += c, into += stride) {
        if (row.reverse)
            for (uint64_t i = 0; i < c; ++i)
                into[c - 1 - i] = from[i];
        else
            std::memcpy(into, from, c);
    }
}

void swap_words(uint8_t* p, size_t n)
{
    for (size_t i = 0; i + 4 <= n; i += 4) {
        uint32_t w;
        std::memcpy(&w, p + i, 4);
        w = __builtin_bswap32(w);
        std::memcpy(p + i, &w, 4);
    }
}

// The five regions at their full sizes, zero. The files are laid straight
// into them (guest byte order), each region taking its files in its first
// STAGING_SIZES bytes; `finish` then makes them what the board's windows see.
Roms empty_regions()
{
    Roms r;
    const uint8_t zero = 0;
    hdn::assign_large(r.program_rom, 0x800000, zero);
    hdn::assign_large(r.crom, 0x8000000, zero);
    hdn::assign_large(r.model_rom, 0x4000000, zero);
    hdn::assign_large(r.sound_rom, 0x80000, zero);
    hdn::assign_large(r.sample_rom, 0x1000000, zero);
    return r;
}

// Where region `i`'s files go while loading.
uint8_t* region_start(Roms& r, uint32_t i)
{
    switch (i) {
    case 0: return r.program_rom.data() + 0x600000;  // the program files follow the CROM's first 6 MB
    case 1: return r.crom.data();
    case 2: return r.model_rom.data();
    case 3: return r.sound_rom.data();
    default: return r.sample_rom.data();
    }
}

// The program ROM image takes the first 6 MB of the CROM before the program
// files; the program ROM and the CROM become host-order words; the CROM,
// model and sample ROMs are there twice, as the board's windows see them.
void finish(Roms& r)
{
    std::memcpy(r.program_rom.data(), r.crom.data(), 0x600000);
    swap_words(r.program_rom.data(), r.program_rom.size());
    swap_words(r.crom.data(), 0x4000000);
    std::memcpy(r.crom.data() + 0x4000000, r.crom.data(), 0x4000000);
    std::memcpy(r.model_rom.data() + 0x2000000, r.model_rom.data(), 0x2000000);
    std::memcpy(r.sample_rom.data() + 0x800000, r.sample_rom.data(), 0x800000);
    r.ok = true;
}

}  // namespace

Roms load(const std::string& zip_path, const hdn::Profile& profile)
{
    Roms r;
    ZipDir set;
    if (!read_zip(set, zip_path, false)) {
        r.error = "Couldn't read " + zip_path + " as a zip file.";
        return r;
    }
    ZipDir parent;
    bool have_parent = false;
    if (std::string p = parent_zip(zip_path, profile); !p.empty())
        have_parent = read_zip(parent, p, false);

    Roms out = empty_regions();
    int missing = 0;
    std::vector<uint8_t> file;
    for (size_t i = 0; i < profile.rom_count; ++i) {
        const hdn::RomFile& row = profile.roms[i];
        const ZipDir* from = &set;
        const ZipEntry* e = find_entry(set, row, true);
        if (!e)
            e = find_entry(set, row, false);
        if (!e && have_parent) {
            from = &parent;
            e = find_entry(parent, row, false);
        }
        if (e && row.region < 5 && read_entry(*from, *e, file)) {
            scatter(file, row, region_start(out, row.region), STAGING_SIZES[row.region]);
            continue;
        }
        if (missing++ == 0)
            r.error = std::string("This isn't a complete ") + profile.title + " set, \"" + profile.set +
                      "\". Not usable:";
        r.error += ' ';
        r.error += row.name;
    }
    if (missing) {
        r.ok = false;
        return r;
    }

    finish(out);
    return out;
}

std::vector<const hdn::Profile*> sets_in(const std::string& zip_path)
{
    std::vector<const hdn::Profile*> out;
    ZipDir set;
    if (!read_zip(set, zip_path, true))
        return out;
    for (const hdn::Profile* const* pp = hdn::PROFILES; *pp; ++pp) {
        const hdn::Profile& p = **pp;
        ZipDir parent;
        bool have_parent = false;
        if (std::string pz = parent_zip(zip_path, p); !pz.empty())
            have_parent = read_zip(parent, pz, true);
        bool all = true;
        for (size_t i = 0; i < p.rom_count && all; ++i) {
            const hdn::RomFile& row = p.roms[i];
            all = find_entry(set, row, false) || (have_parent && find_entry(parent, row, false));
        }
        if (all)
            out.push_back(&p);
    }
    return out;
}

}  // namespace romset
