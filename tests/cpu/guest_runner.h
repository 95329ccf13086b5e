// Runs a static, freestanding PowerPC Linux executable (our own test and
// benchmark programs) on ppc::Cpu, the way qemu-ppc runs the same file:
// the PT_LOAD segments are copied into RAM, the stack sits at the top of
// RAM, and the Linux system calls exit (1), read (3) and write (4) are
// served by the runner. Everything else answers ENOSYS.
//
// System calls reach the runner through the CPU's own exception: with
// MSR[IP] clear, sc continues at 0x00000C00, where an invalid word stops
// the slice; the runner serves the call and returns as rfi would.
#pragma once

#include <cstdint>
#include <string>

#include "cpu/machine.h"

namespace kxtest {

struct GuestResult {
    bool exited = false;       // through the exit system call
    int exit_code = -1;
    bool trapped = false;      // a trap instruction was taken (qemu: SIGTRAP)
    std::string out;           // what it wrote to fd 1 and 2
    std::string failure;       // the CPU's failure message, when it failed
    uint64_t instructions = 0; // instructions run, the system-call stops excluded
};

class GuestRunner {
public:
    GuestRunner();

    // Loads the ELF file; false with a reason when it is not a big-endian
    // 32-bit PowerPC executable whose segments fit in RAM.
    bool load(const std::string& path, std::string& error);
    // Runs from the entry point with `input` as standard input, until exit,
    // a failure or `max_instructions`.
    GuestResult run(const std::string& input = {}, uint64_t max_instructions = 20'000'000'000ull);

    Machine machine;

private:
    uint32_t entry_ = 0;
};

}  // namespace kxtest
