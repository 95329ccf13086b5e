#include "cpu/ppcrec/rec.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "cpu/ppcrec/emitter.h"
#include "jit/assembler.h"

namespace ppcrec {

namespace {

// Process-wide diagnostics: one counter per primary opcode and extended
// opcode, written only by the thread that runs the CPU, read at exit.
constexpr size_t kProfileSlots = 64 * 1024;
uint64_t g_profile[kProfileSlots];

uint32_t ram_word(const ppc::Cpu& cpu, uint32_t address) {
    uint32_t v;
    std::memcpy(&v, cpu.ram + address, 4);
    return v;
}

}  // namespace

bool profile_on() {
    static const bool on = [] {
        const bool set = std::getenv("KX3_REC_PROFILE") != nullptr;
        if (set) std::atexit(print_profile);
        return set;
    }();
    return on;
}

bool calls_only() {
    static const bool on = std::getenv("KX3_REC_CALLS") != nullptr;
    return on;
}

void print_profile() {
    if (!profile_on()) return;
    std::vector<std::pair<uint64_t, uint32_t>> counts;
    for (uint32_t i = 0; i < kProfileSlots; ++i)
        if (g_profile[i]) counts.emplace_back(g_profile[i], i);
    std::sort(counts.begin(), counts.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    if (counts.size() > 30) counts.resize(30);
    for (const auto& [n, slot] : counts)
        std::fprintf(stderr, "opcode %2u/%4u %12llu\n", slot / 1024, slot % 1024, static_cast<unsigned long long>(n));
}

Rec::Rec() = default;
Rec::~Rec() = default;

bool Rec::build(ppc::Cpu& c, const std::vector<uint32_t>& image, const uint32_t* entry_table, size_t count,
                Stats* stats) {
    const auto t0 = std::chrono::steady_clock::now();
    if (enabled) {
        // The code in hand was made by the last build and addresses its
        // flags and loop records: they stay with it while it exists.
        code_compiled_ = std::move(compiled);
        code_spins_ = std::move(spins);
    }
    enabled = false;
    cpu = &c;
    compiled.clear();
    stale.clear();
    snapshot.clear();
    spins.clear();
    entries.clear();
    run_lengths.clear();
    stale_count = 0;
    code_size = 0;
    code_map = nullptr;
    // The block is compared word by word with RAM: it cannot be larger.
    if (image.size() > ppc::kRamSize / 4 || !c.ram) return false;

    const std::vector<uint32_t> entry_list(entry_table, entry_table + count);
    const std::vector<uint32_t> addresses =
        analyse(image, 0, static_cast<uint32_t>(image.size() * 4), entry_list);

    compiled.assign(image.size(), 0);
    stale.assign(image.size(), 0);
    snapshot.assign(image.size(), 0);
    for (uint32_t a : addresses) {
        compiled[a / 4] = 1;
        snapshot[a / 4] = image[a / 4];
    }
    code_size = static_cast<uint32_t>(image.size() * 4);
    code_map = compiled.data();

    Emitter emitter(*this, c, image, max_code_bytes);
    std::unique_ptr<jit::Code> made = emitter.compile(addresses, entry_list);
    if (!made) {
        entries.assign(image.size(), nullptr);
        run_lengths.assign(image.size(), 0);
        return false;
    }
    code = std::move(made);
    code_compiled_.clear();
    code_spins_.clear();
    function = reinterpret_cast<Function>(const_cast<uint8_t*>(code->base()));
    enabled = true;
    recount();
    if (stats) {
        stats->instructions = addresses.size();
        stats->native = emitter.native_count();
        stats->code_bytes = code->size();
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0);
        stats->ms = static_cast<double>(ns.count()) / 1e6;
    }
    return true;
}

namespace {

// The compiled run at npc, or null where there is none or where the next
// stop (the decrementer's mark when ahead, else the budget's end) falls
// inside the run: the interpreter takes those instructions.
const void* run_at(const Rec& rec, const ppc::Cpu& cpu) {
    const uint32_t n = cpu.npc;
    if (n >= rec.code_size || (n & 3)) return nullptr;
    const void* e = rec.entries[n / 4];
    if (!e) return nullptr;
    const int32_t left = cpu.cycles_left, mark = cpu.dec_mark;
    const int32_t stop = (mark < left && mark > 0) ? mark : 0;
    if (int64_t(left) - stop <= int64_t(rec.run_lengths[n / 4])) return nullptr;
    return e;
}

}  // namespace

bool Rec::run(ppc::Cpu& c) {
    if (!enabled || stale_count != 0 || &c != cpu) return false;
    const void* e = run_at(*this, c);
    if (!e) return false;
    function(&c, e);
    return true;
}

void Rec::code_written(uint32_t address) {
    const uint32_t i = address >> 2;
    if (i >= compiled.size() || !compiled[i] || !cpu) return;
    const bool differs = ram_word(*cpu, address & ~3u) != snapshot[i];
    if (stale[i] == static_cast<uint8_t>(differs)) return;
    stale[i] = differs;
    if (differs) ++stale_count;
    else --stale_count;
}

void Rec::recount() {
    stale_count = 0;
    for (size_t i = 0; i < stale.size(); ++i) {
        stale[i] = 0;
        if (compiled[i] && cpu && cpu->ram && ram_word(*cpu, static_cast<uint32_t>(i * 4)) != snapshot[i]) {
            stale[i] = 1;
            ++stale_count;
        }
    }
}

// ---------------------------------------------------------------------------
// Run-time functions of compiled code

void interpret_one(ppc::Cpu* cpu, uint32_t word) {
    if (profile_on()) {
        const uint32_t op = word >> 26;
        const uint32_t x = (op == 19 || op == 31 || op == 59 || op == 63) ? (word >> 1) & 0x3FF : 0;
        ++g_profile[op * 1024 + x];
    }
    cpu->step(word);
}

uint32_t bus_read8(ppc::Cpu* cpu, uint32_t address) { return cpu->bus->read8(address); }
uint32_t bus_read16(ppc::Cpu* cpu, uint32_t address) { return cpu->bus->read16(address); }
uint32_t bus_read32(ppc::Cpu* cpu, uint32_t address) { return cpu->bus->read32(address); }
void bus_write8(ppc::Cpu* cpu, uint32_t address, uint32_t value) { cpu->bus->write8(address, static_cast<uint8_t>(value)); }
void bus_write16(ppc::Cpu* cpu, uint32_t address, uint32_t value) { cpu->bus->write16(address, static_cast<uint16_t>(value)); }
void bus_write32(ppc::Cpu* cpu, uint32_t address, uint32_t value) { cpu->bus->write32(address, value); }

void note_code_write(Rec* rec, uint32_t address) { rec->code_written(address); }

void check_target(ppc::Cpu* cpu, uint32_t address) { cpu->check_pc(address); }

void decrementer_due(ppc::Cpu* cpu) {
    cpu->pending |= ppc::kIrqDecrementer;
    cpu->check_interrupts();
}

const void* chain_target(Rec* rec) {
    const ppc::Cpu* cpu = rec->cpu;
    if (!rec->enabled || rec->stale_count != 0 || cpu->failed || cpu->cycles_left <= 0) return nullptr;
    return run_at(*rec, *cpu);
}

void spin_skip(ppc::Cpu* cpu, Spin* spin) {
    for (size_t k = 0; k < spin->loads.size(); ++k) {
        const auto [base, disp] = spin->loads[k];
        const uint32_t ea = (base ? cpu->gpr[base] : 0) + static_cast<uint32_t>(disp);
        if (ea >= ppc::kRamSize || ea % static_cast<uint32_t>(spin->sizes[k]) != 0) return;
    }
    const int32_t b = cpu->cycles_left;
    const int32_t c = static_cast<int32_t>(spin->count);
    if (b <= c) return;
    int32_t d = (b - 1) / c;
    const int32_t m = cpu->dec_mark;
    if (m >= 0 && m < b && m >= b - d * c) d = (b - 1 - m) / c;
    if (d > 0) cpu->cycles_left = b - d * c;
}

}  // namespace ppcrec
