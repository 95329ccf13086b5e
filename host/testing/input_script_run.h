// The input script in the running program: its step in each frame's inputs,
// and what its results ask for once the frame is finished (pictures of the
// frame and of the window under "build", the end of the run).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/game/game.h"
#include "host/testing/input_script.h"
#include "video/raster/raster.h"

struct SDL_Renderer;

namespace host {

class ScriptRun {
public:
    using Log = std::function<void(const std::string&)>;
    ScriptRun(InputScript& script, Log log) : script_(script), log_(std::move(log)) {}

    // The frame-input step: the script's inputs for frame `frame`.
    void step(hdn::Controls& controls, uint64_t frame);

    // After the frame is finished: "build/host_NAME.png" of the frame at 1x
    // for each shot, and a window picture queued for two frames later.
    // Returns whether the script said quit.
    bool after_frame(const Game::Drawing& frame, uint64_t frame_count);

    // The drawing step, after the menu: queued window pictures whose frame
    // has come, as "build/host_win_NAME.png". A shot that `series` takes
    // (answering true) is its series of pictures instead. With
    // KX3_SHOT_LAYERS set, `wide` (the wide select picture drawn this pass,
    // or null) follows as "build/host_NAME_sides.png".
    void window_shots(SDL_Renderer* renderer, uint64_t frame_count,
                      const std::function<bool(const std::string& name)>& series = {},
                      const std::vector<uint32_t>* wide = nullptr);

private:
    InputScript& script_;
    Log log_;
    InputScript::Result pending_;
    std::vector<std::pair<uint64_t, std::string>> window_shots_;
    video::Raster raster_;
};

}  // namespace host
