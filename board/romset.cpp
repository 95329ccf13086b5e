#include "board/romset.h"

#include <zlib.h>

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

void swap_words(std::vector<uint8_t>& v)
{
    for (size_t i = 0; i + 4 <= v.size(); i += 4) {
        uint32_t w;
        std::memcpy(&w, v.data() + i, 4);
        w = __builtin_bswap32(w);
        std::memcpy(v.data() + i, &w, 4);
    }
}

std::vector<uint8_t> twice(const std::vector<uint8_t>& stage)
{
    std::vector<uint8_t> out(stage.size() * 2);
    std::memcpy(out.data(), stage.data(), stage.size());
    std::memcpy(out.data() + stage.size(), stage.data(), stage.size());
    return out;
}

}  // namespace

Roms build_regions(std::vector<uint8_t> (&stage)[5])
{
    Roms r;
    for (int i = 0; i < 5; ++i)
        stage[i].resize(STAGING_SIZES[i], 0);
    r.program_rom.assign(0x800000, 0);
    std::memcpy(r.program_rom.data(), stage[1].data(), 0x600000);
    std::memcpy(r.program_rom.data() + 0x600000, stage[0].data(), 0x200000);
    swap_words(r.program_rom);
    r.crom = twice(stage[1]);
    swap_words(r.crom);
    r.model_rom = twice(stage[2]);
    r.sound_rom = std::move(stage[3]);
    r.sample_rom = twice(stage[4]);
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
