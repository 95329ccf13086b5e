// Save states that share their pages in a pool: a ring of them through frames
// that store into every memory, with random rollbacks, against whole states
// taken at the same moments; which pages a save takes over and which it
// copies; the bytes they read as; their loads into another board; damaged
// states refused.
#include "board/state_shared.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>

#include "busy_board.h"
#include "kit.h"

namespace hdn {

// Damage to a state that no save makes.
struct SharedStateTestDoor {
    static uint8_t* head(SharedState& s) { return s.head_; }
    static std::vector<uint8_t>& tail(SharedState& s) { return s.tail_; }
    static void cut_last_page(SharedState& s)
    {
        s.pool_->drop(s.pages_.back().id);
        s.page_bytes_ -= s.pages_.back().bytes;
        s.pages_.pop_back();
    }
};

}  // namespace hdn

namespace {

using boardtest::busy_board;
using boardtest::FIXED;

// A digest of a whole state without its save counter (bytes 16 to 19), the
// one field two saves of the same board state differ in.
uint64_t digest(const std::vector<uint8_t>& s)
{
    uint64_t h = s.size() * 0x9e3779b97f4a7c15ull;
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        if (i == 16)
            w &= 0xFFFFFFFF00000000ull;  // the counter is the low half here
        h = (h ^ w) * 0xff51afd7ed558ccdull;
        h ^= h >> 29;
    }
    for (; i < s.size(); ++i)
        h = (h ^ s[i]) * 0x100000001b3ull;
    return h;
}

std::vector<uint8_t> whole(hdn::Halden& b)
{
    std::vector<uint8_t> s;  // empty: a full copy, no page taken from anywhere
    b.save_state(s, nullptr);
    return s;
}

std::vector<uint8_t> flat(const hdn::SharedState& s)
{
    std::vector<uint8_t> out;
    s.flatten(out);
    return out;
}

// Stores into every memory as the board's writers make them: RAM through the
// host's note, the page-tracked memories with their page stamped, backup and
// aux RAM unstamped.
void store(hdn::Halden& b, std::mt19937& r)
{
    const uint8_t v = uint8_t(r() | 1);
    auto poke = [&](hdn::Halden::PageTrack& t) {
        const uint64_t at = r() % t.size;
        t.base[at] ^= v;
        t.stamps[at / 4096] = b.stamp;
    };
    switch (r() % 8) {
    case 0: {
        // Above the busy program, its variables and its stack.
        const uint32_t at = 0x200000 + r() % 0x500000;
        b.ram[at] ^= v;
        b.ram_written(at, 1);
        break;
    }
    case 1:
        b.backup[r() % b.backup.size()] ^= v;
        break;
    case 2:
        b.aux_ram[r() % b.aux_ram.size()] ^= v;
        break;
    case 3:
        poke(b.tile_pages);
        break;
    case 4:
        poke(b.culling_pages);
        break;
    case 5:
        poke(b.culling_high_pages);
        break;
    case 6:
        poke(b.polygon_pages);
        break;
    default:
        poke(b.texture_pages);
        break;
    }
}

// One frame: stores that depend on the frame and on which run of it this is
// (a rollback's run differs, as a corrected guess does), then the busy
// program's frame.
void frame(hdn::Halden& b, uint32_t f, uint32_t run)
{
    std::mt19937 r(f * 7919u + run * 104729u + 1);
    for (int k = 0; k < 12; ++k)
        store(b, r);
    b.run_frame();
}

TEST(SharedState, RingWithRandomRollbacksHoldsEveryFrameWhole)
{
    auto b = busy_board(2);
    ASSERT_TRUE(b);
    constexpr size_t R = 9;
    hdn::PagePool pool;
    std::vector<hdn::SharedState> ring;
    ring.reserve(R);
    for (size_t i = 0; i < R; ++i)
        ring.emplace_back(pool);
    std::vector<int64_t> held(R, -1);  // the frame each slot holds
    std::map<uint32_t, uint64_t> ref;  // the whole state each frame runs from, as last run
    std::vector<uint32_t> run(400, 0);
    size_t last = R;
    std::mt19937 rng(52);

    // The state the next frame runs from into its slot, with the whole state
    // of that moment; the slot reads as those bytes. The whole state is
    // taken first, so that the shared save counts from the one before it
    // exactly as when it is the only save of a frame.
    //
    // The two buffers serve every save and load: a fresh 28 MB vector each
    // time costs the sanitizers' allocator far more than the checks do. The
    // whole state's buffer is emptied first, so each is a full copy.
    std::vector<uint8_t> w, s;
    auto save = [&](uint32_t f) {
        const size_t slot = f % R;
        w.clear();
        b->save_state(w, nullptr);
        b->save_state(ring[slot], last < R ? &ring[last] : nullptr);
        last = slot;
        held[slot] = f;
        ref[f] = digest(w);
        ring[slot].flatten(s);
        ASSERT_EQ(s.size(), w.size());
        ASSERT_EQ(digest(s), ref[f]) << "frame " << f << " reads otherwise than the whole state";
    };
    // Loads frame m's slot: the board is then that frame's whole state.
    auto load = [&](uint32_t m) {
        ASSERT_EQ(held[m % R], int64_t(m));
        ASSERT_TRUE(b->load_state(ring[m % R]));
        w.clear();
        b->save_state(w, nullptr);
        ASSERT_EQ(digest(w), ref[m]) << "frame " << m << " loaded otherwise";
    };

    uint32_t f = 0;
    int rollbacks = 0;
    while (f < 150) {
        if (f > 2 && rng() % 3 == 0) {
            // Back to a frame still in the ring, the frames since run again
            // with other stores; now and then one is not saved again, as the
            // session leaves confirmed frames.
            const uint32_t back = 1 + rng() % std::min<uint32_t>(f, R - 2);
            const uint32_t m = f - back;
            if (held[m % R] != int64_t(m))
                continue;
            load(m);
            if (HasFatalFailure())
                return;
            ++rollbacks;
            for (uint32_t g = m; g < f; ++g) {
                if (g > m) {
                    if (rng() % 5 == 0)
                        held[g % R] = -1;
                    else
                        save(g);
                    if (HasFatalFailure())
                        return;
                }
                ++run[g];
                frame(*b, g, run[g]);
            }
        }
        save(f);
        if (HasFatalFailure())
            return;
        frame(*b, f, run[f]);
        ++f;
    }
    EXPECT_GT(rollbacks, 25);
    EXPECT_FALSE(b->cpu.failed) << b->cpu.message;

    // Every state still held loads as its whole state.
    for (size_t slot = 0; slot < R; ++slot)
        if (held[slot] >= 0)
            load(uint32_t(held[slot]));

    // Each page is held as often as slots name it, and by nothing else.
    std::map<uint32_t, uint32_t> named;
    for (const hdn::SharedState& s : ring)
        for (size_t k = 0; k < s.page_count(); ++k)
            named[s.page_id(k)] += 1;
    EXPECT_EQ(pool.pages_held(), named.size());
    for (const auto& [id, n] : named)
        ASSERT_EQ(pool.holders(id), n) << "page " << id;
    // About one state, plus what the frames within the ring wrote: each
    // frame writes fewer than 20 pages, and a slot holds of its own at most
    // the pages written since the newest state before it, which a rollback
    // may put R frames back.
    const size_t per_state = ring[0].page_count();
    EXPECT_LT(pool.pages_held(), per_state + R * R * 20);
}

TEST(SharedState, SavesTakeOverWhatWasNotWritten)
{
    auto b = busy_board(2);
    ASSERT_TRUE(b);
    hdn::PagePool pool;
    hdn::SharedState a(pool), c(pool), d(pool);
    b->save_state(a, nullptr);
    const size_t pages = a.page_count();
    ASSERT_EQ(pages, (FIXED - 24) / 4096);
    EXPECT_EQ(pool.pages_held(), pages);

    // Pages by memory: ram 0, backup 2048, aux 2080, tile 2112, culling 2400.
    constexpr size_t backup = 2048, aux = 2080, tile = 2112, culling = 2400;
    b->tile_ram_write32(0x5004, 0x55667788);                 // tile page 5
    b->write32(0x8C000000 + 4096 * 2 + 8, 0x11223344);       // culling page 2
    b->backup[4096 * 3 + 7] ^= 0x5A;                         // backup page 3, unstamped
    b->aux_ram[4096 * 9 + 1] = b->aux_ram[4096 * 9 + 1];     // aux page 9 stored with the same byte
    b->cpu.store32(0x00300000, 0xCAFEF00D);                  // RAM page 0x300
    b->save_state(c, &a);
    std::vector<size_t> copied;
    for (size_t k = 0; k < pages; ++k)
        if (c.page_id(k) != a.page_id(k))
            copied.push_back(k);
    EXPECT_EQ(copied, (std::vector<size_t>{0x300, backup + 3, tile + 5, culling + 2}));
    EXPECT_EQ(pool.pages_held(), pages + copied.size());
    EXPECT_EQ(pool.holders(a.page_id(aux + 9)), 2u);

    // Saved into itself with nothing written: every page stays; a store since
    // is the only page copied, and the page it replaced goes back to the pool.
    const uint32_t before = c.page_id(tile + 5);
    b->save_state(c, &c);
    EXPECT_EQ(c.page_id(tile + 5), before);
    b->tile_ram_write32(0x5008, 1);
    b->save_state(c, &c);
    EXPECT_NE(c.page_id(tile + 5), before);
    EXPECT_EQ(pool.pages_held(), pages + copied.size());

    // After a reset nothing is taken over: the stamps start again.
    b->reset();
    b->save_state(d, &c);
    for (size_t k = 0; k < pages; ++k)
        ASSERT_NE(d.page_id(k), c.page_id(k)) << k;
    EXPECT_EQ(digest(flat(d)), digest(whole(*b)));

    // A state let go of gives its pages back; a later take reuses them.
    d.clear();
    c.clear();
    EXPECT_EQ(pool.pages_held(), pages);
    // A cleared state holds nothing: clearing it again (as its destructor
    // does) gives back no page the others still hold.
    EXPECT_TRUE(c.empty() && d.empty());
    c.clear();
    EXPECT_EQ(pool.pages_held(), pages);
    EXPECT_EQ(pool.holders(a.page_id(aux + 9)), 1u);
    const size_t made = pool.pages();
    ASSERT_GE(made - pages, pages);
    hdn::SharedState e(pool);
    b->save_state(e, nullptr);
    EXPECT_EQ(pool.pages(), made);
    EXPECT_EQ(pool.pages_held(), 2 * pages);
}

TEST(SharedState, ReadsAsTheFlatBytesInAnyPieces)
{
    auto b = busy_board(3);
    ASSERT_TRUE(b);
    b->midi_queue = {0xA0, 0x11, 0x22};
    hdn::PagePool pool;
    hdn::SharedState s(pool);
    EXPECT_EQ(s.size(), 0u);
    std::vector<uint8_t> none;
    s.flatten(none);
    EXPECT_TRUE(none.empty());

    const uint32_t counter = b->stamp;
    b->save_state(s, nullptr);
    const std::vector<uint8_t> w = whole(*b);
    ASSERT_EQ(s.size(), w.size());
    const std::vector<uint8_t> f = flat(s);
    uint32_t saved;
    std::memcpy(&saved, f.data() + 16, 4);
    EXPECT_EQ(saved, counter);
    std::vector<uint8_t> same = f;
    std::memcpy(same.data() + 16, w.data() + 16, 4);
    ASSERT_TRUE(same == w);

    // Ranges across the header, page edges and into the tail; each comes in
    // order, in as many pieces as it crosses.
    std::mt19937 rng(7);
    std::vector<std::pair<uint64_t, uint64_t>> ranges = {
        {0, 24}, {0, 25}, {20, 4120}, {24, 4120}, {4119, 4121}, {FIXED - 5, FIXED + 40}, {FIXED, f.size()},
        {f.size() - 1, f.size() + 100}, {f.size(), f.size() + 1}, {5000, 5000}};
    for (int i = 0; i < 200; ++i) {
        const uint64_t a = rng() % f.size(), n = rng() % 70000;
        ranges.push_back({a, a + n});
    }
    for (const auto& [from, to] : ranges) {
        std::vector<uint8_t> got;
        s.read(from, to, [&](const uint8_t* data, size_t n) {
            EXPECT_GT(n, 0u);
            got.insert(got.end(), data, data + n);
        });
        const uint64_t end = std::min<uint64_t>(to, f.size());
        const std::vector<uint8_t> want(f.begin() + long(std::min<uint64_t>(from, end)), f.begin() + long(end));
        ASSERT_TRUE(got == want) << from << ".." << to;
    }
}

TEST(SharedState, LoadsIntoAnotherBoardAndRunsOnIdentically)
{
    auto a = busy_board(4);
    auto b = busy_board(1);
    ASSERT_TRUE(a && b);
    hdn::PagePool pool;
    hdn::SharedState s(pool);
    a->texture_ram[2048 * 6 + 1] ^= 0x0F0F;
    a->texture_pages.stamps[6] = a->stamp;
    a->save_state(s, nullptr);
    // A foreign state: pages compared, only the differing texture rows queued.
    b->tex_uploads.clear();
    ASSERT_TRUE(b->load_state(s));
    ASSERT_EQ(b->tex_uploads.size(), 1u);
    EXPECT_EQ(b->tex_uploads[0].y, 6u);
    EXPECT_EQ(b->tex_uploads[0].height, 1u);
    for (int f = 0; f < 4; ++f) {
        a->run_frame();
        b->run_frame();
    }
    std::vector<uint8_t> wa = whole(*a), wb = whole(*b);
    ASSERT_EQ(wa.size(), wb.size());
    EXPECT_EQ(std::memcmp(wa.data() + 24, wb.data() + 24, wa.size() - 24), 0);

    // A state of no pages is refused, the board untouched.
    hdn::SharedState empty(pool);
    const uint64_t before = digest(whole(*b));
    EXPECT_FALSE(b->load_state(empty));
    EXPECT_EQ(digest(whole(*b)), before);
}

// A state damaged one way, and whether its load leaves the board as it was:
// a fault found before the pages are written does; one in the tail comes
// after them, as with a flat state, and the caller loads a state it trusts.
struct Damage {
    const char* what;
    std::function<void(hdn::SharedState&)> change;
    bool untouched;
};

TEST(SharedState, DamagedStatesAreRefused)
{
    using Door = hdn::SharedStateTestDoor;
    auto put = [](uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); };
    const std::vector<Damage> cases = {
        {"never saved", [](hdn::SharedState& s) { s.clear(); }, true},
        {"magic", [](hdn::SharedState& s) { Door::head(s)[0] = 'X'; }, true},
        {"version 3", [&](hdn::SharedState& s) { put(Door::head(s) + 4, 3); }, true},
        {"a page short", [](hdn::SharedState& s) { Door::cut_last_page(s); }, true},
        {"tail empty", [](hdn::SharedState& s) { Door::tail(s).clear(); }, false},
        {"tail a byte short", [](hdn::SharedState& s) { Door::tail(s).pop_back(); }, false},
        {"tail a byte long", [](hdn::SharedState& s) { Door::tail(s).push_back(0); }, false},
        // The next instruction's address just past main RAM (the "cpu"
        // record opens the tail; npc follows its 32 registers, 32 doubles,
        // 8 CR fields and six words).
        {"npc past RAM", [&](hdn::SharedState& s) { put(Door::tail(s).data() + 128 + 256 + 8 + 24, 0x00800000); },
         false},
    };
    auto b = busy_board(3);
    ASSERT_TRUE(b);
    hdn::PagePool pool;
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.what);
        hdn::SharedState entry(pool), trusted(pool);
        b->save_state(entry, nullptr);
        // The board moves on, so that a load that went ahead would show.
        for (int f = 0; f < 2; ++f)
            b->run_frame();
        b->backup[77] ^= 0x40;
        b->texture_ram[2048 * 9] ^= 0x1234;
        b->texture_pages.stamps[9] = b->stamp;
        b->save_state(trusted, &entry);
        const uint64_t now = digest(whole(*b));
        d.change(entry);
        b->tex_uploads.clear();
        EXPECT_FALSE(b->load_state(entry));
        if (d.untouched) {
            EXPECT_EQ(digest(whole(*b)), now);
            EXPECT_TRUE(b->tex_uploads.empty());
        }
        ASSERT_TRUE(b->load_state(trusted));
        EXPECT_EQ(digest(whole(*b)), now);
        b->run_frame();
        ASSERT_FALSE(b->cpu.failed) << b->cpu.message;
    }
}

}  // namespace
