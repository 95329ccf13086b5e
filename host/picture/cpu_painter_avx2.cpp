// The AVX2 build of the CPU painter's linear draws (built with -mavx2: called
// only where the CPU has it): four pixels at a time in sixteen 16-bit lanes,
// each lane with the arithmetic of the two-pixel code in cpu_painter.cpp, so
// the bytes are the same. Raw pointers only, so no code shared with the
// other files is built for AVX2 here.
#include <immintrin.h>

#include <cstdint>

namespace host {

namespace {

// a x (256 - w) + b x w, rounded, in 256ths.
inline __m256i mix16(__m256i a, __m256i b, __m256i w)
{
    const __m256i iw = _mm256_sub_epi16(_mm256_set1_epi16(256), w);
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(a, iw), _mm256_mullo_epi16(b, w)),
                                              _mm256_set1_epi16(128)),
                             8);
}

template <bool Premultiplied, bool Abgr>
int lay(const uint32_t* row, uint32_t* out, int x0, int x1, int cx0, const int32_t* first, const int32_t* second,
        const uint64_t* lanes)
{
    constexpr int SWAP = _MM_SHUFFLE(3, 0, 1, 2), ALPHA = _MM_SHUFFLE(3, 3, 3, 3);
    int x = x0;
    for (; x + 4 <= x1; x += 4) {
        const int k = x - cx0;
        const int32_t* f = first + k;
        const int32_t* s = second + k;
        __m128i a, b;
        if (s[0] == f[0] + 1 && s[1] == f[1] + 1 && s[2] == f[2] + 1 && s[3] == f[3] + 1) {
            // Each pixel's two texels side by side, as they nearly always lie.
            const __m128i ab01 = _mm_unpacklo_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + f[0])),
                                                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + f[1])));
            const __m128i ab23 = _mm_unpacklo_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + f[2])),
                                                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + f[3])));
            a = _mm_unpacklo_epi64(ab01, ab23);
            b = _mm_unpackhi_epi64(ab01, ab23);
        } else {
            a = _mm_set_epi32(int(row[f[3]]), int(row[f[2]]), int(row[f[1]]), int(row[f[0]]));
            b = _mm_set_epi32(int(row[s[3]]), int(row[s[2]]), int(row[s[1]]), int(row[s[0]]));
        }
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + k));
        __m256i t = mix16(_mm256_cvtepu8_epi16(a), _mm256_cvtepu8_epi16(b), w);
        if constexpr (Abgr)
            t = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(t, SWAP), SWAP);
        const __m256i alpha = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(t, ALPHA), ALPHA);
        const __m256i p = _mm256_add_epi16(alpha, _mm256_srli_epi16(alpha, 7));
        const __m256i d = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(out + x)));
        __m256i r;
        if constexpr (Premultiplied) {
            const __m256i under = _mm256_srli_epi16(
                _mm256_add_epi16(_mm256_mullo_epi16(d, _mm256_sub_epi16(_mm256_set1_epi16(256), p)),
                                 _mm256_set1_epi16(128)),
                8);
            r = _mm256_add_epi16(t, under);
        } else {
            r = mix16(d, t, p);
        }
        // The packed bytes of pixels 0 and 1 lie in the low lane, of 2 and 3 in the high one.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(r, r), _MM_SHUFFLE(3, 1, 2, 0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm256_castsi256_si128(packed));
    }
    return x;
}

}  // namespace

int lay_linear_avx2(const uint32_t* row, uint32_t* out, int x0, int x1, int cx0, const int32_t* first,
                    const int32_t* second, const uint64_t* lanes, bool premultiplied, bool abgr)
{
    if (premultiplied)
        return abgr ? lay<true, true>(row, out, x0, x1, cx0, first, second, lanes)
                    : lay<true, false>(row, out, x0, x1, cx0, first, second, lanes);
    return abgr ? lay<false, true>(row, out, x0, x1, cx0, first, second, lanes)
                : lay<false, false>(row, out, x0, x1, cx0, first, second, lanes);
}

}  // namespace host
