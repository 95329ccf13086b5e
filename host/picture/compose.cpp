#include "host/picture/compose.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/picture/flags.h"
#include "host/picture/screen_filter.h"

namespace host {

namespace {

constexpr float TURN = 631.5268f;  // panorama pixels per radian: 3968 a full turn

// A fill in a colour of the tile layers (an ARGB word), always opaque.
void fill(SDL_Renderer* r, float x, float y, float w, float h, uint32_t argb)
{
    if (w <= 0 || h <= 0)
        return;
    SDL_SetRenderDrawColor(r, Uint8(argb >> 16), Uint8(argb >> 8), Uint8(argb), 255);
    const SDL_FRect rect{x, y, w, h};
    SDL_RenderFillRect(r, &rect);
}

// The back layer over the extent [L, R] of arcade columns, mirrored where the
// visible source leaves the 1008 x 512 texture.
void draw_back(PictureState& s, const PictureRects& g, float L, float R)
{
    const PublishedFrame& f = s.frame;
    const bool plates = s.wide_select_shown && (f.sub_state == 19 || f.sub_state == 20);
    SDL_SetTextureScaleMode(s.back_texture, plates || s.options.background_filter != 1 ? SDL_SCALEMODE_NEAREST
                                                                                      : SDL_SCALEMODE_LINEAR);
    const float dx = s.wide_select_shown ? 0 : std::clamp(s.shift_x, -1007.0f, 1007.0f);
    const float dy = s.wide_select_shown ? 0 : std::clamp(s.shift_y, -383.0f, 383.0f);
    float alpha = 1;
    if (s.freecam_moved && s.sky) {
        const float over_x = std::max({s.shift_x - WIDE_LEFT - L, WIDE_LEFT + R - s.shift_x - WIDE_W, 0.0f});
        const float over_y = std::max({s.shift_y - WIDE_TOP, WIDE_TOP + ARCADE_H - s.shift_y - WIDE_H, 0.0f});
        alpha = std::clamp(1 - std::max(over_x / 248, over_y / 192), 0.0f, 1.0f);
        if (alpha < 1)
            fill(s.renderer, g.x0, g.y0, g.width, g.height, s.fill_colour);
        if (alpha <= 0)
            return;
        SDL_SetTextureAlphaMod(s.back_texture, Uint8(std::lroundf(alpha * 255)));
    }
    MirrorPart xs[3], ys[3];
    const int nx = mirror_parts(WIDE_LEFT + L - dx, WIDE_LEFT + R - dx, WIDE_W, xs);
    const int ny = mirror_parts(WIDE_TOP - dy, WIDE_TOP + ARCADE_H - dy, WIDE_H, ys);
    // The outer edges of the whole range are placed exactly where they
    // belong, so rounding in the arithmetic cannot leave a gap at the
    // picture's edge on renderers that cut rectangles to whole pixels.
    const float left = s.sky ? g.x0 : g.qx, right = s.sky ? g.x0 + g.width : g.qx + g.w43;
    const float top = g.y0, bottom = g.y0 + g.height;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const MirrorPart& px = xs[i];
            const MirrorPart& py = ys[j];
            const float w = px.src1 - px.src0, h = py.src1 - py.src0;
            if (w < 0.01f || h < 0.01f)
                continue;
            const SDL_FRect src{px.src0, py.src0, w, h};
            const float x0 = i == 0 ? left : g.qx + (px.at - WIDE_LEFT + dx) * g.sx;
            const float x1 = i == nx - 1 ? right : g.qx + (px.at + w - WIDE_LEFT + dx) * g.sx;
            const float y0 = j == 0 ? top : g.y0 + (py.at - WIDE_TOP + dy) * g.sy;
            const float y1 = j == ny - 1 ? bottom : g.y0 + (py.at + h - WIDE_TOP + dy) * g.sy;
            const SDL_FRect dst{x0, y0, x1 - x0, y1 - y0};
            if (px.flipped && py.flipped)
                SDL_RenderTextureRotated(s.renderer, s.back_texture, &src, &dst, 180, nullptr, SDL_FLIP_NONE);
            else if (px.flipped || py.flipped)
                SDL_RenderTextureRotated(s.renderer, s.back_texture, &src, &dst, 0, nullptr,
                                         px.flipped ? SDL_FLIP_HORIZONTAL : SDL_FLIP_VERTICAL);
            else
                SDL_RenderTexture(s.renderer, s.back_texture, &src, &dst);
        }
    if (alpha < 1)
        SDL_SetTextureAlphaMod(s.back_texture, 255);
}

// The free camera's panorama: a cylinder of 3968 pixels a turn around the
// stage, with the sky's and the ground's colours above and below it.
void draw_panorama(PictureState& s, const PictureRects& g, float L, float R)
{
    const video::TileGen::Panorama& p = *s.frame.panorama;
    const float pw = float(s.panorama_width), ph = float(s.panorama_height);
    const float u0 = L + s.camera_yaw * TURN + (float(p.screen_x) - s.saved_shift_x);
    const float v = float(p.screen_y) - s.saved_shift_y - s.camera_pitch * TURN;
    const float b = std::clamp(ph - v, 0.0f, float(ARCADE_H));
    const float a = std::clamp(-v, 0.0f, float(ARCADE_H));
    const uint32_t top = p.top_colour ? p.top_colour : s.fill_colour;
    const uint32_t bottom = p.bottom_colour ? p.bottom_colour : top;
    const float left = g.qx + L * g.sx, across = (R - L) * g.sx;
    fill(s.renderer, left, g.y0, across, b * g.sy, top);
    fill(s.renderer, left, g.y0 + b * g.sy, across, (ARCADE_H - b) * g.sy, bottom);
    if (b - a <= 0.01f)
        return;
    const float y = g.y0 + a * g.sy, h = (b - a) * g.sy;
    if (std::fmod(3968.0f, pw) == 0) {
        for (float done = 0; done < R - L;) {
            float col = std::fmod(u0 + done, pw);
            if (col < 0)
                col += pw;
            const float piece = std::min(pw - col, R - L - done);
            if (piece < 0.01f) {
                done += 0.01f;
                continue;
            }
            const SDL_FRect src{col, a + v, piece, b - a};
            const SDL_FRect dst{g.qx + (L + done) * g.sx, y, piece * g.sx, h};
            SDL_RenderTexture(s.renderer, s.panorama_texture, &src, &dst);
            done += piece;
        }
        return;
    }
    const float c0 = std::max(0.0f, u0), c1 = std::min(pw, u0 + R - L);
    if (c1 <= c0)
        return;
    // Pieces cut where the fade at either end begins, so each quad's alpha
    // runs straight between its edges.
    float cuts[4] = {c0, 0, 0, c1};
    int n = 1;
    for (float c : {192.0f, pw - 192.0f})
        if (c > cuts[n - 1] && c < c1)
            cuts[n++] = c;
    cuts[n] = c1;
    const auto fade = [&](float x) { return std::clamp(std::min(x, pw - x) / 192.0f, 0.0f, 1.0f); };
    const float t0 = (a + v) / ph, t1 = (b + v) / ph;
    for (int i = 0; i < n; ++i) {
        const float e0 = cuts[i], e1 = cuts[i + 1];
        const float x0 = g.qx + (L + e0 - u0) * g.sx, x1 = g.qx + (L + e1 - u0) * g.sx;
        const SDL_FColor ca{1, 1, 1, fade(e0)}, cb{1, 1, 1, fade(e1)};
        const SDL_Vertex quad[4] = {{{x0, y}, ca, {e0 / pw, t0}},
                                    {{x1, y}, cb, {e1 / pw, t0}},
                                    {{x1, y + h}, cb, {e1 / pw, t1}},
                                    {{x0, y + h}, ca, {e0 / pw, t1}}};
        const int index[6] = {0, 1, 2, 0, 2, 3};
        SDL_RenderGeometry(s.renderer, s.panorama_texture, quad, 4, index, 6);
    }
}

void draw_boss_cell(PictureState& s, const PictureRects& g)
{
    const PublishedFrame& f = s.frame;
    const float q_right = g.qx + g.w43;
    if (!f.boss_cell || !f.boss_picture || f.boss_picture->size() != size_t(73) * 96 ||
        g.x0 + g.width <= q_right + 0.5f)
        return;
    if (!s.boss_texture) {
        s.boss_texture = SDL_CreateTexture(s.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 73, 96);
        if (!s.boss_texture)
            return;
        SDL_SetTextureBlendMode(s.boss_texture, SDL_BLENDMODE_BLEND);
        SDL_SetTextureScaleMode(s.boss_texture, SDL_SCALEMODE_NEAREST);
    }
    SDL_UpdateTexture(s.boss_texture, nullptr, f.boss_picture->data(), 73 * 4);
    // The cell spans arcade x 461 to 534: the part past the 4:3 edge shows.
    const float right = std::min(g.qx + 534 * g.sx, g.x0 + g.width);
    const SDL_FRect dst{q_right, g.y0 + 270 * g.sy, right - q_right, 96 * g.sy};
    const SDL_FRect src{35, 0, dst.w / g.sx, 96};
    SDL_RenderTexture(s.renderer, s.boss_texture, &src, &dst);
}

SDL_FRect arcade_rect(const PictureRects& g, float u0, float v0, float u1, float v1)
{
    const float x0 = std::round(g.qx + u0 * g.sx), y0 = std::round(g.y0 + v0 * g.sy);
    const float x1 = std::round(g.qx + u1 * g.sx), y1 = std::round(g.y0 + v1 * g.sy);
    return {x0, y0, x1 - x0, y1 - y0};
}

SDL_Texture* flag_texture(PictureState& s, int player, const std::string& code)
{
    const int number = flag_number(code);
    if (number < 0)
        return nullptr;
    FlagTextures& f = s.flags;
    if (!f.atlas && !f.atlas_failed) {
        const std::string path = s.assets + "/ui/flags.png";
        SDL_Surface* loaded = SDL_LoadPNG(path.c_str());
        if (loaded) {
            f.atlas = SDL_ConvertSurface(loaded, SDL_PIXELFORMAT_ABGR8888);
            SDL_DestroySurface(loaded);
        }
        f.atlas_failed = !f.atlas;
    }
    if (!f.atlas)
        return nullptr;
    const int col = number % FLAGS_A_ROW, row = number / FLAGS_A_ROW;
    if (col * FLAG_CELL_W + FLAG_CELL_W - 1 >= f.atlas->w || row * FLAG_CELL_H + FLAG_CELL_H - 1 >= f.atlas->h)
        return nullptr;
    if (f.texture[player] && f.code[player] == code)
        return f.texture[player];
    if (!f.texture[player]) {
        f.texture[player] =
            SDL_CreateTexture(s.renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, FLAG_W, FLAG_H);
        if (!f.texture[player])
            return nullptr;
        SDL_SetTextureBlendMode(f.texture[player], SDL_BLENDMODE_BLEND);
        SDL_SetTextureScaleMode(f.texture[player], SDL_SCALEMODE_LINEAR);
    }
    const auto* cell = static_cast<const uint8_t*>(f.atlas->pixels) +
                       size_t(row * FLAG_CELL_H + 1) * size_t(f.atlas->pitch) + size_t(col * FLAG_CELL_W + 1) * 4;
    SDL_UpdateTexture(f.texture[player], nullptr, cell, f.atlas->pitch);
    f.code[player] = code;
    return f.texture[player];
}

void draw_flags(PictureState& s, const PictureRects& g)
{
    for (int player = 0; player < 2; ++player) {
        const float x = float(s.frame.flag_x[player]), y = float(s.frame.flag_y[player]);
        if (x < 0)
            continue;
        SDL_Texture* flag = flag_texture(s, player, s.online_countries[size_t(player)]);
        if (!flag)
            continue;
        const SDL_FRect frame = arcade_rect(g, x - 1, y + 0.5f - 1, x + 13, y + 0.5f + 10);
        SDL_SetRenderDrawColor(s.renderer, 0, 0, 0, 255);
        SDL_RenderFillRect(s.renderer, &frame);
        const SDL_FRect dst = arcade_rect(g, x, y + 0.5f, x + 12, y + 0.5f + 9);
        SDL_RenderTexture(s.renderer, flag, nullptr, &dst);
    }
}

// Whether a texture drawn as strips of its rows gives the same pixels as
// the whole texture drawn at once: so on the GPU renderer, whose texture
// coordinates run on across the strips; SDL's software renderer steps
// through each strip's source rows on its own, which lands otherwise.
bool strips_match(SDL_Renderer* r)
{
    const char* name = SDL_GetRendererName(r);
    return name && std::strcmp(name, "gpu") == 0;
}

// The target the composition goes to when colours are on: the output's size.
SDL_Texture* colour_target(PictureState& s, int w, int h)
{
    if (s.colour_target && s.colour_target_w == w && s.colour_target_h == h)
        return s.colour_target;
    if (s.colour_target)
        SDL_DestroyTexture(s.colour_target);
    s.colour_target_w = s.colour_target_h = 0;
    s.colour_target = SDL_CreateTexture(s.renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET, w, h);
    if (!s.colour_target)
        return nullptr;
    SDL_SetTextureScaleMode(s.colour_target, SDL_SCALEMODE_NEAREST);
    SDL_SetTextureBlendMode(s.colour_target, SDL_BLENDMODE_NONE);
    s.colour_target_w = w;
    s.colour_target_h = h;
    return s.colour_target;
}

}  // namespace

PictureRects picture_rects(float w, float h, float aspect)
{
    PictureRects g;
    if (h > 0 && w / h > aspect) {
        g.height = h;
        g.width = aspect * h;
    } else {
        g.width = w;
        g.height = w / aspect;
    }
    g.x0 = (w - g.width) / 2;
    g.y0 = (h - g.height) / 2;
    g.w43 = 4 * g.height / 3;
    g.qx = g.x0 + (g.width - g.w43) / 2;
    g.sx = g.w43 / ARCADE_W;
    g.sy = g.height / ARCADE_H;
    return g;
}

int mirror_parts(float lo, float hi, float size, MirrorPart (&out)[3])
{
    int n = 0;
    // A source further out than a whole texture has nothing to mirror:
    // clamping keeps a hostile shift from asking for pixels outside it.
    const auto inside = [&](float v) { return std::clamp(v, 0.0f, size); };
    if (lo < 0) {
        const float end = std::min(hi, 0.0f);
        out[n++] = {inside(-end), inside(-lo), lo, true};
    }
    if (hi > 0 && lo < size)
        out[n++] = {std::max(lo, 0.0f), std::min(hi, size), std::max(lo, 0.0f), false};
    if (hi > size) {
        const float start = std::max(lo, size);
        out[n++] = {inside(2 * size - hi), inside(2 * size - start), start, true};
    }
    return n;
}

std::vector<Band> span_bands(const std::vector<RowSpan>& spans, bool open, int rows)
{
    std::vector<Band> out;
    const int n = int(spans.size());
    rows = std::max(rows, 1);
    for (int y0 = 0; y0 < n; y0 += rows) {
        const int y1 = std::min(y0 + rows, n);
        int left = INT32_MAX, right = INT32_MIN;
        for (int y = y0; y < y1; ++y) {
            const RowSpan& r = spans[size_t(y)];
            const int a = open ? r.open_first : r.drawn_first, b = open ? r.open_end : r.drawn_end;
            if (a < b) {
                left = std::min(left, a);
                right = std::max(right, b);
            }
        }
        if (left >= right)
            continue;
        // Within a tile's width at both ends: one draw instead of two.
        if (!out.empty() && out.back().y + out.back().h == y0 && std::abs(out.back().x - left) <= 32 &&
            std::abs(out.back().x + out.back().w - right) <= 32) {
            Band& b = out.back();
            const int r = std::max(b.x + b.w, right);
            b.x = std::min(b.x, left);
            b.w = r - b.x;
            b.h = y1 - b.y;
            continue;
        }
        out.push_back(Band{left, y0, right - left, y1 - y0});
    }
    return out;
}

void compose_picture(PictureState& s, bool with_filter)
{
    SDL_Renderer* r = s.renderer;
    if (!r)
        return;
    int ow = 0, oh = 0;
    SDL_GetCurrentRenderOutputSize(r, &ow, &oh);
    const PictureOptions& o = s.options;
    const int preset = o.crt_colours >= 0 && o.crt_colours < CRT_PRESETS ? o.crt_colours : 0;
    SDL_Texture* const previous_target = SDL_GetRenderTarget(r);
    SDL_Texture* target = nullptr;
    if ((preset != 0 || o.brightness != 100 || o.gamma != 100) && !s.colours.failed && ow > 0 && oh > 0) {
        target = colour_target(s, ow, oh);
        if (target && !SDL_SetRenderTarget(r, target))
            target = nullptr;
    }

    SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
    SDL_RenderClear(r);
    const float aspect = s.picture_aspect ? s.picture_aspect() : 4.0f / 3.0f;
    const PictureRects g = picture_rects(float(ow), float(oh), aspect);
    const float q_right = g.qx + g.w43, p_right = g.x0 + g.width;
    fill(r, g.x0, g.y0, g.qx - g.x0, g.height, s.side_colour[0]);
    fill(r, q_right, g.y0, p_right - q_right, g.height, s.side_colour[1]);

    const SDL_FRect P{g.x0, g.y0, g.width, g.height};
    SDL_Texture* picture = nullptr;
    bool one_to_one = false;
    if (!s.hidden_3d) {
        SDL_Texture* gpu = s.gpu.output ? *s.gpu.output : nullptr;
        picture = s.last_3d_on_gpu && gpu ? gpu : s.picture_texture;
        if (picture) {
            // At one texel a pixel on whole pixels, linear filtering samples
            // the texel centres, so nearest gives the same pixels; on
            // renderers that filter on the CPU (lavapipe, llvmpipe) it costs
            // a full-window pass's filtering less.
            float tw = 0, th = 0;
            one_to_one = SDL_GetTextureSize(picture, &tw, &th) && tw == P.w && th == P.h &&
                         P.x == std::floor(P.x) && P.y == std::floor(P.y);
            SDL_SetTextureScaleMode(picture, one_to_one ? SDL_SCALEMODE_NEAREST : SDL_SCALEMODE_LINEAR);
        }
    }
    // On the GPU renderer, whose scissor leaves the pixels it keeps as the
    // whole draw makes them, the back layer goes only where the CPU's 3D
    // lets it show and the 3D only where it holds anything: on a software
    // Vulkan device each full-window layer costs as much as the copy to the
    // screen.
    const bool banded = picture && picture == s.picture_texture && one_to_one && s.spans_known &&
                        !s.freecam_moved && s.picture_spans.size() == size_t(P.h) && strips_match(r) &&
                        !SDL_RenderClipEnabled(r);
    const auto in_bands = [&](bool open, const auto& draw) {
        if (!banded) {
            draw();
            return;
        }
        for (const Band& b : span_bands(s.picture_spans, open)) {
            const SDL_Rect clip{int(P.x) + b.x, int(P.y) + b.y, b.w, b.h};
            SDL_SetRenderClipRect(r, &clip);
            draw();
        }
        SDL_SetRenderClipRect(r, nullptr);
    };
    if (!s.hidden_3d || s.wide_select_shown) {
        const float L = s.sky ? (g.x0 - g.qx) / g.sx : 0;
        const float R = s.sky ? (p_right - g.qx) / g.sx : float(ARCADE_W);
        if (s.freecam_moved && s.panorama_ready && s.panorama_texture && s.frame.panorama)
            draw_panorama(s, g, L, R);
        else if (s.back_texture)
            in_bands(true, [&] { draw_back(s, g, L, R); });
    }
    if (picture)
        in_bands(false, [&] { SDL_RenderTexture(r, picture, nullptr, &P); });
    if (!s.freecam_moved)
        for (int side = 0; side < 2; ++side)
            for (const SideRun& run : s.side_runs[size_t(side)]) {
                const float y = g.y0 + float(run.first) * g.sy, h = float(run.end - run.first) * g.sy;
                if (side == 0)
                    fill(r, g.x0, y, g.qx - g.x0, h, run.colour);
                else
                    fill(r, q_right, y, p_right - q_right, h, run.colour);
            }
    const bool front = !s.freecam_moved && (o.hud || !s.frame.mode7);
    if (front && s.front_texture) {
        if (s.front_known && strips_match(r)) {
            // Only the lines that hold anything: a pixel without alpha
            // leaves what lies under it as it is.
            for (const std::array<int, 2>& run : s.front_rows) {
                const SDL_FRect src{0, float(run[0]), float(ARCADE_W), float(run[1] - run[0])};
                const SDL_FRect dst{g.qx, g.y0 + float(run[0]) * g.sy, g.w43, float(run[1] - run[0]) * g.sy};
                SDL_RenderTexture(r, s.front_texture, &src, &dst);
            }
        } else {
            const SDL_FRect Q{g.qx, g.y0, g.w43, g.height};
            SDL_RenderTexture(r, s.front_texture, nullptr, &Q);
        }
    }
    if (!s.freecam_moved)
        draw_boss_cell(s, g);
    if (front)
        draw_flags(s, g);

    if (target) {
        SDL_SetRenderTarget(r, previous_target);
        const SDL_FRect whole{0, 0, float(ow), float(oh)};
        draw_with_colours(s.colours, r, target, &whole, preset, o.brightness, o.gamma);
    }

    if (with_filter && o.screen_filter != 0) {
        const float x = std::round(g.x0), y = std::round(g.y0);
        const int w = int(std::round(p_right) - x), h = int(std::round(g.y0 + g.height) - y);
        if (w > 0 && h > 0) {
            if (SDL_Texture* overlay = filter_overlay(r, s.filter_overlay, s.filter_w, s.filter_h, s.filter_kind, w,
                                                      h, o.screen_filter)) {
                const SDL_FRect dst{x, y, float(w), float(h)};
                SDL_RenderTexture(r, overlay, nullptr, &dst);
            }
        }
    }
    // From here until the renderer presents, the textures above are read
    // by queued drawing.
    s.texture_uploads.composed();
}

}  // namespace host
