// Any program the guest can write, compiled and run against the
// interpreter: the code stays inside the chip's memories and RAM (the
// sanitizers watch) and gives the same registers, outputs and RAM.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dsp_pair.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Layout: a flags byte (compatibility mode, ring base and length, RAM
    // size), then program words, then COEF and MADRS words, all optional.
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    static const size_t ram_sizes[] = {0x10000, 0x4000, 5, 1};
    sndtest::DspPair p(ram_sizes[(flags >> 3) & 3], flags & 1);
    for (size_t i = 0; i < p.ram_i.size(); ++i) p.ram_i[i] = uint16_t(i * 0x9E37u);
    SNDPDSP& d = p.interp;
    d.RBL = 8192 << ((flags >> 1) & 3);
    d.RBP = (flags >> 5) * 9;
    size_t at = 1;
    auto word = [&](uint16_t& w) {
        if (at + 2 > size) return false;
        w = uint16_t(data[at] << 8 | data[at + 1]);
        at += 2;
        return true;
    };
    for (uint16_t& w : d.MPRO)
        if (!word(w)) break;
    for (int16_t& c : d.COEF) {
        uint16_t w = 0;
        if (!word(w)) break;
        c = int16_t(w);
    }
    for (uint16_t& m : d.MADRS)
        if (!word(m)) break;
    for (int i = 0; i < 128; ++i) d.TEMP[i] = int32_t(uint32_t(i) * 0x2F0F1u << 8) >> 8;
    p.mirror();
    if (!p.start()) std::abort();
    for (int sample = 0; sample < 24; ++sample) {
        for (int sel = 0; sel < 16; sel += 3) p.send(int(uint32_t(sample * 0x51ED27u + uint32_t(sel) * 0x1F3u)), sel);
        p.step();
        if (!p.differs().empty()) std::abort();
    }
    return 0;
}
