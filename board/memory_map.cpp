// The guest memory map: the top address byte selects the area, and inside an
// area the bits it does not decode are ignored, so register windows repeat.
#include <cstring>

#include "board/guest_memory.h"
#include "board/halden.h"

namespace hdn {
namespace {

// Registers of the 3D and tile hardware hold their words in the opposite byte order to the CPU. A
// CPU store of 0x12345678 reaches them as 0x78563412, and a load swaps back, so the same call
// serves both directions.
uint32_t swap32(uint32_t v) { return __builtin_bswap32(v); }

// The tile worker draws from tile RAM while the CPU stores into it: every
// store here is atomic at its own width (the worker's reads are atomic
// words), so a line drawn during a store sees each byte before or after it
// and the two threads never race. The stores keep the guest's byte order.
void tile_store8(uint8_t* m, uint32_t off, uint8_t v) { __atomic_store_n(m + off, v, __ATOMIC_RELAXED); }
// The swap puts the high byte at the lower address on a little-endian host, matching how read16
// puts the bytes together. off must be even for the cast; write16 guarantees that by splitting odd
// addresses first.
void tile_store16(uint8_t* m, uint32_t off, uint16_t v)
{
    __atomic_store_n(reinterpret_cast<uint16_t*>(m + off), __builtin_bswap16(v), __ATOMIC_RELAXED);
}
// off must be a multiple of four here; write32 splits any other address before it gets this far.
void tile_store32(uint8_t* m, uint32_t off, uint32_t v)
{
    __atomic_store_n(reinterpret_cast<uint32_t*>(m + off), __builtin_bswap32(v), __ATOMIC_RELAXED);
}

// Callers test this before masking with 0x1FFFFF, since the mask alone would let addresses above
// the end through. The last address, 0xF111FFFF, gives index 0x11FFFF, so tile_ram needs at least
// 0x120000 bytes.
bool tile_ram_area(uint32_t a) { return a >= 0xF1000000 && a <= 0xF111FFFF; }
bool tile_reg_area(uint32_t a) { return a >= 0xF1180000 && a <= 0xF11800FF; }

}  // namespace

// Runs after each CPU store into RAM, once the new bytes are in place. The write methods split
// misaligned stores, so one store never leaves its aligned word and a single check covers it.
void Halden::ram_stored(uint32_t a)
{
    // One flag per 4 KB page: a store at 0x123456 marks page 0x123.
    cpu.ram_dirty[(a & 0x7FFFFF) >> 12] = 1;
    ppc::Dazurailer* rec = cpu.recompiler;
    // code_map has one entry per 4-byte word, so the address is rounded down: a store at 0x1003
    // looks up entry 0x400. The comparison with code_size has to come before the lookup, as it
    // bounds the index.
    uint32_t w = a & 0x7FFFFC;
    if (rec && w < rec->code_size && rec->code_map[w / 4])
        rec->code_written(w);
}

// ---- reads ----

uint8_t Halden::read8(uint32_t a)
{
    // Until the board has loaded, the memories may not be indexed; reads give all ones and writes
    // are dropped, at every width.
    if (!loaded())
        return 0xFF;
    if (a <= 0x7FFFFF)
        return guest8(ram.data(), a);
    switch (a >> 24) {
    case 0xC0:
        // The window at 0xC0 answers only while scsi_mapped() holds, whereas 0xC1 and 0xF9 reach
        // the same registers without that condition.
        return scsi_mapped() ? scsi.read(a & 0xFF) : 0xFF;
    case 0xC1:
    case 0xF9:
        return scsi.read(a & 0xFF);
    case 0xC2: {
        uint32_t r = a & 0xFF;
        // Only the status and control bytes can be read at this width; the other offsets of the
        // DMA window read as zero.
        return r == 0x0C ? dma_status : r == 0x0E ? dma_control : 0;
    }
    case 0xF0:
    case 0xFE:
        return io_read8(a);
    case 0xF1:
        return tile_ram_area(a) ? tile_ram[a & 0x1FFFFF] : 0xFF;
    case 0xFF:
        // The top 16 MB is split in half: the CROM window below 0xFF800000, the program ROM from
        // there up. Address 0xFFF00100 reads byte 0x700100 of the program ROM.
        return a < 0xFF800000 ? guest8(crom_window, a & 0x7FFFFF) : guest8(program_rom.data(), a & 0x7FFFFF);
    default:
        return 0xFF;
    }
}

uint16_t Halden::read16(uint32_t a)
{
    // An odd address becomes two byte reads, high byte first, so it follows the area rules of
    // read8 rather than the ones below.
    if (a & 1)
        return uint16_t(read8(a) << 8 | read8(a + 1));
    if (!loaded())
        return 0xFFFF;
    if (a <= 0x7FFFFF)
        return guest16(ram.data(), a);
    switch (a >> 24) {
    case 0xF0:
    case 0xFE:
        return io_read16(a);
    case 0xF1:
        if (tile_ram_area(a)) {
            uint32_t o = a & 0x1FFFFF;
            return uint16_t(tile_ram[o] << 8 | tile_ram[o + 1]);
        }
        return 0xFFFF;
    case 0xFF:
        return a < 0xFF800000 ? guest16(crom_window, a & 0x7FFFFE) : guest16(program_rom.data(), a & 0x7FFFFE);
    default:
        return 0xFFFF;
    }
}

uint32_t Halden::read32(uint32_t a)
{
    // The halves may split again: a read at 0x1001 asks for halfwords at 0x1001 and 0x1003, and
    // each of those becomes two bytes.
    if (a & 3)
        return uint32_t(read16(a)) << 16 | read16(a + 2);
    if (!loaded())
        return 0xFFFFFFFF;
    if (a <= 0x7FFFFF)
        return guest32(ram.data(), a);
    // The SCSI registers are one byte wide, so a word is four register reads, with the lowest
    // register in the top byte.
    auto scsi_word = [&] {
        uint32_t r = a & 0xFC;
        return uint32_t(scsi.read(r)) << 24 | scsi.read(r + 1) << 16 | scsi.read(r + 2) << 8 | scsi.read(r + 3);
    };
    switch (a >> 24) {
    case 0x84:
        return swap32(r3d_register(a & 0x3C));
    case 0xC0:
        return scsi_mapped() ? scsi_word() : 0xFFFFFFFF;
    case 0xC1:
    case 0xF9:
        return scsi_word();
    case 0xC2:
        return swap32(r3d_dma_read32(a & 0xFC));
    case 0xF0:
    case 0xFE:
        return io_read32(a);
    case 0xF1:
        if (tile_ram_area(a)) {
            uint32_t o = a & 0x1FFFFF;
            return uint32_t(tile_ram[o]) << 24 | tile_ram[o + 1] << 16 | tile_ram[o + 2] << 8 | tile_ram[o + 3];
        }
        // The registers are stored as the device sees them, swapped on the way in by write32, so
        // they must be swapped on the way out. Address 0xF1180044 is register 17.
        if (tile_reg_area(a))
            return swap32(tile_regs[(a & 0xFC) / 4]);
        return 0xFFFFFFFF;
    case 0xFF:
        return a < 0xFF800000 ? guest32(crom_window, a & 0x7FFFFC) : guest32(program_rom.data(), a & 0x7FFFFC);
    default:
        return 0xFFFFFFFF;
    }
}

uint64_t Halden::read64(uint32_t a)
{
    // Big-endian order: the word at the lower address is the upper half.
    return uint64_t(read32(a)) << 32 | read32(a + 4);
}

// ---- writes ----

void Halden::write8(uint32_t a, uint8_t v)
{
    if (!loaded())
        return;
    if (a <= 0x7FFFFF) {
        set_guest8(ram.data(), a, v);
        ram_stored(a);
        return;
    }
    switch (a >> 24) {
    case 0xC0:
        if (scsi_mapped())
            scsi.write(a & 0xFF, v);
        return;
    case 0xC1:
    case 0xF9:
        scsi.write(a & 0xFF, v);
        return;
    case 0xC2:
        // Writing bit 0 to offset 0x0D acknowledges a finished transfer. It clears the done bit
        // read at 0x0C and drops interrupt 0x100, both set at the end of the copy loop in
        // r3d_dma_write32.
        if ((a & 0xFF) == 0x0D && (v & 1)) {
            dma_status &= ~1;
            irq.deassert(0x100);
        } else if ((a & 0xFF) == 0x0E) {
            dma_control = v;
        }
        return;
    case 0xF0:
    case 0xFE:
        io_write8(a, v);
        return;
    case 0xF1:
        if (tile_ram_area(a)) {
            tile_store8(tile_ram.data(), a & 0x1FFFFF, v);
            // Pages are 4 KB, and the page is reported only after its byte has been stored.
            tile_page_stored((a & 0x1FFFFF) >> 12);
        }
        return;
    case 0xF8:
        pci_config[a & 0xFF] = v;
        return;
    default:
        return;
    }
}

void Halden::write16(uint32_t a, uint16_t v)
{
    if (a & 1) {
        write8(a, uint8_t(v >> 8));
        write8(a + 1, uint8_t(v));
        return;
    }
    if (!loaded())
        return;
    if (a <= 0x7FFFFF) {
        set_guest16(ram.data(), a, v);
        ram_stored(a);
        return;
    }
    switch (a >> 24) {
    case 0xF0:
    case 0xFE:
        io_write16(a, v);
        return;
    case 0xF1:
        if (tile_ram_area(a)) {
            uint32_t o = a & 0x1FFFFF;
            tile_store16(tile_ram.data(), o, v);
            tile_page_stored(o >> 12);
        }
        return;
    case 0xF8:
        // pci_config is kept in guest byte order, so the high byte goes to the lower index.
        // Clearing bit 0 keeps the second index within the 256-byte window.
        pci_config[a & 0xFE] = uint8_t(v >> 8);
        pci_config[(a & 0xFE) + 1] = uint8_t(v);
        return;
    default:
        return;
    }
}

void Halden::write32(uint32_t a, uint32_t v)
{
    if (a & 3) {
        write16(a, uint16_t(v >> 16));
        write16(a + 2, uint16_t(v));
        return;
    }
    if (!loaded())
        return;
    if (a <= 0x7FFFFF) {
        set_guest32(ram.data(), a, v);
        ram_stored(a);
        return;
    }
    // Registers are written in ascending order, top byte first: storing 0x12345678 sends 0x12 to r
    // and 0x78 to r + 3.
    auto scsi_words = [&] {
        uint32_t r = a & 0xFC;
        for (int i = 0; i < 4; ++i)
            scsi.write(r + i, uint8_t(v >> (24 - 8 * i)));
    };
    // The 3D areas from 0x88 to 0x9C are decoded only here. Byte and halfword stores to them,
    // including the pieces of a misaligned word, fall through to the defaults and have no effect.
    switch (a >> 24) {
    case 0x88:
        r3d_flush();
        return;
    case 0x8C: {
        // This memory is written at once, without the deferral used for 0x8E and 0x98. Each stamp
        // covers 1024 words: a store at 0x8C001004 goes to index 1025 and stamps page 1.
        uint32_t i = (a & 0x3FFFFC) / 4;
        culling_ram[i] = swap32(v);
        culling_pages.stamps[i / 1024] = stamp;
        return;
    }
    case 0x8E:
        // The mask allows 0x40000 words, so the vector needs at least that many. The polygon store
        // below allows 0x100000.
        store_deferrable(culling_ram_high, culling_high_pages, deferred_high, (a >> 2) & 0x3FFFF, swap32(v));
        return;
    case 0x90:
        r3d_texture_port(a, swap32(v));
        return;
    case 0x94:
        fifo_push(swap32(v));
        return;
    case 0x98:
        store_deferrable(polygon_ram, polygon_pages, deferred_polygon, (a >> 2) & 0xFFFFF, swap32(v));
        return;
    case 0x9C:
        r3d_regs[(a & 0xC) / 4] = swap32(v);
        return;
    case 0xC0:
        if (scsi_mapped())
            scsi_words();
        return;
    case 0xC1:
    case 0xF9:
        scsi_words();
        return;
    case 0xC2:
        r3d_dma_write32(a & 0xFC, swap32(v));
        return;
    case 0xF0:
    case 0xFE:
        // The flag tells io_write32 which of the two areas was used, because only the PCI data
        // register distinguishes them.
        io_write32(a, v, (a >> 24) == 0xFE);
        return;
    case 0xF1:
        if (tile_ram_area(a)) {
            uint32_t o = a & 0x1FFFFF;
            tile_store32(tile_ram.data(), o, v);
            tile_page_stored(o >> 12);
        } else if (tile_reg_area(a)) {
            tile_reg_write(a & 0xFC, swap32(v));
        }
        return;
    case 0xF8:
        for (int i = 0; i < 4; ++i)
            pci_config[(a & 0xFC) + i] = uint8_t(v >> (24 - 8 * i));
        return;
    default:
        return;
    }
}

void Halden::write64(uint32_t a, uint64_t v)
{
    // The upper half goes first, to the lower address. The order matters for ports: a 64-bit store
    // to the FIFO area at 0x94 queues the upper word before the lower.
    write32(a, uint32_t(v >> 32));
    write32(a + 4, uint32_t(v));
}

// ---- the I/O area at 0xF0000000 and its mirror at 0xFE000000 ----

uint8_t Halden::io_read8(uint32_t a)
{
    // The top byte has already selected the I/O area, so bits 16 to 23 pick the device and both
    // mirrors share the same cases.
    switch ((a >> 16) & 0xFF) {
    case 0x04:
        return read_inputs(a & 0x3F);
    case 0x08:
        return (a & 0xF) == 4 ? 0x83 : 0;
    case 0x10:
        return read_sysreg(a & 0x3F);
    case 0x14: {
        uint32_t k = a & 3;
        // Each clock register takes a whole word, with its value in the first byte and a constant
        // 3 in the second. Offset 0x0C is register 3; io_read32 builds the same layout in one go.
        return k == 0 ? read_rtc((a >> 2) & 0xF) : k == 1 ? 3 : 0;
    }
    default:
        return 0xFF;
    }
}

uint16_t Halden::io_read16(uint32_t a)
{
    switch ((a >> 16) & 0xFF) {
    case 0x0C:
    case 0x0D:
        // The two cases form one 128 KB range: 0xF00D0000 masks to offset 0x10000, directly after
        // the 0x0C half.
        return guest16(backup.data(), a & 0x1FFFE);
    case 0xC0:
        return uint16_t(pci_config_read(16, a & 2));
    default:
        return 0xFFFF;
    }
}

uint32_t Halden::io_read32(uint32_t a)
{
    switch ((a >> 16) & 0xFF) {
    case 0x04: {
        uint32_t r = a & 0x3C;
        return uint32_t(read_inputs(r)) << 24 | read_inputs(r + 1) << 16 | read_inputs(r + 2) << 8 |
               read_inputs(r + 3);
    }
    case 0x0C:
    case 0x0D:
        return guest32(backup.data(), a & 0x1FFFC);
    case 0x10: {
        uint32_t r = a & 0x3C;
        return uint32_t(read_sysreg(r)) << 24 | read_sysreg(r + 1) << 16 | read_sysreg(r + 2) << 8 |
               read_sysreg(r + 3);
    }
    case 0x14:
        return uint32_t(read_rtc((a >> 2) & 0xF)) << 24 | 0x00030000;
    case 0x18:
    case 0x19:
        return guest32(aux_ram.data(), a & 0x1FFFC);
    case 0xC0:
        return pci_config_read(32, 0);
    default:
        return 0xFFFFFFFF;
    }
}

void Halden::io_write8(uint32_t a, uint8_t v)
{
    switch ((a >> 16) & 0xFF) {
    case 0x04:
        write_inputs(a & 0x3F, v);
        return;
    case 0x08:
        // Queuing a byte drops interrupt 0x40, and so does a control value with bit 5 clear. With
        // bit 5 set the interrupt is left as it was.
        if ((a & 0xF) == 0) {
            midi_queue.push_back(v);
            irq.deassert(0x40);
        } else if ((a & 0xF) == 4) {
            sound_control = v;
            if (!(v & 0x20))
                irq.deassert(0x40);
        }
        return;
    case 0x0C:
    case 0x0D:
        set_guest8(backup.data(), a & 0x1FFFF, v);
        return;
    case 0x10:
        write_sysreg(a & 0x3F, v);
        return;
    default:
        return;
    }
}

void Halden::io_write16(uint32_t a, uint16_t v)
{
    switch ((a >> 16) & 0xFF) {
    case 0x0C:
    case 0x0D:
        set_guest16(backup.data(), a & 0x1FFFE, v);
        return;
    case 0xC0:
        pci_config_write(16, a & 2, v);
        return;
    default:
        return;
    }
}

void Halden::io_write32(uint32_t a, uint32_t v, bool mirror)
{
    switch ((a >> 16) & 0xFF) {
    case 0x04:
        write_inputs(a & 0x3C, uint8_t(v >> 24));
        return;
    case 0x0C:
    case 0x0D:
        set_guest32(backup.data(), a & 0x1FFFC, v);
        return;
    case 0x10:
        // The system registers are byte-wide, so a word store becomes four writes in ascending
        // order, top byte first.
        for (int i = 0; i < 4; ++i)
            write_sysreg((a & 0x3C) + i, uint8_t(v >> (24 - 8 * i)));
        return;
    case 0x18:
    case 0x19:
        set_guest32(aux_ram.data(), a & 0x1FFFC, v);
        return;
    case 0x80:
        // A PCI configuration access takes two steps: the address word is stored here, then the
        // data goes through the 0xC0 window.
        pci_config_address(v);
        return;
    case 0xC0:
        // Only the data register's own window takes 32-bit writes, and not
        // through the mirror.
        if (!mirror && a >= 0xF0C00CF8 && a <= 0xF0C00CFF)
            pci_config_write(32, 0, v);
        return;
    default:
        return;
    }
}

}  // namespace hdn
