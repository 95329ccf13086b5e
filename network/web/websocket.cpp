// The WebSocket's worker: connect through libcurl, handshake, then send,
// receive and keep the connection alive until told to stop.
#include "network/web/websocket.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <poll.h>
#include <random>
#include <sys/random.h>
#include <thread>

#include "network/web/curl_lib.h"
#include "network/web/http.h"

namespace kxnet::http {

// Keys and masks come from the system's random source: a mask a server or a
// proxy on the way could predict would defeat its purpose.
class RandomBytes {
public:
    // The position starts at the pool's end, so the first call fills it; 256 bytes then last for
    // 64 frame masks.
    uint8_t next()
    {
        if (at_ == sizeof pool_) refill();
        return pool_[at_++];
    }

private:
    void refill()
    {
        size_t got = 0;
        while (got < sizeof pool_) {
            // May give fewer bytes than asked, hence the loop. When it fails, random_device fills
            // what is left, so the pool is complete before any byte is handed out.
            const ssize_t n = getrandom(pool_ + got, sizeof pool_ - got, 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (got < sizeof pool_) {
            std::random_device device;
            for (; got < sizeof pool_; ++got) pool_[got] = static_cast<uint8_t>(device());
        }
        at_ = 0;
    }
    uint8_t pool_[256];
    size_t at_ = sizeof pool_;
};

namespace {

using namespace std::chrono_literals;

constexpr int64_t ms_ns = 1000000;
constexpr int64_t ping_every_ns = 15000 * ms_ns;
// Three ping intervals, so a lobby that answers pings has several chances before the connection is
// given up.
constexpr int64_t silence_ns = 45000 * ms_ns;
constexpr int64_t answer_wait_ns = 10000 * ms_ns;

constexpr size_t max_outgoing = 256;
constexpr size_t max_incoming = 4096;
// Bounds the bytes waiting for the owner, since 4096 messages of up to 1 MiB each would otherwise
// come to 4 GiB.
constexpr uint64_t max_incoming_bytes = 16u << 20;
constexpr size_t max_answer_bytes = 16384;
constexpr size_t read_bytes = 16384;


bool has_prefix(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// The value of header `name` (any case) in a handshake answer, or nothing.
bool header_value(const std::string& answer, const std::string& name, std::string& value)
{
    // The search starts at the first line break, which skips the status line, and ends at the
    // empty line that closes the headers.
    size_t line = answer.find("\r\n");
    while (line != std::string::npos && line + 2 < answer.size()) {
        const size_t start = line + 2;
        const size_t end = answer.find("\r\n", start);
        if (end == std::string::npos || end == start) return false;
        const size_t colon = answer.find(':', start);
        // A line without a colon gives npos, which is not below `end`, so it is passed over.
        // Comparing lengths first keeps a longer header name with the same beginning from
        // matching.
        if (colon < end && colon - start == name.size() &&
            std::equal(name.begin(), name.end(), answer.begin() + static_cast<std::ptrdiff_t>(start),
                       [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); })) {
            size_t v = colon + 1, w = end;
            while (v < w && (answer[v] == ' ' || answer[v] == '\t')) ++v;
            while (w > v && (answer[w - 1] == ' ' || answer[w - 1] == '\t')) --w;
            value = answer.substr(v, w - v);
            return true;
        }
        line = end;
    }
    return false;
}

}  // namespace

// What the owner's thread and the worker share. `lock` guards both queues, `incoming_bytes`,
// `state`, `status` and `error`; `stop` is atomic so the worker and libcurl's callback can read it
// without the lock. `url` is set before the worker starts and not changed afterwards.
struct Socket::Impl {
    explicit Impl(const Clock& c) : clock(c) {}
    std::string url;
    const Clock& clock;
    mutable std::mutex lock;
    std::condition_variable wake;
    std::deque<std::pair<std::string, bool>> outgoing;
    std::deque<Message> incoming;
    uint64_t incoming_bytes = 0;
    int32_t state = 0;
    int32_t status = 0;
    std::string error;
    std::atomic<bool> stop{false};
    // The worker counts among the transfers from before it starts until it
    // has let go of its handle, so that the exit can wait for it.
    std::optional<detail::ActiveCount> counted;
    std::thread worker;

    // The worker's own.
    const curl::Api* c = nullptr;
    // Made, used and freed on the worker alone. `fd` is the socket inside it, used only for
    // polling; libcurl closes it with the handle.
    curl::Handle* handle = nullptr;
    int fd = -1;
    std::string buffer;
    FrameReader reader;
    RandomBytes random;

    // Either the owner of this socket or the process-wide cancel ends the work. Only the owner's
    // stop leaves the closing text empty.
    bool quit() const { return stop.load() || cancelled(); }

    void wait_for(short events, std::chrono::milliseconds ms) const
    {
        pollfd p{fd, events, 0};
        poll(&p, 1, static_cast<int>(ms.count()));
    }

    // Sends the whole text or fails. A full socket costs one call and up to 10 ms of waiting, so
    // 2000 calls bound a stalled send to about 20 s.
    bool send_bytes(const std::string& bytes)
    {
        size_t sent = 0;
        for (int calls = 0; sent < bytes.size() && calls < 2000; ++calls) {
            if (quit()) return false;
            size_t n = 0;
            const curl::Code code = c->easy_send(handle, bytes.data() + sent, bytes.size() - sent, &n);
            if (code == curl::again) {
                wait_for(POLLOUT, 10ms);
                continue;
            }
            if (code != curl::ok) return false;
            // libcurl may take only part of the bytes; the next call goes on from there.
            sent += n;
        }
        return sent == bytes.size();
    }

    // Each frame gets a new mask, as the protocol asks of clients.
    bool send_frame(uint8_t opcode, const std::string& payload)
    {
        const uint8_t mask[4] = {random.next(), random.next(), random.next(), random.next()};
        return send_bytes(client_frame(opcode, payload, mask));
    }

    // Reads what has come, waiting up to `first` for the first bytes. False
    // when the peer closed the connection or a read failed.
    bool receive(std::chrono::milliseconds first)
    {
        // A peer cannot make the buffer grow past one largest message and
        // its longest header, plus one read.
        if (buffer.size() >= reader.limit + 14) return true;
        bool waited = false;
        char chunk[read_bytes];
        for (;;) {
            // Never asks for more than fits under the bound. With the 1 MiB limit the bound is
            // 1048590 bytes, so a buffer of 1048000 leaves room for 590.
            const size_t room = std::min<uint64_t>(read_bytes, reader.limit + 14 - buffer.size());
            if (room == 0) return true;
            size_t n = 0;
            // Reads before it waits: libcurl may already hold decrypted TLS bytes, which poll on
            // the socket would not report.
            const curl::Code code = c->easy_recv(handle, chunk, room, &n);
            if (code == curl::again) {
                // Waits at most once per call. Once something has come, the next empty read
                // returns at once, so a frame isn't held back for the rest of `first`.
                if (waited) return true;
                waited = true;
                wait_for(POLLIN, first);
                continue;
            }
            // A successful read of zero bytes means the peer closed. Bytes read earlier in the
            // same call stay in the buffer for the caller.
            if (code != curl::ok || n == 0) return false;
            buffer.append(chunk, n);
            waited = true;
        }
    }

    void deliver(std::string&& payload, bool binary)
    {
        // The lobby's keep-alive answers never reach the owner.
        if (!binary && (payload == "ping" || payload == "pong")) return;
        std::lock_guard<std::mutex> g(lock);
        // With a full queue the new message is dropped and the older ones stay, so a slow owner
        // can't make memory grow without end.
        if (incoming.size() >= max_incoming || incoming_bytes + payload.size() > max_incoming_bytes) return;
        incoming_bytes += payload.size();
        incoming.push_back(Message{std::move(payload), binary});
    }

    // Gives the closing text; empty when the owner stopped it.
    std::string connect_and_serve()
    {
        if (cancelled()) return "quitting";
        c = curl::raw_api();
        if (!c) return "this system's libcurl can't keep a connection of its own";
        // A "wss://" address asks for TLS as much as "https://" does: taking
        // it as plain http would send in the clear what was meant to be
        // private. Other schemes are refused rather than tried as http, so an
        // address from the settings cannot point the connection elsewhere.
        std::string scheme;
        if (has_prefix(url, "https://") || has_prefix(url, "wss://"))
            scheme = "https://";
        else if (has_prefix(url, "http://") || has_prefix(url, "ws://"))
            scheme = "http://";
        else
            return "a bad address for the online service";
        const size_t after = url.find("://") + 3;
        const size_t slash = url.find('/', after);
        const std::string host = url.substr(after, slash == std::string::npos ? std::string::npos : slash - after);
        const std::string path = slash == std::string::npos ? "/" : url.substr(slash);
        // A host with spaces or line breaks would forge handshake headers.
        for (char ch : url)
            if (static_cast<unsigned char>(ch) <= ' ') return "a bad address for the online service";
        if (host.empty()) return "a bad address for the online service";

        handle = c->easy_init();
        if (!handle) return "libcurl couldn't start";
        // Only scheme and host matter to libcurl, which just connects; the path goes into the
        // handshake written below.
        const std::string target = scheme + host + "/";
        c->easy_setopt(handle, curl::opt_url, target.c_str());
        curl::http_only(*c, handle);
        // easy_perform returns once TCP and TLS are up and sends no request. From then on bytes go
        // through easy_send and easy_recv.
        c->easy_setopt(handle, curl::opt_connect_only, 1L);
        // Keeps TLS from settling on HTTP/2, where this Upgrade handshake doesn't exist.
        c->easy_setopt(handle, curl::opt_http_version, curl::http_version_1_1);
        // Keeps libcurl from using signals for its timeouts, which isn't safe with several
        // threads.
        c->easy_setopt(handle, curl::opt_nosignal, 1L);
        c->easy_setopt(handle, curl::opt_connecttimeout_ms, 8000L);
        // libcurl calls the progress callback only with this off; without it neither a stop nor a
        // cancel could break off a connect in progress.
        c->easy_setopt(handle, curl::opt_noprogress, 0L);
        using Progress = int (*)(void*, int64_t, int64_t, int64_t, int64_t);
        const Progress abort_when_told = [](void* p, int64_t, int64_t, int64_t, int64_t) -> int {
            return cancelled() || static_cast<std::atomic<bool>*>(p)->load();
        };
        c->easy_setopt(handle, curl::opt_xferinfofunction, abort_when_told);
        // The callback reads `stop` through this pointer, so Impl must outlive the handle; `run`
        // frees the handle before the destructor's join returns.
        c->easy_setopt(handle, curl::opt_xferinfodata, &stop);
        if (cancelled()) return "quitting";
        const curl::Code code = c->easy_perform(handle);
        // A stop makes easy_perform fail as well, so it is checked first; otherwise closing the
        // socket would be reported as a connection error.
        if (stop.load()) return "";
        if (code != curl::ok) return std::string("couldn't reach the online service (") + c->easy_strerror(code) + ")";
        int socket = -1;  // curl_socket_t, an int on this system
        if (c->easy_getinfo(handle, curl::info_activesocket, &socket) != curl::ok || socket < 0)
            return "couldn't reach the online service";
        fd = socket;

        // Sixteen random bytes give a key of 24 characters, and the server's answer is checked
        // against it.
        uint8_t nonce[16];
        for (uint8_t& b : nonce) b = random.next();
        const std::string key = base64(nonce, sizeof nonce);
        const std::string hello = "GET " + path + " HTTP/1.1\r\nHost: " + host +
                                  "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                                  "\r\nSec-WebSocket-Version: 13\r\nUser-Agent: KXDazura\r\n\r\n";
        if (!send_bytes(hello)) return stop.load() ? "" : "couldn't reach the online service";

        const int64_t asked = clock.now_ns();
        size_t blank = std::string::npos;
        for (;;) {
            // The answer may come in pieces, so the whole buffer is searched after each read.
            // Waits of 200 ms let the loop notice a stop or the 10 s limit soon.
            blank = buffer.find("\r\n\r\n");
            if (blank != std::string::npos || quit() || clock.now_ns() - asked > answer_wait_ns ||
                buffer.size() > max_answer_bytes)
                break;
            if (!receive(200ms)) {
                // The end of the headers may have come in the same call that found the connection
                // closed.
                blank = buffer.find("\r\n\r\n");
                break;
            }
        }
        if (stop.load()) return "";
        if (blank == std::string::npos) return "the lobby didn't answer the WebSocket";
        const std::string answer = buffer.substr(0, blank + 4);
        // In "HTTP/1.1 101 ..." the number starts at offset 9. A shorter answer or another
        // protocol version counts as 0 and is refused.
        const int32_t code101 = answer.size() >= 13 && has_prefix(answer, "HTTP/1.1 ") ? std::atoi(answer.c_str() + 9) : 0;
        {
            // Stored before the check, so the owner can still read a refusal such as 403 after the
            // socket closes.
            std::lock_guard<std::mutex> g(lock);
            status = code101;
        }
        if (code101 != 101) return "the lobby didn't take the WebSocket (" + std::to_string(code101) + ")";
        // A server that did not read our key is no WebSocket server (a proxy
        // or cache answering from elsewhere).
        std::string accept;
        if (!header_value(answer, "Sec-WebSocket-Accept", accept) || accept != accept_for_key(key))
            return "the lobby's WebSocket answer didn't match";
        // Removes the headers only: the server may send its first frames right behind them, and
        // those bytes belong to the frame reader.
        buffer.erase(0, blank + 4);
        // The silence and ping times count from here, before anyone can see
        // the socket open and act on it.
        const int64_t opened = clock.now_ns();
        {
            std::lock_guard<std::mutex> g(lock);
            state = 1;
        }
        return serve(opened);
    }

    // One round sends what is queued, pings if due, checks for silence, then reads for up to about
    // 20 ms and hands out complete frames. That wait is also roughly how long a newly queued
    // message may lie before it is sent.
    std::string serve(int64_t opened)
    {
        std::string closing = "the connection ended";
        int64_t last_ping = opened;
        int64_t last_receive = opened;
        bool ok = true;
        while (ok && !quit()) {
            for (;;) {
                std::pair<std::string, bool> next;
                {
                    // Held only to take one message out, so the owner's calls never wait for a
                    // network send.
                    std::lock_guard<std::mutex> g(lock);
                    if (outgoing.empty()) break;
                    next = std::move(outgoing.front());
                    outgoing.pop_front();
                }
                // Opcode 2 is a binary message, 1 a text.
                if (!send_frame(next.second ? 2 : 1, next.first)) {
                    ok = false;
                    break;
                }
            }
            if (!ok) break;
            const int64_t now = clock.now_ns();
            if (now - last_ping > ping_every_ns) {
                // The keep-alive is a text message "ping", not a protocol ping frame; `deliver`
                // filters out the matching answers.
                if (!send_frame(1, "ping")) break;
                last_ping = now;
            }
            if (now - last_receive > silence_ns) {
                closing = "nothing from the lobby for 45 s";
                break;
            }
            const size_t before = buffer.size();
            const bool alive = receive(20ms);
            // Measured before the reader removes frames. Any byte counts as life, so a large
            // message arriving slowly doesn't trip the silence limit.
            if (buffer.size() > before) last_receive = clock.now_ns();
            bool pong_failed = false;
            // Runs even when the read found the connection closed, so messages that came just
            // before the end still reach the owner.
            const bool end = reader.take(
                buffer, [this](std::string&& p, bool b) { deliver(std::move(p), b); },
                [&](const std::string& payload) {
                    // Opcode 10 is the pong, which must carry the ping's own payload. After one
                    // failed send the remaining pings go unanswered, and the round ends the loop.
                    if (!pong_failed && !send_frame(10, payload)) pong_failed = true;
                });
            if (end) {
                closing = reader.error;
                break;
            }
            ok = alive && !pong_failed;
        }
        if (stop.load()) return "";
        // Opcode 8 tells the peer we are closing. Its result doesn't matter, and after a
        // process-wide cancel send_bytes refuses it at once.
        send_frame(8, "");
        return closing;
    }

    // The worker's whole life. Every way out of connect_and_serve comes through here, so the
    // handle is freed and the count released in one place.
    void run()
    {
        std::string closing = connect_and_serve();
        if (stop.load()) closing.clear();
        {
            std::lock_guard<std::mutex> g(lock);
            // Error and state change under one lock, so an owner that sees state 2 also finds the
            // reason.
            if (state != 2 && error.empty()) error = closing;
            state = 2;
        }
        if (handle) c->easy_cleanup(handle);
        handle = nullptr;
        // Last, after libcurl is done with the handle: once the count drops, an exit waiting on it
        // may go ahead.
        counted.reset();
    }
};

Socket::Socket(const std::string& url, const Clock& clock) : impl_(std::make_unique<Impl>(clock))
{
    impl_->url = url;
    // Counted before the thread exists, so there is no moment when a worker runs uncounted.
    impl_->counted.emplace();
    // The plain pointer stays good because the destructor joins the worker before `impl_` is
    // released.
    impl_->worker = std::thread([impl = impl_.get()] { impl->run(); });
}

Socket::~Socket()
{
    // The worker sees this at its next check or progress report, so the join may wait for a short
    // poll or for libcurl to come back.
    impl_->stop.store(true);
    impl_->wake.notify_all();
    if (impl_->worker.joinable()) impl_->worker.join();
}

void Socket::send(std::string payload, bool binary)
{
    std::lock_guard<std::mutex> g(impl_->lock);
    // Messages queued while still connecting are kept and sent, in order, once the socket opens.
    if (impl_->state == 2 || impl_->outgoing.size() >= max_outgoing) return;
    impl_->outgoing.emplace_back(std::move(payload), binary);
    impl_->wake.notify_all();
}

bool Socket::take(Message& out)
{
    std::lock_guard<std::mutex> g(impl_->lock);
    if (impl_->incoming.empty()) return false;
    out = std::move(impl_->incoming.front());
    impl_->incoming.pop_front();
    // Gives back what `deliver` counted, making room for new messages; the min keeps the unsigned
    // count from wrapping below zero.
    impl_->incoming_bytes -= std::min<uint64_t>(impl_->incoming_bytes, out.text.size());
    return true;
}

int32_t Socket::state() const
{
    std::lock_guard<std::mutex> g(impl_->lock);
    return impl_->state;
}

int32_t Socket::status() const
{
    std::lock_guard<std::mutex> g(impl_->lock);
    return impl_->status;
}

std::string Socket::error() const
{
    std::lock_guard<std::mutex> g(impl_->lock);
    return impl_->error;
}

}  // namespace kxnet::http
