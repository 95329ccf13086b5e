// A game on a kit ROM image put straight into the board (no zip, no sound
// board) whose program only branches to itself.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/game/game.h"
#include "kit.h"

namespace kxtest {

// A game whose program only branches to itself: RAM is what the test writes.
inline std::unique_ptr<host::Game> still_game(bool threaded_tiles)
{
    auto game = std::make_unique<host::Game>(threaded_tiles, [](const std::string&) {});
    kit::RomImage image;
    image.poke32(0xFFF00100, 0x48000000);  // b .
    std::string error;
    if (!kit::load(game->board, image, error)) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    game->prepare(true);
    return game;
}

}  // namespace kxtest
