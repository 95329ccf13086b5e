/*
 * Asks the kernel to back big buffers with huge pages, where the platform offers that.
 */
#include "board/large_pages.h"

#include <cstdint>

#include <sys/mman.h>

namespace hdn {

void advise_large_pages(void* p, size_t bytes)
{
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t LARGE = uintptr_t(2) << 20;
    // Rounds inward: a block from 1 MB to 5 MB leaves 2 MB to 4 MB.
    const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + LARGE - 1) & ~(LARGE - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(LARGE - 1);
    if (to > from)
        madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);  // failing changes nothing
#else
    (void)p;
    (void)bytes;
#endif
}

}  // namespace hdn
