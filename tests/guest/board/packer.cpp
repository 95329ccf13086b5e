/*
 * Turns program images into ROM-set zips that match a profile's table by CRC-32. load_elf or
 * poke32 fills the program staging buffer, set_items asks rom_file for each table row's bytes,
 * zip_bytes wraps those files in an archive built in memory, and write_file puts it on disk;
 * write_sets runs the packing half for both sets. Bytes staged after rom_file has run do not reach
 * the file it made, so an image must be filled first. elf_functions stands apart: it reads an
 * ELF's symbol table and touches no image.
 */
#include "packer.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace kit {
namespace {

// One entry of the reflected CRC-32 table, by eight shift steps on the index. For i = 128 seven
// plain shifts leave 1, and the eighth gives 0xEDB88320. It has to be the same CRC that zlib's
// crc32 computes, since append_crc_fix mixes the two.
uint32_t crc_table_entry(uint32_t i)
{
    uint32_t c = i;
    for (int k = 0; k < 8; ++k)
        c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    return c;
}

// Little-endian, as zip fields are; bits above the low 16 are dropped.
void put16(std::vector<uint8_t>& b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// The ELF fields are big-endian. Neither reader checks its range, so callers compare offsets with
// the buffer's size first.
uint32_t be32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}
uint32_t be16(const std::vector<uint8_t>& b, size_t at) { return b[at] << 8 | b[at + 1]; }

std::vector<uint8_t> deflate_raw(const std::vector<uint8_t>& in)
{
    // Negative window bits make a raw deflate stream without zlib's header and trailer, which is
    // what a zip entry holds. The output is sized from deflateBound so that a single Z_FINISH call
    // can complete.
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&z, uLong(in.size())) + 16);
    // An empty vector's data() may be null; this gives zlib a valid pointer, never read because
    // avail_in is then 0.
    uint8_t dummy = 0;
    z.next_in = in.empty() ? &dummy : const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

// Grows the buffer to full size with zeros but keeps bytes already laid, so pokes add up. The
// address must lie in the program area: 0xFFF00100 lands at offset 0x100100.
void RomImage::poke32(uint32_t a, uint32_t w)
{
    std::vector<uint8_t>& p = stage[0];
    p.resize(romset::STAGING_SIZES[0], 0);
    uint32_t o = a - PROGRAM_BASE;
    for (int i = 0; i < 4; ++i)
        p[o + i] = uint8_t(w >> (24 - 8 * i));
}

bool load_elf(RomImage& image, const std::string& path, std::string& error)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // A file that cannot be opened reads as empty and fails here too. 52 bytes is the size of the
    // 32-bit ELF header, so the header reads below stay inside the buffer.
    if (b.size() < 52 || std::memcmp(b.data(), "\x7F" "ELF", 4) != 0 || b[4] != 1 || b[5] != 2) {
        error = path + ": not a 32-bit big-endian ELF";
        return false;
    }
    uint32_t phoff = be32(b, 28), phentsize = be16(b, 42), phnum = be16(b, 44);
    std::vector<uint8_t>& prog = image.stage[0];
    prog.resize(romset::STAGING_SIZES[0], 0);
    for (uint32_t i = 0; i < phnum; ++i) {
        size_t h = size_t(phoff) + size_t(i) * phentsize;
        if (h + 32 > b.size()) {
            error = path + ": program headers past the end";
            return false;
        }
        if (be32(b, h) != 1)  // PT_LOAD
            continue;
        uint32_t offset = be32(b, h + 4), paddr = be32(b, h + 12), filesz = be32(b, h + 16);
        // A segment with no file bytes, such as zeroed RAM, has nothing to put in ROM, and its RAM
        // address would fail the range check below.
        if (filesz == 0)
            continue;
        // The sums are 64-bit so that they cannot wrap near the top of the address space. Sixteen
        // bytes at 0xFFFFFFE0 end at 0xFFFFFFF0 and pass; seventeen do not. Segments laid before a
        // failing one stay in the image.
        if (uint64_t(offset) + filesz > b.size() || paddr < RomImage::PROGRAM_BASE ||
            uint64_t(paddr) + filesz > 0xFFFFFFF0ull) {
            char msg[96];
            std::snprintf(msg, sizeof msg, ": segment at %08X (%u bytes) outside the program ROM", paddr, filesz);
            error = path + msg;
            return false;
        }
        std::memcpy(prog.data() + (paddr - RomImage::PROGRAM_BASE), b.data() + offset, filesz);
    }
    return true;
}

bool elf_functions(const std::string& path, uint32_t lo, uint32_t hi, std::vector<uint32_t>& out,
                   std::string& error, const std::vector<std::string>& leave_out)
{
    out.clear();
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (b.size() < 52 || std::memcmp(b.data(), "\x7F" "ELF", 4) != 0 || b[4] != 1 || b[5] != 2) {
        error = path + ": not a 32-bit big-endian ELF";
        return false;
    }
    const uint32_t shoff = be32(b, 32), shentsize = be16(b, 46), shnum = be16(b, 48);
    for (uint32_t i = 0; i < shnum; ++i) {
        const size_t h = size_t(shoff) + size_t(i) * shentsize;
        if (h + 40 > b.size()) {
            error = path + ": section headers past the end";
            return false;
        }
        if (be32(b, h + 4) != 2)  // SHT_SYMTAB
            continue;
        const uint32_t offset = be32(b, h + 16), size = be32(b, h + 20), entsize = be32(b, h + 36);
        const uint32_t link = be32(b, h + 24);  // the section of the symbols' names
        const size_t names = size_t(shoff) + size_t(link) * shentsize;
        // Entries under 16 bytes would let the type byte at offset 12 be read past the table.
        if (entsize < 16 || uint64_t(offset) + size > b.size() || link >= shnum || names + 40 > b.size()) {
            error = path + ": a damaged symbol table";
            return false;
        }
        const uint32_t names_at = be32(b, names + 16), names_size = be32(b, names + 20);
        if (uint64_t(names_at) + names_size > b.size()) {
            error = path + ": a damaged symbol table";
            return false;
        }
        for (uint32_t s = 0; s + entsize <= size; s += entsize) {
            const size_t e = size_t(offset) + s;
            const uint32_t value = be32(b, e + 4), name = be32(b, e);
            if ((b[e + 12] & 0xF) != 2 || value < lo || value >= hi)  // STT_FUNC
                continue;
            std::string text;
            for (uint32_t k = name; k < names_size && b[names_at + k]; ++k)
                text += char(b[names_at + k]);
            if (std::find(leave_out.begin(), leave_out.end(), text) == leave_out.end())
                out.push_back(value);
        }
        std::sort(out.begin(), out.end());
        // Several symbols may share one address, which is listed once. An address whose one name
        // is in leave_out still appears if another name there is not.
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return true;
    }
    error = path + ": no symbol table";
    return false;
}

void append_crc_fix(std::vector<uint8_t>& data, uint32_t target)
{
    // CRC-32 is linear: run the register back from the wanted end value over
    // four unknown bytes (each table entry has its own top byte), then the
    // bytes are what turns the register after `data` into that start value.
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; ++i)
        table[i] = crc_table_entry(i);
    // zlib returns the register inverted; undoing that gives the raw state after `data`.
    uint32_t have = uint32_t(crc32(0L, data.data(), uInt(data.size()))) ^ 0xFFFFFFFFu;
    uint32_t reg = target ^ 0xFFFFFFFFu;
    for (int n = 0; n < 4; ++n) {
        uint32_t j = 0;
        // The top bytes of the 256 entries are all different, so exactly one matches and the
        // search ends.
        while ((table[j] >> 24) != (reg >> 24))
            ++j;
        reg = ((reg ^ table[j]) << 8) | j;
    }
    uint32_t fix = reg ^ have;
    // The CRC takes in the register's low byte first, so the fix goes out lowest byte first.
    for (int i = 0; i < 4; ++i)
        data.push_back(uint8_t(fix >> (8 * i)));
}

std::vector<uint8_t> rom_file(const RomImage& image, const hdn::RomFile& row)
{
    std::vector<uint8_t> file;
    const std::vector<uint8_t>& stage = image.stage[row.region];
    const uint64_t c = row.size;
    // Checked before the unsigned subtraction below, which would otherwise wrap. With a 16-byte
    // stage, start 2, size 2 and stride 8, (16 - 2 - 2) / 8 + 1 gives 2 chunks, at offsets 2 and
    // 10. The stride must not be zero.
    if (!stage.empty() && c > 0 && uint64_t(row.start) + c <= stage.size()) {
        // Every chunk that fits, into a file sized once: most chunks are two
        // bytes, and a growing vector's checks on each of the sets' tens of
        // millions of bytes cost the sanitizers seconds in every process
        // that packs them.
        const uint64_t chunks = (stage.size() - row.start - c) / row.stride + 1;
        file.resize(size_t(chunks * c));
        uint8_t* out = file.data();
        for (uint64_t k = 0; k < chunks; ++k) {
            const uint8_t* in = stage.data() + row.start + k * row.stride;
            for (uint64_t i = 0; i < c; ++i)
                *out++ = in[row.reverse ? c - 1 - i : i];
        }
    }
    // Gives up the last four bytes so that the fix keeps the file's length; whatever the image
    // held there is lost. With no bytes picked, the fix alone is the file.
    file.resize(file.size() >= 4 ? file.size() - 4 : 0);
    append_crc_fix(file, row.crc);
    return file;
}

// Writes each entry's local header and data to `out` while collecting its directory record in
// `dir`, which must follow all entries. Sizes and offsets are 32-bit and the count 16-bit, with no
// zip64 records, so the archive must fit those.
std::vector<uint8_t> zip_bytes(const std::vector<ZipItem>& items)
{
    std::vector<uint8_t> out, dir;
    for (const ZipItem& it : items) {
        uint32_t crc = uint32_t(crc32(0L, it.data.data(), uInt(it.data.size())));
        std::vector<uint8_t> packed = it.deflate ? deflate_raw(it.data) : it.data;
        uint32_t offset = uint32_t(out.size());
        uint16_t method = it.deflate ? 8 : 0;
        put32(out, 0x04034B50);
        put16(out, 20);
        put16(out, 0);
        put16(out, method);
        put32(out, 0);  // time and date
        // The CRC and the second size describe the unpacked data, whichever method is used.
        put32(out, crc);
        put32(out, uint32_t(packed.size()));
        put32(out, uint32_t(it.data.size()));
        put16(out, uint32_t(it.name.size()));
        put16(out, 0);
        out.insert(out.end(), it.name.begin(), it.name.end());
        out.insert(out.end(), packed.begin(), packed.end());

        put32(dir, 0x02014B50);
        put16(dir, 20);
        put16(dir, 20);
        put16(dir, 0);
        put16(dir, method);
        put32(dir, 0);
        put32(dir, crc);
        put32(dir, uint32_t(packed.size()));
        put32(dir, uint32_t(it.data.size()));
        put16(dir, uint32_t(it.name.size()));
        put16(dir, 0);
        put16(dir, 0);
        put16(dir, 0);
        put16(dir, 0);
        put32(dir, 0);
        put32(dir, offset);
        dir.insert(dir.end(), it.name.begin(), it.name.end());
    }
    // Taken before the directory is appended, as the end record must point at its start. One
    // stored entry with a 5-letter name and 4 bytes gives 30 + 5 + 4 = 39.
    uint32_t dir_offset = uint32_t(out.size());
    out.insert(out.end(), dir.begin(), dir.end());
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    put16(out, uint32_t(items.size()));
    put16(out, uint32_t(items.size()));
    put32(out, uint32_t(dir.size()));
    put32(out, dir_offset);
    put16(out, 0);
    return out;
}

std::vector<ZipItem> set_items(const RomImage& image, const hdn::Profile& profile, size_t first, size_t end)
{
    std::vector<ZipItem> items;
    // An end beyond the table is cut to the row count. Odd rows are deflated, so a set of two or
    // more rows holds both kinds of entry.
    for (size_t i = first; i < end && i < profile.rom_count; ++i)
        items.push_back({profile.roms[i].name, rom_file(image, profile.roms[i]), i % 2 == 1});
    return items;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closing comes first so that the file is closed even after a short write, and because
    // buffered bytes may fail to reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

// The folder must already exist. If the second zip fails, the first one stays written.
bool write_sets(const std::string& folder, const RomImage& tav, const RomImage* bn, std::string& error)
{
    namespace fs = std::filesystem;
    std::string kx3 = (fs::path(folder) / "kx3.zip").string();
    if (!write_file(kx3, zip_bytes(set_items(tav, *hdn::KX3_TAV, 0, hdn::KX3_TAV->rom_count)))) {
        error = "cannot write " + kx3;
        return false;
    }
    if (bn) {
        std::string kx3bn = (fs::path(folder) / "kx3bn.zip").string();
        if (!write_file(kx3bn, zip_bytes(set_items(*bn, *hdn::KX3_BN, 0, 8)))) {
            error = "cannot write " + kx3bn;
            return false;
        }
    }
    return true;
}

}  // namespace kit
