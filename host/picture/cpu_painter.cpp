/*
 * Composes a window-sized picture on the CPU in two stages. The drawing calls only record ops:
 * each is clipped, given its covered pixel rectangle and, for a texture draw, a table saying which
 * texels its columns read. finish() then has paint() run the recorded ops over the rows on a
 * worker pool, unless the window texture already holds the same result. Ops keep pointers to layer
 * pixels and share the overlay and colour tables in CpuCanvas, so these must stay alive and
 * unchanged from recording until painting ends. The one-pixel code sets the exact bytes, and the
 * SSE2 code repeats its arithmetic.
 */
#include "host/picture/cpu_painter.h"

#include <SDL3/SDL.h>
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/picture/crt.h"
#include "host/picture/flags.h"
#include "host/picture/screen_filter.h"
#include "video/raster/row_pool.h"

namespace host {

namespace {

constexpr uint32_t OPAQUE = 0xff000000u;

// Two texels mixed, `w` of 256 parts of the second: two channels at a time,
// each in a 16-bit slot, rounded.
inline uint32_t mix(uint32_t a, uint32_t b, uint32_t w)
{
    // The weights add up to 256, so a slot reaches at most 255 x 256 + 128 = 65408 and never
    // carries into its neighbour. Mixing 0 and 255 with w = 128 gives 32768 >> 8 = 128.
    const uint32_t rb = (((a & 0xff00ffu) * (256 - w) + (b & 0xff00ffu) * w + 0x800080u) >> 8) & 0xff00ffu;
    // Alpha and green are brought down for the multiply, and their results already stand in the
    // high byte of each slot, so the mask alone puts them in place.
    const uint32_t ag = (((a >> 8) & 0xff00ffu) * (256 - w) + ((b >> 8) & 0xff00ffu) * w + 0x800080u) & 0xff00ff00u;
    return rb | ag;
}

// Each 16-bit slot's value cut to 255.
inline uint32_t saturate(uint32_t slots)
{
    // A slot may hold up to 511, as only bit 8 is tested. For 300 (0x12c) the bit gives 0x100 - 1
    // = 0xff, which is ORed in and leaves 255 after the mask; a slot without the bit is unchanged.
    const uint32_t over = slots & 0x01000100u;
    return (slots | (over - (over >> 8))) & 0x00ff00ffu;
}

// Every channel times k of 256 parts.
inline uint32_t scale(uint32_t c, uint32_t k)
{
    // With k = 256 each channel comes back exactly, since (255 x 256 + 128) >> 8 is 255; k must
    // not be larger or slots would overflow.
    const uint32_t rb = (((c & 0xff00ffu) * k + 0x800080u) >> 8) & 0xff00ffu;
    const uint32_t ag = ((((c >> 8) & 0xff00ffu) * k + 0x800080u) >> 8) & 0xff00ffu;
    return rb | ag << 8;
}

inline uint32_t swap_red_blue(uint32_t c) { return (c & 0xff00ff00u) | (c >> 16 & 0xffu) | (c & 0xffu) << 16; }

// 0..255 to 0..256, so full alpha takes the source whole.
inline uint32_t parts(uint32_t alpha) { return alpha + (alpha >> 7); }

// A straight-alpha texel over what lies under it.
inline uint32_t blend(uint32_t s, uint32_t d)
{
    // The alpha byte is mixed like a colour, so the result's alpha is not a true coverage. The
    // window texture has no alpha and is drawn without blending, so that byte does not show.
    const uint32_t a = s >> 24;
    if (a == 255)
        return s;
    if (a == 0)
        return d;
    return mix(d, s, parts(a));
}

// A premultiplied texel over what lies under it.
inline uint32_t blend_premultiplied(uint32_t s, uint32_t d)
{
    const uint32_t a = s >> 24;
    if (a == 255)
        return s;
    // The whole word is tested, not just alpha: a premultiplied texel with zero alpha but some
    // colour still adds light to what lies under it.
    if (s == 0)
        return d;
    const uint32_t k = 256 - parts(a);
    // The faded background plus the source can reach 510 in a slot, which is why the sums go
    // through saturate() before being packed together.
    const uint32_t rb = ((((d & 0xff00ffu) * k + 0x800080u) >> 8) & 0xff00ffu) + (s & 0xff00ffu);
    const uint32_t ag = (((((d >> 8) & 0xff00ffu) * k + 0x800080u) >> 8) & 0xff00ffu) + ((s >> 8) & 0xff00ffu);
    return saturate(rb) | saturate(ag) << 8;
}

// A texel's alpha (and with premultiplied alpha its colour) times k of 256.
inline uint32_t fade_texel(uint32_t t, uint32_t k, bool premultiplied)
{
    // Premultiplied colour already contains its alpha, so all four channels must fade together; a
    // straight texel fades by its alpha alone.
    if (premultiplied)
        return scale(t, k);
    return (t & 0xffffffu) | (((t >> 24) * k + 128) >> 8) << 24;
}

// The reference for one row of a draw, a pixel at a time: the texels read
// from the two rows `wy` apart (the rows first, then the columns), then laid
// over what lies under them.
template <bool Linear, bool Premultiplied, bool Abgr, bool Faded>
void draw_row(const CpuPainter::Op& op, const CpuPainter::Columns& c, const uint32_t* r0, const uint32_t* r1,
              uint32_t wy, uint32_t* out)
{
    // The column table may begin left of the op, because bands of one draw share it, so it is
    // indexed from its own x0 while the output is indexed by window pixel.
    for (int x = op.x0; x < op.x1; ++x) {
        const size_t k = size_t(x - c.x0);
        uint32_t t;
        if constexpr (Linear) {
            const int32_t f = c.first[k], s = c.second[k];
            // Each mix rounds to bytes, so mixing columns before rows could give different results
            // from lay_row, which receives rows already mixed.
            t = mix(mix(r0[f], r1[f], wy), mix(r0[s], r1[s], wy), c.weight[k]);
        } else {
            t = r0[c.first[k]];
        }
        if constexpr (Abgr)
            t = swap_red_blue(t);
        if constexpr (Faded)
            t = fade_texel(t, c.alpha[k], Premultiplied);
        if constexpr (Premultiplied)
            out[x] = blend_premultiplied(t, out[x]);
        else
            out[x] = blend(t, out[x]);
    }
}

using RowFn = void (*)(const CpuPainter::Op&, const CpuPainter::Columns&, const uint32_t*, const uint32_t*, uint32_t,
                       uint32_t*);

// Turns the run-time flags into template arguments once per row, so the pixel loop has no format
// tests inside it.
template <bool Linear, bool Premultiplied>
RowFn pick(bool abgr, bool faded)
{
    if (abgr)
        return faded ? draw_row<Linear, Premultiplied, true, true> : draw_row<Linear, Premultiplied, true, false>;
    return faded ? draw_row<Linear, Premultiplied, false, true> : draw_row<Linear, Premultiplied, false, false>;
}

RowFn row_fn(const CpuPainter::Op& op, bool faded)
{
    if (op.linear)
        return op.image.premultiplied ? pick<true, true>(op.image.abgr, faded) : pick<true, false>(op.image.abgr, faded);
    return op.image.premultiplied ? pick<false, true>(op.image.abgr, faded) : pick<false, false>(op.image.abgr, faded);
}

// The same arithmetic on two pixels at a time (eight 16-bit lanes), so the
// bytes are the reference's.
inline __m128i widen(uint32_t a, uint32_t b)
{
    return _mm_unpacklo_epi8(_mm_set_epi32(0, 0, int(b), int(a)), _mm_setzero_si128());
}

// a x (256 - w) + b x w, rounded, in 256ths.
inline __m128i mix16(__m128i a, __m128i b, __m128i w)
{
    // Sums reach 65408, beyond a signed 16-bit lane, but the low half of the product and the
    // logical shift treat them as unsigned. An arithmetic shift would spoil results from 32768 up.
    const __m128i iw = _mm_sub_epi16(_mm_set1_epi16(256), w);
    return _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(a, iw), _mm_mullo_epi16(b, w)), _mm_set1_epi16(128)), 8);
}

// Rows `wy` apart mixed into one: texels [lo, hi).
void mix_rows(const uint32_t* r0, const uint32_t* r1, uint32_t wy, int lo, int hi, uint32_t* out)
{
    // The output uses the source's texel numbers, so column tables index it unchanged. Texels
    // outside [lo, hi) are not written and may hold another row's data.
    const __m128i w = _mm_set1_epi16(short(wy)), zero = _mm_setzero_si128();
    int t = lo;
    for (; t + 4 <= hi; t += 4) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + t));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + t));
        const __m128i low = mix16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), w);
        const __m128i high = mix16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), w);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + t), _mm_packus_epi16(low, high));
    }
    for (; t < hi; ++t)
        out[t] = mix(r0[t], r1[t], wy);
}

// Red and blue swapped in four words.
inline __m128i swap_red_blue4(__m128i v)
{
    const __m128i ag = _mm_set1_epi32(int(0xff00ff00u)), low = _mm_set1_epi32(0xff);
    return _mm_or_si128(_mm_and_si128(v, ag), _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 16), low),
                                                          _mm_slli_epi32(_mm_and_si128(v, low), 16)));
}

// One row of a draw from one row of texels (a linear draw's rows already
// mixed), two pixels at a time; at one texel a pixel, runs of four opaque or
// empty texels at once.
template <bool Linear, bool Premultiplied, bool Abgr>
void lay_row(const CpuPainter::Op& op, const CpuPainter::Columns& c, const uint32_t* __restrict row,
             uint32_t* __restrict out)
{
    // Exchanges lanes 0 and 2 of a pixel, red and blue, leaving green and alpha where they are.
    [[maybe_unused]] constexpr int SWAP = _MM_SHUFFLE(3, 0, 1, 2);
    constexpr int ALPHA = _MM_SHUFFLE(3, 3, 3, 3);
    const __m128i zero = _mm_setzero_si128();
    // Lays pixels x and x + 1, so the caller must make sure both lie inside the op.
    const auto pair = [&](int x) {
        const size_t k = size_t(x - c.x0);
        const int32_t f0 = c.first[k], f1 = c.first[k + 1];
        __m128i t;
        if constexpr (Linear) {
            // Each pixel's two texels side by side, as they nearly always lie.
            __m128i pairs;
            // At the image's edge the second texel is clamped onto the first. Testing for true
            // neighbours keeps the eight-byte load from taking the texel beyond the edge; the
            // other branch gathers the four words in the same order.
            if (c.second[k] == f0 + 1 && c.second[k + 1] == f1 + 1)
                pairs = _mm_unpacklo_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + f0)),
                                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + f1)));
            else
                pairs = _mm_set_epi32(int(row[c.second[k + 1]]), int(row[c.second[k]]), int(row[f1]), int(row[f0]));
            // One load takes the entries of columns k and k + 1, giving each pixel's four channels
            // their own weight.
            const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&c.lanes[k]));
            t = mix16(_mm_unpacklo_epi8(pairs, zero), _mm_unpackhi_epi8(pairs, zero), w);
        } else {
            const uint32_t a0 = row[f0], a1 = row[f1];
            // Nothing to lay, or nothing under it that shows: the bytes the
            // arithmetic below gives, without it.
            if ((a0 >> 24) == 0 && (a1 >> 24) == 0 && (Premultiplied ? (a0 | a1) == 0 : true))
                return;
            if ((a0 >> 24) == 255 && (a1 >> 24) == 255) {
                out[x] = Abgr ? swap_red_blue(a0) : a0;
                out[x + 1] = Abgr ? swap_red_blue(a1) : a1;
                return;
            }
            t = widen(a0, a1);
        }
        if constexpr (Abgr)
            t = _mm_shufflehi_epi16(_mm_shufflelo_epi16(t, SWAP), SWAP);
        const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(t, ALPHA), ALPHA);
        // The vector form of parts(): 255 becomes 256, 128 becomes 129 and 127 stays 127.
        const __m128i p = _mm_add_epi16(alpha, _mm_srli_epi16(alpha, 7));
        const __m128i d = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(out + x)), zero);
        __m128i r;
        if constexpr (Premultiplied) {
            const __m128i under = _mm_srli_epi16(
                _mm_add_epi16(_mm_mullo_epi16(d, _mm_sub_epi16(_mm_set1_epi16(256), p)), _mm_set1_epi16(128)), 8);
            // This sum may pass 255; the saturating pack at the end cuts it just as saturate()
            // does in the reference.
            r = _mm_add_epi16(t, under);
        } else {
            r = mix16(d, t, p);
        }
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(r, r));
    };
    int x = op.x0;
    if constexpr (!Linear) {
        if (c.step_one) {
            // Shifts the row so that it can be indexed by window pixel: with c.x0 = 100 and
            // first[0] = 20, pixel 105 reads texel 25.
            const uint32_t* at = row + (c.first.empty() ? 0 : c.first[0]) - c.x0;  // pixel x reads at[x]
            const __m128i alpha = _mm_set1_epi32(int(0xff000000u));
            for (; x + 4 <= op.x1; x += 4) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + x));
                const __m128i a = _mm_and_si128(v, alpha);
                // A mask of 0xffff means all sixteen bytes matched, so the four texels are opaque
                // and can be copied without reading the background.
                if (_mm_movemask_epi8(_mm_cmpeq_epi32(a, alpha)) == 0xffff) {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), Abgr ? swap_red_blue4(v) : v);
                    continue;
                }
                // Four straight texels may be skipped on zero alpha, but premultiplied ones must
                // be zero in every channel. Mixed groups fall through to the pairs.
                if (_mm_movemask_epi8(_mm_cmpeq_epi32(Premultiplied ? v : a, zero)) == 0xffff)
                    continue;
                pair(x);
                pair(x + 2);
            }
        }
    }
    for (; x + 2 <= op.x1; x += 2)
        pair(x);
    // An odd last pixel goes to the reference. The rows are already mixed, so the same row is
    // passed twice with weight 0, which returns it unchanged; faded draws do not come this way.
    if (x < op.x1) {
        CpuPainter::Op tail = op;
        tail.x0 = x;
        draw_row<Linear, Premultiplied, Abgr, false>(tail, c, row, row, 0, out);
    }
}

using LayFn = void (*)(const CpuPainter::Op&, const CpuPainter::Columns&, const uint32_t*, uint32_t*);

template <bool Linear>
LayFn lay_fn(bool premultiplied, bool abgr)
{
    if (premultiplied)
        return abgr ? lay_row<Linear, true, true> : lay_row<Linear, true, false>;
    return abgr ? lay_row<Linear, false, true> : lay_row<Linear, false, false>;
}

// The processor is asked once and the answer kept, as this is consulted for each row of a linear
// draw.
bool avx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

float srgb_decode(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }
float srgb_encode(float o) { return o <= 0.0031308f ? o * 12.92f : 1.055f * std::pow(o, 1 / 2.4f) - 0.055f; }

}  // namespace

// The canvas holds one set of tables, read later by the painting threads, so they have to be
// complete before paint() starts. The empty test on encode makes the first call build them
// whatever the settings.
void make_colour_tables(CpuCanvas& c, int preset, int brightness, int gamma)
{
    if (c.colour_preset == preset && c.colour_brightness == brightness && c.colour_gamma == gamma && !c.encode.empty())
        return;
    const ColourUniforms u = colour_uniforms(preset, brightness, gamma);
    // A positive value here is the exponent of a plain power curve; otherwise the sRGB curve
    // decodes the bytes.
    const float decoding = u[3];
    for (int i = 0; i < 256; ++i) {
        const float v = float(i) / 255;
        c.decode[size_t(i)] = decoding > 0 ? std::pow(v, decoding) : srgb_decode(v);
    }
    // The uniforms come in rows of four and the matrix keeps the first three of each: row 1,
    // column 2 copies u[6] to matrix[5].
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            c.matrix[size_t(row * 3 + col)] = u[size_t(row * 4 + col)];
    c.encode.resize(CpuCanvas::ENCODE_STEPS);
    // Step k stands for the linear value k / 16383, so both ends are exact: step 0 gives byte 0
    // and the last step gives 255.
    for (int k = 0; k < CpuCanvas::ENCODE_STEPS; ++k)
        c.encode[size_t(k)] =
            uint8_t(std::lround(std::clamp(srgb_encode(float(k) / (CpuCanvas::ENCODE_STEPS - 1)), 0.0f, 1.0f) * 255));
    c.colour_preset = preset;
    c.colour_brightness = brightness;
    c.colour_gamma = gamma;
}

uint32_t crt_colour(const CpuCanvas& c, uint32_t argb)
{
    const float r = c.decode[argb >> 16 & 0xff], g = c.decode[argb >> 8 & 0xff], b = c.decode[argb & 0xff];
    const auto out = [&](int row) {
        // The matrix can push a channel outside 0..1; clamping first keeps the table index within
        // 0..16383. Adding a half rounds to the nearest step, so 0.5 reads step 8192.
        const float o = std::clamp(c.matrix[size_t(row * 3)] * r + c.matrix[size_t(row * 3 + 1)] * g +
                                       c.matrix[size_t(row * 3 + 2)] * b,
                                   0.0f, 1.0f);
        return uint32_t(c.encode[size_t(o * (CpuCanvas::ENCODE_STEPS - 1) + 0.5f)]);
    };
    return (argb & OPAQUE) | out(0) << 16 | out(1) << 8 | out(2);
}

CpuPainter::CpuPainter(PictureState& state, int ow, int oh)
    : s_(state), c_(state.cpu), w_(std::max(ow, 0)), h_(std::max(oh, 0))
{
}

// A layer counts as present only when its buffer has exactly the expected number of words. This
// keeps the later row reads within the buffer, and draws of a layer that fails the test are
// dropped.
bool CpuPainter::size(Layer layer, float& w, float& h) const
{
    switch (layer) {
    case Layer::back:
        if (s_.back_sent.size() != size_t(WIDE_W) * WIDE_H)
            return false;
        w = WIDE_W;
        h = WIDE_H;
        return true;
    case Layer::front:
        if (s_.front_sent.size() != size_t(ARCADE_W) * ARCADE_H)
            return false;
        w = ARCADE_W;
        h = ARCADE_H;
        return true;
    case Layer::picture:
        if (c_.picture.empty() || c_.picture.size() != size_t(c_.picture_w) * size_t(c_.picture_h))
            return false;
        w = float(c_.picture_w);
        h = float(c_.picture_h);
        return true;
    case Layer::gpu_picture:
        return false;
    case Layer::panorama:
        if (c_.panorama.empty() || c_.panorama.size() != size_t(s_.panorama_width) * size_t(s_.panorama_height))
            return false;
        w = float(s_.panorama_width);
        h = float(s_.panorama_height);
        return true;
    }
    return false;
}

bool CpuPainter::covered(const SDL_FRect& dst, Op& op) const
{
    // The pixels whose centres lie inside: left and top edges in, right and
    // bottom edges out.
    const auto first = [](float edge) { return int(std::ceil(edge - 0.5f)); };
    // A left edge at 10.5 with width 2 covers pixels 10 and 11, as first() gives 10 and 12.
    // Rectangles sharing an edge therefore neither overlap nor leave a gap.
    int x0 = std::max(first(dst.x), 0), x1 = std::min(first(dst.x + dst.w), w_);
    int y0 = std::max(first(dst.y), 0), y1 = std::min(first(dst.y + dst.h), h_);
    if (clipped_) {
        x0 = std::max(x0, clip_.x);
        x1 = std::min(x1, clip_.x + clip_.w);
        y0 = std::max(y0, clip_.y);
        y1 = std::min(y1, clip_.y + clip_.h);
    }
    // An empty result leaves the op untouched and tells the caller to record nothing.
    if (x0 >= x1 || y0 >= y1)
        return false;
    op.x0 = x0;
    op.x1 = x1;
    op.y0 = y0;
    op.y1 = y1;
    return true;
}

// The clip is set aside so the whole picture is covered, then put back. This adds an op and does
// not discard those recorded earlier.
void CpuPainter::clear()
{
    const bool was = clipped_;
    clipped_ = false;
    fill(0, 0, float(w_), float(h_), OPAQUE);
    clipped_ = was;
}

void CpuPainter::fill(float x, float y, float w, float h, uint32_t argb)
{
    if (w <= 0 || h <= 0)
        return;
    Op op;
    op.kind = Op::fill;
    // Fills replace what is under them, so any alpha passed in is overridden.
    op.colour = argb | OPAQUE;
    if (covered(SDL_FRect{x, y, w, h}, op))
        ops_.push_back(op);
}

void CpuPainter::add_draw(const Image& image, const SDL_FRect& src, const SDL_FRect& dst, bool flip_x, bool flip_y,
                          bool linear, float left, float right)
{
    if (!image.pixels || dst.w <= 0 || dst.h <= 0 || image.x1 <= image.x0 || image.y1 <= image.y0)
        return;
    Op op;
    op.kind = Op::draw;
    // Coverage is tested before the columns are worked out, so a draw clipped away entirely costs
    // no table.
    if (!covered(dst, op))
        return;
    op.image = image;
    op.linear = linear;
    op.flip_y = flip_y;
    op.v_top = src.y;
    op.v_size = src.h;
    op.dst_y = dst.y;
    op.dst_h = dst.h;
    // The key holds what decides the horizontal reading. The image's x bounds are left out
    // because, with the callers here, the same pixels and source x imply the same bounds; a new
    // caller must keep that true or add them.
    const Key key{image.pixels, src.x, src.w, dst.x, dst.w, left, right, flip_x, linear};
    // Only the latest table is compared, so bands of one draw share it when they are recorded one
    // after another.
    if (columns_.empty() || !(key == last_key_)) {
        // Every column the draw covers unclipped, so its bands share them.
        Columns c;
        const int x0 = std::max(int(std::ceil(dst.x - 0.5f)), 0), x1 = std::min(int(std::ceil(dst.x + dst.w - 0.5f)), w_);
        c.x0 = x0;
        const size_t n = size_t(std::max(x1 - x0, 0));
        c.first.resize(n);
        c.second.resize(n);
        c.weight.assign(n, 0);
        // An alpha table exists only for a faded draw, and row() takes an empty one to mean full
        // strength.
        const bool faded = left != 1 || right != 1;
        if (faded)
            c.alpha.resize(n);
        for (size_t k = 0; k < n; ++k) {
            const float t = (float(x0 + int(k)) + 0.5f - dst.x) / dst.w;
            const float u = flip_x ? src.x + src.w * (1 - t) : src.x + src.w * t;
            // Texel centres lie at halves, hence the shift. With 320 texels over 640 pixels from
            // 0, pixel 0 has u = 0.25: i is -1, both texels clamp to 0 and the weight is 192.
            // Pixel 1 has u = 0.75, reading texels 0 and 1 with weight 64.
            if (linear) {
                const float a = u - 0.5f;
                const float i = std::floor(a);
                c.first[k] = std::clamp(int32_t(i), int32_t(image.x0), int32_t(image.x1 - 1));
                c.second[k] = std::clamp(int32_t(i) + 1, int32_t(image.x0), int32_t(image.x1 - 1));
                c.weight[k] = uint16_t(std::lround((a - i) * 256));
            } else {
                c.first[k] = c.second[k] =
                    std::clamp(int32_t(std::floor(u)), int32_t(image.x0), int32_t(image.x1 - 1));
            }
            if (faded)
                c.alpha[k] = uint16_t(std::lround(std::clamp(left + (right - left) * t, 0.0f, 1.0f) * 256));
        }
        if (linear) {
            // Each column's weight in the four lanes of its pixel.
            c.lanes.resize(n + 1);
            // The multiply copies the weight into four 16-bit lanes: 192 becomes
            // 0x00c000c000c000c0. Weights never exceed 256, so no lane spills.
            for (size_t k = 0; k < n; ++k)
                c.lanes[k] = uint64_t(c.weight[k]) * 0x0001000100010001ull;
        }
        // True when each column reads the texel after the previous one, which lets lay_row load
        // four at once. A flipped or scaled draw fails the test, while a single column passes.
        c.step_one = !linear && n > 0;
        for (size_t k = 1; k < n && c.step_one; ++k)
            c.step_one = c.first[k] == c.first[0] + int32_t(k);
        // This range limits how much of a row mix_rows has to mix. A search is needed because a
        // flipped draw's texels run downwards.
        if (n > 0) {
            c.lo = *std::min_element(c.first.begin(), c.first.end());
            c.hi = *std::max_element(c.second.begin(), c.second.end()) + 1;
        }
        columns_.push_back(std::move(c));
        last_key_ = key;
    }
    // An index is stored rather than a pointer, since columns_ may move its entries as it grows.
    op.columns = int(columns_.size()) - 1;
    ops_.push_back(op);
}

void CpuPainter::draw(Layer layer, const SDL_FRect& src, const SDL_FRect& dst, bool flip_x, bool flip_y, bool linear,
                      float alpha)
{
    float w = 0, h = 0;
    if (!size(layer, w, h))
        return;
    Image image;
    image.w = int(w);
    image.h = int(h);
    image.x1 = image.w;
    image.y1 = image.h;
    image.stride = size_t(image.w);
    switch (layer) {
    case Layer::back:
        image.pixels = s_.back_sent.data();
        break;
    case Layer::front:
        image.pixels = s_.front_sent.data();
        break;
    case Layer::picture:
        image.pixels = c_.picture.data();
        // Of the layers drawn here, this one alone has red in the low byte and premultiplied
        // alpha; the others keep the Image defaults.
        image.abgr = image.premultiplied = true;
        break;
    case Layer::panorama:
        image.pixels = c_.panorama.data();
        break;
    case Layer::gpu_picture:
        return;
    }
    // Equal ends give a constant alpha. At 1 no alpha table is made, which leaves the draw open to
    // the faster row code.
    add_draw(image, src, dst, flip_x, flip_y, linear, alpha, alpha);
}

// Only the panorama can be faded from side to side; a request for another layer is ignored.
void CpuPainter::fade(Layer layer, const SDL_FRect& src, const SDL_FRect& dst, bool linear, float left, float right)
{
    float w = 0, h = 0;
    if (layer != Layer::panorama || !size(layer, w, h))
        return;
    Image image;
    image.pixels = c_.panorama.data();
    image.w = image.x1 = int(w);
    image.h = image.y1 = int(h);
    image.stride = size_t(image.w);
    add_draw(image, src, dst, false, false, linear, left, right);
}

// The cell is 73 x 96 words without gaps between rows. Its pointer is kept, not its pixels, so it
// must outlive painting.
void CpuPainter::boss(const uint32_t* cell, const SDL_FRect& src, const SDL_FRect& dst)
{
    Image image;
    image.pixels = cell;
    image.w = image.x1 = 73;
    image.h = image.y1 = 96;
    image.stride = 73;
    add_draw(image, src, dst, false, false, false, 1, 1);
}

void CpuPainter::flag(int, const std::string&, const SDL_Surface& atlas, int x, int y, const SDL_FRect& dst)
{
    Image image;
    image.pixels = static_cast<const uint32_t*>(atlas.pixels);
    image.w = atlas.w;
    image.h = atlas.h;
    // The surface gives its pitch in bytes, while strides here count 32-bit words.
    image.stride = size_t(atlas.pitch) / 4;
    // Reads are clamped to this flag's own texels, so linear filtering at its border does not pull
    // in neighbours from the atlas.
    image.x0 = x;
    image.y0 = y;
    image.x1 = x + FLAG_W;
    image.y1 = y + FLAG_H;
    image.abgr = true;
    add_draw(image, SDL_FRect{float(x), float(y), float(FLAG_W), float(FLAG_H)}, dst, false, false, true, 1, 1);
}

void CpuPainter::clip(const SDL_Rect* rect)
{
    // The clip is applied when an op is recorded, so a change affects later calls and leaves
    // recorded ops alone.
    clipped_ = rect != nullptr;
    if (rect)
        clip_ = *rect;
}

void CpuPainter::end_colours(int, int, int preset, int brightness, int gamma)
{
    make_colour_tables(c_, preset, brightness, gamma);
    Op op;
    op.kind = Op::colours;
    // Painting does not read this value. It puts the settings into the op's bytes so that finish()
    // notices a change and paints again.
    op.colour = uint32_t(preset) | uint32_t(brightness) << 8 | uint32_t(gamma) << 20;
    // The op covers the whole picture whatever the clip, and changes what was recorded before it;
    // later draws keep their own colours.
    op.x1 = w_;
    op.y1 = h_;
    if (w_ > 0 && h_ > 0)
        ops_.push_back(op);
}

void CpuPainter::filter(int x, int y, int w, int h, int kind)
{
    // The overlay is rebuilt only when its size or kind changes.
    if (c_.overlay_w != w || c_.overlay_h != h || c_.overlay_kind != kind || c_.overlay.size() != size_t(w) * size_t(h)) {
        // The factors as the renderer's overlay holds them for its blend of
        // twice the product (128 leaves a channel as it is).
        c_.overlay.resize(size_t(w) * size_t(h));
        filter_pixels(c_.overlay.data(), w, h, kind, std::min(1.4f, filter_gain(w, h, kind)) * 255.0f * 0.5f);
        c_.overlay_w = w;
        c_.overlay_h = h;
        c_.overlay_kind = kind;
    }
    Op op;
    op.kind = Op::filter;
    op.colour = uint32_t(kind);
    if (!covered(SDL_FRect{float(x), float(y), float(w), float(h)}, op))
        return;
    // The unclipped corner is kept, so a clipped filter still lines its overlay up with the same
    // window pixels.
    op.at_x = x;
    op.at_y = y;
    ops_.push_back(op);
}

void CpuPainter::colour_row(int x0, int x1, uint32_t* out) const
{
    for (int x = x0; x < x1; ++x)
        out[x] = crt_colour(c_, out[x]);
}

void CpuPainter::row(const Op& op, int y, uint32_t* out) const
{
    switch (op.kind) {
    case Op::fill:
        std::fill(out + op.x0, out + op.x1, op.colour);
        return;
    case Op::colours:
        colour_row(op.x0, op.x1, out);
        return;
    case Op::filter: {
        // Offset so that o[x] is the factor for window pixel x, the overlay's first column
        // standing at at_x.
        const uint32_t* o = c_.overlay.data() + size_t(y - op.at_y) * size_t(c_.overlay_w) - op.at_x;
        for (int x = op.x0; x < op.x1; ++x) {
            const uint32_t f = o[x], d = out[x];
            uint32_t c = OPAQUE;
            // Twice the product over 255, rounded and capped: factor 64 on 200 gives 100, and 178
            // on 200 gives 279, cut to 255.
            for (int k = 0; k < 24; k += 8)
                c |= std::min(255u, (2 * ((f >> k) & 0xff) * ((d >> k) & 0xff) + 127) / 255) << k;
            out[x] = c;
        }
        return;
    }
    case Op::draw:
        break;
    }
    const Image& im = op.image;
    const float t = (float(y) + 0.5f - op.dst_y) / op.dst_h;
    const float v = op.flip_y ? op.v_top + op.v_size * (1 - t) : op.v_top + op.v_size * t;
    int j0, j1;
    uint32_t wy = 0;
    if (op.linear) {
        const float a = v - 0.5f;
        const float j = std::floor(a);
        j0 = std::clamp(int(j), im.y0, im.y1 - 1);
        j1 = std::clamp(int(j) + 1, im.y0, im.y1 - 1);
        wy = uint32_t(std::lround((a - j) * 256));
    } else {
        j0 = j1 = std::clamp(int(std::floor(v)), im.y0, im.y1 - 1);
    }
    const Columns& c = columns_[size_t(op.columns)];
    const uint32_t* r0 = im.pixels + size_t(j0) * im.stride;
    const uint32_t* r1 = im.pixels + size_t(j1) * im.stride;
    // The faster code has no per-column alpha, so faded draws use the reference whichever lanes
    // are chosen.
    if (!c.alpha.empty() || lanes == Lanes::one) {
        row_fn(op, !c.alpha.empty())(op, c, r0, r1, wy, out);
        return;
    }
    const uint32_t* texels = r0;
    // With weight 0, or with both rows clamped to the same one at an edge, mixing would return r0
    // itself, so it is read directly.
    if (op.linear && wy != 0 && j1 != j0) {
        // Rows are painted on several threads at once, so each thread needs its own buffer. It
        // grows to the widest image seen and is reused.
        thread_local std::vector<uint32_t> mixed;
        if (mixed.size() < size_t(im.w))
            mixed.resize(size_t(im.w));
        mix_rows(r0, r1, wy, c.lo, c.hi, mixed.data());
        texels = mixed.data();
    }
    if (op.linear && lanes == Lanes::four && avx2()) {
        // Fours of pixels there, the rest here.
        Op rest = op;
        // The call returns the first pixel it did not lay, and the SSE2 code finishes the row from
        // there with the same tables.
        rest.x0 = lay_linear_avx2(texels, out, op.x0, op.x1, c.x0, c.first.data(), c.second.data(), c.lanes.data(),
                                  im.premultiplied, im.abgr);
        lay_fn<true>(im.premultiplied, im.abgr)(rest, c, texels, out);
        return;
    }
    (op.linear ? lay_fn<true> : lay_fn<false>)(im.premultiplied, im.abgr)(op, c, texels, out);
}

void CpuPainter::paint(uint32_t* pixels, size_t pitch)
{
    row_pool& pool = s_.raster.pool ? *s_.raster.pool : row_pool::get();
    pool.run(h_, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            uint32_t* out = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + size_t(y) * pitch);
            // Recording order is painting order. An op reads its layer and the pixels of its own
            // row, never another output row, so the rows can be shared among threads in any order.
            for (const Op& op : ops_)
                if (y >= op.y0 && y < op.y1)
                    row(op, y, out);
        }
    }, 4, false);
}

void CpuPainter::finish()
{
    SDL_Renderer* r = s_.renderer;
    if (!r || w_ <= 0 || h_ <= 0)
        return;
    if (!c_.window || c_.window_w != w_ || c_.window_h != h_) {
        if (c_.window)
            SDL_DestroyTexture(c_.window);
        c_.window = SDL_CreateTexture(r, SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_STREAMING, w_, h_);
        // Zeroed until the new texture exists, so a failed creation is tried again next time,
        // while the message is printed once.
        c_.window_w = c_.window_h = 0;
        if (!c_.window) {
            if (!c_.window_failed)
                std::fprintf(stderr, "the picture: no %d x %d texture to compose it in (%s)\n", w_, h_, SDL_GetError());
            c_.window_failed = true;
            return;
        }
        SDL_SetTextureBlendMode(c_.window, SDL_BLENDMODE_NONE);
        SDL_SetTextureScaleMode(c_.window, SDL_SCALEMODE_NEAREST);
        c_.window_w = w_;
        c_.window_h = h_;
        // The new texture has nothing painted in it, so the record of the old one's draws must not
        // match.
        c_.painted_ops.clear();
    }
    // The same draws of the same pictures as the texture holds (a pass that
    // drew no new picture): nothing to paint again. Ops are compared as bytes,
    // so a difference in padding only paints once more.
    const size_t bytes = ops_.size() * sizeof(Op);
    // Ops hold pointers, not pixels, so new contents in the same buffers would compare equal; the
    // picture number catches that.
    const bool same = c_.painted_picture == s_.picture_number && c_.painted_ops.size() == bytes &&
                      std::memcmp(c_.painted_ops.data(), ops_.data(), bytes) == 0;
    if (!same) {
        void* pixels = nullptr;
        int pitch = 0;
        if (!SDL_LockTexture(c_.window, nullptr, &pixels, &pitch))
            return;
        // Locked memory need not hold the previous picture, and blended draws read what is under
        // them, so the ops must first lay an opaque ground, as clear() does.
        paint(static_cast<uint32_t*>(pixels), size_t(pitch));
        SDL_UnlockTexture(c_.window);
        // The record is made only after painting, so a failed lock leaves the old one and the next
        // pass tries again.
        c_.painted_ops.resize(bytes);
        std::memcpy(c_.painted_ops.data(), ops_.data(), bytes);
        c_.painted_picture = s_.picture_number;
        ++c_.paints;
    }
    SDL_RenderTexture(r, c_.window, nullptr, nullptr);
}

}  // namespace host
