#include <cstdio>
#include <filesystem>
#include <system_error>

#include "board/romset.h"

namespace romset {
namespace {

constexpr uint64_t MAX_ZIP = 0x20000000;    // 512 MiB
constexpr uint64_t TAIL = 0x100000;         // what a quick scan reads of a big zip
constexpr uint64_t EOCD_REACH = 22 + 65535; // the record plus the longest comment

uint32_t le16(const std::vector<uint8_t>& b, uint64_t at) { return b[at] | b[at + 1] << 8; }
uint32_t le32(const std::vector<uint8_t>& b, uint64_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

// The end-of-central-directory record, searched backwards from the end but no
// further than its largest possible distance and not before `floor`.
bool find_eocd(const std::vector<uint8_t>& b, uint64_t floor, uint64_t& at)
{
    uint64_t n = b.size();
    uint64_t lowest = n > EOCD_REACH ? n - EOCD_REACH : 0;
    if (lowest < floor)
        lowest = floor;
    for (uint64_t p = n - 22;; --p) {
        if (le32(b, p) == 0x06054B50) {
            at = p;
            return true;
        }
        if (p == lowest)
            return false;
    }
}

bool read_range(std::FILE* f, std::vector<uint8_t>& b, uint64_t from, uint64_t to)
{
    if (to <= from)
        return true;
    if (std::fseek(f, long(from), SEEK_SET) != 0)
        return false;
    return std::fread(b.data() + from, 1, to - from, f) == to - from;
}

}  // namespace

bool read_zip(ZipDir& dir, const std::string& path, bool tail_only)
{
    dir.bytes.clear();
    dir.entries.clear();
    std::error_code ec;
    uint64_t size = std::filesystem::file_size(path, ec);
    if (ec || size < 22 || size > MAX_ZIP)
        return false;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    dir.bytes.assign(size, 0);
    uint64_t from = tail_only && size > TAIL ? size - TAIL : 0;
    bool ok = read_range(f, dir.bytes, from, size);
    uint64_t at = 0;
    if (ok && from > 0 && find_eocd(dir.bytes, from, at) && le32(dir.bytes, at + 16) < from)
        ok = read_range(f, dir.bytes, 0, from);
    std::fclose(f);
    if (!ok || !find_eocd(dir.bytes, 0, at)) {
        dir.bytes.clear();
        return false;
    }
    uint32_t count = le16(dir.bytes, at + 10);
    uint64_t p = le32(dir.bytes, at + 16);
    for (uint32_t i = 0; i < count; ++i) {
        if (p + 46 > size || le32(dir.bytes, p) != 0x02014B50) {
            dir.entries.clear();
            return false;
        }
        ZipEntry e;
        e.method = uint16_t(le16(dir.bytes, p + 10));
        e.crc = le32(dir.bytes, p + 16);
        e.compressed_size = le32(dir.bytes, p + 20);
        e.size = le32(dir.bytes, p + 24);
        uint32_t name_len = le16(dir.bytes, p + 28);
        uint32_t extra_len = le16(dir.bytes, p + 30);
        uint32_t comment_len = le16(dir.bytes, p + 32);
        e.header_offset = le32(dir.bytes, p + 42);
        if (p + 46 + name_len > size) {
            dir.entries.clear();
            return false;
        }
        e.name.assign(reinterpret_cast<const char*>(dir.bytes.data() + p + 46), name_len);
        if (auto slash = e.name.rfind('/'); slash != std::string::npos)
            e.name.erase(0, slash + 1);
        dir.entries.push_back(std::move(e));
        p += 46 + uint64_t(name_len) + extra_len + comment_len;
    }
    return true;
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
