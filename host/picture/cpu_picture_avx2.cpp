// The AVX2 build of the CPU picture's rows without translucent layers (built
// with -mavx2: called only where the CPU has it): two output pixels side by
// side, each lane with the operations, in the order, of the four-channel code
// in cpu_picture.cpp, so the bytes are the same.
#include <immintrin.h>

#include "host/picture/cpu_picture.h"

namespace host {

namespace {

// Two pixels' colours (eight floats) as their premultiplied bytes' words, in
// the operations of the loop below with one sample a pixel.
inline __m256i premultiplied_pair(__m256 colour)
{
    const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
    const __m256 alpha = _mm256_blend_ps(_mm256_permute_ps(colour, _MM_SHUFFLE(3, 3, 3, 3)), one, 0x88);
    const __m256 base = _mm256_mul_ps(colour, alpha);
    const __m256 sum = _mm256_add_ps(zero, _mm256_add_ps(zero, _mm256_mul_ps(base, one)));
    const __m256 v = _mm256_mul_ps(sum, one);
    const __m256 clamped = _mm256_and_ps(_mm256_cmp_ps(v, zero, _CMP_GT_OQ), _mm256_min_ps(v, one));
    return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(clamped, _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f)));
}

}  // namespace

void opaque_row_avx2(const video::Raster::Pixel* color, size_t width, int n, int ow, int oy, uint32_t* row)
{
    const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
    const __m256 norm = _mm256_set1_ps(1.0f / float(n * n));
    const __m256 scale = _mm256_set1_ps(255.0f), half = _mm256_set1_ps(0.5f);
    int ox = 0;
    if (n == 1) {
        // One sample a pixel: four neighbours in two loads, their bytes in one store.
        const video::Raster::Pixel* line = color + size_t(oy) * width;
        const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
        for (; ox + 4 <= ow; ox += 4) {
            const __m256i w01 = premultiplied_pair(_mm256_loadu_ps(line[ox].data()));
            const __m256i w23 = premultiplied_pair(_mm256_loadu_ps(line[ox + 2].data()));
            // Lanes: [p0 p2 | p1 p3] as words, then bytes, then in order.
            const __m256i words = _mm256_packs_epi32(w01, w23);
            const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), order);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + ox), _mm256_castsi256_si128(bytes));
        }
    }
    for (; ox + 2 <= ow; ox += 2) {
        __m256 sum = zero;
        for (int sy = 0; sy < n; ++sy)
            for (int sx = 0; sx < n; ++sx) {
                const video::Raster::Pixel* p = color + size_t(oy * n + sy) * width + size_t(ox * n + sx);
                const __m256 colour = _mm256_loadu2_m128(p[n].data(), p[0].data());
                // (a, a, a, 1) per pixel: the alpha lane of the base is a itself.
                const __m256 alpha = _mm256_blend_ps(_mm256_permute_ps(colour, _MM_SHUFFLE(3, 3, 3, 3)), one, 0x88);
                const __m256 base = _mm256_mul_ps(colour, alpha);
                sum = _mm256_add_ps(sum, _mm256_add_ps(zero, _mm256_mul_ps(base, one)));
            }
        const __m256 v = _mm256_mul_ps(sum, norm);
        const __m256 clamped = _mm256_and_ps(_mm256_cmp_ps(v, zero, _CMP_GT_OQ), _mm256_min_ps(v, one));
        const __m256i whole = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(clamped, scale), half));
        const __m256i words = _mm256_packs_epi32(whole, whole);
        const __m256i bytes = _mm256_packus_epi16(words, words);
        row[ox] = uint32_t(_mm256_extract_epi32(bytes, 0));
        row[ox + 1] = uint32_t(_mm256_extract_epi32(bytes, 4));
    }
    if (ox < ow)
        premultiplied_opaque_pixels(color, width, n, ox, ow, oy, row);
}

}  // namespace host
