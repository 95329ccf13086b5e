// The record of the Rooms 2 room this side belongs to: its membership, the
// room and its rules, the table and the line as the last room state told them,
// this member's seat and ready check, the order of states, the connection to
// the room (its link kept from match to match, its WebSocket, the ops in
// flight), and what the seats, sessions and match ends of the room need kept.
// Plain data; Rooms 2's area object keeps one while this side is in a room.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "network/links/room_link.h"
#include "network/web/json.h"
#include "online/core/transport.h"

namespace kxnet::http {
class Socket;
}

namespace online_rooms2 {

// One player as the room lists it (a seat, a line entry, the seat's peer).
struct Room2Member {
    std::string name;     // cleaned
    std::string country;  // exactly two bytes, else empty
    bool ready = true;    // false = AWAY
};

// A room's rules; `known` once a state carried them or this side made the room.
struct Room2Rules {
    bool known = false;
    bool side = false;    // the winner may change side
    bool change = false;  // the winner may change character
    bool zelvra = false;  // the boss may be chosen
    bool custom = false;  // as the lobby states it; a create sends false
    bool stage = true;    // the challenger picks the stage
    int32_t max = 0;      // players the room takes, 0..99; 0 no limit
};

// The last decided match, as the lobby reports it.
struct Room2Result {
    std::string result;  // "void", "forfeit", ...
    std::string why;
    std::string winner;  // "a", "b" or the lobby's other word
    bool twice = false;  // the same two failed to connect twice in a row
    int32_t n = -1;
};

// This member's seat; meaningful while `Room2::seated`.
struct Room2Seat {
    std::string role;   // "host" for the side that hosts the seat's session
    std::string side;   // "a" or "b"
    std::string token;  // names this seating
    std::string as;     // the terms the match is played under
    std::string them;   // the opponent's own terms
    std::string wkey;   // 32 hex digits, else empty
    Room2Member peer;
    std::vector<std::string> cands;
    std::string relay;
    int32_t n = 0;
};

// An op sent to the room and kept until a state shows it taken.
struct Room2Op {
    std::string op;
    std::string fields;  // JSON members, each starting with a comma
    int32_t n = -1;
    double resend_ms = 0;
    int32_t tries = 0;
    bool connecting = false;
    bool ready_check = false;
};

// One room request over HTTPS whose answer is still to be taken: an owner
// request ("settings", "rules"), a poll ("poll") or an op (its name).
struct Room2Request {
    std::string kind;
    std::shared_ptr<online_core::Fetch> fetch;
    double sent_at = 0;
    std::string body;    // kept so that an owner request can be sent again
    int32_t tries = 0;   // 1 for an owner request's first send; 0 for polls and ops
    int32_t seq = 0;     // an owner request's number; 0 for polls and ops
};

// Owner requests' numbers, one counter across kinds, and their retries.
struct Room2OwnerSeq {
    struct Latest {
        std::string kind;
        int32_t seq = 0;
    };
    struct Retry {
        std::string kind;
        std::string body;
        int32_t seq = 0;
        int32_t tries = 0;
        double at = 0;
    };
    int32_t count = 0;
    std::vector<Latest> latest;  // the newest number of each kind
    std::vector<Retry> retries;  // queued, sent again once due
};

// The Rooms 2 room this side is in. Times are the controller's clock.
struct Room2 {
    // membership
    std::string code;
    std::string mid;
    std::string mkey;
    std::string owner_key;  // only on the owner's side
    std::string watch;      // the watch code of the room's matches
    bool create = false;
    bool ask_back = false;
    bool from_watching = false;
    bool back = false;
    // the room
    std::string name;
    bool listed = false;
    Room2Rules rules;
    Room2Rules lobby_rules;  // as the lobby last stated them
    std::string rules_text;  // the rules line last logged
    bool hc_known = false;
    bool hc = false;
    std::string wait_token;
    double wait_since_ms = 0;
    int32_t ready_ms = 15000;
    // the table
    Room2Member seat_a;
    Room2Member seat_b;
    bool has_a = false;
    bool has_b = false;
    std::string phase = "EMPTY";
    std::string holder;
    int32_t streak = 0;
    int32_t n = 0;
    Room2Result last;
    std::string bar;
    std::vector<Room2Member> line;
    int32_t pos = -1;     // 0 at the table, 1.. in line, -1 none
    bool ready = true;    // as shown: the lobby's word or a pending READY/AWAY op
    bool watcher = false;
    int32_t watchers = 0;
    int32_t match_n = -1;
    int32_t match_streak = 0;
    std::string match_holder;
    std::string match_side;
    int32_t match_side_n = -1;
    int32_t shown_n = -1;
    int32_t shown_streak = 0;
    int32_t shown_pairs = -1;
    std::string shown_side;
    int32_t pairs = 0;
    int32_t pairs_n = -1;
    int32_t watch_pairs = -1;
    std::string pair;
    double watch_start_ms = -1e18;
    double state_ms = -1e18;
    std::string side;
    std::string seat_holder;
    bool seated = false;  // this member plays the table's match
    Room2Seat seat;
    // the ready check
    bool ready_on = false;
    bool ready_you = false;
    int32_t ready_pos = 0;
    double ready_deadline_ms = 0;
    bool you_ready = true;
    int32_t line_rank = -1;
    bool ready_told = false;
    bool ready_pressed = false;
    double ready_test_ms = 0;
    bool away_test_done = false;
    // change detection and the order of states
    int32_t changes = 0;
    std::string signature;
    bool have_state = false;
    double state_time_ms = -1e18;
    int32_t max_n = -1;
    double seq = -1;
    bool reorder = false;
    // the connection
    int32_t stage = 0;  // 0 gathering, 1 create/enter out, 2 in the room
    std::unique_ptr<kxnet::RoomLink> link;  // kept from match to match
    double gathered_ms = 0;
    bool relay_offered = false;
    std::string kept_line;  // the membership line last written to the keep file
    std::shared_ptr<kxnet::http::Socket> socket;
    int32_t ws_quick = 0;
    double ws_next_ms = 0;
    double ping_next_ms = 0;
    double poll_next_ms = 0;
    double poll_last_ms = -1e18;
    double heard_ms = 0;
    double poll_sent_ms = 0;
    double open_ms = 0;
    int32_t ws_backoff = 0;
    std::vector<Room2Op> ops;
    // seats, sessions and match ends
    bool pressed = false;
    bool pressed2 = false;
    double no_session_ms = 0;
    bool start_pressed = false;
    int32_t out_n = -1;
    int32_t out_tries = 0;
    double out_next_ms = 0;
    double win_ms = 0;
    int32_t win_frames = 0;
    bool win_armed = false;
    bool in_session = false;
    bool test = false;  // driven by the test hook: no acting on states
    std::string session_token;
    std::string again_token;
    std::string refused_token;
    int32_t told_n = -1;
    std::string told_token;
    double no_session_since_ms = 0;
    double told_ms = 0;
    int32_t seat_n = -1;
    int32_t result_n = -1;
    bool result_won = false;
    int32_t token_n = -1;
    bool refused = false;
    bool started = false;
    int32_t started_n = -1;
    int32_t decided_n = -1;
    bool decided_pending = false;
    bool watch_wanted = false;
    double watch_retry_ms = 0;
    std::string last_them;
    std::string last_token;
    double regather_next_ms = 0;
    int32_t regather_tries = 0;
    // the banner over the match
    int32_t banner = 0;  // 1 lost, 2 new challenger, 3 you're next, 4 won, 5 forfeit
    double banner_until_ms = 0;
    std::string banner_text;
    // lines logged once per value: the seat token a seat waited on a
    // re-enter for, the match number of a state from before this seat
    std::string reenter_logged_token;
    int32_t stale_logged_n = -1;
};

}  // namespace online_rooms2
