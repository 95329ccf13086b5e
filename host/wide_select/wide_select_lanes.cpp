/*
 * Computes rows of band pixels in groups of four. ramp_row, ease_row and between_row work on one
 * channel at a time: the values are widened to pairs of doubles, computed, truncated back to int32
 * lanes and packed into pixels by opaque4. offset_row needs no fractions and stays in 16-bit
 * integers. Every loop handles whole groups, so pixel rows and per-column tables must have room
 * for count rounded up to a multiple of four.
 */
#include "host/wide_select/wide_select_lanes.h"

#include <emmintrin.h>

namespace wide_select {

namespace {

// Four lanes of int32, each pair of doubles truncated.
__m128i truncated(__m128d low, __m128d high)
{
    // Each conversion leaves its two ints in the low half of its register; the unpack joins the
    // two halves in order. Truncation is toward zero, like a C++ cast to int.
    return _mm_unpacklo_epi64(_mm_cvttpd_epi32(low), _mm_cvttpd_epi32(high));
}

__m128d low_pair(__m128i v) { return _mm_cvtepi32_pd(v); }
// The conversion reads only the two low lanes, so lanes 2 and 3 are shifted down first.
__m128d high_pair(__m128i v) { return _mm_cvtepi32_pd(_mm_srli_si128(v, 8)); }

template <int Q>
__m128i channel(__m128i pixels)
{
    return _mm_and_si128(_mm_srli_epi32(pixels, 8 * Q), _mm_set1_epi32(0xff));
}

// Four opaque pixels of the channels' lanes, each clamped to 0..255 by the
// saturating packs. The bytes come out as the four c0, c2, c1 and alphas,
// and two interleavings turn them into the pixels' c0, c1, c2, alpha.
__m128i opaque4(__m128i c0, __m128i c1, __m128i c2)
{
    // The first packs saturate to signed 16 bits and the second to 0..255, so 300 ends as 255 and
    // -5 as 0. Pairing c0 with c2 and c1 with alpha is what lets two interleavings finish the
    // order.
    const __m128i x = _mm_packus_epi16(_mm_packs_epi32(c0, c2), _mm_packs_epi32(c1, _mm_set1_epi32(255)));
    const __m128i y = _mm_unpacklo_epi8(x, _mm_srli_si128(x, 8));
    return _mm_unpacklo_epi16(y, _mm_srli_si128(y, 8));
}

// trunc(from + (to - from) s + 0.5) of int32 lanes.
__m128i toward(__m128i from, __m128i to, __m128d s0, __m128d s1)
{
    const __m128i rise = _mm_sub_epi32(to, from);
    // With s from 0 to 1 the sum is not negative, so adding a half before truncating rounds to
    // nearest: from 10 to 20 at s = 0.25 gives 12.5 + 0.5 = 13. Regrouping the additions could
    // change a double's last bit and so a pixel.
    const __m128d half = _mm_set1_pd(0.5);
    return truncated(_mm_add_pd(_mm_add_pd(low_pair(from), _mm_mul_pd(low_pair(rise), s0)), half),
                     _mm_add_pd(_mm_add_pd(high_pair(from), _mm_mul_pd(high_pair(rise), s1)), half));
}

template <int Q>
__m128i eased(__m128i mirror, __m128i ramp, __m128d g0, __m128d g1, __m128d s0, __m128d s1)
{
    const __m128i m = channel<Q>(mirror);
    // Truncated before the blend, not only after it: m = 201 with g = 0.5 gives 100, and at s = 0
    // the result stays 100, where 100.5 carried on would become 101.
    const __m128i dark = truncated(_mm_mul_pd(low_pair(m), g0), _mm_mul_pd(high_pair(m), g1));
    return toward(dark, channel<Q>(ramp), s0, s1);
}

}  // namespace

void ramp_row(const int E[3], const double A[3], const double* f, const double* keep, const double* g, int count,
              uint32_t* out)
{
    for (int k = 0; k < count; k += 4) {
        const __m128d f0 = _mm_loadu_pd(f + k), f1 = _mm_loadu_pd(f + k + 2);
        const __m128d k0 = _mm_loadu_pd(keep + k), k1 = _mm_loadu_pd(keep + k + 2);
        const __m128d g0 = _mm_loadu_pd(g + k), g1 = _mm_loadu_pd(g + k + 2);
        __m128i c[3];
        for (int q = 0; q < 3; ++q) {
            const __m128d e = _mm_set1_pd(double(E[q])), a = _mm_set1_pd(A[q]);
            // No half is added here: E = 100, A = 40, f = 0.25 and g = 0.5 give (75 + 10) * 0.5 =
            // 42.5, stored as 42.
            c[q] = truncated(_mm_mul_pd(_mm_add_pd(_mm_mul_pd(e, k0), _mm_mul_pd(a, f0)), g0),
                             _mm_mul_pd(_mm_add_pd(_mm_mul_pd(e, k1), _mm_mul_pd(a, f1)), g1));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), opaque4(c[0], c[1], c[2]));
    }
}

void ease_row(const uint32_t* mirror, const uint32_t* ramp, const double* gs, const double* ss, int count,
              uint32_t* out)
{
    for (int d = 0; d < count; d += 4) {
        const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mirror + d));
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ramp + d));
        const __m128d g0 = _mm_loadu_pd(gs + d), g1 = _mm_loadu_pd(gs + d + 2);
        const __m128d s0 = _mm_loadu_pd(ss + d), s1 = _mm_loadu_pd(ss + d + 2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + d),
                         opaque4(eased<0>(m, r, g0, g1, s0, s1), eased<1>(m, r, g0, g1, s0, s1),
                                 eased<2>(m, r, g0, g1, s0, s1)));
    }
}

void between_row(const uint32_t* a, const uint32_t* b, double t, int count, uint32_t* out)
{
    // One t serves the whole row: 0 gives a's colours and 1 gives b's, with alpha 255 either way.
    const __m128d s = _mm_set1_pd(t);
    for (int x = 0; x < count; x += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
        const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                         opaque4(toward(channel<0>(p), channel<0>(q), s, s), toward(channel<1>(p), channel<1>(q), s, s),
                                 toward(channel<2>(p), channel<2>(q), s, s)));
    }
}

void offset_row(uint32_t* band, int count, const std::array<int, 3>& o)
{
    // Two pixels' channels side by side in 16-bit lanes hold -255..510, so
    // the saturating pack is the clamp to 0..255.
    const __m128i by = _mm_setr_epi16(int16_t(o[0]), int16_t(o[1]), int16_t(o[2]), 0, int16_t(o[0]),
                                      int16_t(o[1]), int16_t(o[2]), 0);
    const __m128i zero = _mm_setzero_si128(), alpha = _mm_set1_epi32(int(0xff000000u));
    for (int x = 0; x < count; x += 4) {
        __m128i* at = reinterpret_cast<__m128i*>(band + x);
        const __m128i p = _mm_loadu_si128(at);
        const __m128i moved = _mm_or_si128(
            _mm_packus_epi16(_mm_add_epi16(_mm_unpacklo_epi8(p, zero), by), _mm_add_epi16(_mm_unpackhi_epi8(p, zero), by)),
            alpha);
        // A pixel with alpha 0 is absent and keeps its old bits; without this mask the forced
        // alpha would make it visible.
        const __m128i absent = _mm_cmpeq_epi32(_mm_srli_epi32(p, 24), zero);
        _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(absent, p), _mm_andnot_si128(absent, moved)));
    }
}

}  // namespace wide_select
