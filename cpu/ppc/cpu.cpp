/*
 * Runs the guest in slices, keeps its clock and delivers its interrupts. execute loops over
 * compiled code or chains of interpreter handlers until the cycles run out or the CPU fails, then
 * settles the clock fields. Within a slice the time base and decrementer are not counted up; they
 * are worked out from the distance between an anchor and cycles_left. Code that changes either one
 * must therefore move its anchor, and for the decrementer arm the mark again. Interrupts wait as
 * bits in `pending` until MSR[EE] lets check_interrupts take one.
 */
#include "cpu/ppc/cpu.h"

#include "cpu/ppc/host_float.h"
#include "cpu/ppc/ops.h"

#include <cstdio>
#include <type_traits>

namespace ppc {

// Compiled code and save states address the fields by their offsets.
static_assert(std::is_standard_layout_v<Cpu>);

namespace {

// The test of check_pc: RAM (0x00000000-0x007FFFFF) or the ROM image
// (0xFF800000-0xFFFFFFFF), as one unsigned compare.
inline bool in_memory(uint32_t address)
{
    // The addition wraps the ROM range round to 0x00000000-0x007FFFFF and puts RAM right above it,
    // up to 0x00FFFFFF. The first address past RAM, 0x00800000, becomes 0x01000000 and is refused.
    return address + 0x00800000u < 0x01000000u;
}

}  // namespace

void Cpu::attach(Bus* b, uint8_t* ram_bytes, const uint8_t* rom_bytes)
{
    bus = b;
    ram = ram_bytes;
    rom = rom_bytes;
}

void Cpu::configure(uint32_t pvr_value, int32_t multiplier, int32_t hz, uint32_t hid1_value)
{
    pvr = pvr_value;
    // The time base divides by the tick period: a multiplier below 1 would
    // make it 0 or negative, so it counts as 1.
    clock_mult = multiplier > 0 ? multiplier : 1;
    clock_hz = hz;
    hid1 = hid1_value;
    // A multiplier of 2 gives 4 cycles per time-base tick.
    tick_period = 2 * clock_mult;
}

void Cpu::cold_start()
{
    // The assignment below wipes the whole object, so the wiring and the configured values are set
    // aside first and put back before reset.
    const uint32_t keep_pvr = pvr, keep_hid1 = hid1;
    const int32_t keep_period = tick_period;
    Dazurailer* const keep_rec = recompiler;
    Bus* const keep_bus = bus;
    uint8_t* const keep_ram = ram;
    const uint8_t* const keep_rom = rom;
    const int32_t keep_mult = clock_mult, keep_hz = clock_hz;
    *this = Cpu{};
    pvr = keep_pvr;
    hid1 = keep_hid1;
    tick_period = keep_period;
    recompiler = keep_rec;
    bus = keep_bus;
    ram = keep_ram;
    rom = keep_rom;
    clock_mult = keep_mult;
    clock_hz = keep_hz;
    reset();
}

// Touches only the fields named here: general registers, link register and the like keep their
// values unless cold_start has zeroed them.
void Cpu::reset()
{
    failed = false;
    message[0] = 0;
    // Offset 0x100 under the high vector prefix, in step with the kMsrIP set next.
    pc = npc = 0xFFF00100;
    msr = kMsrIP;
    hid0 = 1;
    pending = 0;
    time_base = 0;
    tick_frac = 0;
    // Already at -1, so it must count down through the whole 32-bit range before it passes 0
    // again.
    dec = 0xFFFFFFFF;
    cycles_total = 0;
    cycles_left = 0;
    cycles_budget = 0;
}

void Cpu::fail(const char* what, uint32_t value)
{
    // Later failures are often consequences of the first, so only that one is recorded, with the
    // pc it happened at.
    if (!failed) std::snprintf(message, sizeof message, "%s %08X at PC %08X", what, value, pc);
    failed = true;
}

bool Cpu::check_pc(uint32_t address)
{
    if (in_memory(address)) return true;
    fail("PC out of bounds:", address);
    return false;
}

// Needs dec and dec_anchor to be current. With a period of 4, dec_anchor 100 and dec 10, 25 ticks
// remain and the mark is 100 - 11 * 4 = 56, the eleventh tick. With dec 25 the slice only gets it
// to 0, so no mark is set.
void Cpu::arm_dec_mark()
{
    // dec_anchor / tick_period ticks remain in the slice; the decrementer
    // reaches -1 inside it when that is more than its present value.
    if (uint32_t(dec_anchor / tick_period) > dec)
        dec_mark = int32_t(uint32_t(dec_anchor) - (dec + 1) * uint32_t(tick_period));
    else
        dec_mark = 0x7FFFFFFF;
}

void Cpu::execute(int32_t budget)
{
    // Guest code starts running here, interpreted or compiled.
    const HostFloatScope host_float;
    // tick_period is a plain field that states write: whatever it holds,
    // the clock works rather than dividing by zero.
    if (tick_period <= 0) tick_period = 2 * (clock_mult > 0 ? clock_mult : 2);
    cycles_budget = cycles_left = budget;
    // Cycles left over from the last slice count as already elapsed: with tick_frac 3 and a budget
    // of 100 both anchors are 103, so the first tick comes 1 cycle in when the period is 4.
    time_anchor = dec_anchor = tick_frac + budget;
    arm_dec_mark();
    if (!in_memory(npc)) fail("PC out of bounds:", npc);
    // An interrupt that became pending between slices is taken before the first instruction.
    check_interrupts();

    // With a recompiler the loop offers it the places where compiled code
    // may take over; between two offers the interpreter runs on by itself.
    const bool offers = recompiler != nullptr;
    const ThreadedHandler* const chain = offers ? threaded_offer_exec.data() : threaded_exec.data();
    while (cycles_left > 0 && !failed) {
        // Compiled code has moved npc and cycles_left itself, so the loop conditions are tested
        // afresh before the next offer.
        if (offers && recompiler->run(*this)) continue;
        if (offers && recompiler->offer_every) {
            step_offered();
            continue;
        }
        const uint32_t a = npc;
        uint32_t word;
        if (!fetch(a, word)) break;
        // Runs on from instruction to instruction until the slice ends, the
        // CPU fails or (with a recompiler) the flow reaches an offer, with
        // this loop's bookkeeping done in each.
        const int32_t before = cycles_left;
        // cycles_left goes in by reference and the handlers count it down, which is why `before`
        // was saved for the count below.
        chain[decode_table.slot(word)](*this, word, a, cycles_left);
        if (offers) recompiler->interpreted += uint64_t(int64_t(before) - cycles_left);
    }

    // Settles the clock at the slice's end. With time_anchor 103, a period of 4 and no cycles
    // left, 25 ticks go to time_base and 3 cycles stay in tick_frac. cycles_total uses the cycles
    // really spent, not the budget.
    const int32_t e = time_anchor - cycles_left;
    time_base += uint64_t(int64_t(e / tick_period));
    tick_frac = e % tick_period;
    dec -= uint32_t((dec_anchor - cycles_left) / tick_period);
    cycles_total += uint64_t(int64_t(budget) - cycles_left);
    // With the anchors and cycles_left all 0, read_tb and read_dec return the stored values
    // unchanged between slices.
    cycles_left = cycles_budget = time_anchor = dec_anchor = 0;
}

bool Cpu::fetch(uint32_t a, uint32_t& word)
{
    if (a < kRamSize) {
        // The mask drops the low two address bits. Memory holds host-order words, so a whole word
        // needs no byte swap.
        std::memcpy(&word, ram + (a & (kRamSize - 4)), 4);
    } else if (a >= kRomBase) {
        std::memcpy(&word, rom + ((a - kRomBase) & (kRomSize - 4)), 4);
    } else {
        // Running off the end of RAM: nothing decodes there.
        fail("PC out of bounds:", a);
        return false;
    }
    return true;
}

void Cpu::step_offered()
{
    const uint32_t a = npc;
    uint32_t word;
    if (!fetch(a, word)) return;
    // npc is set before the step so that a branch can overwrite it.
    pc = a;
    npc = a + 4;
    step(word);
    ++recompiler->interpreted;
    // Equality is enough because cycles fall one at a time here. The check follows the
    // instruction, so an interrupt saves the npc that instruction left.
    if (--cycles_left == dec_mark) {
        pending |= kIrqDecrementer;
        check_interrupts();
    }
}

// Nothing in check_interrupts clears the external bit: while the line stays up, the interrupt is
// taken again whenever EE is turned back on.
void Cpu::set_irq_line(bool level)
{
    if (level) {
        pending |= kIrqExternal;
        check_interrupts();
    } else {
        pending &= ~kIrqExternal;
    }
}

// srr0 and srr1 must be saved before set_msr changes msr. Both masks clear EE, so set_msr cannot
// take a second interrupt from inside this one. They keep IP, which then picks the vector base:
// offset 0x500 goes to 0xFFF00500 with IP set, else to 0x00000500.
void Cpu::take_interrupt(uint32_t offset)
{
    srr0 = npc;
    srr1 = msr & 0x0000FF73;
    const uint32_t m = (msr & kMsrILE) ? ((msr & 0xFFFB10CC) | kMsrLE) : (msr & 0xFFFA10CC);
    set_msr(m);
    npc = ((msr & kMsrIP) ? 0xFFF00000u : 0u) + offset;
}

// Takes at most one interrupt per call, external first. Others stay pending until EE is set again,
// when set_msr comes back here.
void Cpu::check_interrupts()
{
    if (!(msr & kMsrEE) || pending == 0) return;
    if (pending & kIrqExternal) {
        take_interrupt(0x500);
    } else if (pending & kIrqDecrementer) {
        // The decrementer is an event rather than a level, so its bit is used up when the
        // interrupt is taken.
        pending &= ~kIrqDecrementer;
        take_interrupt(0x900);
    } else if (pending & kIrqSystemManagement) {
        pending &= ~kIrqSystemManagement;
        take_interrupt(0x1400);
    }
}

// Raises one kind directly. The external, decrementer and system management kinds do nothing while
// EE is off; program and system call ignore EE.
void Cpu::exception(int kind)
{
    switch (kind) {
    case kExcExternal:
        if (msr & kMsrEE) take_interrupt(0x500);
        break;
    case kExcDecrementer:
        if (msr & kMsrEE) {
            pending &= ~kIrqDecrementer;
            take_interrupt(0x900);
        }
        break;
    case kExcProgram: {
        // take_interrupt saves npc in srr0, so this makes srr0 name the trapping instruction
        // instead of the one after it.
        npc = pc;
        take_interrupt(0x700);
        // Has to come after take_interrupt, which overwrites srr1.
        srr1 |= 0x00020000;
        break;
    }
    case kExcSystemCall:
        take_interrupt(0xC00);
        break;
    case kExcSystemManagement:
        if (msr & kMsrEE) {
            pending &= ~kIrqSystemManagement;
            take_interrupt(0x1400);
        }
        break;
    default:
        break;
    }
}

void Cpu::set_msr(uint32_t value)
{
    if (value & (kMsrILE | kMsrLE)) fail("little-endian mode, MSR", value);
    msr = value;
    // Turning EE on may take an interrupt at once, so npc must already hold the address to resume
    // at.
    if ((msr & kMsrEE) && pending) check_interrupts();
}

uint64_t Cpu::read_tb() const
{
    return time_base + uint64_t(int64_t((time_anchor - cycles_left) / tick_period));
}

uint32_t Cpu::read_dec() const
{
    return dec - uint32_t((dec_anchor - cycles_left) / tick_period);
}

// Replaces the low half and keeps the high half, including any carry from ticks elapsed so far.
// The anchor moves to now plus the unfinished part of a tick: 10 cycles at a period of 4 are 2
// ticks, and the other 2 cycles still count towards the next.
void Cpu::write_tbl(uint32_t value)
{
    const int32_t e = time_anchor - cycles_left;
    const int32_t q = e / tick_period, r = e % tick_period;
    time_anchor = cycles_left + r;
    time_base = ((time_base + uint64_t(int64_t(q))) & 0xFFFFFFFF00000000ull) | value;
}

void Cpu::write_tbu(uint32_t value)
{
    const int32_t e = time_anchor - cycles_left;
    const int32_t q = e / tick_period, r = e % tick_period;
    time_anchor = cycles_left + r;
    // The low half takes in the elapsed ticks; a carry out of it is dropped, as the high half is
    // being replaced.
    time_base = (uint64_t(value) << 32) | uint32_t(time_base + uint64_t(int64_t(q)));
}

void Cpu::write_dec(uint32_t value)
{
    // Writing a negative value over a non-negative one counts as passing 0, so it raises the
    // interrupt too. The old value has to be read before dec changes.
    if ((value & 0x80000000u) && !(read_dec() & 0x80000000u)) {
        pending |= kIrqDecrementer;
        check_interrupts();
    }
    const int32_t r = (dec_anchor - cycles_left) % tick_period;
    dec_anchor = cycles_left + r;
    dec = value;
    // The mark depends on both dec and dec_anchor, so it is set only after both are new.
    arm_dec_mark();
}

uint32_t Cpu::get_spr(int spr)
{
    switch (spr) {
    case 1: return xer;
    case 8: return lr;
    case 9: return ctr;
    case 18: return dsisr;
    case 19: return dar;
    case 22: return read_dec();
    case 25: return sdr1;
    case 26: return srr0;
    case 27: return srr1;
    case 272: case 273: case 274: case 275: return sprg[spr - 272];
    case 282: return ear;
    case 284: return uint32_t(read_tb());
    case 285: return uint32_t(read_tb() >> 32);
    case 287: return pvr;
    case 1008: return hid0;
    case 1009: return hid1;
    case 1011: return spr1011;
    default: break;
    }
    if (spr >= 528 && spr <= 535) return ibat[spr - 528];
    if (spr >= 536 && spr <= 543) return dbat[spr - 536];
    if (spr >= 976 && spr <= 982) return tlb_miss[spr - 976];
    // An unknown number stops the CPU; the 0 returned only gives the caller a value.
    fail("mfspr from unknown SPR", uint32_t(spr));
    return 0;
}

void Cpu::set_spr(int spr, uint32_t value)
{
    switch (spr) {
    case 1: xer = value; return;
    case 8: lr = value; return;
    case 9: ctr = value; return;
    case 18: dsisr = value; return;
    case 19: dar = value; return;
    case 22: write_dec(value); return;
    case 25: sdr1 = value; return;
    case 26: srr0 = value; return;
    case 27: srr1 = value; return;
    case 268: case 284: write_tbl(value); return;
    case 269: case 285: write_tbu(value); return;
    case 272: case 273: case 274: case 275: sprg[spr - 272] = value; return;
    case 282: ear = value; return;
    case 287: return;  // PVR is read-only
    case 1008: hid0 = value; return;
    case 1009: hid1 = value; return;
    case 1010: iabr = value; return;
    case 1011: spr1011 = value; return;
    default: break;
    }
    if (spr >= 528 && spr <= 535) { ibat[spr - 528] = value; return; }
    if (spr >= 536 && spr <= 543) { dbat[spr - 536] = value; return; }
    if (spr >= 976 && spr <= 982) { tlb_miss[spr - 976] = value; return; }
    fail("mtspr to unknown SPR", uint32_t(spr));
}

uint32_t Cpu::cr_word() const
{
    uint32_t v = 0;
    // Field 0 lands in bits 31-28 and field 7 in bits 3-0, so cr[0] = 8 alone gives 0x80000000.
    for (int i = 0; i < 8; i++) v |= uint32_t(cr[i] & 0xF) << (28 - 4 * i);
    return v;
}

void Cpu::set_cr_word(uint32_t value)
{
    for (int i = 0; i < 8; i++) cr[i] = uint8_t((value >> (28 - 4 * i)) & 0xF);
}

void Cpu::dump_state(uint32_t* out) const
{
    // `out` must have room for 128 words; the slots not filled below stay 0.
    std::memset(out, 0, 128 * sizeof(uint32_t));
    for (int i = 0; i < 32; i++) out[i] = gpr[i];
    for (int i = 0; i < 32; i++) {
        out[32 + 2 * i] = uint32_t(fpr[i] >> 32);
        out[33 + 2 * i] = uint32_t(fpr[i]);
    }
    out[96] = cr_word();
    out[97] = xer;
    out[98] = lr;
    out[99] = ctr;
    out[100] = msr;
    out[101] = npc;
    out[102] = srr0;
    out[103] = srr1;
    // dec and time_base are the stored values, which are up to date only between slices.
    out[104] = dec;
    out[105] = uint32_t(time_base);
    out[106] = uint32_t(time_base >> 32);
    out[107] = fpscr;
    for (int i = 0; i < 4; i++) out[108 + i] = sprg[i];
    out[112] = hid0;
    out[113] = hid1;
    out[117] = pending;
    out[118] = uint32_t(tick_frac);
}

}  // namespace ppc
