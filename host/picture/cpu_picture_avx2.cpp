// The AVX2 build of the CPU picture's rows without translucent layers (built
// with -mavx2: called only where the CPU has it): two output pixels side by
// side, each lane with the operations, in the order, of the four-channel code
// in cpu_picture.cpp, so the bytes are the same.
#include <immintrin.h>

#include "host/picture/cpu_picture.h"

namespace host {

void opaque_row_avx2(const video::Raster::Pixel* color, size_t width, int n, int ow, int oy, uint32_t* row)
{
    const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
    const __m256 norm = _mm256_set1_ps(1.0f / float(n * n));
    const __m256 scale = _mm256_set1_ps(255.0f), half = _mm256_set1_ps(0.5f);
    int ox = 0;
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
