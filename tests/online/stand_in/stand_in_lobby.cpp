/*
 * Starts a Python lobby as a child process and turns each control method into one HTTP request to
 * it. The constructor joins the child to two pipes, one to read its port and one to hold it alive,
 * then waits for the ready line. The port it stores is what up() tests and what both URL builders
 * use. The control methods build their JSON by hand, send it through control(), and count any
 * status but 200 as failure. stop() ends the child and returns the object to its unstarted state.
 */
#include "online/stand_in/stand_in_lobby.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "network/web/json.h"

// POSIX leaves it to the program to declare this; the child gets the environment of the test
// runner through it.
extern char** environ;

namespace kxtest {

namespace {

constexpr int32_t control_timeout_ms = 10000;
constexpr uint64_t control_limit = 64u << 20;

bool ok(const kxnet::http::Reply& r) { return r.status == 200; }

}  // namespace

std::string json_text(const std::string& text)
{
    return kxnet::json::quote(text);
}

StandInLobby::StandInLobby()
{
    int out[2];
    // An early return leaves pid_ and port_ at 0 and lifeline_ at -1, so up() is false and stop()
    // finds nothing to do.
    if (::pipe(out) != 0) return;
    // The lobby's standard input is a pipe only this process writes to: when
    // this process ends however it ends (a crash, a sanitizer's abort), the
    // lobby reads its end and stops, and never holds the test runner's output
    // open behind it.
    int life[2];
    // Without O_CLOEXEC the child would inherit the write end too, and its own copy would keep its
    // input from ever ending.
    if (::pipe2(life, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    // The copy made at descriptor 0 does not carry the close-on-exec flag, so it outlives the exec
    // while the originals close.
    posix_spawn_file_actions_adddup2(&fa, life[0], 0);
    // -B: no byte-code caches written into the source tree.
    std::vector<std::string> args = {"python3", "-B", KX3_STAND_IN_LOBBY, "--lifeline"};
    std::vector<char*> argv;
    // The pointers lead into the strings of `args`, which must stay unchanged until the spawn is
    // done.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "python3", &fa, nullptr, argv.data(), environ) != 0) pid_ = 0;
    // The child's ends are closed here too: while this process held out[1], a dead child would
    // give no end of file to stop the read below.
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(life[0]);
    lifeline_ = life[1];
    // The ready line "LOBBY <port>"; a lobby that dies ends the wait, and one
    // that hangs does after two minutes (a busy machine took more than 20 s to
    // start Python and its web library).
    std::string line;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (pid_ > 0 && line.find('\n') == std::string::npos) {
        // Worked out anew on each pass, so signals and partial reads do not extend the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{out[0], POLLIN, 0};
        const int n = ::poll(&p, 1, int(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        char buf[64];
        const ssize_t got = ::read(out[0], buf, sizeof buf);
        if (got <= 0) break;
        // The line may come in pieces, such as "LOBBY 40" and then "123\n", so it is gathered
        // until the newline.
        line.append(buf, size_t(got));
    }
    ::close(out[0]);
    int port = 0;
    if (std::sscanf(line.c_str(), "LOBBY %d", &port) == 1 && port > 0 && port < 65536) port_ = uint16_t(port);
    // Without a valid port the child may still be running; stop() ends and reaps it.
    if (!up()) stop();
}

StandInLobby::~StandInLobby() { stop(); }

// May be called again, as the destructor does after an explicit stop: the second call finds no
// descriptor and no process.
void StandInLobby::stop()
{
    port_ = 0;
    if (lifeline_ >= 0) ::close(lifeline_);
    lifeline_ = -1;
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    // waitpid gives 0 while the child runs; 200 waits of 10 ms make the 2 s of grace.
    for (int i = 0; i < 200 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // If the loop already reaped the child, this gives -1 rather than 0, and no SIGKILL goes to a
    // number the system may have reused.
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
    pid_ = 0;
}

// Ask for it while the lobby is up: after stop() the port in it is 0.
std::string StandInLobby::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string StandInLobby::ws_url(const std::string& path) const
{
    return "ws://127.0.0.1:" + std::to_string(port_) + path;
}

kxnet::http::Reply StandInLobby::control(const std::string& method, const std::string& path,
                                         const std::string& body) const
{
    return kxnet::http::request(method, base_url() + "/_test/" + path, body, control_timeout_ms, control_limit);
}

// A failed request gives an empty list, just as no requests do. `path` goes into the query
// unescaped.
std::vector<StandInLobby::Request> StandInLobby::requests(const std::string& path) const
{
    std::vector<Request> out;
    const kxnet::http::Reply r = control("GET", path.empty() ? "requests" : "requests?path=" + path, "");
    kxnet::json::Value v;
    if (!ok(r) || !kxnet::json::parse(r.body, v)) return out;
    for (const kxnet::json::Value& item : v["requests"].items) {
        Request q;
        q.method = item["method"].text;
        q.path = item["path"].text;
        q.query = item["query"].text;
        // The body comes as hex: JSON text cannot carry every byte.
        const std::string& hex = item["body_hex"].text;
        // Two digits make one byte: "4a0a" becomes 'J' and a newline. An odd last digit is
        // dropped.
        for (size_t i = 0; i + 1 < hex.size(); i += 2) q.body += char(std::stoi(hex.substr(i, 2), nullptr, 16));
        for (const auto& [name, value] : item["headers"].members) q.headers[name] = value.text;
        q.t_ms = int64_t(item["t_ms"].number);
        out.push_back(std::move(q));
    }
    return out;
}

bool StandInLobby::clear_requests() const { return ok(control("POST", "clear", "{}")); }

// Fields at their defaults are left out, and `body` wins over `error`. With only a path and the
// error "full", the members sent are path, times 1 and error.
bool StandInLobby::inject(const Fault& f) const
{
    std::string body = "{\"path\":" + json_text(f.path) + ",\"times\":" + std::to_string(f.times);
    if (f.status > 0) body += ",\"status\":" + std::to_string(f.status);
    if (!f.body.empty())
        body += ",\"body\":" + json_text(f.body);
    else if (!f.error.empty())
        body += ",\"error\":" + json_text(f.error);
    if (f.delay_ms > 0) body += ",\"delay_ms\":" + std::to_string(f.delay_ms);
    if (f.drop) body += ",\"drop\":true";
    return ok(control("POST", "fault", body + "}"));
}

bool StandInLobby::clear_faults() const { return ok(control("POST", "faults/clear", "{}")); }

bool StandInLobby::set_clock(double scale) const
{
    // to_string writes six decimals, so 0.5 goes out as 0.500000 and a scale below 0.0000005 as
    // zero, which stops the clock.
    return ok(control("POST", "clock", "{\"scale\":" + std::to_string(scale) + "}"));
}

bool StandInLobby::advance_clock(int64_t ms) const
{
    return ok(control("POST", "clock", "{\"advance_ms\":" + std::to_string(ms) + "}"));
}

int64_t StandInLobby::clock_ms() const
{
    kxnet::json::Value v;
    const kxnet::http::Reply r = control("GET", "clock", "");
    return ok(r) && kxnet::json::parse(r.body, v) ? int64_t(v["now_ms"].number) : -1;
}

bool StandInLobby::configure(const std::string& json_members) const
{
    // Sent as it stands, so the caller supplies the braces as well as the members.
    return ok(control("POST", "config", json_members));
}

bool StandInLobby::use_turn(const std::string& host, uint16_t port, const std::string& user,
                            const std::string& credential) const
{
    return configure("{\"turn_servers\":[{\"host\":" + json_text(host) + ",\"port\":" + std::to_string(port) +
                     ",\"username\":" + json_text(user) + ",\"credential\":" + json_text(credential) + "}]}");
}

bool StandInLobby::next_codes(const std::vector<std::string>& codes) const
{
    std::string body = "{\"codes\":[";
    for (size_t i = 0; i < codes.size(); ++i) body += (i ? "," : "") + json_text(codes[i]);
    return ok(control("POST", "codes", body + "]}"));
}

// With an empty text and `close` false only the code is sent, which just counts the sockets. A
// failed request also gives -1.
int32_t StandInLobby::room_socket(const std::string& code, const std::string& text, bool close) const
{
    std::string body = "{\"code\":" + json_text(code);
    if (!text.empty()) body += ",\"send\":" + json_text(text);
    if (close) body += ",\"close\":true";
    const kxnet::http::Reply r = control("POST", "ws", body + "}");
    kxnet::json::Value v;
    return ok(r) && kxnet::json::parse(r.body, v) ? int32_t(v["sockets"].number) : -1;
}

kxnet::json::Value StandInLobby::state() const
{
    kxnet::json::Value v;
    const kxnet::http::Reply r = control("GET", "state", "");
    // Drops whatever a failed parse left, so the caller gets a whole state or an empty value.
    if (!ok(r) || !kxnet::json::parse(r.body, v)) v = {};
    return v;
}

kxnet::json::Value StandInLobby::watch(const std::string& json_members) const
{
    kxnet::json::Value v;
    const kxnet::http::Reply r = control("POST", "watch", json_members);
    if (!ok(r) || !kxnet::json::parse(r.body, v)) v = {};
    return v;
}

kxnet::json::Value StandInLobby::room2(const std::string& json_members) const
{
    kxnet::json::Value v;
    const kxnet::http::Reply r = control("POST", "room2", json_members);
    if (!ok(r) || !kxnet::json::parse(r.body, v)) v = {};
    return v;
}

}  // namespace kxtest
