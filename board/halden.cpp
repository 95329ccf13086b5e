/*
 * Brings a board up from its ROM regions and gives the host its own ways into guest memory.
 * Loading sizes the memories first and only then records their addresses for page tracking and the
 * CPU, so the order of steps in it matters. Writes leave up to two traces: a save counter per 4
 * KiB page for the save states and, for tile RAM, a scanline count by which the tile worker judges
 * its decoded rows. Main RAM passes through the CPU's dirty marks first and gets its stamps in a
 * later pass.
 */
#include "board/halden.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>

#include "board/guest_memory.h"
#include "board/romset.h"

namespace hdn {

Halden::Halden()
{
    scsi.board = this;
    // Each board's line count starts past every count an earlier board can
    // reach, so that what was kept of another board's tile RAM never looks current.
    static std::atomic<uint64_t> boards{0};
    tile_line = (boards.fetch_add(1) + 1) << 40;
}

Halden::~Halden() = default;

bool Halden::loaded() const
{
    return ram.size() == 0x800000 && program_rom.size() == 0x800000 && crom.size() == 0x8000000 &&
           crom_window != nullptr;
}

bool Halden::load(const std::string& zip_path, std::string& error)
{
    romset::Roms roms = romset::load(zip_path, *profile);
    if (!roms.ok) {
        error = roms.error;
        return false;
    }
    return load_roms(std::move(roms), error);
}

bool Halden::load_roms(romset::Roms&& roms, std::string& error)
{
    // Checked before anything is moved, so a refused set leaves the board as it was. The sound and
    // sample ROM sizes are not checked.
    if (roms.program_rom.size() != 0x800000 || roms.crom.size() != 0x8000000 || roms.model_rom.size() != 0x4000000) {
        error = "ROM regions of the wrong size";
        return false;
    }
    program_rom = std::move(roms.program_rom);
    crom = std::move(roms.crom);
    model_rom = std::move(roms.model_rom);
    sound_rom = std::move(roms.sound_rom);
    sample_rom = std::move(roms.sample_rom);

    ram.assign(0x800000, 0);
    backup.assign(0x20000, 0);
    aux_ram.assign(0x20000, 0);
    tile_ram.assign(0x120000, 0);
    tile_ram_touched(0, uint32_t(tile_ram.size()));
    culling_ram.assign(0x110000, 0);
    culling_ram_high.assign(0x50000, 0);
    polygon_ram.assign(0x100000, 0);
    texture_ram.assign(0x400000, 0);
    upload_fifo.clear();
    upload_fifo.reserve(FIFO_WORDS);
    // Takes the buffers' addresses, so it has to follow the last assign; resizing a buffer later
    // would leave its tracker with a stale base.
    setup_pages();

    cpu.attach(this, ram.data(), program_rom.data());
    cpu.configure(0x00071202, 2, 66000000, 0xF0000000);
    irq.cpu = &cpu;
    scsi.board = this;
    crom_bank = 0xFF;
    crom_window = crom.data();
    return true;
}

void Halden::setup_pages()
{
    auto track = [](PageTrack& t, void* base, uint64_t size) {
        t.base = static_cast<uint8_t*>(base);
        t.size = size;
        t.stamps.assign((size + 4095) / 4096, 0);
    };
    track(tile_pages, tile_ram.data(), tile_ram.size());
    track(culling_pages, culling_ram.data(), culling_ram.size() * 4);
    track(culling_high_pages, culling_ram_high.data(), culling_ram_high.size() * 4);
    track(polygon_pages, polygon_ram.data(), polygon_ram.size() * 4);
    track(texture_pages, texture_ram.data(), texture_ram.size() * 2);
    track(ram_pages, ram.data(), ram.size());
    std::memset(cpu.ram_dirty, 0, sizeof cpu.ram_dirty);
    std::random_device rd("/dev/urandom");
    run_id = uint32_t(rd()) ^ uint32_t(reinterpret_cast<uintptr_t>(this));
    ++generation;
}

void Halden::ram_written(uint64_t offset, uint64_t bytes)
{
    if (bytes == 0 || offset >= ram.size())
        return;
    const uint64_t last = std::min<uint64_t>(offset + bytes, ram.size()) - 1;
    // The range is inclusive: 2 bytes at 0xFFF end at 0x1000 and mark pages 0 and 1.
    for (uint64_t page = offset >> 12; page <= last >> 12; ++page)
        cpu.ram_dirty[page] = 1;
}

void Halden::take_ram_writes()
{
    // Eight marks at a time: most of RAM is untouched between two saves.
    const size_t pages = std::min(ram_pages.stamps.size(), sizeof cpu.ram_dirty);
    for (size_t i = 0; i < pages; i += 8) {
        uint64_t eight;
        std::memcpy(&eight, cpu.ram_dirty + i, 8);
        if (!eight)
            continue;
        for (size_t k = i; k < i + 8 && k < pages; ++k)
            if (cpu.ram_dirty[k]) {
                // A mark carries no time of its own, so the page gets the save counter's value as
                // of this call, not of the store.
                ram_pages.stamps[k] = stamp;
                cpu.ram_dirty[k] = 0;
            }
    }
}

void Halden::set_crom_bank(uint8_t bank)
{
    crom_bank = bank;
    // The low four bits count banks backwards: 0xFF gives offset 0, 0xFE gives 0x800000 and 0xF0
    // the last bank. Until the CROM is in, only the number is kept.
    if (crom.size() >= 0x8000000)
        crom_window = crom.data() + size_t((~bank) & 0xF) * 0x800000;
}

std::vector<uint32_t> Halden::program_image() const
{
    std::vector<uint32_t> out;
    uint64_t off = profile->program_offset, size = profile->program_size;
    if (off + size > program_rom.size())
        return out;
    out.resize(size / 4);
    std::memcpy(out.data(), program_rom.data() + off, out.size() * 4);
    return out;
}

uint64_t Halden::ram_hash() const
{
    uint64_t h = 0x14650FB0739D0383ull;
    for (size_t i = 0; i + 4 <= ram.size(); i += 4)
        h = (h ^ guest32(ram.data(), i)) * 0x100000001B3ull;
    return h;
}

uint16_t Halden::peek16(uint32_t a) const
{
    // The mask drops bit 0 and the region's base, so 0xFF800103 reads the halfword at 0x102.
    auto half = [](const uint8_t* mem, uint32_t off) { return guest16(mem, off & 0x7FFFFE); };
    if (a <= 0x7FFFFF)
        return ram.size() == 0x800000 ? half(ram.data(), a) : 0;
    if (a >= 0xFF000000 && a <= 0xFF7FFFFF)
        return crom_window ? half(crom_window, a) : 0;
    if (a >= 0xFF800000)
        return program_rom.size() == 0x800000 ? half(program_rom.data(), a) : 0;
    return 0;
}

uint32_t Halden::peek32(uint32_t a) const
{
    // Each half is mapped separately: at 0x7FFFFE the upper half comes from RAM and the lower, at
    // 0x800000, is 0.
    return uint32_t(peek16(a)) << 16 | peek16(a + 2);
}

void Halden::tile_reg_write(uint32_t offset, uint32_t value)
{
    offset &= 0xFC;
    // A write here acknowledges interrupts: bits set in the low byte leave irq.pending. The value
    // is stored in the register as well.
    if (offset == 0x10)
        irq.deassert(value & 0xFF);
    tile_regs[offset / 4] = value;
}

void Halden::tile_ram_write32(uint32_t offset, uint32_t value)
{
    // The size comparison comes before the subtraction, which would otherwise wrap. The last
    // offset accepted is 0x11FFFC.
    if ((offset & 3) || offset > tile_ram.size() || tile_ram.size() - offset < 4)
        return;
    // Atomic: the tile worker may be reading this word (see memory_map.cpp).
    __atomic_store_n(reinterpret_cast<uint32_t*>(tile_ram.data() + offset), value, __ATOMIC_RELAXED);
    // Has to follow the store: the release write of the page's line count publishes the relaxed
    // one above.
    tile_page_stored(offset >> 12);
}

void Halden::tile_ram_touched(uint32_t offset, uint32_t bytes)
{
    if (bytes == 0 || offset >= tile_ram.size())
        return;
    const uint32_t last = uint32_t(std::min<uint64_t>(uint64_t(offset) + bytes, tile_ram.size()) - 1);
    for (uint32_t page = offset >> 12; page <= last >> 12; ++page) {
        // Stamped as a bus store is, so that save states copy the page and a
        // state loaded afterwards puts it back. A board whose pages are not
        // set up yet (during load, or a bare board in a tool) has no stamps.
        if (page < tile_pages.stamps.size())
            tile_pages.stamps[page] = stamp;
        tile_page_written(page);
    }
}

}  // namespace hdn
