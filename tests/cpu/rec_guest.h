// Puts the recompiler under a GuestRunner: the program's first megabyte of
// RAM is the program block, compiled from the ELF's entry point (and the
// exception vectors), the way the board compiles the game's block.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cpu/guest_runner.h"
#include "cpu/ppcrec/rec.h"

namespace kxtest {

inline bool attach_rec(GuestRunner& runner, ppcrec::Rec& rec, const std::string& elf, ppcrec::Stats* stats,
                       std::string& error)
{
    std::ifstream f(elf, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    if (bytes.size() < 28) {
        error = "cannot read " + elf;
        return false;
    }
    const uint32_t entry = uint32_t(bytes[24]) << 24 | uint32_t(bytes[25]) << 16 | uint32_t(bytes[26]) << 8 | bytes[27];
    std::vector<uint32_t> image(0x100000 / 4);
    std::memcpy(image.data(), runner.machine.bus.ram.get(), 0x100000);
    if (!rec.build(runner.machine.cpu, image, &entry, 1, stats)) {
        error = "the recompiler's build failed";
        return false;
    }
    runner.machine.cpu.recompiler = &rec;
    return true;
}

}  // namespace kxtest
