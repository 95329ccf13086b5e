// Drawing and presenting: whether a pass draws a picture (the picture cap
// and its budget), and the texts the loop writes once in a while: the window
// title and the pace line of the log.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace host {

// Pictures a second the cap allows: the frame limit when above 0, no limit
// at 0, the screen's rate at -1; at most 60 while the governor holds smooth
// motion.
double picture_cap(int frame_limit, double screen_hz, bool smooth_held);

// Pictures the cap allows now: grows with time, at most 2 ahead; a drawn
// picture costs 1.
struct PictureBudget {
    double value = 0;
    uint64_t time_ns = 0;
    void grow(uint64_t now_ns, double cap);
};

struct DrawCase {
    bool first_pass = false;
    bool sparse = false;        // KX3_TEST_NO_PICTURES, or a recording waiting for its start
    uint64_t pass = 0;          // the pass count
    bool recording = false;
    bool still_again = false;   // the still picture must be drawn again (its shape changed)
    bool free_camera = false;
    bool in_between = true;
    bool frozen = false;
    bool not_visible = false;
    bool redraw = false;        // a new frame or new textures
    bool each_refresh = false;
    double budget = 0;
    double cap = 60;
};

// Whether this pass draws a picture.
bool decide_draw(const DrawCase& c);

// Pictures between the game's frames: with smooth motion on, no fast-forward,
// and not in an online match, whose frames come at the peers' pace.
bool in_between_pictures(bool smooth_motion, bool fast_forward, bool online_match);

// What the picture is drawn at: its width and height, the antialiasing
// level, the GPU's 3D in use, sharp textures and smooth motion.
using PictureKey = std::array<int, 6>;

// A pass's look at the picture key. A change while the clock stands still
// (not on the first pass) draws the still picture again; when the picture is
// also wider than its scene was built for, that scene is built again first,
// unless a frame is in flight, an online match runs or the free camera
// flies (it builds its own).
struct StillPicture {
    bool draw_again = false;
    bool rebuild_scene = false;
};
struct StillFacts {
    bool key_changed = false, frozen = false, first_pass = false;
    float wide = 1, built_wide = 1;  // the picture's cull width, and the scene's
    bool frame_in_flight = false, online_match = false, free_camera = false;
};
StillPicture still_picture(const StillFacts& f);

// The window title with frame timings off: "TITLE  2x  4:3", or for the fit
// shape "TITLE  2x  fit (1.78:1)".
std::string window_title(const char* title, int scale, int shape, double aspect);

// The figures of one pace interval.
struct PaceFigures {
    double elapsed_s = 0, still_s = 0;
    uint64_t frames = 0, pictures = 0;
    uint64_t between = 0, at_cut = 0;  // in-between pictures, and pictures where a cut allowed none
    double frame_ms_sum = 0, picture_ms_sum = 0, upload_ms_sum = 0, gpu_setup_ms_sum = 0;
    bool gpu_3d = false;
    int scale = 1, width = 0, height = 0;
    int antialiasing = 1;
    bool smooth_held = false;
    int64_t queued = -1;
    // While the sound thread plays an online match to the real clock: the
    // times the audio stream ran dry since the last line.
    bool match_sound = false;
    int match_dry = 0;
    // The passes and where their time went on the main thread: waiting for
    // the game thread's frame, frames run here, composing (the menu
    // included) and presenting; the drawing is the picture time above.
    uint64_t passes = 0;
    double pass_ms_sum = 0, wait_ms_sum = 0, here_ms_sum = 0, compose_ms_sum = 0, present_ms_sum = 0;
    // The game's frames and the parts of their time, wherever they ran.
    uint64_t game_frames = 0;
    double game_board_ms = 0, game_sound_ms = 0, game_scene_ms = 0, game_layers_ms = 0, game_sky_ms = 0;
    // Frames the clock let go (see GameClock::Lost).
    double lost_hand_over = 0, lost_cap = 0, lost_backlog = 0, lost_full = 0;
    // Where the threads run (sysinfo::placement); empty: no line.
    std::string placement;
    // The GPU's 3D parts of the pictures: the in-between scenes, the
    // triangles prepared, the GPU renderer's own time and its set-up.
    double interp_ms_sum = 0, prepare_ms_sum = 0, gpu_ms_sum = 0, submit_ms_sum = 0;
    // Passes of a running clock longer than a refresh and a half, by what
    // they did (0 pictures only, 1 a first half handed over, 2 a second half
    // collected, 3 whole frames), and their work before the present.
    int over[4] = {};
    double over_work_ms_sum = 0;
};

// "pace: ..." with its line end, and the lines under it that apply.
std::string pace_line(const PaceFigures& f);

}  // namespace host
