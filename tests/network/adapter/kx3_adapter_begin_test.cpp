// A match's boot on the demo game: a good blob sets the board up as both
// sides must have it (the blob's memories, free play, the stage setting, the
// versus count, the fixed clock); a bad blob is refused before anything of
// the board changes; the boot wait reads only a coin place inside the backup
// RAM; the host's blob carries its terms; saved states round-trip with their
// frame number; the demo's packed sets boot a match in both editions.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "demo_set.h"
#include "demo_world.h"
#include "host/temp_folder.h"
#include "kx3_adapter_match.h"
#include "network/adapter/start_blob.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kx3test::demo_board;

// Backup RAM and the blob's copy of it hold guest byte a at a ^ 3.
uint8_t& backup_at(hdn::Halden& b, uint32_t a) { return b.backup[a ^ 3]; }
uint8_t& blob_backup_at(Bytes& blob, uint32_t a) { return blob[4 + (a ^ 3)]; }
constexpr size_t B = 131072;

// The hooks an adapter calls while it begins, as a list of names.
struct Calls {
    std::vector<std::string> seen;
    int busy = 0;
    void install(kx3net::Adapter& a)
    {
        a.wait_idle = [this] { seen.push_back("wait_idle"); };
        a.reset_av = [this] { seen.push_back("reset_av"); };
        a.recompile = [this] { seen.push_back("recompile"); };
        a.busy_frame = [this] { ++busy; };
    }
};

TEST(Kx3AdapterBegin, AGoodBlobBootsTheMatch)
{
    auto host = demo_board();
    auto guest = demo_board();
    ASSERT_TRUE(host && guest);
    kx3net::Adapter h(*host);
    h.host_trailer = true;
    h.stage_select = true;
    Bytes blob = h.host_blob();
    ASSERT_EQ(blob.size(), B + 141);
    blob_backup_at(blob, 0x100) = 0x5A;  // a byte the demo never touches
    blob[4 + B + 10] = 0x34;             // EEPROM word 5, least significant byte first
    blob[4 + B + 11] = 0x12;
    blob[4 + B + 128] = 9;               // versus count

    kx3net::Adapter g(*guest);
    g.host_trailer = true;  // the pool's terms; the stage setting comes from the host
    g.frame = 55;
    Calls calls;
    calls.install(g);
    guest->debug_mode = true;
    guest->midi_queue.push_back(0x77);
    ASSERT_TRUE(g.begin(blob)) << g.begin_error();

    EXPECT_EQ(calls.seen, (std::vector<std::string>{"wait_idle", "reset_av", "recompile"}));
    EXPECT_GE(calls.busy, guest->profile->versus_boot_frames / 60);
    const hdn::Profile& p = *guest->profile;
    EXPECT_TRUE(g.stage_select);
    EXPECT_EQ(backup_at(*guest, p.settings_base + p.stage_select_setting), 0) << "0: stage select on";
    EXPECT_EQ(backup_at(*guest, DEMO_COIN_BYTE), 27);
    EXPECT_EQ(backup_at(*guest, DEMO_FREE_PLAY_BYTE), 1);
    EXPECT_EQ(backup_at(*guest, 0x100), 0x5A);
    EXPECT_EQ(guest->eeprom.words[5], 0x1234);
    EXPECT_EQ(guest->peek32(p.versus_count_addr), 9u);
    EXPECT_EQ(guest->free_play_patches.size(), 2u);
    EXPECT_EQ(guest->rtc_time, 0);
    EXPECT_FALSE(guest->debug_mode);
    EXPECT_TRUE(guest->midi_queue.empty());
    EXPECT_EQ(g.frame, 0u);
    // The demo takes the free-play setting: a start needs no coin.
    guest->controls.at(hdn::Controls::START, 0) = 1;
    guest->run_frame();
    guest->controls.at(hdn::Controls::START, 0) = 0;
    for (int i = 0; i < 3; ++i)
        guest->run_frame();
    EXPECT_EQ(guest->peek32(0xA0000 + 4 * DEMO_PLAYING), 1u);

    // Without the host's trailer this side's own stage setting holds.
    kx3net::Adapter plain(*guest);
    plain.stage_select = false;
    kx3net::Adapter plain_host(*host);
    ASSERT_TRUE(plain.begin(plain_host.host_blob())) << plain.begin_error();
    EXPECT_EQ(backup_at(*guest, p.settings_base + p.stage_select_setting), 1);
}

// The sets `kx3_pack demo` writes (the ones two copies play online on), read
// through the ROM-set reader: in either edition both sides boot the match
// from the host's blob and start it from one state; a program without the
// game's free-play notice is refused.
TEST(Kx3AdapterBegin, ThePackedDemoSetsBootAMatchInBothEditions)
{
    kxtest::TempFolder sets;
    std::string error;
    ASSERT_TRUE(demo::write_sets(sets.path.string(), error)) << error;
    for (const hdn::Profile* edition : {hdn::KX3_TAV, hdn::KX3_BN}) {
        SCOPED_TRACE(edition->set);
        hdn::Profile quick = *edition;
        quick.versus_boot_frames = 60;  // the demo is ready long before the game's 960
        const std::string zip = sets / (edition == hdn::KX3_BN ? "kx3bn.zip" : "kx3.zip");
        auto host_board = std::make_unique<hdn::Halden>(), guest_board = std::make_unique<hdn::Halden>();
        host_board->profile = guest_board->profile = &quick;
        ASSERT_TRUE(host_board->load(zip, error)) << error;
        ASSERT_TRUE(guest_board->load(zip, error)) << error;
        kx3net::Adapter host(*host_board), guest(*guest_board);
        host.host_trailer = guest.host_trailer = true;
        const Bytes blob = host.host_blob();
        ASSERT_TRUE(host.begin(blob)) << host.begin_error();
        ASSERT_TRUE(guest.begin(blob)) << guest.begin_error();
        Bytes host_state, guest_state;
        host.save(host_state);
        guest.save(guest_state);
        EXPECT_EQ(kx3net::Adapter::hash(host_state), kx3net::Adapter::hash(guest_state));

        // One byte of the notice's text otherwise: not the program the
        // match's patch was made for.
        guest_board->show_free_play_text();
        guest_board->program_rom[(quick.program_offset + quick.free_play_text + 5) ^ 3] = 'f';
        EXPECT_FALSE(guest.begin(blob));
        EXPECT_TRUE(guest_board->free_play_patches.empty());
    }
}

TEST(Kx3AdapterBegin, BadBlobsAreRefusedBeforeTheBoardChanges)
{
    auto board = demo_board();
    ASSERT_TRUE(board);
    kx3net::Adapter maker(*board);
    const Bytes plain = maker.host_blob();
    maker.host_trailer = true;
    const Bytes trailed = maker.host_blob();
    const size_t tail = 4 + B + 128;

    struct Case {
        const char* what;
        bool host_trailer, zelvra;
        std::function<Bytes()> blob;
        bool refused_boss;
    };
    const Case cases[] = {
        {"one byte short", false, false, [&] { return Bytes(plain.begin(), plain.end() - 1); }, false},
        {"one byte long", false, false, [&] { Bytes b = plain; b.push_back(0); return b; }, false},
        {"empty", false, false, [] { return Bytes{}; }, false},
        {"KX3B misspelt", false, false, [&] { Bytes b = plain; b[3] = 'C'; return b; }, false},
        {"versus count 16", false, false, [&] { Bytes b = plain; b[tail] = 16; return b; }, false},
        {"trailer missing", true, false, [&] { return plain; }, false},
        {"trailer not agreed", false, false, [&] { return trailed; }, false},
        {"KX3H misspelt", true, false, [&] { Bytes b = trailed; b[tail + 1] = 'k'; return b; }, false},
        {"trailer version 2", true, false, [&] { Bytes b = trailed; b[tail + 5] = 2; return b; }, false},
        {"stage flag 2", true, false, [&] { Bytes b = trailed; b[tail + 6] = 2; return b; }, false},
        {"last byte not 0", true, false, [&] { Bytes b = trailed; b[tail + 8] = 1; return b; }, false},
        {"host has the boss on", true, false, [&] { Bytes b = trailed; b[tail + 7] = 1; return b; }, true},
        {"host has the boss off", true, true, [&] { return trailed; }, true},
        // Both want the boss, but neither edition has its patch table.
        {"boss without a table", true, true, [&] { Bytes b = trailed; b[tail + 7] = 1; return b; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kx3net::Adapter a(*board);
        a.host_trailer = c.host_trailer;
        a.zelvra = c.zelvra;
        Calls calls;
        calls.install(a);
        const Bytes backup = board->backup;
        const uint64_t frames = board->frame_count;
        const Bytes program = board->program_rom;
        EXPECT_FALSE(a.begin(c.blob()));
        EXPECT_FALSE(a.begin_error().empty());
        EXPECT_EQ(a.zelvra_refused, c.refused_boss);
        EXPECT_TRUE(calls.seen.empty());
        EXPECT_EQ(board->frame_count, frames);
        EXPECT_TRUE(board->backup == backup);
        EXPECT_TRUE(board->program_rom == program);
    }
}

// The boot wait looks at the coin byte only where it lies inside the backup
// RAM; free play is written only where its byte does too. A place outside
// refuses the match instead of reading past the backup RAM.
TEST(Kx3AdapterBegin, BootWaitReadsOnlyACoinPlaceInsideTheBackupRam)
{
    auto board = demo_board();
    ASSERT_TRUE(board);
    kx3net::Adapter maker(*board);
    const Bytes blob = maker.host_blob();
    struct Case {
        const char* what;
        uint32_t coin, free_play;
        int busy;  // busy frames shown while waiting
    };
    const Case cases[] = {
        {"no coin place", 0, DEMO_FREE_PLAY_BYTE, 0},
        {"coin place past the backup RAM", 0x20000, DEMO_FREE_PLAY_BYTE, 0},
        {"coin place far past it", 0x7FFFFFF0, DEMO_FREE_PLAY_BYTE, 0},
        {"free-play place past the backup RAM", DEMO_COIN_BYTE, 0x20001, 0},
        // A byte the game never sets: 300 frames, then refused.
        {"coin setting never made", 0x1E101, DEMO_FREE_PLAY_BYTE, 300 / 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hdn::Profile p = *kx3test::quick_profile();
        p.coin_byte = c.coin;
        p.free_play_byte = c.free_play;
        board->profile = &p;
        kx3net::Adapter a(*board);
        Calls calls;
        calls.install(a);
        EXPECT_FALSE(a.begin(blob));
        EXPECT_FALSE(a.begin_error().empty());
        EXPECT_EQ(calls.busy, c.busy);
        board->profile = kx3test::quick_profile();
    }
    kx3net::Adapter a(*board);
    EXPECT_TRUE(a.begin(blob)) << a.begin_error();
}

TEST(Kx3AdapterBegin, HostBlobCarriesTheTerms)
{
    auto board = demo_board(hdn::KX3_BN);
    ASSERT_TRUE(board);
    const hdn::Profile& p = *board->profile;
    backup_at(*board, p.settings_base + p.vs_rounds_setting) = 1;
    kx3net::Adapter a(*board);
    a.host_trailer = true;
    a.stage_select = true;
    a.zelvra = false;
    a.one_on_one = 0;  // teams: one round would end at the first fall
    Bytes blob = a.host_blob();
    ASSERT_EQ(blob.size(), B + 141);
    EXPECT_EQ(Bytes(blob.begin() + long(B + 133), blob.end()), (Bytes{'K', 'X', '3', 'H', 1, 1, 0, 0}));
    EXPECT_EQ(blob_backup_at(blob, p.settings_base + p.bn_1v1_setting), 0);
    EXPECT_EQ(blob_backup_at(blob, p.settings_base + p.vs_rounds_setting), 3);
    a.one_on_one = 1;
    a.host_trailer = false;
    blob = a.host_blob();
    ASSERT_EQ(blob.size(), B + 133);
    EXPECT_EQ(blob_backup_at(blob, p.settings_base + p.bn_1v1_setting), 1);
    EXPECT_EQ(blob_backup_at(blob, p.settings_base + p.vs_rounds_setting), 1);
}

TEST(Kx3AdapterBegin, SavedStatesCarryTheFrameAndLoadBack)
{
    auto board = demo_board();
    ASSERT_TRUE(board);
    kx3net::Adapter a(*board);
    ASSERT_TRUE(a.begin(a.host_blob())) << a.begin_error();
    int waits = 0;
    a.wait_idle = [&] { ++waits; };
    const uint16_t in[2] = {0x010, 0x020};
    for (int i = 0; i < 5; ++i)
        a.advance(in, false);
    Bytes at5;
    a.save(at5);
    EXPECT_EQ(waits, 1);
    ASSERT_GE(at5.size(), board->fixed_state_size() + 4);
    EXPECT_EQ(Bytes(at5.end() - 4, at5.end()), (Bytes{5, 0, 0, 0}));
    const uint64_t h5 = kx3net::Adapter::hash(at5);
    for (int i = 0; i < 7; ++i)
        a.advance(in, false);
    Bytes at12 = at5;  // reused: only the pages changed since are copied
    a.save(at12);
    EXPECT_NE(kx3net::Adapter::hash(at12), h5);
    ASSERT_TRUE(a.load(at5));
    EXPECT_EQ(a.frame, 5u);
    Bytes again;
    a.save(again);
    EXPECT_EQ(kx3net::Adapter::hash(again), h5);

    // A snapshot of another frame is refused and leaves the board as it was.
    EXPECT_FALSE(a.load_snap(at12, {}, 11));
    EXPECT_EQ(a.frame, 5u);
    a.save(again);
    EXPECT_EQ(kx3net::Adapter::hash(again), h5);
    ASSERT_TRUE(a.load_snap(at12, {}, 12));
    EXPECT_EQ(a.frame, 12u);
    EXPECT_EQ(a.settled, 12u);
    // A foreign state of the right size: the kept state comes back.
    Bytes foreign = at12;
    foreign[0] = 'X';
    EXPECT_FALSE(a.load_snap(foreign, {}, 12));
    a.save(again);
    EXPECT_EQ(kx3net::Adapter::hash(again), kx3net::Adapter::hash(at12));
}

}  // namespace
