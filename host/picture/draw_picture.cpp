/*
 * Makes one picture of a published game frame: the 3D scene, drawn by the GPU or the CPU raster,
 * and the two 2D layers. draw_picture runs the steps in order: textures and sizes, then the scene
 * (the newest, a blend with the previous one, or a free camera's copy), then the panorama, the 3D
 * and, when they changed, the layers. PictureState carries everything between the steps and from
 * one picture to the next, with copies of what the layer textures hold so that changed rows alone
 * are sent. With compose_on_cpu the results stay in ordinary memory instead of textures.
 */
#include "host/picture/draw_picture.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host {

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}


// A texture for the tile generator's pictures, whose words are ARGB.
SDL_Texture* streaming(SDL_Renderer* renderer, int w, int h, SDL_ScaleMode scale)
{
    SDL_Texture* t = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
    if (t) {
        SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
        SDL_SetTextureScaleMode(t, scale);
    }
    return t;
}

SDL_ScaleMode filter_mode(int background_filter)
{
    return background_filter == 1 ? SDL_SCALEMODE_LINEAR : SDL_SCALEMODE_NEAREST;
}

float aspect_of(const PictureState& s) { return s.picture_aspect ? s.picture_aspect() : 4.0f / 3.0f; }
// At least 1, because the raster's size is divided by it to get the picture's.
int level_of(const PictureState& s) { return s.antialiasing_level ? std::clamp(s.antialiasing_level(), 1, 3) : 1; }

// Without the window side: the picture 384 lines high at the picture's
// shape, the CPU raster at the antialiasing level times that.
bool default_size(PictureState& s)
{
    const int h = ARCADE_H;
    const int w43 = int(std::lround(h * 4.0 / 3.0));
    // Not narrower than 4:3, and even once the lowest bit is cleared: with 384 lines a 16:9 shape
    // gives 683, then 682, while a shape below 4:3 stays at 512.
    const int w = std::max(w43, int(std::lroundf(h * aspect_of(s))) & ~1);
    const int n = level_of(s);
    s.raster.resize(w * n, h * n, w43 * n);
    if (s.compose_on_cpu)
        return true;
    float tw = 0, th = 0;
    if (s.picture_texture && SDL_GetTextureSize(s.picture_texture, &tw, &th) && int(tw) == w && int(th) == h)
        return true;
    if (s.picture_texture)
        SDL_DestroyTexture(s.picture_texture);
    // ABGR words are R, G, B, A bytes on a little-endian machine, the order write_cpu_picture
    // makes. Its colours are already multiplied by alpha, hence the premultiplied blend below.
    s.picture_texture = SDL_CreateTexture(s.renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STREAMING, w, h);
    if (!s.picture_texture)
        return false;
    SDL_SetTextureBlendMode(s.picture_texture, SDL_BLENDMODE_BLEND_PREMULTIPLIED);
    SDL_SetTextureScaleMode(s.picture_texture, SDL_SCALEMODE_LINEAR);
    return true;
}

size_t model_count(const video::Scene& scene)
{
    size_t n = 0;
    for (const video::Viewport& vp : scene.viewports)
        n += vp.models.size();
    return n;
}

// The wide select's side pictures over the sides of the widened back layer,
// with the seams next to the arcade picture filled.
void merge_wide_select(std::vector<uint32_t>& wide, const std::vector<uint32_t>& select)
{
    // A select picture that is too short leaves the widened back as it was.
    if (select.size() < size_t(WIDE_W) * ARCADE_H)
        return;
    for (int m = 0; m < ARCADE_H; ++m) {
        uint32_t* dst = wide.data() + size_t(WIDE_TOP + m) * WIDE_W;
        const uint32_t* src = select.data() + size_t(m) * WIDE_W;
        std::memcpy(dst, src, WIDE_LEFT * sizeof(uint32_t));
        std::memcpy(dst + 750, src + 750, (WIDE_W - 750) * sizeof(uint32_t));
        // Near the seams drawn pixels alone are taken, so the arcade picture shows through the
        // gaps of the side picture.
        for (int x = 256; x <= 263; ++x)
            if (drawn_pixel(src[x]))
                dst[x] = src[x];
        for (int x = 742; x <= 751; ++x)
            if (drawn_pixel(src[x]))
                dst[x] = src[x];
        // Runs after the copies: a seam pixel still undrawn takes the colour of the column just
        // outside the seam on its line, 255 on the left and 752 on the right.
        for (int x : {256, 257})
            if (!drawn_pixel(dst[x]))
                dst[x] = dst[255];
        for (int x : {750, 751})
            if (!drawn_pixel(dst[x]))
                dst[x] = dst[752];
    }
}

// The wide select's edge columns over the front layer's edges, leaving the
// boss cell's lines on the right alone.
void mend_front_edges(std::vector<uint32_t>& front, const std::vector<uint32_t>& select, bool boss_cell)
{
    if (select.size() < size_t(WIDE_W) * ARCADE_H || front.size() < size_t(ARCADE_W) * ARCADE_H)
        return;
    for (int y = 0; y < ARCADE_H; ++y) {
        const uint32_t* src = select.data() + size_t(y) * WIDE_W + WIDE_LEFT;
        uint32_t* dst = front.data() + size_t(y) * ARCADE_W;
        const bool boss_line = boss_cell && y >= 266 && y <= 369;
        // Visits columns 0 to 7, then jumps to 486 and runs to the right edge; the middle of the
        // layer is not touched.
        for (int j = 0; j < ARCADE_W; j = j == 7 ? 486 : j + 1) {
            // The columns visited from 248 on are those of the right edge, so on the boss cell's
            // lines (266 to 369) the left edge is still mended.
            if (boss_line && j >= 248)
                continue;
            if (drawn_pixel(src[j]))
                dst[j] = src[j];
        }
    }
}

// The summed brightness of the layers' edge columns: a select screen with
// nearly black edges gains nothing from sides.
int edge_brightness(const uint32_t* front, const uint32_t* back)
{
    int sum = 0;
    for (int y = 0; y < ARCADE_H; y += 4)
        for (int x : {0, 2, 4, 491, 493, 495}) {
            const size_t i = size_t(y) * ARCADE_W + size_t(x);
            // The front pixel if drawn, else the back one, as the layers are seen together;
            // undrawn in both counts as black.
            const uint32_t p = drawn_pixel(front[i]) ? front[i] : drawn_pixel(back[i]) ? back[i] : 0;
            sum += int(p & 0xff) + int((p >> 8) & 0xff) + int((p >> 16) & 0xff);
        }
    return sum;
}

// Makes the sky panorama ready for a picture the free camera has moved. It reads freecam_moved, so
// draw_picture settles the camera before calling it. panorama_ready starts false and turns true
// for a usable panorama, one whose word count is exactly width x height, as the copies read whole
// rows.
void upload_panorama(PictureState& s)
{
    s.panorama_ready = false;
    const video::TileGen::Panorama* p = s.frame.panorama;
    if (!p || !p->valid || !s.freecam_moved || p->width < 1 || p->width > 8192 || p->height <= 0 ||
        p->pixels.size() != size_t(p->width) * size_t(p->height))
        return;
    if (s.compose_on_cpu) {
        // The pixels are taken again when the version or the size differs, not for each picture.
        if (p->version != s.cpu.panorama_version || s.panorama_width != p->width ||
            s.panorama_height != p->height) {
            s.cpu.panorama = p->pixels;
            s.cpu.panorama_version = p->version;
            s.panorama_width = p->width;
            s.panorama_height = p->height;
        }
        s.panorama_ready = true;
        return;
    }
    if (!s.panorama_texture || s.panorama_width != p->width || s.panorama_height != p->height) {
        if (s.panorama_texture)
            SDL_DestroyTexture(s.panorama_texture);
        s.panorama_texture = streaming(s.renderer, p->width, p->height, SDL_SCALEMODE_NEAREST);
        s.panorama_width = p->width;
        s.panorama_height = p->height;
        // Forgets the version the old texture held, so the new one gets its pixels below even when
        // the panorama itself has not changed.
        s.panorama_version = ~0ull;
        if (!s.panorama_texture)
            return;
    }
    SDL_SetTextureScaleMode(s.panorama_texture, filter_mode(s.options.background_filter));
    // The version is noted after a successful upload, so a failed one is tried again with the next
    // picture.
    if (p->version != s.panorama_version && upload_pixels(s.panorama_texture, p->pixels.data(), p->width, p->height,
                                                          &s.texture_uploads))
        s.panorama_version = p->version;
    s.panorama_ready = true;
}

// `drawn` ends the 3D work; the other two lead to draw_on_cpu. After `cpu` draw_picture also asks
// for a full texture upload, because draw_on_cpu clears the list of changes before the GPU has
// taken them. `cpu_checked` needs none, as the GPU had them.
enum class GpuResult { drawn, cpu, cpu_checked };

// The GPU's picture of the scene, or why the CPU draws this one: `cpu_checked`
// when the GPU drew it but failed its check (its texture memory is current).
GpuResult draw_on_gpu(PictureState& s, const video::Scene& scene, const std::vector<uint16_t>* texture)
{
    GpuPicture& g = s.gpu;
    // With a `fallback` callback the owner decides what follows; without one the GPU is switched
    // off here through g.on. `remember` is true when no output could be made or shown, false when
    // a render call failed.
    const auto fall_back = [&](const std::string& reason, bool remember) {
        if (g.fallback)
            g.fallback(reason, remember);
        else
            *g.on = false;
    };
    const int n = level_of(s);
    const int ow = s.raster.width / n, oh = s.raster.height / n;
    // The raster is n times the picture each way, so a new size or a new level needs a new output.
    if (!*g.output || int(*g.output_width) != ow || int(*g.output_height) != oh || *g.output_level != n) {
        // The SDL texture wraps a GPU texture from make_output, so it goes before another is asked
        // for. The null left behind makes the next picture try again if a step below fails.
        if (*g.output)
            SDL_DestroyTexture(*g.output);
        *g.output = nullptr;
        void* gpu_texture = g.make_output ? g.make_output(s.raster.width, s.raster.height, n) : nullptr;
        if (!gpu_texture) {
            fall_back(g.error ? g.error() : std::string("no output texture"), true);
            return GpuResult::cpu;
        }
        SDL_PropertiesID props = SDL_CreateProperties();
        SDL_SetNumberProperty(props, SDL_PROP_TEXTURE_CREATE_FORMAT_NUMBER, SDL_PIXELFORMAT_ABGR8888);
        SDL_SetNumberProperty(props, SDL_PROP_TEXTURE_CREATE_ACCESS_NUMBER, SDL_TEXTUREACCESS_STATIC);
        SDL_SetNumberProperty(props, SDL_PROP_TEXTURE_CREATE_WIDTH_NUMBER, ow);
        SDL_SetNumberProperty(props, SDL_PROP_TEXTURE_CREATE_HEIGHT_NUMBER, oh);
        SDL_SetPointerProperty(props, SDL_PROP_TEXTURE_CREATE_GPU_TEXTURE_POINTER, gpu_texture);
        *g.output = SDL_CreateTextureWithProperties(s.renderer, props);
        SDL_DestroyProperties(props);
        if (!*g.output) {
            fall_back(std::string("the renderer won't show its pictures: ") + SDL_GetError(), true);
            return GpuResult::cpu;
        }
        SDL_SetTextureBlendMode(*g.output, SDL_BLENDMODE_BLEND_PREMULTIPLIED);
        SDL_SetTextureScaleMode(*g.output, SDL_SCALEMODE_LINEAR);
        *g.output_width = uint32_t(ow);
        *g.output_height = uint32_t(oh);
        *g.output_level = n;
    }
    // No texture memory yet: draw_on_cpu has a blank one for this.
    if (!texture || texture->empty())
        return GpuResult::cpu;
    const auto start = Clock::now();
    s.raster.prepare(scene);
    const double prepared = ms_since(start);
    s.times.prepare_ms += prepared;
    s.times.picture_cpu_ms += prepared;
    std::vector<hdn::Halden::TexUpload> no_uploads;
    // The render call takes a reference, so a frame without a list gets an empty one.
    std::vector<hdn::Halden::TexUpload>& uploads = s.frame.uploads ? *s.frame.uploads : no_uploads;
    const auto submit = Clock::now();
    const bool ok = g.render && g.render(scene, s.raster, *texture, uploads);
    s.times.submit_ms += ms_since(submit);
    if (!ok) {
        fall_back(g.error ? g.error() : std::string("it stopped drawing"), false);
        return GpuResult::cpu;
    }
    // Counted from `start`, so it holds the prepare time as well as the submit time.
    if (g.gpu_ms)
        *g.gpu_ms += ms_since(start);
    // The check waits for a picture of more than 500 triangles and for its turn by picture number.
    // `trusted` is set before the result is known, so the check is not repeated for the next
    // picture; a failed one sends this picture to the CPU.
    if (g.trusted && !*g.trusted && s.raster.tris.size() > 500 && g.next_check &&
        s.picture_number >= *g.next_check) {
        *g.trusted = true;
        if (g.check && !g.check(scene))
            return GpuResult::cpu_checked;
    }
    if (g.trusted && *g.trusted)
        s.raster.drop_buffers();
    if (g.last_ms)
        s.times.gpu_ms += g.last_ms();
    s.last_3d_on_gpu = true;
    return GpuResult::drawn;
}

void draw_on_cpu(PictureState& s, const video::Scene& scene, const std::vector<uint16_t>* texture)
{
    static const std::vector<uint16_t> blank(TEXTURE_WORDS, 0);  // read-only: no frame has texture memory yet
    // The raster reads the whole texture memory, so the list of changes is of no use to it.
    if (s.frame.uploads)
        s.frame.uploads->clear();
    // A texture memory shorter than TEXTURE_WORDS is treated as none, so the raster cannot read
    // past its end.
    const uint16_t* tex = texture && texture->size() >= TEXTURE_WORDS ? texture->data() : blank.data();
    s.raster.render(scene, tex);
    const auto start = Clock::now();
    // Stays false unless the spans describe everything the picture's target holds.
    s.spans_known = false;
    if (s.compose_on_cpu) {
        const int n = level_of(s);
        CpuCanvas& c = s.cpu;
        c.picture_w = s.raster.width / n;
        c.picture_h = s.raster.height / n;
        c.picture.resize(size_t(c.picture_w) * size_t(c.picture_h));
        // The canvas is ordinary memory, quick to read back, so the spans are read off the rows in
        // place.
        write_cpu_picture(s.raster, n, c.picture.data(), c.picture_w * 4, &s.picture_spans, true);
        s.spans_known = true;
    } else if (SDL_Texture* t = s.picture_texture) {
        const int n = level_of(s);
        // The direct upload takes whole textures only: the lock below keeps
        // the rows the raster does not reach.
        const bool whole = s.raster.width / n == t->w && s.raster.height / n == t->h;
        size_t direct_pitch = 0;
        uint8_t* direct = whole ? s.texture_uploads.begin(t, 0, t->h, direct_pitch) : nullptr;
        if (direct)
            write_cpu_picture(s.raster, n, direct, int(direct_pitch), &s.picture_spans);
        // Without a finished direct upload the spans stay unknown, and the lock below writes the
        // picture again into the texture's own memory.
        s.spans_known = direct && s.texture_uploads.finish();
        void* pixels = nullptr;
        int pitch = 0;
        if (!s.spans_known && SDL_LockTexture(t, nullptr, &pixels, &pitch)) {
            write_cpu_picture(s.raster, n, pixels, pitch, &s.picture_spans);
            SDL_UnlockTexture(t);
            s.spans_known = whole;
        }
    }
    s.times.upload_ms += ms_since(start);
    s.last_3d_on_gpu = false;
}

// Puts the front and back layers into their textures or kept copies, and works out what fills the
// sides of a wide picture. It reads freecam_moved, which draw_picture sets earlier for the same
// picture.
void draw_layers(PictureState& s)
{
    static const std::vector<uint32_t> clear(size_t(ARCADE_W) * ARCADE_H, 0);
    const PublishedFrame& f = s.frame;
    // A layer that is missing or of the wrong size counts as fully clear, so the code below can
    // read whole layers without testing again.
    const bool has_front = f.front && f.front->size() == clear.size();
    const uint32_t* front = has_front ? f.front->data() : clear.data();
    const uint32_t* back = f.back && f.back->size() == clear.size() ? f.back->data() : clear.data();

    const LineCoverage lines = cover_lines(front);
    const bool sky_on = s.wide_sky.decide(lines, f.full_screen, f.select, s.online_mode == 3 || s.online_mode == 4);
    // The layers below follow sky_on even where the wide sky is not allowed; s.sky alone takes
    // that into account.
    s.sky = sky_on && s.wide_sky_allowed;
    side_runs(front, back, lines, sky_on, 0, s.side_colour[0], s.side_runs[0]);
    side_runs(front, back, lines, sky_on, ARCADE_W - 1, s.side_colour[1], s.side_runs[1]);

    // A layer into its texture, or kept for composing on the CPU.
    const auto lay = [&s](SDL_Texture* texture, const uint32_t* pixels, int w, int h, std::vector<uint32_t>& kept) {
        if (!s.compose_on_cpu)
            return upload_changed(texture, pixels, w, h, kept, &s.texture_uploads);
        keep_changed(pixels, w, h, kept);
        return true;
    };
    const auto start = Clock::now();
    if ((f.sub_state < 18 || f.sub_state > 20) && s.wide_select_reset)
        s.wide_select_reset();
    // Lays the back layer and tells which front goes with it: true for front_copy with its mended
    // edges, false for the frame's own. With the sky on, the frame's wide layer is the back;
    // otherwise the back is widened from the arcade layer, with the wide select's sides merged in
    // when they are shown.
    const bool front_from_copy = [&] {
        if (sky_on) {
            if (f.wide && f.wide->size() == size_t(WIDE_W) * WIDE_H) {
                lay(s.back_texture, f.wide->data(), WIDE_W, WIDE_H, s.back_sent);
                line_mean(f.wide->data() + size_t(WIDE_TOP) * WIDE_W, WIDE_W, s.fill_colour);
            }
            return false;
        }
        const float aspect = aspect_of(s);
        // The limit lies just above 4/3, so a 4:3 picture does not ask for sides.
        const bool wide_enough = s.options.wide_select > 0 && aspect > 1.3433333f;
        s.wide_select_wanted.store(wide_enough, std::memory_order_relaxed);
        s.wide_select_shown = false;
        if (wide_enough && f.plates && s.wide_select_sides) {
            // Every fourth of 384 lines at six columns makes 576 pixels, so 10368 asks for an
            // average of 18 a pixel, red, green and blue added up.
            s.wide_select_shown = !s.freecam_moved && edge_brightness(front, back) >= 10368;
            if (s.wide_select_shown) {
                // The columns the shape adds on each side of the 496, rounded up, and two more: at
                // 16:9 the width is 4/3 of the 4:3 one, a third of 496 halved is 82.7, so 83 + 2 =
                // 85.
                const int extension = int(std::ceil((aspect * 0.75 - 1) * 496 * 0.5)) + 2;
                // A copy, because the edges are mended in it later while the frame's layer stays
                // as published.
                s.front_copy.assign(front, front + clear.size());
                s.wide_select_sides(s, extension);
                s.sky = true;
                // The side pictures take the sides' place, so the colours and runs found above are
                // dropped.
                s.side_colour = {OPAQUE_BLACK, OPAQUE_BLACK};
                s.side_runs[0].clear();
                s.side_runs[1].clear();
            }
        }
        widen_back(back, s.wide_back);
        // Merged before mirror_margins, which then works on a back that has its side pictures.
        if (s.wide_select_shown)
            merge_wide_select(s.wide_back, s.wide_select_picture);
        mirror_margins(s.wide_back);
        lay(s.back_texture, s.wide_back.data(), WIDE_W, WIDE_H, s.back_sent);
        if (s.wide_select_shown) {
            mend_front_edges(s.front_copy, s.wide_select_picture, f.boss_cell);
            return true;
        }
        return false;
    }();
    const uint32_t* shown = front_from_copy ? s.front_copy.data() : front;
    s.front_known = lay(s.front_texture, shown, ARCADE_W, ARCADE_H, s.front_sent);
    // The rows are kept for a front that was really laid; after a failed upload front_known is
    // false and front_rows is out of date.
    if (s.front_known)
        s.front_rows = drawn_rows(shown, ARCADE_W, ARCADE_H);
    s.times.upload_ms += ms_since(start);
}

}  // namespace

namespace {

// Rows [y, y + rows) of a w-word-wide texture from `pixels` (row y's first word).
bool send_rows(SDL_Texture* texture, const uint32_t* pixels, int w, int y, int rows, TextureUploads* via)
{
    // Tries the direct upload first; when there is none, or it does not finish, SDL_UpdateTexture
    // sends the same rows.
    size_t pitch = 0;
    if (uint8_t* to = via ? via->begin(texture, y, rows, pitch) : nullptr) {
        const size_t row = size_t(w) * sizeof(uint32_t);
        // Equal pitches leave no gap between rows, so one copy does for all of them.
        if (pitch == row) {
            std::memcpy(to, pixels, row * size_t(rows));
        } else {
            for (int i = 0; i < rows; ++i)
                std::memcpy(to + size_t(i) * pitch, pixels + size_t(i) * size_t(w), row);
        }
        if (via->finish())
            return true;
    }
    const SDL_Rect rect{0, y, w, rows};
    return SDL_UpdateTexture(texture, &rect, pixels, w * 4);
}

}  // namespace

// Brings `kept` up to date and returns the rows [first, end) that differed. It is one range from
// the first changed row to the last: changes in rows 10 and 20 give {10, 21}, with the equal rows
// between. Nothing changed gives {h, h}, and a `kept` of another size is replaced whole, giving
// {0, h}.
std::array<int, 2> keep_changed(const uint32_t* pixels, int w, int h, std::vector<uint32_t>& kept)
{
    const size_t n = size_t(std::max(w, 0)) * size_t(std::max(h, 0));
    if (kept.size() != n) {
        kept.assign(pixels, pixels + n);
        return {0, n ? h : 0};
    }
    const size_t row = size_t(w) * sizeof(uint32_t);
    int first = 0, last = h - 1;
    while (first < h && std::memcmp(&kept[size_t(first) * size_t(w)], pixels + size_t(first) * size_t(w), row) == 0)
        ++first;
    if (first == h)
        return {h, h};
    // Row `first` is known to differ, so the scan from the bottom needs to go no further than
    // that.
    while (last > first && std::memcmp(&kept[size_t(last) * size_t(w)], pixels + size_t(last) * size_t(w), row) == 0)
        --last;
    const size_t from = size_t(first) * size_t(w), count = size_t(last - first + 1) * size_t(w);
    std::memcpy(&kept[from], pixels + from, count * sizeof(uint32_t));
    return {first, last + 1};
}

// Sends the rows that differ from `sent`, the copy of what the texture holds. Returns true when
// the texture matches `pixels` afterwards, also when there was nothing to send.
bool upload_changed(SDL_Texture* texture, const uint32_t* pixels, int w, int h, std::vector<uint32_t>& sent,
                    TextureUploads* via)
{
    if (!texture || w <= 0 || h <= 0) {
        sent.clear();
        return false;
    }
    const auto [first, end] = keep_changed(pixels, w, h, sent);
    if (first == end)
        return true;
    if (send_rows(texture, pixels + size_t(first) * size_t(w), w, first, end - first, via))
        return true;
    // keep_changed has already put the new rows into `sent`, which the texture did not get.
    // Emptied, it differs in size, so the next call sends the whole layer.
    sent.clear();
    return false;
}

// Runs [first, end) of rows with something drawn in them: drawn rows 3, 4 and 7 give {3, 5} and
// {7, 8}. An empty picture gives no runs.
std::vector<std::array<int, 2>> drawn_rows(const uint32_t* pixels, int w, int h)
{
    std::vector<std::array<int, 2>> runs;
    for (int y = 0; y < h; ++y) {
        const uint32_t* row = pixels + size_t(y) * size_t(w);
        // At or above 0x1000000 the alpha byte is not 0, whatever the colour.
        if (!std::any_of(row, row + w, [](uint32_t p) { return p >= 0x1000000u; }))
            continue;
        if (!runs.empty() && runs.back()[1] == y)
            runs.back()[1] = y + 1;
        else
            runs.push_back({y, y + 1});
    }
    return runs;
}

bool upload_pixels(SDL_Texture* texture, const uint32_t* pixels, int w, int h, TextureUploads* via)
{
    if (!texture)
        return false;
    size_t to_pitch = 0;
    if (uint8_t* to = via ? via->begin(texture, 0, h, to_pitch) : nullptr) {
        for (int y = 0; y < h; ++y)
            std::memcpy(to + size_t(y) * to_pitch, pixels + size_t(y) * size_t(w), size_t(w) * sizeof(uint32_t));
        if (via->finish())
            return true;
    }
    void* dst = nullptr;
    int pitch = 0;
    if (!SDL_LockTexture(texture, nullptr, &dst, &pitch))
        return false;
    // Row by row, because the locked memory's pitch may be wider than w words.
    for (int y = 0; y < h; ++y)
        std::memcpy(static_cast<uint8_t*>(dst) + size_t(y) * size_t(pitch), pixels + size_t(y) * size_t(w),
                    size_t(w) * sizeof(uint32_t));
    SDL_UnlockTexture(texture);
    return true;
}

// Fills the frame with pointers into `d`, not copies of its layers and scenes, so `d` must outlive
// the frame's use and stay unchanged meanwhile.
void point_at(PublishedFrame& frame, Game::Drawing& d)
{
    frame.newest = &d.scenes[d.scene_index];
    // The index is 0 or 1 and ^ 1 gives the other scene. Without two frames there is no previous
    // one, and draw_picture then shows the newest alone.
    frame.previous = d.two_frames ? &d.scenes[d.scene_index ^ 1] : nullptr;
    frame.texture = &d.texture;
    frame.uploads = &d.uploads;
    frame.front = &d.front_layer;
    frame.back = &d.back_layer;
    frame.wide = &d.wide_layer;
    frame.plate = &d.plate_layer;
    frame.wide_plate = &d.wide_plate_layer;
    frame.frame_number = d.frame;
    frame.full_screen = d.flags.full_screen;
    frame.select = d.flags.select;
    frame.mode7 = d.flags.mode7;
    frame.plates = d.plates_shown;
    frame.sub_state = d.flags.sub_state;
    frame.scroll_valid = d.scroll_valid;
    frame.scroll_dx = d.scroll_dx;
    frame.scroll_dy = d.scroll_dy;
    frame.panorama = &d.panorama;
    frame.lag_x = d.sky_lag.lag[0];
    frame.lag_y = d.sky_lag.lag[1];
    frame.lag_prev_x = d.sky_lag.lag_prev[0];
    frame.lag_prev_y = d.sky_lag.lag_prev[1];
    frame.boss_cell = d.zelvra_wide.valid;
    frame.boss_picture = &d.zelvra_wide.pixels;
    for (int p = 0; p < 2; ++p) {
        frame.flag_x[p] = d.hud_placement[p][0];
        frame.flag_y[p] = d.hud_placement[p][1];
    }
}

// The callbacks hold `gpu` by reference, so it must outlive `g`. The pointers draw_on_gpu follows
// without a test, such as the output and its size and level, are not set here and must be in place
// before the GPU is switched on.
void use_gpu_renderer(GpuPicture& g, R3dGpu& gpu)
{
    g.make_output = [&gpu](int w, int h, int n) -> void* { return gpu.output(w, h, n); };
    g.render = [&gpu](const video::Scene& scene, const video::Raster& raster, const std::vector<uint16_t>& texture,
                      std::vector<hdn::Halden::TexUpload>& uploads) { return gpu.render(scene, raster, texture, uploads); };
    g.error = [&gpu] { return gpu.error; };
    g.last_ms = [&gpu] { return gpu.last_ms; };
    g.full_upload = [&gpu] { gpu.full_upload = true; };
}

// Draws picture `t` of the way from the previous scene (0) to the newest (1). The layers are laid
// again when `layers_changed`; the 3D is drawn for each call unless the front hides it.
void draw_picture(PictureState& s, bool layers_changed, double t)
{
    s.texture_uploads.use(s.renderer);
    if (s.renderer && !s.compose_on_cpu) {
        if (!s.front_texture)
            s.front_texture = streaming(s.renderer, ARCADE_W, ARCADE_H, SDL_SCALEMODE_NEAREST);
        if (!s.back_texture)
            s.back_texture = streaming(s.renderer, WIDE_W, WIDE_H, SDL_SCALEMODE_NEAREST);
        if (s.back_texture)
            SDL_SetTextureScaleMode(s.back_texture, filter_mode(s.options.background_filter));
    }
    if (s.size_picture)
        s.size_picture();
    else if (s.renderer)
        default_size(s);
    s.times.picture_cpu_ms = 0;
    const PublishedFrame& f = s.frame;
    // The shift for the newest scene alone; a blend replaces it below.
    s.shift_x = -f.lag_x;
    s.shift_y = -f.lag_y;

    static const video::Scene nothing;  // never written
    const video::Scene* scene = f.newest ? f.newest : &nothing;
    bool blended = false;
    if (f.previous && f.newest && (t < 1 || s.options.smooth_motion)) {
        const auto start = Clock::now();
        blended = s.interpolator.interpolate(*f.previous, *f.newest, float(t), s.between, nullptr);
        const double took = ms_since(start);
        s.times.interp_ms += took;
        s.times.picture_cpu_ms = took;
        if (blended) {
            ++s.blended_pictures;
            if (t > 0 && t < 1)
                ++s.between_pictures;
            const float u = float(t);
            // What is left of the scroll, less the sky's lag at this moment: a scroll of 8 with
            // the lag going from 2 to 4 gives 4 - 3 = 1 at t = 0.5. At t = 1 it is the newest
            // frame's shift again.
            s.shift_x = (f.scroll_valid ? f.scroll_dx * (1 - u) : 0) - (f.lag_prev_x + (f.lag_x - f.lag_prev_x) * u);
            s.shift_y = (f.scroll_valid ? f.scroll_dy * (1 - u) : 0) - (f.lag_prev_y + (f.lag_y - f.lag_prev_y) * u);
            scene = &s.between;
        } else {
            // The interpolator refused the pair, so the newest scene is shown as it is and counted
            // both as plain and as a cut.
            ++s.plain_pictures;
            ++s.cut_pictures;
        }
    } else {
        ++s.plain_pictures;
    }

    s.freecam_moved = false;
    if (s.free_camera) {
        // The camera works on a copy, so the published scene and the blended one keep their own
        // view.
        s.camera_scene = *scene;
        float dx = 0, dy = 0;
        if (s.free_camera(s.camera_scene, blended ? f.previous : nullptr, dx, dy, t)) {
            s.freecam_moved = true;
            // The shift without the camera is kept, as the camera's own part is taken off next.
            s.saved_shift_x = s.shift_x;
            s.saved_shift_y = s.shift_y;
            s.shift_x -= dx;
            s.shift_y -= dy;
            scene = &s.camera_scene;
        }
    }
    s.drawn = scene;
    if (s.renderer)
        upload_panorama(s);
    else
        s.panorama_ready = false;

    const bool gpu_on = s.gpu.on && *s.gpu.on;
    // A front layer with every pixel opaque hides the 3D, so drawing it can be left out. With a
    // moved camera it is drawn all the same.
    const bool hidden = f.front && !f.front->empty() && !s.freecam_moved &&
                        std::all_of(f.front->begin(), f.front->end(), [](uint32_t p) { return p >= 0xff000000u; });
    if (hidden) {
        s.hidden_3d = true;
        // The changes cleared below have not reached the GPU, so its next render must take the
        // whole texture memory.
        if (gpu_on && s.gpu.full_upload)
            s.gpu.full_upload();
        if (f.uploads)
            f.uploads->clear();
    } else {
        s.hidden_3d = false;
        const GpuResult r = gpu_on ? draw_on_gpu(s, *scene, f.texture) : GpuResult::cpu;
        // g.on is read again because draw_on_gpu may have switched it off meanwhile.
        if (r == GpuResult::cpu && s.gpu.on && *s.gpu.on && s.gpu.full_upload)
            s.gpu.full_upload();
        if (r != GpuResult::drawn)
            draw_on_cpu(s, *scene, f.texture);
    }

    static const bool pic_log = std::getenv("KX3_PIC_LOG") != nullptr;
    // Comes before draw_layers, so the sky and side colour logged are those of the layers laid
    // last.
    if (pic_log)
        std::fprintf(stderr, "pic f %llu t %.2f blended %d models %zu vps %zu full %d sky %d side %08x blank %d\n",
                     static_cast<unsigned long long>(s.picture_number), t, blended ? 1 : 0, model_count(*scene),
                     scene->viewports.size(), f.full_screen ? 1 : 0, s.sky ? 1 : 0, s.side_colour[0],
                     int(scene->white));

    if (layers_changed)
        draw_layers(s);
    ++s.picture_number;
}

// Call it while the renderer still exists: SDL destroys a renderer's textures along with it, and
// release_colour_state asks it for its device. The pointers are set to null and the state reset,
// so draw_picture can make the textures anew afterwards.
void release_picture(PictureState& s)
{
    for (SDL_Texture** t : {&s.front_texture, &s.back_texture, &s.picture_texture, &s.panorama_texture,
                            &s.colour_target, &s.filter_overlay, &s.boss_texture, &s.flags.texture[0],
                            &s.flags.texture[1]}) {
        if (*t)
            SDL_DestroyTexture(*t);
        *t = nullptr;
    }
    // The copies stand for what the destroyed textures held; emptied, they make the next layers go
    // up whole.
    s.front_sent.clear();
    s.back_sent.clear();
    s.front_known = false;
    s.spans_known = false;
    s.texture_uploads.release();
    if (s.flags.atlas)
        SDL_DestroySurface(s.flags.atlas);
    s.flags = FlagTextures{};
    release_colour_state(s.colours);
    release_present_backlog(s.backlog);
    s.colour_target_w = s.colour_target_h = 0;
    s.filter_w = s.filter_h = s.filter_kind = 0;
    // Destroyed before the reset below, which would lose the pointer.
    if (s.cpu.window)
        SDL_DestroyTexture(s.cpu.window);
    s.cpu = CpuCanvas{};
}

}  // namespace host
