// The shut-down's order around the GPU start's crash marker, on the demo
// set's game with a window and a renderer of SDL's dummy video driver: the
// marker stays while the renderer and the window are torn down (a driver
// that crashes there leaves it for the next start) and is gone once the
// shut-down is through; the memories written at exit, the player's own put
// back first when the board holds a match's.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/app/app.h"
#include "host/app/links.h"
#include "host/game/nvram.h"
#include "host/demo_game.h"
#include "host/picture/renderer_choice.h"
#include "host/picture/window_shape.h"
#include "host/temp_folder.h"

namespace {

namespace fs = std::filesystem;

struct Watch {
    std::string marker;
    int destroyed = 0;            // window-destroyed events seen
    bool marker_at_destroy = false;
};

bool on_event(void* data, SDL_Event* event)
{
    Watch& w = *static_cast<Watch*>(data);
    if (event->type == SDL_EVENT_WINDOW_DESTROYED) {
        ++w.destroyed;
        w.marker_at_destroy = fs::exists(w.marker);
    }
    return true;
}

// The demo set's game with its memories read from a data folder of its own,
// in an App that quits.
struct AtExit : ::testing::Test {
    kxtest::TempFolder data;
    std::unique_ptr<host::Game> game = kxtest::demo_game(true);
    host::Nvram nvram{data.path.string(), [](const std::string&) {}};
    host::App app;

    void SetUp() override
    {
        ASSERT_TRUE(game);
        nvram.read(game->board);
        game->nvram = &nvram;
        app.game = game.get();
        app.data_folder = data.path.string();
        ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    }
    void quit()
    {
        EXPECT_EQ(host::shut_down(app), 0);
        game->nvram = nullptr;
    }
};

// The last write at exit writes the memories whether they changed or not:
// a run that changed nothing still leaves "backup" and "eeprom" holding the
// memory as it stands (here the files were never there).
TEST_F(AtExit, TheMemoriesAreWrittenEvenUnchanged)
{
    quit();
    const fs::path backup = data.path / "backup", eeprom = data.path / "eeprom";
    ASSERT_TRUE(fs::exists(backup));
    ASSERT_TRUE(fs::exists(eeprom));
    EXPECT_EQ(fs::file_size(backup), host::BACKUP_BYTES);
    std::ifstream in(eeprom, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), host::EEPROM_BYTES);
    EXPECT_EQ(std::memcmp(bytes.data(), game->board.eeprom.words, host::EEPROM_BYTES), 0);
}

// Quitting while the board holds a match's memories: the player's own go back
// and are what is written.
TEST_F(AtExit, ThePlayersOwnMemoriesGoBackBeforeTheMatchsAreWritten)
{
    app.match_board = true;
    app.kept_backup.assign(game->board.backup.size(), 0x11);
    app.kept_eeprom.assign(sizeof game->board.eeprom.words, 0x22);
    std::fill(game->board.backup.begin(), game->board.backup.end(), uint8_t(0x5A));
    std::memset(game->board.eeprom.words, 0x5A, sizeof game->board.eeprom.words);
    quit();
    EXPECT_FALSE(app.match_board);
    const auto bytes_of = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(bytes_of(data.path / "backup"), std::vector<uint8_t>(host::BACKUP_BYTES, 0x11));
    EXPECT_EQ(bytes_of(data.path / "eeprom"), std::vector<uint8_t>(host::EEPROM_BYTES, 0x22));
}

TEST(ShutDown, TheGpuMarkerOutlivesTheRendererAndTheWindow)
{
    kxtest::TempFolder data;
    std::unique_ptr<host::Game> game = kxtest::demo_game(true);
    ASSERT_TRUE(game);
    host::App app;
    app.game = game.get();
    app.data_folder = data.path.string();
    app.quit_after = 1;  // a test run: the settings and memories stay unwritten
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    app.window = SDL_CreateWindow("shut-down", 320, 240, 0);
    ASSERT_TRUE(app.window) << SDL_GetError();
    app.renderer = SDL_CreateRenderer(app.window, SDL_SOFTWARE_RENDERER);
    ASSERT_TRUE(app.renderer) << SDL_GetError();
    app.shape = std::make_unique<host::WindowShape>(app.settings, app.settings_dirty, [](const std::string&) {});
    app.shape->window = app.window;
    app.choice = std::make_unique<host::RendererChoice>(app.settings, app.settings_dirty, *app.shape,
                                                        [](const std::string&) {});
    Watch watch;
    watch.marker = data.path.string() + "/" + host::GPU_MARKER;
    host::write_gpu_marker(watch.marker, "this build");
    ASSERT_TRUE(fs::exists(watch.marker));
    // The GPU renderer was made a moment ago: only an orderly end removes it.
    app.choice->gpu_marker_path = watch.marker;
    app.choice->marker_deadline = SDL_GetTicks() + 3600000;
    ASSERT_TRUE(SDL_AddEventWatch(on_event, &watch)) << SDL_GetError();

    EXPECT_EQ(host::shut_down(app), 0);
    EXPECT_EQ(watch.destroyed, 1);
    EXPECT_TRUE(watch.marker_at_destroy) << "the marker went before the window was torn down";
    EXPECT_FALSE(fs::exists(watch.marker)) << "an orderly end leaves no marker";
    EXPECT_EQ(app.window, nullptr);
    EXPECT_EQ(app.renderer, nullptr);
}

// The game's fatal end (its threads failing to start) ends the process at
// once: the running-copy marker this run wrote goes first, so that no later
// start hands its link to another process that took the id. The death test's
// child writes the marker as its own.
TEST(ShutDown, AFatalEndRemovesTheRunningCopysMarker)
{
    kxtest::TempFolder data;
    const std::string folder = data.path.string();
    EXPECT_EXIT(
        {
            host::App app;
            app.data_folder = folder;
            links::running(folder);
            app.marker_written = true;
            host::Game game(false, [](const std::string& line) { std::fputs(line.c_str(), stderr); });
            host::unmark_before_fatal(app, game);
            if (fs::exists(links::running_pid_path(folder)))
                game.fatal("couldn't start the game thread: none left");
        },
        ::testing::ExitedWithCode(1), "couldn't start the game thread: none left");
    EXPECT_FALSE(fs::exists(links::running_pid_path(folder)));
}

}  // namespace
