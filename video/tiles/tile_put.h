// Palette words to pixels, the tile layers' innermost step: the baseline
// build (SSE2, which every x86-64 has) inline, and AVX2 and AVX-512 builds
// of it for long runs, chosen at run time. All give the same pixels bit for
// bit.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "video/tiles/tile_memory.h"

namespace video {

// `n` palette words drawn at `out`: see-through ones leave the pixel. Eight
// at a time the tables' values are worked out instead of looked up: a 5-bit
// channel k widened is (k x 2105 + 25) >> 8 (the tables' k x 255 / 31
// rounded down, for every k), plus the offset, held to 0..255 by the pack.
// Without a branch: see-through colours come in no pattern a predictor
// could learn.
static inline void put_words(uint32_t* out, const uint16_t* w, int n, const tiles::Colours& colours)
{
    int i = 0;
    if (n >= 8) {
        const __m128i mask5 = _mm_set1_epi16(31), mul = _mm_set1_epi16(2105), round = _mm_set1_epi16(25);
        const __m128i ob = _mm_set1_epi16(int16_t(colours.offsets[0])), og = _mm_set1_epi16(int16_t(colours.offsets[1]));
        const __m128i orr = _mm_set1_epi16(int16_t(colours.offsets[2])), alpha = _mm_set1_epi8(-1);
        auto widen = [&](__m128i k, __m128i off) {
            return _mm_add_epi16(_mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(k, mul), round), 8), off);
        };
        for (; i + 8 <= n; i += 8) {
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i));
            const __m128i b = widen(_mm_and_si128(c, mask5), ob);
            const __m128i g = widen(_mm_and_si128(_mm_srli_epi16(c, 5), mask5), og);
            const __m128i r = widen(_mm_and_si128(_mm_srli_epi16(c, 10), mask5), orr);
            // Bytes blue, green | red, alpha, then the two halves as pixels.
            const __m128i bg = _mm_unpacklo_epi8(_mm_packus_epi16(b, b), _mm_packus_epi16(g, g));
            const __m128i ra = _mm_unpacklo_epi8(_mm_packus_epi16(r, r), alpha);
            const __m128i keep = _mm_srai_epi16(c, 15);
            __m128i* dst = reinterpret_cast<__m128i*>(out + i);
            const __m128i k0 = _mm_unpacklo_epi16(keep, keep), k1 = _mm_unpackhi_epi16(keep, keep);
            const __m128i p0 = _mm_unpacklo_epi16(bg, ra), p1 = _mm_unpackhi_epi16(bg, ra);
            if (_mm_movemask_epi8(keep) == 0) {  // all eight opaque, as most backgrounds are
                _mm_storeu_si128(dst, p0);
                _mm_storeu_si128(dst + 1, p1);
                continue;
            }
            _mm_storeu_si128(dst, _mm_or_si128(_mm_and_si128(k0, _mm_loadu_si128(dst)), _mm_andnot_si128(k0, p0)));
            _mm_storeu_si128(dst + 1,
                             _mm_or_si128(_mm_and_si128(k1, _mm_loadu_si128(dst + 1)), _mm_andnot_si128(k1, p1)));
        }
    }
    for (; i < n; ++i) {
        const uint32_t c = w[i];
        const uint32_t keep = 0u - (c >> 15);
        out[i] = (out[i] & keep) | (colours.argb(c) & ~keep);
    }
}

// put_words sixteen at a time: built for AVX2 and called only where the CPU
// has it.
void put_words_avx2(uint32_t* out, const uint16_t* w, int n, const tiles::Colours& colours);
// put_words thirty-two at a time: built for AVX-512 (F and BW) and called
// only where the CPU has it.
void put_words_avx512(uint32_t* out, const uint16_t* w, int n, const tiles::Colours& colours);

using PutWords = void (*)(uint32_t* out, const uint16_t* w, int n, const tiles::Colours& colours);
// The baseline build, callable through a PutWords.
void put_words_base(uint32_t* out, const uint16_t* w, int n, const tiles::Colours& colours);
// put_words_avx512 where this CPU runs it, else put_words_avx2 where it
// runs that, else put_words_base.
PutWords put_words_best();

}  // namespace video
