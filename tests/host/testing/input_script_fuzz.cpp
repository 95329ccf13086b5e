// Input scripts from any bytes: the parser and a few hundred steps of what
// it accepted, with frames far apart as well as close.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/testing/input_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    host::InputScript script;
    std::string error;
    if (!script.parse(std::string(reinterpret_cast<const char*>(data), size), "fuzz", error))
        return 0;
    hdn::Controls controls;
    uint64_t frame = 0;
    for (int i = 0; i < 300; ++i) {
        script.step(controls, frame);
        frame += i % 50 == 49 ? 1000 : 1;
    }
    script.step(controls, ~uint64_t(0));
    return 0;
}
