// The game's recompiler learning where its program goes: it builds again
// once that pays (never during an online match), keeps what it learned in
// the data folder for the next start, ignores a damaged or foreign file with
// a log line, and a match between a side that learns and one that does not
// stays in step frame by frame.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cpu/ppcrec/kept.h"
#include "host/demo_game.h"
#include "host/temp_folder.h"
#include "kit.h"
#include "rec_learning_game.h"
#include "network/adapter/adapter.h"
#include "network/adapter/kx3_demo_board.h"

namespace {

using kxtest::Dispatch;
using kxtest::read_file;

TEST(GameLearning, TheGameBuildsAgainWhenItPaysAndKeepsWhatItLearned)
{
    kxtest::TempFolder folder;
    std::string kept_name;
    size_t learned = 0;
    {
        Dispatch first(folder.path.string());
        ASSERT_TRUE(first.game);
        ASSERT_TRUE(first.game->use_recompiler);
        EXPECT_LT(first.frames(30), 0.9);  // the tasks, handlers and effects run on the interpreter
        EXPECT_EQ(first.rebuilds(), 0u);
        first.frames(int(ppcrec::Rec::kRebuildWait) + 10);
        ASSERT_EQ(first.rebuilds(), 1u) << first.log;
        EXPECT_NE(first.log.find(" more entries learned as it ran): "), std::string::npos) << first.log;
        EXPECT_GT(first.frames(60), 0.99);
        learned = first.game->rec.learned().size();
        EXPECT_GT(learned, 10u);
        // Nothing more to learn: no more builds.
        first.frames(3 * int(ppcrec::Rec::kRebuildWait));
        EXPECT_EQ(first.rebuilds(), 1u) << first.log;
        kept_name = first.game->rec_entries_path().substr(folder.path.string().size() + 1);
    }
    EXPECT_EQ(folder.names(), std::vector<std::string>{kept_name});
    EXPECT_EQ(kept_name.rfind("rec_entries_", 0), 0u);
    EXPECT_TRUE(read_file(folder / kept_name).starts_with("KX3 recompiler entries 1\n"));

    // The next start compiles it at once.
    Dispatch next(folder.path.string());
    ASSERT_TRUE(next.game);
    EXPECT_NE(next.log.find("recompiler: " + std::to_string(learned) + " entries learned in earlier runs\n"),
              std::string::npos)
        << next.log;
    EXPECT_GT(next.frames(60), 0.99);
    EXPECT_EQ(next.rebuilds(), 0u) << next.log;
}

TEST(GameLearning, ADamagedOrForeignKeptFileIsIgnoredAndWrittenAgain)
{
    kxtest::TempFolder folder;
    std::string path;
    {
        Dispatch probe(folder.path.string());
        ASSERT_TRUE(probe.game);
        path = probe.game->rec_entries_path();
    }
    const std::string head = "KX3 recompiler entries 1\n";
    const struct {
        const char* what;
        std::string text;
        const char* line;
    } cases[] = {
        {"another file", "garbage\n", "is not used: not a file of recompiler entries\n"},
        {"cut short", head + "image ", "is not used: a damaged image line\n"},
        {"another program's", head + "image 0123456789ABCDEF 4096\nend 0\n",
         "is not used: the entries of another program\n"},
        {"too large", std::string(8 << 20, 'x'), "is not used: larger than any such file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::ofstream f(path, std::ios::binary | std::ios::trunc);
            f << c.text;
        }
        Dispatch game(folder.path.string());
        ASSERT_TRUE(game.game);
        EXPECT_NE(game.log.find("\" " + std::string(c.line)), std::string::npos) << game.log.substr(0, 400);
        game.frames(int(ppcrec::Rec::kRebuildWait) + 10);
        EXPECT_EQ(game.rebuilds(), 1u);
        // The learned entries replace the file, which the next start takes.
        ppcrec::Kept kept;
        std::string why;
        EXPECT_TRUE(ppcrec::read_kept(read_file(path), ppcrec::image_hash(game.game->compiled_image),
                                      uint32_t(game.game->compiled_image.size() * 4), kept, why))
            << why;
        EXPECT_EQ(kept.entries, game.game->rec.learned());
    }
}

TEST(GameLearning, NeitherATestRunNorAnOnlineMatchBuildsOrWritesOutOfTurn)
{
    kxtest::TempFolder folder;
    // A test run with a frame limit, a limit of no frames too, learns and
    // builds but leaves the data folder alone.
    for (const long long limit : {1000LL, 0LL}) {
        SCOPED_TRACE(limit);
        Dispatch limited(folder.path.string(), limit);
        ASSERT_TRUE(limited.game);
        limited.frames(int(ppcrec::Rec::kRebuildWait) + 10);
        EXPECT_EQ(limited.rebuilds(), 1u);
        EXPECT_TRUE(folder.names().empty());
    }
    // While an online match's board holds the game, frames never build; the
    // match's start (the adapter's recompile hook) does.
    Dispatch game(folder.path.string());
    ASSERT_TRUE(game.game);
    bool in_match = true;
    game.game->match_board = [&in_match] { return in_match; };
    game.frames(4 * int(ppcrec::Rec::kRebuildWait));
    EXPECT_EQ(game.rebuilds(), 0u);
    EXPECT_TRUE(game.game->rec.has_news());
    game.game->recompile_if_changed();
    EXPECT_EQ(game.rebuilds(), 1u);
    EXPECT_GT(game.frames(60), 0.99);
}

// The boot's frames, run unseen, teach the recompiler where the program
// goes; it builds with that before the game starts.
TEST(GameLearning, WhatTheBootRanIsCompiledBeforeTheGame)
{
    // The match chime's task logs from its own thread.
    std::mutex mutex;
    std::string log;
    auto game = kxtest::demo_game(false, false, hdn::KX3_TAV, [&](const std::string& line) {
        std::lock_guard lock(mutex);
        log += line;
    });
    ASSERT_TRUE(game);
    settings::Settings settings;
    kxtest::boot_fixed(*game, settings, 3, 1234);
    game->chime.wait();
    std::lock_guard lock(mutex);
    EXPECT_NE(log.find(" more entries learned as it ran): "), std::string::npos) << log;
    EXPECT_FALSE(game->rec.has_news());
}

// Two sides of a match on the demo game through their adapters, in step:
// one side's recompiler learns and builds again at the match's start, the
// other's learns nothing. Every frame's state hash agrees.
TEST(GameLearning, AMatchBetweenASideThatLearnsAndOneThatDoesNotStaysInStep)
{
    struct Side {
        std::unique_ptr<host::Game> game;
        std::unique_ptr<kx3net::Adapter> adapter;
        std::string log;
        bool in_match = false;
        settings::Settings settings;
        explicit Side(bool learns)
        {
            game = std::make_unique<host::Game>(false, [this](const std::string& line) { log += line; });
            game->rec.learn = game->rec.find_entries = learns;
            // The base edition with a match's boot of 60 frames for 960.
            game->board.profile = kx3test::quick_profile();
            std::string error;
            const kit::RomImage& image = kx3test::demo_image(error);
            if (!error.empty() || !kit::load(game->board, image, error)) {
                ADD_FAILURE() << error;
                game.reset();
                return;
            }
            game->prepare(false);
            game->board.rtc_time = 1700000000;
            game->match_board = [this] { return in_match; };
            // A boot that is seen runs no frames of its own: what the first
            // frames teach waits for the match's start.
            host::Boot boot(*game, settings, [](const std::string&) {});
            boot.show_boot = true;
            boot.switches.versus_count = 3;
            boot.switches.seed_given = true;
            boot.switches.seed = 1234;
            host::boot_game(boot);
            adapter = std::make_unique<kx3net::Adapter>(game->board);
            adapter->recompile = [this] { game->recompile_if_changed(); };
            adapter->reset_av = [this] {
                in_match = true;
                game->reset_sound_and_scenes();
            };
            adapter->run_frame = [this](bool) {
                game->timed_frame_start();
                game->finish_frame(true, false);
            };
            game->sound_commands = [this](std::vector<uint8_t>& v) { adapter->take_midi(v); };
        }
    };
    Side learning(true), fixed(false);
    ASSERT_TRUE(learning.game && fixed.game);
    // Some frames before the match, which the learning side learns from,
    // too few to build again.
    for (int f = 0; f < int(ppcrec::Rec::kRebuildWait) / 2; ++f)
        for (Side* s : {&learning, &fixed}) {
            s->game->board.controls.at(hdn::Controls::Input::COIN, 0) = f == 20;
            s->game->board.controls.at(hdn::Controls::Input::START, 0) = f == 40;
            s->game->timed_frame_start();
            s->game->finish_frame(true, false);
        }
    const size_t before_match = learning.log.size();
    ASSERT_TRUE(learning.game->rec.has_news());

    const std::vector<uint8_t> blob = learning.adapter->host_blob();
    ASSERT_TRUE(learning.adapter->begin(blob)) << learning.adapter->begin_error();
    ASSERT_TRUE(fixed.adapter->begin(blob)) << fixed.adapter->begin_error();
    std::vector<uint8_t> a, b;
    uint16_t words[2] = {0, 0};
    for (uint32_t f = 0; f < 300; ++f) {
        SCOPED_TRACE(f);
        if (f % 6 == 0) {
            words[0] = uint16_t((f * 2654435761u >> 7) & 0x0FF);
            words[1] = uint16_t((f * 40503u >> 5) & 0x0FF);
        }
        const uint16_t in[2] = {uint16_t(words[0] | (f == 30 ? 0x100 : 0)), uint16_t(words[1] | (f == 31 ? 0x100 : 0))};
        learning.adapter->advance(in, false);
        fixed.adapter->advance(in, false);
        learning.adapter->save(a);
        fixed.adapter->save(b);
        ASSERT_EQ(kx3net::Adapter::hash(a), kx3net::Adapter::hash(b));
    }
    // In the match, its start built with what was learned, and nothing else
    // did; the other side never learned.
    const std::string match_log = learning.log.substr(before_match);
    const size_t first = match_log.find(" more entries learned as it ran): ");
    EXPECT_NE(first, std::string::npos) << match_log;
    EXPECT_EQ(match_log.find("recompiled again (", match_log.find("recompiled again (") + 1), std::string::npos)
        << match_log;
    EXPECT_EQ(fixed.log.find(" more entries learned as it ran): "), std::string::npos) << fixed.log;
    EXPECT_FALSE(learning.game->board.cpu.failed) << learning.game->board.cpu.message;
    EXPECT_GT(learning.game->rec.learned().size(), 0u);
    EXPECT_TRUE(fixed.game->rec.learned().empty());
}

}  // namespace
