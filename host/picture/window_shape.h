// The picture's shape and size and the window around it: the picture's
// aspect, the render scale and the antialiasing level that fits it, the window
// in whole multiples of the arcade's 384 lines, and fullscreen as SDL's own or
// as a borderless window over the display.
//
// Every setter that changes what a picture costs lifts the governor's cuts and
// holds the governor for 3 s, so it measures the new setting afresh. Main
// thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "settings/settings.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace video {
class Raster;
}

namespace host {

// The arcade picture's lines; every picture and window height is a multiple.
constexpr int ARCADE_LINES = 384;
// The widest picture the supersampled raster may be (the GPU's texture limit).
constexpr double MAX_SUPERSAMPLED_WIDTH = 16384.5;

// Width over height of a picture shape (setting `picture_shape`): 1 4:3,
// 2 16:10, 3 16:9, 4 21:9 (64/27, the shape sold as 21:9); 0, fit, has none of
// its own and gives 0.
float shape_ratio(int shape);

// The picture's aspect: the shape's ratio, unless the shape is fit or the
// window was sized exactly for the shape; then the window's own, clamped to
// 4:3 .. 8.888889 (16:9 for a window without height).
float aspect_for(int shape, bool window_exact, int pixel_width, int pixel_height);

// The supersampling level, 1 to 3, for the setting `antialiasing` less the
// governor's cut: the highest that keeps level x render scale at most 8 and
// the supersampled width within MAX_SUPERSAMPLED_WIDTH.
int antialiasing_level_for(int antialiasing, int aa_cut, int render_scale, float aspect);

// The picture at a render scale: render_scale x 384 lines, the 4:3 part's
// width, and the whole width (at least the 4:3 part, even).
struct PictureSize {
    int width = 0, height = 0, width43 = 0;
};
PictureSize picture_size_for(int render_scale, float aspect);

// The window's pixel size for a window scale and shape: 512 x 384 a step for
// fit and 4:3, else the shape's width rounded down to even.
struct Size {
    int width = 0, height = 0;
};
Size window_pixels_for(int window_scale, int shape);

// The usable part of a display and the window's frame, in points.
struct Fit {
    int usable_width = 0, usable_height = 0;
    int left = 0, right = 0, top = 0, bottom = 0;  // the window's borders
    float density = 1;                             // pixels per point
};
// The largest window scale, 1 to 16, whose window fits; 0 when 1 does not.
int fitting_window_scale(const Fit& fit, int shape);

// The render scale chosen at start for a window `height` pixels high on a
// processor with `threads` hardware threads: 2 to 4.
int auto_render_scale_for(int height, int threads);

// A render scale as the setter stores it: 1 to 6.
int clamp_render_scale(int scale);

// What the governor (the main loop's) offers the picture setters.
struct GovernorLink {
    std::function<bool()> cuts_in_force;     // either of its two cut counters
    std::function<void()> clear_cuts;        // its counters and pending mark
    std::function<void(double)> hold;        // governor_hold(seconds)
};

class WindowShape {
public:
    using Log = std::function<void(const std::string&)>;

    WindowShape(settings::Settings& settings, bool& settings_dirty, Log log = {});

    SDL_Window* window = nullptr;
    GovernorLink governor;
    // Runs apply_window_size after set_picture_shape; the owner may wrap it.
    std::function<void()> window_size_hook;

    int render_scale = 1;  // lines of 3D per arcade line in effect, 1 to 6
    int aa_cut = 0;        // the governor's cut of antialiasing levels
    int auto_scale = 2;    // auto_render_scale's result
    bool window_exact = false;
    // The 3D fell back to the CPU and is drawn at 1x without antialiasing for
    // the rest of the run; no setter lifts this.
    bool run_cut = false;

    // The borderless fullscreen window, and what it covered up.
    struct Borderless {
        bool on = false;
        int x = 0, y = 0, width = 0, height = 0;  // size 0 until saved
        bool maximised = false;
    } borderless;

    // The window's last asked-for geometry, for the saved settings.
    int pixel_width = 0, pixel_height = 0, point_width = 0, point_height = 0;
    // When the program's own last fullscreen switch ended (SDL's ticks, ns):
    // window events stamped until then are that switch's, not the user's.
    uint64_t own_switch_ns = 0;

    float picture_aspect() const;
    int antialiasing_level() const;
    // The render scale the settings ask for (`scale`, or the automatic one).
    int wanted_render_scale() const;
    // The highest render scale the run allows now (1 under the run's cut).
    int max_render_scale() const;

    int largest_window_scale() const;
    // The smallest the window may be made: window size 1x at 4:3, one
    // arcade picture high; the menus are laid out and checked down to it.
    void set_smallest_window();
    void apply_window_size();
    void apply_fullscreen(bool on);
    bool is_fullscreen() const;
    // Once the window system had its say on a fullscreen switch (after
    // SDL_SyncWindow): the setting `fullscreen` becomes what the window is
    // (marked dirty when that changes it), and a state asked for but not
    // taken is logged. False when not taken.
    bool settle_fullscreen(bool asked);

    void set_render_scale(int scale);
    void set_picture_shape(int shape);
    void lift_governor_cuts();
    // The render scale at start: the setting, or auto_render_scale.
    void start_render_scale();
    // Computes auto_scale from the window (or the display when fullscreen).
    int auto_render_scale();

    // The run's cut after the 3D fell back to the CPU: 1x, no antialiasing.
    void cut_for_run();

    void log_line(const std::string& line) const { log_(line); }

private:
    settings::Settings& settings_;
    bool& dirty_;
    Log log_;
    [[gnu::format(printf, 2, 3)]] void log(const char* format, ...) const;
};

// Makes a streaming ABGR8888 picture texture with alpha blending and nearest
// scaling into `slot`; null on failure.
void make_picture_texture(SDL_Renderer* renderer, SDL_Texture*& slot, int width, int height);

// Sizes the CPU raster for the render scale in effect and the antialiasing
// level (the picture composed on the CPU needs no texture).
void size_raster(WindowShape& shape, video::Raster& raster);

// Sizes the CPU raster for the render scale in effect and (re)makes the
// picture texture in `texture` when its size changed, lowering the render
// scale while a texture that large cannot be made. False when not even 1x
// can be made (the texture is then null).
bool size_picture(WindowShape& shape, SDL_Renderer* renderer, video::Raster& raster, SDL_Texture*& texture);

}  // namespace host
