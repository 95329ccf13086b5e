// The viewer's live stream over HTTPS: one long answer whose body is a
// sequence of frames, each a u32 little-endian length and that many bytes
// (one "KXW1" Reply). The stream thread cuts the body into frames and queues
// them on the record it shares with the main thread (Online::Stream: `lock`,
// `frames`, `stop`, `bytes`); the main thread takes the whole queue at once.
// Bounds keep a hostile or runaway lobby from filling memory: a frame over
// 8 MiB, more than 4096 frames waiting, or more than 64 MiB waiting end the
// transfer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <queue>
#include <string>
#include <utility>
#include <vector>

namespace kxnet::watch {

inline constexpr uint32_t max_stream_frame = 8388608;
inline constexpr size_t max_stream_frames = 4096;
inline constexpr uint64_t max_stream_bytes = 64ull << 20;

// Appends a piece of the body to `buffer` and queues every whole frame in it
// (a zero length carries nothing); the bytes used leave the buffer. False
// ends the transfer: a stop was asked for, or a bound was passed.
template <class Stream>
bool split_frames(Stream& stream, std::string& buffer, const char* piece, size_t n)
{
    if (stream.stop.load()) return false;
    buffer.append(piece, n);
    size_t at = 0;
    bool go_on = true;
    while (buffer.size() - at >= 4) {
        uint32_t len = 0;
        for (int i = 0; i < 4; ++i) len |= uint32_t(uint8_t(buffer[at + size_t(i)])) << (8 * i);
        if (len > max_stream_frame) {
            go_on = false;
            break;
        }
        if (buffer.size() - at - 4 < len) break;
        at += 4;
        if (len == 0) continue;
        const auto* p = reinterpret_cast<const uint8_t*>(buffer.data() + at);
        {
            std::lock_guard<std::mutex> hold(stream.lock);
            if (stream.frames.size() > max_stream_frames || stream.bytes.load() + len > max_stream_bytes) {
                go_on = false;
                break;
            }
            stream.frames.emplace(p, p + len);
            stream.bytes.fetch_add(len);
        }
        at += len;
    }
    buffer.erase(0, at);
    return go_on;
}

// Moves every queued frame into `out` (oldest first) and frees their bytes
// from the queue's count; returns how many were taken.
template <class Stream>
size_t take_frames(Stream& stream, std::vector<std::vector<uint8_t>>& out)
{
    std::queue<std::vector<uint8_t>> taken;
    {
        std::lock_guard<std::mutex> hold(stream.lock);
        std::swap(taken, stream.frames);
        stream.bytes.store(0);
    }
    const size_t n = taken.size();
    for (; !taken.empty(); taken.pop()) out.push_back(std::move(taken.front()));
    return n;
}

}  // namespace kxnet::watch
