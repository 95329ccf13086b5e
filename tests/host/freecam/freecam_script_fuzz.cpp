// The free camera's test inputs as outside bytes: the same bytes read as a
// path file and as the script's text. Neither may crash, and a path that
// reads must hold what its lines say: orbits that end after they start.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "host/freecam/freecam_script.h"

namespace {

// One file per process, written again for each input.
const std::string& scratch()
{
    static const std::string name = [] {
        std::string t = "/tmp/kx3freecamXXXXXX";
        const int fd = mkstemp(t.data());
        if (fd >= 0)
            close(fd);
        return t;
    }();
    static const bool removed_at_exit = [] {
        std::atexit([] { std::remove(name.c_str()); });
        return true;
    }();
    (void)removed_at_exit;
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const freecam::FreecamScriptEntry& e : freecam::read_freecam_script(text))
        if (e.command.size() + e.args.size() > text.size())
            std::abort();

    FILE* f = std::fopen(scratch().c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    freecam::Path path;
    const bool read = freecam::read_freecam_path(path, scratch());
    if (read != path.loaded || read != path.error.empty())
        std::abort();
    for (const freecam::Path::Orbit& o : path.orbits)
        if (!(o.to > o.from))
            std::abort();
    return 0;
}
