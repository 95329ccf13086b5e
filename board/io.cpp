// Inputs, EEPROM pins, the system registers, the real-time clock and the PCI
// configuration mechanism.
#include <ctime>

#include "board/halden.h"

namespace hdn {

uint8_t Halden::read_inputs(uint32_t offset)
{
    // Inputs are active low: a pressed control reads 0.
    auto bit = [&](Controls::Input k, int player, int pos) {
        // Two bytes per control, one for each player: KICK is 9, so player 1's is byte 19. With
        // only that pressed, player_byte(1) gives 0xFD.
        return uint8_t(controls.bytes[2 * k + player] ? 0 : 1 << pos);
    };
    auto player_byte = [&](int p) {
        return uint8_t(bit(Controls::PUNCH, p, 0) | bit(Controls::KICK, p, 1) | bit(Controls::GUARD, p, 2) |
                       bit(Controls::ESCAPE, p, 3) | bit(Controls::DOWN, p, 4) | bit(Controls::UP, p, 5) |
                       bit(Controls::RIGHT, p, 6) | bit(Controls::LEFT, p, 7));
    };
    switch (offset) {
    case 0x00:
        return io_select;
    case 0x04:
        // One port shows two sets of inputs, chosen by bit 0 of the last write to offset 0x00. In
        // this set bit 5 is the EEPROM's output; with nothing pressed and that output low, the
        // port reads 0xDF.
        if (io_select & 1)
            return uint8_t(0x1F | (eeprom.read() ? 0x20 : 0) | bit(Controls::SERVICE, 1, 6) |
                           bit(Controls::TEST, 1, 7));
        return uint8_t(bit(Controls::COIN, 0, 0) | bit(Controls::COIN, 1, 1) | bit(Controls::TEST, 0, 2) |
                       bit(Controls::SERVICE, 0, 3) | bit(Controls::START, 0, 4) | bit(Controls::START, 1, 5) |
                       0xC0);
    case 0x08:
        return player_byte(0);
    case 0x0C:
        return player_byte(1);
    case 0x10:
        return io_reg10;
    case 0x14:
        return io_reg14;
    case 0x18:
        return debug_mode ? 0x3F : 0x7F;
    case 0x2C:
        return io_status;
    case 0x30:
        return io_data;
    case 0x34:
        return 0x00;
    case 0x3C:
        // The read itself advances the counter, so a host-side look at this offset would change
        // the board's state.
        ++io_count;
        return 0x00;
    default:
        return 0xFF;
    }
}

void Halden::write_inputs(uint32_t offset, uint8_t v)
{
    switch (offset) {
    case 0x00:
        // One byte serves two purposes: bits 5 to 7 drive the EEPROM pins, while bit 0, kept in
        // io_select, picks what offset 0x04 shows.
        eeprom.write((v >> 6) & 1, (v >> 7) & 1, (v >> 5) & 1);
        io_select = v;
        return;
    case 0x10:
        io_reg10 = v;
        return;
    case 0x14:
        io_reg14 = v;
        return;
    case 0x24:
        // 0x87 clears status and data, 0x00 copies the data byte to the latch, and other values
        // are ignored.
        if (v == 0x87)
            io_status = io_data = 0;
        else if (v == 0x00)
            io_latch = io_data;
        return;
    case 0x28:
        io_data = v;
        return;
    case 0x3C:
        io_count = v & 7;
        return;
    default:
        return;
    }
}

uint8_t Halden::read_sysreg(uint32_t offset)
{
    switch (offset) {
    case 0x08:
        return crom_bank;
    case 0x10:
        return uint8_t(jtag.tdo ? 0x20 : 0);
    case 0x14:
        return uint8_t(irq.mask);
    case 0x18:
        // Requests from 0x100 up do not fit in this byte, so the guest cannot see them here.
        return uint8_t(irq.pending & 0xFF);
    default:
        return 0xFF;
    }
}

void Halden::write_sysreg(uint32_t offset, uint8_t v)
{
    switch (offset) {
    case 0x08:
        set_crom_bank(v);
        return;
    case 0x0C:
        // The clock is bit 6, TMS bit 2, TDI bit 5 and TRST bit 7. TDO changes on a falling clock,
        // so the guest finds a new bit at offset 0x10 after writing bit 6 low.
        jtag.write(v & 0x40, v & 0x04, v & 0x20, v & 0x80);
        return;
    case 0x14:
        irq.mask = v;
        return;
    case 0x18:
        // A set bit clears its request. The byte reaches bits 0 to 7 only, so requests from 0x100
        // up stay pending.
        irq.deassert(v);
        return;
    default:
        return;
    }
}

// Returns one decimal digit per call: at 47 seconds digit 0 is 7 and digit 1 is 4. A non-negative
// rtc_time is converted as UTC, which keeps the result independent of the host's time zone.
uint8_t Halden::read_rtc(uint32_t digit)
{
    std::tm t{};
    if (rtc_time < 0) {
        std::time_t now = std::time(nullptr);
        localtime_r(&now, &t);
    } else {
        std::time_t fixed = std::time_t(rtc_time);
        if (!gmtime_r(&fixed, &t))
            t = std::tm{};
    }
    // tm_mon counts from 0. tm_year counts from 1900, so 2024 is 124 and yields the digits 4 and 2
    // below.
    int month = t.tm_mon + 1;
    switch (digit) {
    case 0: return uint8_t(t.tm_sec % 10);
    case 1: return uint8_t((t.tm_sec / 10) & 7);
    case 2: return uint8_t(t.tm_min % 10);
    case 3: return uint8_t((t.tm_min / 10) & 7);
    case 4: return uint8_t(t.tm_hour % 10);
    case 5: return uint8_t((t.tm_hour / 10) & 7);
    case 6: return uint8_t(t.tm_mday % 10);
    case 7: return uint8_t((t.tm_mday / 10) & 3);
    case 8: return uint8_t(month % 10);
    case 9: return uint8_t((month / 10) & 1);
    case 10: return uint8_t(t.tm_year % 10);
    case 11: return uint8_t(((t.tm_year % 100) / 10) & 0xF);
    case 12: return uint8_t(t.tm_wday & 7);
    default: return 0;
    }
}

void Halden::pci_config_address(uint32_t v)
{
    // The address arrives byte-reversed: 0x10680080 becomes 0x80006810, which is bus 0, device 13,
    // function 0, register 0x10. The top bit is not kept.
    uint32_t w = __builtin_bswap32(v);
    pci_address.bus = (w >> 16) & 0xFF;
    pci_address.device = (w >> 11) & 0x1F;
    pci_address.function = (w >> 8) & 7;
    pci_address.reg = w & 0xFF;
}

namespace {
uint32_t id_read(uint32_t width, uint32_t byte_offset, uint32_t reg, uint32_t r)
{
    if (width == 8 || (reg & 0xF0))
        return 0;
    if (width == 32)
        return r;
    // Offset 0 takes the upper half and offset 2 the lower: 0xDB11C316 reads as 0xDB11, then
    // 0xC316.
    return (r >> (16 - 8 * (byte_offset & 2))) & 0xFFFF;
}
}  // namespace

uint32_t Halden::pci_config_read(uint32_t width, uint32_t byte_offset)
{
    uint32_t reg = pci_address.reg;
    // The device number alone picks the target; bus and function are stored but not compared.
    switch (pci_address.device) {
    case 0: {
        // Bytes past offset 0xFF wrap to the start of the 256-byte space.
        uint32_t i = reg + byte_offset;
        auto b = [&](uint32_t k) { return uint32_t(pci_config[(i + k) & 0xFF]); };
        if (width == 8)
            return b(0);
        if (width == 16)
            return b(0) << 8 | b(1);
        return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
    }
    case 13:
        return id_read(width, byte_offset, reg, 0xDB11C316);
    case 14:
        return id_read(width, byte_offset, reg, 0x00100100);
    case 16:
        return width == 32 && reg < 0x10 ? 0x182711DB : 0;
    default:
        return 0;
    }
}

void Halden::pci_config_write(uint32_t width, uint32_t byte_offset, uint32_t v)
{
    uint32_t reg = pci_address.reg;
    switch (pci_address.device) {
    case 0: {
        uint32_t i = reg + byte_offset;
        // Stores the most significant byte first, matching the order pci_config_read assembles: a
        // 16-bit 0x1234 at 0xFF puts 0x12 there and 0x34 at 0x00.
        auto put = [&](uint32_t k, uint32_t b) { pci_config[(i + k) & 0xFF] = uint8_t(b); };
        if (width == 8) {
            put(0, v);
        } else if (width == 16) {
            put(0, v >> 8);
            put(1, v);
        } else {
            put(0, v >> 24);
            put(1, v >> 16);
            put(2, v >> 8);
            put(3, v);
        }
        return;
    }
    case 14:
        // Keeps the low byte of the value, which is the top byte of a byte-reversed base:
        // 0xC0000000 arrives as 0x000000C0 and makes scsi_mapped true.
        if ((reg & 0xF0) == 0x10)
            scsi.pci_base = uint8_t(v);
        return;
    default:
        return;
    }
}

bool Halden::scsi_mapped() const
{
    return scsi.pci_base == 0xC0;
}

}  // namespace hdn
