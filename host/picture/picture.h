// The picture side of the main thread: the textures and flags that
// draw_picture fills from the newest published frame and compose_picture lays
// into the window, and the time sums the governor reads.
#pragma once
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/halden.h"
#include "host/picture/cpu_canvas.h"
#include "host/picture/cpu_picture.h"
#include "host/picture/crt.h"
#include "host/picture/flags.h"
#include "host/picture/picture_size.h"
#include "host/picture/present_backlog.h"
#include "host/picture/texture_upload.h"
#include "host/picture/wide_sky.h"
#include "settings/settings.h"
#include "video/interp/interpolate.h"
#include "video/raster/raster.h"
#include "video/raster/row_pool.h"
#include "video/scene/scene.h"
#include "video/tiles/tile_gen.h"

struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Surface;

namespace host {

// The 3D chip's two texture sheets, in 16-bit words.
inline constexpr size_t TEXTURE_WORDS = size_t(2048) * 2048;
// An opaque black picture word.
inline constexpr uint32_t OPAQUE_BLACK = 0xff000000u;
// The tile generator leaves a word it did not draw below 0x1000000.
inline bool drawn_pixel(uint32_t p) { return p >= 0x1000000u; }

// A run of arcade lines whose side of the picture takes one colour.
struct SideRun {
    int32_t first = 0;  // first arcade line
    int32_t end = 0;    // the line after the last
    uint32_t colour = 0;
    bool operator==(const SideRun&) const = default;
};

// The settings the picture reads, copied from the settings record once a pass.
struct PictureOptions {
    bool smooth_motion = true;
    int background_filter = 0;  // 0 nearest, 1 linear
    bool hud = true;
    int crt_colours = 0;        // a preset, 0 to 5
    int brightness = 100;       // 50 to 150
    int gamma = 100;            // 50 to 200
    int screen_filter = 0;      // 0 off, 1 scanlines, 2 CRT
    int wide_select = 0;        // the wide select option (0 off)
    bool operator==(const PictureOptions&) const = default;
};

// The picture's part of the settings record; the wide select option is the
// start-up's (it is not a setting).
inline PictureOptions picture_options(const settings::Settings& s, int wide_select)
{
    PictureOptions o;
    o.smooth_motion = s.smooth_motion;
    o.background_filter = s.background_filter ? 1 : 0;
    o.hud = s.hud;
    o.crt_colours = s.crt_colours;
    o.brightness = s.brightness;
    o.gamma = s.gamma;
    o.screen_filter = s.screen_filter;
    o.wide_select = wide_select;
    return o;
}

// What the picture reads of the newest published frame. The pointers lead
// into the game's drawing side, which only publish_frame (main thread) writes.
// The layers, the panorama, the boss cell and their colours are the tile
// generator's ARGB words (alpha in the high byte, red in bits 16 to 23).
struct PublishedFrame {
    const video::Scene* newest = nullptr;
    const video::Scene* previous = nullptr;  // the frame just before, or null
    const std::vector<uint16_t>* texture = nullptr;
    std::vector<hdn::Halden::TexUpload>* uploads = nullptr;  // consumed by the GPU, cleared by the CPU
    const std::vector<uint32_t>* front = nullptr;  // 496 x 384, or empty
    const std::vector<uint32_t>* back = nullptr;   // 496 x 384
    const std::vector<uint32_t>* wide = nullptr;   // 1008 x 512
    const std::vector<uint32_t>* plate = nullptr;
    const std::vector<uint32_t>* wide_plate = nullptr;
    uint64_t frame_number = 0;  // the game's frames finished when this one was published
    bool full_screen = false;  // a full-screen viewport holding models
    bool select = false;       // the mode byte is one of the select family
    bool mode7 = false;
    bool plates = false;       // the select screen's plate layer is not empty
    int sub_state = 0;
    bool scroll_valid = false;
    float scroll_dx = 0, scroll_dy = 0;
    float lag_x = 0, lag_y = 0, lag_prev_x = 0, lag_prev_y = 0;  // the sky lag, in lines
    bool boss_cell = false;
    const std::vector<uint32_t>* boss_picture = nullptr;  // 73 x 96
    int flag_x[2] = {-1, -1}, flag_y[2] = {-1, -1};      // online flags' places in arcade pixels
    const video::TileGen::Panorama* panorama = nullptr;
};

// Picture time sums in milliseconds; the governor reads and resets them.
struct PictureTimes {
    double upload_ms = 0;   // CPU picture and layer uploads
    double gpu_ms = 0;      // the GPU renderer's own times
    double prepare_ms = 0;  // preparing scenes for the GPU
    double submit_ms = 0;   // handing scenes to the GPU
    double interp_ms = 0;   // in-between scenes
    double picture_cpu_ms = 0;  // in-between and preparation time of the current picture alone
};

// The GPU 3D as the picture sees it. Each function may be empty (no GPU);
// the renderer-choice side installs them.
struct GpuPicture {
    bool* on = nullptr;       // the 3D is drawn by the GPU
    bool* trusted = nullptr;  // checked (or being checked) against the CPU
    uint64_t* next_check = nullptr;
    double* gpu_ms = nullptr;
    SDL_Texture** output = nullptr;  // the SDL texture wrapping the GPU's output
    uint32_t* output_width = nullptr;
    uint32_t* output_height = nullptr;
    int32_t* output_level = nullptr;
    // The renderer's output texture for a raster of w x h at level n (a
    // SDL_GPUTexture*), null on failure.
    std::function<void*(int w, int h, int n)> make_output;
    std::function<bool(const video::Scene&, const video::Raster&, const std::vector<uint16_t>&,
                       std::vector<hdn::Halden::TexUpload>&)>
        render;
    std::function<std::string()> error;
    std::function<double()> last_ms;
    std::function<void()> full_upload;  // the next picture uploads all of texture memory
    std::function<bool(const video::Scene&)> check;
    std::function<void(const std::string& reason, bool remember)> fallback;
};

// The test switch KX3_WIDE_SKY: unset, or anything but "0", lets the wide
// sky show.
inline bool wide_sky_from(const char* value) { return !value || std::strcmp(value, "0") != 0; }

struct PictureState {
    SDL_Texture* front_texture = nullptr;       // 496 x 384 ARGB, alpha blending, nearest
    SDL_Texture* back_texture = nullptr;        // 1008 x 512 ARGB, alpha blending, the background filter
    SDL_Texture* picture_texture = nullptr;     // the CPU's 3D, premultiplied alpha, linear
    SDL_Texture* panorama_texture = nullptr;
    int panorama_width = 0, panorama_height = 0;
    uint64_t panorama_version = ~0ull;
    bool panorama_ready = false;
    bool hidden_3d = false;
    bool last_3d_on_gpu = false;
    bool freecam_moved = false;
    float shift_x = 0, shift_y = 0;
    float saved_shift_x = 0, saved_shift_y = 0;
    bool sky = false;
    bool wide_sky_allowed = wide_sky_from(std::getenv("KX3_WIDE_SKY"));
    std::array<uint32_t, 2> side_colour{0xff000000u, 0xff000000u};  // ARGB, as the layers
    std::array<std::vector<SideRun>, 2> side_runs;
    bool wide_select_shown = false;
    uint32_t fill_colour = 0xff000000u;
    uint64_t blended_pictures = 0, plain_pictures = 0;
    uint64_t between_pictures = 0;  // of the blended ones, those strictly between their two frames
    uint64_t cut_pictures = 0;      // of the plain ones, those whose two frames allowed no in-between
    uint64_t picture_number = 0;  // pictures drawn before this one (draw_picture counts them)
    std::vector<uint32_t> front_copy;  // 496 x 384
    std::vector<uint32_t> wide_back;   // 1008 x 512
    // What the front and back textures hold, so an upload sends only the
    // rows that changed (empty: the texture's content is not known).
    std::vector<uint32_t> front_sent, back_sent;
    // The runs of the front texture's rows that hold anything, [first, end)
    // in arcade lines: composing draws only those. Not known while `front_known` is clear.
    std::vector<std::array<int, 2>> front_rows;
    bool front_known = false;
    // Each row's spans of the CPU's 3D in the picture texture, while
    // `spans_known`: composing on SDL's GPU renderer lays the layers only
    // where they can change the window.
    std::vector<RowSpan> picture_spans;
    bool spans_known = false;

    // What the picture is drawn with, set by the owner.
    SDL_Renderer* renderer = nullptr;
    // The picture is composed on the CPU into one texture (on SDL's software
    // renderer): the layers and the 3D are kept in `cpu`, not in textures.
    bool compose_on_cpu = false;
    CpuCanvas cpu;
    // How the textures above are filled on SDL's GPU renderer; whoever
    // presents the renderer after compose_picture tells it so.
    TextureUploads texture_uploads;
    video::Raster raster;  // the CPU's 3D, sized at the antialiasing level times the picture
    std::unique_ptr<row_pool> pool;  // the CPU's 3D's own workers, when it has them (picture_pool)
    PublishedFrame frame;
    PictureOptions options;
    PictureTimes times;
    GpuPicture gpu;
    int online_mode = 0;  // 3 while playing, 4 while watching
    std::array<std::string, 2> online_countries;
    // The window side's answers; empty ones take the defaults below.
    std::function<float()> picture_aspect;       // default 4:3
    std::function<int()> antialiasing_level;    // default 1
    std::function<bool()> size_picture;         // default: the picture texture follows the raster
    // The free camera: replaces the scene with its own view, giving the
    // backdrop's shift; empty while it is off.
    std::function<bool(video::Scene& scene, const video::Scene* previous, float& dx, float& dy, double t)>
        free_camera;
    float camera_yaw = 0, camera_pitch = 0;  // radians, for the panorama
    // The wide select screen's side pictures: fills `wide_select_picture`
    // (1008 x 512) and mends `front_copy`; empty while not built.
    std::function<void(PictureState&, int extension_width)> wide_select_sides;
    std::vector<uint32_t> wide_select_picture;
    std::function<void()> wide_select_reset;
    int wide_select_option = 0;  // the start-up's option, handed to picture_options
    // The wide select screen's test series (KX3_WIDE_SELECT_SHOTS): instead
    // of one window shot named `name`, one for each way of making the sides,
    // each drawn and saved by `shot(path)`, then the picture drawn once more
    // (`shot("")`). False (nothing done) while the switch is off or no plate
    // picture came with the frame.
    std::function<bool(PictureState&, const std::string& name, const std::function<void(const std::string&)>& shot)>
        wide_select_series;
    std::atomic<bool> wide_select_wanted{false};  // read by the game side

    // Kept between pictures.
    WideSky wide_sky;
    video::Interpolator interpolator;  // this picture stream's in-between plans
    video::Scene between;  // the in-between scene
    video::Scene camera_scene;
    const video::Scene* drawn = nullptr;  // the scene of the last picture

    // compose_picture's own textures.
    SDL_Texture* colour_target = nullptr;
    int colour_target_w = 0, colour_target_h = 0;
    SDL_Texture* filter_overlay = nullptr;
    int filter_w = 0, filter_h = 0, filter_kind = 0;
    SDL_Texture* boss_texture = nullptr;
    FlagTextures flags;
    ColourState colours;
    PresentBacklog backlog;  // the pictures the GPU may still be drawing
    std::string assets;  // the assets folder

    PictureState() = default;
    PictureState(const PictureState&) = delete;
    PictureState& operator=(const PictureState&) = delete;
};

// The scene the last picture was drawn from, for a screenshot's own drawing:
// it lives on the main thread (the drawing side's copy, the in-between scene
// or the free camera's), so a frame running on the game thread cannot change
// it. Valid until the next publish_frame or draw_picture; null before the first.
inline const video::Scene* drawn_scene(const PictureState& state) { return state.drawn; }

// Destroys the picture's textures (before the renderer goes).
void release_picture(PictureState& state);

}  // namespace host
