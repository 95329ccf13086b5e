// Save states: round trips, page deltas, foreign loads, every bad field of the
// tail, truncation and a bounded fuzz of the reader.
#include "board/state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>

#include "busy_board.h"
#include "kit.h"

namespace {

using boardtest::busy_board;
using boardtest::FIXED;
constexpr size_t MIN_TAIL = 1937;

std::map<std::string, size_t> offsets(const std::vector<hdn::StateSection>& s)
{
    std::map<std::string, size_t> m;
    for (const auto& e : s)
        m[e.name] = e.offset;
    return m;
}

uint32_t get32(const std::vector<uint8_t>& v, size_t at)
{
    uint32_t x;
    std::memcpy(&x, v.data() + at, 4);
    return x;
}
void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) { std::memcpy(v.data() + at, &x, 4); }

TEST(SaveState, LayoutRoundTripAndDeltas)
{
    auto b = busy_board(3);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->fixed_state_size(), FIXED);
    std::vector<uint8_t> s;
    std::vector<hdn::StateSection> sec;
    const uint32_t stamp = b->stamp;
    b->save_state(s, &sec);
    EXPECT_EQ(b->stamp, stamp + 1);
    ASSERT_EQ(sec.size(), 13u);
    auto at = offsets(sec);
    EXPECT_EQ(at["ram"], 24u);
    EXPECT_EQ(at["backup"], 8388632u);
    EXPECT_EQ(at["tile ram"], 8650776u);
    EXPECT_EQ(at["culling ram"], 9830424u);
    EXPECT_EQ(at["culling ram (high)"], 14286872u);
    EXPECT_EQ(at["polygon ram"], 15597592u);
    EXPECT_EQ(at["texture ram"], 19791896u);
    EXPECT_EQ(at["cpu"], FIXED);
    EXPECT_EQ(at["board"], FIXED + 697);
    EXPECT_EQ(at["tile generator"], FIXED + 697 + 906);
    EXPECT_EQ(at["3d chip"], FIXED + 697 + 906 + 257);
    EXPECT_EQ(at["end"], s.size());
    EXPECT_EQ(s.size(), FIXED + MIN_TAIL);  // no queue, lists or FIFO between frames here
    EXPECT_EQ(std::memcmp(s.data(), "KX3S", 4), 0);
    EXPECT_EQ(get32(s, 4), 2u);
    EXPECT_EQ(get32(s, 8), b->run_id);
    EXPECT_EQ(get32(s, 12), b->generation);
    EXPECT_EQ(get32(s, 16), stamp);

    // A second save with nothing run: identical from offset 24, no video page
    // copied (a byte planted in an unchanged page survives), and 4 bytes the
    // caller appended are cut off.
    std::vector<uint8_t> again = s;
    again[at["texture ram"] + 100] ^= 0x5A;
    again.insert(again.end(), {1, 2, 3, 4});
    b->save_state(again, nullptr);
    ASSERT_EQ(again.size(), s.size());
    EXPECT_EQ(again[at["texture ram"] + 100], s[at["texture ram"] + 100] ^ 0x5A);
    again[at["texture ram"] + 100] ^= 0x5A;
    EXPECT_EQ(std::memcmp(again.data() + 24, s.data() + 24, s.size() - 24), 0);
    EXPECT_EQ(get32(again, 16), stamp + 1);

    // Stores stamp their pages; the next delta save copies exactly those.
    std::vector<uint8_t> delta = s;
    // Poison every video page in the caller's vector.
    std::memset(delta.data() + at["tile ram"], 0xEE, at["cpu"] - at["tile ram"]);
    put32(delta, 16, get32(again, 16));
    b->write32(0x8C000000 + 4 * 3000, 0x11223344);  // culling page 2
    b->write32(0xF1000000 + 0x5004, 0x55667788);     // tile page 5
    b->tile_ram_write32(0x7000, 0x99);               // tile page 7
    b->save_state(delta, nullptr);
    auto page_is_board = [&](const char* name, size_t page, const uint8_t* mem) {
        return std::memcmp(delta.data() + at[name] + 4096 * page, mem + 4096 * page, 4096) == 0;
    };
    const uint8_t* tile = b->tile_ram.data();
    const uint8_t* cull = reinterpret_cast<const uint8_t*>(b->culling_ram.data());
    EXPECT_TRUE(page_is_board("tile ram", 5, tile));
    EXPECT_TRUE(page_is_board("tile ram", 7, tile));
    EXPECT_TRUE(page_is_board("culling ram", 2, cull));
    EXPECT_FALSE(page_is_board("tile ram", 6, tile));
    EXPECT_FALSE(page_is_board("culling ram", 1, cull));
    EXPECT_EQ(delta[at["texture ram"]], 0xEE);

    // A vector from before a reset counts as foreign: everything is copied.
    b->reset();
    std::vector<uint8_t> full = delta;
    b->save_state(full, nullptr);
    EXPECT_NE(full[at["texture ram"]], 0xEE);
}

// Main RAM is copied page by page as well: the CPU's stores, the bus's and
// the host's (which says so) mark their pages; a delta save copies those and
// a load of the same run rewrites those.
TEST(SaveState, RamPagesStoredIntoAreTheOnesCopied)
{
    auto b = busy_board(3);
    ASSERT_TRUE(b);
    std::vector<uint8_t> s;
    b->save_state(s, nullptr);
    const size_t ram_at = 24;
    struct Store {
        const char* how;
        uint32_t address;
        std::function<void(hdn::Halden&)> store;
    };
    const Store stores[] = {
        {"the CPU", 0x100000, [](hdn::Halden& h) { h.cpu.store32(0x100000, 0x11223344); }},
        {"the bus", 0x200000, [](hdn::Halden& h) { h.write8(0x200003, 0x55); }},
        {"the host", 0x300000, [](hdn::Halden& h) {
             h.ram[0x300000 ^ 3] = 0x66;
             h.ram_written(0x300000, 1);
         }},
    };
    // Every RAM page of the caller's vector poisoned, as of the last save.
    std::vector<uint8_t> delta = s;
    std::memset(delta.data() + ram_at, 0xEE, b->ram.size());
    for (const Store& st : stores)
        st.store(*b);
    b->save_state(delta, nullptr);
    auto page_is_board = [&](uint32_t address) {
        const size_t page = address & ~0xFFFu;
        return std::memcmp(delta.data() + ram_at + page, b->ram.data() + page, 4096) == 0;
    };
    for (const Store& st : stores)
        EXPECT_TRUE(page_is_board(st.address)) << st.how;
    EXPECT_FALSE(page_is_board(0x101000));
    EXPECT_EQ(delta[ram_at + 0x400000], 0xEE);

    // A load of the same run puts back the pages stored into since its save,
    // even with no save in between.
    std::vector<uint8_t> mine;
    b->save_state(mine, nullptr);
    const std::vector<uint8_t> before = b->ram;
    for (const Store& st : stores) {
        st.store(*b);
        b->ram[(st.address + 8) ^ 3] ^= 0xFF;  // more in the same page, marked by the store
    }
    ASSERT_TRUE(b->load_state(mine.data(), mine.size()));
    EXPECT_TRUE(b->ram == before);
    EXPECT_EQ(b->ram_pages.stamps[0x100], b->stamp);
}

// A store that ends a page, or runs over its edge into the next one, marks
// every page it wrote, through each store width of the CPU and the bus: the
// next delta save copies both pages, and a rollback to the state before it
// puts both back (a page left unmarked keeps the store after the load, and
// two boards rolled back from the same state part).
TEST(SaveState, StoresOverAPageEdgeMarkBothPages)
{
    auto b = busy_board(3);
    ASSERT_TRUE(b);
    const size_t ram_at = 24;
    struct Store {
        const char* how;
        uint32_t at;     // guest address of the first byte
        uint32_t bytes;  // how many the store writes
        std::function<void(hdn::Halden&, uint32_t)> store;
    };
    // Each row at page offset 0xFFC to 0xFFF of a page of its own (RAM's first
    // page among them).
    const Store stores[] = {
        {"the CPU's byte", 0x180FFF, 1, [](hdn::Halden& h, uint32_t a) { h.cpu.store8(a, 0xA5); }},
        {"the CPU's half", 0x190FFE, 2, [](hdn::Halden& h, uint32_t a) { h.cpu.store16(a, 0xA5C3); }},
        {"the CPU's word", 0x1A0FFC, 4, [](hdn::Halden& h, uint32_t a) { h.cpu.store32(a, 0xA5C3E10F); }},
        {"the CPU's double", 0x1B0FFC, 8,
         [](hdn::Halden& h, uint32_t a) { h.cpu.store64(a, 0xA5C3E10F96877869ull); }},
        {"the CPU's half, odd", 0x1C0FFF, 2, [](hdn::Halden& h, uint32_t a) { h.cpu.store16(a, 0xA5C3); }},
        {"the CPU's word, unaligned", 0x1D0FFE, 4, [](hdn::Halden& h, uint32_t a) { h.cpu.store32(a, 0xA5C3E10F); }},
        {"the CPU's double, unaligned", 0x1E0FFE, 8,
         [](hdn::Halden& h, uint32_t a) { h.cpu.store64(a, 0xA5C3E10F96877869ull); }},
        {"the bus's half", 0x1F0FFF, 2, [](hdn::Halden& h, uint32_t a) { h.write16(a, 0xA5C3); }},
        {"the bus's word", 0x200FFD, 4, [](hdn::Halden& h, uint32_t a) { h.write32(a, 0xA5C3E10F); }},
        {"the bus's double", 0x210FFC, 8, [](hdn::Halden& h, uint32_t a) { h.write64(a, 0xA5C3E10F96877869ull); }},
        {"the CPU's word, over RAM's first page edge", 0x000FFE, 4,
         [](hdn::Halden& h, uint32_t a) { h.cpu.store32(a, 0xA5C3E10F); }},
    };
    for (const Store& st : stores) {
        SCOPED_TRACE(st.how);
        const uint32_t first = st.at & ~0xFFFu, last = (st.at + st.bytes - 1) & ~0xFFFu;
        // The bytes written all differ from what was there.
        for (uint32_t i = 0; i < st.bytes; ++i)
            b->ram[(st.at + i) ^ 3] = 0;
        b->ram_written(st.at, st.bytes);
        std::vector<uint8_t> s;
        b->save_state(s, nullptr);
        const std::vector<uint8_t> before = b->ram;

        st.store(*b, st.at);
        for (uint32_t i = 0; i < st.bytes; ++i)
            ASSERT_NE(b->ram[(st.at + i) ^ 3], 0) << "byte " << i;

        // A delta save over the state, its RAM poisoned: both pages copied.
        std::vector<uint8_t> delta = s;
        std::memset(delta.data() + ram_at, 0xEE, b->ram.size());
        b->save_state(delta, nullptr);
        for (uint32_t page : {first, last})
            EXPECT_EQ(std::memcmp(delta.data() + ram_at + page, b->ram.data() + page, 4096), 0)
                << "page " << std::hex << page;
        EXPECT_EQ(delta[ram_at + last + 4096], 0xEE);

        // Rolled back to the first state: every byte of the store undone.
        ASSERT_TRUE(b->load_state(s.data(), s.size()));
        for (uint32_t i = 0; i < st.bytes; ++i)
            EXPECT_EQ(b->ram[(st.at + i) ^ 3], 0) << "byte " << i;
        EXPECT_TRUE(b->ram == before);
    }
}

// Every way into tile RAM stamps its page: a delta save copies the page, and
// a state of the same run loaded afterwards puts back what the state holds.
// The host's own writes (the tile memory filled directly, then noted) count
// as the bus's do.
TEST(SaveState, TileRamWrittenEveryWayIsPutBackByALoad)
{
    auto b = busy_board(3);
    ASSERT_TRUE(b);
    const uint32_t offset = 0x6A10;  // tile page 6, outside the tables
    struct Way {
        const char* name;
        std::function<void(hdn::Halden&)> write;  // a word of 0xA5C3E10F at `offset`
    };
    const Way ways[] = {
        {"the bus", [&](hdn::Halden& h) { h.write32(0xF1000000 + offset, 0xA5C3E10F); }},
        {"the host's port", [&](hdn::Halden& h) { h.tile_ram_write32(offset, 0x0FE1C3A5); }},
        {"the host's bytes", [&](hdn::Halden& h) {
             const uint8_t bytes[4] = {0xA5, 0xC3, 0xE1, 0x0F};  // guest order
             std::memcpy(h.tile_ram.data() + offset, bytes, 4);
             h.tile_ram_touched(offset, 4);
         }},
    };
    for (const Way& w : ways) {
        SCOPED_TRACE(w.name);
        std::vector<uint8_t> s;
        std::vector<hdn::StateSection> sec;
        b->save_state(s, &sec);
        const size_t tile_at = offsets(sec)["tile ram"];
        const std::vector<uint8_t> before = b->tile_ram;
        ASSERT_NE(b->read32(0xF1000000 + offset), 0xA5C3E10Fu);

        w.write(*b);
        EXPECT_EQ(b->read32(0xF1000000 + offset), 0xA5C3E10Fu);
        EXPECT_EQ(b->tile_pages.stamps[offset >> 12], b->stamp);

        // The next delta save over the state copies the page.
        std::vector<uint8_t> delta = s;
        b->save_state(delta, nullptr);
        EXPECT_EQ(get32(delta, tile_at + offset), 0x0FE1C3A5u);

        // Loading the first state takes the word back out.
        ASSERT_TRUE(b->load_state(s.data(), s.size()));
        EXPECT_NE(b->read32(0xF1000000 + offset), 0xA5C3E10Fu);
        EXPECT_TRUE(b->tile_ram == before);
    }
}

// A reset begins a new generation and clears the memories without stamping
// their pages: a state from before it is put back page by page whole.
TEST(SaveState, AStateFromBeforeAResetIsPutBackWhole)
{
    auto b = busy_board(3);
    ASSERT_TRUE(b);
    b->tile_ram_write32(0x6A10, 0x0FE1C3A5);
    std::vector<uint8_t> s;
    b->save_state(s, nullptr);
    const std::vector<uint8_t> tiles = b->tile_ram;
    b->reset();
    ASSERT_NE(b->tile_ram, tiles);
    ASSERT_TRUE(b->load_state(s.data(), s.size()));
    EXPECT_TRUE(b->tile_ram == tiles);
}

// A word the game stores into the high culling RAM or the polygon RAM while
// the 3D chip renders waits for the next frame's start; written then, it
// stamps its page as a direct store does: the next delta save copies it and
// a rollback to a state from before the store takes it out again.
TEST(SaveState, DeferredSceneWritesStampTheirPagesWhenTheyLand)
{
    auto b = busy_board(3);
    ASSERT_TRUE(b);
    struct Memory {
        const char* name;
        uint32_t address;  // the guest address of the word
        uint32_t index;    // and its index in the memory
        std::function<uint32_t(const hdn::Halden&)> word;
        std::function<size_t(const hdn::Halden&)> deferred;
    };
    const uint32_t high = 0x3F000, polygon = 0xFF000;  // word indexes far from the guest's
    const Memory memories[] = {
        {"culling ram (high)", 0x8E000000 + 4 * high, high, [&](const hdn::Halden& h) { return h.culling_ram_high[high]; },
         [](const hdn::Halden& h) { return h.deferred_high.size(); }},
        {"polygon ram", 0x98000000 + 4 * polygon, polygon, [&](const hdn::Halden& h) { return h.polygon_ram[polygon]; },
         [](const hdn::Halden& h) { return h.deferred_polygon.size(); }},
    };
    for (const Memory& m : memories) {
        SCOPED_TRACE(m.name);
        std::vector<uint8_t> s;
        std::vector<hdn::StateSection> sec;
        b->run_frame();
        b->save_state(s, &sec);
        const size_t at = offsets(sec)[m.name], page = size_t(m.index) / 1024 * 4096;
        const uint32_t before = m.word(*b);

        // In the render phase: the store waits.
        b->render_phase = uint8_t(b->render_phase_seen ^ 1);
        b->write32(m.address, ~__builtin_bswap32(before));
        ASSERT_EQ(m.deferred(*b), 1u);
        ASSERT_EQ(m.word(*b), before);
        b->frame_done = true;
        b->run_frame_start();
        ASSERT_EQ(m.word(*b), ~before);
        b->run_frame_end();

        std::vector<uint8_t> delta = s;
        std::memset(delta.data() + at + page, 0xEE, 4096);
        b->save_state(delta, nullptr);
        EXPECT_EQ(get32(delta, at + 4 * size_t(m.index)), ~before);

        ASSERT_TRUE(b->load_state(s.data(), s.size()));
        EXPECT_EQ(m.word(*b), before);
    }
}

TEST(SaveState, LoadIntoAnotherBoardContinuesIdentically)
{
    auto a = busy_board(4);
    auto b = busy_board(1);
    ASSERT_TRUE(a && b);
    b->run_frame();  // b differs from a now
    std::vector<uint8_t> s;
    a->save_state(s, nullptr);

    // A foreign state: pages are compared, only differing texture rows queued.
    b->tex_uploads.clear();
    for (uint32_t row : {5u, 6u, 7u, 9u})
        a->texture_ram[row * 2048 + 3] = 0x1234;
    s.clear();  // written behind the stamps' back: take a full state
    a->save_state(s, nullptr);
    ASSERT_TRUE(b->load_state(s.data(), s.size()));
    ASSERT_EQ(b->tex_uploads.size(), 2u);
    EXPECT_EQ(b->tex_uploads[0].y, 5u);
    EXPECT_EQ(b->tex_uploads[0].height, 3u);
    EXPECT_EQ(b->tex_uploads[0].width, 2048u);
    EXPECT_EQ(b->tex_uploads[1].y, 9u);
    EXPECT_EQ(b->tex_uploads[1].height, 1u);
    EXPECT_EQ(b->texture_pages.stamps[5], b->stamp);
    EXPECT_EQ(b->ram_hash(), a->ram_hash());
    std::vector<uint8_t> sb;
    b->save_state(sb, nullptr);
    EXPECT_EQ(std::memcmp(sb.data() + 24, s.data() + 24, s.size() - 24), 0);

    // Loading the same foreign state again rewrites nothing.
    b->tex_uploads.clear();
    ASSERT_TRUE(b->load_state(s.data(), s.size()));
    EXPECT_TRUE(b->tex_uploads.empty());

    for (int f = 0; f < 5; ++f) {
        a->run_frame();
        b->run_frame();
        ASSERT_EQ(a->ram_hash(), b->ram_hash()) << "frame " << f;
    }
    std::vector<uint8_t> sa;
    a->save_state(sa, nullptr);
    b->save_state(sb, nullptr);
    ASSERT_EQ(sa.size(), sb.size());
    EXPECT_EQ(std::memcmp(sa.data() + 24, sb.data() + 24, sa.size() - 24), 0);

    // Same run: a load rewrites only the pages stamped after the save.
    std::vector<uint8_t> mine;
    a->save_state(mine, nullptr);
    a->write32(0x8C000000 + 4096 * 7, 1);  // culling page 7
    a->tex_uploads.clear();
    const uint32_t page3 = a->culling_pages.stamps[3];
    ASSERT_TRUE(a->load_state(mine.data(), mine.size()));
    EXPECT_EQ(a->culling_ram[1024 * 7], 0u);
    EXPECT_EQ(a->culling_pages.stamps[7], a->stamp);
    EXPECT_EQ(a->culling_pages.stamps[3], page3);
}

TEST(SaveState, HeaderAndLengthFaults)
{
    auto b = busy_board(2);
    ASSERT_TRUE(b);
    std::vector<uint8_t> s;
    b->save_state(s, nullptr);
    const uint64_t hash = b->ram_hash();
    EXPECT_FALSE(b->load_state(s.data(), FIXED - 1));
    std::vector<uint8_t> bad = s;
    bad[0] = 'X';
    EXPECT_FALSE(b->load_state(bad.data(), bad.size()));
    bad = s;
    put32(bad, 4, 3);
    bad[24] ^= 1;  // would change RAM if the load went on
    EXPECT_FALSE(b->load_state(bad.data(), bad.size()));
    EXPECT_EQ(b->ram_hash(), hash);
    // One byte too many: the whole state is taken, and the result is false.
    bad = s;
    bad.push_back(0);
    EXPECT_FALSE(b->load_state(bad.data(), bad.size()));
    EXPECT_TRUE(b->load_state(s.data(), s.size()));
}

// A board's state as saved: its bytes, the offset of each of its sections
// counted from the tail's start (0 for the sections before the tail), and
// the tail's bytes alone.
struct SavedTail {
    std::vector<uint8_t> state;
    std::map<std::string, size_t> at;
    std::vector<uint8_t> tail;
};

SavedTail save_tail(hdn::Halden& b)
{
    SavedTail out;
    std::vector<hdn::StateSection> sec;
    b.save_state(out.state, &sec);
    out.at = offsets(sec);
    for (auto& [k, v] : out.at)
        v = v >= FIXED ? v - FIXED : 0;
    out.tail.assign(out.state.begin() + FIXED, out.state.end());
    return out;
}

// A tail of a board's state, changed by a case, read into the board.
struct TailCase {
    const char* what;
    std::function<void(std::vector<uint8_t>& tail, std::map<std::string, size_t>& at)> change;
    bool ok;
    std::function<void(const hdn::Halden&)> check;
};

constexpr size_t EEPROM_AT = 8, JTAG_AT = 8 + 166, SCSI_AT = JTAG_AT + 286, CONTROLS_AT = SCSI_AT + 120;
constexpr size_t DEVICE = 26;  // one JTAG device's bytes

TEST(SaveState, EveryBadFieldOfTheTail)
{
    auto b = busy_board(2);
    ASSERT_TRUE(b);
    auto [s, at0, tail0] = save_tail(*b);
    ASSERT_EQ(tail0.size(), MIN_TAIL);

    // Replaces the u64 count at `pos` and the items after it by `items`.
    auto set_list = [](std::vector<uint8_t>& t, size_t pos, uint64_t count, std::vector<uint8_t> items) {
        std::memcpy(t.data() + pos, &count, 8);
        t.insert(t.begin() + pos + 8, items.begin(), items.end());
    };
    auto pair_bytes = [](uint32_t index, uint32_t value) {
        std::vector<uint8_t> v(8);
        std::memcpy(v.data(), &index, 4);
        std::memcpy(v.data() + 4, &value, 4);
        return v;
    };
    const size_t chip = at0["3d chip"];
    const size_t high_at = chip + 16 + 8 + 4 + 1 + 1 + 4 + 1 + 16 + 2, poly_at = high_at + 8, fifo_at = poly_at + 8;
    const size_t midi_at = at0["board"] + CONTROLS_AT + 24 + 8 + 1 + 256 + 16 + 8 + 4;
    const size_t npc_at = at0["cpu"] + 128 + 256 + 8 + 24;
    const size_t tick_frac_at = at0["cpu"] + 697 - 1 - 8 - 8 - 20 + 4;

    const std::vector<TailCase> cases = {
        {"unchanged", [](auto&, auto&) {}, true, nullptr},
        {"player 2 start byte 2",
         [&](auto& t, auto& at) { t[at["board"] + CONTROLS_AT + 12 + 1] = 2; }, false,
         [](const hdn::Halden& x) { EXPECT_EQ(x.controls[3], 0); }},
        {"failed flag 7", [&](auto& t, auto& at) { t[at["cpu"] + 696] = 7; }, false,
         [](const hdn::Halden& x) { EXPECT_FALSE(x.cpu.failed); }},
        {"render phase 2", [&](auto& t, auto&) { t[chip + 28] = 2; }, false,
         [](const hdn::Halden& x) { EXPECT_EQ(x.render_phase, 0); }},
        {"tile generator flag 2", [&](auto& t, auto& at) { t[at["tile generator"] + 256] = 2; }, false, nullptr},
        {"EEPROM address 64 is masked",
         [&](auto& t, auto& at) { put32(t, at["board"] + EEPROM_AT + 128 + 28 + 1, 64); }, true,
         [](const hdn::Halden& x) { EXPECT_EQ(x.eeprom.address, 0u); }},
        {"JTAG TAP state 16",
         [&](auto& t, auto& at) { put32(t, at["board"] + JTAG_AT + 10 * DEVICE, 16); }, false,
         [](const hdn::Halden& x) { EXPECT_EQ(x.jtag.state, 0); }},
        {"JTAG lengths and outputs are clamped",
         [&](auto& t, auto& at) {
             size_t d = at["board"] + JTAG_AT;
             put32(t, d + 0 * DEVICE + 17, 0);    // length 0
             put32(t, d + 1 * DEVICE + 17, 65);   // length 65
             put32(t, d + 2 * DEVICE + 1, 5);     // output 5
             put32(t, d + 3 * DEVICE + 1, 4);     // output 4 stays
         },
         true,
         [](const hdn::Halden& x) {
             EXPECT_EQ(x.jtag.devices[0].length, 1u);
             EXPECT_EQ(x.jtag.devices[1].length, 64u);
             EXPECT_EQ(x.jtag.devices[2].output, -1);
             EXPECT_EQ(x.jtag.devices[3].output, 4);
         }},
        {"deferred high index 0x4FFFF", [&](auto& t, auto&) { set_list(t, high_at, 1, pair_bytes(0x4FFFF, 9)); },
         true, [](const hdn::Halden& x) { EXPECT_EQ(x.deferred_high.size(), 1u); }},
        {"deferred high index 0x50000", [&](auto& t, auto&) { set_list(t, high_at, 1, pair_bytes(0x50000, 9)); },
         false, [](const hdn::Halden& x) { EXPECT_TRUE(x.deferred_high.empty()); }},
        {"deferred polygon index 0x100000",
         [&](auto& t, auto&) { set_list(t, poly_at, 1, pair_bytes(0x100000, 9)); }, false,
         [](const hdn::Halden& x) { EXPECT_TRUE(x.deferred_polygon.empty()); }},
        {"deferred count 0x1000001", [&](auto& t, auto&) { set_list(t, high_at, 0x1000001, {}); }, false, nullptr},
        {"deferred count past the bytes", [&](auto& t, auto&) { set_list(t, poly_at, 0x1000000, {}); }, false,
         nullptr},
        {"deferred count 2^63", [&](auto& t, auto&) { set_list(t, high_at, uint64_t(1) << 63, {}); }, false,
         nullptr},
        {"FIFO count 2^62 (times 4 wraps to 0)",
         [&](auto& t, auto&) { set_list(t, fifo_at, uint64_t(1) << 62, {}); }, false,
         [](const hdn::Halden& x) { EXPECT_TRUE(x.upload_fifo.empty()); }},
        {"FIFO of 262,145 words",
         [&](auto& t, auto&) { set_list(t, fifo_at, 262145, std::vector<uint8_t>(4 * 262145, 0)); }, false,
         nullptr},
        {"sound queue count past the bytes",
         [&](auto& t, auto&) { set_list(t, midi_at, 100000, {1, 2, 3}); }, false,
         [](const hdn::Halden& x) { EXPECT_EQ(x.midi_queue.size(), 1u); }},  // the old queue stays
        {"sound queue of 65,537 bytes",
         [&](auto& t, auto&) { set_list(t, midi_at, 65537, std::vector<uint8_t>(65537, 7)); }, false, nullptr},
        {"sound queue of 65,536 bytes",
         [&](auto& t, auto&) { set_list(t, midi_at, 65536, std::vector<uint8_t>(65536, 7)); }, true, nullptr},
        {"npc 0x00800000", [&](auto& t, auto&) { put32(t, npc_at, 0x00800000); }, false, nullptr},
        {"npc 0xFF7FFFFC", [&](auto& t, auto&) { put32(t, npc_at, 0xFF7FFFFC); }, false, nullptr},
        {"npc 0x102", [&](auto& t, auto&) { put32(t, npc_at, 0x102); }, false, nullptr},
        {"npc 0x007FFFFC", [&](auto& t, auto&) { put32(t, npc_at, 0x007FFFFC); }, true, nullptr},
        {"npc 0xFF800000", [&](auto& t, auto&) { put32(t, npc_at, 0xFF800000); }, true, nullptr},
        {"CR field 16", [&](auto& t, auto& at) { t[at["cpu"] + 128 + 256 + 3] = 16; }, false, nullptr},
        {"reservation flag 2", [&](auto& t, auto& at) { put32(t, at["cpu"] + 636, 2); }, false, nullptr},
        {"tick fraction past the period", [&](auto& t, auto&) { put32(t, tick_frac_at, 0x7FFFFFF0); }, false,
         nullptr},
        // The frame start puts the period back to 4 (twice the multiplier of
        // 2): a fraction below the state's own huge period is still refused.
        {"huge tick period with a fraction below it",
         [&](auto& t, auto&) {
             put32(t, tick_frac_at - 4, 0x7FFFFFFF);
             put32(t, tick_frac_at, 0x7FFFFF00);
         },
         false, nullptr},
        {"tick period 8 on a board that runs with 4", [&](auto& t, auto&) { put32(t, tick_frac_at - 4, 8); }, false,
         nullptr},
        {"tick fraction 3 of 4", [&](auto& t, auto&) { put32(t, tick_frac_at, 3); }, true, nullptr},
        {"tick fraction 4 of 4", [&](auto& t, auto&) { put32(t, tick_frac_at, 4); }, false, nullptr},
        {"tick fraction -1", [&](auto& t, auto&) { put32(t, tick_frac_at, 0xFFFFFFFF); }, false, nullptr},
        {"one byte short", [&](auto& t, auto&) { t.pop_back(); }, false, nullptr},
    };
    for (const TailCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Start each case from the saved board, with one queued sound byte.
        ASSERT_TRUE(b->load_state(s.data(), s.size()));
        b->midi_queue = {0x42};
        std::vector<uint8_t> tail = tail0;
        auto at = at0;
        c.change(tail, at);
        hdn::StateReader r(tail.data(), 0, tail.size());
        bool ok = hdn::read_tail(*b, r) && r.position() == tail.size();
        EXPECT_EQ(ok, c.ok);
        if (c.check)
            c.check(*b);
        // Whatever was refused, the board stays safe to run.
        b->cpu.failed = false;
        if (!b->state_sane()) {
            ASSERT_TRUE(b->load_state(s.data(), s.size()));
        }
        b->run_frame();
    }
    // Through load_state too, a refused tail still leaves a board that runs.
    std::vector<uint8_t> bad = s;
    bad[FIXED + at0["board"] + CONTROLS_AT] = 9;
    EXPECT_FALSE(b->load_state(bad.data(), bad.size()));
    b->run_frame();
}

// Every flag of the tail is a byte of 0 or 1. A read that finds more is
// refused and leaves the flag 0; a read skipped (the tail ended before it)
// keeps the flag's value when it is 0 or 1, and makes it 0 when it is more.
TEST(SaveState, EveryFlagOfTheTailIsZeroOrOne)
{
    auto b = busy_board(2);
    ASSERT_TRUE(b);
    auto [s, at, tail0] = save_tail(*b);
    struct Flag {
        const char* name;
        size_t offset;  // in the tail
        std::function<int(const hdn::Halden&)> get;  // null: the board keeps no value
        std::function<void(hdn::Halden&, int)> set;
        bool byte_member;  // the member is a byte, which may hold more than 1
    };
    const size_t board = at["board"], chip = at["3d chip"];
    const Flag flags[] = {
        {"the CPU's failure", at["cpu"] + 696, [](const hdn::Halden& h) { return int(h.cpu.failed); },
         [](hdn::Halden& h, int v) { h.cpu.failed = v != 0; }, false},
        {"the EEPROM's command", board + EEPROM_AT + 128 + 28,
         [](const hdn::Halden& h) { return int(h.eeprom.command); },
         [](hdn::Halden& h, int v) { h.eeprom.command = v != 0; }, false},
        {"the EEPROM's lock", board + EEPROM_AT + 128 + 28 + 1 + 4 + 4,
         [](const hdn::Halden& h) { return int(h.eeprom.locked); },
         [](hdn::Halden& h, int v) { h.eeprom.locked = v != 0; }, false},
        {"JTAG device 0's data register", board + JTAG_AT,
         [](const hdn::Halden& h) { return int(h.jtag.devices[0].full); },
         [](hdn::Halden& h, int v) { h.jtag.devices[0].full = v != 0; }, false},
        {"JTAG device 9's data register", board + JTAG_AT + 9 * DEVICE,
         [](const hdn::Halden& h) { return int(h.jtag.devices[9].full); },
         [](hdn::Halden& h, int v) { h.jtag.devices[9].full = v != 0; }, false},
        {"the JTAG clock", board + JTAG_AT + 10 * DEVICE + 4, [](const hdn::Halden& h) { return int(h.jtag.tck); },
         [](hdn::Halden& h, int v) { h.jtag.tck = uint8_t(v); }, true},
        {"the JTAG output", board + JTAG_AT + 10 * DEVICE + 5, [](const hdn::Halden& h) { return int(h.jtag.tdo); },
         [](hdn::Halden& h, int v) { h.jtag.tdo = uint8_t(v); }, true},
        {"the SCSI script's halt", board + SCSI_AT + 118, [](const hdn::Halden& h) { return int(h.scsi.halted); },
         [](hdn::Halden& h, int v) { h.scsi.halted = v != 0; }, false},
        {"player 1's first control", board + CONTROLS_AT, [](const hdn::Halden& h) { return int(h.controls[0]); },
         [](hdn::Halden& h, int v) { h.controls[0] = uint8_t(v); }, true},
        {"player 2's last control", board + CONTROLS_AT + 23, [](const hdn::Halden& h) { return int(h.controls[23]); },
         [](hdn::Halden& h, int v) { h.controls[23] = uint8_t(v); }, true},
        {"the frame's end", board + CONTROLS_AT + 24 + 8, [](const hdn::Halden& h) { return int(h.frame_done); },
         [](hdn::Halden& h, int v) { h.frame_done = v != 0; }, false},
        {"the tile generator's reserved flag", at["tile generator"] + 256, nullptr, nullptr, false},
        {"the render phase", chip + 28, [](const hdn::Halden& h) { return int(h.render_phase); },
         [](hdn::Halden& h, int v) { h.render_phase = uint8_t(v); }, true},
        {"the render phase seen", chip + 29, [](const hdn::Halden& h) { return int(h.render_phase_seen); },
         [](hdn::Halden& h, int v) { h.render_phase_seen = uint8_t(v); }, true},
        {"the pending flush", chip + 34, [](const hdn::Halden& h) { return int(h.flush_pending); },
         [](hdn::Halden& h, int v) { h.flush_pending = uint8_t(v); }, true},
    };
    auto read = [&](const std::vector<uint8_t>& t) {
        hdn::StateReader r(t.data(), 0, t.size());
        return hdn::read_tail(*b, r) && r.position() == t.size();
    };
    for (const Flag& f : flags) {
        SCOPED_TRACE(f.name);
        ASSERT_LT(f.offset, tail0.size());
        ASSERT_LE(tail0[f.offset], 1) << "not a flag's byte";
        for (uint8_t v : {0, 1, 2, 0xFF}) {
            SCOPED_TRACE(int(v));
            ASSERT_TRUE(b->load_state(s.data(), s.size()));
            std::vector<uint8_t> t = tail0;
            t[f.offset] = v;
            EXPECT_EQ(read(t), v <= 1);
            if (f.get) {
                EXPECT_EQ(f.get(*b), v <= 1 ? v : 0);
            }
        }
        if (!f.get)
            continue;
        // The tail ends right before the flag: its read and all after it are skipped.
        for (int held : {0, 1, 2}) {
            if (held == 2 && !f.byte_member)
                continue;
            SCOPED_TRACE(testing::Message() << "held " << held);
            ASSERT_TRUE(b->load_state(s.data(), s.size()));
            f.set(*b, held);
            EXPECT_FALSE(read(std::vector<uint8_t>(tail0.begin(), tail0.begin() + ptrdiff_t(f.offset))));
            EXPECT_EQ(f.get(*b), held <= 1 ? held : 0);
        }
    }
    ASSERT_TRUE(b->load_state(s.data(), s.size()));
    b->run_frame();
    EXPECT_FALSE(b->cpu.failed) << b->cpu.message;
}

TEST(SaveState, TruncatedAtEveryOffsetAndFuzzed)
{
    auto b = busy_board(2);
    ASSERT_TRUE(b);
    b->midi_queue = {1, 2, 3};
    b->deferred_polygon = {{5, 6}};
    b->upload_fifo = {7, 8};
    std::vector<uint8_t> s;
    b->save_state(s, nullptr);
    const std::vector<uint8_t> tail(s.begin() + FIXED, s.end());
    ASSERT_EQ(tail.size(), MIN_TAIL + 3 + 8 + 8);
    for (size_t cut = 0; cut < tail.size(); ++cut) {
        hdn::StateReader r(tail.data(), 0, cut);
        EXPECT_FALSE(hdn::read_tail(*b, r) && r.position() == cut) << cut;
        ASSERT_TRUE(b->upload_fifo.size() <= 0x40000 && b->deferred_polygon.size() <= 1) << cut;
    }
    for (size_t cut : {FIXED + 1, FIXED + 700, s.size() - 1}) {
        EXPECT_FALSE(b->load_state(s.data(), cut));
        ASSERT_TRUE(b->load_state(s.data(), s.size()));
        b->run_frame();
    }
    // Random damage to the tail: the reader never crashes or allocates much.
    // The accepted ones run their frames at a tenth of the clock: every step
    // of a frame (the blank's handlers, the sound slices, each line's
    // interrupts and deferred writes) still meets the loaded values, with a
    // tenth of the busy program's own work between them, which under the
    // sanitizers was nearly all of this case's three minutes.
    const int32_t full_clock = b->cpu.clock_hz;
    b->cpu.clock_hz = full_clock / 10;
    std::mt19937 rng(12345);
    int ran = 0;
    for (int i = 0; i < 3000; ++i) {
        std::vector<uint8_t> t = tail;
        int flips = 1 + int(rng() % 8);
        for (int k = 0; k < flips; ++k)
            t[rng() % t.size()] = uint8_t(rng());
        if (rng() % 4 == 0)
            t.resize(rng() % t.size());
        hdn::StateReader r(t.data(), 0, t.size());
        const bool accepted = hdn::read_tail(*b, r) && r.position() == t.size();
        ASSERT_LE(b->upload_fifo.size(), tail.size());
        ASSERT_LE(b->deferred_high.size() + b->deferred_polygon.size(), tail.size());
        ASSERT_LE(b->jtag.state, 15);
        ASSERT_LT(b->eeprom.address, 64u);
        if (accepted) {
            // What a load accepts must run: two frames, so that the first
            // frame's start and a full frame both meet the loaded values.
            b->set_crom_bank(b->crom_bank);
            b->run_frame();
            b->run_frame();
            ++ran;
            // The next damage starts from the saved board again.
            ASSERT_TRUE(b->load_state(s.data(), s.size()));
        }
    }
    EXPECT_GT(ran, 100);
    b->cpu.clock_hz = full_clock;
    ASSERT_TRUE(b->load_state(s.data(), s.size()));
    b->run_frame();
    EXPECT_FALSE(b->cpu.failed) << b->cpu.message;
}

}  // namespace
