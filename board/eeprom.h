// The board's 64 x 16-bit serial EEPROM (chip select, clock, data in, data
// out; 6-bit addresses, commands sent most significant bit first).
#pragma once
#include <cstdint>

namespace hdn {

struct Eeprom {
    uint16_t words[64];   // the stored words as the serial protocol sends them
    uint32_t cs = 0, clk = 0, din = 0, dout = 0;
    uint32_t out_shift = 0;  // read data; bit 0 goes out next
    uint32_t in_shift = 0;   // command bits, the first received highest
    uint32_t out_count = 0;  // bits of the current word sent
    bool command = true;     // receiving a command (false: sending read data)
    uint32_t address = 0;
    int32_t busy = 0;        // ready polls that still read busy
    bool locked = true;      // writes disabled until the enable command

    Eeprom();
    void reset();  // serial state only; the words stay
    void write(uint32_t cs, uint32_t clk, uint32_t din);
    uint32_t read();  // the data-out pin (busy/ready while receiving)

private:
    void load_word();
};

}  // namespace hdn
