// Fuzz target of the zip reader: the bytes become a file, which is listed in
// both modes, and the first entries' data is read. Nothing may crash, read
// outside the file or allocate past the 64 MB bound of one entry.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "board/romset.h"

namespace {

const std::string& scratch()
{
    static const std::string path = "/tmp/kx3_zip_fuzz_" + std::to_string(getpid()) + ".zip";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::FILE* f = std::fopen(scratch().c_str(), "wb");
    if (!f)
        return 0;
    const bool written = std::fwrite(data, 1, size, f) == size;
    std::fclose(f);
    if (!written)
        return 0;
    romset::ZipDir dir;
    romset::read_zip(dir, scratch(), true);
    if (romset::read_zip(dir, scratch(), false)) {
        std::vector<uint8_t> out;
        for (size_t i = 0; i < dir.entries.size() && i < 8; ++i)
            romset::read_entry(dir, dir.entries[i], out);
    }
    std::remove(scratch().c_str());
    return 0;
}
