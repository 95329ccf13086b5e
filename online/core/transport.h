// The lobby transport every online area shares: requests on detached threads
// that hand their result back through records shared by shared pointers
// (their done flag stored last and read first), the counts of those threads,
// the goodbyes that must outlive a stop and the flush at exit.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <vector>

namespace kxnet::http {
class Client;
}

namespace online_core {

// One request's result. The thread writes everything, then stores `done`.
struct Fetch {
    std::atomic<bool> done{false};
    int32_t status = 0;
    std::string body;
    std::string error;
};

// The one lobby job. Written by its thread, published by `done` (stored
// last); the relay job also fills the relay answer.
struct Job {
    std::atomic<bool> done{false};
    int status = 0;          // 0 when nothing answered
    std::string body;
    std::string error;       // empty on success
    std::string stun;        // relay job: the STUN server's address text
    std::string turn;        // relay job: the TURN relay's address text
    std::string user;        // relay job: TURN user
    std::string credential;  // relay job: TURN password
    std::string country;     // relay job: this side's country as the lobby sees it
};

// The watcher's live frame stream, shared with its thread.
struct Stream {
    std::mutex lock;                      // guards frames
    std::queue<std::vector<uint8_t>> frames;  // oldest first
    std::atomic<bool> stop{false};        // set by the watching side
    std::atomic<bool> done{false};        // set by the stream thread at its end
    std::atomic<int32_t> status{0};       // the stream answer's HTTP status (0 none)
    uint64_t bytes = 0;                   // guarded by lock: bytes of the frames queued now

    // The live stream's bounds: a longer frame, more frames waiting, or more
    // bytes waiting end the stream.
    static constexpr uint32_t frame_max = 0x800000;
    static constexpr size_t frames_max = 4096;
    static constexpr uint64_t bytes_max = 64ull << 20;
};

// Takes the oldest frame of a live stream (keeps `bytes` in step).
bool take_frame(Stream& s, std::vector<uint8_t>& out);

// Starts `body` on a detached thread, counted among the request threads from
// before the thread exists until its body has returned and let go of what it
// held, so that the exit can wait for every thread that may touch the HTTP
// library. Once the exit has begun, or when the system will not start a
// thread, `failed` runs instead (here) and the answer is false.
bool spawn(std::function<void()> body, const std::function<void()>& failed = {});
// A request on a detached thread; its record is done once answered (or at
// once with an error when no thread could be started).
std::shared_ptr<Fetch> fetch(const std::string& method, const std::string& url, const std::string& body,
                             int32_t timeout_ms, uint64_t limit);
// Runs `fn` on a detached thread with a fresh job, which it returns.
std::shared_ptr<Job> start_job(std::function<void(Job&)> fn);
// Waits up to `ms` for the pending goodbyes, then cancels every transfer for
// good and waits a little for the running ones.
void flush(int32_t ms);
// Waits up to `ms` for the lobby requests under way to end, cancelling
// none; true once none is left. For tests, which end without the exit's
// flush.
bool settle_requests(int32_t ms);

}  // namespace online_core

namespace online_detail {

// A POST job body for start_job: the reply's status, body and error land in
// the job.
std::function<void(online_core::Job&)> post_job(std::string url, std::string body, int32_t timeout_ms);
// A POST that outlives the activity, counted among the pending posts.
void goodbye(const std::string& url, const std::string& body);

// The process-wide transport state.
std::atomic<int32_t>& pending_posts();
std::atomic<bool>& exiting();
std::atomic<int32_t>& request_threads();

// The frame splitter of a live stream: a 32-bit little-endian length, then
// that many bytes. False ends the stream.
bool split_stream_frames(online_core::Stream& stream, std::string& buffer, const char* piece, size_t n);

// Thread bodies (each runs detached).
void fetch_thread(std::shared_ptr<online_core::Fetch> f, std::string method, std::string url, std::string body,
                  int32_t timeout_ms, uint64_t limit);
void job_thread(std::shared_ptr<online_core::Job> job, std::function<void(online_core::Job&)> fn);
void player_count_thread(std::string url, std::string body, std::shared_ptr<std::atomic<int32_t>> count,
                         std::shared_ptr<std::atomic<bool>> busy);
void upload_thread(std::shared_ptr<kxnet::http::Client> client, std::shared_ptr<online_core::Fetch> f,
                   std::string url, std::string body, int32_t timeout_ms);
void live_stream_thread(std::shared_ptr<online_core::Stream> stream, std::string url);
// Hands the last reference of something whose destruction may block to a
// short detached thread.
void drop_later(std::shared_ptr<void> last);

}  // namespace online_detail
