#include "network/web/http.h"

#include <algorithm>
#include <atomic>

#include "network/web/curl_lib.h"

namespace kxnet::http {

namespace {

// Process-wide by purpose: one shut-down stops every transfer of the process.
std::atomic<uint8_t> cancel_flag{0};
std::atomic<int32_t> active_count{0};

struct Sink {
    std::string* body;
    uint64_t limit;
};

size_t write_body(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    // Refusing the piece (0) makes libcurl end the transfer with a write error.
    if (sink->body->size() + n > sink->limit) return 0;
    sink->body->append(data, n);
    return n;
}

size_t write_stream(char* data, size_t size, size_t count, void* user)
{
    auto* piece = static_cast<const std::function<bool(const char*, size_t)>*>(user);
    const size_t n = size * count;
    return (*piece)(data, n) ? n : 0;
}

struct HeaderList {
    const curl::Api& c;
    curl::Slist* list = nullptr;
    ~HeaderList()
    {
        if (list) c.slist_free_all(list);
    }
};

std::string failed(const curl::Api& c, const char* lead, curl::Code code)
{
    return std::string(lead) + c.easy_strerror(code) + ")";
}

// Everything a one-shot and a kept-handle request set alike. The method is
// set in full every time, so nothing of an earlier request on a kept handle
// survives: a GET after a PUT must not go out as PUT.
Reply perform(const curl::Api& c, curl::Handle* h, const std::string& method, const std::string& url,
              const std::string& body, int32_t timeout_ms, uint64_t limit)
{
    Reply reply;
    HeaderList headers{c};
    headers.list = c.slist_append(nullptr, "Content-Type: application/json");
    Sink sink{&reply.body, limit};
    c.easy_setopt(h, curl::opt_url, url.c_str());
    curl::http_only(c, h);
    c.easy_setopt(h, curl::opt_nosignal, 1L);
    c.easy_setopt(h, curl::opt_timeout_ms, static_cast<long>(timeout_ms));
    c.easy_setopt(h, curl::opt_connecttimeout_ms, static_cast<long>(std::min<int32_t>(timeout_ms, 8000)));
    c.easy_setopt(h, curl::opt_useragent, "KXDazura");
    c.easy_setopt(h, curl::opt_httpheader, headers.list);
    c.easy_setopt(h, curl::opt_writefunction, &write_body);
    c.easy_setopt(h, curl::opt_writedata, &sink);
    c.easy_setopt(h, curl::opt_noprogress, 0L);
    c.easy_setopt(h, curl::opt_xferinfofunction, &progress);
    if (method == "GET") {
        c.easy_setopt(h, curl::opt_customrequest, static_cast<const char*>(nullptr));
        c.easy_setopt(h, curl::opt_httpget, 1L);
    } else {
        c.easy_setopt(h, curl::opt_postfields, body.data());
        c.easy_setopt(h, curl::opt_postfieldsize, static_cast<long>(body.size()));
        c.easy_setopt(h, curl::opt_customrequest, method == "POST" ? nullptr : method.c_str());
    }
    const curl::Code code = c.easy_perform(h);
    if (code != curl::ok) {
        reply.error = failed(c, "couldn't reach the online service (", code);
    } else {
        long status = 0;
        c.easy_getinfo(h, curl::info_response_code, &status);
        reply.status = static_cast<int32_t>(status);
    }
    // A kept handle must not point at the list freed below.
    c.easy_setopt(h, curl::opt_httpheader, static_cast<curl::Slist*>(nullptr));
    return reply;
}

}  // namespace

namespace detail {
ActiveCount::ActiveCount() { active_count.fetch_add(1); }
ActiveCount::~ActiveCount() { active_count.fetch_sub(1); }
}  // namespace detail

void cancel_all() { cancel_flag.store(1); }
bool cancelled() { return cancel_flag.load() != 0; }
int32_t active() { return active_count.load(); }
void preload() { (void)curl::api(); }

int progress(void*, int64_t, int64_t, int64_t, int64_t) { return cancel_flag.load(); }

namespace {

// What every transfer does around its own options: nothing once the process
// is quitting, counted while it runs, and a handle: the caller's kept one
// (made on first use and left open) or a one-shot one closed afterwards.
Reply with_handle(curl::Handle** kept, const std::function<Reply(const curl::Api&, curl::Handle*)>& go)
{
    Reply reply;
    // Counted before the cancel is read: `cancel_all` is set before the exit
    // reads the count, so either this transfer sees the cancel or the exit
    // sees the transfer and waits for it.
    detail::ActiveCount counted;
    if (cancelled()) {
        reply.error = quitting_text;
        return reply;
    }
    const curl::Api* c = curl::api();
    if (!c) {
        reply.error = no_curl_text;
        return reply;
    }
    curl::Handle* h = kept ? *kept : nullptr;
    if (!h) h = c->easy_init();
    if (kept) *kept = h;
    if (!h) {
        reply.error = curl_start_text;
        return reply;
    }
    reply = go(*c, h);
    if (!kept) c->easy_cleanup(h);
    return reply;
}

}  // namespace

Reply request(const std::string& method, const std::string& url, const std::string& body, int32_t timeout_ms,
              uint64_t limit)
{
    return with_handle(nullptr, [&](const curl::Api& c, curl::Handle* h) {
        return perform(c, h, method, url, body, timeout_ms, limit);
    });
}

Client::~Client()
{
    if (handle_)
        if (const curl::Api* c = curl::api()) c->easy_cleanup(handle_);
}

Reply Client::request(const std::string& method, const std::string& url, const std::string& body,
                      int32_t timeout_ms, uint64_t limit)
{
    return with_handle(&handle_, [&](const curl::Api& c, curl::Handle* h) {
        return perform(c, h, method, url, body, timeout_ms, limit);
    });
}

Reply stream(const std::string& url, const std::function<bool(const char*, size_t)>& piece,
             int32_t connect_timeout_ms, int32_t idle_timeout_ms)
{
    return with_handle(nullptr, [&](const curl::Api& c, curl::Handle* h) {
        Reply reply;
        // libcurl measures stalls in whole seconds; below two it waits one.
        long idle_s = idle_timeout_ms / 1000;
        if (idle_s < 2) idle_s = 1;
        c.easy_setopt(h, curl::opt_url, url.c_str());
        curl::http_only(c, h);
        c.easy_setopt(h, curl::opt_nosignal, 1L);
        c.easy_setopt(h, curl::opt_connecttimeout_ms, static_cast<long>(connect_timeout_ms));
        c.easy_setopt(h, curl::opt_low_speed_limit, 1L);
        c.easy_setopt(h, curl::opt_low_speed_time, idle_s);
        c.easy_setopt(h, curl::opt_useragent, "KXDazura");
        c.easy_setopt(h, curl::opt_writefunction, &write_stream);
        c.easy_setopt(h, curl::opt_writedata, &piece);
        c.easy_setopt(h, curl::opt_noprogress, 0L);
        c.easy_setopt(h, curl::opt_xferinfofunction, &progress);
        c.easy_setopt(h, curl::opt_httpget, 1L);
        const curl::Code code = c.easy_perform(h);
        long status = 0;
        c.easy_getinfo(h, curl::info_response_code, &status);
        reply.status = static_cast<int32_t>(status);
        if (code != curl::ok) reply.error = failed(c, "the stream ended (", code);
        return reply;
    });
}

}  // namespace kxnet::http
