/*
 * Turns the settings, the window and the display into sizes: the window in points, the picture in
 * pixels and the raster with its antialiasing samples. The free functions hold the arithmetic, and
 * `WindowShape` feeds them what SDL reports and keeps the result. A changed setting is stored
 * first, then `lift_governor_cuts` works the render scale out again from it. `size_picture` brings
 * raster and texture into line with the current scale, and may lower that scale itself when no
 * texture can be made.
 */
#include "host/picture/window_shape.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>

#include <SDL3/SDL_cpuinfo.h>
#include <SDL3/SDL_events.h>
#include <SDL3/SDL_render.h>
#include <SDL3/SDL_timer.h>
#include <SDL3/SDL_video.h>

#include "host/common/strf.h"
#include "video/raster/raster.h"

namespace host {

namespace {

// Indexed by the picture shape. The 0 at the front means no fixed ratio, so the window's own is
// used.
constexpr float RATIOS[5] = {0.0f, 4.0f / 3.0f, 1.6f, 16.0f / 9.0f, 64.0f / 27.0f};
constexpr float MIN_ASPECT = 4.0f / 3.0f, MAX_ASPECT = 8.888889f;
constexpr int MAX_WINDOW_SCALE = 16;
constexpr int MAX_RENDER_SCALE = 6;
// Level x render scale above this costs more than any machine here can draw.
constexpr int MAX_SAMPLES_PER_LINE = 8;

// Clears the lowest bit, so 683 becomes 682.
int even_down(long v)
{
    return int(v & ~1L);
}

}  // namespace

float shape_ratio(int shape)
{
    return shape >= 0 && shape <= 4 ? RATIOS[shape] : 0.0f;
}

// A fixed shape gives its ratio unless the window has exactly the size asked. Then the window's
// real pixels count, because its width was rounded to even: 682 x 384 is a little narrower than
// 16:9, and the plain ratio would not describe it.
float aspect_for(int shape, bool window_exact, int pixel_width, int pixel_height)
{
    if (shape_ratio(shape) > 0 && !window_exact)
        return shape_ratio(shape);
    // Also the way out when there is no window and its size reads 0 x 0: the answer is then 16:9.
    if (pixel_height <= 0)
        return RATIOS[3];
    // A tall window of 600 x 800 would give 0.75 and is held at 4:3.
    return std::clamp(float(pixel_width) / float(pixel_height), MIN_ASPECT, MAX_ASPECT);
}

// Takes the highest level, 3 at most, that keeps within both the sample and the width limits. At
// render scale 3, level 3 needs 9 samples a line and fails, while level 2 needs 6 and passes if
// the width does. At scale 6 even level 2 needs 12, so the result is 1.
int antialiasing_level_for(int antialiasing, int aa_cut, int render_scale, float aspect)
{
    int d = antialiasing - aa_cut;
    if (d < 2)
        return 1;
    for (int n = std::min(d, 3); n >= 2; --n) {
        double width = double(aspect) * (render_scale * ARCADE_LINES) * n;
        if (n * render_scale <= MAX_SAMPLES_PER_LINE && width <= MAX_SUPERSAMPLED_WIDTH)
            return n;
    }
    return 1;
}

PictureSize picture_size_for(int render_scale, float aspect)
{
    PictureSize s;
    s.height = render_scale * ARCADE_LINES;
    s.width43 = int(std::lround(s.height * 4.0 / 3.0));
    // Never narrower than the 4:3 part, even where rounding down to even would make it so.
    s.width = std::max(s.width43, even_down(std::lroundf(float(s.height) * aspect)));
    return s;
}

Size window_pixels_for(int window_scale, int shape)
{
    Size s;
    s.height = window_scale * ARCADE_LINES;
    // Shape 0 has no ratio to size a window by and takes the 4:3 width, as shape 1 does.
    if (shape_ratio(shape) <= 0 || shape == 1)
        s.width = window_scale * 512;
    else
        s.width = even_down(std::lroundf(float(s.height) * shape_ratio(shape)));
    return s;
}

// Tries each scale in points, borders included. With 1920 x 1080 usable, density 1, a 30-point
// title bar and a 4:3 shape, 2x needs 1024 x 798 and fits, but 3x needs 1182 points of height, so
// the result is 2. It is 0 when not even 1x fits.
int fitting_window_scale(const Fit& fit, int shape)
{
    if (fit.usable_width <= 0 || fit.usable_height <= 0)
        return 0;
    // The floor keeps a density reported as 0 from dividing by zero.
    float density = std::max(0.25f, fit.density);
    int best = 0;
    for (int s = 1; s <= MAX_WINDOW_SCALE; ++s) {
        Size want = window_pixels_for(s, shape);
        bool fits = fit.usable_width >= want.width / density + fit.left + fit.right &&
                    fit.usable_height >= want.height / density + fit.top + fit.bottom;
        // A larger scale only needs more room, so the first that fails ends the search.
        if (!fits)
            break;
        best = s;
    }
    return best;
}

int auto_render_scale_for(int height, int threads)
{
    int by_cpu = threads >= 8 ? 4 : threads >= 6 ? 3 : 2;
    // The 0.1 lets a window slightly over a multiple stay at it: with 384 lines, 800 pixels give 2
    // and 1080 give 3. A height of 0 ends at the minimum of 2 below.
    int by_height = int(std::ceil(double(height) / ARCADE_LINES - 0.1));
    if (by_height < 2)
        return 2;
    return std::min(by_cpu, by_height);
}

int clamp_render_scale(int scale)
{
    return std::clamp(scale, 1, MAX_RENDER_SCALE);
}

WindowShape::WindowShape(settings::Settings& settings, bool& settings_dirty, Log log)
    : settings_(settings), dirty_(settings_dirty), log_(log ? std::move(log) : Log(log_to_stderr))
{
    // The hook holds this object's address and must not be called once the object is gone.
    window_size_hook = [this] { apply_window_size(); };
}

void WindowShape::log(const char* format, ...) const
{
    va_list args;
    va_start(args, format);
    std::string line = vstrf(format, args);
    va_end(args);
    log_(line);
}

float WindowShape::picture_aspect() const
{
    int w = 0, h = 0;
    if (window)
        SDL_GetWindowSizeInPixels(window, &w, &h);
    return aspect_for(settings_.picture_shape, window_exact, w, h);
}

int WindowShape::antialiasing_level() const
{
    if (run_cut)
        return 1;
    return antialiasing_level_for(settings_.antialiasing, aa_cut, render_scale, picture_aspect());
}

int WindowShape::wanted_render_scale() const
{
    // A setting of 0 means automatic, which is whatever `auto_render_scale` last stored. It is not
    // measured again here.
    return settings_.scale == 0 ? auto_scale : clamp_render_scale(settings_.scale);
}

int WindowShape::max_render_scale() const
{
    return run_cut ? 1 : wanted_render_scale();
}

void WindowShape::start_render_scale()
{
    render_scale = max_render_scale();
}

// Stores the automatic scale without touching `render_scale`, which follows at the next
// `start_render_scale` or `lift_governor_cuts`. If no height can be read it stays 0, and the scale
// becomes 2.
int WindowShape::auto_render_scale()
{
    int height = 0;
    if (settings_.fullscreen) {
        SDL_DisplayID display = SDL_GetPrimaryDisplay();
        // The mode's height is in screen coordinates: 1080 at density 2 is 2160 pixels.
        if (const SDL_DisplayMode* mode = SDL_GetDesktopDisplayMode(display))
            height = int(float(mode->h) * mode->pixel_density);
    } else if (window) {
        int w = 0;
        SDL_GetWindowSizeInPixels(window, &w, &height);
    }
    auto_scale = auto_render_scale_for(height, SDL_GetNumLogicalCPUCores());
    return auto_scale;
}

int WindowShape::largest_window_scale() const
{
    SDL_Rect usable{};
    // Unreadable bounds give 1, not 0, because `apply_window_size` takes 0 as a switch to a free
    // window.
    if (!window || !SDL_GetDisplayUsableBounds(SDL_GetDisplayForWindow(window), &usable))
        return 1;
    Fit fit;
    fit.usable_width = usable.w;
    fit.usable_height = usable.h;
    if (!SDL_GetWindowBordersSize(window, &fit.top, &fit.left, &fit.bottom, &fit.right))
        fit.top = fit.left = fit.bottom = fit.right = 0;
    fit.density = SDL_GetWindowPixelDensity(window);
    return fitting_window_scale(fit, settings_.picture_shape);
}

bool WindowShape::is_fullscreen() const
{
    // The borderless kind does not carry SDL's fullscreen flag, so its own mark is asked first.
    return borderless.on || (window && (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN));
}

void WindowShape::set_smallest_window()
{
    if (!window)
        return;
    const Size least = window_pixels_for(1, 0);
    const float density = std::max(0.25f, SDL_GetWindowPixelDensity(window));
    // Rounded up so the minimum never drops below 1x: 512 pixels at density 1.5 are 341.3 points,
    // so 342.
    SDL_SetWindowMinimumSize(window, int(std::ceil(float(least.width) / density)),
                             int(std::ceil(float(least.height) / density)));
}

void WindowShape::apply_window_size()
{
    // Cleared before the early returns, so that each of them leaves the picture shaped as in a
    // free window.
    window_exact = false;
    if (!window || settings_.window_scale <= 0 || is_fullscreen())
        return;
    int m = largest_window_scale();
    if (m < settings_.window_scale) {
        log("window size %dx: larger than the screen, %s\n", settings_.window_scale,
            m > 0 ? "the largest that fits" : "Free");
        // The lowered scale replaces the setting itself, and 0 stands for Free from then on.
        settings_.window_scale = m;
        dirty_ = true;
        if (m == 0)
            return;
    }
    Size want = window_pixels_for(settings_.window_scale, settings_.picture_shape);
    if (SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) {
        // A maximised window may not take a new size. The sync waits for the restore, so the
        // resize below acts on a normal window.
        SDL_RestoreWindow(window);
        SDL_SyncWindow(window);
    }
    float density = std::max(0.25f, SDL_GetWindowPixelDensity(window));
    int pw = int(std::lroundf(want.width / density)), ph = int(std::lroundf(want.height / density));
    SDL_SetWindowSize(window, pw, ph);
    // Window requests may be carried out later, so the pixel size is read only after the sync.
    SDL_SyncWindow(window);
    int xw = 0, xh = 0;
    SDL_GetWindowSizeInPixels(window, &xw, &xh);
    // The second test skips a size that could not be read. There is one correction and no loop, so
    // a window system that insists on its own size cannot hold the program here.
    if ((xw != want.width || xh != want.height) && xw > 0 && xh > 0) {
        // One point either way may land on the exact pixels at fractional densities.
        pw += (xw < want.width) - (xw > want.width);
        ph += (xh < want.height) - (xh > want.height);
        SDL_SetWindowSize(window, pw, ph);
        SDL_SyncWindow(window);
        SDL_GetWindowSizeInPixels(window, &xw, &xh);
    }
    // What the window really got, which may differ from what was asked.
    pixel_width = xw;
    pixel_height = xh;
    point_width = pw;
    point_height = ph;
    window_exact = xw == want.width && xh == want.height;
    // The main loop would take these for the user's own resize.
    SDL_FlushEvent(SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED);
    log("window size %dx: %d x %d pixels (%d x %d points, density %.2f)%s\n", settings_.window_scale, xw, xh, pw,
        ph, double(density), window_exact ? "" : ": not the size asked, the picture as in a free window");
    lift_governor_cuts();
}

void WindowShape::apply_fullscreen(bool on)
{
    if (!window)
        return;
    if (on) {
        window_exact = false;
        if (!borderless.on) {
            SDL_Rect bounds{};
            // SDL's own fullscreen is used when the settings ask for it, and also when the
            // display's bounds cannot be read, since the borderless window is sized from them.
            bool own = settings_.fullscreen_exclusive || !settings_.fullscreen_window;
            if (own || !SDL_GetDisplayBounds(SDL_GetDisplayForWindow(window), &bounds)) {
                SDL_SetWindowFullscreen(window, true);
            } else {
                if (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN)
                    SDL_SetWindowFullscreen(window, false);
                // Read before the restore clears the flag, so that leaving fullscreen can maximise
                // the window again.
                borderless.maximised = SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED;
                if (borderless.maximised)
                    SDL_RestoreWindow(window);
                SDL_GetWindowPosition(window, &borderless.x, &borderless.y);
                SDL_GetWindowSize(window, &borderless.width, &borderless.height);
                SDL_SetWindowBordered(window, false);
                SDL_SetWindowPosition(window, bounds.x, bounds.y);
                // One line taller than the display, so no driver takes the
                // window for an exclusive fullscreen one.
                SDL_SetWindowSize(window, bounds.w, bounds.h + 1);
                borderless.on = true;
                log("fullscreen: a borderless window, %d x %d%s\n", bounds.w, bounds.h + 1, " (fullscreen_window)");
            }
        }
    } else if (borderless.on) {
        SDL_SetWindowBordered(window, true);
        // A width of 0 means no size was saved, and the window then stays where it is.
        if (borderless.width > 0) {
            SDL_SetWindowSize(window, borderless.width, borderless.height);
            SDL_SetWindowPosition(window, borderless.x, borderless.y);
        }
        if (borderless.maximised)
            SDL_MaximizeWindow(window);
        borderless.on = false;
    } else {
        SDL_SetWindowFullscreen(window, false);
    }
    SDL_SyncWindow(window);
    // Comes after the sync, because the window's flags tell the outcome only once the request has
    // been handled.
    settle_fullscreen(on);
    dirty_ = true;
    lift_governor_cuts();
    // Asks the window rather than `on`, so a refused fullscreen request also gets its window scale
    // back.
    if (!is_fullscreen())
        apply_window_size();
    // Stamped last, so that the waits above do not count as time since the switch.
    own_switch_ns = SDL_GetTicksNS();
}

// Makes the setting match the window, not the request, and returns whether the two agree.
bool WindowShape::settle_fullscreen(bool asked)
{
    const bool now = is_fullscreen();
    if (now != asked) {
        // An X server without a window manager takes no fullscreen request
        // and says nothing: the setting, and so the menu and the next
        // toggle, follow the window as it is.
        log("fullscreen: %s not taken by the window system: the window stays %s\n", asked ? "on" : "off",
            now ? "fullscreen" : "a window");
    }
    if (settings_.fullscreen != now) {
        settings_.fullscreen = now;
        dirty_ = true;
    }
    return now == asked;
}

void WindowShape::lift_governor_cuts()
{
    // Asked before anything is cleared, so the message appears only if a cut was in force. Each of
    // the governor's callbacks may be unset.
    bool counters = governor.cuts_in_force && governor.cuts_in_force();
    if (counters || aa_cut != 0)
        log("governor: a setting changed: its cuts lifted\n");
    if (governor.clear_cuts)
        governor.clear_cuts();
    aa_cut = 0;
    // Goes back to the full scale, which is still 1 while `run_cut` is set.
    render_scale = max_render_scale();
    if (governor.hold)
        governor.hold(3);
}

void WindowShape::set_render_scale(int scale)
{
    // The clamp starts at 1, so this always leaves the automatic scale: passing 0 sets 1x.
    settings_.scale = clamp_render_scale(scale);
    dirty_ = true;
    lift_governor_cuts();
    log("render scale %dx\n", render_scale);
}

void WindowShape::set_picture_shape(int shape)
{
    settings_.picture_shape = std::clamp(shape, 0, 4);
    dirty_ = true;
    // The cuts go even when no window scale is set, a case in which the hook's `apply_window_size`
    // returns early.
    lift_governor_cuts();
    if (window_size_hook)
        window_size_hook();
}

// While `run_cut` is set, both the largest scale and the antialiasing level come out as 1, so
// lifting the governor's cuts cannot raise them.
void WindowShape::cut_for_run()
{
    run_cut = true;
    render_scale = 1;
}

// Overwrites `slot` without destroying what it held, so the caller frees the old texture first. On
// failure `slot` is null.
void make_picture_texture(SDL_Renderer* renderer, SDL_Texture*& slot, int width, int height)
{
    slot = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (!slot)
        return;
    SDL_SetTextureBlendMode(slot, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(slot, SDL_SCALEMODE_NEAREST);
}

void size_raster(WindowShape& shape, video::Raster& raster)
{
    const PictureSize size = picture_size_for(shape.render_scale, shape.picture_aspect());
    const int n = shape.antialiasing_level();
    // Both axes grow by the level: 682 x 384 at level 2 becomes 1364 x 768, with a 4:3 part of
    // 1024.
    raster.resize(size.width * n, size.height * n, size.width43 * n);
}

bool size_picture(WindowShape& shape, SDL_Renderer* renderer, video::Raster& raster, SDL_Texture*& texture)
{
    // Done even if the texture is kept, since the antialiasing level can change while the
    // picture's size does not.
    size_raster(shape, raster);
    PictureSize size = picture_size_for(shape.render_scale, shape.picture_aspect());
    float tw = 0, th = 0;
    if (texture && SDL_GetTextureSize(texture, &tw, &th) && int(tw) == size.width && int(th) == size.height)
        return true;
    if (texture)
        SDL_DestroyTexture(texture);
    texture = nullptr;
    for (;;) {
        size = picture_size_for(shape.render_scale, shape.picture_aspect());
        make_picture_texture(renderer, texture, size.width, size.height);
        if (texture)
            break;
        // At 1x there is nothing smaller to try; the caller gets false and a null texture.
        if (shape.render_scale < 2)
            return false;
        shape.log_line(strf("a %d x %d picture is too large here (%s): trying %dx\n", size.width, size.height,
                            SDL_GetError(), shape.render_scale - 1));
        // The lower scale stays in `shape`, so later sizes follow it too.
        shape.render_scale -= 1;
    }
    // The raster was sized for the scale first asked, which the loop may have lowered.
    size_raster(shape, raster);
    // Replaces the plain blending and nearest sampling that `make_picture_texture` sets.
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND_PREMULTIPLIED);
    SDL_SetTextureScaleMode(texture, SDL_SCALEMODE_LINEAR);
    return true;
}

}  // namespace host
