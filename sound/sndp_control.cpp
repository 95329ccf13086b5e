// The sound chip's control side: common registers, timers A/B/C, the
// interrupt controller, DMA, the MIDI port and the monitor register.
#include <cstdio>
#include <cstdlib>

#include "sound/sndp.h"
#include "sound/mame_log.h"

namespace {

// Common register numbers (word index from 0x400).
enum : int {
    MIDI_IN = 2,   // status (high byte) and the next input byte
    MIDI_OUT = 3,  // MOBUF: queue an output byte
    MONITOR = 4,   // MSLC on write; CA, SGC, EG of that slot on read
    DMEA_LO = 9,
    DMEA_HI = 10,  // DMEA bits 19-16 and DRGA
    DMA_CTL = 11,  // DGATE, DDIR, DEXE, DTLG
    TIMER_A = 12,  // TACTL and TIMA; B and C follow
    SCIEB = 15,    // 68000 interrupt enables
    SCIPD = 16,    // 68000 pending sources
    SCIRE = 17,    // 68000 interrupt reset
    SCILV0 = 18,   // three bit planes of each source's level
    MCIEB = 21,
    MCIPD = 22,
    MCIRE = 23,
};

// Interrupt source bits of SCIEB/SCIPD.
constexpr uint16_t SRC_MIDI = 0x08;
constexpr uint16_t SRC_DMA = 0x10;
constexpr uint16_t SRC_REQUEST = 0x20;  // raised by the 68000 itself
constexpr uint16_t SRC_TIMER_A = 0x40;
constexpr uint16_t SRC_TIMER_BC = 0x180;

constexpr sndp_device::attoseconds MIDI_HALF_BIT = 16000000000000ull;  // 16 microseconds

}  // namespace

void sndp_device::common_write(int r, uint16_t data)
{
    switch (r) {
    case 0:
        common[0] = data;
        mvol_gain = float(data & 0xF) / 15.0f;
        dac18b = data & 0x100;
        break;
    case 1:
        common[1] = data;
        dsp.RBL = 8192 << ((data >> 7) & 3);
        dsp.RBP = data & 0x3F;
        break;
    case MIDI_OUT:
        common[r] = data;
        midi_out(uint8_t(data));
        break;
    case MONITOR:
        common[r] = data;
        mslc = (data >> 11) & 0x1F;
        break;
    case DMEA_LO:
    case DMEA_HI:
    case DMA_CTL:
        common[r] = data;
        dmea = (uint32_t(common[DMEA_HI] >> 12) << 16) | (common[DMEA_LO] & 0xFFFEu);
        drga = common[DMEA_HI] & 0xFFEu;
        dtlg = common[DMA_CTL] & 0xFFEu;
        dgate = common[DMA_CTL] & 0x4000;
        ddir = common[DMA_CTL] & 0x2000;
        if (r == DMA_CTL && (data & 0x1000)) run_dma();
        break;
    case TIMER_A:
    case TIMER_A + 1:
    case TIMER_A + 2:
        common[r] = data;
        if (h.irq) arm_timer(r - TIMER_A, data);
        break;
    case SCIEB:
        common[r] = data;
        if (h.irq) check_pending_irq();
        break;
    case SCIPD:
        common[r] |= data & SRC_REQUEST;
        if (h.irq && (common[SCIEB] & common[SCIPD] & SRC_REQUEST)) check_pending_irq();
        break;
    case SCIRE:
        common[r] = data;
        if (!h.irq) break;
        common[SCIPD] &= ~data;
        if (data & SRC_TIMER_A) h.irq(lv_timer_a, 0);
        if (data & SRC_TIMER_BC) h.irq(lv_timer_bc, 0);
        if (data & SRC_REQUEST) {
            common[SCIPD] &= ~SRC_REQUEST;
            h.irq(lv_request, 0);
        }
        if (data & SRC_MIDI) h.irq(lv_midi, 0);
        check_pending_irq();
        // An expired timer pends again at once, without a new evaluation.
        for (int t = 0; t < 3; ++t)
            if (timer_count[t] == 0xFFFF) common[SCIPD] |= uint16_t(SRC_TIMER_A << t);
        break;
    case SCILV0:
    case SCILV0 + 1:
    case SCILV0 + 2:
        common[r] = data;
        update_levels();
        break;
    case MCIEB:
        common[r] = data;
        mcieb = data;
        break;
    case MCIPD:
        common[r] = data;
        if (data & 0x20) mcipd |= 0x20;
        break;
    case MCIRE:
        common[r] |= data & 0x20;
        mcipd &= ~common[r];
        break;
    default:
        common[r] = data;
        break;
    }
}

// ---- timers ----

sndp_device::attoseconds sndp_device::samples_to_atto(uint64_t ticks) const
{
    return attoseconds(ticks / clock) * ATTO_PER_SECOND + attoseconds(ticks % clock) * (ATTO_PER_SECOND / clock);
}

void sndp_device::arm_timer(int t, uint16_t word)
{
    const int ctl = (word >> 8) & 7;
    timer_prescale[t] = 1u << ctl;
    timer_count[t] = (uint32_t(word) << 8) & 0xFFFF;
    const uint32_t tim = word & 0xFF;
    if (tim == 0xFF) return;
    const uint64_t samples = (uint64_t(255 - tim) << ctl) + 1;
    if (h.set_timer) h.set_timer(t, samples_to_atto(512 * samples), 0);
}

void sndp_device::timer_fired(int timer)
{
    if (timer == 3) {
        rx_clock();
        return;
    }
    if (timer == 4) {
        tx_clock();
        return;
    }
    if (timer < 0 || timer > 2) return;
    timer_count[timer] = 0xFFFF;
    common[SCIPD] |= uint16_t(SRC_TIMER_A << timer);
    common[TIMER_A + timer] |= 0xFF;
    if (h.irq) check_pending_irq();
    if (timer == 0) mcipd |= 0x40;
}

// ---- interrupts ----

void sndp_device::check_pending_irq()
{
    if (mi_w != mi_r) common[SCIPD] |= SRC_MIDI;
    if (common[SCIPD] == 0) return;
    const uint16_t en = common[SCIEB] & common[SCIPD];
    if (en & SRC_REQUEST)
        h.irq(lv_request, 1);
    else if (en & SRC_TIMER_A)
        h.irq(lv_timer_a, 1);
    else if (en & SRC_TIMER_BC)
        h.irq(lv_timer_bc, 1);
    else if (en & SRC_MIDI)
        h.irq(lv_midi, 1);
    else
        h.irq(0, 0);
}

void sndp_device::update_levels()
{
    auto level = [this](int n) {
        return ((common[SCILV0] >> n) & 1) | (((common[SCILV0 + 1] >> n) & 1) << 1) |
               (((common[SCILV0 + 2] >> n) & 1) << 2);
    };
    lv_timer_a = level(6);
    lv_timer_bc = level(7);
    lv_midi = level(3);
    lv_request = level(5);
    lv_dma = level(4);
}

// ---- DMA ----

void sndp_device::run_dma()
{
    // A transfer that writes DEXE again would start itself over and over;
    // only the outer one runs.
    if (in_dma) return;
    in_dma = true;
    mame_log("SNDP: DMA transfer START\nDMEA: %04x DRGA: %04x DTLG: %04x\nDGATE: %d  DDIR: %d\n", unsigned(dmea),
              unsigned(drga), unsigned(dtlg), int(dgate), int(ddir));
    const uint32_t words = dtlg / 2;
    auto ram_word = [this](uint32_t a) -> uint16_t* {
        a &= 0xFFFFE;
        return a + 1 < ram_bytes ? &ram[a >> 1] : nullptr;
    };
    if (ddir) {
        if (dgate) {
            // Gated: the memory is cleared a word (two bytes) at a time.
            for (uint32_t i = 0; i < words; ++i)
                if (uint16_t* p = ram_word(dmea + 2 * i)) *p = 0;
            dmea += 2 * words;
        } else {
            for (uint32_t i = 0; i < words; ++i) {
                const uint16_t v = reg_read(drga);
                if (uint16_t* p = ram_word(dmea)) *p = v;
                dmea += 2;
                drga += 2;
            }
        }
    } else {
        const uint16_t saved[3] = {common[DMEA_LO], common[DMEA_HI], common[DMA_CTL]};
        for (uint32_t i = 0; i < words; ++i) {
            uint16_t v = 0;
            if (!dgate) {
                if (uint16_t* p = ram_word(dmea)) v = *p;
                dmea += 2;
            }
            if (drga < 0x1000) reg_write(drga, v);
            drga += 2;
        }
        common[DMEA_LO] = saved[0];
        common[DMEA_HI] = saved[1];
        common[DMA_CTL] = saved[2];
    }
    common[DMA_CTL] &= ~0x1000;
    if ((common[SCIEB] & SRC_DMA) && h.irq) h.irq(lv_dma, 2);
    in_dma = false;
}

// ---- MIDI ----

void sndp_device::midi_in_byte(uint8_t byte)
{
    if (std::getenv("KX2_SND_LOG")) std::fprintf(stderr, "SNDP MIDI in %02x\n", unsigned(byte));
    mi_fifo[mi_w] = byte;
    mi_w = (mi_w + 1) & 31;
    if (h.irq) check_pending_irq();
}

uint16_t sndp_device::midi_read()
{
    const uint16_t value = uint16_t((common[MIDI_IN] & 0xFF00) | mi_fifo[mi_r]);
    mame_log("Read %x from SNDP MIDI\n", unsigned(value));
    if (mi_r != mi_w) mi_r = (mi_r + 1) & 31;
    if (mi_r == mi_w) {
        if (h.irq) h.irq(lv_midi, 0);
        common[SCIPD] &= ~SRC_MIDI;
    }
    common[MIDI_IN] = value;
    return value;
}

void sndp_device::midi_out(uint8_t b)
{
    const bool idle = mo_r == mo_w;
    mo_fifo[mo_w] = b;
    mo_w = (mo_w + 1) & 31;
    if (idle) tx_start();
}

// Each byte starts its own bit clock, so its start bit comes two ticks after
// it begins, whether it follows a stop bit or an idle line.
void sndp_device::tx_start()
{
    // 8N1: start bit 0, eight data bits from the lowest, stop bit 1.
    tx_frame = uint16_t(0x200 | (uint16_t(mo_fifo[mo_r]) << 1));
    tx_bits = 10;
    tx_half = false;
    if (h.set_timer) h.set_timer(4, MIDI_HALF_BIT, MIDI_HALF_BIT);
}

void sndp_device::tx_clock()
{
    if (tx_bits == 0) return;
    tx_half = !tx_half;
    if (tx_half) return;  // one bit every second tick of the 16 us clock
    if (h.midi_tx) h.midi_tx(tx_frame & 1);
    tx_frame >>= 1;
    if (--tx_bits) return;
    mo_r = (mo_r + 1) & 31;
    if (mo_r != mo_w)
        tx_start();
    else if (h.set_timer)
        h.set_timer(4, 0, 0);
}

void sndp_device::rx_w(int state)
{
    const bool line = state != 0;
    if (!rx_busy && rx_line && !line) {
        rx_busy = true;
        rx_half = false;
        rx_shift = 0;
        rx_bits = 0;
        if (h.set_timer) h.set_timer(3, 2 * MIDI_HALF_BIT, MIDI_HALF_BIT);
    }
    rx_line = line;
}

void sndp_device::rx_clock()
{
    if (!rx_busy) return;
    rx_half = !rx_half;
    if (rx_half) return;
    rx_shift = uint16_t(rx_shift | (uint16_t(rx_line) << rx_bits));
    if (++rx_bits < 9) return;
    if (h.set_timer) h.set_timer(3, 0, 0);
    rx_busy = false;
    midi_in_byte(uint8_t(rx_shift));
}

// ---- monitor ----

uint16_t sndp_device::monitor_value() const
{
    const Slot& s = slots[mslc];
    return uint16_t((((s.cur_addr >> 17) & 0x780) | ((uint32_t(s.eg.state) << 5) & 0x60) |
                     ((uint32_t(s.eg.volume) >> 21) & 0x1F)) ^
                    0x1F);
}
