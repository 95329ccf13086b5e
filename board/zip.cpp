// Zip files as the ROM sets come: the central directory, and one entry's
// data stored or deflated. Multi-part, ZIP64 and encrypted archives are not
// read; what does not fit fails.
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "board/romset.h"

namespace romset {
namespace {

constexpr uint64_t MAX_ZIP = 0x20000000;     // 512 MiB
constexpr uint64_t TAIL = 0x100000;          // what a quick scan reads of a big zip
constexpr uint64_t EOCD_REACH = 22 + 65535;  // the record plus the longest comment
constexpr uint32_t MAX_ROM = 0x4000000;      // 64 MB, the largest ROM file taken

uint32_t le16(const uint8_t* p) { return p[0] | p[1] << 8; }
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// The end-of-central-directory record, searched backwards from the end but no
// further than its largest possible distance; `at` is an index into b.
bool find_eocd(const std::vector<uint8_t>& b, uint64_t& at)
{
    const uint64_t n = b.size();
    const uint64_t lowest = n > EOCD_REACH ? n - EOCD_REACH : 0;
    for (uint64_t p = n - 22;; --p) {
        if (le32(&b[p]) == 0x06054B50) {
            at = p;
            return true;
        }
        if (p == lowest)
            return false;
    }
}

bool read_range(std::FILE* f, uint8_t* to, uint64_t from, uint64_t n)
{
    if (n == 0)
        return true;
    if (std::fseek(f, long(from), SEEK_SET) != 0)
        return false;
    return std::fread(to, 1, n, f) == n;
}

// Reads the file into dir.bytes: all of it, or in tail mode its last MiB and,
// when the central directory starts before that, from the directory on.
bool read_bytes(ZipDir& dir, const std::string& path, uint64_t size, bool tail_only)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    const uint64_t from = tail_only && size > TAIL ? size - TAIL : 0;
    dir.base = from;
    dir.bytes.resize(size - from);
    bool ok = read_range(f, dir.bytes.data(), from, size - from);
    uint64_t at = 0;
    if (ok && from > 0 && find_eocd(dir.bytes, at) && le16(&dir.bytes[at + 10]) > 0) {
        const uint64_t cd = le32(&dir.bytes[at + 16]);
        if (cd < from) {
            std::vector<uint8_t> head(from - cd);
            ok = read_range(f, head.data(), cd, head.size());
            dir.bytes.insert(dir.bytes.begin(), head.begin(), head.end());
            dir.base = cd;
        }
    }
    std::fclose(f);
    return ok;
}

}  // namespace

bool read_zip(ZipDir& dir, const std::string& path, bool tail_only)
{
    dir.bytes.clear();
    dir.entries.clear();
    dir.base = 0;
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(path, ec);
    if (ec || size < 22 || size > MAX_ZIP)
        return false;
    uint64_t at = 0;
    if (!read_bytes(dir, path, size, tail_only) || !find_eocd(dir.bytes, at)) {
        dir.bytes.clear();
        return false;
    }
    const uint8_t* b = dir.bytes.data();
    const uint32_t count = le16(b + at + 10);
    // p is a file offset; the directory must lie in the part that was read.
    uint64_t p = le32(b + at + 16);
    for (uint32_t i = 0; i < count; ++i) {
        if (p < dir.base || p + 46 > size || le32(b + (p - dir.base)) != 0x02014B50) {
            dir.entries.clear();
            return false;
        }
        const uint8_t* h = b + (p - dir.base);
        ZipEntry e;
        e.method = uint16_t(le16(h + 10));
        e.crc = le32(h + 16);
        e.compressed_size = le32(h + 20);
        e.size = le32(h + 24);
        const uint32_t name_len = le16(h + 28), extra_len = le16(h + 30), comment_len = le16(h + 32);
        e.header_offset = le32(h + 42);
        if (p + 46 + name_len > size) {
            dir.entries.clear();
            return false;
        }
        e.name.assign(reinterpret_cast<const char*>(h + 46), name_len);
        if (auto slash = e.name.rfind('/'); slash != std::string::npos)
            e.name.erase(0, slash + 1);
        dir.entries.push_back(std::move(e));
        p += 46 + uint64_t(name_len) + extra_len + comment_len;
    }
    return true;
}

bool read_entry(const ZipDir& dir, const ZipEntry& e, std::vector<uint8_t>& out)
{
    const std::vector<uint8_t>& b = dir.bytes;
    if (e.header_offset < dir.base)
        return false;
    const uint64_t h = e.header_offset - dir.base;
    if (h + 30 > b.size() || le32(&b[h]) != 0x04034B50)
        return false;
    const uint64_t data = h + 30 + le16(&b[h + 26]) + le16(&b[h + 28]);
    // The sizes come from the directory: both are checked before anything is
    // allocated, so a hostile entry costs at most one 64 MB buffer.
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
        const int rc = inflate(&z, Z_FINISH);
        const bool done = rc == Z_STREAM_END && z.total_out == e.size;
        inflateEnd(&z);
        if (!done)
            return false;
    } else {
        return false;
    }
    return uint32_t(crc32(0L, out.data(), uInt(out.size()))) == e.crc;
}

std::string parent_zip(const std::string& zip_path, const hdn::Profile& profile)
{
    if (!profile.parent)
        return {};
    namespace fs = std::filesystem;
    fs::path candidate = fs::path(zip_path).parent_path() / (std::string(profile.parent) + ".zip");
    std::error_code ec;
    if (!fs::is_regular_file(candidate, ec) || ec)
        return {};
    if (fs::equivalent(candidate, zip_path, ec) || ec)
        return {};
    return candidate.string();
}

}  // namespace romset
