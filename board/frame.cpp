// Frame timing: 424 lines a frame at 57.52416 frames a second, the 40 lines
// of vertical blank run as one block at the frame's start and the 384 visible
// lines one at a time; reset and power-on.
#include <algorithm>
#include <cstring>

#include "board/halden.h"

namespace hdn {

uint32_t Halden::line_cycles(int32_t clock_hz)
{
    // Both divisions truncate: 33,333,333 Hz gives 579,466 cycles a frame and 1,366 a line, and
    // the 282 left over are not run.
    float per_frame = float(clock_hz) / 57.52416f;
    return uint32_t(per_frame) / 424;
}

void Halden::run_cpu(int32_t cycles)
{
    cpu.execute(cycles);
    if (on_cycles)
        on_cycles();
}

void Halden::run_frame()
{
    run_frame_start();
    run_frame_end();
}

void Halden::run_frame_start()
{
    if (!loaded())
        return;
    engine_words_left = ENGINE_WORDS_PER_FRAME;
    if (debug_mode && profile->debug_addr)
        write32(profile->debug_addr, read32(profile->debug_addr) | 0x200000);
    cpu.tick_period = 2 * cpu.clock_mult;
    if (frame_done) {
        render_phase_seen = render_phase;
        // Writes held back during the last frame land before the FIFO is drained below, and
        // stamping marks each touched page of 1,024 entries as changed.
        for (const DeferredWrite& d : deferred_high) {
            culling_ram_high[d.index] = d.value;
            culling_high_pages.stamps[d.index / 1024] = stamp;
        }
        for (const DeferredWrite& d : deferred_polygon) {
            polygon_ram[d.index] = d.value;
            polygon_pages.stamps[d.index / 1024] = stamp;
        }
        deferred_high.clear();
        deferred_polygon.clear();
        if (flush_pending)
            drain_fifo();
        const int32_t L = int32_t(line_cycles(cpu.clock_hz));
        int32_t budget = 40 * L;
        // The game's line-383 handler runs here until it acknowledges.
        while ((irq.mask & 0x02) && (irq.pending & 0x02) && budget > 1000) {
            run_cpu(1000);
            // Charging each slice to the blank's budget bounds the wait when the handler does not
            // acknowledge.
            budget -= 1000;
        }
        // Each sound slice lets the game's sound handler send one more byte.
        for (int slice = 0; slice < 129 && (sound_control & 0x20); ++slice) {
            if (!(irq.mask & 0x40))
                break;
            irq.assert_(0x40);
            run_cpu(1000);
            budget -= 1000;
        }
        // The sound slices are not checked against the budget: 54,640 cycles less 129 slices
        // leaves -74,360, and then nothing more runs here.
        if (budget > 0)
            cpu.execute(budget);
        if (on_cycles)
            on_cycles();
        irq.assert_(0x0D);
    }
    // Latched once for both halves of the frame; a later write to the register moves the phase
    // flip only from the next frame.
    phase_line = tile_regs[2];
    run_lines(0, 192);
}

void Halden::run_frame_end()
{
    if (!loaded())
        return;
    run_lines(192, 384);
    frame_done = true;
    frame_count += 1;
}

void Halden::run_lines(uint32_t first, uint32_t end)
{
    if (!loaded())
        return;
    const int32_t L = int32_t(line_cycles(cpu.clock_hz));
    const uint32_t phase = phase_line;
    for (uint32_t n = first; n < end; ++n) {
        // A phase line of 384 or more matches no line, so that frame has no flip. A flush still
        // pending here is dropped; one requested later waits for the next blank.
        if (n == phase) {
            render_phase ^= 1;
            flush_pending = 0;
        }
        if (n == 383)
            irq.assert_(0x02);
        // The release store publishes the earlier lines' memory writes to a thread that loads the
        // counter with acquire. The count runs on across frames.
        __atomic_store_n(&tile_line, tile_line + 1, __ATOMIC_RELEASE);
        if (on_line)
            on_line(n);
        run_cpu(L);
    }
}

void Halden::pci_reset()
{
    std::memset(pci_config, 0, sizeof pci_config);
    static constexpr uint8_t INIT[][2] = {
        {0x00, 0x57}, {0x01, 0x10}, {0x02, 0x01}, {0x04, 0x06}, {0x06, 0x80}, {0x0A, 0x06},
        {0xA9, 0xFF}, {0xAA, 0x10}, {0xAC, 0x0C}, {0xAE, 0x0C}, {0xAF, 0x06}, {0xBB, 0x04},
        {0xF0, 0x02}, {0xF1, 0xFF}, {0xF6, 0x03}, {0xFC, 0x10},
    };
    // Each pair is an offset and its value; offsets not listed stay zero from the memset.
    for (const auto& b : INIT)
        pci_config[b[0]] = b[1];
    pci_address = {};
}

void Halden::reset()
{
    if (!loaded())
        return;
    std::fill(ram.begin(), ram.end(), 0);
    crom_bank = 0xFF;
    crom_window = crom.data();
    sound_control = 0;
    io_select = io_status = io_data = io_count = 0;
    cpu.reset();
    if (cpu.recompiler)
        cpu.recompiler->recount();
    irq.mask = irq.pending = 0;
    pci_reset();
    scsi.reset();
    eeprom.reset();
    std::fill(tile_ram.begin(), tile_ram.end(), 0);
    // The tile worker is told; the page stamps stay as they are (the new
    // generation makes every earlier state foreign to the save states).
    for (uint32_t page = 0; page < TILE_PAGES; ++page)
        tile_page_written(page);
    std::memset(tile_regs, 0, sizeof tile_regs);
    std::fill(culling_ram.begin(), culling_ram.end(), 0);
    std::fill(culling_ram_high.begin(), culling_ram_high.end(), 0);
    std::fill(polygon_ram.begin(), polygon_ram.end(), 0);
    std::fill(texture_ram.begin(), texture_ram.end(), 0);
    upload_fifo.clear();
    generation += 1;
    tex_uploads.clear();
    // One rectangle over the full 2048 x 2048 area replaces the queued uploads, since all of
    // texture RAM has just changed.
    tex_uploads.push_back({0, 0, 2048, 2048});
    flush_pending = 0;
    deferred_high.clear();
    deferred_polygon.clear();
    std::memset(r3d_regs, 0, sizeof r3d_regs);
    render_phase = render_phase_seen = 0;
    dma_src = dma_dst = dma_count = dma_result = 0;
    dma_status = dma_control = 0;
    engine_words_left = ENGINE_WORDS_PER_FRAME;
    jtag.reset();
    frame_done = false;
    frame_count = 0;
}

void Halden::power_on()
{
    if (!loaded())
        return;
    cpu.cold_start();
    Eeprom fresh;
    // The stored words survive power-on; the rest of the chip's state comes from the fresh object.
    std::memcpy(fresh.words, eeprom.words, sizeof fresh.words);
    eeprom = fresh;
    jtag = Jtag();
    scsi = Scsi();
    // The assignment above replaced the whole object, so the back pointer is set again before
    // reset() reaches scsi.
    scsi.board = this;
    std::fill(aux_ram.begin(), aux_ram.end(), 0);
    flush_count = 0;
    io_latch = io_reg10 = io_reg14 = 0;
    phase_line = 0;
    midi_queue.clear();
    controls = Controls();
    // Comes last: the steps above cover state that reset() leaves alone, such as aux RAM, the MIDI
    // queue and the controls.
    reset();
}

}  // namespace hdn
