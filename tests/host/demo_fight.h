// The demo game from its ROM image put straight into the board (no zip, no
// sound board), played into its fight.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "demo_set.h"
#include "host/game/game.h"
#include "kit.h"

namespace kxtest {

// The demo game from its ROM image, before its first frame; null (and a
// failed test) when the image cannot be built or loaded.
inline std::unique_ptr<host::Game> demo_image_game()
{
    auto game = std::make_unique<host::Game>(false, [](const std::string&) {});
    kit::RomImage image;
    std::string error;
    if (!demo::image(image, error) || !kit::load(game->board, image, error)) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    game->prepare(true);
    return game;
}

// Three idle frames, a coin, Start, then thirty frames of Right: the demo's
// fight under way, its front layer drawn.
inline void play_into_the_fight(host::Game& game)
{
    auto frame = [&](std::initializer_list<hdn::Controls::Input> held) {
        for (auto k : held)
            game.board.controls.at(k, 0) = 1;
        game.timed_frame_start();
        game.finish_frame(false, true);
        for (auto k : held)
            game.board.controls.at(k, 0) = 0;
    };
    for (int i = 0; i < 3; ++i)
        frame({});
    frame({hdn::Controls::COIN});
    frame({});
    frame({hdn::Controls::START});
    for (int i = 0; i < 30; ++i)
        frame({hdn::Controls::RIGHT});
}

}  // namespace kxtest
