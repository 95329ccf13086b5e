// The online controller: the one object of the process that starts and stops
// every online activity (hosting or joining by address, lobby rooms by code,
// quick match, watching, Rooms 2), talks to the lobby, owns the links and the
// rollback session of the current match, keeps the last match's result and
// queues notices for the shell.
//
// It has no thread of its own. The main thread calls its entry points: poll
// once a pass and step once an emulated frame (the last step of a pass may
// run on the game thread as a job that the main loop collects before it calls
// here again, so the two never overlap and nothing here takes a lock). Lobby
// requests run on detached threads that fill records shared with it by
// shared pointers; their done flag is stored last and read first.
//
// Areas add their declarations in their own marked blocks below.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "network/adapter.h"
#include "network/auto_delay.h"
#include "network/http.h"
#include "network/json.h"
#include "network/room_link.h"
#include "network/score.h"
#include "network/session.h"
#include "network/udp_link.h"
#include "network/lag_link.h"
#include "online/core/activity.h"
#include "online/core/codes.h"
#include "online/core/lobby_url.h"
#include "online/core/text.h"
#include "online/core/transport.h"
#include "online/match/match.h"
#include "online/lobby/lobby.h"
#include "online/watch/watch.h"
#include "settings/online_text.h"
#include "settings/settings.h"
#include "ui/menu/game_menu.h"
#include "ui/tr/tr.h"

namespace hdn {
class Halden;
}
namespace kxnet::http {
class Socket;
}

class Online {
public:
    // ---- records shared with the request threads, the activity's records ----

    using Fetch = online_core::Fetch;
    using Job = online_core::Job;
    using Stream = online_core::Stream;
    using LastMatch = online_core::LastMatch;
    using Notice = online_core::Notice;

    // The live stream's bounds.
    static constexpr uint32_t stream_frame_max = Stream::frame_max;
    static constexpr size_t stream_frames_max = Stream::frames_max;
    static constexpr uint64_t stream_bytes_max = Stream::bytes_max;
    // Takes the oldest frame of a live stream (keeps `bytes` in step).
    static bool take_frame(Stream& s, std::vector<uint8_t>& out) { return online_core::take_frame(s, out); }

    using RoomRow = online_lobby::RoomRow;

    // ---- rooms: the Rooms 2 record (room2*.cpp) ----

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
        std::shared_ptr<Fetch> fetch;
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

    // The Rooms 2 room this side is in. Times are Online's clock.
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

    // The select-screen state of the match step and of a Rooms 2 seat.
    struct SelectState {
        bool lost = false;
        uint8_t join_bits = 0;
        int32_t starts[2] = {};
        int32_t seat_starts = 0;
        std::string key_logged;
    };

    // ---- construction, settings, notices, identity (online.cpp) ----

    explicit Online(hdn::Halden& board);
    ~Online();
    Online(const Online&) = delete;
    Online& operator=(const Online&) = delete;

    // The areas the controller owns.
    online_match::Match& match() { return match_; }
    const online_match::Match& match() const { return match_; }

    kxnet::Config config(const OnlineSettings& s) const { return match_.config(s); }
    void set_delay(int32_t delay) { match_.set_delay(delay); }
    bool next_notice(Notice& out);
    // Waits for the game thread through the adapter's wait_idle hook.
    void set_online_identity(bool& done, const settings::Settings& s) { match_.set_online_identity(done, s); }

    bool sel_cursor(int player, int& low_bit, int& cursor) const { return match_.sel_cursor(player, low_bit, cursor); }
    bool sel_joined(int player) const { return match_.sel_joined(player); }
    int sel_fighter(int player) const { return match_.sel_fighter(player); }
    int start_wait() const { return match_.start_wait(); }
    bool rematch_coming() const { return match_.rematch_coming(); }
    std::string player_name(int player) const;
    std::string player_country(int player) const;
    int watchers() const;
    std::string peer() const;
    static std::string country(const std::string& text) { return online_detail::country(text); }

    // ---- lobby transport (online_lobby.cpp) ----

    static std::string lobby_default() { return online_detail::lobby_default(); }
    static std::shared_ptr<Fetch> fetch(const std::string& method, const std::string& url, const std::string& body,
                                        int32_t timeout_ms, uint64_t limit)
    {
        return online_core::fetch(method, url, body, timeout_ms, limit);
    }
    static void flush(int32_t ms) { online_core::flush(ms); }
    // Waits up to `ms` for the lobby requests under way to end, cancelling
    // none; true once none is left. For tests, which end without the exit's
    // flush.
    static bool settle_requests(int32_t ms) { return online_core::settle_requests(ms); }
    static std::string log_masked(const std::string& text) { return online_detail::mask_address(text); }
    // The running activity every area reads.
    online_core::Activity& activity() { return act; }
    const online_core::Activity& activity() const { return act; }

    // ---- stopping (online_stop.cpp) ----

    void stop_activity(bool keep_match, unsigned char reason);
    void stop();

    // ---- the lobby client and activities ----

    online_lobby::Lobby& lobby() { return lobby_; }
    const online_lobby::Lobby& lobby() const { return lobby_; }
    const std::vector<RoomRow>& rooms_list(const OnlineSettings& s, bool force) { return lobby_.rooms_list(s, force); }
    int32_t players_online(const OnlineSettings& s) { return lobby_.players_online(s); }
    bool enter_code(const OnlineSettings& s, const std::string& typed, tr::line& error)
    {
        return lobby_.enter_code(s, typed, error);
    }
    bool find_random(const OnlineSettings& s, tr::line& error) { return lobby_.find_random(s, error); }
    bool host_room(const OnlineSettings& s, tr::line& error, const std::string& wanted)
    {
        return lobby_.host_room(s, error, wanted);
    }
    bool join_room(const OnlineSettings& s, const std::string& code, tr::line& error, bool reopen)
    {
        return lobby_.join_room(s, code, error, reopen);
    }
    // The code (typed, linked or picked) names a Rooms 2 room of the rooms
    // list, by its room code or its watch code.
    bool watching_room2(const std::string& code) const { return lobby_.watching_room2(code); }
    // The lobby's base address for these settings.
    static std::string lobby_base(const OnlineSettings& s) { return online_detail::lobby_base(s); }

    // ---- the match ----

    std::string opponent() const { return match_.opponent(); }
    // Starting by address, and the repeaters (flows.cpp).
    bool host(const OnlineSettings& s, tr::line& error) { return match_.host(s, error); }
    bool join(const OnlineSettings& s, tr::line& error) { return match_.join(s, error); }
    bool try_again(const OnlineSettings& s, tr::line& error);
    bool play_again(const OnlineSettings& s, tr::line& error);
    static bool local_address(const std::string& text) { return online_match::Match::local_address(text); }
    // The room code shown with its dash ("ABC-DEF"), or empty.
    std::string room_code_text() const { return act.room_code_text(); }

    // Poll and step.
    void poll(double now);
    bool step(uint16_t inputs);
    void begin_match(const std::string& name);

    // Status and cells. `connection` moves the cells' stall window on.
    std::string status() const;
    bool connection(game_menu::net_cells& cells, bool detailed);

    void room2_next_cell(game_menu::net_cells& cells) const;

private:
    void start_common(int32_t kind, const OnlineSettings& s, bool host_side);
    void match_started(const std::string& text);
    void match_ended(const std::string& text);
    bool ping_check_done();
    void teardown(bool may_reopen, int reason);

public:

    // ---- watching ----
    online_watch::Watch& watching() { return watch_; }
    const online_watch::Watch& watching() const { return watch_; }
    std::string watch_code_text() const { return watch_.watch_code_text(); }
    bool watch(const OnlineSettings& s, const std::string& code, tr::line& error)
    {
        return watch_.watch(s, code, error);
    }
    std::string watch_status() const { return watch_.watch_status(); }
    int watch_step() const { return watch_.watch_step(); }
    bool watch_ended() const { return watch_.watch_ended(); }
    int watch_progress() const { return watch_.watch_progress(); }
    uint32_t watch_behind() const { return watch_.watch_behind(); }
    bool watch_catching() const { return watch_.watch_catching(); }
    // ---- Rooms 2 ----
    void room2_leave(bool keep_watching);
    // rooms: the record's accessors for the HUD and the online pass.
    void room2_shown();
    int room2_ready_left() const;
    int room2_banner(std::string& text) const;
    void room2_next_on();
    int room2_streak(int side) const;
    // rooms: room states.
    bool room2_apply(const kxnet::json::Value& state, double at_ms);
    void room2_state(const kxnet::json::Value& state);
    void room2_react();
    // rooms: seating (room2_seat.cpp): taking the seat, leaving the table,
    // waiting for the holder; the winner's sequence (room2_react.cpp).
    void room2_seat();
    void room2_unseat(bool lost);
    bool room2_wait_holder();
    bool room2_win_sequence() const;
    void set_room2_test(const std::string& json, const std::string& code);
    bool room2_test_state(const std::string& json, double at_ms);
    // rooms: the kept membership ("room2.txt") and the membership's body.
    void room2_keep();
    std::string room2_kept();
    std::string room2_body(const std::string& extra) const;
    // rooms: the end of a membership.
    void room2_end(const std::string& reason);
    void room2_close();
    void room2_forget();
    // rooms: creating and entering (room2_enter.cpp).
    bool room2_create(const OnlineSettings& s, tr::line& error);
    bool room2_enter(const OnlineSettings& s, const std::string& code, tr::line& error, bool from_watching);
    bool room2_begin(const OnlineSettings& s, const std::string& code, bool create, tr::line& error);
    void room2_request();
    void room2_joined(const kxnet::http::Reply& reply);
    // rooms: the owner's settings and rules (room2_owner.cpp).
    bool room2_settings(const std::string& name, bool listed, int32_t ready_ms, tr::line& error);
    void room2_rules(const OnlineSettings& s);
    void room2_owner_send(const std::string& kind, const std::string& body, int32_t tries);
    // rooms: the room's connection, once a host frame (room2_driver.cpp).
    void room2_poll();
    // rooms: ops, the ready check and the line (room2_ops.cpp).
    void room2_send(const std::string& op, const std::string& fields, bool keep, int32_t n);
    void room2_ops();
    void room2_refused(const std::string& op, const std::string& error);
    void room2_set_ready(bool on, const std::string& fields);
    bool room2_ready();
    void room2_line(bool join);
    void room2_watch(bool on);
    // rooms: a seated match's result told to the room (room2_result.cpp).
    void room2_decided();
    void room2_session_ended(const kxnet::Session::Event& event);
    // rooms: the room's link gathered again between matches (room2_regather.cpp).
    void room2_regather();

    // ---- pass: the Rooms 2 seat logic of the match step (seats.cpp) ----

    // A pick at the character select: the cursor's row and column, the
    // buttons it was taken with, the fighter it gave (0..25, 13..25 the
    // second outfits; -1 unknown). A column below 0 is no pick.
    struct SeatPick {
        int32_t row = -1;
        int32_t column = -1;
        uint16_t button = 0;
        int32_t fighter = -1;
        bool exists() const { return column >= 0; }
    };
    // What the seat logic keeps besides `select_state` (lost, join bits,
    // seat-start counter). The picks live on from match to match.
    struct Seats {
        int32_t hold = 0;          // frames a Start has waited out an unsure room (0..300)
        int32_t pulse = 0;         // frames Start is still to be pressed
        int32_t alone = 0;         // frames with one player in the game before any versus
        int32_t key_logged = -1;   // rounds and in-game bits last logged
        int32_t held_n = -1;       // the room match whose rematch hold was logged
        SeatPick current;          // this select's pick
        SeatPick last;             // this player's last pick
        SeatPick target;           // the pick a winner keeps
        int32_t phase = 0;         // 0 no select yet, 1 in the select, 2 after it
        uint64_t select_start = 0; // this side's input count when the select began
        int32_t selects = 0;
        bool record = false;       // record this player's pick
        bool keeping = false;      // drive the target pick
        bool won = false;          // this player won the last decided match
        uint16_t last_word = 0;    // the word last given during the select
        std::string sel_log;       // the last KX3_TEST_SEL_LOG text
        bool picks_read = false;   // KX3_ROOM2_PICK has been read
        std::vector<SeatPick> picks;  // the test picks, taken in turn
    };
    // KX3_ROOM2_PICK's entries: "row,column[,button]" separated by ';'.
    static std::vector<SeatPick> read_seat_picks(const char* text);
    // Before the session step: the word this side hands on. `start_edge`
    // says Start went down since the last step.
    uint16_t seat_word(uint16_t inputs, bool start_edge);
    // After an advanced frame of a seated match: the game's state and the
    // alone check in the log.
    void seat_logs();
    // A seat's match starts: no select seen, no pick being made (the seating
    // calls it when it takes a seat).
    void seat_select_reset();
    // The room's result for this player: a winner keeps their last pick (the
    // room's result report calls it).
    void seat_result(bool won);
    // rooms: the room's view for the match step (room2_react.cpp).
    bool room2_moving_on() const;
    bool room2_unsure(double age_ms);

    // ---- members, in this order ----

    online_core::Activity act;
    online_match::Match match_;
    online_watch::Watch watch_;
    online_lobby::Lobby lobby_;
    uint16_t previous_word = 0;  // the last step's input word, for telling a new Start press
    std::string room2_ready_test;
    double room2_regather_ms = 18000000.0;
    std::unique_ptr<Room2> room2;
    std::string room2_path;
    SelectState select_state;

    // ---- match: further records ----

    // ---- pass: further records ----
    Seats seats;

    // ---- rooms: further records ----
    std::string room2_status_line;  // the last status line logged
    std::function<double()> wall_ms;  // the system clock in ms since 1970; tests set their own
    std::shared_ptr<Job> room2_gather;         // the room link's relay job
    std::shared_ptr<Fetch> room2_enter_fetch;  // the create or enter request in flight
    double room2_sent_at = 0;                  // when it was sent
    std::vector<Room2Request> room2_requests;  // in order of sending
    Room2OwnerSeq room2_owner_seq;
    std::string room2_again_code;              // what "try again" enters again
    // rooms: a link gathered again, held until the lobby has its addresses
    // and no session uses the room's; its relay job, the re-enter that tells
    // the lobby, when that went, and whether the lobby has taken it.
    std::unique_ptr<kxnet::RoomLink> room2_pending_link;
    std::shared_ptr<Job> room2_regather_job;
    std::shared_ptr<Fetch> room2_reenter_fetch;
    double room2_reenter_sent_ms = 0;
    bool room2_regathered = false;
    // When the game first showed fewer than both players in during a won
    // match's winner's sequence (0: not since both were in).
    mutable double room2_win_timer_ms = 0;
};

namespace online_detail {

tr::line lobby_answer(const kxnet::http::Reply& reply, const std::string& code, const std::string& version);

}  // namespace online_detail

// rooms: reading a player of a room state, and the room page's change signature.
Online::Room2Member room2_member_from_json(const kxnet::json::Value& value);
void room2_signature(Online::Room2& room);
// rooms: who plays next from the line, which line rows show, how many fit,
// and win counts as text.
std::string room2_line_name(const Online::Room2& room);
// rooms: whether the last decided match was lost by this member's seat.
bool room2_lost(const Online::Room2& room);
std::vector<int> room2_line_rows(int count, int pos, int max);
int room2_line_fit(float height_dp);
std::string room2_streak_text(int n);
std::string room2_wins_text(int n);
// rooms: owner requests' numbers and retries, and which pending op a new one replaces.
int32_t room2_owner_seq_next(Online::Room2OwnerSeq& seq, const std::string& kind);
bool room2_retry_due(Online::Room2OwnerSeq& seq, Online::Room2OwnerSeq::Retry& out, double now);
bool room2_retry_later(Online::Room2OwnerSeq& seq, const std::string& kind, const std::string& body, int32_t n,
                       int32_t tries, double now);
bool room2_op_supersedes(const std::string& op, const Online::Room2Op& pending);
// rooms: this member plays next: it is READY and nobody READY is ahead of it in line.
bool room2_plays_next(const Online::Room2& room);

// Why two versions refused each other when only their match options differ;
// the empty line otherwise.
tr::line version_mismatch_line(const std::string& theirs, const std::string& mine);


