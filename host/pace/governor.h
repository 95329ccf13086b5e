// The governor: trades picture quality for speed when pictures take longer
// than the time there is for them. It first holds smooth motion at 60
// pictures a second, then lowers antialiasing a level at a time, then the
// render scale a step at a time; after long enough calm it lifts the cuts one
// at a time in the opposite order. Without `deciding` it only measures.
//
// Time comes in as arguments (nanoseconds) so a test can drive it.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace host {

// The antialiasing level a picture uses, 1 to 3: the setting less the cut,
// lowered while level x scale is above 8 or the picture's width x level is
// above 16384.5 (the widest texture the GPU path takes).
int antialiasing_in_use(int setting, int cut, int scale, double aspect);

// What the governor needs to know about the picture settings and the pass.
struct GovernorView {
    int antialiasing = 1;      // the setting, 1 (off) to 3
    bool smooth_motion = true; // the setting
    double aspect = 4.0 / 3;   // the picture's width to height
    double display_hz = 60;    // the window display's rate; 0 when none
    bool in_between = true;    // in-between pictures this pass
    bool fast_forward = false, frozen = false, not_visible = false;
};

class Governor {
public:
    using Log = std::function<void(const std::string&)>;

    explicit Governor(bool deciding = false, Log log = {}) : deciding(deciding), log_(std::move(log)) {}

    // No decision for `seconds`; the measuring starts again.
    void hold(uint64_t now_ns, double seconds);
    // A picture setting changed: every cut goes, the render scale in use
    // becomes `scale` (the setting, or the automatic scale) and a 3 s hold.
    void lift_cuts(uint64_t now_ns, int scale);
    // The same without its line and hold (for a caller that says and holds
    // itself): the cuts, the missed-refresh reports that lengthen the calm
    // a lift needs, and the render scale in use.
    void drop_cuts(int scale);

    // After each picture: its time and its CPU part in ms.
    void measure(uint64_t now_ns, double picture_ms, double cpu_ms, const GovernorView& view);

    // After each present. `counts` holds the pass's own conditions (a picture
    // drawn, one each refresh, in-between, no recording, clock running,
    // visible, no quit-after); `before_present_ns` the pass's work before it.
    void note_present(uint64_t now_ns, bool counts, uint64_t before_present_ns, double screen_hz);

    // Any cut: smooth motion held, or the render scale or antialiasing lowered.
    bool cut_in_force() const { return smooth_held || scale_cut > 0 || antialiasing_cut > 0; }

    int antialiasing_level(const GovernorView& view) const
    {
        return antialiasing_in_use(view.antialiasing, antialiasing_cut, scale, view.aspect);
    }

    bool deciding;
    bool smooth_held = false;
    int scale_cut = 0;
    int antialiasing_cut = 0;
    int scale = 2;             // the render scale in use, 1 to 6
    double picture_ms = 0, cpu_ms = 0;
    uint64_t window_start = 0;
    int presents = 0, missed = 0, last_presents = 0, last_missed = 0;
    bool missed_flag = false;
    int missed_reports = 0;
    uint64_t hold_until = 0;
    uint64_t calm_since = 0;
    double frame_cost = 0;     // the main thread's cost of one frame, ms (the clock's side updates it)
    int samples = 0;

private:
    void say(const char* format, ...) const;
    double budget(double rate, bool in_between) const;

    Log log_;
    uint64_t last_present_ = 0;
    bool cpu_note_said_ = false;
};

}  // namespace host
