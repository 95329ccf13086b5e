// The update check's answer reader over arbitrary bytes: the releases API's
// body and the tag texts in it come from outside.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/app/update_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string body(reinterpret_cast<const char*>(data), size);
    for (const char* version : {"v0.1.23-alpha", "v1.0.0-beta3"}) {
        const update_check::Result r = update_check::read_answer(200, body, version, "kx3-recomp");
        if (r.kind < 0 || r.kind > 2)
            __builtin_trap();
        if (r.kind == 0 && !update_check::is_newer_release(r.tag, version))
            __builtin_trap();
    }
    update_check::Version v;
    if (update_check::parse_version(body, v) && (v.numbers.empty() || v.numbers.size() > 4))
        __builtin_trap();
    return 0;
}
