/*
 * Writes PNG pictures from two sources: the renderer's current target and a game frame's own
 * layers. take_screenshot picks a free numbered name, works out the picture's rectangle, has the
 * caller compose the screen and passes the rest to window_to_png, which reads the pixels back.
 * frame_to_png needs no renderer: it draws the 3D on the CPU raster and stacks the tile layers
 * around it. Both paths end in write_png with tightly packed RGBA words.
 */
#include "host/picture/screenshot.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include <SDL3/SDL_render.h>
#include <SDL3/SDL_surface.h>

#include "host/picture/png.h"
#include "host/common/strf.h"
#include "video/raster/raster.h"
#include "video/tiles/tile_gen.h"

namespace host {

namespace {

// Gives up after this many taken names in a row (a folder full of them, or
// one whose entries cannot be read); keeps a hostile folder cheap.
constexpr int MAX_SEARCH = 100000;

// The error_code overload reports trouble without throwing; a query that fails counts as no file
// there.
bool exists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec) && !ec;
}

}  // namespace

std::string next_screenshot_path(const std::string& folder, int& counter)
{
    // A negative counter starts the search at 1; a counter of 4 tries 5 first.
    int start = counter < 0 ? 1 : counter + 1;
    for (int i = 0; i < MAX_SEARCH; ++i) {
        int n = start + i;
        if (n < start)  // past the largest int
            break;
        std::string path = folder + strf("/kx3_%04d.png", n);
        if (!exists(path)) {
            counter = n;
            return path;
        }
    }
    return {};
}

PictureRect picture_rect(int output_width, int output_height, float aspect)
{
    double w = output_width, h = output_height;
    // An output wider than the aspect keeps its height and gets bars at the sides: 1920 x 1080 at
    // 4:3 gives 1440 x 1080 at x = 240. Otherwise the width is kept: 1000 x 1000 gives 1000 x 750
    // at y = 125. A height of 0 takes the second branch, which avoids dividing by it. The aspect
    // must be above 0.
    if (output_height > 0 && w / h > aspect)
        w = aspect * h;
    else
        h = w / aspect;
    PictureRect r;
    r.x = int(std::lround((output_width - w) / 2));
    r.y = int(std::lround((output_height - h) / 2));
    r.width = int(std::lround(w));
    r.height = int(std::lround(h));
    return r;
}

bool window_to_png(SDL_Renderer* renderer, const std::string& path, const PictureRect* area, std::string* error)
{
    SDL_Rect rect{};
    if (area)
        rect = SDL_Rect{area->x, area->y, area->width, area->height};
    SDL_Surface* read = SDL_RenderReadPixels(renderer, area ? &rect : nullptr);
    if (!read) {
        if (error)
            *error = std::string("the picture couldn't be read back (") + SDL_GetError() + ")";
        return false;
    }
    SDL_Surface* rgba = SDL_ConvertSurface(read, SDL_PIXELFORMAT_ABGR8888);
    SDL_DestroySurface(read);
    if (!rgba) {
        if (error)
            *error = std::string("the picture couldn't be converted (") + SDL_GetError() + ")";
        return false;
    }
    // A surface's rows may be padded, so pitch can exceed width x 4. Copying row by row drops the
    // padding, which would otherwise shear the picture.
    std::vector<uint32_t> packed(size_t(rgba->w) * size_t(rgba->h));
    for (int y = 0; y < rgba->h; ++y)
        std::memcpy(packed.data() + size_t(y) * size_t(rgba->w),
                    static_cast<const uint8_t*>(rgba->pixels) + size_t(y) * size_t(rgba->pitch),
                    size_t(rgba->w) * 4);
    // The size is taken out first because the surface is gone by the time the PNG is written.
    int w = rgba->w, h = rgba->h;
    SDL_DestroySurface(rgba);
    return write_png(path, packed.data(), w, h, error);
}

bool take_screenshot(SDL_Renderer* renderer, const std::string& data_folder, int& counter, float aspect,
                     const std::function<void()>& compose, const std::function<void(const std::string&)>& log)
{
    std::string folder = data_folder + "/Screenshots";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    // The counter moves on here, before anything is written. If number 5 then fails, the next
    // screenshot searches from 6.
    std::string path = next_screenshot_path(folder, counter);
    if (path.empty()) {
        log(strf("screenshot: no free name in %s\n", folder.c_str()));
        return false;
    }
    int ow = 0, oh = 0;
    SDL_GetCurrentRenderOutputSize(renderer, &ow, &oh);
    PictureRect rect = picture_rect(ow, oh, aspect);
    // The read-back takes whatever the target holds at that moment, so the composition has to come
    // before it.
    if (compose)
        compose();
    std::string error;
    if (!window_to_png(renderer, path, &rect, &error)) {
        log(strf("screenshot %s: not written (%s)\n", path.c_str(), error.c_str()));
        return false;
    }
    log(strf("screenshot %s\n", path.c_str()));
    return true;
}

namespace {

// The tile layers hold ARGB words (red in bits 16 to 23); the raster and the
// PNG writer take RGBA words (red in the low byte).
uint32_t rgba_of(uint32_t argb)
{
    // Swaps red and blue and leaves alpha and green in place: 0xFF112233 becomes 0xFF332211.
    return (argb & 0xFF00FF00u) | (argb >> 16 & 0xFFu) | (argb & 0xFFu) << 16;
}

}  // namespace

bool frame_to_png(const std::string& path, const Game::Drawing& frame, video::Raster& raster, std::string* error)
{
    constexpr int W = video::TileGen::WIDTH, H = video::TileGen::HEIGHT;
    constexpr size_t N = size_t(W) * H;
    // This leaves the caller's raster at 1x size, so a raster used for other drawing would need
    // resizing afterwards.
    raster.resize(W, H, W);
    const video::Scene& scene = frame.scenes[frame.scene_index & 1];
    raster.render(scene, frame.texture.empty() ? nullptr : frame.texture.data());
    std::vector<uint32_t> picture(N, 0xFF000000u);
    // Alpha only decides between layer and black; nothing is blended, so a pixel with any alpha
    // above 0 replaces the black entirely. A layer with fewer than N words is skipped, which
    // leaves the back black here and the front out below.
    if (frame.back_layer.size() >= N)
        for (size_t i = 0; i < N; ++i)
            picture[i] = (frame.back_layer[i] >> 24) ? rgba_of(frame.back_layer[i]) : 0xFF000000u;
    std::vector<uint32_t> composed(N);
    raster.compose(picture.data(), composed.data());
    if (frame.front_layer.size() >= N)
        for (size_t i = 0; i < N; ++i)
            if (frame.front_layer[i] >> 24)
                composed[i] = rgba_of(frame.front_layer[i]);
    return write_png(path, composed.data(), W, H, error);
}

}  // namespace host
