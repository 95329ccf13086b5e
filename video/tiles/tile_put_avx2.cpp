// The AVX2 build of put_words (built with -mavx2: called only where the CPU
// has it). The same arithmetic sixteen words at a time; the rest of a run
// goes through the baseline code, built here with the same flags.
#include <immintrin.h>

#include "video/tiles/tile_put.h"

namespace video {

void put_words_avx2(uint32_t* out, const uint16_t* w, int n, const tiles::Colours& colours)
{
    int i = 0;
    const __m256i mask5 = _mm256_set1_epi16(31), mul = _mm256_set1_epi16(2105), round = _mm256_set1_epi16(25);
    const __m256i ob = _mm256_set1_epi16(int16_t(colours.offsets[0]));
    const __m256i og = _mm256_set1_epi16(int16_t(colours.offsets[1]));
    const __m256i orr = _mm256_set1_epi16(int16_t(colours.offsets[2])), alpha = _mm256_set1_epi8(-1);
    auto widen = [&](__m256i k, __m256i off) {
        return _mm256_add_epi16(_mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(k, mul), round), 8), off);
    };
    for (; i + 16 <= n; i += 16) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + i));
        const __m256i b = widen(_mm256_and_si256(c, mask5), ob);
        const __m256i g = widen(_mm256_and_si256(_mm256_srli_epi16(c, 5), mask5), og);
        const __m256i r = widen(_mm256_and_si256(_mm256_srli_epi16(c, 10), mask5), orr);
        // Per 128-bit lane as the baseline does: the low lane ends with
        // pixels 0-3 and 4-7, the high lane with 8-11 and 12-15.
        const __m256i bg = _mm256_unpacklo_epi8(_mm256_packus_epi16(b, b), _mm256_packus_epi16(g, g));
        const __m256i ra = _mm256_unpacklo_epi8(_mm256_packus_epi16(r, r), alpha);
        const __m256i keep = _mm256_srai_epi16(c, 15);
        const __m256i q0 = _mm256_unpacklo_epi16(bg, ra), q1 = _mm256_unpackhi_epi16(bg, ra);
        const __m256i p0 = _mm256_permute2x128_si256(q0, q1, 0x20), p1 = _mm256_permute2x128_si256(q0, q1, 0x31);
        __m256i* dst = reinterpret_cast<__m256i*>(out + i);
        if (_mm256_movemask_epi8(keep) == 0) {  // all sixteen opaque
            _mm256_storeu_si256(dst, p0);
            _mm256_storeu_si256(dst + 1, p1);
            continue;
        }
        const __m256i j0 = _mm256_unpacklo_epi16(keep, keep), j1 = _mm256_unpackhi_epi16(keep, keep);
        const __m256i k0 = _mm256_permute2x128_si256(j0, j1, 0x20), k1 = _mm256_permute2x128_si256(j0, j1, 0x31);
        _mm256_storeu_si256(dst, _mm256_blendv_epi8(p0, _mm256_loadu_si256(dst), k0));
        _mm256_storeu_si256(dst + 1, _mm256_blendv_epi8(p1, _mm256_loadu_si256(dst + 1), k1));
    }
    put_words(out + i, w + i, n - i, colours);
}

}  // namespace video
