// The ahead-of-time recompiler of the board's PowerPC program: it compiles
// every instruction reachable in the program block into one native function
// and runs it in place of the interpreter while RAM still holds exactly the
// words it compiled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "cpu/ppc/bus.h"
#include "cpu/ppc/cpu.h"
#include "cpu/ppcrec/analysis.h"

namespace jit {
class Code;
}

namespace ppcrec {

struct Stats {
    size_t instructions = 0;  // compiled words
    size_t native = 0;        // of them, compiled to native operations
    size_t code_bytes = 0;    // machine code size
    double ms = 0;            // wall time of the build
};

class Rec : public ppc::Dazurailer {
public:
    using Function = void (*)(ppc::Cpu*, const void*);

    ppc::Cpu* cpu = nullptr;
    std::vector<const void*> entries;     // native address per program word where a straight run starts, else null
    std::vector<uint32_t> run_lengths;    // per run start, the instructions of its run
    bool enabled = false;
    std::unique_ptr<jit::Code> code;
    Function function = nullptr;
    std::vector<uint32_t> snapshot;       // the compiled words as compiled, 0 elsewhere
    std::vector<uint8_t> compiled;        // 1 per compiled word; code_map points here
    std::vector<uint8_t> stale;           // 1 where RAM differs from the snapshot
    uint64_t stale_count = 0;
    std::vector<std::unique_ptr<Spin>> spins;
    // Bound on the generated code; a build that needs more fails and leaves
    // the interpreter in charge.
    size_t max_code_bytes = size_t(1) << 30;

    Rec();
    ~Rec() override;
    Rec(const Rec&) = delete;
    Rec& operator=(const Rec&) = delete;

    // Compiles the program block `image` (host-order words, word i at guest
    // address 4 x i) from the `count` entry addresses. True when native code
    // was made; false leaves the recompiler disabled. A block larger than
    // RAM, or a CPU without RAM, is refused.
    bool build(ppc::Cpu& cpu, const std::vector<uint32_t>& image, const uint32_t* entries, size_t count,
               Stats* stats);

    bool run(ppc::Cpu& cpu) override;
    void code_written(uint32_t address) override;
    void recount() override;

private:
    // After a failed build `code` is the previous build's, never entered
    // again but still allocated; these are the flags and loop records that
    // its instructions address, kept alive with it until new code replaces
    // it.
    std::vector<uint8_t> code_compiled_;
    std::vector<std::unique_ptr<Spin>> code_spins_;
};

// Called by compiled code.
void interpret_one(ppc::Cpu* cpu, uint32_t word);
uint32_t bus_read8(ppc::Cpu* cpu, uint32_t address);
uint32_t bus_read16(ppc::Cpu* cpu, uint32_t address);
uint32_t bus_read32(ppc::Cpu* cpu, uint32_t address);
void bus_write8(ppc::Cpu* cpu, uint32_t address, uint32_t value);
void bus_write16(ppc::Cpu* cpu, uint32_t address, uint32_t value);
void bus_write32(ppc::Cpu* cpu, uint32_t address, uint32_t value);
void note_code_write(Rec* rec, uint32_t address);
void check_target(ppc::Cpu* cpu, uint32_t address);
void decrementer_due(ppc::Cpu* cpu);
const void* chain_target(Rec* rec);
void spin_skip(ppc::Cpu* cpu, Spin* spin);

// Diagnostic switches, read once: "KX3_REC_PROFILE" counts the instructions
// compiled code hands to the interpreter and prints the most frequent at
// exit; "KX3_REC_CALLS" compiles every instruction as an interpreter call.
bool profile_on();
bool calls_only();
// The 30 most frequent interpreted instructions, to standard error.
void print_profile();

}  // namespace ppcrec
