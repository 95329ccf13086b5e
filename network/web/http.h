// HTTP(S) requests to the lobby service over libcurl loaded at run time:
// one-shot requests with a size-limited answer, requests on a kept connection
// and long downloads streamed to a callback. Every call blocks its thread;
// callers run them on threads of their own. A process-wide cancel flag stops
// every transfer at once at shut-down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kxnet::http {

struct Reply {
    int32_t status = 0;  // 0 when no answer was read
    std::string body;    // possibly cut off when over the limit
    std::string error;   // empty when the transfer got through
};

// The texts a failed call answers with.
inline constexpr const char* quitting_text = "quitting";
inline constexpr const char* no_curl_text = "this system has no libcurl (install it, e.g. the libcurl4 package)";
inline constexpr const char* curl_start_text = "libcurl couldn't start";

// Sends one request on a connection of its own. "GET" sends no body; any
// other method sends `body` (empty included). An answer longer than `limit`
// fails as a transport error; one of exactly `limit` bytes is kept.
Reply request(const std::string& method, const std::string& url, const std::string& body, int32_t timeout_ms,
              uint64_t limit);

// A kept libcurl handle, so a series of requests to one server reuses one
// connection. One request at a time.
class Client {
public:
    Client() = default;
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    Reply request(const std::string& method, const std::string& url, const std::string& body, int32_t timeout_ms,
                  uint64_t limit);

private:
    void* handle_ = nullptr;
};

// A GET whose body goes piece by piece to `piece` (false stops it). Ends when
// the answer ends, the callback stops it, less than a byte a second comes for
// the idle time, or the cancel flag is set. The reply's body stays empty.
Reply stream(const std::string& url, const std::function<bool(const char*, size_t)>& piece,
             int32_t connect_timeout_ms, int32_t idle_timeout_ms);

// Stops every transfer at libcurl's next progress report and makes every later
// request answer "quitting". Cannot be undone.
void cancel_all();
bool cancelled();
// Requests, streams and WebSocket workers running now.
int32_t active();
// Loads and starts libcurl now, on this thread, if it is not yet. Starting it
// registers exit handlers of its own, so a process that makes requests on
// other threads loads it before them: a thread still loading it when the
// process exits would race those handlers.
void preload();
// libcurl's transfer-information callback: non-zero aborts the transfer.
int progress(void* data, int64_t, int64_t, int64_t, int64_t);

namespace detail {
// Counts a running transfer for `active` for as long as it lives.
struct ActiveCount {
    ActiveCount();
    ~ActiveCount();
    ActiveCount(const ActiveCount&) = delete;
    ActiveCount& operator=(const ActiveCount&) = delete;
};
}  // namespace detail

}  // namespace kxnet::http
