// Fuzz target for the start-blob reader. The bytes are read as a blob as
// they stand; then, so that short inputs reach the field checks, they are laid
// over the tail of a well-formed blob (the first byte chooses the length with
// or without the trailer) and read again. A blob that is accepted must load.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "board/halden.h"
#include "network/adapter/start_blob.h"

namespace {

void read_and_load(const uint8_t* data, size_t size)
{
    kx3net::StartBlob blob;
    std::string error;
    if (!kx3net::read_start_blob(data, size, blob, error))
        return;
    hdn::Halden board;
    kx3net::load_start_blob(board, blob);
    if (board.backup.size() != kx3net::backup_size || blob.versus_count > 15)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    read_and_load(data, size);
    if (size == 0)
        return 0;
    const size_t len = (data[0] & 1) ? kx3net::blob_size_with_trailer : kx3net::blob_size;
    std::vector<uint8_t> blob(len, 0);
    std::memcpy(blob.data(), "KX3B", 4);
    const size_t n = std::min(size - 1, len);
    std::memcpy(blob.data() + len - n, data + 1, n);
    read_and_load(blob.data(), blob.size());
    return 0;
}
