/*
 * Loads a 32-bit big-endian PowerPC ELF program into the test machine's RAM and runs it with a few
 * system calls served by the host. A successful load has to come first, because run starts at the
 * entry point that load stored. The run loop lets the CPU go until it reports a failure, then uses
 * the pc to tell a system call from a program exception or a real failure. Served calls resume the
 * guest through SRR0 and SRR1.
 */
#include "cpu/guest_runner.h"

#include <fstream>
#include <iterator>
#include <vector>

namespace kxtest {

namespace {

constexpr uint32_t kSyscallVector = 0x00000C00;
constexpr uint32_t kProgramVector = 0x00000700;
constexpr uint32_t kStackTop = 0x007FF000;
constexpr uint32_t kEnosys = 38;

// There is no bounds check, so the caller must make sure that at + 3 lies inside the file.
uint32_t be32(const std::vector<uint8_t>& f, size_t at)
{
    return uint32_t(f[at]) << 24 | uint32_t(f[at + 1]) << 16 | uint32_t(f[at + 2]) << 8 | f[at + 3];
}

uint16_t be16(const std::vector<uint8_t>& f, size_t at) { return uint16_t(f[at] << 8 | f[at + 1]); }

}  // namespace

GuestRunner::GuestRunner() = default;

// Segments are written as their headers are read, so a failure at a later header leaves the
// earlier segments in RAM.
bool GuestRunner::load(const std::string& path, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    const std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The size test comes first so that the header reads after it stay inside the 52-byte ELF
    // header.
    if (f.size() < 52 || f[0] != 0x7F || f[1] != 'E' || f[2] != 'L' || f[3] != 'F' || f[4] != 1 || f[5] != 2 ||
        be16(f, 18) != 20) {
        error = path + ": not a 32-bit big-endian PowerPC ELF file";
        return false;
    }
    entry_ = be32(f, 24);
    const uint32_t phoff = be32(f, 28);
    const uint16_t phentsize = be16(f, 42), phnum = be16(f, 44);
    for (uint32_t i = 0; i < phnum; i++) {
        const size_t ph = size_t(phoff) + size_t(i) * phentsize;
        if (ph + 32 > f.size()) {
            error = path + ": program header past the end of the file";
            return false;
        }
        if (be32(f, ph) != 1) continue;  // PT_LOAD only
        const uint32_t offset = be32(f, ph + 4), vaddr = be32(f, ph + 8);
        const uint32_t filesz = be32(f, ph + 16), memsz = be32(f, ph + 20);
        // The sums are made in 64 bits because they could wrap in 32: 0xFFFFFFFF + 2 would pass as
        // 1. The 0x10000 bytes below the stack top are kept free for the stack.
        if (filesz > memsz || uint64_t(offset) + filesz > f.size() || uint64_t(vaddr) + memsz > kStackTop - 0x10000) {
            error = path + ": a segment does not fit in RAM";
            return false;
        }
        // Bytes past filesz are zeroed, which gives the program its cleared .bss.
        for (uint32_t k = 0; k < memsz; k++) machine.bus.put8(vaddr + k, k < filesz ? f[offset + k] : 0);
    }
    return true;
}

GuestResult GuestRunner::run(const std::string& input, uint64_t max_instructions)
{
    GuestResult r;
    ppc::Cpu& cpu = machine.cpu;
    cpu.msr = 0;
    cpu.npc = entry_;
    cpu.gpr[1] = kStackTop;
    machine.bus.put32(kStackTop, 0);  // argc
    machine.bus.put32(kSyscallVector, 0);
    machine.bus.put32(kProgramVector, 0);
    size_t read_at = 0;
    uint64_t stops = 0;
    // The limit is only tested between execute calls, so the count can end above it. Leaving the
    // loop this way sets none of exited, trapped or failure.
    while (cpu.cycles_total - stops < max_instructions) {
        cpu.execute(1 << 22);
        if (!cpu.failed) continue;
        if (cpu.pc == kProgramVector) {
            r.trapped = true;
            break;
        }
        if (cpu.pc != kSyscallVector) {
            r.failure = cpu.message;
            break;
        }
        // Each stop at the system call vector is taken off cycles_total, both for the limit and
        // for the reported count.
        stops++;
        const uint32_t n = cpu.gpr[0], a = cpu.gpr[3], b = cpu.gpr[4], c = cpu.gpr[5];
        uint32_t result = 0;
        bool error = false;
        if (n == 1) {
            r.exited = true;
            r.exit_code = int(a & 0xFF);
            break;
        } else if (n == 4) {
            for (uint32_t i = 0; i < c; i++) r.out.push_back(char(machine.bus.get8(b + i)));
            result = c;
        } else if (n == 3) {
            // read_at carries over between calls, so reads continue where the last one ended and
            // return 0 once the input is used up.
            uint32_t i = 0;
            for (; i < c && read_at < input.size(); i++) machine.bus.put8(b + i, uint8_t(input[read_at++]));
            result = i;
        } else {
            result = kEnosys;
            error = true;
        }
        cpu.gpr[3] = result;
        // The lowest CR0 bit, summary overflow, marks an error, and r3 then holds the positive
        // error number.
        cpu.cr[0] = error ? uint8_t(cpu.cr[0] | 1) : uint8_t(cpu.cr[0] & ~1);
        cpu.failed = false;
        cpu.message[0] = 0;
        // Does the work of a return from interrupt: SRR0 holds the resume address and SRR1 the
        // saved MSR.
        cpu.npc = cpu.srr0;
        cpu.msr = cpu.srr1;
    }
    r.instructions = cpu.cycles_total - stops;
    return r;
}

}  // namespace kxtest
