// The board's devices and memory map driven directly, without a guest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <utility>

#include "board/eeprom.h"
#include "board/guest_memory.h"
#include "board/jtag.h"
#include "board/romset.h"
#include "kit.h"

namespace {

// ---- EEPROM and JTAG on their own ----

void ee_clock(hdn::Eeprom& e, int din)
{
    e.write(1, 0, din);
    e.write(1, 1, din);
}
void ee_send(hdn::Eeprom& e, uint32_t bits, int n)
{
    for (int i = n - 1; i >= 0; --i)
        ee_clock(e, (bits >> i) & 1);
}

TEST(Eeprom, CommandsAndLocking)
{
    hdn::Eeprom e;
    e.write(0, 0, 0);
    // A write while locked changes nothing but still signals done.
    ee_send(e, 0x145, 9);
    ee_send(e, 0x1234, 16);
    EXPECT_EQ(e.words[5], 0xFFFF);
    EXPECT_EQ(e.dout, 1u);
    // Enable is taken at its fifth bit, whatever follows.
    e.write(0, 0, 0);
    ee_send(e, 0x13, 5);
    EXPECT_FALSE(e.locked);
    ee_send(e, 0x3, 2);
    EXPECT_FALSE(e.locked);
    e.write(0, 0, 0);
    ee_send(e, 0x145, 9);
    ee_send(e, 0xBEEF, 16);
    EXPECT_EQ(e.words[5], 0xBEEF);
    // Read: word 5 then word 6, most significant bit first.
    e.words[6] = 0x8001;
    e.write(0, 0, 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(e.read(), 0u) << "busy poll " << i;
    EXPECT_EQ(e.read(), 1u);
    ee_send(e, 0x185, 9);
    uint32_t w5 = 0, w6 = 0;
    for (int i = 0; i < 16; ++i) {
        ee_clock(e, 0);
        w5 = w5 << 1 | e.read();
    }
    for (int i = 0; i < 16; ++i) {
        ee_clock(e, 0);
        w6 = w6 << 1 | e.read();
    }
    EXPECT_EQ(w5, 0xBEEFu);
    EXPECT_EQ(w6, 0x8001u);
    // Erase all, then a reset keeps the words but locks again.
    e.write(0, 0, 0);
    ee_send(e, 0x12, 5);
    ee_send(e, 0, 4);
    EXPECT_EQ(e.words[5], 0xFFFF);
    e.reset();
    EXPECT_TRUE(e.locked);
    EXPECT_TRUE(e.command);
}

TEST(Eeprom, EraseClearsOneWordAndOnlyWhenUnlocked)
{
    // ERASE is 1 11 and six address bits: nine clocks.
    for (bool unlock : {false, true}) {
        SCOPED_TRACE(unlock ? "unlocked" : "locked");
        hdn::Eeprom e;
        for (int i = 0; i < 64; ++i)
            e.words[i] = uint16_t(0x1000 + i);
        if (unlock) {
            e.write(0, 0, 0);
            ee_send(e, 0x13, 5);
        }
        e.write(0, 0, 0);
        ee_send(e, 0x1C5, 9);
        EXPECT_EQ(e.dout, 1u);
        for (int i = 0; i < 64; ++i)
            EXPECT_EQ(e.words[i], unlock && i == 5 ? 0xFFFF : 0x1000 + i) << i;
    }
}

// One TCK cycle: rising edge then falling edge.
void tap(hdn::Jtag& j, bool tms, bool tdi = false)
{
    j.write(true, tms, tdi, true);
    j.write(false, tms, tdi, true);
}

// Every TAP controller transition of IEEE 1149.1's state diagram, one TCK
// cycle from each state with TMS 0 and with TMS 1.
TEST(Jtag, EachStateMovesAsTheStandardsDiagram)
{
    const char* names[16] = {"Test-Logic-Reset", "Run-Test/Idle", "Select-DR", "Capture-DR",
                             "Shift-DR",         "Exit1-DR",      "Pause-DR",  "Exit2-DR",
                             "Update-DR",        "Select-IR",     "Capture-IR", "Shift-IR",
                             "Exit1-IR",         "Pause-IR",      "Exit2-IR",  "Update-IR"};
    const int next[16][2] = {
        {1, 0},   {1, 2},   {3, 9},   {4, 5},   {4, 5},   {6, 8},   {6, 7},   {4, 8},
        {1, 2},   {10, 0},  {11, 12}, {11, 12}, {13, 15}, {13, 14}, {11, 15}, {1, 2},
    };
    for (int s = 0; s < 16; ++s)
        for (int tms = 0; tms < 2; ++tms) {
            hdn::Jtag j;
            j.state = s;
            tap(j, tms != 0);
            EXPECT_EQ(j.state, next[s][tms]) << names[s] << " with TMS " << tms;
        }
}

TEST(Jtag, InstructionScanAndDataRegisterUpdate)
{
    hdn::Jtag j;
    for (int i = 0; i < 5; ++i)
        tap(j, true);
    tap(j, false);  // Run-Test/Idle
    tap(j, true);   // Select-DR
    tap(j, true);   // Select-IR
    tap(j, false);  // Capture-IR
    tap(j, false);  // captured; Shift-IR
    // 46 bits: devices 9 to 7 (1001 each, from bit 0), 6 and 5 (00001), 4
    // (1001), 3 to 0 (00001).
    std::vector<int> want;
    auto pat = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            want.push_back((v >> i) & 1);
    };
    for (int d = 9; d >= 0; --d)
        pat(j.devices[d].full ? 1 : 9, j.devices[d].full ? 5 : 4);
    ASSERT_EQ(want.size(), 46u);
    // Shift in: IR 8 for device 1, BYPASS for the rest (all ones). The last
    // bit shifted in lands in device 0, so send device 9's bits first.
    std::vector<int> in;
    for (int d = 9; d >= 0; --d) {
        uint32_t ir = d == 1 ? 8 : 0x1F;
        for (int i = 0; i < (j.devices[d].full ? 5 : 4); ++i)
            in.push_back((ir >> i) & 1);
    }
    for (int i = 0; i < 46; ++i) {
        EXPECT_EQ(j.tdo, want[i]) << "IR bit " << i;
        tap(j, i == 45, in[i]);  // Exit1-IR on the last
    }
    tap(j, true);  // Update-IR
    EXPECT_EQ(j.devices[1].ir, 8);
    EXPECT_EQ(j.devices[0].ir & 0x1F, 0x1F);
    tap(j, true);   // Select-DR
    tap(j, false);  // Capture-DR
    tap(j, false);  // Shift-DR
    // The data path: device 1 (IR 8) holds 32 bits, every other device one
    // bypass bit, 41 bits in all. Bits enter device 0 and move on, so the
    // first sent ends furthest along: eight for devices 9 to 2, device 1's
    // value from bit 0 up, then device 0's bit.
    const uint32_t value = 0xA5C3F00F;
    std::vector<int> stream;
    for (int i = 0; i < 8; ++i)
        stream.push_back(0);  // devices 9 to 2
    for (int i = 0; i < 32; ++i)
        stream.push_back((value >> i) & 1);
    stream.push_back(0);  // device 0
    for (size_t i = 0; i < stream.size(); ++i)
        tap(j, i + 1 == stream.size(), stream[i]);
    tap(j, true);  // Update-DR
    EXPECT_EQ(j.devices[1].dr, value);
    EXPECT_EQ(j.outputs[0], value);
    // TRST low resets the devices but not the TAP state.
    int state = j.state;
    j.write(false, false, false, false);
    EXPECT_EQ(j.devices[1].ir, 3);
    EXPECT_EQ(j.state, state);
}

// ---- the board's ports ----

struct FakeRec : ppc::Dazurailer {
    std::vector<uint8_t> map = std::vector<uint8_t>(0x1000, 0);
    std::vector<uint32_t> written;
    FakeRec()
    {
        code_size = 0x4000;
        code_map = map.data();
        map[0x100 / 4] = 1;
    }
    bool run(ppc::Cpu&) override { return false; }
    void code_written(uint32_t a) override { written.push_back(a); }
    void recount() override {}
};

TEST(BoardPorts, MemoryMapEdges)
{
    auto bp = kit::blank_board();
    ASSERT_TRUE(bp);
    hdn::Halden& b = *bp;
    // Split accesses and byte order of RAM.
    b.write32(0, 0x11223344);
    b.write32(4, 0x55667788);
    EXPECT_EQ(b.read32(2), 0x33445566u);
    b.write32(1, 0xAABBCCDD);
    EXPECT_EQ(b.read32(0), 0x11AABBCCu);
    EXPECT_EQ(b.read8(4), 0xDD);
    EXPECT_EQ(b.ram[0 ^ 3], 0x11);
    EXPECT_EQ(b.read64(0), 0x11AABBCCDD667788ull);
    b.write64(0x10, 0x0102030405060708ull);  // two words, the high one first
    EXPECT_EQ(b.read32(0x10), 0x01020304u);
    EXPECT_EQ(b.read32(0x14), 0x05060708u);
    // Backup RAM: bytes read all ones, words read the word.
    b.write32(0xF00C0000, 0xCAFEBABE);
    EXPECT_EQ(b.read8(0xF00C0000), 0xFF);
    EXPECT_EQ(b.read32(0xF00C0000), 0xCAFEBABEu);
    EXPECT_EQ(b.read16(0xFE0C0002), 0xBABE);  // the mirror
    // PCI data: a 32-bit write through the mirror is ignored, the read is not.
    b.write32(0xF0800CF8, __builtin_bswap32(0x80000000u));  // device 0, register 0
    b.write32(0xFEC00CFC, 0x01020304);
    EXPECT_EQ(b.pci_config[0], 0x57);
    EXPECT_EQ(b.read32(0xFEC00CFC), 0x57100100u);
    // Culling RAM window is masked to 0x3FFFFC.
    b.write32(0x8C400000, 0x01020304);
    EXPECT_EQ(b.culling_ram[0], 0x04030201u);
    // The CROM window shows bank 0 after a load though the register reads 0xFF.
    b.crom[0 ^ 3] = 0x12;
    EXPECT_EQ(b.read8(0xFF000000), 0x12);
    EXPECT_EQ(b.read8(0xF0100008), 0xFF);
    b.write8(0xF0100008, 0xFE);  // bank 1
    EXPECT_EQ(b.crom_window, b.crom.data() + 0x800000);
    // peek32 at the end of RAM joins the last halfword with 0.
    b.ram[(0x7FFFFE ^ 2)] = 0x34;
    b.ram[(0x7FFFFE ^ 2) + 1] = 0x12;
    EXPECT_EQ(b.peek32(0x7FFFFE), 0x12340000u);
    EXPECT_EQ(b.peek32(0x90000000), 0u);
    // peek reads RAM, the CROM window and the program ROM as guest words, and
    // 0 anywhere else (the window holding a word where its offset would be).
    ASSERT_EQ(b.program_rom.size(), 0x800000u);
    const uint32_t window_word = 0xAABBCCDD, window_word2 = 0x55667788, rom_word = 0xCAFE1234;
    std::memcpy(b.crom.data() + 0x800000, &window_word, 4);  // bank 1's first words
    std::memcpy(b.crom.data() + 0x800010, &window_word2, 4);
    std::memcpy(b.program_rom.data() + 0x700000, &rom_word, 4);
    EXPECT_EQ(b.peek32(0xFF000000), window_word);
    EXPECT_EQ(b.peek32(0xFF000010), window_word2);
    EXPECT_EQ(b.peek32(0xFFF00000), rom_word);
    for (uint32_t a : {0x00800000u, 0x90000000u, 0xF0000000u, 0xFE800010u, 0xFEFFFFFCu})
        EXPECT_EQ(b.peek32(a), 0u) << std::hex << a;
    // The 3D chip's four registers take a word each, byte-reversed, by
    // address bits 2-3; they read as all ones.
    b.write32(0x9C000004, 0x11223344);
    b.write32(0x9C00000C, 0xA1B2C3D4);
    EXPECT_EQ(b.r3d_regs[0], 0u);
    EXPECT_EQ(b.r3d_regs[1], 0x44332211u);
    EXPECT_EQ(b.r3d_regs[2], 0u);
    EXPECT_EQ(b.r3d_regs[3], 0xD4C3B2A1u);
    EXPECT_EQ(b.read32(0x9C000004), 0xFFFFFFFFu);
    // Unmapped: all ones in the access width.
    EXPECT_EQ(b.read8(0x00800000), 0xFF);
    EXPECT_EQ(b.read16(0x85000000), 0xFFFF);
    EXPECT_EQ(b.read32(0xF1120000), 0xFFFFFFFFu);
    EXPECT_EQ(b.read32(0xC0000000), 0xFFFFFFFFu);  // SCSI not mapped yet
    EXPECT_EQ(b.read8(0xC100000C), 0x80);          // ... but always at 0xC1
    // Tile RAM holds guest order; tile registers hold the value reversed.
    b.write32(0xF1000010, 0x01020304);
    EXPECT_EQ(b.tile_ram[0x10], 0x01);
    EXPECT_EQ(b.read16(0xF1000012), 0x0304);
    b.write32(0xF1180008, 0x00000064);
    EXPECT_EQ(b.tile_regs[2], 0x64000000u);
    EXPECT_EQ(b.read32(0xF1180008), 0x00000064u);
    EXPECT_EQ(b.read8(0xF1180008), 0xFF);
    // Host tile RAM writes: inside only (a store past the end is dropped).
    b.tile_ram_write32(0x11FFFC, 0xFFFFFFFF);
    b.tile_ram_write32(0x11FFFE, 0x12345678);
    b.tile_ram_write32(0x120000, 0x12345678);
    b.tile_ram_write32(0xFFFFFFFC, 0x12345678);
    EXPECT_EQ(b.tile_ram[0x11FFFF], 0xFF);
    EXPECT_EQ(b.tile_pages.stamps[0x11F], b.stamp);
    // 3D status word 0 and the DMA registers' byte reads.
    EXPECT_EQ(b.read32(0x84000000), 0xFFFFFFFDu);
    EXPECT_EQ(b.read32(0x84000014), 0u);
    EXPECT_EQ(b.read16(0x84000000), 0xFFFF);
    // RTC word read: digit << 24 | 0x30000.
    b.rtc_time = 7;
    EXPECT_EQ(b.read32(0xF0140000), 0x07030000u);
    EXPECT_EQ(b.read8(0xF0140001), 3);
    // RAM stores tell the recompiler only about compiled words.
    b.write32(0x100, 1);  // no recompiler: nothing to tell
    FakeRec rec;
    rec.map.resize(0x1001);  // a marked word past the code: the size bounds the look-up
    rec.map[0x1000] = 1;
    rec.code_map = rec.map.data();
    b.cpu.recompiler = &rec;
    b.write8(0x103, 1);
    b.write16(0x102, 1);
    b.write32(0x104, 1);
    b.write8(0x4000, 1);
    b.write8(0x5000, 1);
    b.cpu.recompiler = nullptr;
    EXPECT_EQ(rec.written, (std::vector<uint32_t>{0x100, 0x100}));

    // The sound port: its status byte (offset 4 of every 16) reads 0x83
    // whatever was written, its other bytes read 0, and wider reads all ones.
    struct Read {
        uint32_t address;
        int width;
        uint32_t value;
    };
    const Read reads[] = {
        {0xF0080004, 8, 0x83},        {0xFE080004, 8, 0x83}, {0xF0080014, 8, 0x83},
        {0xF008FFF4, 8, 0x83},        {0xF0080000, 8, 0},    {0xF0080005, 8, 0},
        {0xF008000C, 8, 0},           {0xF0080007, 8, 0},    {0xF0080004, 16, 0xFFFF},
        {0xF0080004, 32, 0xFFFFFFFF}, {0xFE080000, 32, 0xFFFFFFFF},
    };
    b.write8(0xF0080004, 0x20);
    b.write8(0xF0080000, 0x91);
    for (const Read& r : reads) {
        const uint32_t got = r.width == 8    ? b.read8(r.address)
                             : r.width == 16 ? b.read16(r.address)
                                             : b.read32(r.address);
        EXPECT_EQ(got, r.value) << std::hex << r.address << " read" << std::dec << r.width;
    }

    // Word accesses to the input and system registers are four byte
    // registers in a row, the first in bits 31-24: a word read joins them
    // (the offsets that are no multiple of 4 read 0xFF), a word write of the
    // inputs takes its top byte and one of the system registers gives each
    // register its own byte.
    b.write32(0xF0040010, 0x12345678);
    b.write32(0xF0040014, 0x9A000000);
    b.write32(0xF0100014, 0x5A0000FF);
    b.irq.pending = 0x1C3;
    struct WordRead {
        uint32_t address;
        uint32_t value;
    };
    const WordRead word_reads[] = {
        {0xF0040010, 0x12FFFFFF}, {0xF0040014, 0x9AFFFFFF}, {0xF0040034, 0x00FFFFFF}, {0xF010000C, 0xFFFFFFFF},
        {0xF0100014, 0x5AFFFFFF}, {0xF0100018, 0xC3FFFFFF}, {0xFE100014, 0x5AFFFFFF},
    };
    for (const WordRead& r : word_reads)
        EXPECT_EQ(b.read32(r.address), r.value) << std::hex << r.address;
    EXPECT_EQ(b.io_reg10, 0x12);
    EXPECT_EQ(b.irq.mask, 0x5Au);
    b.write32(0xF0100018, 0x41000000);  // acknowledges with its top byte only
    EXPECT_EQ(b.irq.pending, 0x182u);
}

// A reset puts the devices and the 3D ports back and keeps the memories
// and registers that outlast it.
TEST(BoardPorts, ResetPutsBackWhatItResetsAndKeepsTheRest)
{
    auto bp = kit::blank_board();
    ASSERT_TRUE(bp);
    hdn::Halden& b = *bp;
    b.write8(0xF0100008, 0xFE);
    b.sound_control = 5;
    b.io_select = b.io_status = b.io_data = b.io_count = 1;
    b.irq.mask = 0x42;
    b.irq.pending = 0x03;
    b.pci_config[0x40] = 9;
    b.pci_address = {1, 2, 3, 4};
    b.scsi.dstat = 0;
    b.scsi.pci_base = 0xC0;
    b.eeprom.command = false;
    b.eeprom.words[3] = 0x1234;
    b.tile_regs[3] = b.r3d_regs[1] = 1;
    b.upload_fifo = {4};
    b.deferred_high = {{1, 2}};
    b.flush_pending = b.render_phase = 1;
    b.dma_src = b.dma_result = 1;
    b.dma_status = b.dma_control = 1;
    b.jtag.state = 11;
    b.jtag.devices[1].ir = 8;
    b.jtag.devices[1].shift = 5;
    b.jtag.devices[4].ir = 0;
    b.frame_done = true;
    b.frame_count = 9;
    b.backup[0] = b.aux_ram[0] = 0x22;
    b.io_reg10 = 0x33;
    b.phase_line = 7;
    b.flush_count = 5;
    b.midi_queue = {1};
    const uint32_t generation = b.generation;
    b.reset();
    EXPECT_EQ(b.crom_bank, 0xFF);
    EXPECT_EQ(b.crom_window, b.crom.data());
    EXPECT_EQ(b.sound_control + b.io_select + b.io_status + b.io_data + b.io_count, 0);
    EXPECT_EQ(b.irq.mask | b.irq.pending, 0u);
    EXPECT_EQ(b.pci_config[0x40], 0);
    EXPECT_EQ(b.pci_config[0x00], 0x57);
    EXPECT_EQ(b.pci_address.bus + b.pci_address.device + b.pci_address.function + b.pci_address.reg, 0u);
    EXPECT_EQ(b.scsi.dstat, 0x80);
    EXPECT_EQ(b.scsi.pci_base, 0xC0);
    EXPECT_TRUE(b.eeprom.command);
    EXPECT_EQ(b.eeprom.words[3], 0x1234);
    EXPECT_EQ(b.tile_regs[3] | b.r3d_regs[1], 0u);
    EXPECT_TRUE(b.upload_fifo.empty() && b.deferred_high.empty());
    EXPECT_EQ(b.flush_pending + b.render_phase, 0);
    EXPECT_EQ(b.dma_src | b.dma_result, 0u);
    EXPECT_EQ(b.dma_status + b.dma_control, 0);
    EXPECT_EQ(b.generation, generation + 1);
    ASSERT_EQ(b.tex_uploads.size(), 1u);
    EXPECT_EQ(b.tex_uploads[0].width, 2048u);
    EXPECT_EQ(b.jtag.state, 0);
    EXPECT_EQ(b.jtag.devices[1].ir, 3);
    EXPECT_EQ(b.jtag.devices[1].shift, b.jtag.devices[1].id);
    EXPECT_EQ(b.jtag.devices[4].ir, 15);
    EXPECT_FALSE(b.frame_done);
    EXPECT_EQ(b.frame_count, 0u);
    EXPECT_EQ(b.backup[0] + b.aux_ram[0], 0x44);
    EXPECT_EQ(b.io_reg10, 0x33);
    EXPECT_EQ(b.phase_line, 7u);
    EXPECT_EQ(b.flush_count, 5u);
    EXPECT_EQ(b.midi_queue.size(), 1u);
}

// A second set loaded over the first starts from empty memories: nothing of
// what the first set's run left (its backup RAM above all, which a reset
// keeps) carries over.
TEST(BoardPorts, ALoadZeroesEveryMemoryTheSetBeforeLeft)
{
    auto bp = kit::blank_board();
    ASSERT_TRUE(bp);
    hdn::Halden& b = *bp;
    for (auto* bytes : {&b.ram, &b.backup, &b.aux_ram, &b.tile_ram})
        std::fill(bytes->begin(), bytes->end(), 0x5A);
    for (auto* words : {&b.culling_ram, &b.culling_ram_high, &b.polygon_ram})
        std::fill(words->begin(), words->end(), 0x5A5A5A5Au);
    std::fill(b.texture_ram.begin(), b.texture_ram.end(), 0x5A5A);
    b.upload_fifo = {1, 2, 3};

    romset::Roms roms;
    roms.ok = true;
    roms.program_rom = std::move(b.program_rom);
    roms.crom = std::move(b.crom);
    roms.model_rom = std::move(b.model_rom);
    roms.sound_rom = std::move(b.sound_rom);
    roms.sample_rom = std::move(b.sample_rom);
    std::string error;
    ASSERT_TRUE(b.load_roms(std::move(roms), error)) << error;

    auto zero = [](const auto& v) { return std::all_of(v.begin(), v.end(), [](auto x) { return x == 0; }); };
    const struct {
        const char* name;
        bool zero;
        size_t size;
        size_t want;
    } memories[] = {
        {"ram", zero(b.ram), b.ram.size(), 0x800000},
        {"backup", zero(b.backup), b.backup.size(), 0x20000},
        {"aux_ram", zero(b.aux_ram), b.aux_ram.size(), 0x20000},
        {"tile_ram", zero(b.tile_ram), b.tile_ram.size(), 0x120000},
        {"culling_ram", zero(b.culling_ram), b.culling_ram.size(), 0x110000},
        {"culling_ram_high", zero(b.culling_ram_high), b.culling_ram_high.size(), 0x50000},
        {"polygon_ram", zero(b.polygon_ram), b.polygon_ram.size(), 0x100000},
        {"texture_ram", zero(b.texture_ram), b.texture_ram.size(), 0x400000},
    };
    for (const auto& m : memories) {
        EXPECT_TRUE(m.zero) << m.name;
        EXPECT_EQ(m.size, m.want) << m.name;
    }
    EXPECT_TRUE(b.upload_fifo.empty());
}

// The host's reads and writes of RAM and backup RAM meet the guest's own
// stores and loads byte for byte, at any alignment, and stop at the memory's
// end.
TEST(BoardPorts, TheHostSeesGuestMemoryAsTheGuestDoes)
{
    auto bp = kit::blank_board();
    ASSERT_TRUE(bp);
    hdn::Halden& b = *bp;
    // The guest's stores: address, width, value.
    const struct {
        uint32_t at;
        int width;
        uint32_t value;
    } stores[] = {{0x100, 4, 0x11223344}, {0x104, 4, 0x55667788}, {0x10A, 2, 0xA1B2}, {0x10C, 1, 0xC3},
                  {0xF00C0008, 4, 300}};
    for (const auto& st : stores) {
        if (st.width == 4)
            b.write32(st.at, st.value);
        else if (st.width == 2)
            b.write16(st.at, uint16_t(st.value));
        else
            b.write8(st.at, uint8_t(st.value));
    }
    struct Read {
        const std::vector<uint8_t>& memory;
        uint32_t at;
        unsigned width;
        uint32_t want;
    };
    const Read reads[] = {
        {b.ram, 0x100, 1, 0x11},         {b.ram, 0x103, 1, 0x44},         {b.ram, 0x101, 2, 0x2233},
        {b.ram, 0x102, 4, 0x33445566},   {b.ram, 0x104, 4, 0x55667788},   {b.ram, 0x10A, 2, 0xA1B2},
        {b.ram, 0x10C, 1, 0xC3},         {b.backup, 0x8, 4, 300},         {b.backup, 0xB, 1, 0x2C},
        {b.backup, 0xA, 2, 0x012C},
    };
    for (const Read& r : reads) {
        uint32_t v = 0;
        EXPECT_TRUE(hdn::guest_read(r.memory, r.at, r.width, v)) << std::hex << r.at;
        EXPECT_EQ(v, r.want) << std::hex << r.at << " width " << r.width;
    }
    EXPECT_EQ(hdn::guest_byte(b.ram, 0x101), 0x22);

    ASSERT_TRUE(hdn::guest_write(b.ram, 0x111, 4, 0xDEADBEEF));
    EXPECT_EQ(b.read32(0x110), 0x00DEADBEu);
    EXPECT_EQ(b.read32(0x114), 0xEF000000u);
    ASSERT_TRUE(hdn::guest_write(b.backup, 0xD, 1, 7));
    ASSERT_TRUE(hdn::guest_write(b.backup, 0x12, 2, 0x0102));
    EXPECT_EQ(b.read32(0xF00C000C), 0x00070000u);
    EXPECT_EQ(b.read32(0xF00C0010), 0x00000102u);

    // The last bytes of backup RAM are held; past them nothing is read or
    // written, nor in a word the memory holds only part of.
    uint32_t v = 0x5555;
    EXPECT_TRUE(hdn::guest_read(b.backup, 0x1FFFC, 4, v));
    EXPECT_FALSE(hdn::guest_read(b.backup, 0x1FFFE, 4, v));
    EXPECT_FALSE(hdn::guest_write(b.backup, 0x20000, 1, 1));
    EXPECT_EQ(hdn::guest_byte(b.backup, 0x20000), -1);
    const std::vector<uint8_t> six(6, 0x77);
    EXPECT_TRUE(hdn::guest_holds(six, 3));
    EXPECT_TRUE(hdn::guest_holds(six, 0, 4));
    EXPECT_FALSE(hdn::guest_holds(six, 4));
    EXPECT_FALSE(hdn::guest_holds(six, 2, 4));
}

TEST(BoardPorts, InputCountRegisterCountsItsReads)
{
    auto bp = kit::blank_board();
    ASSERT_TRUE(bp);
    hdn::Halden& b = *bp;
    b.write8(0xF004003C, 0xFD);  // a write keeps the low three bits
    EXPECT_EQ(b.io_count, 5);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(b.read8(0xF004003C), 0x00);
    EXPECT_EQ(b.io_count, 8);
    b.io_count = 0xFF;
    b.read8(0xF004003C);
    EXPECT_EQ(b.io_count, 0);  // eight bits wide
    // The neighbours do not count.
    b.read8(0xF0040038);
    b.read8(0xF0040034);
    EXPECT_EQ(b.io_count, 0);
}

// Each control, pressed alone, clears its own bit of its own input byte
// (active low) and nothing else: the system byte with select bit 0 clear
// and set, and the two players' bytes.
TEST(BoardPorts, EveryControlReadsOnItsOwnBit)
{
    auto bp = kit::blank_board();
    ASSERT_TRUE(bp);
    hdn::Halden& b = *bp;
    using C = hdn::Controls;
    enum View { system0, system1, player1, player2, VIEWS };
    auto read = [&](int view) {
        b.io_select = view == system1 ? 1 : 0;
        const uint32_t offset[VIEWS] = {0x04, 0x04, 0x08, 0x0C};
        return b.read8(0xF0040000 + offset[view]);
    };
    struct Row {
        C::Input control;
        int player;
        int view;
        int bit;
    };
    const Row rows[] = {
        {C::COIN, 0, system0, 0},    {C::COIN, 1, system0, 1},    {C::TEST, 0, system0, 2},
        {C::SERVICE, 0, system0, 3}, {C::START, 0, system0, 4},   {C::START, 1, system0, 5},
        {C::SERVICE, 1, system1, 6}, {C::TEST, 1, system1, 7},    {C::PUNCH, 0, player1, 0},
        {C::KICK, 0, player1, 1},    {C::GUARD, 0, player1, 2},   {C::ESCAPE, 0, player1, 3},
        {C::DOWN, 0, player1, 4},    {C::UP, 0, player1, 5},      {C::RIGHT, 0, player1, 6},
        {C::LEFT, 0, player1, 7},    {C::PUNCH, 1, player2, 0},   {C::KICK, 1, player2, 1},
        {C::GUARD, 1, player2, 2},   {C::ESCAPE, 1, player2, 3},  {C::DOWN, 1, player2, 4},
        {C::UP, 1, player2, 5},      {C::RIGHT, 1, player2, 6},   {C::LEFT, 1, player2, 7},
    };
    std::fill(std::begin(b.controls.bytes), std::end(b.controls.bytes), 0);
    uint8_t idle[VIEWS];
    for (int v = 0; v < VIEWS; ++v)
        idle[v] = read(v);
    EXPECT_EQ(idle[system0], 0xFF);
    EXPECT_EQ(idle[system1] & 0xDF, 0xDF);  // bit 5 is the EEPROM's data out
    EXPECT_EQ(idle[player1], 0xFF);
    EXPECT_EQ(idle[player2], 0xFF);
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "control " << int(r.control) << " of player " << r.player + 1);
        b.controls.at(r.control, r.player) = 1;
        for (int v = 0; v < VIEWS; ++v)
            EXPECT_EQ(read(v), v == r.view ? uint8_t(idle[v] & ~(1u << r.bit)) : idle[v]) << "view " << v;
        b.controls.at(r.control, r.player) = 0;
    }
}

TEST(BoardPorts, ClockDigitsOfFixedTimes)
{
    // Digits 0-12 of the clock: seconds, minutes, hours, day and month each
    // as units then tens, the years since 1900 as units then tens, the
    // weekday (Sunday 0). October is the one month whose tens digit is 1 only
    // once it counts from 1.
    struct Case {
        int64_t utc;
        const char* when;
        uint8_t digits[13];
    };
    const Case cases[] = {
        {970358400, "Sunday 1 October 2000 00:00:00", {0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0}},
        {938735998, "Thursday 30 September 1999 23:59:58", {8, 5, 9, 5, 3, 2, 0, 3, 9, 0, 9, 9, 4}},
        {1573977941, "Sunday 17 November 2019 08:05:41", {1, 4, 5, 0, 8, 0, 7, 1, 1, 1, 9, 1, 0}},
    };
    auto bp = kit::blank_board();
    ASSERT_TRUE(bp);
    for (const Case& c : cases) {
        bp->rtc_time = c.utc;
        for (uint32_t d = 0; d < 13; ++d)
            EXPECT_EQ(bp->read_rtc(d), c.digits[d]) << c.when << ", digit " << d;
        for (uint32_t d = 13; d < 16; ++d)
            EXPECT_EQ(bp->read_rtc(d), 0) << c.when << ", digit " << d;
    }
}

TEST(BoardPorts, PciHalfwordWritesStoreTheHighByteFirst)
{
    auto bp = kit::blank_board();
    ASSERT_TRUE(bp);
    hdn::Halden& b = *bp;
    // Device 0, register 0x04 (command 0x0006 as PCI lays it: 06 00).
    b.write32(0xF0800CF8, __builtin_bswap32(0x80000004u));
    EXPECT_EQ(b.read16(0xF0C00CFC), 0x0600);
    b.write16(0xF0C00CFE, 0x1234);  // bytes 6 and 7
    EXPECT_EQ(b.pci_config[6], 0x12);
    EXPECT_EQ(b.pci_config[7], 0x34);
    b.write16(0xF0C00CFC, 0xABCD);  // bytes 4 and 5
    EXPECT_EQ(b.pci_config[4], 0xAB);
    EXPECT_EQ(b.pci_config[5], 0xCD);
    EXPECT_EQ(b.read16(0xF0C00CFE), 0x1234);
    EXPECT_EQ(b.read32(0xF0C00CFC), 0xABCD1234u);
    // The 0xFE mirror takes halfword writes too.
    b.write16(0xFEC00CFE, 0x5678);
    EXPECT_EQ(b.pci_config[6], 0x56);
    EXPECT_EQ(b.pci_config[7], 0x78);
    // The bridge's own window at 0xF8000000: the same order; an odd halfword
    // splits into two byte writes, high byte first.
    b.write16(0xF8000010, 0x1234);
    EXPECT_EQ(b.pci_config[0x10], 0x12);
    EXPECT_EQ(b.pci_config[0x11], 0x34);
    b.write16(0xF8000013, 0x9ABC);
    EXPECT_EQ(b.pci_config[0x13], 0x9A);
    EXPECT_EQ(b.pci_config[0x14], 0xBC);
}

// The bridge's window takes a word as four bytes, the most significant at
// the lowest address, over its whole 16 MB. A word at an address that is not
// a multiple of 4 is two halfwords and an odd halfword two bytes, as on every
// other area, so its bytes land from the address itself onwards.
TEST(BoardPorts, PciBridgeWindowWordWrites)
{
    auto bp = kit::blank_board();
    ASSERT_TRUE(bp);
    hdn::Halden& b = *bp;
    struct Case {
        uint32_t address;
        unsigned first;  // the config byte the value's top byte lands in
    };
    const Case cases[] = {{0xF8000020, 0x20}, {0xF8ABCD44, 0x44}, {0xF8000031, 0x31}, {0xF8000052, 0x52}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        std::fill(std::begin(b.pci_config), std::end(b.pci_config), uint8_t(0));
        b.write32(c.address, 0x11223344u);
        for (unsigned i = 0; i < 256; ++i) {
            const unsigned k = i - c.first;
            EXPECT_EQ(b.pci_config[i], k < 4 ? 0x11 * (k + 1) : 0) << i;
        }
    }
}

TEST(BoardPorts, PciScsiAndDma)
{
    auto bp = kit::blank_board();
    ASSERT_TRUE(bp);
    hdn::Halden& b = *bp;
    // Host bridge accesses that run past 0xFF wrap to the start.
    b.pci_address = {0, 0, 0, 0xFE};
    EXPECT_EQ(b.pci_config_read(32, 0), uint32_t(b.pci_config[0xFE]) << 24 | b.pci_config[0xFF] << 16 | 0x57 << 8 | 0x10);
    b.pci_config_write(32, 2, 0xAABBCCDD);
    EXPECT_EQ(b.pci_config[0x00], 0xAA);
    EXPECT_EQ(b.pci_config[0x03], 0xDD);
    b.pci_config_write(16, 2, 0x0102);  // register 0xFE + 2
    EXPECT_EQ(b.pci_config[0x00], 0x01);
    // The SCSI controller's ID and base register.
    b.pci_address = {0, 14, 0, 0};
    EXPECT_EQ(b.pci_config_read(32, 0), 0x00100100u);
    EXPECT_EQ(b.pci_config_read(16, 2), 0x0100u);
    EXPECT_EQ(b.pci_config_read(8, 0), 0u);
    b.pci_address = {0, 14, 0, 0x14};
    b.pci_config_write(8, 0, 0xC0);
    EXPECT_TRUE(b.scsi_mapped());
    // Whole-word accesses take four registers, the first in the top byte.
    EXPECT_EQ(b.read32(0xC0000018), 0xFFF00100u);  // reset values of 0x18-0x1B
    b.write32(0xC1000030, 0x11223344);
    EXPECT_EQ(b.scsi.dsps, 0x44332211u);
    EXPECT_EQ(b.read32(0xF9000030), 0x11223344u);
    b.pci_address = {0, 16, 0, 0x10};
    EXPECT_EQ(b.pci_config_read(32, 0), 0u);

    // TEMP written a byte at a time reads back whole.
    b.write32(0xC100001C, 0x11223344);
    EXPECT_EQ(b.scsi.temp, 0x44332211u);
    EXPECT_EQ(b.read32(0xC100001C), 0x11223344u);

    // A memory move of 22 bytes (five words and two bytes) through the
    // registers, single-stepped.
    for (int i = 0; i < 24; ++i)
        b.write8(0x2000 + i, uint8_t(0x10 + i));
    const uint32_t script = 0x3000;
    b.write32(script, __builtin_bswap32(0xC0000016));
    b.write32(script + 4, __builtin_bswap32(0x2000));
    b.write32(script + 8, __builtin_bswap32(0x2100));
    b.write32(script + 12, __builtin_bswap32(0x98000000));
    b.write32(script + 20, __builtin_bswap32(0x12000000));  // not an instruction we know
    b.write8(0xC1000038, 1);  // manual start
    for (int i = 0; i < 4; ++i)
        b.write8(0xC100002C + i, uint8_t(script >> (8 * i)));
    EXPECT_EQ(b.scsi.dsp, script);
    b.write8(0xC100003B, 0x14);  // single step
    EXPECT_EQ(b.scsi.dsp, script + 12);
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(b.read8(0x2100 + i), i < 22 ? 0x10 + i : 0) << i;
    EXPECT_EQ(b.scsi.dstat & 0x08, 0x08);
    EXPECT_EQ(b.scsi.temp, 0x2116u);
    b.write8(0xC100003B, 0x04);  // run: the interrupt instruction halts
    EXPECT_TRUE(b.scsi.halted);
    EXPECT_EQ(b.scsi.dsp, script + 12);
    EXPECT_EQ(b.irq.pending & 0x100, 0u);  // DIEN clear: no interrupt
    EXPECT_EQ(b.read8(0xC100000C), 0x84 | 0x08);
    EXPECT_EQ(b.scsi.istat & 1, 0);
    EXPECT_EQ(b.scsi.dstat, 0x84);
    // An unknown instruction stops the run without moving DSP.
    b.scsi.dsp = script + 16;
    b.scsi.halted = false;
    b.write8(0xC100003B, 0x04);
    EXPECT_EQ(b.scsi.dsp, script + 16);

    // DMA: a start with a count of 0 still interrupts when asked to.
    b.write8(0xC200000E, 0x01);
    b.write32(0xC2000008, 0);
    EXPECT_EQ(b.irq.pending & 0x100, 0x100u);
    EXPECT_EQ(b.read8(0xC200000C), 1);
    b.write8(0xC200000D, 1);
    EXPECT_EQ(b.irq.pending & 0x100, 0u);
    // A DMA into the FIFO port, then the status word through the command.
    b.write32(0x4000, 0xAABBCCDD);
    b.write32(0xC2000000, __builtin_bswap32(0x4000));
    b.write32(0xC2000004, __builtin_bswap32(0x94000000));
    b.write32(0xC2000008, __builtin_bswap32(1));
    ASSERT_EQ(b.upload_fifo.size(), 1u);
    EXPECT_EQ(b.upload_fifo[0], 0xDDCCBBAAu);
    b.write32(0xC2000010, __builtin_bswap32(0x80000000u));
    EXPECT_EQ(b.dma_result, 0xFDFFFFFFu);
    b.write32(0xC2000014, 0);
    EXPECT_EQ(b.read32(0xC2000014), 0xFFFFFFFFu);
}

// The DMA device and the SCSI engine share a frame's budget of words: once
// a frame has moved 0x400000 of them, a further start moves nothing until the
// next frame begins, though it still ends and interrupts as asked. (Their
// transfers cost no CPU time, so a program that restarted them in a loop
// would otherwise hold its frame for minutes.)
TEST(BoardPorts, TheEnginesMoveAFramesWorthOfWordsAtMost)
{
    auto bp = kit::blank_board();
    ASSERT_TRUE(bp);
    hdn::Halden& b = *bp;
    b.run_frame_start();
    b.write32(0x100, 0x11223344);
    auto dma = [&](uint32_t src, uint32_t dst, uint32_t count) {
        b.write32(0xC2000000, __builtin_bswap32(src));
        b.write32(0xC2000004, __builtin_bswap32(dst));
        b.write32(0xC2000008, __builtin_bswap32(count));
    };
    b.write8(0xC200000E, 0x01);  // interrupt at the end
    dma(0x100, 0x200, 1);
    EXPECT_EQ(b.read32(0x200), 0x11223344u);
    EXPECT_EQ(b.dma_count, 0u);
    // The rest of the budget, from RAM's end into unmapped space (nothing
    // there takes the words).
    dma(0x800000, 0x90000000, hdn::Halden::ENGINE_WORDS_PER_FRAME - 1);
    EXPECT_EQ(b.dma_count, 0u);
    b.write8(0xC200000D, 1);
    dma(0x100, 0x300, 1);
    EXPECT_EQ(b.read32(0x300), 0u) << "past the frame's budget";
    EXPECT_EQ(b.dma_count, 1u);
    EXPECT_FALSE(b.dma_busy);
    EXPECT_EQ(b.irq.pending & 0x100, 0x100u);

    // The SCSI engine's memory move draws on the same budget.
    const uint32_t script = 0x3000;
    b.write32(script, __builtin_bswap32(0xC0000008));
    b.write32(script + 4, __builtin_bswap32(0x100));
    b.write32(script + 8, __builtin_bswap32(0x400));
    b.write32(script + 12, __builtin_bswap32(0x98000000));
    b.pci_address = {0, 14, 0, 0x14};
    b.pci_config_write(8, 0, 0xC0);
    b.write8(0xC1000038, 1);  // manual start
    for (int i = 0; i < 4; ++i)
        b.write8(0xC100002C + i, uint8_t(script >> (8 * i)));
    b.write8(0xC100003B, 0x14);  // single step: the move
    EXPECT_EQ(b.read32(0x400), 0u) << "past the frame's budget";

    // A new frame fills the budget again.
    b.run_frame_end();
    b.run_frame_start();
    dma(0x100, 0x300, 1);
    EXPECT_EQ(b.read32(0x300), 0x11223344u);
    b.scsi.dsp = script;
    b.write8(0xC100003B, 0x14);
    EXPECT_EQ(b.read32(0x400), 0x11223344u);
    EXPECT_EQ(b.engine_words_left, hdn::Halden::ENGINE_WORDS_PER_FRAME - 3);
}

TEST(BoardPorts, InterruptLineAndFrameSlices)
{
    auto bp = kit::blank_board();
    ASSERT_TRUE(bp);
    hdn::Halden& b = *bp;
    auto line = [&] { return (b.cpu.pending & 1) != 0; };
    b.irq.assert_(0x02);
    EXPECT_FALSE(line());
    b.write8(0xF0100014, 0x02);  // enabling a pending bit does not raise the line
    EXPECT_FALSE(line());
    b.irq.assert_(0x01);
    EXPECT_TRUE(line());
    b.write8(0xF0100018, 0x02);  // acknowledge
    EXPECT_FALSE(line());
    EXPECT_EQ(b.read8(0xF0100018), 0x01);
    // Tile register 0x10 acknowledges too, with the top byte of the word the
    // CPU wrote (the low byte of the register as stored); the other bytes
    // acknowledge nothing.
    b.irq.assert_(0x02);
    EXPECT_TRUE(line());
    b.write32(0xF1180010, 0x00FFFFFF);
    EXPECT_TRUE(line());
    EXPECT_EQ(b.irq.pending, 0x03u);
    b.write32(0xF1180010, 0x02000000);
    EXPECT_FALSE(line());
    EXPECT_EQ(b.irq.pending, 0x01u);
    EXPECT_EQ(b.tile_regs[4], 0x00000002u);
    b.irq.assert_(0x100);  // unmaskable
    EXPECT_TRUE(line());
    b.write32(0xF1180010, 0xFF000000);
    EXPECT_TRUE(line());  // 0x100 is not in an 8-bit acknowledge
    b.irq.deassert(0x100);
    EXPECT_FALSE(line());

    // Frame slices: the guest never acknowledges anything.
    b.power_on();
    int slices = 0;
    b.on_cycles = [&] { ++slices; };
    b.run_frame();
    EXPECT_EQ(slices, 384);
    b.write8(0xF0100014, 0x42);
    b.irq.pending = 0x02;
    b.sound_control = 0x20;
    b.tile_regs[2] = 384;  // a phase line past the frame never toggles
    const uint8_t phase = b.render_phase;
    slices = 0;
    const uint64_t cycles = b.cpu.cycles_total;
    b.run_frame();
    // 108 line-383 slices, 129 sound slices, the rest of the blank (none).
    EXPECT_EQ(slices, 108 + 129 + 1 + 384);
    EXPECT_EQ(b.cpu.cycles_total - cycles, 108000u + 129000u + 384u * 2706);
    EXPECT_EQ(b.render_phase, phase);
    EXPECT_EQ(hdn::Halden::line_cycles(66000000), 2706u);
}

TEST(BoardPorts, TextureDecoderAndFifo)
{
    auto bp = kit::blank_board();
    ASSERT_TRUE(bp);
    hdn::Halden& b = *bp;
    b.tex_uploads.clear();
    // Header 0: 8-bit texels with neither byte flag: no texel changes, but
    // the texture and its four mipmaps are recorded.
    b.texture_ram[0] = 0x1234;
    std::vector<uint16_t> data(4096, 0xFFFF);
    b.r3d_upload(0, data.data(), data.size());
    EXPECT_EQ(b.texture_ram[0], 0x1234);
    ASSERT_EQ(b.tex_uploads.size(), 5u);
    const uint32_t want[5][4] = {{0, 0, 32, 32}, {1024, 512, 16, 16}, {1536, 768, 8, 8}, {1792, 896, 4, 4},
                                 {1920, 960, 2, 2}};
    for (int i = 0; i < 5; ++i) {
        const auto& u = b.tex_uploads[i];
        EXPECT_EQ((std::vector<uint32_t>{u.x, u.y, u.width, u.height}),
                  (std::vector<uint32_t>{want[i][0], want[i][1], want[i][2], want[i][3]}))
            << i;
    }
    // Kind 2: the mipmaps only, from the record's first unit.
    b.tex_uploads.clear();
    for (size_t k = 0; k < data.size(); ++k)
        data[k] = uint16_t(k);
    b.r3d_upload(0x02800000, data.data(), data.size());
    ASSERT_EQ(b.tex_uploads.size(), 4u);
    EXPECT_EQ(b.tex_uploads[0].x, 1024u);
    EXPECT_EQ(b.texture_ram[512 * 2048 + 1024], 1);  // T[0] of the first tile
    // 8-bit texels, low byte only: a texel keeps its high byte and takes the
    // byte of the unit that the tile order gives for (r XOR 1, c XOR 1),
    // halved: that unit's high byte in an even column, its low byte in an
    // odd one. Tiles of 8 x 8 texels take 32 units each. Every unit here
    // holds two bytes of its own.
    const uint32_t order8[2][8] = {{1, 0, 5, 4, 9, 8, 13, 12}, {3, 2, 7, 6, 11, 10, 15, 14}};
    std::vector<uint16_t> eight(512);
    for (size_t k = 0; k < eight.size(); ++k)
        eight[k] = uint16_t((2 * k & 0xFF) << 8 | ((2 * k + 1) & 0xFF));
    for (uint32_t r = 0; r < 8; ++r)
        for (uint32_t c = 0; c < 16; ++c)
            b.texture_ram[(64 + r) * 2048 + 64 + c] = uint16_t(0xAB00 | (r * 16 + c));
    b.r3d_upload(0x01200000 | (2 << 7) | 2, eight.data(), eight.size());
    for (uint32_t r = 0; r < 8; ++r) {
        for (uint32_t c = 0; c < 16; ++c) {
            const uint32_t tr = r ^ 1, tc = (c % 8) ^ 1;
            const uint32_t unit = 32 * (c / 8) + (order8[tr % 2][tc] + 16 * (tr / 2)) / 2;
            const uint8_t byte = c % 2 ? uint8_t(eight[unit]) : uint8_t(eight[unit] >> 8);
            EXPECT_EQ(b.texture_ram[(64 + r) * 2048 + 64 + c], 0xAB00 | byte) << "row " << r << " column " << c;
        }
    }
    // Bit 20 puts a texture in the lower half of the sheet: its top edge and
    // each mipmap's gain 1024 over what Y low gives (X 1 and Y low 3 here).
    b.tex_uploads.clear();
    b.r3d_upload(0x00800000 | (1 << 20) | (3 << 7) | 1, data.data(), data.size());
    ASSERT_EQ(b.tex_uploads.size(), 5u);
    EXPECT_EQ((std::vector<uint32_t>{b.tex_uploads[0].x, b.tex_uploads[0].y}), (std::vector<uint32_t>{32, 1120}));
    EXPECT_EQ((std::vector<uint32_t>{b.tex_uploads[1].x, b.tex_uploads[1].y}), (std::vector<uint32_t>{1040, 1584}));
    EXPECT_EQ(b.texture_ram[1120 * 2048 + 32], 1);  // T[0] of the first tile
    // Width and height codes (bits 14-16 and 17-19): 32 << code texels.
    b.tex_uploads.clear();
    b.r3d_upload(0x01000000 | (1 << 14) | (2 << 17), data.data(), data.size());
    ASSERT_EQ(b.tex_uploads.size(), 1u);
    EXPECT_EQ((std::vector<uint32_t>{b.tex_uploads[0].width, b.tex_uploads[0].height}), (std::vector<uint32_t>{64, 128}));
    // A texture 8 texels wide (a mipmap's size) is one whole tile in the
    // 8 x 8 order, 16-bit texels here.
    for (size_t k = 0; k < 64; ++k)
        data[k] = uint16_t(0x100 + k);
    const uint16_t* cursor = data.data();
    b.r3d_store(0, 1800, 8, 8, cursor, data.data() + 64, true, false, false);
    EXPECT_EQ(cursor, data.data() + 64);
    for (uint32_t r = 0; r < 8; ++r)
        for (uint32_t c = 0; c < 8; ++c)
            EXPECT_EQ(b.texture_ram[(1800 + r) * 2048 + c], 0x100 + order8[r % 2][c] + 16 * (r / 2)) << r << "," << c;
    // A header above 0x02FFFFFF is ignored.
    b.tex_uploads.clear();
    b.r3d_upload(0x03000000, data.data(), data.size());
    EXPECT_TRUE(b.tex_uploads.empty());

    // The FIFO walk: 2 words are dropped undecoded; L = 4 steps one word.
    b.upload_fifo = {5, 0};
    b.r3d_flush_textures();
    EXPECT_TRUE(b.upload_fifo.empty());
    EXPECT_TRUE(b.tex_uploads.empty());
    // A length code of 4 steps one word: the next record starts at the
    // header word, whose own header is the word after it.
    b.upload_fifo = {4, 0x01000000, 0x01000001, 0};
    b.r3d_flush_textures();
    ASSERT_EQ(b.tex_uploads.size(), 2u);
    EXPECT_EQ(b.tex_uploads[1].x, 32u);

    // A flush in phase drains now; out of phase it waits for the frame start.
    b.tex_uploads.clear();
    b.write32(0x94000000, __builtin_bswap32(4));
    b.write32(0x94000000, __builtin_bswap32(0x01000000));
    b.write32(0x94000000, 0);
    b.render_phase = 1;
    b.write32(0x88000000, 0);
    EXPECT_EQ(b.upload_fifo.size(), 3u);
    EXPECT_EQ(b.flush_pending, 1);
    b.frame_done = true;
    b.run_frame_start();
    EXPECT_TRUE(b.upload_fifo.empty());
    EXPECT_EQ(b.tex_uploads.size(), 1u);
    b.run_frame_end();

    // The texture port stops at the FIFO's capacity.
    const uint32_t rec = 0x123456;
    const uint32_t L = 0xFFFFFFF0;  // asks for about 2^29 words
    std::memcpy(b.model_rom.data() + size_t(rec) * 4, &L, 4);
    b.upload_fifo.assign(0x40000 - 10, 0);
    b.write32(0x90000000, __builtin_bswap32(rec));
    EXPECT_EQ(b.upload_fifo.size(), 0x40000u);
    EXPECT_EQ(b.upload_fifo[0x40000 - 10], L);
    b.write32(0x94000000, 1);
    EXPECT_EQ(b.upload_fifo.size(), 0x40000u);
}


// Every way into tile RAM notes the written page with the board's line
// count, and the last write outside the tables (line scrolls, splits and
// maps, 0xF6000 up to the palette) as well: the tile worker keeps decoded
// rows until a page they read is noted.
TEST(BoardPorts, TileRamWritesNoteTheirPageAndTheLineCount)
{
    auto bp = kit::blank_board();
    ASSERT_TRUE(bp);
    hdn::Halden& b = *bp;
    const uint32_t T = 0xF1000000;
    struct Way {
        const char* name;
        std::function<void(uint32_t)> write;  // at this offset of tile RAM
    };
    const Way ways[] = {
        {"a byte through the map", [&](uint32_t o) { b.write8(T + o, 0x5A); }},
        {"a half through the map", [&](uint32_t o) { b.write16(T + o, 0x1234); }},
        {"a word through the map", [&](uint32_t o) { b.write32(T + o, 0x12345678); }},
        {"a word from the host's port", [&](uint32_t o) { b.tile_ram_write32(o, 0x9ABCDEF0); }},
        {"bytes written by the host", [&](uint32_t o) { b.tile_ram_touched(o, 2); }},
    };
    struct Place {
        uint32_t offset;
        bool table;
    };
    const Place places[] = {{0x1234, false}, {0xF5FFC, false}, {0xF6004, true}, {0xF7100, true},
                            {0xFFFFC, true}, {0x100040, false}, {0x11FFFC, false}};
    uint64_t line = b.tile_line;
    for (const Way& w : ways)
        for (const Place& p : places) {
            SCOPED_TRACE(testing::Message() << w.name << " at " << std::hex << p.offset);
            line += 7;
            b.tile_line = line;
            const uint64_t data_before = b.tile_data_line;
            const uint32_t page = p.offset >> 12, other = page ^ 1;
            const uint64_t other_before = b.tile_page_lines[other];
            w.write(p.offset);
            EXPECT_EQ(b.tile_page_lines[page], line);
            EXPECT_EQ(b.tile_page_lines[other], other_before);
            EXPECT_EQ(b.tile_data_line, p.table ? data_before : line);
        }

    // The host's bytes across a page boundary note both pages; past the
    // memory's end, nothing.
    b.tile_line = line += 7;
    b.tile_ram_touched(0x2FFE, 4);
    EXPECT_EQ(b.tile_page_lines[2], line);
    EXPECT_EQ(b.tile_page_lines[3], line);
    EXPECT_NE(b.tile_page_lines[4], line);
    b.tile_line = line += 7;
    b.tile_ram_touched(0x11FFFE, 100);
    b.tile_ram_touched(0x120000, 4);
    b.tile_ram_write32(0x11FFFE, 1);
    EXPECT_EQ(b.tile_page_lines[0x11F], line);
    b.write32(T + 0x120000, 1);  // past the memory: no page
    EXPECT_EQ(std::count(std::begin(b.tile_page_lines), std::end(b.tile_page_lines), line), 1);

    // Each scanline counts one.
    const uint64_t before = b.tile_line;
    b.run_lines(0, 3);
    EXPECT_EQ(b.tile_line, before + 3);

    // A state loaded back notes the pages it restores, with the count as it
    // is now (the count is never part of a state).
    std::vector<uint8_t> saved;
    b.save_state(saved, nullptr);
    b.write32(T + 0x8000, 0xFFFFFFFF);
    b.tile_line = line = b.tile_line + 100;
    ASSERT_TRUE(b.load_state(saved.data(), saved.size()));
    EXPECT_EQ(b.tile_line, line);
    EXPECT_EQ(b.tile_page_lines[8], line);
    EXPECT_EQ(b.tile_data_line, line);
    EXPECT_NE(b.tile_page_lines[9], line);

    // A reset clears the whole memory: every page is noted.
    b.tile_line = line += 7;
    b.reset();
    EXPECT_EQ(std::count(std::begin(b.tile_page_lines), std::end(b.tile_page_lines), line),
              std::ptrdiff_t(hdn::Halden::TILE_PAGES));

    // Another board counts from far past anything this one reaches.
    auto second = kit::blank_board();
    ASSERT_TRUE(second);
    EXPECT_GE(second->tile_line, b.tile_line + (1ull << 39));
}
}  // namespace
