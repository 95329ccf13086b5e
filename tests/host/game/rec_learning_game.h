// A game on the kit's dispatch program for the recompiler's learning tests,
// and the kept file's bytes.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "host/demo_game.h"
#include "kit.h"

namespace kxtest {

// A game on the kit's dispatch program, whose work is all reached through
// routine pointers, built from the Tavrin table (which names nothing of it)
// with its data folder in `folder`.
struct Dispatch {
    std::string log;
    std::unique_ptr<host::Game> game;

    explicit Dispatch(const std::string& folder, long long frame_limit = -1)
    {
        game = std::make_unique<host::Game>(false, [this](const std::string& line) { log += line; });
        kit::RomImage image;
        std::string error;
        if (!kit::load_elf(image, kit::DISPATCH_PROGRAM, error) || !kit::load(game->board, image, error)) {
            ADD_FAILURE() << error;
            game.reset();
            return;
        }
        game->rec_folder = folder;
        game->frame_limit = frame_limit;
        game->prepare(false);
    }
    // Frames without their pictures; the share of their instructions that
    // ran compiled.
    double frames(int n)
    {
        const uint64_t c0 = game->rec.compiled_instructions, i0 = game->rec.interpreted;
        for (int f = 0; f < n; ++f) {
            game->timed_frame_start();
            game->finish_frame(false, false);
        }
        const double c = double(game->rec.compiled_instructions - c0), i = double(game->rec.interpreted - i0);
        return c / (c + i);
    }
    size_t rebuilds() const
    {
        size_t n = 0;
        for (size_t at = 0; (at = log.find("recompiled again (", at)) != std::string::npos; ++at) ++n;
        return n;
    }
};

inline std::string read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

}  // namespace kxtest
