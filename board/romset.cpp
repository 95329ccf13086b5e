#include "board/romset.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace romset {
namespace {

constexpr uint32_t MAX_ROM = 0x4000000;  // 64 MB, the largest ROM file taken

uint32_t le16(const std::vector<uint8_t>& b, uint64_t at) { return b[at] | b[at + 1] << 8; }
uint32_t le32(const std::vector<uint8_t>& b, uint64_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

const ZipEntry* find_entry(const ZipDir& dir, const hdn::RomFile& row, bool by_name)
{
    for (const ZipEntry& e : dir.entries)
        if (e.crc == row.crc && (!by_name || e.name == row.name))
            return &e;
    return nullptr;
}

// The entry's uncompressed bytes into `out`, verified against its CRC-32.
bool extract(const ZipDir& dir, const ZipEntry& e, std::vector<uint8_t>& out)
{
    const std::vector<uint8_t>& b = dir.bytes;
    uint64_t h = e.header_offset;
    if (h + 30 > b.size() || le32(b, h) != 0x04034B50)
        return false;
    uint64_t data = h + 30 + le16(b, h + 26) + le16(b, h + 28);
    if (data + e.compressed_size > b.size() || e.size > MAX_ROM)
        return false;
    out.resize(e.size);
    if (e.method == 0) {
        if (e.compressed_size != e.size)
            return false;
        if (e.size)
            std::memcpy(out.data(), b.data() + data, e.size);
    } else if (e.method == 8) {
        z_stream z{};
        if (inflateInit2(&z, -15) != Z_OK)
            return false;
        uint8_t dummy = 0;  // zlib wants a real pointer even for empty buffers
        z.next_in = const_cast<Bytef*>(b.data() + data);
        z.avail_in = e.compressed_size;
        z.next_out = e.size ? out.data() : &dummy;
        z.avail_out = e.size;
        int rc = inflate(&z, Z_FINISH);
        bool done = rc == Z_STREAM_END && z.total_out == e.size;
        inflateEnd(&z);
        if (!done)
            return false;
    } else {
        return false;
    }
    uint32_t crc = uint32_t(crc32(0L, out.data(), uInt(out.size())));
    return crc == e.crc;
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


}  // namespace

Roms build_regions(std::vector<uint8_t> (&stage)[5])
{
    // Each buffer may be shorter than its staging size: the rest is zero.
    for (int i = 0; i < 5; ++i)
        if (stage[i].size() > STAGING_SIZES[i])
            stage[i].resize(STAGING_SIZES[i]);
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
        if (e && row.region < 5 && extract(*from, *e, file)) {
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
