/*
 * Carries the viewer's live stream on its own thread, cutting the body into queued frames as
 * pieces arrive.
 */
#include "online/watch_stream.h"

#include "network/http.h"
#include "online/online.h"

namespace online_detail {

bool split_stream_frames(Online::Stream& stream, std::string& buffer, const char* piece, size_t n)
{
    return kxnet::watch::split_frames(stream, buffer, piece, n);
}

void live_stream_thread(std::shared_ptr<Online::Stream> stream, std::string url)
{
    std::string pending;
    const kxnet::http::Reply r = kxnet::http::stream(
        url, [&](const char* p, size_t n) { return split_stream_frames(*stream, pending, p, n); }, 8000, 15000);
    stream->status.store(r.status);
    // Set last, so that whoever sees done also finds the final status.
    stream->done.store(true);
}

}  // namespace online_detail
