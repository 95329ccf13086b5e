// The lobby client and its activities: this side's description for the
// lobby, the rooms list, the players-online count and what a typed code is
// (the Online page's queries while nothing runs), hosting a room by code,
// joining one, quick match, the lobby state machine from the relay
// credentials to the session's start, meeting the opponent, the room's
// WebSocket and upkeep, and the room's line while a kept room's match runs.
//
// The controller owns one. Main thread only: every request runs as the one
// lobby job or a Fetch on a detached thread and is read once its done flag is
// set. The lobby uses the match (the room link, the session it starts, the
// opponent it meets) and watching (a hosted room's watch code, a typed code
// that names a running match) below it; the common start of an activity and
// the stop of what runs are the controller's, reached through the hooks it
// installs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "network/web/http.h"
#include "network/web/json.h"
#include "online/core/activity.h"
#include "online/core/transport.h"
#include "online/match/match.h"
#include "online/watch/watch.h"
#include "ui/tr/tr.h"

namespace kxnet::http {
class Socket;
}

namespace online_lobby {

// One row of the rooms list.
struct RoomRow {
    bool playing = false;
    bool older = false;
    bool locked = false;
    bool random = false;
    std::string name;
    std::string code;
    std::string watch;
    std::string names[2];
    std::string countries[2];
    std::string region;
    int32_t score[2] = {};
    int32_t round = 0;
    int32_t watchers = 0;
    int32_t since = 0;
    int32_t line = 0;    // players waiting in line or in the queue
    bool v2 = false;     // a Rooms 2 room
    int32_t streak = 0;  // the holder's win streak
};

class Lobby {
public:
    // What the lobby reaches above it, installed by the owner.
    struct Hooks {
        // The common start of a lobby activity (1 host a room, 2 join a room,
        // 5 quick match): what runs stops and every area starts over.
        std::function<void(int32_t kind, const OnlineSettings& s, bool host_side)> start;
        // Stops what runs and leaves a Rooms 2 room (a typed code starts afresh).
        std::function<void()> stop;
    };

    // A recent opponent's room code, avoided by a quick match for a while.
    struct Avoid {
        std::string code;
        double added_ms = 0;
    };

    // The room line state of line_poll.
    struct LineState {
        std::shared_ptr<online_core::Fetch> hold;  // the pending /v1/hold request, null when none
        double make_way_ms = 0;       // 0 none
        double decided_ms = 0;        // 0 none
        double asked_for_ms = 0;      // the time the pending request was made for
        double next_ms = 0;           // the next request time
        int32_t logged = -2;          // last line count logged: -2 none yet, -1 unknown
    };

    // The room's WebSocket (room upkeep).
    struct RoomWs {
        std::shared_ptr<kxnet::http::Socket> ws;  // null when there is none
        std::string ws_id;       // code + "|" + key it was opened for
        bool no_ws = false;      // followed over HTTPS in this activity
        int32_t ws_failures = 0;
        double ws_retry_ms = 0;
        double ws_opened_ms = 0;
    };

    Lobby(online_core::Activity& act, online_match::Match& match, online_watch::Watch& watch);
    Lobby(const Lobby&) = delete;
    Lobby& operator=(const Lobby&) = delete;

    // ---- this side's lobby description (me.cpp) ----

    std::string me_json(const std::string& extra) const;

    // ---- the Online page's queries: rooms list, player count, typed codes (rooms.cpp) ----

    const std::vector<RoomRow>& rooms_list(const OnlineSettings& s, bool force);
    int32_t players_online(const OnlineSettings& s);
    bool enter_code(const OnlineSettings& s, const std::string& typed, tr::line& error);
    void peek_poll();
    // The code (typed, linked or picked) names a Rooms 2 room of the rooms
    // list, by its room code or its watch code.
    bool watching_room2(const std::string& code) const;

    // ---- the lobby activities (starts.cpp) ----

    bool find_random(const OnlineSettings& s, tr::line& error);
    // The lobby starts' resets after the common start.
    void lobby_start(int32_t kind, const OnlineSettings& s);
    bool host_room(const OnlineSettings& s, tr::line& error, const std::string& wanted);
    bool join_room(const OnlineSettings& s, const std::string& code, tr::line& error, bool reopen);
    void search();
    void search_again(const tr::line& why);
    void host_again(const tr::line& why);
    void host_again(const std::string& text);
    bool reopen_room(const std::string& code, tr::line& error);
    bool try_again_other(const OnlineSettings& s, tr::line& error);
    bool play_again_lobby(const OnlineSettings& s, tr::line& error, const online_core::LastMatch& was);
    // The relay job: the STUN server resolved, then "/v1/turn" asked for
    // relay credentials; the first TURN server that resolves is taken.
    std::function<void(online_core::Job&)> gather(const std::string& base, const std::string& body) const;
    std::string turn_json() const;
    // Runs `fn` on a detached thread with a fresh job, which replaces `job`.
    void start_job(std::function<void(online_core::Job&)> fn) { job = online_core::start_job(std::move(fn)); }

    // ---- the lobby state machine and meeting the opponent (poll.cpp, meet.cpp) ----

    void room_poll();
    // The joining side's half of a lobby pairing: the opponent as the lobby
    // named them, the terms, the host's addresses to the room link, the session.
    void joined(const kxnet::json::Value& answer);
    // The members of a host request after this side's description: the code
    // wanted (and its key when there is one), listing, keeping, the room name.
    std::string host_members(const std::string& want, const std::string& key) const;

    // ---- room upkeep (room.cpp) and the room's line (line.cpp) ----

    void close_room();
    bool room_ws_poll(kxnet::http::Reply& reply);
    bool room_ws_open() const;
    void room_ws_drop();
    void room_failed(const tr::line& why);
    // Each host frame of a kept room's match: the lobby told the room is in use.
    void hold_room();
    void line_poll();

    // ---- a match's start and end, a stop (lobby.cpp) ----

    // A session of a lobby activity began its match: the link's report
    // logged, and a room not kept for the next in line closed.
    void match_beginning();
    // The match began: the quick-match ticket and the room's line start over.
    void match_began();
    // A played match ended and may leave its room open for the next in line:
    // the room's code when it does (its key then kept as the closed room's,
    // so the close that follows says no goodbye), else empty.
    std::string room_to_reopen(bool may_reopen);
    // A stop's goodbyes to the lobby where it would go on listing this
    // player: the quick-match queue, and a request still in flight.
    void goodbyes();
    // A stop's reset of the room's WebSocket, the typed-code request, the
    // room's line and hold, and the kept room.
    void stopped();

    // ---- members, in this order ----

    online_core::Activity& act;
    online_match::Match& match;
    online_watch::Watch& watch;
    Hooks hooks;
    std::shared_ptr<std::atomic<int32_t>> players_count;  // -1 not known; written by the count thread
    std::shared_ptr<std::atomic<bool>> players_busy;      // a player-count request runs
    double players_asked_ms = -1e18;
    bool reopening = false;  // the host asked the lobby to reopen its room for whoever comes next
    std::string want_code;   // the room code this side asks for when hosting a room
    std::string closed_code; // the room this side closed last, and its key
    std::string closed_key;
    std::string listed_as;   // the name the hosted room is listed under
    double reopen_deadline_ms = 0;  // until when a guest waits for the same host's room to reopen
    std::string reopen_name;
    std::string ticket;             // the quick-match ticket
    int32_t players_searching = 0;  // as the lobby last said (0 to 1,000,000)
    std::shared_ptr<online_core::Job> job;  // the one lobby job
    std::string room_key;
    double room_timers[2] = {};  // the lobby step's start, the next lobby poll
    int32_t room_failures = 0;   // failed lobby polls in a row
    std::string relay_answer[4]; // TURN server, TURN user, TURN credential, STUN server
    int32_t relay_tries = 0;
    std::vector<Avoid> avoid;
    LineState line_state;
    RoomWs room_ws;
    double hold_next_at = 0;  // when a kept room's match next tells the lobby the room is held
    std::shared_ptr<online_core::Fetch> rooms_fetch;
    std::vector<RoomRow> rooms;
    double rooms_asked_ms = -1e18;
    int32_t rooms_state = -1;  // -1 never asked, 0 asking, 1 received, 2 failed, 3 no list
    uint32_t rooms_version = 0;
    int32_t rooms_failures = 0;
    bool watch_feature = false;  // the lobby says watching is offered
    std::shared_ptr<online_core::Fetch> peek_fetch;
    std::string peek_code;
    std::string you;                  // the lobby's two-letter region of this player
    int32_t room_poll_state[2] = {};  // place in a room's line, the line's length
    bool room_kept = false;           // the lobby keeps the hosted room open after a match
};

}  // namespace online_lobby

namespace online_detail {
// The reading of a failed lobby answer as a text for the player.
tr::line lobby_answer(const kxnet::http::Reply& reply, const std::string& code, const std::string& version);
}  // namespace online_detail
