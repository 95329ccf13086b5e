#include "host/picture/compose.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/picture/cpu_painter.h"
#include "host/picture/flags.h"
#include "host/picture/sdl_painter.h"

namespace host {

namespace {

constexpr float TURN = 631.5268f;  // panorama pixels per radian: 3968 a full turn

// The back layer over the extent [L, R] of arcade columns, mirrored where the
// visible source leaves the 1008 x 512 texture.
void draw_back(PictureState& s, Painter& p, const PictureRects& g, float L, float R)
{
    const PublishedFrame& f = s.frame;
    const bool plates = s.wide_select_shown && (f.sub_state == 19 || f.sub_state == 20);
    const bool linear = !plates && s.options.background_filter == 1;
    const float dx = s.wide_select_shown ? 0 : std::clamp(s.shift_x, -1007.0f, 1007.0f);
    const float dy = s.wide_select_shown ? 0 : std::clamp(s.shift_y, -383.0f, 383.0f);
    float alpha = 1;
    if (s.freecam_moved && s.sky) {
        const float over_x = std::max({s.shift_x - WIDE_LEFT - L, WIDE_LEFT + R - s.shift_x - WIDE_W, 0.0f});
        const float over_y = std::max({s.shift_y - WIDE_TOP, WIDE_TOP + ARCADE_H - s.shift_y - WIDE_H, 0.0f});
        alpha = std::clamp(1 - std::max(over_x / 248, over_y / 192), 0.0f, 1.0f);
        if (alpha < 1)
            p.fill(g.x0, g.y0, g.width, g.height, s.fill_colour);
        if (alpha <= 0)
            return;
        alpha = float(std::lroundf(alpha * 255)) / 255;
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
            p.draw(Layer::back, src, dst, px.flipped, py.flipped, linear, alpha);
        }
}

// The free camera's panorama: a cylinder of 3968 pixels a turn around the
// stage, with the sky's and the ground's colours above and below it.
void draw_panorama(PictureState& s, Painter& p, const PictureRects& g, float L, float R)
{
    const video::TileGen::Panorama& pano = *s.frame.panorama;
    const bool linear = s.options.background_filter == 1;
    const float pw = float(s.panorama_width), ph = float(s.panorama_height);
    const float u0 = L + s.camera_yaw * TURN + (float(pano.screen_x) - s.saved_shift_x);
    const float v = float(pano.screen_y) - s.saved_shift_y - s.camera_pitch * TURN;
    const float b = std::clamp(ph - v, 0.0f, float(ARCADE_H));
    const float a = std::clamp(-v, 0.0f, float(ARCADE_H));
    const uint32_t top = pano.top_colour ? pano.top_colour : s.fill_colour;
    const uint32_t bottom = pano.bottom_colour ? pano.bottom_colour : top;
    const float left = g.qx + L * g.sx, across = (R - L) * g.sx;
    p.fill(left, g.y0, across, b * g.sy, top);
    p.fill(left, g.y0 + b * g.sy, across, (ARCADE_H - b) * g.sy, bottom);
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
            p.draw(Layer::panorama, src, dst, false, false, linear);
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
    for (int i = 0; i < n; ++i) {
        const float e0 = cuts[i], e1 = cuts[i + 1];
        const float x0 = g.qx + (L + e0 - u0) * g.sx, x1 = g.qx + (L + e1 - u0) * g.sx;
        const SDL_FRect src{e0, a + v, e1 - e0, b - a};
        const SDL_FRect dst{x0, y, x1 - x0, h};
        p.fade(Layer::panorama, src, dst, linear, fade(e0), fade(e1));
    }
}

void draw_boss_cell(PictureState& s, Painter& p, const PictureRects& g)
{
    const PublishedFrame& f = s.frame;
    const float q_right = g.qx + g.w43;
    if (!f.boss_cell || !f.boss_picture || f.boss_picture->size() != size_t(73) * 96 ||
        g.x0 + g.width <= q_right + 0.5f)
        return;
    // The cell spans arcade x 461 to 534: the part past the 4:3 edge shows.
    const float right = std::min(g.qx + 534 * g.sx, g.x0 + g.width);
    const SDL_FRect dst{q_right, g.y0 + 270 * g.sy, right - q_right, 96 * g.sy};
    const SDL_FRect src{35, 0, dst.w / g.sx, 96};
    p.boss(f.boss_picture->data(), src, dst);
}

SDL_FRect arcade_rect(const PictureRects& g, float u0, float v0, float u1, float v1)
{
    const float x0 = std::round(g.qx + u0 * g.sx), y0 = std::round(g.y0 + v0 * g.sy);
    const float x1 = std::round(g.qx + u1 * g.sx), y1 = std::round(g.y0 + v1 * g.sy);
    return {x0, y0, x1 - x0, y1 - y0};
}

void draw_flags(PictureState& s, Painter& p, const PictureRects& g)
{
    for (int player = 0; player < 2; ++player) {
        const float x = float(s.frame.flag_x[player]), y = float(s.frame.flag_y[player]);
        if (x < 0)
            continue;
        const std::string& code = s.online_countries[size_t(player)];
        const SDL_Surface* atlas = flags_atlas(s.flags, s.assets);
        int cx = 0, cy = 0;
        if (!atlas || !flag_cell(*atlas, code, cx, cy))
            continue;
        const SDL_FRect frame = arcade_rect(g, x - 1, y + 0.5f - 1, x + 13, y + 0.5f + 10);
        p.fill(frame.x, frame.y, frame.w, frame.h, OPAQUE_BLACK);
        p.flag(player, code, *atlas, cx, cy, arcade_rect(g, x, y + 0.5f, x + 12, y + 0.5f + 9));
    }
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

void compose_with(PictureState& s, Painter& p, int ow, int oh, bool with_filter)
{
    const PictureOptions& o = s.options;
    const int preset = o.crt_colours >= 0 && o.crt_colours < CRT_PRESETS ? o.crt_colours : 0;
    const bool colours = (preset != 0 || o.brightness != 100 || o.gamma != 100) && ow > 0 && oh > 0 &&
                         p.begin_colours(ow, oh);

    p.clear();
    const float aspect = s.picture_aspect ? s.picture_aspect() : 4.0f / 3.0f;
    const PictureRects g = picture_rects(float(ow), float(oh), aspect);
    const float q_right = g.qx + g.w43, p_right = g.x0 + g.width;
    p.fill(g.x0, g.y0, g.qx - g.x0, g.height, s.side_colour[0]);
    p.fill(q_right, g.y0, p_right - q_right, g.height, s.side_colour[1]);

    const SDL_FRect P{g.x0, g.y0, g.width, g.height};
    Layer picture = Layer::picture;
    bool has_picture = false, one_to_one = false;
    float tw = 0, th = 0;
    if (!s.hidden_3d) {
        picture = s.last_3d_on_gpu && p.size(Layer::gpu_picture, tw, th) ? Layer::gpu_picture : Layer::picture;
        has_picture = p.size(picture, tw, th);
        // At one texel a pixel on whole pixels, linear filtering samples
        // the texel centres, so nearest gives the same pixels; on
        // renderers that filter on the CPU (lavapipe, llvmpipe) it costs
        // a full-window pass's filtering less.
        one_to_one = has_picture && tw == P.w && th == P.h && P.x == std::floor(P.x) && P.y == std::floor(P.y);
    }
    // Where a clip leaves the pixels it keeps as the whole draw makes them,
    // the back layer goes only where the CPU's 3D lets it show and the 3D
    // only where it holds anything: on a software Vulkan device each
    // full-window layer costs as much as the copy to the screen.
    const bool banded = has_picture && picture == Layer::picture && one_to_one && s.spans_known &&
                        !s.freecam_moved && s.picture_spans.size() == size_t(P.h) && p.strips_match() &&
                        !p.clipped();
    const auto in_bands = [&](bool open, const auto& draw) {
        if (!banded) {
            draw();
            return;
        }
        for (const Band& b : span_bands(s.picture_spans, open)) {
            const SDL_Rect clip{int(P.x) + b.x, int(P.y) + b.y, b.w, b.h};
            p.clip(&clip);
            draw();
        }
        p.clip(nullptr);
    };
    if (!s.hidden_3d || s.wide_select_shown) {
        const float L = s.sky ? (g.x0 - g.qx) / g.sx : 0;
        const float R = s.sky ? (p_right - g.qx) / g.sx : float(ARCADE_W);
        if (s.freecam_moved && s.panorama_ready && p.has(Layer::panorama) && s.frame.panorama)
            draw_panorama(s, p, g, L, R);
        else if (p.has(Layer::back))
            in_bands(true, [&] { draw_back(s, p, g, L, R); });
    }
    if (has_picture)
        in_bands(false, [&] { p.draw(picture, SDL_FRect{0, 0, tw, th}, P, false, false, !one_to_one); });
    if (!s.freecam_moved)
        for (int side = 0; side < 2; ++side)
            for (const SideRun& run : s.side_runs[size_t(side)]) {
                const float y = g.y0 + float(run.first) * g.sy, h = float(run.end - run.first) * g.sy;
                if (side == 0)
                    p.fill(g.x0, y, g.qx - g.x0, h, run.colour);
                else
                    p.fill(q_right, y, p_right - q_right, h, run.colour);
            }
    const bool front = !s.freecam_moved && (o.hud || !s.frame.mode7);
    if (front && p.has(Layer::front)) {
        if (s.front_known && p.strips_match()) {
            // Only the lines that hold anything: a pixel without alpha
            // leaves what lies under it as it is.
            for (const std::array<int, 2>& run : s.front_rows) {
                const SDL_FRect src{0, float(run[0]), float(ARCADE_W), float(run[1] - run[0])};
                const SDL_FRect dst{g.qx, g.y0 + float(run[0]) * g.sy, g.w43, float(run[1] - run[0]) * g.sy};
                p.draw(Layer::front, src, dst, false, false, false);
            }
        } else {
            const SDL_FRect Q{g.qx, g.y0, g.w43, g.height};
            p.draw(Layer::front, SDL_FRect{0, 0, float(ARCADE_W), float(ARCADE_H)}, Q, false, false, false);
        }
    }
    if (!s.freecam_moved)
        draw_boss_cell(s, p, g);
    if (front)
        draw_flags(s, p, g);

    if (colours)
        p.end_colours(ow, oh, preset, o.brightness, o.gamma);

    if (with_filter && o.screen_filter != 0) {
        const float x = std::round(g.x0), y = std::round(g.y0);
        const int w = int(std::round(p_right) - x), h = int(std::round(g.y0 + g.height) - y);
        if (w > 0 && h > 0)
            p.filter(int(x), int(y), w, h, o.screen_filter);
    }
    p.finish();
}

void compose_picture(PictureState& s, bool with_filter)
{
    if (!s.renderer)
        return;
    int ow = 0, oh = 0;
    SDL_GetCurrentRenderOutputSize(s.renderer, &ow, &oh);
    if (s.compose_on_cpu) {
        CpuPainter painter(s, ow, oh);
        compose_with(s, painter, ow, oh, with_filter);
    } else {
        SdlPainter painter(s);
        compose_with(s, painter, ow, oh, with_filter);
    }
}

}  // namespace host
