// The stand-in lobby (tests/online/stand_in/lobby.py, Python with aiohttp) for
// tests: the lobby's HTTP and WebSocket API on 127.0.0.1 at a port of its own
// choosing, started as a child and stopped by its process id (killed at the
// latest on destruction). Besides the lobby's own paths it has a control side
// (/_test/...) through which a test reads back the requests it received,
// injects faults, drives the lobby's clock and sets its answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "network/web/http.h"
#include "network/web/json.h"

namespace kxtest {

class StandInLobby {
public:
    // One request as the lobby received it.
    struct Request {
        std::string method;
        std::string path;   // without the query
        std::string query;  // as sent, without the "?"
        std::string body;   // the bytes as sent
        std::map<std::string, std::string> headers;  // Content-Type, User-Agent, Content-Length, Host, the
                                                     // WebSocket handshake's and Expect, when sent
        int64_t t_ms = 0;   // on the lobby's clock
    };

    // What the next requests to `path` get instead of the lobby's answer.
    struct Fault {
        std::string path{};     // e.g. "/v1/join" or "/v1/room/ws" (a refused handshake)
        int32_t status = 0;     // 0: 200 with a body or error word, else the lobby's own answer
        std::string body{};     // the answer's body as it stands (JSON or not)
        std::string error{};    // when `body` is empty: {"error":<this>}, status 400 unless given
        int32_t delay_ms = 0;   // real time before answering (alone: then the lobby's own answer)
        bool drop = false;      // close the connection unanswered (the client reads status 0)
        int32_t times = 1;      // how many requests it hits; -1 every one
    };

    // Starts the lobby and waits (at most 20 s) for it to listen; `up` says
    // whether it did.
    StandInLobby();
    ~StandInLobby();
    StandInLobby(const StandInLobby&) = delete;
    StandInLobby& operator=(const StandInLobby&) = delete;

    bool up() const { return port_ > 0; }
    uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    // "http://127.0.0.1:<port>": the value for KX_LOBBY or online_lobby.
    std::string base_url() const;
    // "ws://127.0.0.1:<port>" followed by the path (and query).
    std::string ws_url(const std::string& path) const;

    // Every request received since the start or the last clear (only those
    // to `path` when given), oldest first.
    std::vector<Request> requests(const std::string& path = "") const;
    bool clear_requests() const;

    bool inject(const Fault& fault) const;
    bool clear_faults() const;

    // The lobby's clock, which runs its timers (long polls held, line places
    // and search tickets kept): `scale` times real time (0 stops it), and a
    // jump forward.
    bool set_clock(double scale) const;
    bool advance_clock(int64_t ms) const;
    int64_t clock_ms() const;

    // Sets lobby settings from a JSON object's members: hold_ms, line_keep_ms,
    // ticket_keep_ms, country, turn_servers, watchers, online_rooms,
    // room2_members, room2_ready_check, room_terms.
    bool configure(const std::string& json_members) const;
    // Points /v1/turn at one TURN server (a nettest::Coturn, say).
    bool use_turn(const std::string& host, uint16_t port, const std::string& user,
                  const std::string& credential) const;
    // The next room and watch codes handed out, in this order.
    bool next_codes(const std::vector<std::string>& codes) const;
    // Sends a text to the room's open WebSockets and/or closes them; the
    // number of sockets, -1 when the room is unknown.
    int32_t room_socket(const std::string& code, const std::string& text, bool close) const;
    // Rooms (code, key, token, wid, guest, line...) and search tickets.
    kxnet::json::Value state() const;
    // Sets a watch code's answers to its host from a JSON object's members
    // ("w" the code; "every" ms, "snap", "off"; "send": a text to its open
    // feed sockets; "close_viewers": true closes its viewers' open sockets)
    // and reads what it holds: match (16 hex), frames, hashes, over, snaps
    // (frames), viewers (ids), feeds (open sockets).
    kxnet::json::Value watch(const std::string& json_members) const;
    // Sends a Rooms 2 member away ({"code":C,"remove":mid,"why":W}), decides
    // the match at the table ({"code":C,"settle":"a"|"b"|why}) or sends a text
    // to the room's sockets ({"code":C,"send":S}), and reads the room:
    // owner_key, token, n, phase, seats, line, members (mid, name, sockets,
    // ops, watcher). Null when the room is unknown.
    kxnet::json::Value room2(const std::string& json_members) const;

    // One control request: path under "/_test/", a JSON body.
    kxnet::http::Reply control(const std::string& method, const std::string& path, const std::string& body) const;

    // Stops the lobby by its process id (SIGTERM, then SIGKILL after 2 s).
    void stop();

private:
    pid_t pid_ = 0;
    uint16_t port_ = 0;
    int lifeline_ = -1;  // the lobby's standard input: it ends when this closes
};

// A JSON string literal for building bodies in tests.
std::string json_text(const std::string& text);

// Asks `done` every 10 ms until it says yes (true) or `ms` have passed (false):
// how a test waits for the lobby's answer to reach a request thread's record.
template <class Done>
bool wait_until(Done done, int ms = 8000)
{
    for (int waited = 0; waited <= ms; waited += 10) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace kxtest
