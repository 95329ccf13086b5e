// The lobby transport: requests on detached threads that hand their result
// back through shared records, the fire-and-forget goodbyes and the flush at
// exit, the reading of a failed lobby answer, and the small formatters and
// checks the request builders share.
#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "network/json.h"
#include "online/online.h"

namespace online_detail {

// Atomics are trivially destructible, so a detached request thread still
// running while the process exits never touches a destroyed object here.
std::atomic<int32_t>& pending_posts()
{
    // Raised before the thread that posts is started and lowered once the post has ended, so
    // flush() cannot read zero while a goodbye is still on its way to its thread.
    static std::atomic<int32_t> count{0};
    return count;
}

std::atomic<bool>& exiting()
{
    // Set by flush() when its wait for goodbyes is over. A goodbye thread still waiting for a
    // job's answer polls it and gives up.
    static std::atomic<bool> flag{false};
    return flag;
}

// Request threads from their start to the end of their body, so that the
// exit can wait for one that has not reached the transfer yet (loading the
// HTTP library registers exit handlers of its own).
std::atomic<int32_t>& request_threads()
{
    // Counts what detached() starts. Threads made directly with std::thread, as in drop_later(),
    // are not in it, so waiting for zero does not cover them.
    static std::atomic<int32_t> count{0};
    return count;
}

namespace {

// Compared by hand because the <cctype> tests depend on the locale and are undefined for negative
// char values, which the bytes of UTF-8 text can be.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_word(char c)
{
    return is_hex(c) || (c >= 'g' && c <= 'z') || (c >= 'G' && c <= 'Z') || c == '_';
}

// A dotted IPv4 address at `i` (at a boundary): four groups of 1 to 3 digits.
// Returns the end of the address and the start of its last group, or npos.
size_t ipv4_at(const std::string& t, size_t i, size_t& last_group)
{
    size_t p = i;
    for (int g = 0; g < 4; g++) {
        if (g > 0) {
            if (p >= t.size() || t[p] != '.')
                return std::string::npos;
            p++;
        }
        const size_t start = p;
        // The limit is four, not three, so that a fourth digit is taken in and the length test
        // below refuses "1234" instead of reading "123" out of it.
        while (p < t.size() && is_digit(t[p]) && p - start < 4)
            p++;
        if (p == start || p - start > 3)
            return std::string::npos;
        if (g == 3)
            last_group = start;
    }
    if (p < t.size() && (is_digit(t[p]) || t[p] == '.'))
        return std::string::npos;
    return p;
}

// An unbracketed IPv6 address at `i` (at a boundary): the longest run of hex
// digits, colons and full stops that the system reads as an IPv6 address and
// that holds at least two colons. Returns its end, or npos.
size_t ipv6_at(const std::string& t, size_t i)
{
    size_t p = i;
    while (p < t.size() && (is_hex(t[p]) || t[p] == ':' || t[p] == '.') && p - i < 64)
        p++;
    // A run that goes straight on into a word is part of that word, not an address.
    if (p < t.size() && is_word(t[p]))
        return std::string::npos;
    // A sentence may end right after the address.
    while (p > i && (t[p - 1] == '.' || (t[p - 1] == ':' && (p - i < 2 || t[p - 2] != ':'))))
        p--;
    const std::string run = t.substr(i, p - i);
    size_t colons = 0;
    for (char c : run)
        colons += c == ':';
    if (colons < 2)
        return std::string::npos;
    // The system's parser has the last word: a time such as "12:34:56" has two colons and gets
    // this far, but is neither eight groups nor shortened with "::".
    in6_addr a;
    if (inet_pton(AF_INET6, run.c_str(), &a) != 1)
        return std::string::npos;
    return p;
}

// The text of an address up to, not including, its second colon.
std::string before_second_colon(const std::string& s)
{
    // "2001:db8::1" gives "2001:db8". "::1" gives ":", which the caller's ":..." turns into
    // "::...".
    const size_t first = s.find(':');
    if (first == std::string::npos)
        return s;
    const size_t second = s.find(':', first + 1);
    return second == std::string::npos ? s : s.substr(0, second);
}

}  // namespace

std::string mask_address(const std::string& t)
{
    std::string out;
    out.reserve(t.size());
    size_t i = 0;
    while (i < t.size()) {
        const char c = t[i];
        const char before = i > 0 ? t[i - 1] : '\0';
        if (c == '[') {
            const size_t close = t.find(']', i + 1);
            // Three characters is the length of "::1". With the character test below, this leaves
            // ordinary bracketed words in the text as they are.
            bool ok = close != std::string::npos && close - i - 1 >= 3;
            for (size_t k = i + 1; ok && k < close; k++)
                ok = is_hex(t[k]) || t[k] == ':' || t[k] == '.';
            if (ok) {
                const size_t first = t.find(':', i + 1);
                // The search may run past the bracket and find the colon of a port, so `second`
                // counts only when it lies before `close`. "[2001:db8::1]:7000" becomes
                // "[2001:db8:...]:7000".
                const size_t second = first < close ? t.find(':', first + 1) : std::string::npos;
                if (second < close)
                    out.append(t, i, second - i);
                else
                    out += '[';
                out += ":...]";
                i = close + 1;
                continue;
            }
        }
        // Without the boundary, a run that ipv6_at() has refused would be tried again from its
        // middle, and the tail of a word could pass for an address.
        const bool boundary = i == 0 || !(is_word(before) || before == '.' || before == ':');
        if (boundary && (is_hex(c) || c == ':')) {
            const size_t end6 = ipv6_at(t, i);
            if (end6 != std::string::npos) {
                out += before_second_colon(t.substr(i, end6 - i));
                out += ":...";
                i = end6;
                continue;
            }
        }
        if (is_digit(c) && (i == 0 || !(is_digit(before) || before == '.'))) {
            size_t last_group = 0;
            const size_t end4 = ipv4_at(t, i, last_group);
            if (end4 != std::string::npos) {
                out.append(t, i, last_group - i);
                out += 'x';
                i = end4;
                continue;
            }
        }
        out += c;
        i++;
    }
    return out;
}

std::string mask_endpoint(const std::string& e)
{
    if (e.empty())
        return "none";
    if (e[0] == '[') {
        const size_t close = e.find(']');
        return e.substr(0, 10) + "...]" + (close == std::string::npos ? e : e.substr(close + 1));
    }
    const size_t dot = e.rfind('.');
    const size_t colon = e.rfind(':');
    if (dot != std::string::npos && colon != std::string::npos && colon > dot)
        return e.substr(0, dot + 1) + "x" + e.substr(colon);
    // An unbracketed IPv6 address (no port can be told apart) is masked as
    // the log masks one; anything else stays.
    if (std::count(e.begin(), e.end(), ':') >= 2)
        return mask_address(e);
    return e;
}

std::string mask_list(const std::vector<std::string>& list)
{
    if (list.empty())
        return "none";
    std::string out;
    for (size_t i = 0; i < list.size(); i++) {
        if (i)
            out += ", ";
        out += mask_endpoint(list[i]);
    }
    return out;
}

// Taken from the monotonic clock, so setting the system time does not move it. Only the difference
// between two readings means anything.
double steady_ms()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Masking happens here, so callers may pass addresses as they are. Text masked before passes
// through unchanged, since the "x" in "10.0.0.x" no longer reads as a group of digits.
void log(const std::string& text)
{
    // One write per line, so lines from request threads do not interleave.
    const std::string line = "online: " + mask_address(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string hex(uint64_t v)
{
    // Sixteen digits and the closing zero. Short values are padded, so 255 gives
    // "00000000000000ff"; as text it keeps all 64 bits, which a JSON number read into a double
    // would not.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016" PRIx64, v);
    return buf;
}

bool lobby_key(const std::string& text, size_t n, uint64_t)
{
    // With `n` zero, a length from 1 to 64 will do; otherwise the length must be exactly `n`.
    if (text.empty() || text.size() > 64)
        return false;
    if (n != 0 && text.size() != n)
        return false;
    for (char c : text)
        if (!is_hex(c))
            return false;
    return true;
}

bool lobby_room_code(const std::string& text)
{
    // A code that clean_code() would change is refused, not repaired.
    return text.size() == 6 && online_menu::clean_code(text) == text;
}

bool session_token(const std::string& text, uint64_t& out)
{
    // The prefix is skipped only when something follows it. A bare "0x" is read from its start and
    // fails at the "x".
    size_t i = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 2 : 0;
    // Sixteen hex digits fill the 64 bits exactly, so the shift below never pushes a digit out.
    // Leading zeros count towards the sixteen.
    if (i == text.size() || text.size() - i > 16)
        return false;
    uint64_t v = 0;
    for (; i < text.size(); i++) {
        const char c = text[i];
        if (!is_hex(c))
            return false;
        // Setting bit 0x20 turns a capital into its small letter, so "1F" goes 1, then 1 * 16 + 15
        // = 31.
        v = v << 4 | uint64_t(is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    out = v;
    // Zero is refused as a token, but `out` has been written by then, so callers must go by the
    // result.
    return v != 0;
}

std::function<void(Online::Job&)> post_job(std::string url, std::string body, int32_t timeout_ms)
{
    // Runs on the job's thread with its own copies of the address and body. It fills the record
    // but leaves `done` to job_thread(), which sets it after this returns.
    return [url = std::move(url), body = std::move(body), timeout_ms](Online::Job& job) {
        const kxnet::http::Reply r = kxnet::http::request("POST", url, body, timeout_ms, 65536);
        job.status = r.status;
        job.body = r.body;
        job.error = r.error;
    };
}

bool lobby_local(const std::string& url)
{
    constexpr std::string_view scheme = "http://";
    if (url.compare(0, scheme.size(), scheme) != 0)
        return false;
    // The authority runs to the first slash, question mark or hash; a user
    // part ("127.0.0.1:x@elsewhere") names another machine, so only a bare
    // host with an optional port counts.
    const size_t start = scheme.size();
    size_t end = url.find_first_of("/?#", start);
    if (end == std::string::npos)
        end = url.size();
    const std::string authority = url.substr(start, end - start);
    std::string host = authority, port;
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos)
            return false;
        // The host keeps its brackets to match "[::1]" below: "[::1]:8080" splits into "[::1]" and
        // "8080".
        host = authority.substr(0, close + 1);
        const std::string rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':')
                return false;
            port = rest.substr(1);
            if (port.empty())
                return false;
        }
    } else {
        const size_t colon = authority.find(':');
        if (colon != std::string::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
            if (port.empty())
                return false;
        }
    }
    if (host != "127.0.0.1" && host != "localhost" && host != "[::1]")
        return false;
    int32_t p = 0;
    // Only the validity of the port matters here; the number itself is dropped.
    return port.empty() || parse_port(port, p);
}

bool parse_port(const std::string& text, int32_t& out)
{
    // Five digits at most keep the sum below 100000, so it cannot overflow. `out` is left alone on
    // every failure.
    if (text.empty() || text.size() > 5)
        return false;
    int32_t v = 0;
    for (char c : text) {
        if (!is_digit(c))
            return false;
        v = v * 10 + (c - '0');
    }
    if (v < 1 || v > 65535)
        return false;
    out = v;
    return true;
}

bool json_int(const kxnet::json::Value& v, int64_t lo, int64_t hi, int64_t& out)
{
    if (v.kind != 2 || !std::isfinite(v.number))
        return false;
    // Fractions are cut towards zero, so 3.9 counts as 3 and -0.5 passes a lower bound of 0. The
    // range is tested before the cast because casting a double that does not fit is undefined.
    const double t = std::trunc(v.number);
    if (t < static_cast<double>(lo) || t > static_cast<double>(hi))
        return false;
    out = static_cast<int64_t>(t);
    return true;
}

tr::line lobby_answer(const kxnet::http::Reply& reply, const std::string& code, const std::string& version)
{
    // Status 0 stands for no answer from the lobby at all, so there is no body to read.
    if (reply.status == 0)
        return tr::line(tr::ONLINE_DOWN);
    kxnet::json::Value v;
    kxnet::json::parse(reply.body, v);  // a cut-off body still gives what came before the fault
    const kxnet::json::Value& e = v["error"];
    const std::string error = e.kind == 3 ? e.text : std::string();
    const tr::line code_line = tr::line::plain(code);
    if (error == "no_room")
        return tr::line(tr::LOBBY_NO_ROOM, {{"code", code_line}});
    if (error == "full")
        return tr::line(tr::LOBBY_ROOM_FULL, {{"code", code_line}});
    if (error == "rom")
        return tr::line(tr::LOBBY_HOST_OTHER_ROM);
    if (error == "game")
        return tr::line(tr::LOBBY_OTHER_GAME);
    if (error == "busy")
        return tr::line(tr::LOBBY_BUSY);
    if (error == "version") {
        const kxnet::json::Value& h = v["host_version"];
        const std::string theirs = h.kind == 3 ? h.text : std::string();
        // The shared wording for two differing versions comes first. Only when it has nothing to
        // say is the host's version shown as text below.
        tr::line apart = version_mismatch_line(theirs, version);
        if (!apart.empty())
            return apart;
        std::string shown;
        // The host's version arrives from outside, so only 40 characters of a plain set reach the
        // screen: "1.2 beta!" is shown as "1.2beta".
        for (char c : theirs) {
            if (shown.size() == 40)
                break;
            if (is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' ||
                c == '.' || c == '_')
                shown += c;
        }
        if (!shown.empty())
            return tr::line(tr::LOBBY_HOST_VERSION,
                            {{"theirs", tr::line::plain(shown)}, {"mine", tr::line::plain(version)}});
        return tr::line(tr::LOBBY_HOST_OTHER_VERSION, {{"mine", tr::line::plain(version)}});
    }
    // Error names not handled above and bodies without a readable error end here, with the HTTP
    // status as the only detail.
    return tr::line(tr::LOBBY_PROBLEM, {{"status", tr::line::plain(std::to_string(reply.status))}});
}

void fetch_thread(std::shared_ptr<Online::Fetch> f, std::string method, std::string url, std::string body,
                  int32_t timeout_ms, uint64_t limit)
{
    kxnet::http::Reply r = kxnet::http::request(method, url, body, timeout_ms, limit);
    f->status = r.status;
    f->body = std::move(r.body);
    f->error = std::move(r.error);
    // Stored last: the other fields are not atomic, and this store is what publishes them. A
    // reader must see `done` before it touches them.
    f->done.store(true);
}

void job_thread(std::shared_ptr<Online::Job> job, std::function<void(Online::Job&)> fn)
{
    // An empty function still leads to `done`, so whoever polls the job is not left waiting.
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

// Starts `body` on a detached thread; when the system will not start one,
// runs `failed` instead (on this thread).
template <class Fn>
void detached(Fn&& fn, const std::function<void()>& failed)
{
    // Counted before the thread exists; counting inside it would let flush() or settle_requests()
    // read zero just before it starts.
    request_threads().fetch_add(1);
    try {
        std::thread([body = std::forward<Fn>(fn)]() mutable {
            body();
            request_threads().fetch_sub(1);
        }).detach();
    } catch (const std::system_error&) {
        // The thread never ran, so its own decrement will not happen and the count is taken back
        // here.
        request_threads().fetch_sub(1);
        log("couldn't start a thread for a request");
        if (failed)
            failed();
    }
}

}  // namespace

void goodbye(const std::string& url, const std::string& body)
{
    // Paired with exactly one decrement: in post_and_forget() after the request, or in the second
    // function when no thread could be started.
    pending_posts().fetch_add(1);
    detached([url, body]() mutable { post_and_forget(std::move(url), std::move(body)); },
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
            // Held to 0 to 1000000 before the cast, so 2500000 is stored as 1000000. On a failed
            // request the old count stays.
            n = d < 0 ? 0 : d > 1000000 ? 1000000 : static_cast<int64_t>(d);
            count->store(static_cast<int32_t>(n));
        }
    }
    // Cleared whatever the outcome; otherwise one failed request would leave the flag up for good.
    busy->store(false);
}

void upload_thread(std::shared_ptr<kxnet::http::Client> client, std::shared_ptr<Online::Fetch> f, std::string url,
                   std::string body, int32_t timeout_ms)
{
    // The thread's own share of the client keeps it alive until the request returns, even if the
    // starter has dropped its share.
    kxnet::http::Reply r = client->request("POST", url, body, timeout_ms, 4096);
    f->status = r.status;
    f->body = std::move(r.body);
    f->error = std::move(r.error);
    f->done.store(true);
}

// Each frame is a four-byte length, lowest byte first, and then its payload. Pieces may cut a
// frame anywhere: 3 0 0 0 "ab" only waits in `buffer`, and "c" in the next piece completes the
// frame "abc". A false result asks for the stream to end.
bool split_stream_frames(Online::Stream& s, std::string& buffer, const char* piece, size_t n)
{
    if (s.stop.load())
        return false;
    buffer.append(piece, n);
    size_t at = 0;
    bool go_on = true;
    while (buffer.size() - at >= 4) {
        const auto* b = reinterpret_cast<const uint8_t*>(buffer.data() + at);
        const uint32_t len = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
        // Tested before waiting for the payload; otherwise a huge length would make `buffer` grow
        // while the frame never completes.
        if (len > Online::stream_frame_max) {
            go_on = false;
            break;
        }
        if (buffer.size() - at - 4 < len)
            break;
        // An empty frame is not queued, but its four length bytes are still consumed below.
        if (len != 0) {
            std::lock_guard<std::mutex> hold(s.lock);
            // Both bounds: a stream of many small frames, or of fewer large
            // ones, cannot queue more than the watcher can hold.
            if (s.frames.size() > Online::stream_frames_max || s.bytes + len > Online::stream_bytes_max) {
                go_on = false;
                break;
            }
            s.frames.emplace(b + 4, b + 4 + len);
            // `bytes` is the sum of the queued payloads; take_frame() subtracts the same amount
            // under the same lock.
            s.bytes += len;
        }
        at += 4 + static_cast<size_t>(len);
    }
    // Removes all the frames handled in one go and keeps an unfinished one for the next piece.
    buffer.erase(0, at);
    return go_on;
}

void live_stream_thread(std::shared_ptr<Online::Stream> stream, std::string url)
{
    // Carries the unfinished frame from one callback to the next, so it must outlive the whole
    // stream call.
    std::string buffer;
    const kxnet::http::Reply r = kxnet::http::stream(
        url, [&](const char* p, size_t n) { return split_stream_frames(*stream, buffer, p, n); }, 8000, 15000);
    stream->status.store(r.status);
    stream->done.store(true);
}

void drop_later(std::shared_ptr<void> last)
{
    // Dropping the last reference runs the destructor, which may block, so a thread does it. That
    // thread is in neither counter, and flush() does not wait for it.
    if (!last)
        return;
    try {
        std::thread([held = std::move(last)]() mutable { held.reset(); }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the close then runs here.
    }
}

}  // namespace online_detail

bool Online::take_frame(Stream& s, std::vector<uint8_t>& out)
{
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.frames.empty())
        return false;
    out = std::move(s.frames.front());
    s.frames.pop();
    // The size is read from `out` because the queue's entry is already gone.
    s.bytes -= out.size();
    return true;
}

std::string json_quote(const std::string& text)
{
    return kxnet::json::quote(text);
}

std::string json_list(const std::vector<std::string>& list)
{
    std::string out = "[";
    for (size_t i = 0; i < list.size(); i++) {
        if (i)
            out += ',';
        out += json_quote(list[i]);
    }
    out += ']';
    return out;
}

std::string Online::lobby_default()
{
    std::string url;
    const char* env = std::getenv("KX_LOBBY");
    if (env && *env)
        url = env;
    else
        url = KX3_LOBBY_URL;
    // Callers append paths that begin with a slash, such as "/v1/close", so trailing ones would
    // double it.
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

std::shared_ptr<Online::Fetch> Online::fetch(const std::string& method, const std::string& url,
                                             const std::string& body, int32_t timeout_ms, uint64_t limit)
{
    // Shared by the thread and the caller, so either may let go first. If no thread starts, the
    // caller gets a record that is already done and carries an error.
    auto f = std::make_shared<Fetch>();
    online_detail::detached(
        [f, method, url, body, timeout_ms, limit] { online_detail::fetch_thread(f, method, url, body, timeout_ms, limit); },
        [f] {
            f->error = "couldn't start a thread";
            f->done.store(true);
        });
    return f;
}

void Online::start_job(std::function<void(Job&)> fn)
{
    auto j = std::make_shared<Job>();
    // Replaces the current job at once. A thread still busy with the old one holds its own
    // reference and writes to that record, not to this one.
    job = j;
    online_detail::detached([j, fn = std::move(fn)] { online_detail::job_thread(j, fn); },
                            [j] {
                                j->error = "couldn't start a thread";
                                j->done.exchange(true);
                            });
}

void Online::flush(int32_t ms)
{
    using namespace std::chrono_literals;
    int32_t waited = 0;
    // First the goodbyes get up to about `ms` to go out; only then are the remaining transfers
    // cancelled.
    while (online_detail::pending_posts().load() > 0 && waited < ms) {
        std::this_thread::sleep_for(20ms);
        waited += 20;
    }
    online_detail::exiting().store(true);
    kxnet::http::cancel_all();
    // At most 120 naps of 10 ms, about 1.2 seconds, for cancelled transfers and request threads to
    // end.
    for (int i = 0; i < 120 && (kxnet::http::active() > 0 || online_detail::request_threads().load() > 0); i++)
        std::this_thread::sleep_for(10ms);
}

bool Online::settle_requests(int32_t ms)
{
    using namespace std::chrono_literals;
    // Unlike flush(), this cancels nothing. With `ms` at zero it looks once and returns false if a
    // request thread is still running.
    for (int32_t waited = 0; online_detail::request_threads().load() > 0; waited += 10) {
        if (waited >= ms)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::string Online::log_masked(const std::string& text) { return online_detail::mask_address(text); }
