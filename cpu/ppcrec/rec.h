// The ahead-of-time recompiler of the board's PowerPC program: it compiles
// every instruction reachable in the program block into one native function
// and runs it in place of the interpreter while RAM still holds exactly the
// words it compiled.
//
// Beside the edition's entry table a build starts from the routine starts
// the image points at and from the places where the running program went to
// the interpreter (the targets of indirect branches that no build compiled),
// which the recompiler counts as it runs. The owner builds again at its
// rebuild points, and when frame_end says it would pay; what was learned
// can be kept (kept.h) for the next start.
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
    // Where builds start beside the table and the vectors: the routine
    // starts the image points at, and the places learned as it runs. Off,
    // a build compiles what the table and the vectors reach.
    bool find_entries = true;
    bool learn = true;
    // Instructions compiled code ran (and polling loops skipped).
    uint64_t compiled_instructions = 0;

    Rec();
    ~Rec() override;
    Rec(const Rec&) = delete;
    Rec& operator=(const Rec&) = delete;

    // Compiles the program block `image` (host-order words, word i at guest
    // address 4 x i) from the `count` entry addresses, the vectors and the
    // entries found and learned. True when native code was made; false
    // leaves the recompiler disabled. A block larger than RAM, or a CPU
    // without RAM, is refused.
    bool build(ppc::Cpu& cpu, const std::vector<uint32_t>& image, const uint32_t* entries, size_t count,
               Stats* stats);

    bool run(ppc::Cpu& cpu) override;
    void code_written(uint32_t address) override;
    void recount() override;

    // The entries learned so far (ascending), which every build adds to the
    // table's; and the program words seen written while compiled only from
    // found or learned entries (ascending), which their paths avoid from
    // the next build on.
    const std::vector<uint32_t>& learned() const { return learned_; }
    std::vector<uint32_t> written() const;
    // What an earlier run learned, for the next build: addresses outside
    // the next image or not word-aligned are dropped by it.
    void keep(const std::vector<uint32_t>& entries, const std::vector<uint32_t>& written);
    // Something was learned since the last build: a build now compiles more
    // (or less of what the program writes).
    bool has_news() const { return !pending_.empty() || written_news_; }
    // Called by the owner after each frame: true when the interpreter ran
    // more than a few per cent of the frame's instructions for a while and
    // something was learned meanwhile. Each such answer makes the next wait
    // twice as long, so a program that keeps the interpreter busy with new
    // places costs few builds.
    bool frame_end();

    // A place is learned once the interpreter was sent there this often.
    static constexpr uint8_t kLearnAfter = 2;
    // Frames in a row above kRebuildPercent interpreted before the first
    // rebuild frame_end asks for; the wait doubles each time up to the last.
    static constexpr uint32_t kRebuildPercent = 3;
    static constexpr uint32_t kRebuildWait = 60;
    static constexpr uint32_t kRebuildWaitMost = 3840;

private:
    void note_landing(uint32_t address);
    void update_maps();
    // After a failed build `code` is the previous build's, never entered
    // again but still allocated; these are the flags and loop records that
    // its instructions address, kept alive with it until new code replaces
    // it.
    std::vector<uint8_t> code_compiled_;
    std::vector<std::unique_ptr<Spin>> code_spins_;

    std::vector<uint32_t> image_;         // the last build's image
    std::vector<uint8_t> enterable_;      // 1 where entries holds code; entry_map points here
    std::vector<uint8_t> from_extra_;     // 1 for words compiled only from found or learned entries
    std::vector<uint8_t> written_;        // 1 for words of those seen written
    bool written_news_ = false;
    // Per word: how often the interpreter was sent there, up to kLearnAfter;
    // kRefused where RAM held something else than the image.
    static constexpr uint8_t kRefused = 0xFF;
    std::vector<uint8_t> landings_;
    std::vector<uint32_t> pending_;       // reached kLearnAfter since the last build
    std::vector<uint32_t> learned_;
    // frame_end's counts.
    uint64_t frame_interpreted_ = 0, frame_compiled_ = 0;
    uint32_t high_frames_ = 0, rebuild_wait_ = kRebuildWait;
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
// compiled code hands to the interpreter and prints at exit how many
// instructions ran compiled and how many on the interpreter outside
// compiled code, then the most frequent handed over; "KX3_REC_CALLS"
// compiles every instruction as an interpreter call.
bool profile_on();
bool calls_only();
// The shares and the 30 most frequent interpreted instructions, to
// standard error.
void print_profile();

}  // namespace ppcrec
