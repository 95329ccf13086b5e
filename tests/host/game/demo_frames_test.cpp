// The demo game booted through the ordinary ROM-set path: its frames on the
// game thread, on the calling thread and on the interpreter agree; its notes
// come out of the sound thread at their pitch, in both of the thread's modes,
// on SDL's dummy audio driver.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "host/demo_game.h"
#include "host/game/boot.h"
#include "host/game/chime.h"
#include "host/temp_folder.h"
#include "settings/settings.h"
#include "support/under_tsan.h"

namespace {

using Input = hdn::Controls::Input;

struct BootedDemo {
    std::unique_ptr<host::Game> game;
    settings::Settings settings;
    uint64_t boot_frames = 0;

    BootedDemo(bool interpret, bool threaded_tiles)
    {
        game = kxtest::demo_game(interpret, threaded_tiles);
        if (!game)
            return;
        boot_frames = kxtest::boot_fixed(*game, settings, 5, 77);
    }
};

// The same play for every game: a coin, start, the joystick, punches.
void inputs(hdn::Halden& board, int f)
{
    board.controls.at(Input::COIN, 0) = f == 5;
    board.controls.at(Input::START, 0) = f == 10;
    board.controls.at(Input::RIGHT, 0) = f > 20 && f < 60;
    board.controls.at(Input::UP, 1) = f > 30 && f < 50;
    board.controls.at(Input::PUNCH, 0) = f % 16 == 8;
}

// Under ThreadSanitizer the interpreted game stays out: it starts no threads,
// and the sanitizer tree runs this case with it. The game thread still hands
// every frame back to the calling thread, which is what ThreadSanitizer
// watches here.
TEST(DemoFrames, GameThreadCallingThreadAndInterpreterAgree)
{
    BootedDemo threaded(false, true), direct(false, false);
    std::optional<BootedDemo> interpreted;
    if (!kxtest::under_tsan)
        interpreted.emplace(true, false);
    ASSERT_TRUE(threaded.game && direct.game && (!interpreted || interpreted->game));
    EXPECT_TRUE(threaded.game->use_recompiler);
    if (interpreted) {
        EXPECT_EQ(threaded.game->board.ram_hash(), interpreted->game->board.ram_hash()) << "after the boot";
    }
    std::vector<host::Game*> called = {direct.game.get()};
    if (interpreted)
        called.push_back(interpreted->game.get());
    for (int f = 0; f < 150; ++f) {
        SCOPED_TRACE(f);
        inputs(threaded.game->board, f);
        for (auto* g : called)
            inputs(g->board, f);
        ASSERT_TRUE(threaded.game->kick());
        for (auto* g : called) {
            g->timed_frame_start();
            g->finish_frame(true, true);
        }
        threaded.game->wait_idle();
        threaded.game->publish_frame();
        direct.game->publish_frame();
        const uint64_t ram = threaded.game->board.ram_hash();
        ASSERT_EQ(ram, direct.game->board.ram_hash());
        if (interpreted) {
            ASSERT_EQ(ram, interpreted->game->board.ram_hash());
        }
        ASSERT_EQ(threaded.game->drawing.back_layer, direct.game->drawing.back_layer);
        ASSERT_EQ(threaded.game->drawing.front_layer, direct.game->drawing.front_layer);
        ASSERT_EQ(threaded.game->drawing.wide_layer, direct.game->drawing.wide_layer);
        const auto& a = threaded.game->drawing.scenes[threaded.game->drawing.scene_index];
        const auto& b = direct.game->drawing.scenes[direct.game->drawing.scene_index];
        ASSERT_EQ(a.viewports.size(), b.viewports.size());
        for (size_t v = 0; v < a.viewports.size(); ++v) {
            ASSERT_EQ(a.viewports[v].models.size(), b.viewports[v].models.size());
            ASSERT_EQ(a.viewports[v].camera, b.viewports[v].camera);
        }
    }
    const hdn::Halden& board = threaded.game->board;
    EXPECT_GT(kxtest::demo_var(board, DEMO_SCORE), 0u) << "the punches scored";
    EXPECT_NE(kxtest::demo_var(board, DEMO_P1_Y), 0u) << "the joystick moved the player";
    if (interpreted) {
        EXPECT_EQ(kxtest::demo_var(board, DEMO_FRAMES), kxtest::demo_var(interpreted->game->board, DEMO_FRAMES));
    }
    EXPECT_EQ(threaded.game->frames_done, threaded.boot_frames + 150u);
    EXPECT_TRUE(threaded.game->two_frames);
    ASSERT_FALSE(threaded.game->drawing.scenes[threaded.game->drawing.scene_index].viewports.empty());
    EXPECT_NE(threaded.game->drawing.back_layer, std::vector<uint32_t>(threaded.game->drawing.back_layer.size(), 0u));
}

// The amplitude of the left channel's component at `hz` (one DFT bin over a
// whole number of the demo's 32-sample periods).
double tone(const std::vector<int16_t>& stereo, double hz)
{
    const size_t n = stereo.size() / 2 / 32 * 32;
    double re = 0, im = 0;
    for (size_t i = 0; i < n; ++i) {
        const double a = 2 * M_PI * hz * double(i) / 44100.0;
        re += stereo[2 * i] * std::cos(a);
        im -= stereo[2 * i] * std::sin(a);
    }
    return n ? 2 * std::hypot(re, im) / double(n) : 0;
}

struct DemoSound : testing::Test {
    SDL_AudioStream* stream = nullptr;
    void SetUp() override
    {
        SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy");
        ASSERT_TRUE(SDL_Init(SDL_INIT_AUDIO)) << SDL_GetError();
        const SDL_AudioSpec spec{SDL_AUDIO_S16, 2, 44100};
        stream = SDL_CreateAudioStream(&spec, &spec);
        ASSERT_TRUE(stream) << SDL_GetError();
    }
    void TearDown() override
    {
        SDL_DestroyAudioStream(stream);
        SDL_Quit();
    }
    std::vector<int16_t> take(size_t bytes)
    {
        std::vector<int16_t> out(bytes / 2);
        const int got = SDL_GetAudioStreamData(stream, out.data(), int(bytes));
        out.resize(got > 0 ? size_t(got) / 2 : 0);
        return out;
    }
};

// The driver's wave is 32 samples long: a note at octave k sounds at
// 44,100 / 32 x 2^k Hz. The boot jingle's notes (octave 0) loop on for good;
// the coin's note is at octave 1. A semitone above it nothing should sound.
constexpr double BOOT_HZ = 1378.125, COIN_HZ = 2756.25, SEMITONE_UP = COIN_HZ * 1.059463;

// The coin's note has come in at its pitch over the boot jingle.
void expect_coin_note(const std::vector<int16_t>& before, const std::vector<int16_t>& after)
{
    const double jingle = tone(before, BOOT_HZ);
    ASSERT_GT(jingle, 300) << "the jingle sounds";
    EXPECT_LT(tone(before, COIN_HZ), 0.05 * jingle) << "no coin note before the coin";
    const double coin = tone(after, COIN_HZ);
    // One voice over the jingle's three (two of them at its pitch).
    EXPECT_GT(coin, 0.1 * jingle) << "the coin's note";
    EXPECT_LT(tone(after, SEMITONE_UP), 0.1 * coin) << "at its pitch, not beside it";
}

// The match-found chime is the game's own coin sound, made from its sound
// ROM while the set loads, and the log says so with its length. With
// KX3_TEST_CHIME_WAV the chime is also written to that WAV file, and said.
TEST(DemoChime, TheChimeIsTheCoinSoundOfTheSetsOwnSoundProgram)
{
    std::mutex mutex;
    std::string log;
    kxtest::TempFolder folder;
    const std::string wav = folder / "chime.wav";
    setenv("KX3_TEST_CHIME_WAV", wav.c_str(), 1);
    auto game = kxtest::demo_game(true, false, hdn::KX3_TAV, [&](const std::string& line) {
        std::lock_guard lock(mutex);
        log += line;
    });
    unsetenv("KX3_TEST_CHIME_WAV");
    ASSERT_TRUE(game);
    const std::vector<int16_t>& chime = game->chime.get();
    ASSERT_FALSE(chime.empty());
    EXPECT_NE(chime, host::bell(44100));
    char length[32];
    std::snprintf(length, sizeof length, "%.2f s)\n", double(chime.size() / 2) / 44100);
    std::lock_guard lock(mutex);
    EXPECT_NE(log.find(std::string("the match found chime: the game's coin sound (") + length), std::string::npos)
        << log;
    std::snprintf(length, sizeof length, "%.2f s\n", double(chime.size() / 2) / 44100);
    EXPECT_NE(log.find(std::string("(test) the match found chime: the game's coin sound, ") + length),
              std::string::npos)
        << log;
    std::ifstream in(wav, std::ios::binary);
    const std::vector<uint8_t> written{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(written, host::chime_wav(chime));
}

// Normal mode: each frame's slice comes back at the next frame and the main
// loop moves it into the audio stream.
TEST_F(DemoSound, NormalModeSlicesCarryTheCoinsNoteAtItsPitch)
{
    BootedDemo demo(false, false);
    ASSERT_TRUE(demo.game);
    host::Game& game = *demo.game;
    auto frames = [&](int n, int coin_frame) {
        for (int f = 0; f < n; ++f) {
            game.board.controls.at(Input::COIN, 0) = f == coin_frame;
            game.timed_frame_start();
            game.finish_frame(true, true);
            if (!game.pending_samples.empty())
                SDL_PutAudioStreamData(stream, game.pending_samples.data(),
                                       int(game.pending_samples.size() * sizeof(int16_t)));
            game.pending_samples.clear();
        }
    };
    const uint64_t handed = game.sound_frames;
    frames(30, -1);
    SDL_ClearAudioStream(stream);
    frames(20, -1);
    const std::vector<int16_t> before = take(1 << 20);
    frames(1, 0);
    SDL_ClearAudioStream(stream);  // the slice before the coin's frame
    frames(20, -1);
    const std::vector<int16_t> after = take(1 << 20);
    ASSERT_GE(after.size(), 20u * 766 * 2) << "a slice per frame";
    ASSERT_LE(after.size(), 20u * 767 * 2);
    expect_coin_note(before, after);
    EXPECT_EQ(game.sound_frames - handed, 71u);
}

// Match mode: the thread keeps the stream filled on the real clock with
// whatever bytes the frames produced.
TEST_F(DemoSound, MatchModeFeedsTheCoinsNoteIntoTheStream)
{
    BootedDemo demo(false, false);
    ASSERT_TRUE(demo.game);
    host::Game& game = *demo.game;
    for (int f = 0; f < 90; ++f) {
        game.timed_frame_start();
        game.finish_frame(true, true);
    }
    game.set_sound_output(stream, host::Game::MATCH_TARGET);
    // Let the jingle's tail and the waiting slice drain out of the stream.
    auto soon = [](auto done) {
        for (int i = 0; i < 12000 && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return done();
    };
    ASSERT_TRUE(soon([&] { return SDL_GetAudioStreamQueued(stream) >= host::Game::MATCH_TARGET; }));
    const std::vector<int16_t> before = take(SDL_GetAudioStreamQueued(stream));
    // Hold the feed, let the pass in progress end, and empty the stream: the
    // first slice after the hold then takes the coin's bytes.
    game.sound_hold = true;
    for (int same = 0; same < 10;) {
        const int level = SDL_GetAudioStreamQueued(stream);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        same = SDL_GetAudioStreamQueued(stream) == level ? same + 1 : 0;
    }
    game.wait_sound_idle();
    SDL_ClearAudioStream(stream);
    // The game sends the coin's command within a frame or two of the coin.
    for (int f = 0; f < 3; ++f) {
        game.board.controls.at(Input::COIN, 0) = f == 0;
        game.timed_frame_start();
        game.finish_frame(true, true);
    }
    EXPECT_TRUE(game.board.midi_queue.empty()) << "the frames' bytes went to the thread";
    game.sound_hold = false;
    // Read what the thread feeds until the note has sounded for a while.
    std::vector<int16_t> heard;
    ASSERT_TRUE(soon([&] {
        const std::vector<int16_t> more = take(SDL_GetAudioStreamQueued(stream));
        heard.insert(heard.end(), more.begin(), more.end());
        return heard.size() >= 16u * 766 * 2;
    }));
    game.set_sound_output(nullptr);
    expect_coin_note(before, heard);
}

}  // namespace
