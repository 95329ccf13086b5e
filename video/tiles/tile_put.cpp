// Choosing the build of put_words this CPU runs.
#include "video/tiles/tile_put.h"

namespace video {

void put_words_base(uint32_t* out, const uint16_t* w, int n, const tiles::Colours& colours)
{
    put_words(out, w, n, colours);
}

PutWords put_words_best()
{
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"))
        return put_words_avx512;
    return __builtin_cpu_supports("avx2") ? put_words_avx2 : put_words_base;
}

}  // namespace video
