#include "host/picture/cpu_picture.h"

#include <emmintrin.h>
#include <sched.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "host/common/env.h"
#include "video/raster/row_pool.h"

namespace host {

namespace {

// One sample's colour over what lies under it, in the raster's own order of
// operations (products and sums of single floats, none fused), so the bytes
// match its scalar code: the opaque colour premultiplied, the translucent
// layers blended (both present: the second over the first by the mean of
// their alphas' distance from one), then the layer over the colour. The alpha
// lane takes the layer's alpha where the colour lanes take their products.
// The three colour lanes of `v` with 1 in the alpha lane.
inline __m128 alpha_one(__m128 v)
{
    const __m128 colours = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
    return _mm_or_ps(_mm_and_ps(colours, v), _mm_andnot_ps(colours, _mm_set1_ps(1.0f)));
}

inline __m128 sample(const video::Raster::Pixel& o, const video::Raster::Pixel& l1, const video::Raster::Pixel& l2)
{
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 colour = _mm_loadu_ps(o.data());
    // (o3, o3, o3, 1): the alpha lane of the base is o3 itself.
    const __m128 alpha = _mm_shuffle_ps(colour, colour, _MM_SHUFFLE(3, 3, 3, 3));
    const __m128 base = _mm_mul_ps(colour, alpha_one(alpha));
    __m128 layer = _mm_setzero_ps();
    const float a1 = l1[3], a2 = l2[3];
    if (a1 > 0 && a2 > 0) {
        const __m128 p1 = _mm_loadu_ps(l1.data()), p2 = _mm_loadu_ps(l2.data());
        const __m128 w = _mm_set1_ps((a2 + 1 - a1) / 2);
        layer = _mm_add_ps(p1, _mm_mul_ps(_mm_sub_ps(p2, p1), w));
        layer = alpha_one(layer);
    } else if (a1 > 0) {
        layer = _mm_loadu_ps(l1.data());
    } else if (a2 > 0) {
        layer = _mm_loadu_ps(l2.data());
    }
    const __m128 la = _mm_shuffle_ps(layer, layer, _MM_SHUFFLE(3, 3, 3, 3));
    const __m128 first = _mm_mul_ps(layer, alpha_one(la));
    return _mm_add_ps(first, _mm_mul_ps(base, _mm_sub_ps(one, la)));
}

// `sample` of a colour with both layers empty: the zero layer's product and
// sum are kept, so a negative zero comes out as `sample` gives it.
inline __m128 opaque_sample(const video::Raster::Pixel& o)
{
    const __m128 colour = _mm_loadu_ps(o.data());
    const __m128 alpha = _mm_shuffle_ps(colour, colour, _MM_SHUFFLE(3, 3, 3, 3));
    const __m128 base = _mm_mul_ps(colour, alpha_one(alpha));
    return _mm_add_ps(_mm_setzero_ps(), _mm_mul_ps(base, _mm_set1_ps(1.0f)));
}

// To bytes: a channel at or below 0 (or not a number) is 0, above 1 is 1,
// then v x 255 + 0.5 cut to a whole number.
inline uint32_t to_bytes(__m128 v)
{
    const __m128 clamped = _mm_and_ps(_mm_cmpgt_ps(v, _mm_setzero_ps()), _mm_min_ps(v, _mm_set1_ps(1.0f)));
    const __m128i whole = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(clamped, _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f)));
    const __m128i words = _mm_packs_epi32(whole, whole);
    return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
}

// Output pixels [from, to) of row `oy`, each the mean of its n x n samples.
template <typename SampleAt>
inline void row_of(size_t width, int n, int from, int to, int oy, uint32_t* row, SampleAt sample_at)
{
    const __m128 norm = _mm_set1_ps(1.0f / float(n * n));
    for (int ox = from; ox < to; ++ox) {
        __m128 sum = _mm_setzero_ps();
        for (int sy = 0; sy < n; ++sy)
            for (int sx = 0; sx < n; ++sx)
                sum = _mm_add_ps(sum, sample_at(size_t(oy * n + sy) * width + size_t(ox * n + sx)));
        row[ox] = to_bytes(_mm_mul_ps(sum, norm));
    }
}

// A row's spans, four words at a time from each end; the columns come out
// to the group of four, which only widens a span.
RowSpan spans_of(const uint32_t* row, int w)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i alpha = _mm_set1_epi32(int(0xff000000u));
    const int groups = w / 4;
    const auto load = [&](int g) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row) + g); };
    const auto empty = [&](int g) { return _mm_movemask_epi8(_mm_cmpeq_epi32(load(g), zero)) == 0xffff; };
    const auto opaque = [&](int g) {
        return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(load(g), alpha), alpha)) == 0xffff;
    };
    // The columns left once the groups `skip` takes are cut off both ends.
    const auto trim = [&](auto skip, int& first, int& end) {
        int a = 0, b = groups;
        while (a < b && skip(a))
            ++a;
        while (b > a && skip(b - 1))
            --b;
        first = a * 4;
        end = b * 4;
    };
    RowSpan s;
    trim(empty, s.drawn_first, s.drawn_end);
    trim(opaque, s.open_first, s.open_end);
    // The words past the last group of four.
    for (int x = groups * 4; x < w; ++x) {
        if (row[x] != 0) {
            s.drawn_first = s.drawn_first == s.drawn_end ? x : s.drawn_first;
            s.drawn_end = w;
        }
        if (row[x] < 0xff000000u) {
            s.open_first = s.open_first == s.open_end ? x : s.open_first;
            s.open_end = w;
        }
    }
    return s;
}

}  // namespace

void premultiplied_opaque_pixels(const video::Raster::Pixel* color, size_t width, int n, int from, int to, int oy,
                                 uint32_t* row)
{
    row_of(width, n, from, to, oy, row, [&](size_t i) { return opaque_sample(color[i]); });
}

void premultiplied_rows(const video::Raster& raster, int n, uint8_t* pixels, size_t pitch, int first, int last,
                        RowSpan* spans, bool in_place)
{
    if (n < 2)
        n = 1;
    const int ow = raster.width / n;
    const size_t width = size_t(raster.width);
    const bool lines_known = raster.layer_lines.size() == size_t(raster.height);
    static const bool avx2 = __builtin_cpu_supports("avx2");
    // With spans each row is made here first and its spans read off it: the
    // rows may lie in memory that is slow to read back (a mapped upload buffer).
    const bool copied = spans && !in_place;
    std::vector<uint32_t> line(copied ? size_t(std::max(ow, 0)) + 4 : 0);
    for (int oy = first; oy < last; ++oy) {
        uint32_t* const out = reinterpret_cast<uint32_t*>(pixels + size_t(oy) * pitch);
        uint32_t* const row = copied ? line.data() : out;
        bool layers_empty = lines_known;
        for (int sy = 0; sy < n && layers_empty; ++sy)
            layers_empty = !raster.layer_lines[size_t(oy * n + sy)];
        // Without layers a sample is its premultiplied colour (what `sample`
        // adds to a zero layer): only the colour is read, a third of the bytes.
        if (layers_empty && avx2)
            opaque_row_avx2(raster.color.data(), width, n, ow, oy, row);
        else if (layers_empty)
            premultiplied_opaque_pixels(raster.color.data(), width, n, 0, ow, oy, row);
        else
            row_of(width, n, 0, ow, oy, row,
                   [&](size_t i) { return sample(raster.color[i], raster.layer1[i], raster.layer2[i]); });
        if (spans)
            spans[oy] = spans_of(row, ow);
        if (copied)
            std::memcpy(out, row, size_t(ow) * sizeof(uint32_t));
    }
}

void write_cpu_picture(const video::Raster& raster, int n, void* pixels, int pitch, std::vector<RowSpan>* spans,
                       bool in_place)
{
    uint8_t* out = static_cast<uint8_t*>(pixels);
    const int rows = raster.height / (n < 2 ? 1 : n);
    if (spans)
        spans->resize(size_t(std::max(rows, 0)));
    RowSpan* span = spans ? spans->data() : nullptr;
    row_pool& pool = raster.pool ? *raster.pool : row_pool::get();
    pool.run(rows, [&](int first, int last) {
        premultiplied_rows(raster, n, out, size_t(pitch), first, last, span, in_place);
    }, 2, false);
}

int picture_workers(int cpus, int hardware)
{
    const int usable = std::clamp(cpus, 1, std::max(hardware, 1));
    // The game's threads take about a quarter of a processor (a frame's
    // board and 2D layers, 3 to 4 ms in 17), so on two the picture's own
    // worker finds the second processor mostly idle: one worker there made
    // the 3D of the demo's running game 12-13 ms instead of 20-23.
    if (usable == 2)
        return 1;
    return row_pool::workers_for(unsigned(usable), nullptr);
}

std::unique_ptr<row_pool> picture_pool()
{
    if (env_set("KX3_THREADS"))
        return nullptr;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return nullptr;
    const int hardware = int(std::thread::hardware_concurrency());
    const int workers = picture_workers(CPU_COUNT(&set), hardware);
    if (workers == row_pool::workers_for(unsigned(hardware), nullptr))
        return nullptr;
    return std::make_unique<row_pool>(workers);
}

}  // namespace host
