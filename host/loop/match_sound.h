// Who plays the game's sound: during an online match the sound thread fills
// the audio stream by itself on the real clock; otherwise the loop hands
// each frame's sound to the stream as the frame is shown.
#pragma once
#include <functional>
#include <string>

struct SDL_AudioStream;

namespace host {

class Game;

// Gives the sound thread the audio stream while `match` (an online match
// played or watched), else takes it back, and logs the change over when
// there is a stream to play to (`was`: the previous pass's `match`).
// Returns `match`, the next pass's `was`.
bool hand_match_sound(Game& game, SDL_AudioStream* audio, bool match, bool was,
                      const std::function<void(const std::string&)>& log);

}  // namespace host
