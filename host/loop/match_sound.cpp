/*
 * Sets the game's sound output on each call but logs only when the match flag flips with a stream
 * present, so a steady state writes no lines.
 */
#include "host/loop/match_sound.h"

#include "host/game/game.h"

namespace host {

bool hand_match_sound(Game& game, SDL_AudioStream* audio, bool match, bool was,
                      const std::function<void(const std::string&)>& log)
{
    game.set_sound_output(match ? audio : nullptr, Game::MATCH_TARGET);
    if (match != was && audio)
        log(match ? "the match's sound: the sound thread plays it to the real clock\n"
                  : "the match's sound: over, the frames' sound again\n");
    return match;
}

}  // namespace host
