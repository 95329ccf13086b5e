/*
 * Advances the 68000 in slices of at most 256 cycles, one output sample, then mixes what the two
 * chips rendered into 16-bit stereo. Within a slice the program reaches RAMs, chip registers and
 * ROMs through Bus, while the chips call back to arm timers and raise interrupts; due timers fire
 * and queued MIDI bytes move on between slices. The second chip may be rendering on a worker
 * thread, so it must be waited for before that chip or its RAM is touched. Call attach() before
 * reset(), which reads the start vectors from the ROM, and reset() before run(), which needs the
 * objects it builds.
 */
#include "sound/sound_board.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// Process-wide diagnostic files, opened once (guarded statics).
FILE* keyon_log_file()
{
    // A null result is kept too, when the variable is unset or the file cannot be opened, so
    // callers test for it.
    static FILE* f = [] {
        const char* path = std::getenv("KX3_KEYON_LOG");
        return path ? std::fopen(path, "w") : nullptr;
    }();
    return f;
}

FILE* write_log_file()
{
    static FILE* f = [] {
        const char* path = std::getenv("KX3_SNDP_WLOG");
        return path ? std::fopen(path, "w") : nullptr;
    }();
    return f;
}

bool serial_chips()
{
    // Unset, empty or a leading '0' leaves the choice to the CPU count. hardware_concurrency() may
    // return 0 for unknown, which counts as a single CPU here.
    const char* v = std::getenv("KX3_SOUND_SERIAL");
    return (v && *v && *v != '0') || std::thread::hardware_concurrency() < 2;
}

// How far the second chip may fall behind before the board's loop leads
// its worker forward; before the first chip renders it always does, so the
// two render the same stretch side by side.
constexpr uint64_t LEAD_IN_LOOP = 32;
constexpr uint64_t LEAD_AT_ACCESS = 1;

int solo_chip()
{
    // -1 mixes both chips, 0 or 1 keeps just that one. Text that is not a number reads as 0
    // through atoi and so selects the first chip.
    static const int solo = [] {
        const char* v = std::getenv("KX3_SNDP_SOLO");
        return v ? std::atoi(v) : -1;
    }();
    return solo;
}

}  // namespace

// ---- the 68000's memory map ----

uint16_t SoundBoard::Bus::read(int space, uint32_t address, uint16_t mem_mask)
{
    (void)mem_mask;
    if (space == m68000_bus::cpu_space) {
        // Interrupt acknowledge: every level n answers with autovector 24 + n.
        const int level = int((address >> 1) & 7);
        board.acknowledge(level);
        // 0x18 is 24 and its low three bits are clear, so the OR adds the level: level 2 gives 26.
        return uint16_t(0x18 | level);
    }
    const uint32_t region = (address & 0xFFFFFE) >> 20;
    if (region == 1) {
        board.lead_second_chip(LEAD_AT_ACCESS);
        // The chip takes a word index, not a byte address: 0x100402 becomes 0x201. The registers
        // repeat every 0x1000 bytes.
        return board.chips[0]->read((address >> 1) & 0x7FF);
    }
    if (region == 3) {
        board.second_chip_ready();
        return board.chips[1]->read((address >> 1) & 0x7FF);
    }
    return read_mem(address);
}

uint16_t SoundBoard::Bus::read_mem(uint32_t address)
{
    const uint32_t a = address & 0xFFFFFE;
    switch (a >> 20) {
    case 0: return board.ram[0][(a & 0xFFFFE) >> 1];
    case 2:
        board.second_chip_ready();
        return board.ram[1][(a & 0xFFFFE) >> 1];
    // The mask repeats a 512 KB window through the region, so 0x680000 reads the same word as
    // 0x600000.
    case 6: return board.rom_word(board.sound_rom, a & 0x7FFFE);
    case 4:
    case 5:
    case 7: return 0;
    // Bit 4 of the bank picks the upper or lower 8 MB: address 0x900000 reads ROM offset 0x100000
    // with the bit clear and 0x900000 with it set. read() handles regions 1 and 3 itself, so from
    // there this serves 8 to 15.
    default: return board.rom_word(board.sample_rom, (a & 0x7FFFFE) + ((board.bank & 0x10) ? 0x800000 : 0));
    }
}

void SoundBoard::Bus::write(uint32_t address, uint16_t data, uint16_t mem_mask)
{
    const uint32_t a = address & 0xFFFFFE;
    switch (a >> 20) {
    case 0:
    case 2: {
        if ((a >> 20) == 2) board.second_chip_ready();
        uint16_t& w = board.ram[(a >> 20) == 2][(a & 0xFFFFE) >> 1];
        // Bits outside the mask keep their old value, which makes byte writes work: 0x1234 written
        // with 0xABAB under mask 0xFF00 becomes 0xAB34.
        w = uint16_t((w & ~mem_mask) | (data & mem_mask));
        break;
    }
    case 1:
        board.write_log(address, data, mem_mask);
        board.lead_second_chip(LEAD_AT_ACCESS);
        board.chips[0]->write((address >> 1) & 0x7FF, data, mem_mask);
        break;
    case 3:
        board.second_chip_ready();
        board.chips[1]->write((address >> 1) & 0x7FF, data, mem_mask);
        break;
    case 4:
        // The bank sits in the low byte of the word, so a write to the high byte alone leaves it
        // unchanged.
        if (a == 0x400000 && (mem_mask & 0x00FF)) board.bank = uint8_t(data);
        break;
    default: break;
    }
}

uint16_t SoundBoard::rom_word(const std::vector<uint8_t>* rom, uint32_t offset) const
{
    // With no ROM attached, or when either byte of the word lies past the end, the read gives 0.
    if (!rom || size_t(offset) + 1 >= rom->size()) return 0;
    return uint16_t((*rom)[offset] | ((*rom)[offset + 1] << 8));
}

// ---- life cycle ----

SoundBoard::SoundBoard() : side_by_side(!serial_chips()) {}

// The worker stops first; then the RAMs, the chips, the 68000 and its bus.
SoundBoard::~SoundBoard() { worker.reset(); }

void SoundBoard::attach(const std::vector<uint8_t>* sound_rom_, const std::vector<uint8_t>* sample_rom_)
{
    sound_rom = sound_rom_;
    sample_rom = sample_rom_;
}

void SoundBoard::reset()
{
    // The worker may still be rendering from the RAM and the chip replaced below.
    second_chip_ready();
    // 0x80000 words are the 1 MB that Bus's 0xFFFFE mask can reach. The chips built below receive
    // pointers into these vectors, which must not be reallocated while the chips live.
    for (auto& r : ram) r.assign(0x80000, 0);
    // The reset vectors (SSP, PC and two more long words) come from the ROM.
    for (uint32_t i = 0; i < 8; ++i) ram[0][i] = rom_word(sound_rom, 2 * i);
    bank = 0;
    cycles = 0;
    sample_carry = 0;
    for (auto& chip : timers)
        for (ChipTimer& t : chip) t = ChipTimer{};
    // The count of lost bytes, the run count, the volumes and the limiter's gain carry on across a
    // reset.
    midi_queue.clear();
    std::fill(std::begin(level_held), std::end(level_held), false);
    std::fill(std::begin(level_pulsed), std::end(level_pulsed), false);

    // New chips first drop their callbacks into the old 68000; replace the
    // chips before the 68000 and its bus.
    chips[1].reset();
    chips[0].reset();
    cpu.reset();
    bus = std::make_unique<Bus>(*this);
    cpu = std::make_unique<m68000_device>(*bus, CPU_CLOCK);

    const bool keyon_log = std::getenv("KX3_KEYON_LOG") != nullptr;
    for (int c = 0; c < 2; ++c) {
        sndp_device::host h;
        if (c == 0)
            h.irq = [this](int level, int state) { irq_line(level, state); };
        else
            h.irq = [](int, int) {};  // the second chip's interrupts are not wired
        h.midi_tx = [](int) {};
        h.set_timer = [this, c](int t, sndp_device::attoseconds d, sndp_device::attoseconds p) {
            set_timer(c, t, d, p);
        };
        // 256 cycles make one sample, so cycle 1000 lies in sample 3.
        h.sample_now = [this] { return cycles_now() >> 8; };
        h.at_time_zero = [this] { return cycles_now() == 0; };
        chips[c] = std::make_unique<sndp_device>(CHIP_CLOCK, ram[c].data(), uint32_t(ram[c].size() * 2) & ~1u, h);
        // group_of() decides which volume a slot follows: true is group 1, the effects gain, and
        // false is group 0, the music gain.
        chips[c]->slot_group = [this, c](int slot) { return group_of(c, slot) ? 1 : 0; };
        chips[c]->set_group_gain(0, music_gain);
        chips[c]->set_group_gain(1, effects_gain);
        if (keyon_log && keyon_log_file())
            chips[c]->on_key_on = [this, c](const sndp_device::key_on& k) { log_key_on(c, k); };
    }

    // The 68000 takes its stack pointer and start address from the first words of RAM, so the
    // vectors must be in place by now.
    cpu->device_start();
    cpu->device_reset();
}

void SoundBoard::set_volumes(float music, float effects)
{
    // Kept as well as passed on, because reset() builds new chips and gives them these values.
    // Before the first reset there are no chips to set.
    music_gain = music;
    effects_gain = effects;
    second_chip_ready();
    for (auto& chip : chips) {
        if (!chip) continue;
        chip->set_group_gain(0, music);
        chip->set_group_gain(1, effects);
    }
}

// ---- MIDI ----

void SoundBoard::midi_in(uint8_t byte)
{
    // Waiting bytes go first, which keeps the order and may free room in the backlog. If 256 are
    // still waiting, the new byte is the one dropped.
    feed_midi();
    if (midi_queue.size() >= MIDI_BACKLOG) {
        ++midi_lost;
        return;
    }
    midi_queue.push_back(byte);
    feed_midi();
}

void SoundBoard::feed_midi()
{
    if (!chips[0]) return;
    // The FIFO holds 31 unread bytes; a 32nd would make it look empty.
    while (!midi_queue.empty() && chips[0]->midi_in_pending() < 31) {
        const uint8_t b = midi_queue.front();
        midi_queue.pop_front();
        chips[0]->midi_in_byte(b);
    }
}

// ---- interrupts ----

void SoundBoard::irq_line(int level, int state)
{
    if (level < 1 || level > 7) {
        cpu->execute_set_input(level, state != 0);
        return;
    }
    // State 2 is a one-off event. Other states set or clear the held line and leave a pending
    // event alone.
    if (state == 2)
        level_pulsed[level] = true;
    else
        level_held[level] = state != 0;
    // Either cause keeps the input up: after an event on level 3, a state of 0 for that level does
    // not lower it before the acknowledge.
    cpu->execute_set_input(level, (level_held[level] || level_pulsed[level]) ? 1 : 0);
}

void SoundBoard::acknowledge(int level)
{
    // A one-off event (the DMA end) is over once its level is taken.
    if (level < 1 || level > 7 || !level_pulsed[level]) return;
    level_pulsed[level] = false;
    if (!level_held[level]) cpu->execute_set_input(level, 0);
}

// ---- time ----

uint64_t SoundBoard::cycles_now() const
{
    // During a slice `cycles` still holds the slice's start, so the 68000's progress is added: 256
    // requested with 100 left gives 156 more. The signed types allow for an instruction that runs
    // past the budget and leaves a negative count.
    if (!in_run) return cycles;
    return cycles + uint64_t(int64_t(cpu->cycles_requested) - int64_t(*cpu->cycles_left));
}

uint64_t SoundBoard::to_cycles(sndp_device::attoseconds t)
{
    // Adding one less than the divisor rounds up: 100 ns is 1.13 cycles and gives 2.
    const sndp_device::attoseconds c = (t * CPU_CLOCK + (ATTO_PER_SECOND - 1)) / ATTO_PER_SECOND;
    return std::max<uint64_t>(1, uint64_t(c));
}

uint64_t SoundBoard::timer_due(uint64_t now, int timer, sndp_device::attoseconds delay)
{
    const uint64_t due = now + to_cycles(delay);
    if (timer > 2) return due;  // the MIDI bit clocks keep the exact cycle
    // From cycle 1000, a delay of 300 gives 1300, aligned down to 1280. A delay of 10 would align
    // to 768, in the past, so it becomes 1001.
    return std::max(due & ~uint64_t(0xFF), now + 1);
}

void SoundBoard::set_timer(int chip, int timer, sndp_device::attoseconds delay, sndp_device::attoseconds period)
{
    if (timer < 0 || timer > 4) return;
    ChipTimer& t = timers[chip][timer];
    if (delay == 0) {
        t.armed = false;
        return;
    }
    t.armed = true;
    // The delay counts from the 68000's present position inside the slice, not from the slice's
    // start. A slice already under way is not shortened for it.
    t.due = timer_due(cycles_now(), timer, delay);
    t.period = period == 0 ? 0 : to_cycles(period);
}

void SoundBoard::fire_due()
{
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < 5; ++i) {
            ChipTimer& t = timers[c][i];
            if (!t.armed || t.due > cycles) continue;
            // The timer is moved on or disarmed before the chip hears of it, since the chip may
            // call set_timer() in reply and that setting has to stand. A period adds to the old
            // due time, not to the present, so lateness does not build up.
            if (t.period)
                t.due += t.period;
            else
                t.armed = false;
            if (c) second_chip_ready();
            chips[c]->timer_fired(i);
        }
    }
}

void SoundBoard::lead_second_chip(uint64_t lag)
{
    if (!aside) return;
    // The sample a catch-up would render to if the 68000 touched the chip
    // now. Until it does, nothing the chip renders from can change, so
    // rendering now or at that touch gives the same samples.
    const uint64_t now = cycles_now();
    if (now == 0) return;  // nothing is rendered at time zero
    const uint64_t sample = now >> 8;
    // A busy worker's chip cannot be asked for its count, so the sample it was sent to stands in:
    // led to 40, it will have rendered 41.
    const uint64_t done = worker->idle() ? chips[1]->samples_rendered() : led_to + 1;
    // With a lag of 32 and nothing rendered yet, sample 30 returns here and sample 31 starts the
    // worker.
    if (sample + 1 < done + lag) return;
    led_to = sample;
    worker->lead(*chips[1], sample);
}

void SoundBoard::run(double seconds, std::vector<int16_t>& out)
{
    ++run_count;
    if (side_by_side && !worker) worker = std::make_unique<ChipWorker>();
    if (!side_by_side) worker.reset();
    second_chip_ready();
    aside = worker && !chips[1]->quiet();
    double x = seconds * 44100.0 + sample_carry;
    // Written as a negation so that NaN, like a negative time, renders nothing.
    if (!(x >= 0)) x = 0;
    const uint64_t n = uint64_t(x);
    // The fraction goes into the next call: 766.96 samples render 766 now and carry 0.96, so the
    // long-run rate stays exact.
    sample_carry = x - double(n);
    // The last instruction may have run past a sample boundary. Aligning the target keeps that
    // overrun from growing: from cycle 1030, two samples end at 1536, not 1542.
    const uint64_t target = (cycles + 256 * n) & ~uint64_t(0xFF);

    while (cycles < target) {
        uint64_t end = std::min((cycles & ~uint64_t(0xFF)) + 256, target);
        // The slice stops at the earliest timer still ahead. One already due is skipped, as it
        // would make the budget zero or negative.
        for (auto& chip : timers)
            for (const ChipTimer& t : chip)
                if (t.armed && t.due > cycles) end = std::min(end, t.due);
        const int budget = int(end - cycles);
        in_run = true;
        cpu->cycles_requested = budget;
        *cpu->cycles_left = budget;
        cpu->execute_run();
        int executed = cpu->cycles_requested - *cpu->cycles_left;
        // Time moves by at least one cycle even if the 68000 reports none, or the loop would not
        // end.
        if (executed < 2) executed = 1;
        // Cleared before `cycles` grows, otherwise cycles_now() would count this slice twice when
        // a fired timer asks for the time.
        in_run = false;
        cycles += uint64_t(executed);
        fire_due();
        feed_midi();
        lead_second_chip(LEAD_IN_LOOP);
    }

    if (aside && cycles_now() != 0) {
        // Sends the worker up to the end of this call, then the first chip renders here beside it.
        // The wait must come before the mix reads the second chip's output.
        lead_second_chip(1);
        chips[0]->update();
        worker->wait();
    } else {
        second_chip_ready();
        chips[0]->update();
        chips[1]->update();
    }
    // Accesses through memory() between runs then do not start the worker.
    aside = false;

    // The mix.
    std::vector<float>& a = chips[0]->out;
    std::vector<float>& b = chips[1]->out;
    // If one chip has rendered more than the other, its surplus stays in its buffer for the next
    // call.
    const size_t m = std::min(a.size(), b.size());
    double w0 = chips[0]->mvol_gain, w1 = chips[1]->mvol_gain;
    const int solo = solo_chip();
    // Muting happens in the mix alone; both chips still render and keep their timing.
    if (solo == 0) w1 = 0;
    if (solo == 1) w0 = 0;
    // Callers append frame after frame to one vector: grow it by doubling,
    // not by this call's share, or every call would copy all before it.
    if (out.capacity() - out.size() < m) out.reserve(std::max(out.size() + m, 2 * out.capacity()));
    for (size_t i = 0; i + 1 < m; i += 2) {
        double l = master * (double(a[i]) * w0 + double(b[i]) * w1);
        double r = master * (double(a[i + 1]) * w0 + double(b[i + 1]) * w1);
        if (master > 1.0) {
            const double peak = std::max(std::fabs(l), std::fabs(r));
            // The gain drops at once to hold the louder channel at 0.891 (a peak of 2.0 gives
            // 0.4455), then recovers by about 1/4410 of the gap per pair, a time constant of a
            // tenth of a second. Both channels share it, which keeps the stereo balance.
            const double t = peak > 0.891 ? 0.891 / peak : 1.0;
            if (t < limiter_gain)
                limiter_gain = t;
            else
                limiter_gain += (t - limiter_gain) * 0.00022675736961451248;
            l *= limiter_gain;
            r *= limiter_gain;
        }
        for (double v : {l, r}) {
            const double s = std::clamp(v * 32768.0, -32768.0, 32767.0);  // NaN-safe below
            // s == s fails just for NaN, which clamp lets through and which becomes silence here.
            out.push_back(int16_t(s == s ? std::lround(s) : 0));
        }
    }
    a.erase(a.begin(), a.begin() + std::ptrdiff_t(m));
    b.erase(b.begin(), b.begin() + std::ptrdiff_t(m));
}

// ---- slot groups, registers ----

bool SoundBoard::group_of(int chip, int slot) const
{
    if (chip & 1) second_chip_ready();
    const std::vector<uint16_t>& r = ram[chip & 1];
    if (r.empty()) return false;
    // Each slot has 32 bytes from byte 0x400 of the chip's RAM; slot 3 starts at word 0x230.
    const size_t w = (0x400 + 32 * size_t(slot & 31)) / 2;
    // The first two words, read as one long word, must equal the slot's own register address on
    // the 68000's bus: 0x100060 for slot 3 of the first chip, 0x300060 for the second.
    return r[w] == (chip ? 0x0030 : 0x0010) && r[w + 1] == 32 * (slot & 31) && (r[w + 2] & 0xFF) >= 15;
}

uint16_t SoundBoard::reg_word(int chip, uint32_t reg)
{
    if (chip & 1) second_chip_ready();
    // reg is a word index, as Bus passes it, not a byte offset.
    return chips[chip & 1]->read(reg & 0x7FF);
}

// ---- diagnostics ----

void SoundBoard::write_log(uint32_t address, uint16_t data, uint16_t mem_mask)
{
    FILE* f = write_log_file();
    if (!f) return;
    const uint32_t o = address & 0xFFFE;
    if (o > 0x42F) return;
    // The mask tells which byte was written. The high byte is logged at the even offset and the
    // low one at the odd, so mask 0x00FF at 0x100400 shows as 0401.
    if (mem_mask == 0xFF00)
        std::fprintf(f, "%d b %04x %02x\n", int(run_count), unsigned(o), unsigned(data >> 8));
    else if (mem_mask == 0xFFFF)
        std::fprintf(f, "%d w %04x %04x\n", int(run_count), unsigned(o), unsigned(data));
    else
        std::fprintf(f, "%d b %04x %02x\n", int(run_count), unsigned(o | 1), unsigned(data & 0xFF));
}

void SoundBoard::log_key_on(int chip, const sndp_device::key_on& k)
{
    FILE* f = keyon_log_file();
    if (!f) return;
    second_chip_ready();
    // Reads the RAMs directly, so logging does not disturb chip registers; an address elsewhere
    // shows as 0.
    auto mem = [this](uint32_t a) -> unsigned {
        a &= 0xFFFFFE;
        if (a <= 0xFFFFF) return ram[0][a >> 1];
        if ((a >> 20) == 2) return ram[1][(a & 0xFFFFE) >> 1];
        return 0;
    };
    const m68000_device& c = *cpu;
    std::fprintf(f,
                 "%d %d %2d pc %06x a0 %06x a1 %06x a2 %06x a3 %06x a4 %06x a5 %06x a6 %06x d0 %08x d1 %08x d2 %08x "
                 "d3 %08x [a0] %04x %04x [a1] %04x [a2] %04x [a3] %04x sa %06x\n",
                 int(run_count), chip, k.slot, unsigned(c.current_pc()), unsigned(c.a(0)), unsigned(c.a(1)),
                 unsigned(c.a(2)), unsigned(c.a(3)), unsigned(c.a(4)), unsigned(c.a(5)), unsigned(c.a(6)),
                 unsigned(c.d(0)), unsigned(c.d(1)), unsigned(c.d(2)), unsigned(c.d(3)), mem(c.a(0)), mem(c.a(0) + 2),
                 mem(c.a(1)), mem(c.a(2)), mem(c.a(3)), unsigned(k.sa));
    std::fputs("   stack", f);
    const uint32_t sp = c.ssp();
    // Looks through 24 stack words for likely return addresses into the program ROM at 0x600000: a
    // word ending in 60 followed by 1234 prints as 601234. Plain data can match too.
    for (uint32_t i = 0; i <= 46; i += 2)
        if ((mem(sp + i) & 0xFF) == 0x60) std::fprintf(f, " +%u:%06x", unsigned(i), mem(sp + i + 2) | 0x600000u);
    std::fputc('\n', f);
    for (int reg : {4, 6}) {
        std::fprintf(f, "   a%d", reg);
        for (uint32_t i = 0; i < 16; ++i) std::fprintf(f, " %04x", mem(c.a(reg) + 2 * i));
        std::fputc('\n', f);
    }
}
