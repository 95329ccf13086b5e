#include "board/romset.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace romset {
namespace {

const ZipEntry* find_entry(const ZipDir& dir, const hdn::RomFile& row, bool by_name)
{
    for (const ZipEntry& e : dir.entries)
        if (e.crc == row.crc && (!by_name || e.name == row.name))
            return &e;
    return nullptr;
}

void scatter(const std::vector<uint8_t>& file, const hdn::RomFile& row, std::vector<uint8_t>& stage)
{
    const uint64_t c = row.size;
    if (c == 0)
        return;
    for (uint64_t k = 0;; ++k) {
        uint64_t src = k * c, dst = row.start + k * uint64_t(row.stride);
        if (src + c > file.size() || dst + c > stage.size())
            break;
        for (uint64_t i = 0; i < c; ++i)
            stage[dst + (row.reverse ? c - 1 - i : i)] = file[src + i];
        if (row.stride == 0 && k > 0)
            break;
    }
}

void swap_words(std::vector<uint8_t>& v, size_t n = SIZE_MAX)
{
    n = std::min(n, v.size());
    for (size_t i = 0; i + 4 <= n; i += 4) {
        uint32_t w;
        std::memcpy(&w, v.data() + i, 4);
        w = __builtin_bswap32(w);
        std::memcpy(v.data() + i, &w, 4);
    }
}

// The five regions from the staging buffers (guest byte order): the program
// ROM image takes the first 6 MB of the CROM and the program files; the CROM,
// model and sample ROMs are there twice, as the board's windows see them.
Roms build_regions(std::vector<uint8_t> (&stage)[5])
{
    auto copy_in = [](std::vector<uint8_t>& to, size_t at, const std::vector<uint8_t>& from, size_t max) {
        size_t n = std::min(from.size(), max);
        if (n)
            std::memcpy(to.data() + at, from.data(), n);
        return n;
    };
    Roms r;
    r.program_rom.assign(0x800000, 0);
    copy_in(r.program_rom, 0, stage[1], 0x600000);
    copy_in(r.program_rom, 0x600000, stage[0], 0x200000);
    swap_words(r.program_rom);
    r.crom.assign(0x8000000, 0);
    size_t crom_used = copy_in(r.crom, 0, stage[1], 0x4000000);
    swap_words(r.crom, (crom_used + 3) & ~size_t(3));
    std::memcpy(r.crom.data() + 0x4000000, r.crom.data(), (crom_used + 3) & ~size_t(3));
    r.model_rom.assign(0x4000000, 0);
    copy_in(r.model_rom, 0, stage[2], 0x2000000);
    copy_in(r.model_rom, 0x2000000, stage[2], 0x2000000);
    r.sound_rom.assign(0x80000, 0);
    copy_in(r.sound_rom, 0, stage[3], 0x80000);
    r.sample_rom.assign(0x1000000, 0);
    copy_in(r.sample_rom, 0, stage[4], 0x800000);
    copy_in(r.sample_rom, 0x800000, stage[4], 0x800000);
    r.ok = true;
    return r;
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

    std::vector<uint8_t> stage[5];
    for (int i = 0; i < 5; ++i)
        stage[i].assign(STAGING_SIZES[i], 0);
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
            scatter(file, row, stage[row.region]);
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

    return build_regions(stage);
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
