// Large pages for the big buffers (the ROM regions, the 3D raster's planes,
// the tiles' seen memory). Asked for before a buffer is first written, they
// turn its first writes' thousands of small page faults into a few dozen.
#pragma once
#include <cstddef>
#include <vector>

namespace hdn {

// Only advice, for the 2 MB stretches wholly inside the block: where the
// system does not take it, nothing changes.
void advise_large_pages(void* p, size_t bytes);

// v holds n copies of value. When it needs new storage, the storage is
// advised before it is first written.
template <typename T>
void assign_large(std::vector<T>& v, size_t n, const T& value)
{
    if (v.capacity() < n) {
        std::vector<T>().swap(v);
        v.reserve(n);
        advise_large_pages(v.data(), n * sizeof(T));
    }
    v.assign(n, value);
}

}  // namespace hdn
