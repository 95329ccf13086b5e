// The game object on the kit's boards: frames on the game thread and on the
// calling thread agree, jobs, the frame counters the picture side trusts, and
// the texture hand-over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <system_error>
#include <vector>

#include "host/game/game.h"
#include "host/kit_game.h"
#include "video/tiles/stage_kit.h"
#include "video/tiles/tile_gen.h"
#include "video/tiles/tile_worker.h"

namespace {

// A game on one of the kit's guest programs, interpreted (the kit's programs
// are not the game the recompiler's entry table describes).
std::unique_ptr<host::Game> game_on(const char* elf, bool threaded_tiles = true)
{
    auto game = std::make_unique<host::Game>(threaded_tiles, [](const std::string&) {});
    kit::RomImage image;
    std::string error;
    if (!kit::load_elf(image, elf, error) || !kit::load(game->board, image, error)) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    game->prepare(true);
    return game;
}

TEST(Game, FramesOnTheGameThreadMatchFramesOnTheCallingThread)
{
    auto threaded = game_on(kit::BUSY_PROGRAM);
    auto direct = game_on(kit::BUSY_PROGRAM, false);
    ASSERT_TRUE(threaded && direct);
    uint64_t first_hash = 0;
    for (int frame = 0; frame < 4; ++frame) {
        SCOPED_TRACE(frame);
        ASSERT_TRUE(threaded->kick());
        direct->timed_frame_start();
        direct->finish_frame(true, true);
        threaded->wait_idle();
        EXPECT_EQ(threaded->board.ram_hash(), direct->board.ram_hash());
        EXPECT_EQ(threaded->back_layer, direct->back_layer);
        EXPECT_EQ(threaded->front_layer, direct->front_layer);
        EXPECT_EQ(threaded->frames_done, direct->frames_done);
        EXPECT_EQ(threaded->board.frame_count, direct->board.frame_count);
        if (frame == 0)
            first_hash = direct->board.ram_hash();
        threaded->publish_frame();
    }
    EXPECT_NE(direct->board.ram_hash(), first_hash) << "the program changed nothing";
    EXPECT_EQ(threaded->frames_done, 4u);
    EXPECT_STREQ(host::game_marker.load(), "idle");
}

// A run of frames handed over at once does what the same frames handed over
// one by one do, with the caller's work between them on the game thread; the
// run's last two scenes reach the drawing side for the in-between pictures.
TEST(Game, ARunOfFramesMatchesFramesHandedOverOneByOne)
{
    auto run = game_on(kit::BUSY_PROGRAM);
    auto single = game_on(kit::BUSY_PROGRAM);
    ASSERT_TRUE(run && single);
    ASSERT_TRUE(run->kick() && single->kick());  // a first frame, published, for both
    run->wait_idle();
    single->wait_idle();
    run->publish_frame();
    single->publish_frame();

    std::vector<int> boundaries;
    bool on_thread = true;
    const auto press = [](host::Game& g, int j) { g.board.controls.at(hdn::Controls::PUNCH, 0) = j == 1; };
    ASSERT_TRUE(run->kick(true, 3, [&](int j) {
        boundaries.push_back(j);
        on_thread = on_thread && run->on_game_thread();
        press(*run, j);
    }));
    for (int j = 0; j < 3; ++j) {
        if (j > 0)
            press(*single, j);
        ASSERT_TRUE(single->kick());
        single->wait_idle();
        if (j == 1)
            single->publish_frame();
    }
    run->wait_idle();
    EXPECT_EQ(boundaries, (std::vector<int>{1, 2}));
    EXPECT_TRUE(on_thread);
    EXPECT_EQ(run->frames_done, 4u);
    EXPECT_EQ(run->board.ram_hash(), single->board.ram_hash());
    EXPECT_EQ(run->front_layer, single->front_layer);

    run->publish_frame(true);
    single->publish_frame();
    const host::Game::Drawing& a = run->drawing;
    ASSERT_TRUE(run->two_frames);
    EXPECT_EQ(a.scenes[a.scene_index].seq, run->scenes[run->scene_index].seq);
    EXPECT_EQ(a.scenes[a.scene_index ^ 1].seq, run->scenes[run->scene_index ^ 1].seq)
        << "the frame before the newest, not the one published before the run";
    EXPECT_NE(a.scenes[0].seq, a.scenes[1].seq);
    EXPECT_EQ(a.front_layer, single->drawing.front_layer);
}

TEST(Game, AJobRunsOnTheGameThreadAndWaitingThereReturnsAtOnce)
{
    auto game = kxtest::still_game(false);
    ASSERT_TRUE(game);
    bool on_thread = false;
    const char* marker = nullptr;
    ASSERT_TRUE(game->set_job([&] {
        game->wait_idle();  // would wait for itself forever
        on_thread = game->on_game_thread();
        marker = host::game_marker.load();
    }));
    game->wait_idle();
    EXPECT_TRUE(on_thread);
    EXPECT_STREQ(marker, "a match's step");
    EXPECT_FALSE(game->on_game_thread());
    EXPECT_EQ(game->frames_done, 0u);  // a job is not a frame

    // The next hand-over without a job runs a frame.
    ASSERT_TRUE(game->kick());
    game->wait_idle();
    EXPECT_EQ(game->frames_done, 1u);
}

// Only full frames in a row leave the previous frame's scene in the other
// slot; boot and rollback frames (not full) break the run.
TEST(Game, TwoFramesCountsFullFramesInARow)
{
    auto game = kxtest::still_game(false);
    ASSERT_TRUE(game);
    struct Step {
        bool full;
        bool two_frames;
    };
    const Step steps[] = {
        {false, false}, {false, false}, {false, false},  // boot frames
        {true, false}, {true, true}, {true, true},
        {false, false},  // a rollback re-run
        {true, false}, {true, true},
    };
    int i = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(i++);
        game->timed_frame_start();
        game->finish_frame(true, s.full);
        EXPECT_EQ(game->two_frames, s.two_frames);
    }
    game->reset_sound_and_scenes();
    EXPECT_EQ(game->frames_done, 0u);
    game->timed_frame_start();
    game->finish_frame(true, true);
    EXPECT_FALSE(game->two_frames);
    EXPECT_FALSE(game->scroll_valid);
}

TEST(Game, AFrameThatIsNotFullLeavesTheScenesAndLayers)
{
    auto game = kxtest::still_game(false);
    ASSERT_TRUE(game);
    game->timed_frame_start();
    game->finish_frame(true, true);
    const int slot = game->scene_index;
    const uint64_t seq = game->scenes[slot].seq;
    std::fill(game->back_layer.begin(), game->back_layer.end(), 0x12345678u);
    game->sky_lag.samples = 12;
    game->sky_lag.trust = 0.5f;
    game->sky_lag.lag[1] = 3;
    game->timed_frame_start();
    game->finish_frame(true, false);
    EXPECT_EQ(game->sky_lag.samples, 0) << "the estimate starts again";
    EXPECT_EQ(game->sky_lag.trust, 0.0f);
    EXPECT_EQ(game->sky_lag.lag[1], 0.0f);
    EXPECT_EQ(game->scene_index, slot);
    EXPECT_EQ(game->scenes[slot].seq, seq);
    EXPECT_EQ(game->back_layer.front(), 0x12345678u);
    EXPECT_EQ(game->frames_done, 2u);
}

// The layers are handed to the drawing side without a copy: handing over
// again with no frame between, or after a frame that made no layers, keeps
// the newest there, never the older ones the game kept to write into.
TEST(Game, HandingOverAgainWithoutNewLayersKeepsTheNewest)
{
    auto game = kxtest::still_game(false);
    ASSERT_TRUE(game);
    for (auto* older : {&game->drawing.back_layer, &game->drawing.front_layer, &game->drawing.wide_layer})
        std::fill(older->begin(), older->end(), 0x12345678u);
    game->timed_frame_start();
    game->finish_frame(true, true);
    const std::vector<uint32_t> back = game->back_layer, front = game->front_layer, wide = game->wide_layer;
    game->publish_frame();
    for (bool frame_without_layers : {false, true}) {
        SCOPED_TRACE(frame_without_layers);
        if (frame_without_layers) {
            game->timed_frame_start();
            game->finish_frame(true, false);
        }
        game->publish_frame();
        EXPECT_EQ(game->drawing.back_layer, back);
        EXPECT_EQ(game->drawing.front_layer, front);
        EXPECT_EQ(game->drawing.wide_layer, wide);
    }
}

// Patterns, maps and colours at random (a quarter see-through), the four
// layers on in two split pairs, layer 0 in front.
void random_layers(hdn::Halden& board)
{
    std::mt19937 rng(9);
    ASSERT_GE(board.tile_ram.size(), 0x120000u);
    for (size_t i = 0; i < 0x100000; ++i)
        board.tile_ram[i] = uint8_t(rng());
    for (uint32_t i = 0; i < 0x8000; ++i) {
        const uint32_t c = (rng() & 0x7FFF) | ((rng() & 3) == 0 ? 0x8000 : 0);
        std::memcpy(&board.tile_ram[0x100000 + 4 * i], &c, 4);
    }
    for (uint32_t y = 0; y < 384; ++y) {
        const uint32_t split = y < 192 ? 0xF0F00F0F : 0xFF00FF00;
        std::memcpy(&board.tile_ram[0xF7000 + 4 * y], &split, 4);
    }
    board.tile_regs[8] = 0x3300 | 1 << 8;
    board.tile_regs[16] = 0x00020406;
    board.tile_regs[17] = 0x00FEFCFA;
}

// The game's tile generator draws its lines straight into the layers it
// hands over. Each full frame's layers must be the pictures a generator of
// the test's own, fed the same lines, gives as copies, also after a frame
// that made no layers and after hand-overs that rotate the layers' storage.
TEST(Game, EachFullFramesLayersAreItsTilePictures)
{
    auto game = kxtest::still_game(false);
    ASSERT_TRUE(game);
    hdn::Halden& board = game->board;
    video::TileGen reference;
    video::TileWorker reference_lines(reference, board, false);
    const auto game_lines = board.on_line;
    board.on_line = [&](unsigned y) {
        game_lines(y);
        reference_lines.line(y);
    };
    random_layers(board);
    constexpr int WIDE = video::TileGen::WIDE;
    for (int frame = 0; frame < 6; ++frame) {
        SCOPED_TRACE(frame);
        for (int L = 0; L < 4; ++L)
            board.tile_regs[24 + L] = 0x80000000u | uint32_t((37 * frame + 11 * L) & 511) | uint32_t(5 * frame) << 16;
        const bool full = frame != 2;
        game->timed_frame_start();
        game->finish_frame(true, full);
        reference_lines.finish();
        if (!full)
            continue;
        std::vector<uint32_t> back, front, tall;
        reference.aligned(back, front);
        reference.aligned_tall(tall);
        EXPECT_EQ(game->back_layer, back);
        EXPECT_EQ(game->front_layer, front);
        // The screen's rows of the tall picture (those past them are the sky's).
        ASSERT_EQ(game->wide_layer.size(), tall.size());
        EXPECT_TRUE(std::equal(tall.begin() + 64 * WIDE, tall.begin() + 446 * WIDE, game->wide_layer.begin() + 64 * WIDE));
        EXPECT_NE(std::count(back.begin(), back.end(), 0u), long(back.size())) << "nothing drawn";
        game->publish_frame();
        EXPECT_EQ(game->drawing.back_layer, back);
    }
}

// A line shows its layer's map from the scroll on, so a layer scrolled on by
// (dx, dy) shows the last frame's picture moved by (-dx, -dy): the scroll
// the sky is shifted by. It counts only between full frames in a row (after
// a frame that made no layers the last picture is older), and only when the
// pictures agree (a jump past the search finds none).
TEST(Game, TheBackLayersScrollCountsBetweenFullFramesInARow)
{
    auto game = kxtest::still_game(false);
    ASSERT_TRUE(game);
    hdn::Halden& board = game->board;
    random_layers(board);
    struct Step {
        bool full;
        int dx, dy;  // the scroll registers' change since the last frame
        bool valid;  // the scroll counts (checked after full frames)
    };
    const Step steps[] = {
        {true, 0, 0, false},   // the first full frame: nothing to compare with
        {true, 3, 2, true},    {true, -5, 7, true},
        {false, 3, 2, false},  // makes no layers
        {true, 3, 2, false},   // the last picture is two frames old
        {true, 3, 2, true},
        {true, 200, 0, false},  // too far to find: the pictures don't agree
        {true, -8, -3, true},
    };
    int xs = 40, ys = 30, i = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(i++);
        xs += s.dx;
        ys += s.dy;
        for (int L = 0; L < 4; ++L)
            board.tile_regs[24 + L] = 0x80000000u | uint32_t(xs & 511) | uint32_t(ys & 511) << 16;
        game->timed_frame_start();
        game->finish_frame(true, s.full);
        if (!s.full)
            continue;
        EXPECT_EQ(game->scroll_valid, s.valid);
        if (s.valid) {
            EXPECT_EQ(game->scroll_dx, float(s.dx));
            EXPECT_EQ(game->scroll_dy, float(s.dy));
        }
    }
}

// The stage panorama is made only while the free camera flies, from a stage
// backdrop the tile generator finds (the stage kit's, the camera at (600, 40)).
TEST(Game, ThePanoramaIsMadeOnlyWhileTheFreeCameraFlies)
{
    auto game = kxtest::still_game(false);
    ASSERT_TRUE(game);
    stagekit::Stage s(200, 60);
    const int col = 600 >> 3;
    s.show(((col - (col & 63)) % s.width + s.width) % s.width, (40 >> 3) - 1, 600 & 511, 8 + (40 & 7));
    hdn::Halden& board = game->board;
    const hdn::Halden& stage = s.t.board;
    ASSERT_EQ(board.ram.size(), stage.ram.size());
    ASSERT_EQ(board.program_rom.size(), stage.program_rom.size());
    board.ram = stage.ram;
    board.tile_ram = stage.tile_ram;
    std::copy(std::begin(s.regs), std::end(s.regs), board.tile_regs);
    board.cpu.gpr[13] = stage.cpu.gpr[13];
    // The program ROM the stage wrote: its descriptor's entry, then the descriptor.
    const auto copy_rom = [&](uint32_t from, uint32_t bytes) {
        for (uint32_t a = from & ~3u; a < from + bytes; ++a)
            board.program_rom[a & 0x7FFFFF] = stage.program_rom[a & 0x7FFFFF];
    };
    copy_rom(s.p.stage_descs + 4 * uint32_t(s.stage), 4);
    copy_rom(s.desc, 8 + 2 * uint32_t(s.map.size()));
    for (bool flying : {false, true, false}) {
        SCOPED_TRACE(flying);
        game->scene_builder.free_camera = flying;
        game->timed_frame_start();
        game->finish_frame(true, true);
        ASSERT_TRUE(game->tiles.backdrop.found);
        EXPECT_EQ(game->panorama.valid, flying);
        if (flying) {
            EXPECT_EQ(game->panorama.width, 1600);
            EXPECT_EQ(game->panorama.height, 480);
        }
    }
}

// The game thread, or the sound thread the frame's sound starts, that cannot
// be started is reported, not thrown.
TEST(Game, AThreadThatCannotStartIsReportedNotThrown)
{
    struct Case {
        int failing;  // the thread made first (the game's) or second (the sound's)
        bool kicked;
        const char* message;
    };
    const Case cases[] = {{0, false, "couldn't start the game thread: "}, {1, true, "couldn't start the sound thread: "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::string reported;
        int made = 0;
        auto game = kxtest::still_game(false);
        ASSERT_TRUE(game);
        game->thread_maker = [&made, &c](std::function<void()> body) -> std::thread {
            if (made++ != c.failing)
                return std::thread(std::move(body));
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        };
        game->fatal = [&](const std::string& message) { reported = message; };
        EXPECT_EQ(game->kick(), c.kicked);
        game->wait_idle();  // without a game thread nothing was handed over, so nothing to wait for
        EXPECT_EQ(made, c.failing + 1);
        EXPECT_EQ(reported.rfind(c.message, 0), 0u) << reported;
    }
}

// The select screen's sub-state settles after 120 unchanged frames.
TEST(Game, SelectScreenReadingsAndSettling)
{
    auto game = kxtest::still_game(false);
    ASSERT_TRUE(game);
    const uint32_t mode = game->board.profile->mode_addr;
    ASSERT_NE(mode, 0u);
    auto poke = [&](uint32_t a, uint8_t v) { game->board.ram[a ^ 3] = v; };
    poke(mode, 5);
    poke(mode + 8, 19);
    game->plate_switch = true;
    for (int frame = 0; frame < 122; ++frame) {
        game->timed_frame_start();
        game->finish_frame(true, true);
        ASSERT_TRUE(game->picture_flags.select);
        ASSERT_TRUE(game->picture_flags.plates);
        ASSERT_EQ(game->picture_flags.sub_state, 19);
        // Fresh for the sub-state's first 120 frames.
        EXPECT_EQ(game->tiles.plates_fresh, frame < 120) << "frame " << frame;
    }
    EXPECT_TRUE(game->tiles.plates_on);
    poke(mode + 8, 20);
    game->timed_frame_start();
    game->finish_frame(true, true);
    EXPECT_TRUE(game->tiles.plates_fresh);

    struct Case {
        uint8_t m, d;
        bool select, mode7, plates;
        int sub_state;
    };
    const Case cases[] = {
        {4, 19, true, false, false, 0}, {16, 0, true, false, false, 0}, {17, 0, true, false, false, 0},
        {7, 0, false, true, false, 0},  {5, 17, true, false, false, 17}, {5, 21, true, false, false, 21},
        {3, 19, false, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.m));
        poke(mode, c.m);
        poke(mode + 8, c.d);
        game->timed_frame_start();
        game->finish_frame(true, true);
        EXPECT_EQ(game->picture_flags.select, c.select);
        EXPECT_EQ(game->picture_flags.mode7, c.mode7);
        EXPECT_EQ(game->picture_flags.plates, c.plates);
        EXPECT_EQ(game->picture_flags.sub_state, c.sub_state);
    }
}

TEST(SkyExtent, Table)
{
    const std::pair<double, int> cases[] = {
        {0, 0}, {0.01, 0}, {-5, 0}, {std::numeric_limits<double>::quiet_NaN(), 0},
        {0.011, 3}, {1, 3}, {1.5, 4}, {61.2, 64}, {62, 64}, {100, 64},
    };
    for (auto [value, extent] : cases)
        EXPECT_EQ(host::sky_extent(value), extent) << value;
}

// The texture sheet: 2048 x 2048 texels; a row of the copy is a row of the sheet.
struct Sheets {
    std::vector<uint16_t> ram = std::vector<uint16_t>(2048 * 2048, 0);
    std::vector<uint16_t> copy = std::vector<uint16_t>(2048 * 2048, 0);
    std::vector<hdn::Halden::TexUpload> changed, uploads;
    void write_row(uint32_t y, uint16_t v) { std::fill_n(ram.begin() + size_t(y) * 2048, 2048, v); }
    uint16_t copied(uint32_t y) const { return copy[size_t(y) * 2048 + 7]; }
};

TEST(TextureHandOver, ChangedRowsOnlyWhileFewChanged)
{
    Sheets s;
    s.write_row(10, 1);
    s.write_row(11, 1);
    s.write_row(12, 1);  // changed but not reported: must not be copied
    s.write_row(2047, 3);
    s.write_row(0, 3);   // a rectangle starting past the sheet's end wraps to row 0 only for its start
    s.changed = {{0, 10, 4, 2}, {5, 2047 + 2048, 1, 2}};
    for (int i = 0; i < 254; ++i)
        s.changed.push_back({0, 100, 1, 1});
    ASSERT_EQ(s.changed.size(), 256u);
    host::hand_over_textures(s.ram, s.changed, s.copy, s.uploads);
    EXPECT_TRUE(s.changed.empty());
    EXPECT_EQ(s.copied(10), 1);
    EXPECT_EQ(s.copied(11), 1);
    EXPECT_EQ(s.copied(12), 0);
    EXPECT_EQ(s.copied(2047), 3);
    EXPECT_EQ(s.copied(0), 0) << "rows past the sheet's end are not wrapped";
    EXPECT_EQ(s.uploads.size(), 256u);

    // 257 changed rectangles: the whole sheet, one upload for all of it.
    Sheets t;
    t.write_row(12, 9);
    t.changed.assign(257, {0, 0, 1, 1});
    host::hand_over_textures(t.ram, t.changed, t.copy, t.uploads);
    EXPECT_EQ(t.copied(12), 9);
    ASSERT_EQ(t.uploads.size(), 1u);
    EXPECT_EQ(t.uploads[0].width, 2048u);
    EXPECT_EQ(t.uploads[0].height, 2048u);
}

TEST(TextureHandOver, ManyPendingUploadsBecomeTheWholeSheetAndAFreshCopyIsWhole)
{
    Sheets s;
    for (int frame = 0; frame < 3; ++frame) {
        s.changed.assign(200, {0, 0, 1, 1});
        host::hand_over_textures(s.ram, s.changed, s.copy, s.uploads);
    }
    ASSERT_EQ(s.uploads.size(), 1u) << "600 pending rectangles";
    EXPECT_EQ(s.uploads[0].height, 2048u);

    Sheets fresh;
    fresh.copy.clear();  // the drawing side has no copy yet
    fresh.write_row(5, 4);
    fresh.changed = {{0, 0, 1, 1}};
    host::hand_over_textures(fresh.ram, fresh.changed, fresh.copy, fresh.uploads);
    EXPECT_EQ(fresh.copy.size(), fresh.ram.size());
    EXPECT_EQ(fresh.copied(5), 4);
    ASSERT_EQ(fresh.uploads.size(), 1u);
    EXPECT_EQ(fresh.uploads[0].width, 2048u);
}

}  // namespace
