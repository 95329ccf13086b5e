#include "settings/file_write.h"

#include <cstdio>
#include <unistd.h>

namespace settings {

bool rename_into_place(const std::string& path, const std::string& temporary)
{
    if (std::rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    std::remove(temporary.c_str());
    return false;
}

bool write_file_atomic_with(const std::string& path, const std::function<bool(std::FILE*)>& fill)
{
    const std::string temporary = path + ".tmp";
    std::FILE* f = std::fopen(temporary.c_str(), "wb");
    if (!f) {
        // A ".tmp" left by an earlier crash, or a directory of that name, is
        // not ours to keep either way.
        std::remove(temporary.c_str());
        return false;
    }
    bool ok = fill(f);
    // Without the fsync a crash soon after the rename can leave an empty file
    // under the old name on some file systems: the data must be on disk first.
    ok = ok && std::fflush(f) == 0;
    ok = ok && ::fsync(::fileno(f)) == 0;
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) {
        std::remove(temporary.c_str());
        return false;
    }
    return rename_into_place(path, temporary);
}

bool write_file_atomic(const std::string& path, const uint8_t* bytes, size_t length)
{
    return write_file_atomic_with(path, [&](std::FILE* f) {
        return length == 0 || std::fwrite(bytes, 1, length, f) == length;
    });
}

}  // namespace settings
