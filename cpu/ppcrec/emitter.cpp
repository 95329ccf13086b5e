#include "cpu/ppcrec/emitter.h"

#include <algorithm>
#include <cstddef>

#include "cpu/ppc/cpu.h"
#include "cpu/ppc/decode.h"
#include "cpu/ppc/fields.h"
#include "cpu/ppcrec/rec.h"

namespace ppcrec {

using jit::Arg;
using jit::Cond;
using jit::FOp2;
using jit::FReg;
using jit::Jump;
using jit::Mem;
using jit::Op1;
using jit::Op2;
using jit::Opd;
using jit::Reg;
using jit::imm;
using jit::mem;

namespace {

// S0 holds the CPU object, S1 the base of RAM, S2 the effective address (or
// an indirect target); R2 the value being stored, from its making to the
// store or the store's call. S3 is free to keep a guest register.
constexpr Reg kCpu = Reg::S0;
constexpr Reg kRam = Reg::S1;
constexpr Reg kEa = Reg::S2;
constexpr Reg kVal = Reg::R2;

Mem field(size_t offset) { return mem(kCpu, static_cast<int32_t>(offset)); }
Mem gpr(uint32_t n) { return field(offsetof(ppc::Cpu, gpr) + 4 * n); }
Mem lr_field() { return field(offsetof(ppc::Cpu, lr)); }
Mem ctr_field() { return field(offsetof(ppc::Cpu, ctr)); }
// A double's low word lies at the lower host address.
Mem fpr(uint32_t n) { return field(offsetof(ppc::Cpu, fpr) + 8 * n); }
Mem fpr_lo(uint32_t n) { return fpr(n); }
Mem fpr_hi(uint32_t n) { return field(offsetof(ppc::Cpu, fpr) + 8 * n + 4); }
Mem crf(uint32_t n) { return field(offsetof(ppc::Cpu, cr) + n); }
const Mem kXer = field(offsetof(ppc::Cpu, xer));
const Mem kFpscr = field(offsetof(ppc::Cpu, fpscr));
const Mem kPc = field(offsetof(ppc::Cpu, pc));
const Mem kNpc = field(offsetof(ppc::Cpu, npc));
const Mem kCyclesField = field(offsetof(ppc::Cpu, cycles_left));
// While compiled code runs, V0 counts the cycles left until the next stop:
// the decrementer's mark when it falls inside the slice, else the budget's
// end. The stop itself (as a cycles_left value) is in local memory, so
// cycles_left is V0 plus the stop (see Emitter::flush and reload).
constexpr Reg kToStop = Reg::V0;
const Mem kStop = jit::local(0);
// A CR field's LT and GT values, for conditional moves from memory.
const Mem kFieldLt = jit::local(4);
const Mem kFieldGt = jit::local(8);
const Mem kDecMark = field(offsetof(ppc::Cpu, dec_mark));
const Mem kFailed = field(offsetof(ppc::Cpu, failed));

constexpr uint32_t kCA = ppc::kXerCA;
constexpr uint32_t kFprf = 0x1F000u;  // FPSCR's result class and condition code

uint32_t rd(uint32_t w) { return ppc::ops::field::rD(w); }
uint32_t ra(uint32_t w) { return ppc::ops::field::rA(w); }
uint32_t rb(uint32_t w) { return ppc::ops::field::rB(w); }
uint32_t rc(uint32_t w) { return (w >> 6) & 31; }  // frC of the A-form floating operations
uint32_t simm(uint32_t w) { return ppc::ops::field::simm(w); }

const void* fn(auto f) { return reinterpret_cast<const void*>(f); }

// RAM and the ROM image, which ends at the top of the address space, as one
// unsigned compare.
constexpr uint32_t kCodeSpan = ppc::kRomSize + ppc::kRamSize;
bool in_window(uint32_t target) { return target - ppc::kRomBase < kCodeSpan; }

// Instructions that touch only GPRs, CR, XER, FPRs and the FPSCR: the
// interpreter needs neither pc nor npc for them, and they cannot change the
// flow.
bool register_only(uint32_t w) { return ppc::decode_table.decode(w).flags & ppc::kFormRegisterOnly; }

}  // namespace

Emitter::Emitter(Rec& rec, ppc::Cpu& cpu, const std::vector<uint32_t>& image, size_t max_code_bytes)
    : rec_(rec), cpu_(cpu), image_(image), end_(static_cast<uint32_t>(image.size() * 4)), as_(max_code_bytes) {}

bool Emitter::is_compiled(uint32_t address) const {
    return (address & 3) == 0 && address < end_ && compiled_[address / 4];
}

void Emitter::stub(Jump j, StubKind kind, uint32_t pc, uint32_t npc) { stubs_.push_back({j, kind, pc, npc, region_}); }

void Emitter::cold(std::function<void()> f) {
    // Out-of-line code belongs to the instruction that made it.
    cold_.push_back([this, ahead = ahead_, region = region_, f = std::move(f)]() {
        enter_region(region);
        ahead_ = ahead;
        exact_ = false;
        f();
    });
}

void Emitter::jump_to_word(uint32_t target) {
    transition(region_of_[target / 4]);
    word_jumps_.emplace_back(as_.jump(), target);
}

void Emitter::clear_armed() {
    for (const auto& s : rec_.spins) {
        as_.mov64(Reg::R1, &s->armed);
        as_.store8(mem(Reg::R1), imm(0));
    }
}

// ---------------------------------------------------------------------------
// Registers kept in host registers

namespace {

// The slots a host register may keep: the 32 GPRs, then CTR and LR.
constexpr uint32_t kSlotCtr = 32, kSlotLr = 33, kSlotCount = 34;
// Host registers for them, in the order the busiest slots get them.
constexpr Reg kKeepers[] = {Reg::V1, Reg::V2, Reg::V3, Reg::R3, Reg::R4, Reg::S3};

Mem slot_field(uint32_t s) {
    if (s == kSlotCtr) return ctr_field();
    if (s == kSlotLr) return lr_field();
    return gpr(s);
}

// The slots an instruction word names (more than it uses is harmless: this
// only ranks the slots).
uint64_t slots_named(uint32_t w) {
    const uint32_t op = opcode(w);
    const uint64_t d = uint64_t(1) << rd(w), a = uint64_t(1) << ra(w), b = uint64_t(1) << rb(w);
    const uint64_t ctr = uint64_t(1) << kSlotCtr, lr = uint64_t(1) << kSlotLr;
    uint64_t m = 0;
    if (op == 16 || op == 19) {
        const uint32_t bo = (w >> 21) & 31;
        if (!(bo & 4)) m |= ctr;
        if (op == 19 && xo10(w) == 528) m |= ctr;
        if (op == 19 && xo10(w) == 16) m |= lr;
        if (w & 1) m |= lr;
        return m;
    }
    if (op == 18) return (w & 1) ? lr : 0;
    if (op == 31) {
        const uint32_t x = xo10(w);
        if (x == 339 || x == 467) {
            const uint32_t spr = ((w >> 16) & 31) | (((w >> 11) & 31) << 5);
            return d | (spr == 8 ? lr : spr == 9 ? ctr : 0);
        }
        return d | a | b;
    }
    if (op >= 48 && op <= 55) return a;       // floating loads and stores: only the base
    if ((op >= 7 && op <= 15) || (op >= 20 && op <= 47)) return d | a | ((op == 23) ? b : 0);
    return 0;
}

}  // namespace

void Emitter::choose_kept(const std::vector<uint32_t>& addresses) {
    region_of_.assign(image_.size(), 0);
    kept_by_region_.assign(1, {});
    kept_by_region_[0].fill(-1);
    enter_region(0);
    if (calls_only()) return;
    // Static uses, each counted 16^n times inside n short backward branches
    // (n at most 3): the inner loops are where the time goes.
    std::vector<uint8_t> in_loop(image_.size(), 0);
    std::vector<std::pair<uint32_t, uint32_t>> loops;  // first and last word of each
    for (uint32_t a : addresses) {
        const uint32_t w = image_[a / 4];
        uint32_t t = a;
        if (opcode(w) == 16) t = bc_target(a, w);
        else if (opcode(w) == 18 && !(w & 1)) t = b_target(a, w);
        if (t < a && a - t <= 256 && (t & 3) == 0) {
            loops.emplace_back(t, a);
            for (uint32_t p = t; p <= a; p += 4) in_loop[p / 4] = static_cast<uint8_t>(std::min(in_loop[p / 4] + 1, 3));
        }
    }
    // The ranking of the words from first to last (the addresses come in
    // order); a group's are all its own.
    auto rank = [&](uint32_t first, uint32_t last) {
        std::array<uint64_t, kSlotCount> weight{};
        const auto from = std::lower_bound(addresses.begin(), addresses.end(), first);
        const auto to = std::upper_bound(from, addresses.end(), last);
        for (auto it = from; it != to; ++it) {
            const uint32_t a = *it;
            const uint64_t m = slots_named(image_[a / 4]);
            for (uint32_t s = 0; s < kSlotCount; ++s)
                if (m & (uint64_t(1) << s)) weight[s] += uint64_t(1) << (4 * in_loop[a / 4]);
        }
        weight[0] = 0;  // r0 reads as zero as a base: rarely worth a register
        std::array<int8_t, kSlotCount> kept;
        kept.fill(-1);
        for (size_t k = 0; k < std::size(kKeepers); ++k) {
            uint32_t best = kSlotCount;
            for (uint32_t s = 0; s < kSlotCount; ++s)
                if (kept[s] < 0 && weight[s] > 0 && (best == kSlotCount || weight[s] > weight[best])) best = s;
            if (best == kSlotCount) break;
            kept[best] = static_cast<int8_t>(k);
        }
        return kept;
    };
    // Outside the loops, one ranking over the whole program.
    kept_by_region_[0] = rank(0, UINT32_MAX);
    // Each group of overlapping loops gets its own, moved towards the
    // outside one so that entering and leaving moves few registers: a slot
    // both keep stays in the same host register, and host registers the
    // loops leave free keep what they keep outside.
    std::sort(loops.begin(), loops.end());
    std::vector<std::pair<uint32_t, uint32_t>> groups;
    for (const auto& l : loops) {
        if (!groups.empty() && l.first <= groups.back().second) groups.back().second = std::max(groups.back().second, l.second);
        else groups.push_back(l);
    }
    const std::array<int8_t, kSlotCount> outside = kept_by_region_[0];
    for (const auto& [first, last] : groups) {
        if (kept_by_region_.size() > 0xFFFF) break;
        const auto region = static_cast<uint16_t>(kept_by_region_.size());
        for (uint32_t p = first; p <= last; p += 4) region_of_[p / 4] = region;
        std::array<int8_t, kSlotCount> kept = rank(first, last);
        for (uint32_t s = 0; s < kSlotCount; ++s) {
            if (kept[s] < 0 || outside[s] < 0 || kept[s] == outside[s]) continue;
            // Swap host registers with the slot holding the outside one's.
            for (uint32_t u = 0; u < kSlotCount; ++u)
                if (kept[u] == outside[s]) kept[u] = kept[s];
            kept[s] = outside[s];
        }
        for (uint32_t s = 0; s < kSlotCount; ++s) {
            if (outside[s] < 0 || kept[s] >= 0) continue;
            if (std::find(kept.begin(), kept.end(), outside[s]) == kept.end()) kept[s] = outside[s];
        }
        kept_by_region_.push_back(kept);
    }
    enter_region(0);
}

void Emitter::enter_region(uint16_t r) {
    region_ = r;
    kept_ = kept_by_region_[r];
}

void Emitter::transition(uint16_t to) {
    if (to == region_) return;
    const auto& from = kept_by_region_[region_];
    const auto& dst = kept_by_region_[to];
    for (uint32_t s = 0; s < kSlotCount; ++s)
        if (from[s] >= 0 && dst[s] != from[s]) as_.mov(slot_field(s), kKeepers[from[s]]);
    for (uint32_t s = 0; s < kSlotCount; ++s)
        if (dst[s] >= 0 && from[s] != dst[s]) as_.mov(kKeepers[dst[s]], slot_field(s));
}

void Emitter::to_return(Jump j) { to_return_.emplace_back(j, region_); }
void Emitter::to_chain(Jump j) { to_chain_.emplace_back(j, region_); }

Opd Emitter::slot(uint32_t s) const {
    if (kept_[s] >= 0) return kKeepers[kept_[s]];
    return slot_field(s);
}

void Emitter::flush() {
    as_.op2(Op2::add, kCyclesField, kToStop, kStop);
    for (uint32_t s = 0; s < kSlotCount; ++s)
        if (kept_[s] >= 0) as_.mov(slot_field(s), kKeepers[kept_[s]]);
}

void Emitter::reload() {
    reload_counter();
    load_kept();
}

void Emitter::load_kept() {
    for (uint32_t s = 0; s < kSlotCount; ++s)
        if (kept_[s] >= 0) as_.mov(kKeepers[kept_[s]], slot_field(s));
}

void Emitter::reload_counter() {
    // The mark counts only when it lies ahead and above the budget's end;
    // cycles_left only falls, so a mark at or above it never comes. R0 (a
    // call's result) is left alone.
    as_.mov(Reg::R1, kCyclesField);
    as_.mov(Reg::R2, kDecMark);
    const Jump behind = as_.cmp_jump(Cond::greater_equal, Reg::R2, Reg::R1);
    const Jump ahead = as_.cmp_jump(Cond::greater, Reg::R2, imm(0));
    as_.bind(behind, as_.label());
    as_.mov(Reg::R2, imm(0));
    as_.bind(ahead, as_.label());
    as_.mov(kStop, Reg::R2);
    as_.op2(Op2::sub, kToStop, Reg::R1, Reg::R2);
}

void Emitter::call_out(const void* f, std::initializer_list<Arg> args) {
    // The callee sees cycles_left as it stands before the instruction is
    // counted; the counter comes back with that exact figure.
    if (!exact_ && ahead_ != 0) as_.op2(Op2::add, kToStop, kToStop, imm(static_cast<uint32_t>(ahead_)));
    flush();
    as_.call(f, args);
    reload();
    exact_ = true;
}

void Emitter::find_runs(const std::vector<uint32_t>& addresses, const std::vector<uint32_t>& entry_points) {
    run_start_.assign(image_.size(), 0);
    auto mark = [this](uint32_t t) {
        if (is_compiled(t)) run_start_[t / 4] = 1;
    };
    for (size_t k = 0; k < addresses.size(); ++k) {
        const uint32_t a = addresses[k], w = image_[a / 4], op = opcode(w);
        if (k == 0 || addresses[k - 1] != a - 4) run_start_[a / 4] = 1;
        // Every branch, system call and rfi ends a run (the crops with them:
        // they are rare).
        if (op == 16 || op == 17 || op == 18 || op == 19) mark(a + 4);
        if (op == 16) mark(bc_target(a, w));
        if (op == 18) mark(b_target(a, w));
    }
    for (uint32_t e : entry_points) mark(e);
    for (uint32_t v = 0x100; v <= 0x1400; v += 0x100) mark(v);
}

std::unique_ptr<jit::Code> Emitter::compile(const std::vector<uint32_t>& addresses,
                                            const std::vector<uint32_t>& entry_points) {
    compiled_ = rec_.compiled;
    const size_t words = image_.size();
    labels_.assign(words, jit::Label{});
    for (uint32_t a : addresses) labels_[a / 4] = as_.new_label();
    find_spins(image_, compiled_, rec_.spins, spin_by_start_, spin_by_branch_);
    choose_kept(addresses);
    find_runs(addresses, entry_points);
    if (!addresses.empty()) {
        code_lo_ = addresses.front();
        code_hi_ = addresses.back() + 4;
    }

    // Prologue: the second argument is where to start.
    as_.enter(2);
    as_.mov(kFieldLt, imm(8));
    as_.mov(kFieldGt, imm(4));
    clear_armed();
    as_.mov64(Reg::R0, Reg::S1);
    as_.mov64(kRam, static_cast<const void*>(cpu_.ram));
    // The entry's own code loads the registers its loop keeps.
    reload_counter();
    as_.ijump(Reg::R0);

    int32_t run_length = 0, run_pos = 0;
    for (size_t k = 0; k < addresses.size() && as_.ok(); ++k) {
        const uint32_t a = addresses[k];
        next_ = k + 1 < addresses.size() ? addresses[k + 1] : 0xFFFFFFFFu;
        as_.place(labels_[a / 4]);
        enter_region(region_of_[a / 4]);
        if (run_start_[a / 4]) {
            size_t j = k + 1;
            while (j < addresses.size() && addresses[j] == addresses[j - 1] + 4 && !run_start_[addresses[j] / 4]) ++j;
            run_length = static_cast<int32_t>(j - k);
            run_pos = 0;
            // The whole run's cycles at once when no stop falls inside it;
            // else the interpreter takes the run up to the stop.
            as_.op2(Op2::sub, kToStop, kToStop, imm(static_cast<uint32_t>(run_length)));
            const Jump short_of = as_.jump(Cond::less_equal);
            ahead_ = 0;
            cold([this, a, run_length, short_of]() {
                as_.bind(short_of, as_.label());
                as_.op2(Op2::add, kToStop, kToStop, imm(static_cast<uint32_t>(run_length)));
                as_.mov(kPc, imm(a));
                as_.mov(kNpc, imm(a));
                to_return(as_.jump());
            });
        }
        ahead_ = run_length - run_pos++;
        exact_ = false;
        at_ = a;
        fused_ = last_compare_.at == a - 4 && !run_start_[a / 4] ? last_compare_ : Compare{};
        last_compare_ = Compare{};
        if (auto s = spin_by_start_.find(a); s != spin_by_start_.end()) {
            as_.mov64(Reg::R1, &s->second->armed);
            as_.store8(mem(Reg::R1), imm(1));
        }
        const uint32_t w = image_[a / 4];
        if (const size_t n = calls_only() ? 0 : idiom_length(addresses, k)) {
            // The idiom's other words are never entered on their own: they
            // are not run starts and follow no call.
            for (size_t j = 1; j < n; ++j) as_.place(labels_[addresses[k + j] / 4]);
            k += n - 1;
            run_pos += static_cast<int32_t>(n - 1);
            next_ = k + 1 < addresses.size() ? addresses[k + 1] : 0xFFFFFFFFu;
            emit_idiom(addresses[k], a);
            native_ += n;
            continue;
        }
        if (calls_only() || !emit_native(a, w)) emit_call(a, w);
    }

    // Slow paths, out of line so that the fast paths fall through.
    next_ = 0xFFFFFFFFu;
    for (size_t k = 0; k < cold_.size() && as_.ok(); ++k) {
        // A cold path may add more: run it out of the list.
        const std::function<void()> f = std::move(cold_[k]);
        f();
    }
    // What follows is entered with the counter exact.
    ahead_ = 0;
    exact_ = false;

    // Each region leaves through its own flush.
    const size_t regions = kept_by_region_.size();
    const jit::Label ret_flushed = as_.new_label(), chain_flushed = as_.new_label();
    std::vector<jit::Label> ret(regions), chain(regions);
    for (size_t r = 0; r < regions; ++r) {
        enter_region(static_cast<uint16_t>(r));
        ret[r] = as_.label();
        flush();
        as_.jump_to(ret_flushed);
        chain[r] = as_.label();
        flush();
        as_.jump_to(chain_flushed);
    }
    as_.place(ret_flushed);
    as_.return_void();

    // chain_target reads no register the code keeps, but the call clobbers
    // them: they go back to the CPU first and come back (at the entry's
    // own code) only to go on.
    as_.place(chain_flushed);
    clear_armed();
    as_.call(fn(&chain_target), {Arg::ptr(&rec_)});
    as_.bind(as_.jump_zero64(Reg::R0), ret_flushed);
    reload_counter();
    as_.ijump(Reg::R0);

    // At a stop cycles_left is the stop: the decrementer's mark (which
    // also wins when the budget ends on the same cycle) or the budget's end.
    for (const Stub& s : stubs_) {
        enter_region(s.region);
        as_.bind(s.jump, as_.label());
        if (s.kind == StubKind::stop) {
            as_.mov(kPc, imm(s.pc));
            as_.mov(kNpc, imm(s.npc));
        }
        as_.mov(Reg::R1, kStop);
        as_.bind(as_.cmp_jump(Cond::not_equal, Reg::R1, kDecMark), ret[s.region]);
        call_out(fn(&decrementer_due), {Arg::reg(kCpu)});
        as_.jump_to(chain[s.region]);
    }

    // Entries from outside: each run start loads its region's registers.
    std::vector<jit::Label> entry(words);
    for (uint32_t a : addresses) {
        if (!run_start_[a / 4]) continue;
        enter_region(region_of_[a / 4]);
        entry[a / 4] = as_.label();
        load_kept();
        as_.jump_to(labels_[a / 4]);
    }

    for (const auto& [j, r] : to_return_) as_.bind(j, ret[r]);
    for (const auto& [j, r] : to_chain_) as_.bind(j, chain[r]);
    for (const auto& [j, target] : word_jumps_) as_.bind(j, labels_[target / 4]);

    auto code = as_.generate();
    if (!code) return nullptr;
    rec_.entries.assign(words, nullptr);
    rec_.run_lengths.assign(words, 0);
    for (size_t k = 0; k < addresses.size(); ++k) {
        const uint32_t a = addresses[k];
        if (!run_start_[a / 4]) continue;
        rec_.entries[a / 4] = code->address(entry[a / 4]);
        uint32_t n = 1;
        while (k + n < addresses.size() && addresses[k + n] == a + 4 * n && !run_start_[addresses[k + n] / 4]) ++n;
        rec_.run_lengths[a / 4] = n;
    }
    return code;
}

// ---------------------------------------------------------------------------
// Tails and exits

void Emitter::emit_tail(uint32_t a, uint32_t n, bool fall_through) {
    count(a, n);
    if (fall_through && n == a + 4 && n == next_ && is_compiled(n)) {
        transition(region_of_[n / 4]);
        return;
    }
    if (is_compiled(n)) {
        jump_to_word(n);
        return;
    }
    emit_leave(a, n);
}

void Emitter::emit_leave(uint32_t a, uint32_t n) {
    as_.mov(kPc, imm(a));
    as_.mov(kNpc, imm(n));
    to_return(as_.jump());
}

void Emitter::emit_after_call(uint32_t a) {
    count_after_call();
    as_.load8(Reg::R1, kFailed);
    to_return(as_.cmp_jump(Cond::not_equal, Reg::R1, imm(0)));
    to_chain(as_.cmp_jump(Cond::not_equal, kNpc, imm(a + 4)));
    // A call that stored into compiled code (an interpreted store, a bus
    // write, a compiled store's notice) may have changed the very next
    // word: the interpreter would run the new word, so leave through the
    // chaining check, which declines while any compiled word is stale.
    as_.mov64(Reg::R1, static_cast<const void*>(&rec_.stale_count));
    as_.load64(Reg::R1, mem(Reg::R1));
    to_chain(as_.jump_zero64(Reg::R1, false));
    rejoin(a);
    if (is_compiled(a + 4)) {
        if (a + 4 != next_) jump_to_word(a + 4);
        else transition(region_of_[(a + 4) / 4]);
    } else {
        to_return(as_.jump());
    }
}

// Counts the instruction's cycle after a call (its run took it otherwise);
// at a stop, pc and npc become a and n.
void Emitter::count(uint32_t a, uint32_t n) {
    if (!exact_) return;
    as_.op2(Op2::sub, kToStop, kToStop, imm(1));
    stub(as_.jump(Cond::less_equal), StubKind::stop, a, n);
    rejoin(a);
}

// Counts the cycle of an instruction that has stored pc and npc itself.
void Emitter::count_after_call() {
    if (!exact_) return;
    as_.op2(Op2::sub, kToStop, kToStop, imm(1));
    stub(as_.jump(Cond::less_equal), StubKind::stop_after_call, 0, 0);
}

// After a call, takes the cycles of the rest of the run again, or leaves
// the rest to the interpreter when a stop now falls inside it.
void Emitter::rejoin(uint32_t a) {
    exact_ = false;
    const int32_t rest = ahead_ - 1;
    if (rest <= 0) return;
    as_.op2(Op2::sub, kToStop, kToStop, imm(static_cast<uint32_t>(rest)));
    const Jump short_of = as_.jump(Cond::less_equal);
    cold([this, a, rest, short_of]() {
        as_.bind(short_of, as_.label());
        as_.op2(Op2::add, kToStop, kToStop, imm(static_cast<uint32_t>(rest)));
        emit_leave(a, a + 4);
    });
}

// Leaves through the chaining code after pc and npc are stored (indirect
// branches and isync, which end their runs).
void Emitter::count_and_chain() {
    count_after_call();
    exact_ = false;
    to_chain(as_.jump());
}

void Emitter::emit_call(uint32_t a, uint32_t w) {
    if (opcode(w) == 19 && xo10(w) == 150) {
        // isync always leaves through the chaining code (see emit_native).
        as_.mov(kPc, imm(a));
        as_.mov(kNpc, imm(a + 4));
        call_out(fn(&interpret_one), {Arg::reg(kCpu), Arg::u64(w)});
        count_and_chain();
        return;
    }
    if (register_only(w)) {
        call_out(fn(&interpret_one), {Arg::reg(kCpu), Arg::u64(w)});
        emit_tail(a, a + 4, true);
        return;
    }
    as_.mov(kPc, imm(a));
    as_.mov(kNpc, imm(a + 4));
    call_out(fn(&interpret_one), {Arg::reg(kCpu), Arg::u64(w)});
    emit_after_call(a);
}

// ---------------------------------------------------------------------------
// Condition register and XER

void Emitter::emit_compare(int f, Opd x, Opd y, bool is_signed) {
    // EQ unless the compare picks LT or GT; SO from XER.
    // The operands are never R1 or R2; a move of a constant keeps the flags.
    auto scratch = [](const Opd& o) {
        return o.kind == Opd::Kind::reg && (o.r == Reg::R0 || o.r == Reg::R1 || o.r == Reg::R2);
    };
    if (!scratch(x) && !scratch(y)) last_compare_ = Compare{at_, static_cast<uint32_t>(f), x, y, is_signed};
    as_.mov(Reg::R1, imm(2));
    as_.op2u(Op2::sub, x, y);
    as_.select(is_signed ? Cond::less : Cond::below, Reg::R1, kFieldLt);
    as_.select(is_signed ? Cond::greater : Cond::above, Reg::R1, kFieldGt);
    as_.op2(Op2::lshr, Reg::R2, kXer, imm(31));
    as_.op2(Op2::or_, Reg::R2, Reg::R2, Reg::R1);
    as_.store8(crf(static_cast<uint32_t>(f)), Reg::R2);
}

void Emitter::emit_record(Opd value) { emit_compare(0, value, imm(0), true); }

void Emitter::emit_set_ca(Reg carry) {
    // The carry register is spent; R2 is the other scratch.
    as_.op2(Op2::shl, carry, carry, imm(29));
    as_.op2(Op2::and_, Reg::R2, kXer, imm(~kCA));
    as_.op2(Op2::or_, kXer, Reg::R2, carry);
}

// ---------------------------------------------------------------------------
// Loads and stores

void Emitter::emit_ea(uint32_t w, bool indexed, bool update) {
    const uint32_t a = ra(w);
    const Opd off = indexed ? Opd(G(rb(w))) : imm(simm(w));
    if (a == 0 && !update) as_.mov(kEa, off);
    else if (!indexed && simm(w) == 0) as_.mov(kEa, G(a));
    else as_.op2(Op2::add, kEa, G(a), off);
}

namespace {
// Zero for an aligned access inside RAM: the CPU's own fast-path test.
uint32_t fast_mask(int size) { return ~(ppc::kRamSize - 1) | static_cast<uint32_t>(size - 1); }
}  // namespace

void Emitter::emit_load(uint32_t a, uint32_t w, int size, bool sign, bool reverse, bool indexed, bool update) {
    emit_ea(w, indexed, update);
    const uint32_t d = rd(w), base = ra(w);
    auto finish = [this, d, base, size, reverse, update]() {
        if (reverse) {
            as_.op1(Op1::bswap, Reg::R0, Reg::R0);
            if (size == 2) as_.op2(Op2::lshr, Reg::R0, Reg::R0, imm(16));
        }
        as_.mov(G(d), Reg::R0);
        if (update) as_.mov(G(base), kEa);
    };
    as_.op2u(Op2::and_, kEa, imm(fast_mask(size)));
    const Jump slow = as_.jump(Cond::not_equal);
    if (size == 4 && !reverse) {
        // A word goes straight to its register.
        as_.mov(G(d), mem(kRam, kEa));
        if (update) as_.mov(G(base), kEa);
    } else if (size == 4) {
        as_.mov(Reg::R0, mem(kRam, kEa));
        finish();
    } else {
        // Narrow loads too go straight to a host register that keeps rD.
        const Opd dst = G(d);
        const Reg into = dst.kind == Opd::Kind::reg && !reverse ? dst.r : Reg::R0;
        as_.op2(Op2::xor_, Reg::R1, kEa, imm(size == 1 ? 3 : 2));
        if (size == 1) as_.load8(into, mem(kRam, Reg::R1));
        else as_.load16(into, mem(kRam, Reg::R1), sign);
        if (into == Reg::R0) finish();
        else if (update) as_.mov(G(base), kEa);
    }
    emit_tail(a, a + 4, true);
    cold([this, a, size, sign, slow, finish]() {
        as_.bind(slow, as_.label());
        as_.mov(kPc, imm(a));
        as_.mov(kNpc, imm(a + 4));
        const void* f = size == 1 ? fn(&bus_read8) : size == 2 ? fn(&bus_read16) : fn(&bus_read32);
        call_out(f, {Arg::reg(kCpu), Arg::u32(kEa)});
        if (sign) as_.op1(Op1::sext16, Reg::R0, Reg::R0);
        finish();
        emit_after_call(a);
    });
}

// A RAM store's page for the owner (the CPU's fast paths mark it the same
// way). Spends R1.
void Emitter::mark_dirty(Reg ea) {
    as_.op2(Op2::lshr, Reg::R1, ea, imm(12));
    as_.store8(mem(kCpu, Reg::R1, static_cast<int32_t>(offsetof(ppc::Cpu, ram_dirty))), imm(1));
}

// The address is in kEa.
void Emitter::emit_store(uint32_t a, uint32_t w, int size, bool update, Opd value) {
    const uint32_t base = ra(w);
    as_.op2u(Op2::and_, kEa, imm(fast_mask(size)));
    const Jump slow = as_.jump(Cond::not_equal);
    if (size == 4) {
        as_.mov(mem(kRam, kEa), value);
    } else {
        as_.op2(Op2::xor_, Reg::R1, kEa, imm(size == 1 ? 3 : 2));
        if (size == 1) as_.store8(mem(kRam, Reg::R1), value);
        else as_.store16(mem(kRam, Reg::R1), value);
    }
    mark_dirty(kEa);
    if (update) as_.mov(G(base), kEa);
    if (code_hi_ > code_lo_) {
        // Most stores land above the compiled words: one compare settles
        // them; below their end, the word's own flag decides (out of line).
        const Jump near = as_.cmp_jump(Cond::below, kEa, imm(code_hi_));
        const jit::Label back = as_.new_label();
        as_.place(back);
        cold([this, a, near, back]() {
            as_.bind(near, as_.label());
            as_.op2(Op2::lshr, Reg::R1, kEa, imm(2));
            as_.mov64(Reg::R2, static_cast<const void*>(rec_.compiled.data()));
            as_.load8(Reg::R0, mem(Reg::R2, Reg::R1));
            as_.bind(as_.cmp_jump(Cond::equal, Reg::R0, imm(0)), back);
            as_.mov(kPc, imm(a));
            as_.mov(kNpc, imm(a + 4));
            call_out(fn(&note_code_write), {Arg::ptr(&rec_), Arg::u32(kEa)});
            emit_after_call(a);
        });
    }
    emit_tail(a, a + 4, true);
    cold([this, a, size, slow, update, base, value]() {
        as_.bind(slow, as_.label());
        as_.mov(kVal, value);
        as_.mov(kPc, imm(a));
        as_.mov(kNpc, imm(a + 4));
        const void* f = size == 1 ? fn(&bus_write8) : size == 2 ? fn(&bus_write16) : fn(&bus_write32);
        call_out(f, {Arg::reg(kCpu), Arg::u32(kEa), Arg::u32(kVal)});
        if (update) as_.mov(G(base), kEa);
        emit_after_call(a);
    });
}

void Emitter::emit_load_single(uint32_t a, uint32_t w, bool indexed, bool update) {
    emit_ea(w, indexed, update);
    const uint32_t d = rd(w), base = ra(w);
    auto finish = [this, d, base, update]() {
        as_.fsingle_to_double(FReg::FR0, Reg::R0);
        as_.fstore(fpr(d), FReg::FR0);
        if (update) as_.mov(G(base), kEa);
    };
    as_.op2u(Op2::and_, kEa, imm(fast_mask(4)));
    const Jump slow = as_.jump(Cond::not_equal);
    as_.mov(Reg::R0, mem(kRam, kEa));
    finish();
    emit_tail(a, a + 4, true);
    cold([this, a, slow, finish]() {
        as_.bind(slow, as_.label());
        as_.mov(kPc, imm(a));
        as_.mov(kNpc, imm(a + 4));
        call_out(fn(&bus_read32), {Arg::reg(kCpu), Arg::u32(kEa)});
        finish();
        emit_after_call(a);
    });
}

void Emitter::emit_load_double(uint32_t a, uint32_t w, bool indexed, bool update) {
    emit_ea(w, indexed, update);
    const uint32_t d = rd(w);
    as_.op2u(Op2::and_, kEa, imm(3));
    const Jump misaligned = as_.jump(Cond::not_equal);
    const Jump outside = as_.cmp_jump(Cond::above_equal, kEa, imm(ppc::kRamDoubleEnd));
    // One 64-bit store into the FPR, so that its next use reads it whole
    // from the store.
    as_.fload(FReg::FR0, mem(kRam, kEa));
    as_.fswap_words(FReg::FR0);
    as_.fstore(fpr(d), FReg::FR0);
    if (update) as_.mov(G(ra(w)), kEa);
    emit_tail(a, a + 4, true);
    cold([this, a, w, misaligned, outside]() {
        as_.bind(misaligned, as_.label());
        as_.bind(outside, as_.label());
        as_.mov(kPc, imm(a));
        as_.mov(kNpc, imm(a + 4));
        call_out(fn(&interpret_one), {Arg::reg(kCpu), Arg::u64(w)});
        emit_after_call(a);
    });
}

void Emitter::emit_store_double(uint32_t a, uint32_t w, bool indexed, bool update) {
    emit_ea(w, indexed, update);
    const uint32_t s = rd(w);
    as_.op2u(Op2::and_, kEa, imm(3));
    const Jump misaligned = as_.jump(Cond::not_equal);
    const Jump outside = as_.cmp_jump(Cond::above_equal, kEa, imm(ppc::kRamDoubleEnd));
    // A double is never stored natively over a compiled word: the eight
    // bytes meet the span of compiled words when ea + 7 - lo < hi - lo + 7.
    as_.op2(Op2::add, Reg::R1, kEa, imm(7 - code_lo_));
    const Jump code = as_.cmp_jump(Cond::below, Reg::R1, imm(code_hi_ - code_lo_ + 7));
    as_.fload(FReg::FR0, fpr(s));
    as_.fswap_words(FReg::FR0);
    as_.fstore(mem(kRam, kEa), FReg::FR0);
    // Its second word may begin the next page.
    mark_dirty(kEa);
    as_.op2(Op2::add, Reg::R2, kEa, imm(4));
    mark_dirty(Reg::R2);
    if (update) as_.mov(G(ra(w)), kEa);
    emit_tail(a, a + 4, true);
    cold([this, a, w, misaligned, outside, code]() {
        const jit::Label l = as_.label();
        as_.bind(misaligned, l);
        as_.bind(outside, l);
        as_.bind(code, l);
        as_.mov(kPc, imm(a));
        as_.mov(kNpc, imm(a + 4));
        call_out(fn(&interpret_one), {Arg::reg(kCpu), Arg::u64(w)});
        emit_after_call(a);
    });
}

// ---------------------------------------------------------------------------
// Branches

void Emitter::emit_conditions(uint32_t w, bool from_ctr, bool from_lr, std::vector<Jump>& not_taken,
                              std::optional<Cond>* taken) {
    const uint32_t bo = (w >> 21) & 31, bi = (w >> 16) & 31;
    // Each test either jumps to not_taken when it fails or, for the last
    // test when `taken` is given, leaves the flags for the caller's jump on
    // success.
    const bool ctr_last = (bo & 16) != 0;
    auto check = [&](Cond pass, Cond fail, bool last) {
        if (last && taken) *taken = pass;
        else not_taken.push_back(as_.jump(fail));
    };
    if (taken) taken->reset();
    if (from_lr) as_.op2(Op2::and_, kEa, lr(), imm(~3u));
    if (!(bo & 4)) {
        // The decrement leaves the zero flag for CTR's test.
        as_.op2(Op2::sub, ctr(), ctr(), imm(1));
        if (from_ctr) {
            as_.op2(Op2::and_, kEa, ctr(), imm(~3u));
            as_.op2u(Op2::sub, ctr(), imm(0));
        }
        if (bo & 2) check(Cond::equal, Cond::not_equal, ctr_last);
        else check(Cond::not_equal, Cond::equal, ctr_last);
    } else if (from_ctr) {
        as_.op2(Op2::and_, kEa, ctr(), imm(~3u));
    }
    if (!(bo & 16) && fused_.at != 0xFFFFFFFFu && fused_.field == bi >> 2 && (bi & 3) != 3) {
        // The compare's operands are as it left them.
        const bool s = fused_.is_signed;
        static constexpr Cond kSet[2][3] = {{Cond::below, Cond::above, Cond::equal},
                                            {Cond::less, Cond::greater, Cond::equal}};
        static constexpr Cond kClear[2][3] = {{Cond::above_equal, Cond::below_equal, Cond::not_equal},
                                              {Cond::greater_equal, Cond::less_equal, Cond::not_equal}};
        // The flags are the compare's unless the branch changed them.
        as_.op2u(Op2::sub, fused_.x, fused_.y);
        const Cond set = kSet[s][bi & 3], clear = kClear[s][bi & 3];
        if (bo & 8) check(set, clear, true);
        else check(clear, set, true);
    } else if (!(bo & 16)) {
        as_.load8(Reg::R0, crf(bi >> 2));
        as_.op2u(Op2::and_, Reg::R0, imm(1u << (3 - (bi & 3))));
        if (bo & 8) check(Cond::not_equal, Cond::equal, true);
        else check(Cond::equal, Cond::not_equal, true);
    }
}

void Emitter::emit_bc(uint32_t a, uint32_t w) {
    const uint32_t t = bc_target(a, w);
    const bool link = w & 1;
    if (link) as_.mov(lr(), imm(a + 4));
    std::vector<Jump> not_taken;
    const auto spin = spin_by_branch_.find(a);
    bool falls = false;  // the last test jumped to the target on its own
    if (spin == spin_by_branch_.end() && !exact_ && is_compiled(t) && region_of_[t / 4] == region_) {
        // The taken path is a plain jump to the target: the last test jumps
        // there itself and the not-taken path falls through.
        std::optional<Cond> taken;
        emit_conditions(w, false, false, not_taken, &taken);
        if (taken) word_jumps_.emplace_back(as_.jump(*taken), t);
        else jump_to_word(t);
        falls = taken.has_value();
    } else {
        emit_conditions(w, false, false, not_taken, nullptr);
        if (spin != spin_by_branch_.end()) {
            // The branch ends its run: its cycle is taken, the counter exact.
            as_.mov64(Reg::R1, &spin->second->armed);
            as_.load8(Reg::R2, mem(Reg::R1));
            const Jump idle = as_.cmp_jump(Cond::equal, Reg::R2, imm(0));
            ahead_ = 0;
            call_out(fn(&spin_skip), {Arg::reg(kCpu), Arg::ptr(spin->second)});
            exact_ = false;
            as_.bind(idle, as_.label());
            jump_to_word(t);
        } else {
            emit_tail(a, t, false);
        }
    }
    if (!not_taken.empty() || falls) {
        const jit::Label l = as_.label();
        for (Jump j : not_taken) as_.bind(j, l);
        if (spin != spin_by_branch_.end()) {
            // Leaving the loop disarms it: a later jump into the middle of
            // the loop must not find it armed, or the skip would count
            // iterations that never ran from the loop's start.
            as_.mov64(Reg::R1, &spin->second->armed);
            as_.store8(mem(Reg::R1), imm(0));
        }
        emit_tail(a, a + 4, true);
    }
}

void Emitter::emit_indirect(uint32_t a, uint32_t w, bool from_ctr) {
    const bool link = w & 1;
    std::vector<Jump> not_taken;
    emit_conditions(w, from_ctr, !from_ctr, not_taken, nullptr);
    if (link) as_.mov(lr(), imm(a + 4));
    as_.mov(kPc, imm(a));
    as_.mov(kNpc, kEa);
    as_.op2(Op2::sub, Reg::R0, kEa, imm(ppc::kRomBase));
    const Jump inside = as_.cmp_jump(Cond::below, Reg::R0, imm(kCodeSpan));
    call_out(fn(&check_target), {Arg::reg(kCpu), Arg::u32(kEa)});
    // Only the call's path counts here: the other's run took the cycle.
    count_after_call();
    exact_ = false;
    as_.bind(inside, as_.label());
    count_and_chain();
    if (!not_taken.empty()) {
        const jit::Label l = as_.label();
        for (Jump j : not_taken) as_.bind(j, l);
        if (link) as_.mov(lr(), imm(a + 4));
        emit_tail(a, a + 4, true);
    }
}

// ---------------------------------------------------------------------------
// Floating point

void Emitter::emit_fprf_from(int frd) {
    const uint32_t n = static_cast<uint32_t>(frd);
    // Normal numbers (0x04, negative 0x08) inline: exponent field 1 to 0x7FE.
    as_.mov(Reg::R0, fpr_hi(n));
    as_.op2(Op2::and_, Reg::R1, Reg::R0, imm(0x7FFFFFFF));
    as_.op2(Op2::sub, Reg::R2, Reg::R1, imm(0x00100000));
    const Jump other = as_.cmp_jump(Cond::above_equal, Reg::R2, imm(0x7FE00000));
    as_.op2(Op2::lshr, Reg::R2, Reg::R0, imm(31));
    as_.op2(Op2::shl, Reg::R2, Reg::R2, imm(14));
    as_.op2(Op2::add, Reg::R2, Reg::R2, imm(0x4000));
    const jit::Label join = as_.new_label();
    as_.place(join);
    as_.op2(Op2::and_, Reg::R1, kFpscr, imm(~kFprf));
    as_.op2(Op2::or_, kFpscr, Reg::R1, Reg::R2);
    cold([this, n, other, join]() {
        as_.bind(other, as_.label());
        // No address is in flight: kEa serves as scratch. R0 is the high
        // word, R1 its magnitude.
        as_.op2(Op2::lshr, kEa, Reg::R0, imm(31));
        const Jump inf = as_.cmp_jump(Cond::above_equal, Reg::R1, imm(0x7FF00000));
        as_.op2(Op2::or_, Reg::R1, Reg::R1, fpr_lo(n));
        const Jump zero = as_.cmp_jump(Cond::equal, Reg::R1, imm(0));
        // Denormal 0x14, negative 0x18.
        as_.op2(Op2::shl, Reg::R2, kEa, imm(2));
        as_.op2(Op2::add, Reg::R2, Reg::R2, imm(0x14));
        const Jump d1 = as_.jump();
        as_.bind(inf, as_.label());  // 0x05 / 0x09
        as_.op2(Op2::shl, Reg::R2, kEa, imm(2));
        as_.op2(Op2::add, Reg::R2, Reg::R2, imm(0x05));
        const Jump d2 = as_.jump();
        as_.bind(zero, as_.label());  // 0x02 / 0x12
        as_.op2(Op2::shl, Reg::R2, kEa, imm(4));
        as_.op2(Op2::add, Reg::R2, Reg::R2, imm(0x02));
        const jit::Label done = as_.label();
        as_.bind(d1, done);
        as_.bind(d2, done);
        as_.op2(Op2::shl, Reg::R2, Reg::R2, imm(12));
        as_.jump_to(join);
    });
}

void Emitter::emit_fp_arith(uint32_t a, uint32_t w) {
    const uint32_t x = xo5(w);
    const bool single = opcode(w) == 59;
    as_.op2u(Op2::and_, kFpscr, imm(3));
    const Jump rounding = as_.jump(Cond::not_equal);
    as_.fload(FReg::FR0, fpr(ra(w)));
    switch (x) {
    case 18: as_.fop2(FOp2::div, FReg::FR0, fpr(rb(w))); break;
    case 20: as_.fop2(FOp2::sub, FReg::FR0, fpr(rb(w))); break;
    case 21: as_.fop2(FOp2::add, FReg::FR0, fpr(rb(w))); break;
    case 25: as_.fop2(FOp2::mul, FReg::FR0, fpr(rc(w))); break;
    default:
        // The product is rounded to double before the sum: no fused form.
        as_.fop2(FOp2::mul, FReg::FR0, fpr(rc(w)));
        as_.fop2((x == 28 || x == 30) ? FOp2::sub : FOp2::add, FReg::FR0, fpr(rb(w)));
        break;
    }
    as_.fcmp(FReg::FR0, FReg::FR0);
    const Jump nan = as_.jump(Cond::funordered);
    if (x == 30 || x == 31) as_.fneg(FReg::FR0);
    if (single) as_.fround_single(FReg::FR0);
    as_.fstore(fpr(rd(w)), FReg::FR0);
    emit_fprf_from(static_cast<int>(rd(w)));
    emit_tail(a, a + 4, true);
    cold([this, a, w, rounding, nan]() {
        const jit::Label l = as_.label();
        as_.bind(rounding, l);
        as_.bind(nan, l);
        call_out(fn(&interpret_one), {Arg::reg(kCpu), Arg::u64(w)});
        emit_tail(a, a + 4, false);
    });
}

void Emitter::emit_fcmpu(uint32_t a, uint32_t w) {
    as_.fload(FReg::FR0, fpr(ra(w)));
    as_.fcmp(FReg::FR0, fpr(rb(w)));
    const Jump unordered = as_.jump(Cond::funordered);
    as_.set_flag(Cond::fless, Reg::R1);
    as_.set_flag(Cond::fgreater, Reg::R2);
    as_.set_flag(Cond::fequal, kEa);
    as_.op2(Op2::shl, Reg::R1, Reg::R1, imm(3));
    as_.op2(Op2::shl, Reg::R2, Reg::R2, imm(2));
    as_.op2(Op2::shl, kEa, kEa, imm(1));
    as_.op2(Op2::or_, Reg::R1, Reg::R1, Reg::R2);
    as_.op2(Op2::or_, Reg::R1, Reg::R1, kEa);
    as_.store8(crf(rd(w) >> 2), Reg::R1);
    as_.op2(Op2::shl, Reg::R1, Reg::R1, imm(12));
    as_.op2(Op2::and_, Reg::R2, kFpscr, imm(~kFprf));
    as_.op2(Op2::or_, kFpscr, Reg::R2, Reg::R1);
    emit_tail(a, a + 4, true);
    cold([this, a, w, unordered]() {
        as_.bind(unordered, as_.label());
        call_out(fn(&interpret_one), {Arg::reg(kCpu), Arg::u64(w)});
        emit_tail(a, a + 4, false);
    });
}

// ---------------------------------------------------------------------------
// Idioms: short guest sequences with a better host form than their words'

namespace {

// The conditional xor on the low bit of every bitwise CRC or shift-register
// step, x = (x >> 1) ^ (-(x & 1) & k), as compilers spell it:
//   rlwinm t,x,0,31,31; neg t,t; and t,t,k; rlwinm x,x,31,1,31; xor x,x,t
// (the and and the xor either way round). t, x and k distinct.
struct LowBitXor {
    uint32_t t, x, k;
};

std::optional<LowBitXor> low_bit_xor(const uint32_t* w) {
    using namespace ppc::ops::field;
    if (opcode(w[0]) != 21 || (w[0] & 0xFFFF) != ((31u << 6) | (31u << 1))) return std::nullopt;
    const uint32_t t = rA(w[0]), x = rD(w[0]);
    if (t == x) return std::nullopt;
    auto x31 = [](uint32_t v, uint32_t xo) { return opcode(v) == 31 && (v & 0x7FF) == xo << 1; };
    if (!x31(w[1], 104) || rD(w[1]) != t || rA(w[1]) != t || rB(w[1]) != 0) return std::nullopt;
    if (!x31(w[2], 28) || rA(w[2]) != t || (rD(w[2]) != t && rB(w[2]) != t)) return std::nullopt;
    const uint32_t k = rD(w[2]) == t ? rB(w[2]) : rD(w[2]);
    if (k == t || k == x) return std::nullopt;
    if (w[3] != ((21u << 26) | (x << 21) | (x << 16) | (31u << 11) | (1u << 6) | (31u << 1))) return std::nullopt;
    if (!x31(w[4], 316) || rA(w[4]) != x) return std::nullopt;
    if (!((rD(w[4]) == x && rB(w[4]) == t) || (rD(w[4]) == t && rB(w[4]) == x))) return std::nullopt;
    return LowBitXor{t, x, k};
}

}  // namespace

size_t Emitter::idiom_length(const std::vector<uint32_t>& addresses, size_t k) const {
    constexpr size_t n = 5;
    if (k + n > addresses.size()) return 0;
    const uint32_t a = addresses[k];
    uint32_t w[n];
    for (size_t j = 0; j < n; ++j) {
        const uint32_t at = a + 4 * static_cast<uint32_t>(j);
        if (addresses[k + j] != at || (j > 0 && run_start_[at / 4])) return 0;
        w[j] = image_[at / 4];
    }
    return low_bit_xor(w) ? n : 0;
}

void Emitter::emit_idiom(uint32_t last, uint32_t first) {
    uint32_t w[5];
    for (uint32_t j = 0; j < 5; ++j) w[j] = image_[first / 4 + j];
    const LowBitXor f = *low_bit_xor(w);
    // t = k when x's low bit is set, else 0; x = (x >> 1) ^ t. The bit test
    // and the move on it make a shorter chain through x than and, neg, and.
    const Opd x = G(f.x), k = G(f.k);
    Reg kreg = Reg::R2;
    if (k.kind == Opd::Kind::reg) kreg = k.r;
    else as_.mov(Reg::R2, k);
    as_.mov(Reg::R0, imm(0));
    as_.op2u(Op2::and_, x, imm(1));
    as_.select(Cond::not_equal, Reg::R0, kreg);
    as_.op2(Op2::lshr, x, x, imm(1));
    as_.op2(Op2::xor_, x, x, Reg::R0);
    as_.mov(G(f.t), Reg::R0);
    emit_tail(last, last + 4, true);
}

// ---------------------------------------------------------------------------
// The native instruction table

bool Emitter::emit_native(uint32_t a, uint32_t w) {
    const uint32_t op = opcode(w);
    const bool rcbit = w & 1;
    auto done = [&]() {
        ++native_;
        return true;
    };
    auto tail = [&]() {
        emit_tail(a, a + 4, true);
        return done();
    };
    // The result goes straight to its register (host or field).
    auto logic = [&](Op2 o, Opd value) { as_.op2(o, G(ra(w)), G(rd(w)), value); };
    switch (op) {
    case 7:
        as_.op2(Op2::mul, G(rd(w)), G(ra(w)), imm(simm(w)));
        return tail();
    case 10: emit_compare(static_cast<int>(rd(w) >> 2), G(ra(w)), imm(w & 0xFFFF), false); return tail();
    case 11: emit_compare(static_cast<int>(rd(w) >> 2), G(ra(w)), imm(simm(w)), true); return tail();
    case 12: case 13:
        as_.mov(Reg::R0, G(ra(w)));
        as_.op2(Op2::add, Reg::R0, Reg::R0, imm(simm(w)));
        as_.set_flag(Cond::carry, Reg::R1);
        as_.mov(G(rd(w)), Reg::R0);
        emit_set_ca(Reg::R1);
        if (op == 13) emit_record(Reg::R0);
        return tail();
    case 14: case 15: {
        const uint32_t v = op == 14 ? simm(w) : (w << 16);
        if (ra(w) == 0) as_.mov(G(rd(w)), imm(v));
        else as_.op2(Op2::add, G(rd(w)), G(ra(w)), imm(v));
        return tail();
    }
    case 16:
        if (!in_window(bc_target(a, w))) return false;
        emit_bc(a, w);
        return done();
    case 18: {
        const uint32_t t = b_target(a, w);
        if (!in_window(t)) return false;
        if (w & 1) as_.mov(lr(), imm(a + 4));
        emit_tail(a, t, false);
        return done();
    }
    case 19:
        switch (xo10(w)) {
        case 16: emit_indirect(a, w, false); return done();
        case 528: emit_indirect(a, w, true); return done();
        case 150:
            // isync leaves through the chaining code, which declines when the
            // program has changed, so newly written code is never skipped.
            as_.mov(kPc, imm(a));
            as_.mov(kNpc, imm(a + 4));
            count_and_chain();
            return done();
        case 257: case 129: case 289: case 225: case 33: case 449: case 417: case 193: {
            const uint32_t bd = rd(w), ba = ra(w), bb = rb(w);
            as_.load8(Reg::R0, crf(ba >> 2));
            as_.op2(Op2::lshr, Reg::R0, Reg::R0, imm(3 - (ba & 3)));
            as_.load8(Reg::R1, crf(bb >> 2));
            as_.op2(Op2::lshr, Reg::R1, Reg::R1, imm(3 - (bb & 3)));
            switch (xo10(w)) {
            case 257: as_.op2(Op2::and_, Reg::R0, Reg::R0, Reg::R1); break;
            case 129: as_.op1(Op1::not_, Reg::R1, Reg::R1); as_.op2(Op2::and_, Reg::R0, Reg::R0, Reg::R1); break;
            case 289: as_.op2(Op2::xor_, Reg::R0, Reg::R0, Reg::R1); as_.op1(Op1::not_, Reg::R0, Reg::R0); break;
            case 225: as_.op2(Op2::and_, Reg::R0, Reg::R0, Reg::R1); as_.op1(Op1::not_, Reg::R0, Reg::R0); break;
            case 33: as_.op2(Op2::or_, Reg::R0, Reg::R0, Reg::R1); as_.op1(Op1::not_, Reg::R0, Reg::R0); break;
            case 449: as_.op2(Op2::or_, Reg::R0, Reg::R0, Reg::R1); break;
            case 417: as_.op1(Op1::not_, Reg::R1, Reg::R1); as_.op2(Op2::or_, Reg::R0, Reg::R0, Reg::R1); break;
            default: as_.op2(Op2::xor_, Reg::R0, Reg::R0, Reg::R1); break;
            }
            const uint32_t sh = 3 - (bd & 3);
            as_.op2(Op2::and_, Reg::R0, Reg::R0, imm(1));
            as_.op2(Op2::shl, Reg::R0, Reg::R0, imm(sh));
            as_.load8(Reg::R2, crf(bd >> 2));
            as_.op2(Op2::and_, Reg::R2, Reg::R2, imm(~(1u << sh)));
            as_.op2(Op2::or_, Reg::R2, Reg::R2, Reg::R0);
            as_.store8(crf(bd >> 2), Reg::R2);
            return tail();
        }
        default: return false;
        }
    case 21: {
        // rlwinm: the shifts and masks it spells get one host operation.
        const uint32_t mask = ppc::rotate_mask[(w >> 6) & 31][(w >> 1) & 31];
        const uint32_t sh = rb(w);
        const Opd d = G(ra(w)), s = G(rd(w));
        if (mask == 0xFFFFFFFFu) {
            as_.op2(Op2::rotl, d, s, imm(sh));
        } else if (sh == 0) {
            as_.op2(Op2::and_, d, s, imm(mask));
        } else if (mask == 0xFFFFFFFFu << sh) {
            as_.op2(Op2::shl, d, s, imm(sh));
        } else if (mask == 0xFFFFFFFFu >> (32 - sh)) {
            as_.op2(Op2::lshr, d, s, imm(32 - sh));
        } else {
            as_.op2(Op2::rotl, Reg::R0, s, imm(sh));
            as_.op2(Op2::and_, d, Reg::R0, imm(mask));
        }
        if (rcbit) emit_record(d);
        return tail();
    }
    case 20: case 23: {
        const uint32_t mb = (w >> 6) & 31, me = (w >> 1) & 31;
        const uint32_t mask = ppc::rotate_mask[mb][me];
        as_.mov(Reg::R0, G(rd(w)));
        if (op == 23) {
            as_.op2(Op2::and_, Reg::R1, G(rb(w)), imm(31));
            as_.op2(Op2::rotl, Reg::R0, Reg::R0, Reg::R1);
        } else {
            as_.op2(Op2::rotl, Reg::R0, Reg::R0, imm(rb(w)));
        }
        as_.op2(Op2::and_, Reg::R0, Reg::R0, imm(mask));
        if (op == 20) {
            as_.op2(Op2::and_, Reg::R1, G(ra(w)), imm(~mask));
            as_.op2(Op2::or_, Reg::R0, Reg::R0, Reg::R1);
        }
        as_.mov(G(ra(w)), Reg::R0);
        if (rcbit) emit_record(Reg::R0);
        return tail();
    }
    case 24: logic(Op2::or_, imm(w & 0xFFFF)); return tail();
    case 25: logic(Op2::or_, imm(w << 16)); return tail();
    case 26: logic(Op2::xor_, imm(w & 0xFFFF)); return tail();
    case 27: logic(Op2::xor_, imm(w << 16)); return tail();
    case 28: logic(Op2::and_, imm(w & 0xFFFF)); emit_record(G(ra(w))); return tail();
    case 29: logic(Op2::and_, imm(w << 16)); emit_record(G(ra(w))); return tail();
    case 32: emit_load(a, w, 4, false, false, false, false); return done();
    case 33: emit_load(a, w, 4, false, false, false, true); return done();
    case 34: emit_load(a, w, 1, false, false, false, false); return done();
    case 35: emit_load(a, w, 1, false, false, false, true); return done();
    case 40: emit_load(a, w, 2, false, false, false, false); return done();
    case 41: emit_load(a, w, 2, false, false, false, true); return done();
    case 42: emit_load(a, w, 2, true, false, false, false); return done();
    case 43: emit_load(a, w, 2, true, false, false, true); return done();
    case 36: case 37: case 38: case 39: case 44: case 45: {
        const int size = op <= 37 ? 4 : op <= 39 ? 1 : 2;
        const bool update = op & 1;
        emit_ea(w, false, update);
        emit_store(a, w, size, update, G(rd(w)));
        return done();
    }
    case 48: emit_load_single(a, w, false, false); return done();
    case 49: emit_load_single(a, w, false, true); return done();
    case 50: emit_load_double(a, w, false, false); return done();
    case 51: emit_load_double(a, w, false, true); return done();
    case 52: case 53:
        emit_ea(w, false, op == 53);
        as_.fload(FReg::FR0, fpr(rd(w)));
        as_.fdouble_to_single(kVal, FReg::FR0);
        emit_store(a, w, 4, op == 53, kVal);
        return done();
    case 54: emit_store_double(a, w, false, false); return done();
    case 55: emit_store_double(a, w, false, true); return done();
    case 59: case 63: {
        const uint32_t x5 = xo5(w);
        if (op == 63 && xo10(w) == 0) {
            emit_fcmpu(a, w);
            return done();
        }
        if (op == 63 && !rcbit && (xo10(w) == 72 || xo10(w) == 40)) {
            // fmr, fneg: the register moves whole, as the next use reads it.
            as_.fload(FReg::FR0, fpr(rb(w)));
            if (xo10(w) == 40) as_.fneg(FReg::FR0);
            as_.fstore(fpr(rd(w)), FReg::FR0);
            return tail();
        }
        if (op == 63 && !rcbit && (xo10(w) == 264 || xo10(w) == 136)) {
            as_.mov(Reg::R0, fpr_lo(rb(w)));
            as_.mov(Reg::R1, fpr_hi(rb(w)));
            switch (xo10(w)) {
            case 264: as_.op2(Op2::and_, Reg::R1, Reg::R1, imm(0x7FFFFFFFu)); break;
            case 136: as_.op2(Op2::or_, Reg::R1, Reg::R1, imm(0x80000000u)); break;
            default: break;
            }
            as_.mov(fpr_lo(rd(w)), Reg::R0);
            as_.mov(fpr_hi(rd(w)), Reg::R1);
            return tail();
        }
        const bool arith = x5 == 18 || x5 == 20 || x5 == 21 || x5 == 25 || (x5 >= 28 && x5 <= 31);
        if (!arith || rcbit) return false;
        emit_fp_arith(a, w);
        return done();
    }
    case 31: break;
    default: return false;
    }

    // Opcode 31.
    const uint32_t x = xo10(w);
    switch (x) {
    case 0: case 32:
        emit_compare(static_cast<int>(rd(w) >> 2), G(ra(w)), G(rb(w)), x == 0);
        return tail();
    case 266: case 40: case 235:
        as_.op2(x == 266 ? Op2::add : x == 40 ? Op2::sub : Op2::mul, G(rd(w)), G(x == 40 ? rb(w) : ra(w)),
                G(x == 40 ? ra(w) : rb(w)));
        if (rcbit) emit_record(G(rd(w)));
        return tail();
    case 11: case 75:
        as_.op2(x == 11 ? Op2::mulhu : Op2::mulhs, G(rd(w)), G(ra(w)), G(rb(w)));
        if (rcbit) emit_record(G(rd(w)));
        return tail();
    case 104:
        as_.op1(Op1::neg, G(rd(w)), G(ra(w)));
        if (rcbit) emit_record(G(rd(w)));
        return tail();
    case 28: case 60: case 444: case 412: case 316: case 284: case 476: case 124: {
        if (x == 444 && rd(w) == rb(w)) {
            // mr
            as_.mov(G(ra(w)), G(rd(w)));
            if (rcbit) emit_record(G(ra(w)));
            return tail();
        }
        Opd b = G(rb(w));
        if (x == 60 || x == 412) {
            as_.op1(Op1::not_, Reg::R1, G(rb(w)));
            b = Reg::R1;
        }
        const Op2 o = (x == 28 || x == 60 || x == 476) ? Op2::and_ : (x == 316 || x == 284) ? Op2::xor_ : Op2::or_;
        as_.op2(o, G(ra(w)), G(rd(w)), b);
        if (x == 284 || x == 476 || x == 124) as_.op1(Op1::not_, G(ra(w)), G(ra(w)));
        if (rcbit) emit_record(G(ra(w)));
        return tail();
    }
    case 24: case 536: {
        as_.op2(Op2::and_, Reg::R1, G(rb(w)), imm(63));
        as_.op2(x == 24 ? Op2::shl : Op2::lshr, Reg::R0, G(rd(w)), Reg::R1);
        const Jump small = as_.cmp_jump(Cond::below_equal, Reg::R1, imm(31));
        as_.mov(Reg::R0, imm(0));
        as_.bind(small, as_.label());
        as_.mov(G(ra(w)), Reg::R0);
        if (rcbit) emit_record(Reg::R0);
        return tail();
    }
    case 824: {
        const uint32_t sh = rb(w);
        as_.mov(Reg::R2, G(rd(w)));
        as_.op2(Op2::ashr, Reg::R0, Reg::R2, imm(sh));
        // CA: negative and a 1 bit shifted out.
        as_.op2(Op2::and_, Reg::R1, Reg::R2, imm(sh ? (1u << sh) - 1 : 0));
        as_.op2u(Op2::sub, Reg::R1, imm(0));
        as_.set_flag(Cond::not_equal, Reg::R1);
        as_.op2(Op2::lshr, Reg::R2, Reg::R2, imm(31));
        as_.op2(Op2::and_, Reg::R1, Reg::R1, Reg::R2);
        as_.mov(G(ra(w)), Reg::R0);
        emit_set_ca(Reg::R1);
        if (rcbit) emit_record(Reg::R0);
        return tail();
    }
    case 954: case 922:
        as_.op1(x == 954 ? Op1::sext8 : Op1::sext16, G(ra(w)), G(rd(w)));
        if (rcbit) emit_record(G(ra(w)));
        return tail();
    case 23: emit_load(a, w, 4, false, false, true, false); return done();
    case 55: emit_load(a, w, 4, false, false, true, true); return done();
    case 87: emit_load(a, w, 1, false, false, true, false); return done();
    case 119: emit_load(a, w, 1, false, false, true, true); return done();
    case 279: emit_load(a, w, 2, false, false, true, false); return done();
    case 311: emit_load(a, w, 2, false, false, true, true); return done();
    case 343: emit_load(a, w, 2, true, false, true, false); return done();
    case 375: emit_load(a, w, 2, true, false, true, true); return done();
    case 534: emit_load(a, w, 4, false, true, true, false); return done();
    case 790: emit_load(a, w, 2, false, true, true, false); return done();
    case 151: case 183: case 215: case 247: case 407: case 439: case 662: case 918: {
        const int size = (x == 151 || x == 183 || x == 662) ? 4 : (x == 215 || x == 247) ? 1 : 2;
        const bool update = x == 183 || x == 247 || x == 439;
        emit_ea(w, true, update);
        if (x == 662 || x == 918) {
            as_.mov(kVal, G(rd(w)));
            as_.op1(Op1::bswap, kVal, kVal);
            if (x == 918) as_.op2(Op2::lshr, kVal, kVal, imm(16));
            emit_store(a, w, size, update, kVal);
        } else {
            emit_store(a, w, size, update, G(rd(w)));
        }
        return done();
    }
    case 535: emit_load_single(a, w, true, false); return done();
    case 567: emit_load_single(a, w, true, true); return done();
    case 599: emit_load_double(a, w, true, false); return done();
    case 631: emit_load_double(a, w, true, true); return done();
    case 663: case 695:
        emit_ea(w, true, x == 695);
        as_.fload(FReg::FR0, fpr(rd(w)));
        as_.fdouble_to_single(kVal, FReg::FR0);
        emit_store(a, w, 4, x == 695, kVal);
        return done();
    case 727: emit_store_double(a, w, true, false); return done();
    case 759: emit_store_double(a, w, true, true); return done();
    case 983:
        emit_ea(w, true, false);
        as_.mov(kVal, fpr_lo(rd(w)));
        emit_store(a, w, 4, false, kVal);
        return done();
    case 339: case 467: {
        const uint32_t spr = ((w >> 16) & 31) | (((w >> 11) & 31) << 5);
        if (spr != 8 && spr != 9) return false;
        const Opd reg = spr == 8 ? lr() : ctr();
        if (x == 339) as_.mov(G(rd(w)), reg);
        else as_.mov(reg, G(rd(w)));
        return tail();
    }
    case 54: case 86: case 246: case 278: case 306: case 370: case 470: case 566: case 598: case 758: case 854:
    case 982: case 1014:
        return tail();
    default:
        return false;
    }
}

}  // namespace ppcrec
