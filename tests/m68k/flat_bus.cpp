/*
 * Loads a big-endian ELF32 program into a flat bus and runs it in the user state of the 68000 core
 * until it exits, takes an unexpected exception, halts the core or uses up its cycles. The
 * exception vectors point at small stubs, and an instruction hook recognises a stub by its
 * address. The hook services trap #0 as a system call on the host side and records other vectors
 * as the result.
 */
#include "m68k/flat_bus.h"

#include <fstream>
#include <iterator>

namespace kxtest {

namespace {

// Does no bounds check: callers make sure that o + 3 lies inside f.
uint32_t be32(const std::vector<uint8_t>& f, size_t o)
{
    return static_cast<uint32_t>(f[o]) << 24 | static_cast<uint32_t>(f[o + 1]) << 16 | static_cast<uint32_t>(f[o + 2]) << 8 | f[o + 3];
}
uint16_t be16(const std::vector<uint8_t>& f, size_t o) { return static_cast<uint16_t>(f[o] << 8 | f[o + 1]); }

// Where the machine keeps its own code: the trap #0 handler (an RTE that the
// machine services before it runs) and one stub per other vector.
constexpr uint32_t syscall_stub = 0x400;
// Four bytes per vector: vector 4 has its stub at 0x1010, and the hook turns that address back
// into 4.
constexpr uint32_t vector_stubs = 0x1000;
constexpr uint32_t supervisor_stack = 0xFFF000;
constexpr uint32_t user_stack = 0xFE0000;

}  // namespace

// On failure, entry and the segments before the bad one may already be written.
bool load_elf(FlatBus& bus, const std::string& path, uint32_t& entry, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened reads as empty and fails the size test here.
    if (f.size() < 52 || f[0] != 0x7F || f[1] != 'E' || f[4] != 1 || f[5] != 2) {
        error = "not a big-endian ELF32 file: " + path;
        return false;
    }
    entry = be32(f, 24);
    const uint32_t phoff = be32(f, 28);
    const uint16_t phentsize = be16(f, 42), phnum = be16(f, 44);
    for (uint32_t i = 0; i < phnum; ++i) {
        const size_t ph = phoff + static_cast<size_t>(i) * phentsize;
        if (ph + 32 > f.size()) {
            error = "truncated program headers";
            return false;
        }
        if (be32(f, ph) != 1) continue;  // PT_LOAD
        const uint32_t off = be32(f, ph + 4), vaddr = be32(f, ph + 8), filesz = be32(f, ph + 16), memsz = be32(f, ph + 20);
        // The sums are 64 bits wide, since 0xFFFFFFFF + 2 would wrap to 1 in 32 bits and pass.
        if (static_cast<uint64_t>(off) + filesz > f.size() || static_cast<uint64_t>(vaddr) + memsz > bus.mem.size()) {
            error = "segment outside the file or the 16 MB bus";
            return false;
        }
        std::copy(f.begin() + off, f.begin() + off + filesz, bus.mem.begin() + vaddr);
        std::fill(bus.mem.begin() + vaddr + filesz, bus.mem.begin() + vaddr + memsz, 0);
    }
    return true;
}

GuestRun run_guest(const std::string& elf_path, uint64_t cycle_limit, std::string& error)
{
    GuestRun result;
    FlatBus bus;
    uint32_t entry = 0;
    if (!load_elf(bus, elf_path, entry, error)) return result;
    for (uint32_t v = 2; v < 256; ++v) {
        const uint32_t stub = vector_stubs + v * 4;
        bus.set_long(v * 4, stub);
        bus.put(stub, {0x4E71, 0x4E71});
    }
    bus.set_long(0, supervisor_stack);
    bus.set_long(4, 0x300);
    // Boot: into the user state, then to the program.
    bus.put(0x300, {0x46FC, 0x0000, 0x4EF9, static_cast<uint16_t>(entry >> 16), static_cast<uint16_t>(entry)});
    // Must follow the loop, which gave vector 32 (trap #0) an ordinary stub too.
    bus.set_long(32 * 4, syscall_stub);
    bus.put(syscall_stub, {0x4E73});

    m68k::Cpu cpu(bus);
    cpu.start();
    // Becomes A7 when the boot code's move to SR clears the S bit.
    cpu.other_sp = user_stack;
    cpu.reset();
    bool stop = false;
    std::function<void(uint32_t)> hook = [&](uint32_t pc) {
        if (pc == syscall_stub) {
            const uint32_t call = cpu.r[0];
            if (call == 1) {
                result.exited = true;
                result.exit_code = static_cast<int>(cpu.r[1]);
                stop = true;
            } else if (call == 4) {
                const uint32_t buf = cpu.r[2], len = cpu.r[3];
                for (uint32_t i = 0; i < len; ++i) result.out.push_back(static_cast<char>(bus.mem[(buf + i) & 0xFFFFFF]));
                // The RTE leaves d0 alone, so the guest finds the result there.
                cpu.r[0] = len;
            } else {
                cpu.r[0] = static_cast<uint32_t>(-38);  // ENOSYS
            }
        } else if (pc >= vector_stubs && pc < vector_stubs + 1024) {
            result.exception = static_cast<int>((pc - vector_stubs) / 4);
            stop = true;
        }
    };
    cpu.instruction_hook = &hook;
    // The stop flag is read only between slices, so cycles counts whole slices: an exit after 300
    // cycles reports 10000.
    while (!stop && result.cycles < cycle_limit) {
        cpu.icount = 10000;
        cpu.run();
        result.cycles += 10000;
        if (cpu.halted) {
            error = "the core halted (double bus fault)";
            return result;
        }
    }
    // An unexpected exception also sets stop and leaves error empty; callers see it in
    // result.exception.
    if (!stop) error = "cycle limit reached";
    return result;
}

}  // namespace kxtest
