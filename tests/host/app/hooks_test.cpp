// The hooks the start-up installs into the netcode's game adapter, on the
// demo set's booted game: a match's start keeps the player's memories once
// and leaves the match's frames their 2D layers, a rollback's re-run frame
// draws no tile lines, the sound hooks and the effects DSP switch, and the
// test's slow frames; the match chime's samples on its stream.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "host/app/hooks.h"
#include "host/demo_game.h"
#include "host/game/boot.h"
#include "host/game/inputs.h"
#include "settings/settings.h"
#include "sound/sndp.h"

namespace {

// Pixels of a layer that are there (alpha in the top byte).
size_t present(const std::vector<uint32_t>& layer)
{
    size_t n = 0;
    for (uint32_t w : layer)
        n += w >= 0x1000000u;
    return n;
}

struct Hooked {
    std::unique_ptr<host::Game> game = kxtest::demo_game(false, false);
    settings::Settings settings;
    host::LoopHooks hooks;
    bool match_board = false;
    std::vector<uint8_t> kept_backup, kept_eeprom;
    bool in_flight = true, pause_pending = true, paused = true;
    host::FrameInputs inputs;
    bool boss = false;
    host::PendingCommands pending;
    std::atomic<const char*> marker{"idle"};

    explicit Hooked(host::TestFrameMs slow = {})
    {
        if (!game)
            return;
        kxtest::boot_fixed(*game, settings, 5, 77);  // the same game every time
        host::MatchReset reset{&in_flight, &pause_pending, &paused, &inputs, [this] { return boss; }};
        host::install_game_hooks(hooks, *game, match_board, kept_backup, kept_eeprom, reset, pending, marker, slow);
    }
    size_t layers() const { return present(game->back_layer) + present(game->front_layer); }
};

TEST(AdapterHooks, AMatchsStartKeepsThePlayersMemoriesOnceAndItsFramesTheir2dLayers)
{
    Hooked h;
    ASSERT_TRUE(h.game);
    for (int f = 0; f < 30; ++f)
        h.hooks.run_frame(false);
    ASSERT_GT(h.layers(), 0u) << "the demo draws no 2D layers to compare";
    const std::vector<uint8_t> own = h.game->board.backup;
    h.inputs.test_menu = true;
    h.inputs.test_menu_frames = 12;
    h.inputs.service_frames = h.inputs.test_frames = 3;
    h.inputs.down_held[1] = h.inputs.start_held[0] = true;
    h.game->zelvra_select.exchange(3);

    h.hooks.reset_av();
    EXPECT_STREQ(h.marker.load(), "a match's start: the sound and the pictures reset");
    EXPECT_TRUE(h.match_board);
    EXPECT_EQ(h.kept_backup, own);
    EXPECT_EQ(h.kept_eeprom.size(), 128u);
    EXPECT_FALSE(h.in_flight || h.pause_pending || h.paused);
    EXPECT_FALSE(h.inputs.test_menu);
    EXPECT_EQ(h.inputs.test_menu_frames + h.inputs.service_frames + h.inputs.test_frames, 0);
    EXPECT_FALSE(h.inputs.down_held[1] || h.inputs.start_held[0]);
    EXPECT_EQ(h.game->zelvra_select.load(), 0) << "a match without the boss paints no boss cell";
    EXPECT_FALSE(h.game->lines_on) << "the match's boot frames queue no tile lines";

    // The match's own frames draw their layers as a game of the same frames
    // that no match started does.
    Hooked plain;
    ASSERT_TRUE(plain.game);
    for (int f = 0; f < 30; ++f)
        plain.hooks.run_frame(false);
    plain.game->reset_sound_and_scenes();
    const std::vector<uint32_t> before = plain.game->back_layer;
    for (int f = 0; f < 20; ++f) {
        SCOPED_TRACE(f);
        h.hooks.run_frame(false);
        plain.hooks.run_frame(false);
        ASSERT_EQ(h.game->board.ram_hash(), plain.game->board.ram_hash());
        EXPECT_EQ(h.game->back_layer, plain.game->back_layer);
        EXPECT_EQ(h.game->front_layer, plain.game->front_layer);
    }
    EXPECT_NE(plain.game->back_layer, before) << "the demo's 2D layers stood still: nothing compared";

    // A second call in the same match keeps the first copy.
    h.game->board.backup.assign(h.game->board.backup.size(), 0x5A);
    h.boss = true;
    h.hooks.reset_av();
    EXPECT_EQ(h.kept_backup, own);
    EXPECT_EQ(h.game->zelvra_select.load(), 3) << "the boss's cell is painted in a match with the boss";
}

TEST(AdapterHooks, AReRunFrameDrawsNoTileLinesAndLeavesTheSwitchAsItWas)
{
    Hooked h;
    ASSERT_TRUE(h.game);
    for (int f = 0; f < 30; ++f)
        h.hooks.run_frame(false);
    const uint64_t frames = h.game->board.frame_count;
    h.hooks.run_frame(true);
    EXPECT_EQ(h.game->board.frame_count, frames + 1);
    EXPECT_TRUE(h.game->lines_on);
    h.game->lines_on = false;
    h.hooks.run_frame(true);
    EXPECT_FALSE(h.game->lines_on);
}

TEST(AdapterHooks, SoundHooksAndTheEffectsSwitch)
{
    Hooked h;
    ASSERT_TRUE(h.game);
    // The sound thread in its normal mode plays no match: the bytes go.
    h.hooks.sound_push({1, 2, 3});
    EXPECT_EQ(h.hooks.sound_count(), 0u);
    h.hooks.sound_out({4, 5});
    h.hooks.sound_out({6});
    EXPECT_EQ(h.pending.bytes, (std::vector<uint8_t>{4, 5, 6}));
    for (bool on : {true, false}) {
        h.hooks.skip_dsp(on);
        EXPECT_EQ(g_sndp_dsp_skip.load(), on);
    }
}

// KX3_TEST_FRAME_MS's slow frames: a frame takes at least its ms; a
// rollback's re-run 0.4 of it.
TEST(AdapterHooks, TheTestsSlowFramesTakeTheirTime)
{
    Hooked h(host::TestFrameMs{40, 0, 0});
    ASSERT_TRUE(h.game);
    for (bool replay : {false, true}) {
        const uint64_t t0 = SDL_GetTicksNS();
        h.hooks.run_frame(replay);
        EXPECT_GE(double(SDL_GetTicksNS() - t0) / 1e6, replay ? 16.0 : 40.0) << "replay " << replay;
    }
}

// The chime on a stream of its own (here one no device drains): scaled by
// the volume, full volume as given, a new chime in place of one still
// queued; silence, no samples or no rate queue nothing.
TEST(MatchChime, ItsSamplesScaledByTheVolumeReplaceTheLastOnes)
{
    const SDL_AudioSpec spec{SDL_AUDIO_S16LE, 2, 44100};
    SDL_AudioStream* stream = SDL_CreateAudioStream(&spec, &spec);
    ASSERT_TRUE(stream) << SDL_GetError();
    auto queued = [&] {
        std::vector<int16_t> out(size_t(SDL_GetAudioStreamAvailable(stream)) / sizeof(int16_t));
        if (!out.empty())
            SDL_GetAudioStreamData(stream, out.data(), int(out.size() * sizeof(int16_t)));
        return out;
    };
    const std::vector<int16_t> chime = {1000, -1000, 3001, -3001};
    struct Case {
        const char* what;
        std::vector<int16_t> samples;
        int rate;
        float volume;
        std::vector<int16_t> queued;
    };
    const Case cases[] = {
        {"full volume", chime, 44100, 1.0f, chime},
        {"half volume", chime, 44100, 0.5f, {500, -500, 1500, -1500}},
        {"silence", chime, 44100, 0.0f, {}},
        {"no samples", {}, 44100, 1.0f, {}},
        {"no rate", chime, 0, 1.0f, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SDL_AudioStream* given = stream;
        host::play_chime(given, nullptr, c.samples, c.rate, c.volume);
        EXPECT_EQ(given, stream) << "the stream it has is kept";
        EXPECT_EQ(queued(), c.queued);
    }
    SDL_AudioStream* given = stream;
    host::play_chime(given, nullptr, chime, 44100, 1.0f);
    host::play_chime(given, nullptr, {7, -7}, 44100, 1.0f);
    EXPECT_EQ(queued(), (std::vector<int16_t>{7, -7})) << "a new chime replaces the one still queued";
    SDL_DestroyAudioStream(stream);
}

}  // namespace
