// The arcade board: the PowerPC CPU, the guest memory map, the devices, the
// tile generator's and 3D hardware's memories, the sound port, frame timing
// and the hooks through which the game host watches it.
//
// Byte orders: main RAM, backup RAM, aux_ram, the program ROM and the CROM
// hold guest words as host-order values (guest byte a at a ^ 3; the host
// reads and writes them as the guest sees them through board/guest_memory.h);
// tile RAM holds guest bytes in guest order; the 3D word memories, the upload
// FIFO, r3d_regs and tile_regs hold each word byte-reversed from the value
// the CPU wrote; texture_ram holds 16-bit texels as host values.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "board/eeprom.h"
#include "board/irq.h"
#include "board/jtag.h"
#include "board/profile.h"
#include "board/scsi.h"
#include "cpu/ppc/cpu.h"

namespace romset {
struct Roms;
}

namespace hdn {

// One byte per input and player, 1 while pressed: index 2 x k + player for
// k = coin, start, test, service, up, down, left, right, punch, kick, guard, escape.
struct Controls {
    enum Input { COIN, START, TEST, SERVICE, UP, DOWN, LEFT, RIGHT, PUNCH, KICK, GUARD, ESCAPE };
    uint8_t bytes[24] = {};
    uint8_t& at(Input k, int player) { return bytes[2 * k + player]; }
    uint8_t operator[](size_t i) const { return bytes[i]; }
    uint8_t& operator[](size_t i) { return bytes[i]; }
};

static_assert(sizeof(Controls) == 24);

// A named offset inside a save state (see save_state).
struct StateSection {
    const char* name;
    size_t offset;
};

class StateWriter;
class StateReader;
class SharedState;

class Halden : public ppc::Bus {
public:
    struct PageTrack {
        uint8_t* base = nullptr;
        uint64_t size = 0;
        std::vector<uint32_t> stamps;  // one per 4 KiB page
    };
    struct TexUpload {
        uint32_t x, y, width, height;  // texels of texture_ram
    };
    struct ZelvraPatch {
        uint64_t offset;
        uint32_t old_word;
    };
    struct FreePlayPatch {
        uint64_t offset;
        std::vector<uint8_t> old_bytes;
    };
    struct DeferredWrite {
        uint32_t index;
        uint32_t value;
    };
    struct PciAddress {
        uint32_t bus = 0, device = 0, function = 0, reg = 0;
    };

    Halden();
    ~Halden() override;
    Halden(const Halden&) = delete;
    Halden& operator=(const Halden&) = delete;

    ppc::Cpu cpu;
    Irq irq;
    Eeprom eeprom;
    Jtag jtag;
    Scsi scsi;
    Controls controls;
    const Profile* profile = KX3_TAV;
    std::vector<uint8_t> ram;          // 8 MB, guest 0x00000000
    std::vector<uint8_t> program_rom;  // 8 MB, guest 0xFF800000
    std::vector<uint8_t> crom;         // 128 MB: 16 banks of 8 MB
    std::vector<uint8_t> model_rom;    // 64 MB, the texture port's source
    std::vector<uint8_t> sound_rom;
    std::vector<uint8_t> sample_rom;
    std::vector<uint8_t> backup;       // 128 KB battery-backed RAM
    bool debug_mode = false;
    bool zelvra_extra = false, zelvra_short = false;
    std::vector<ZelvraPatch> zelvra_patches;
    std::vector<uint8_t> aux_ram;      // 128 KB at 0xF0180000, words only
    std::vector<FreePlayPatch> free_play_patches;
    std::vector<uint8_t> tile_ram;     // 0x120000 bytes at 0xF1000000, guest order; stored atomically
                                       // (the tile worker reads it while the CPU runs)
    uint32_t tile_regs[64] = {};
    std::vector<uint32_t> culling_ram;       // 0x110000 words
    std::vector<uint32_t> culling_ram_high;  // 0x50000 words
    std::vector<uint32_t> polygon_ram;       // 0x100000 words
    std::vector<uint32_t> upload_fifo;       // at most FIFO_WORDS
    uint32_t r3d_regs[4] = {};
    bool dma_busy = false;
    uint8_t render_phase = 0, render_phase_seen = 0;
    uint32_t flush_count = 0;
    uint32_t dma_src = 0, dma_dst = 0, dma_count = 0, dma_result = 0;
    uint8_t dma_status = 0, dma_control = 0;
    // Words the DMA device and the SCSI engine may still move in this frame.
    // Their transfers take no CPU time here, so without a bound a guest (or a
    // damaged state) that starts them over and over would hold one frame for
    // minutes. A frame's worth is more than the board's bus could carry in
    // one, so a real program never meets it. Filled at each frame start and
    // by reset and load_state; not part of a save state.
    uint32_t engine_words_left = ENGINE_WORDS_PER_FRAME;
    // Takes one word of that budget; false when none is left.
    bool take_engine_word()
    {
        if (engine_words_left == 0)
            return false;
        --engine_words_left;
        return true;
    }
    std::vector<uint16_t> texture_ram;  // 2048 x 2048, texel (x, y) at y * 2048 + x
    std::vector<TexUpload> tex_uploads;
    uint8_t flush_pending = 0;
    std::vector<DeferredWrite> deferred_high, deferred_polygon;
    std::deque<uint8_t> midi_queue;     // sound-port bytes, oldest first
    uint8_t sound_control = 0;
    uint64_t frame_count = 0;
    std::function<void()> on_cycles;          // after every CPU slice of a frame
    std::function<void(unsigned)> on_line;    // before each scanline runs
    uint32_t phase_line = 0;
    int64_t rtc_time = -1;                    // seconds since 1970 (UTC); negative: local now
    uint8_t crom_bank = 0xFF;
    const uint8_t* crom_window = nullptr;
    uint8_t io_select = 0;
    uint8_t io_status = 0, io_data = 0, io_count = 0, io_latch = 0;
    uint8_t io_reg10 = 0, io_reg14 = 0;
    bool frame_done = false;
    uint8_t pci_config[256] = {};
    PciAddress pci_address;
    PageTrack tile_pages, culling_pages, culling_high_pages, polygon_pages, texture_pages;
    // Counts the scanlines run (bumped before each line's on_line), and for
    // each 4 KiB page of tile RAM, the count when it was last written: the
    // tile worker keeps decoded tile rows while the pages they read stay
    // unwritten. Both are read by the worker's thread, so stored atomically.
    static constexpr size_t TILE_PAGES = 0x120000 / 4096;
    // The pages of the tables (line scrolls, splits, maps: 0xF6000 up to the
    // palette), which the game rewrites often; and the line count of the last
    // write to any other page.
    static constexpr uint32_t TILE_TABLE_PAGES = 0xF6000 / 4096, TILE_TABLE_END = 0x100000 / 4096;
    uint64_t tile_line = 0;
    uint64_t tile_page_lines[TILE_PAGES] = {};
    uint64_t tile_data_line = 0;
    // Notes a write into tile RAM at `offset` (`bytes` long) made other than
    // through the memory map or tile_ram_write32 (which note their own): the
    // pages are stamped for the save states and noted for the tile worker.
    void tile_ram_touched(uint32_t offset, uint32_t bytes);
    void tile_page_written(uint32_t page)
    {
        if (page >= TILE_PAGES)
            return;
        __atomic_store_n(&tile_page_lines[page], tile_line, __ATOMIC_RELEASE);
        if (page < TILE_TABLE_PAGES || page >= TILE_TABLE_END)
            __atomic_store_n(&tile_data_line, tile_line, __ATOMIC_RELEASE);
    }
    // A store of the board's own into tile RAM page `page`: stamped for the
    // save states and noted for the tile worker.
    void tile_page_stored(uint32_t page)
    {
        tile_pages.stamps[page] = stamp;
        tile_page_written(page);
    }
    // Main RAM's pages: the stores note them in the CPU's ram_dirty, which
    // take_ram_writes turns into stamps.
    PageTrack ram_pages;
    uint32_t run_id = 0;
    uint32_t generation = 0;
    uint32_t stamp = 1;

    static constexpr uint32_t FIFO_WORDS = 0x40000;
    static constexpr uint32_t ENGINE_WORDS_PER_FRAME = 0x400000;

    // Loading and host-side operations.
    bool load(const std::string& zip_path, std::string& error);
    // Sets the board up from regions already in memory (what load does after
    // reading the zips); false, with a reason, when they are not the right size.
    bool load_roms(romset::Roms&& roms, std::string& error);
    bool loaded() const;  // a ROM set is in; frames may run
    void setup_pages();
    void set_crom_bank(uint8_t bank);
    std::vector<uint32_t> program_image() const;
    uint64_t ram_hash() const;
    uint16_t peek16(uint32_t a) const;
    uint32_t peek32(uint32_t a) const;
    void tile_reg_write(uint32_t offset, uint32_t value);
    void tile_ram_write32(uint32_t offset, uint32_t value);
    // A write into `ram` made directly by the host (not through the memory
    // map): `bytes` bytes from `offset` changed.
    void ram_written(uint64_t offset, uint64_t bytes);
    // Stamps the RAM pages stored into since the last call with the save
    // counter, and clears the CPU's marks.
    void take_ram_writes();

    // The guest's memory map.
    uint8_t read8(uint32_t a) override;
    uint16_t read16(uint32_t a) override;
    uint32_t read32(uint32_t a) override;
    uint64_t read64(uint32_t a) override;
    void write8(uint32_t a, uint8_t v) override;
    void write16(uint32_t a, uint16_t v) override;
    void write32(uint32_t a, uint32_t v) override;
    void write64(uint32_t a, uint64_t v) override;

    // Frames.
    void run_frame();
    void run_frame_start();
    void run_frame_end();
    void run_lines(uint32_t first, uint32_t end);
    void reset();
    void power_on();
    void pci_reset();
    static uint32_t line_cycles(int32_t clock_hz);

    // Inputs, system registers, RTC and PCI configuration.
    uint8_t read_inputs(uint32_t offset);
    void write_inputs(uint32_t offset, uint8_t v);
    uint8_t read_sysreg(uint32_t offset);
    void write_sysreg(uint32_t offset, uint8_t v);
    uint8_t read_rtc(uint32_t digit);
    void pci_config_address(uint32_t v);
    uint32_t pci_config_read(uint32_t width, uint32_t byte_offset);
    void pci_config_write(uint32_t width, uint32_t byte_offset, uint32_t v);
    bool scsi_mapped() const;

    // The 3D hardware's ports.
    uint32_t r3d_register(uint32_t k) const;
    void r3d_flush();
    void r3d_texture_port(uint32_t address, uint32_t v);
    void r3d_dma_write32(uint32_t offset, uint32_t v);
    uint32_t r3d_dma_read32(uint32_t offset) const;
    void r3d_upload(uint32_t header, const uint16_t* data, size_t units);
    void r3d_store(uint32_t x, uint32_t y, uint32_t w, uint32_t h, const uint16_t*& data, const uint16_t* end,
                   bool sixteen_bit, bool low_byte, bool high_byte);
    void r3d_flush_textures();

    // Game patches (applied to program_rom; they take effect at the next reset).
    size_t hide_free_play_text();
    void show_free_play_text();
    // With clear_ram false, taking the patch back leaves game RAM alone (for
    // callers that take it out only around a hash of the ROM regions).
    size_t set_zelvra(bool on, bool extra, bool short_, bool clear_ram = true);

    // Save states.
    void save_state(std::vector<uint8_t>& out, std::vector<StateSection>* sections);
    bool load_state(const uint8_t* data, size_t size);
    // The same states with their pages in a pool (state_shared.h): the pages
    // not written since `last` was saved are taken over from it (`last` from
    // the same pool, or null; it may be `out` itself).
    void save_state(SharedState& out, const SharedState* last);
    bool load_state(const SharedState& state);
    size_t fixed_state_size() const;
    bool state_sane() const;

private:
    void drain_fifo();
    void fifo_push(uint32_t v);
    void store_deferrable(std::vector<uint32_t>& mem, PageTrack& pages, std::vector<DeferredWrite>& list,
                          uint32_t index, uint32_t v);
    void ram_stored(uint32_t a);
    uint8_t io_read8(uint32_t a);
    uint16_t io_read16(uint32_t a);
    uint32_t io_read32(uint32_t a);
    void io_write8(uint32_t a, uint8_t v);
    void io_write16(uint32_t a, uint16_t v);
    void io_write32(uint32_t a, uint32_t v, bool mirror);
    void run_cpu(int32_t cycles);
};

}  // namespace hdn
