// The sound thread in both modes on a real SDL audio stream (SDL's dummy
// audio driver; the stream is not bound to a device, so the test reads it).
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <chrono>
#include <thread>

#include "host/game/game.h"
#include "kit.h"

namespace {

// One slice is 0.017384 s of 44,100 Hz stereo: 766 or 767 sample frames.
constexpr size_t SLICE_MIN = 766 * 2, SLICE_MAX = 767 * 2;

struct SoundGame : testing::Test {
    std::unique_ptr<host::Game> game = std::make_unique<host::Game>(false, [](const std::string&) {});
    SDL_AudioStream* stream = nullptr;

    void SetUp() override
    {
        SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy");
        ASSERT_TRUE(SDL_Init(SDL_INIT_AUDIO)) << SDL_GetError();
        kit::RomImage image;
        image.poke32(0xFFF00100, 0x48000000);  // b .
        std::string error;
        ASSERT_TRUE(kit::load(game->board, image, error)) << error;
        game->prepare(true);
        const SDL_AudioSpec spec{SDL_AUDIO_S16, 2, 44100};
        stream = SDL_CreateAudioStream(&spec, &spec);
        ASSERT_TRUE(stream) << SDL_GetError();
    }
    void TearDown() override
    {
        if (game)
            game->set_sound_output(nullptr);
        game.reset();
        SDL_DestroyAudioStream(stream);
        SDL_Quit();
    }
    void frame(bool keep = true, bool full = false)
    {
        game->timed_frame_start();
        game->finish_frame(keep, full);
    }
    int queued() { return SDL_GetAudioStreamQueued(stream); }
    // Waits for the condition, up to a minute (sanitizer trees are slow).
    template <class F>
    bool soon(F done)
    {
        for (int i = 0; i < 12000; ++i) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }
};

// A frame's slice comes out at the next frame; a slice not kept still runs
// but gives nothing.
TEST_F(SoundGame, NormalModeCollectsEachSliceAtTheNextFrame)
{
    frame();
    EXPECT_TRUE(game->pending_samples.empty());
    frame();
    const size_t one = game->pending_samples.size();
    EXPECT_GE(one, SLICE_MIN);
    EXPECT_LE(one, SLICE_MAX);
    frame(false);  // collects the second frame's slice, asks for one dropped
    const size_t two = game->pending_samples.size();
    EXPECT_GE(two - one, SLICE_MIN);
    frame();
    EXPECT_EQ(game->pending_samples.size(), two) << "a dropped slice reached the stream";
    EXPECT_EQ(game->sound_frames, 4u);
    game->wait_sound_idle();
    EXPECT_GE(game->sound_out.size(), SLICE_MIN);  // the fourth slice, waiting
}

// A reset (a new boot, an online match's reset) drops the old run's sound:
// the samples not yet handed to the stream and the slice still waiting.
TEST_F(SoundGame, AResetDropsTheSoundTheOldRunHadNotHandedOver)
{
    frame();
    frame();
    game->wait_sound_idle();
    ASSERT_GE(game->pending_samples.size(), SLICE_MIN);
    game->reset_sound_and_scenes();
    EXPECT_TRUE(game->pending_samples.empty()) << "collected samples";
    frame();
    EXPECT_TRUE(game->pending_samples.empty()) << "the waiting slice";
    frame();
    EXPECT_GE(game->pending_samples.size(), SLICE_MIN) << "the new run's first slice";
}

// In a match the frames' sound commands wait for the thread's next slice; a
// reset drops those too, so the new run's sound board never hears them.
TEST_F(SoundGame, AResetDropsTheMatchsSoundCommandsNotYetPlayed)
{
    frame();
    game->wait_sound_idle();
    game->sound_hold = true;  // the thread plays no slice: the commands wait
    game->set_sound_output(stream, host::Game::MATCH_TARGET);
    game->board.midi_queue.assign({0x12, 0x34});
    frame();
    {
        std::lock_guard lock(game->sound_mutex);
        ASSERT_EQ(game->sound_bytes, (std::vector<uint8_t>{0x12, 0x34}));
    }
    game->reset_sound_and_scenes();
    std::lock_guard lock(game->sound_mutex);
    EXPECT_TRUE(game->sound_bytes.empty());
}

TEST_F(SoundGame, MatchModeStartsWithTheWaitingSliceAndKeepsTheTarget)
{
    frame();
    game->wait_sound_idle();
    game->sound_hold = true;  // nothing fed by the thread yet: only the waiting slice
    game->set_sound_output(stream, host::Game::MATCH_TARGET);
    const int waiting = queued();
    EXPECT_GE(waiting, int(SLICE_MIN * 2));
    EXPECT_LE(waiting, int(SLICE_MAX * 2));

    game->sound_hold = false;
    // The thread fills to the target without any frame being run.
    ASSERT_TRUE(soon([&] { return queued() >= host::Game::MATCH_TARGET; })) << queued();
    EXPECT_LT(queued(), host::Game::MATCH_TARGET + int(SLICE_MAX * 2 * 4));
    EXPECT_EQ(game->sound_underruns.load(), 0);

    // Held, the level falls (the player hears it) and the thread feeds nothing.
    // (A pass that began before the hold may still feed its slices: drain
    // until a whole pass's time goes by without any.)
    game->sound_hold = true;
    std::vector<uint8_t> sink(1 << 16);
    do {
        while (queued() > 0)
            SDL_GetAudioStreamData(stream, sink.data(), int(sink.size()));
        game->wait_sound_idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (queued() > 0);
    EXPECT_EQ(game->sound_underruns.load(), 0);

    // Let go: the thread finds the fed stream empty, counts an underrun, refills.
    game->sound_hold = false;
    ASSERT_TRUE(soon([&] { return queued() >= host::Game::MATCH_TARGET; }));
    EXPECT_GE(game->sound_underruns.load(), 1);
}

TEST_F(SoundGame, SilentPacketsAreHeardByTheBoardOnlyAndDroppedWhenMatchModeEnds)
{
    game->sound_hold = true;
    game->set_sound_output(stream, host::Game::MATCH_TARGET);
    EXPECT_EQ(queued(), 0);
    const uint64_t before = game->sound.cycles_now();
    for (int i = 0; i < 20; ++i)
        game->push_silent_packet({0x90, 0x40, 0x7F});
    // 20 packets: 16 in the first pass, the rest at once after it.
    ASSERT_TRUE(soon([&] {
        std::lock_guard lock(game->sound_mutex);
        return game->silent_packets.empty() && !game->sound_busy;
    }));
    EXPECT_EQ(queued(), 0) << "a silent packet was heard";
    std::unique_lock lock(game->sound_mutex);  // the board is the sound thread's
    EXPECT_GT(game->sound.cycles_now(), before + 19 * uint64_t(host::Game::SLICE_SECONDS * SoundBoard::CPU_CLOCK));

    // Leaving match mode drops what is queued; packets are not taken in normal mode.
    game->silent_packets.push_back({1, 2, 3});
    lock.unlock();
    game->set_sound_output(nullptr);
    EXPECT_TRUE(game->silent_packets.empty());
    game->push_silent_packet({4});
    EXPECT_TRUE(game->silent_packets.empty());
}

}  // namespace
