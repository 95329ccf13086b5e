#include "cpu/ppcrec/rec.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "cpu/ppcrec/emitter.h"
#include "jit/assembler.h"

namespace ppcrec {

namespace {

// Process-wide diagnostics: one counter per primary opcode and extended
// opcode, written only by the thread that runs the CPU, read at exit.
constexpr size_t kProfileSlots = 64 * 1024;
uint64_t g_profile[kProfileSlots];

// The instructions every recompiler ran compiled and left to the
// interpreter: the live ones' figures, and those of the ones destroyed.
struct Totals {
    std::mutex mutex;
    std::vector<const Rec*> live;
    uint64_t compiled = 0, interpreted = 0;
};
Totals& totals() {
    static Totals* t = new Totals;  // never destroyed: read at exit, after other statics may be gone
    return *t;
}

uint32_t ram_word(const ppc::Cpu& cpu, uint32_t address) {
    uint32_t v;
    std::memcpy(&v, cpu.ram + address, 4);
    return v;
}

bool is_rfi(uint32_t w) { return opcode(w) == 19 && xo10(w) == 50; }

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
    uint64_t compiled = 0, interpreted = 0, handed = 0;
    {
        Totals& t = totals();
        std::lock_guard lock(t.mutex);
        compiled = t.compiled;
        interpreted = t.interpreted;
        for (const Rec* r : t.live) {
            compiled += r->compiled_instructions;
            interpreted += r->interpreted;
        }
    }
    for (uint64_t n : g_profile) handed += n;
    const uint64_t all = compiled + interpreted;
    std::fprintf(stderr,
                 "instructions: %llu compiled (%.2f%%), %llu on the interpreter outside compiled code, %llu of the "
                 "compiled handed to the interpreter\n",
                 static_cast<unsigned long long>(compiled), all ? 100.0 * double(compiled) / double(all) : 0.0,
                 static_cast<unsigned long long>(interpreted), static_cast<unsigned long long>(handed));
    std::vector<std::pair<uint64_t, uint32_t>> counts;
    for (uint32_t i = 0; i < kProfileSlots; ++i)
        if (g_profile[i]) counts.emplace_back(g_profile[i], i);
    std::sort(counts.begin(), counts.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    if (counts.size() > 30) counts.resize(30);
    for (const auto& [n, slot] : counts)
        std::fprintf(stderr, "opcode %2u/%4u %12llu\n", slot / 1024, slot % 1024, static_cast<unsigned long long>(n));
}

Rec::Rec() {
    if (!profile_on()) return;
    Totals& t = totals();
    std::lock_guard lock(t.mutex);
    t.live.push_back(this);
}

Rec::~Rec() {
    if (!profile_on()) return;
    Totals& t = totals();
    std::lock_guard lock(t.mutex);
    t.live.erase(std::remove(t.live.begin(), t.live.end(), this), t.live.end());
    t.compiled += compiled_instructions;
    t.interpreted += interpreted;
}

std::vector<uint32_t> Rec::written() const {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < written_.size(); ++i)
        if (written_[i]) out.push_back(static_cast<uint32_t>(i * 4));
    return out;
}

void Rec::keep(const std::vector<uint32_t>& entries, const std::vector<uint32_t>& written) {
    std::vector<uint32_t> merged(learned_);
    merged.insert(merged.end(), entries.begin(), entries.end());
    std::sort(merged.begin(), merged.end());
    merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
    learned_ = std::move(merged);
    for (uint32_t a : written) {
        if (a & 3) continue;
        if (a / 4 >= written_.size()) written_.resize(a / 4 + 1, 0);
        written_[a / 4] = 1;
    }
}

void Rec::update_maps() {
    entry_map = enabled && stale_count == 0 && !enterable_.empty() ? enterable_.data() : nullptr;
    learns = enabled && learn;
}

void Rec::note_landing(uint32_t n) {
    if (n >= code_size || (n & 3)) return;
    // An interrupt's return goes back wherever the interrupt came: an entry
    // there would cut a run in two on every pass, for one return a frame.
    const uint32_t from = cpu->pc;
    if (from < ppc::kRamSize && (from & 3) == 0 && is_rfi(ram_word(*cpu, from))) return;
    // A compiled word that no run starts at is learned too: there the
    // interpreter runs to the end of the run each time.
    const uint32_t i = n / 4;
    if (enterable_[i] || landings_[i] >= kLearnAfter) return;
    if (++landings_[i] < kLearnAfter) return;
    // Code the program wrote to RAM at run time is not the image's: a build
    // from the image would compile other words than those that run there.
    if (ram_word(*cpu, n) != image_[i] || !is_known(image_[i])) {
        landings_[i] = kRefused;
        return;
    }
    pending_.push_back(n);
}

bool Rec::frame_end() {
    if (!enabled || !learn) return false;
    const uint64_t inter = interpreted - frame_interpreted_, comp = compiled_instructions - frame_compiled_;
    frame_interpreted_ = interpreted;
    frame_compiled_ = compiled_instructions;
    const uint64_t all = inter + comp;
    if (all > 0 && inter * 100 > all * kRebuildPercent) ++high_frames_;
    else high_frames_ = 0;
    if (high_frames_ < rebuild_wait_ || !has_news()) return false;
    high_frames_ = 0;
    rebuild_wait_ = std::min(rebuild_wait_ * 2, kRebuildWaitMost);
    return true;
}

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
    enterable_.clear();
    from_extra_.clear();
    stale_count = 0;
    code_size = 0;
    code_map = nullptr;
    update_maps();
    // The block is compared word by word with RAM: it cannot be larger.
    if (image.size() > ppc::kRamSize / 4 || !c.ram) return false;

    // What was learned since the last build joins the entries for good.
    if (!pending_.empty()) keep(pending_, {});
    pending_.clear();
    written_news_ = false;
    if (image_.size() != image.size()) landings_.assign(image.size(), 0);
    image_ = image;
    written_.resize(image.size(), 0);

    const std::vector<uint32_t> entry_list(entry_table, entry_table + count);
    std::vector<uint32_t> extra;
    if (find_entries) extra = pointed_entries(image, written_);
    if (learn) {
        extra.insert(extra.end(), learned_.begin(), learned_.end());
        std::sort(extra.begin(), extra.end());
        extra.erase(std::unique(extra.begin(), extra.end()), extra.end());
    }
    const std::vector<uint32_t> addresses =
        analyse(image, 0, static_cast<uint32_t>(image.size() * 4), entry_list, extra, written_, &from_extra_);
    std::vector<uint32_t> entry_points(entry_list);
    entry_points.insert(entry_points.end(), extra.begin(), extra.end());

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
    std::unique_ptr<jit::Code> made = emitter.compile(addresses, entry_points);
    if (!made) {
        entries.assign(image.size(), nullptr);
        run_lengths.assign(image.size(), 0);
        return false;
    }
    code = std::move(made);
    code_compiled_.clear();
    code_spins_.clear();
    function = reinterpret_cast<Function>(const_cast<uint8_t*>(code->base()));
    enterable_.assign(image.size(), 0);
    for (size_t i = 0; i < entries.size(); ++i) enterable_[i] = entries[i] != nullptr;
    enabled = true;
    frame_interpreted_ = interpreted;
    frame_compiled_ = compiled_instructions;
    high_frames_ = 0;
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
    if (!enabled || &c != cpu) return false;
    const void* e = stale_count == 0 ? run_at(*this, c) : nullptr;
    if (!e) {
        // The interpreter takes over here: after a branch or an interrupt,
        // not where a slice happened to begin.
        if (learn && c.cycles_left != c.cycles_budget) note_landing(c.npc);
        return false;
    }
    const int32_t before = c.cycles_left;
    function(&c, e);
    compiled_instructions += static_cast<uint64_t>(int64_t(before) - c.cycles_left);
    return true;
}

void Rec::code_written(uint32_t address) {
    const uint32_t i = address >> 2;
    if (i >= compiled.size() || !compiled[i] || !cpu) return;
    const bool differs = ram_word(*cpu, address & ~3u) != snapshot[i];
    if (stale[i] == static_cast<uint8_t>(differs)) return;
    stale[i] = differs;
    if (differs) {
        // A word the table's paths never reached, which the program writes:
        // data that looked like code. The next build leaves it out.
        if (from_extra_[i] && !written_[i]) {
            written_[i] = 1;
            written_news_ = true;
        }
        if (stale_count++ == 0) update_maps();
    } else if (--stale_count == 0) {
        update_maps();
    }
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
    update_maps();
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
