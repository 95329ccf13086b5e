// Fuzz target for the live stream's frame cutter: the bytes, cut into pieces
// at points the first byte chooses, must never queue a frame over its bound
// nor more bytes than came in.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <queue>
#include <string>
#include <vector>

#include "online/watch_stream.h"

namespace {

// The fields of the controller's stream record that the cutter uses.
struct Stream {
    std::mutex lock;
    std::queue<std::vector<uint8_t>> frames;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> bytes{0};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const size_t piece = size_t(data[0] % 16) + 1;
    Stream s;
    std::string pending;
    for (size_t at = 1; at < size; at += piece) {
        const size_t n = std::min(piece, size - at);
        if (!kxnet::watch::split_frames(s, pending, reinterpret_cast<const char*>(data + at), n)) break;
    }
    std::vector<std::vector<uint8_t>> frames;
    kxnet::watch::take_frames(s, frames);
    size_t total = 0;
    for (const auto& f : frames) {
        if (f.empty() || f.size() > kxnet::watch::max_stream_frame) std::abort();
        total += f.size() + 4;
    }
    if (total > size) std::abort();
    return 0;
}
