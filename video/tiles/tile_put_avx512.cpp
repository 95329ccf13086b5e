// The AVX-512 build of put_words (built with -mavx512f -mavx512bw: called
// only where the CPU has them). Thirty-two words at a time; a channel is
// widened by a look-up of its 5 bits in a table of the 32 widened values
// (one permute instead of the multiply), and the see-through words' pixels
// are left by the stores' mask instead of a blend with the picture read
// back. The run's last words go the same way under a mask.
#include <immintrin.h>

#include "video/tiles/tile_put.h"

namespace video {

namespace {

// k x 255 / 31 rounded down, for k = 0..31: the baseline's (k x 2105 + 25) >> 8.
struct Widened {
    alignas(64) uint16_t v[32];
    constexpr Widened() : v()
    {
        for (int k = 0; k < 32; ++k)
            v[k] = uint16_t(k * 255 / 31);
    }
};
constexpr Widened WIDENED;

}  // namespace

void put_words_avx512(uint32_t* out, const uint16_t* w, int n, const tiles::Colours& colours)
{
    const __m512i table = _mm512_load_si512(WIDENED.v);
    const __m512i ob = _mm512_set1_epi16(int16_t(colours.offsets[0]));
    const __m512i og = _mm512_set1_epi16(int16_t(colours.offsets[1]));
    const __m512i orr = _mm512_set1_epi16(int16_t(colours.offsets[2]));
    const __m512i alpha = _mm512_set1_epi16(0xFF);
    // The pixels leave each 128-bit lane as its words 0-3 (p0) and 4-7 (p1).
    const __m512i first = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
    const __m512i second = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
    for (int i = 0; i < n; i += 32) {
        const int left = n - i;
        const __mmask32 in = left >= 32 ? ~__mmask32(0) : (__mmask32(1) << left) - 1;
        const __m512i c = _mm512_maskz_loadu_epi16(in, w + i);
        // The permute reads each index's low 5 bits only: no masking.
        const __m512i b = _mm512_add_epi16(_mm512_permutexvar_epi16(c, table), ob);
        const __m512i g = _mm512_add_epi16(_mm512_permutexvar_epi16(_mm512_srli_epi16(c, 5), table), og);
        const __m512i r = _mm512_add_epi16(_mm512_permutexvar_epi16(_mm512_srli_epi16(c, 10), table), orr);
        // Bytes held to 0..255 by the packs: blue, red | green, alpha, then
        // interleaved into pixels.
        const __m512i br = _mm512_packus_epi16(b, r), ga = _mm512_packus_epi16(g, alpha);
        const __m512i bg = _mm512_unpacklo_epi8(br, ga), ra = _mm512_unpackhi_epi8(br, ga);
        const __m512i p0 = _mm512_unpacklo_epi16(bg, ra), p1 = _mm512_unpackhi_epi16(bg, ra);
        const __mmask32 drawn = in & ~_mm512_movepi16_mask(c);
        uint32_t* dst = out + i;
        _mm512_mask_storeu_epi32(dst, __mmask16(drawn), _mm512_permutex2var_epi64(p0, first, p1));
        _mm512_mask_storeu_epi32(dst + 16, __mmask16(drawn >> 16), _mm512_permutex2var_epi64(p0, second, p1));
    }
}

}  // namespace video
