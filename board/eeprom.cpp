/*
 * Models the chip pin by pin: the caller drives the inputs through write and samples data-out
 * through read. A rising clock edge shifts one bit into in_shift until a command matches; a read
 * command then makes the same edges send stored words instead. Lowering chip select ends either
 * mode and clears in_shift, which the next command needs to be recognised.
 */
#include "board/eeprom.h"

namespace hdn {

Eeprom::Eeprom()
{
    for (uint16_t& w : words)
        w = 0xFFFF;
}

void Eeprom::reset()
{
    command = true;
    locked = true;
    out_shift = in_shift = address = 0;
    busy = 0;
    cs = 0;
}

void Eeprom::load_word()
{
    // Reversed over 16 bits so that the word's top bit goes out first.
    uint32_t w = words[address & 0x3F], r = 0;
    // Word 0x8000 becomes 1, so its top bit is the first one shifted out.
    for (int i = 0; i < 16; ++i)
        r |= ((w >> i) & 1) << (15 - i);
    out_shift = r;
}

void Eeprom::write(uint32_t new_cs, uint32_t new_clk, uint32_t new_din)
{
    uint32_t prev_clk = clk;
    cs = new_cs ? 1 : 0;
    clk = new_clk ? 1 : 0;
    din = new_din ? 1 : 0;
    if (!cs) {
        in_shift = 0;
        command = true;
        // In command mode, the next five polls through read return 0 and later ones 1.
        busy = 5;
        return;
    }
    if (prev_clk || !clk)
        return;
    if (command) {
        uint32_t p = in_shift, s = 2 * p + din;
        in_shift = s;
        if ((s & ~0x3Fu) == 0x180) {  // 1 10 aaaaaa: read
            address = s & 0x3F;
            load_word();
            out_count = 0;
            command = false;
        } else if (s == 0x10) {  // 1 00 00: write disable
            locked = true;
        } else if (s == 0x13) {  // 1 00 11: write enable
            locked = false;
        } else if ((p & 0x7FE00000) == 0x00A00000) {  // 1 01 aaaaaa + 16 data bits: write
            // The match falls on the 25th bit: p ends with 15 data bits, so the address starts at
            // bit 15, and the low 16 bits of s are the whole word.
            if (!locked)
                words[(p >> 15) & 0x3F] = uint16_t(s);
            dout = 1;
        } else if ((p & 0x7FF80000) == 0x00880000) {  // 1 00 01 xxxx + 16 data bits: write all
            if (!locked)
                for (uint16_t& w : words)
                    w = uint16_t(s);
            dout = 1;
        } else if ((s & ~0x3Fu) == 0x1C0) {  // 1 11 aaaaaa: erase
            if (!locked)
                words[s & 0x3F] = 0xFFFF;
            dout = 1;
        } else if ((p & 0x7FFFFFF8) == 0x90) {  // 1 00 10 xxxx: erase all
            if (!locked)
                for (uint16_t& w : words)
                    w = 0xFFFF;
            dout = 1;
        }
        return;
    }
    dout = out_shift & 1;
    out_shift >>= 1;
    if (++out_count == 16) {
        // Address 63 wraps to 0, so one read command can stream the whole array.
        address = (address + 1) & 0x3F;
        load_word();
        out_count = 0;
    }
}

uint32_t Eeprom::read()
{
    if (command) {
        if (busy > 0) {
            --busy;
            return 0;
        }
        return 1;
    }
    return dout;
}

}  // namespace hdn
