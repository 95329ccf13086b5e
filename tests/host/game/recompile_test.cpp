// The game's program changed after loading (a patch of the program block):
// the recompiler is built again, and when that build fails the game goes on
// on the interpreter's own loop, with no compiled code left in the CPU's way.
#include <gtest/gtest.h>

#include <string>

#include "host/demo_game.h"
#include "host/game/boot.h"
#include "settings/settings.h"

namespace {

using Input = hdn::Controls::Input;

struct Booted {
    std::string log;
    std::unique_ptr<host::Game> game;
    settings::Settings settings;

    explicit Booted(bool interpret)
    {
        game = kxtest::demo_game(interpret, false, hdn::KX3_TAV, [this](const std::string& line) { log += line; });
        if (!game)
            return;
        kxtest::boot_fixed(*game, settings, 3, 1234);
    }

    // The last word of the program block, which the demo leaves unused.
    void patch_program()
    {
        const hdn::Profile& p = *game->board.profile;
        game->board.program_rom[p.program_offset + p.program_size - 4] ^= 0x5A;
    }
};

TEST(Recompile, AChangedProgramIsBuiltAgainAndAFailedBuildLeavesTheInterpreter)
{
    const struct {
        const char* name;
        size_t code_limit;  // the recompiler's bound on native code
        bool rebuilt;
        const char* line;
    } cases[] = {
        {"the build succeeds", size_t(1) << 30, true, "recompiled again (the program changed): "},
        {"the build fails", 1, false, "couldn't recompile the changed program: the interpreter runs it\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Booted compiled(false), interpreted(true);
        ASSERT_TRUE(compiled.game && interpreted.game);
        host::Game& game = *compiled.game;
        ASSERT_TRUE(game.use_recompiler);
        ASSERT_EQ(game.board.cpu.recompiler, &game.rec);

        compiled.log.clear();
        game.rec.max_code_bytes = c.code_limit;
        compiled.patch_program();
        interpreted.patch_program();
        game.recompile_if_changed();

        EXPECT_NE(compiled.log.find(c.line), std::string::npos) << compiled.log;
        EXPECT_EQ(game.use_recompiler, c.rebuilt);
        // Without a build the CPU has no recompiler to ask before each
        // instruction: its own loop runs the program.
        EXPECT_EQ(game.board.cpu.recompiler, c.rebuilt ? &game.rec : nullptr);

        // Either way the game plays on as the interpreted one does.
        for (int f = 0; f < 40; ++f) {
            SCOPED_TRACE(f);
            for (host::Game* g : {&game, interpreted.game.get()}) {
                g->board.controls.at(Input::COIN, 0) = f == 3;
                g->board.controls.at(Input::START, 0) = f == 8;
                g->board.controls.at(Input::RIGHT, 0) = f > 12 && f < 30;
                g->board.controls.at(Input::PUNCH, 0) = f % 8 == 4;
                g->timed_frame_start();
                g->finish_frame(true, true);
            }
            ASSERT_EQ(game.board.ram_hash(), interpreted.game->board.ram_hash());
        }
        EXPECT_FALSE(game.board.cpu.failed);

        // Once on the interpreter, a further change of the program is not
        // compiled again.
        compiled.log.clear();
        compiled.patch_program();
        game.recompile_if_changed();
        EXPECT_EQ(compiled.log.empty(), !c.rebuilt) << compiled.log;
    }
}

}  // namespace
