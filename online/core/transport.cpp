// The lobby transport: requests on detached threads that hand their result
// back through shared records, the fire-and-forget goodbyes and the flush at
// exit.
#include "online/core/transport.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "network/web/http.h"
#include "network/web/json.h"
#include "online/core/text.h"

namespace online_detail {

// Atomics are trivially destructible, so a detached request thread still
// running while the process exits never touches a destroyed object here.
std::atomic<int32_t>& pending_posts()
{
    static std::atomic<int32_t> count{0};
    return count;
}

std::atomic<bool>& exiting()
{
    static std::atomic<bool> flag{false};
    return flag;
}

// Request threads from before their start to the end of their body, so that
// the exit can wait for one that has not reached the transfer yet (loading
// the HTTP library registers exit handlers of its own).
std::atomic<int32_t>& request_threads()
{
    static std::atomic<int32_t> count{0};
    return count;
}

std::function<void(online_core::Job&)> post_job(std::string url, std::string body, int32_t timeout_ms)
{
    return [url = std::move(url), body = std::move(body), timeout_ms](online_core::Job& job) {
        const kxnet::http::Reply r = kxnet::http::request("POST", url, body, timeout_ms, 65536);
        job.status = r.status;
        job.body = r.body;
        job.error = r.error;
    };
}

void fetch_thread(std::shared_ptr<online_core::Fetch> f, std::string method, std::string url, std::string body,
                  int32_t timeout_ms, uint64_t limit)
{
    kxnet::http::Reply r = kxnet::http::request(method, url, body, timeout_ms, limit);
    f->status = r.status;
    f->body = std::move(r.body);
    f->error = std::move(r.error);
    f->done.store(true);
}

void job_thread(std::shared_ptr<online_core::Job> job, std::function<void(online_core::Job&)> fn)
{
    if (fn)
        fn(*job);
    job->done.exchange(true);
}

namespace {

void post_and_forget(std::string url, std::string body)
{
    kxnet::http::request("POST", url, body, 5000, 65536);
    pending_posts().fetch_sub(1);
}

}  // namespace

void goodbye(const std::string& url, const std::string& body)
{
    pending_posts().fetch_add(1);
    online_core::spawn([url, body]() mutable { post_and_forget(std::move(url), std::move(body)); },
                       [] { pending_posts().fetch_sub(1); });
}

void player_count_thread(std::string url, std::string body, std::shared_ptr<std::atomic<int32_t>> count,
                         std::shared_ptr<std::atomic<bool>> busy)
{
    const kxnet::http::Reply r = kxnet::http::request("POST", url, body, 5000, 65536);
    if (r.status == 200) {
        kxnet::json::Value v;
        int64_t n = 0;
        if (kxnet::json::parse(r.body, v) && v["players"].kind == 2) {
            const double d = v["players"].number;
            n = d < 0 ? 0 : d > 1000000 ? 1000000 : static_cast<int64_t>(d);
            count->store(static_cast<int32_t>(n));
        }
    }
    busy->store(false);
}

void upload_thread(std::shared_ptr<kxnet::http::Client> client, std::shared_ptr<online_core::Fetch> f, std::string url,
                   std::string body, int32_t timeout_ms)
{
    kxnet::http::Reply r = client->request("POST", url, body, timeout_ms, 4096);
    f->status = r.status;
    f->body = std::move(r.body);
    f->error = std::move(r.error);
    f->done.store(true);
}

bool split_stream_frames(online_core::Stream& s, std::string& buffer, const char* piece, size_t n)
{
    if (s.stop.load())
        return false;
    buffer.append(piece, n);
    size_t at = 0;
    bool go_on = true;
    while (buffer.size() - at >= 4) {
        const auto* b = reinterpret_cast<const uint8_t*>(buffer.data() + at);
        const uint32_t len = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
        if (len > online_core::Stream::frame_max) {
            go_on = false;
            break;
        }
        if (buffer.size() - at - 4 < len)
            break;
        if (len != 0) {
            std::lock_guard<std::mutex> hold(s.lock);
            // Both bounds: a stream of many small frames, or of fewer large
            // ones, cannot queue more than the watcher can hold.
            if (s.frames.size() > online_core::Stream::frames_max || s.bytes + len > online_core::Stream::bytes_max) {
                go_on = false;
                break;
            }
            s.frames.emplace(b + 4, b + 4 + len);
            s.bytes += len;
        }
        at += 4 + static_cast<size_t>(len);
    }
    buffer.erase(0, at);
    return go_on;
}

void live_stream_thread(std::shared_ptr<online_core::Stream> stream, std::string url)
{
    std::string buffer;
    const kxnet::http::Reply r = kxnet::http::stream(
        url, [&](const char* p, size_t n) { return split_stream_frames(*stream, buffer, p, n); }, 8000, 15000);
    stream->status.store(r.status);
    stream->done.store(true);
}

void drop_later(std::shared_ptr<void> last)
{
    if (!last)
        return;
    // A socket's close joins its worker, which talks through the HTTP library:
    // a counted thread. Without one (or at the exit) the close runs here.
    auto held = std::make_shared<std::shared_ptr<void>>(std::move(last));
    online_core::spawn([held] { held->reset(); }, [held] { held->reset(); });
}

}  // namespace online_detail

namespace online_core {

bool take_frame(Stream& s, std::vector<uint8_t>& out)
{
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.frames.empty())
        return false;
    out = std::move(s.frames.front());
    s.frames.pop();
    s.bytes -= out.size();
    return true;
}

bool spawn(std::function<void()> body, const std::function<void()>& failed)
{
    using online_detail::request_threads;
    // Counted before the exit's flag is read; the flush sets that flag before
    // it reads the count, so either this sees the exit or the flush sees
    // this thread and waits for it.
    request_threads().fetch_add(1);
    if (online_detail::exiting().load()) {
        request_threads().fetch_sub(1);
        if (failed)
            failed();
        return false;
    }
    try {
        std::thread([body = std::move(body)]() mutable {
            body();
            // What the body held (a socket whose close joins its worker, say)
            // goes before the thread stops counting.
            body = nullptr;
            request_threads().fetch_sub(1);
        }).detach();
    } catch (const std::system_error&) {
        request_threads().fetch_sub(1);
        online_detail::log("couldn't start a thread for a request");
        if (failed)
            failed();
        return false;
    }
    return true;
}

std::shared_ptr<Fetch> fetch(const std::string& method, const std::string& url, const std::string& body,
                             int32_t timeout_ms, uint64_t limit)
{
    auto f = std::make_shared<Fetch>();
    spawn(
        [f, method, url, body, timeout_ms, limit] { online_detail::fetch_thread(f, method, url, body, timeout_ms, limit); },
        [f] {
            f->error = "couldn't start a thread";
            f->done.store(true);
        });
    return f;
}

std::shared_ptr<Job> start_job(std::function<void(Job&)> fn)
{
    auto j = std::make_shared<Job>();
    spawn([j, fn = std::move(fn)] { online_detail::job_thread(j, fn); },
                            [j] {
                                j->error = "couldn't start a thread";
                                j->done.exchange(true);
                            });
    return j;
}

void flush(int32_t ms)
{
    using namespace std::chrono_literals;
    int32_t waited = 0;
    while (online_detail::pending_posts().load() > 0 && waited < ms) {
        std::this_thread::sleep_for(20ms);
        waited += 20;
    }
    online_detail::exiting().store(true);
    kxnet::http::cancel_all();
    for (int i = 0; i < 120 && (kxnet::http::active() > 0 || online_detail::request_threads().load() > 0); i++)
        std::this_thread::sleep_for(10ms);
}

bool settle_requests(int32_t ms)
{
    using namespace std::chrono_literals;
    for (int32_t waited = 0; online_detail::request_threads().load() > 0; waited += 10) {
        if (waited >= ms)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

}  // namespace online_core
