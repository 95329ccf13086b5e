/*
 * Carries the script's requests from the input step to the points of the frame where they can be
 * met. Shots and quit gather in a pending result until the frame is finished; then the frame's own
 * picture is written, and the window's picture waits in a queue for the drawing step.
 */
#include "host/testing/input_script_run.h"

#include "host/picture/screenshot.h"
#include "host/testing/shot_name.h"
#include "host/testing/stories.h"

#include <cstdlib>

namespace host {

void ScriptRun::step(hdn::Controls& controls, uint64_t frame)
{
    InputScript::Result r = script_.step(controls, frame);
    // Adds to what is pending, so several steps before one finished frame lose no request.
    pending_.quit = pending_.quit || r.quit;
    for (std::string& name : r.shots)
        pending_.shots.push_back(std::move(name));
}

bool ScriptRun::after_frame(const Game::Drawing& frame, uint64_t frame_count)
{
    InputScript::Result r = std::move(pending_);
    // Moving doesn't clear `quit`, so without this reset it would be reported again after every
    // later frame.
    pending_ = {};
    for (const std::string& name : r.shots) {
        // The name becomes part of a file path. A refused one gets no window picture either.
        if (!shot_name_ok(name)) {
            log_("(test) a shot name may hold only letters, digits, '.', '_' and '-': not taken\n");
            continue;
        }
        // A file that cannot be written (no "build" folder) is skipped quietly.
        frame_to_png("build/host_" + name + ".png", frame, raster_);
        if (std::getenv("KX3_SHOT_LAYERS"))
            write_shot_layers(name, frame);
        window_shots_.emplace_back(frame_count + 2, name);
    }
    return r.quit;
}

void ScriptRun::window_shots(SDL_Renderer* renderer, uint64_t frame_count,
                             const std::function<bool(const std::string& name)>& series,
                             const std::vector<uint32_t>* wide)
{
    for (size_t i = 0; i < window_shots_.size();) {
        // A shot queued at count 100 is due from 102 on, even if no drawing pass falls on 102
        // itself.
        if (window_shots_[i].first <= frame_count) {
            const std::string& name = window_shots_[i].second;
            if (!series || !series(name)) {
                window_to_png(renderer, "build/host_win_" + name + ".png", nullptr);
                if (wide && std::getenv("KX3_SHOT_LAYERS"))
                    write_shot_sides(name, *wide);
            }
            window_shots_.erase(window_shots_.begin() + long(i));
        } else {
            ++i;
        }
    }
}

}  // namespace host
