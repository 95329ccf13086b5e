#include "board/scsi.h"

#include "board/halden.h"

namespace hdn {
namespace {
uint8_t byte_of(uint32_t v, uint32_t n) { return uint8_t(v >> (8 * n)); }
// n must be 0 to 3. Setting byte 1 of 0x11223344 to 0xAA gives 0x1122AA44.
void set_byte(uint32_t& v, uint32_t n, uint8_t b) { v = (v & ~(0xFFu << (8 * n))) | uint32_t(b) << (8 * n); }
}  // namespace

// Leaves `board`, `pci_base` and `running` as they are.
void Scsi::reset()
{
    for (uint8_t& r : regs)
        r = 0;
    regs[0x00] = 0xC0;
    regs[0x0C] = 0x80;
    regs[0x0F] = 0x02;
    regs[0x18] = 0xFF;
    regs[0x19] = 0xF0;
    regs[0x1A] = 0x01;
    regs[0x46] = 0x60;
    regs[0x47] = 0x0F;
    regs[0x4C] = 0x03;
    temp = dsp = dsps = dbc = 0;
    dcmd = dcntl = dmode = dien = istat = 0;
    dstat = 0x80;
    halted = false;
}

uint8_t Scsi::read(uint32_t reg)
{
    if (reg >= 0x60)
        return 0;
    switch (reg) {
    // Reading acknowledges: the caller gets the status from before the bits are cleared.
    case 0x0C: {
        uint8_t v = dstat;
        istat &= ~0x01;
        dstat &= ~0x08;
        if (board)
            board->irq.deassert(0x100);
        return v;
    }
    case 0x14:
        return istat;
    case 0x1C: case 0x1D: case 0x1E: case 0x1F:
        return byte_of(temp, reg - 0x1C);
    case 0x24: case 0x25: case 0x26:
        return byte_of(dbc, reg - 0x24);
    case 0x27:
        return dcmd;
    case 0x2C: case 0x2D: case 0x2E: case 0x2F:
        return byte_of(dsp, reg - 0x2C);
    case 0x30: case 0x31: case 0x32: case 0x33:
        return byte_of(dsps, reg - 0x30);
    case 0x38:
        return dmode;
    case 0x39:
        return dien;
    case 0x3B:
        return dcntl;
    default:
        return regs[reg];
    }
}

void Scsi::write(uint32_t reg, uint8_t v)
{
    if (reg >= 0x60)
        return;
    regs[reg] = v;
    switch (reg) {
    case 0x14:
        istat = v;
        return;
    case 0x1C: case 0x1D: case 0x1E: case 0x1F:
        set_byte(temp, reg - 0x1C, v);
        return;
    case 0x24: case 0x25: case 0x26:
        set_byte(dbc, reg - 0x24, v);
        return;
    case 0x27:
        dcmd = v;
        return;
    case 0x2C: case 0x2D: case 0x2E:
        set_byte(dsp, reg - 0x2C, v);
        return;
    // The top byte starts the script, so the three lower bytes must be written first. With bit 0
    // of `dmode` set, the start waits for a write to `dcntl`.
    case 0x2F:
        set_byte(dsp, 3, v);
        halted = false;
        if (!(dmode & 1) && !running)
            run(false);
        return;
    case 0x30: case 0x31: case 0x32: case 0x33:
        set_byte(dsps, reg - 0x30, v);
        return;
    case 0x38:
        dmode = v;
        return;
    case 0x39:
        dien = v;
        return;
    case 0x3B:
        dcntl = v;
        if ((v & 0x14) == 0x14) {
            if (!running)
                run(true);
        } else if (v & 0x04) {
            if (!running)
                run(false);
        }
        return;
    default:
        return;
    }
}

uint32_t Scsi::fetch(uint32_t offset)
{
    // Script words are little-endian in memory, so the value from `read32` is swapped.
    return __builtin_bswap32(board->read32(dsp + offset));
}

bool Scsi::exec()
{
    uint32_t w0 = fetch(0);
    dbc = w0 & 0xFFFFFF;
    dcmd = uint8_t(w0 >> 24);
    dsps = fetch(4);
    if (dcmd >= 0xC0 && dcmd <= 0xDF) {  // memory move
        temp = fetch(8);
        uint32_t src = dsps, dst = temp;
        // The frame's engine budget (see Halden::engine_words_left) bounds
        // the words; a move past it stops there.
        for (uint32_t n = dbc / 4; n > 0 && board->take_engine_word(); --n, src += 4, dst += 4)
            board->write32(dst, board->read32(src));
        // The odd bytes after the whole words: a count of 10 is two words and two bytes.
        for (uint32_t n = dbc % 4; n > 0; --n, ++src, ++dst)
            board->write8(dst, board->read8(src));
        dbc = 0;
        dsps = src;
        temp = dst;
        // A memory move is three words long.
        dsp += 12;
        return true;
    }
    if (dcmd >= 0x98 && dcmd <= 0x9F) {  // interrupt
        halted = true;
        istat |= 0x01;
        dstat |= 0x04;
        if (dien & 0x04)
            board->irq.assert_(0x100);
        return !(dbc & 0x100000);
    }
    // Any other instruction ends the run with `dsp` still pointing at it.
    return false;
}

void Scsi::run_once(bool step)
{
    if (step) {
        exec();
        istat |= 0x01;
        dstat |= 0x08;
        if (dien & 0x08)
            board->irq.assert_(0x100);
        return;
    }
    // Bounds the work one register write can cause.
    for (int i = 0; i < 100; ++i) {
        if (halted || !exec())
            break;
    }
}

void Scsi::run(bool step)
{
    // A move may write to these very registers through the memory map; the guard keeps that from
    // starting a nested run.
    if (running || !board)
        return;
    running = true;
    run_once(step);
    running = false;
}

}  // namespace hdn
