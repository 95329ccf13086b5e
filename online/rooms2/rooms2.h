// Rooms 2: the room this side belongs to (its record, the membership kept
// across a restart), creating and entering it, the owner's settings and rules,
// the room's connection once a host frame (WebSocket, polls, ops and the
// ready check), room states taken in and acted on, seating at the table with
// a session over the room's link, results told to the room, the link kept
// fresh between matches, and the seat logic of the match step (who is let in,
// a loser's Start held while the room moves on, the winner's pick driven).
//
// The controller owns one. Main thread only: every request runs on a
// detached thread and is read once its done flag is set. Rooms 2 sits above
// the match, watching and the lobby and uses them directly (a seat's session,
// watching the table from the line, the lobby's description and fall-backs);
// stopping what runs is the controller's, reached through its hooks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "network/session/session.h"
#include "network/web/http.h"
#include "network/web/json.h"
#include "online/core/activity.h"
#include "online/core/transport.h"
#include "online/lobby/lobby.h"
#include "online/match/match.h"
#include "online/rooms2/room.h"
#include "online/watch/watch.h"
#include "ui/menu/game_menu.h"
#include "ui/tr/tr.h"

namespace online_rooms2 {

class Rooms2 {
public:
    // What Rooms 2 reaches above it, installed by the owner.
    struct Hooks {
        std::function<void(bool keep_match, unsigned char reason)> stop_activity;
        // Stops what runs and leaves the room: creating or entering starts afresh.
        std::function<void()> stop;
    };

    // The select-screen state of the match step and of a seat.
    struct SelectState {
        bool lost = false;
        uint8_t join_bits = 0;
        int32_t starts[2] = {};
        int32_t seat_starts = 0;
        std::string key_logged;
    };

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

    Rooms2(online_core::Activity& act, online_match::Match& match, online_watch::Watch& watch,
           online_lobby::Lobby& lobby);
    Rooms2(const Rooms2&) = delete;
    Rooms2& operator=(const Rooms2&) = delete;

    // ---- the record's accessors for the HUD and the online pass (record.cpp) ----

    void room2_shown();
    int room2_ready_left() const;
    int room2_banner(std::string& text) const;
    void room2_next_on();
    int room2_streak(int side) const;
    // The "next in line" cell over a played or watched match of the room.
    void room2_next_cell(game_menu::net_cells& cells) const;

    // ---- what the room tells the match and watching (record.cpp) ----

    // This side sits at the room's table.
    bool seated() const { return room2 && room2->seated; }
    // A seat's connect time for its session, 0 outside a seat: the table's
    // holder connects first, the challenger allows for the holder's game
    // still finishing its last match.
    int32_t seat_connect_ms(bool host) const;
    // The seat's session is made: the room is told it connects.
    void seat_connecting();
    // The table's phase while this side is in a room, else null.
    const std::string* table_phase() const { return room2 ? &room2->phase : nullptr; }
    // Watching the table: a match began to replay, one failed or finished is
    // watched again after `after_ms`, one that never caught up is let go.
    void table_watch_started();
    void table_watch_again(double after_ms);
    void table_watch_dropped();

    // ---- the kept membership ("room2.txt"), the membership's body, the ways out (record.cpp) ----

    void room2_keep();
    std::string room2_kept();
    std::string room2_body(const std::string& extra) const;
    void room2_end(const std::string& reason);
    void room2_leave(bool keep_watching);
    void room2_close();
    void room2_forget();

    // ---- creating and entering (enter.cpp) ----

    bool room2_create(const OnlineSettings& s, tr::line& error);
    bool room2_enter(const OnlineSettings& s, const std::string& code, tr::line& error, bool from_watching);
    bool room2_begin(const OnlineSettings& s, const std::string& code, bool create, tr::line& error);
    void room2_request();
    void room2_joined(const kxnet::http::Reply& reply);

    // ---- the owner's settings and rules (owner.cpp) ----

    bool room2_settings(const std::string& name, bool listed, int32_t ready_ms, tr::line& error);
    void room2_rules(const OnlineSettings& s);
    void room2_owner_send(const std::string& kind, const std::string& body, int32_t tries);

    // ---- the room's connection, once a host frame (driver.cpp) ----

    void room2_poll();

    // ---- ops, the ready check and the line (ops.cpp) ----

    void room2_send(const std::string& op, const std::string& fields, bool keep, int32_t n);
    void room2_ops();
    void room2_refused(const std::string& op, const std::string& error);
    void room2_set_ready(bool on, const std::string& fields);
    bool room2_ready();
    void room2_line(bool join);
    void room2_watch(bool on);

    // ---- room states (state.cpp) and acting on them (react.cpp) ----

    bool room2_apply(const kxnet::json::Value& state, double at_ms);
    void room2_state(const kxnet::json::Value& state);
    void room2_react();
    void set_room2_test(const std::string& json, const std::string& code);
    bool room2_test_state(const std::string& json, double at_ms);
    bool room2_win_sequence() const;
    // The room's view for the match step: the room has moved on from this
    // match; the room's view may be stale (a poll is then asked for at once).
    bool room2_moving_on() const;
    bool room2_unsure(double age_ms);

    // ---- seating (seat.cpp), results (result.cpp), the link kept fresh (regather.cpp) ----

    void room2_seat();
    void room2_unseat(bool lost);
    bool room2_wait_holder();
    void room2_decided();
    void room2_session_ended(const kxnet::Session::Event& event);
    void room2_regather();

    // ---- the seat logic of the match step (seats.cpp) ----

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
    // A played match begins: no one joined yet, no seat Start pressed.
    void match_began();

    // ---- members, in this order ----

    online_core::Activity& act;
    online_match::Match& match;
    online_watch::Watch& watch;
    online_lobby::Lobby& lobby;
    Hooks hooks;
    std::string room2_ready_test;             // KX3_ROOM2_READY: "now" or "esc" answers the ready check
    double room2_regather_ms = 18000000.0;    // how often the room's link gathers its addresses again
    std::unique_ptr<Room2> room2;             // the room this side is in; null outside a room
    std::string room2_path;                   // "room2.txt" in the data folder
    SelectState select_state;
    Seats seats;
    std::string room2_status_line;            // the last status line logged
    std::function<double()> wall_ms;          // the system clock in ms since 1970; tests set their own
    std::shared_ptr<online_core::Job> room2_gather;         // the room link's relay job
    std::shared_ptr<online_core::Fetch> room2_enter_fetch;  // the create or enter request in flight
    double room2_sent_at = 0;                 // when it was sent
    std::vector<Room2Request> room2_requests; // in order of sending
    Room2OwnerSeq room2_owner_seq;
    std::string room2_again_code;             // what "try again" enters again
    // A link gathered again, held until the lobby has its addresses and no
    // session uses the room's; its relay job, the re-enter that tells the
    // lobby, when that went, and whether the lobby has taken it.
    std::unique_ptr<kxnet::RoomLink> room2_pending_link;
    std::shared_ptr<online_core::Job> room2_regather_job;
    std::shared_ptr<online_core::Fetch> room2_reenter_fetch;
    double room2_reenter_sent_ms = 0;
    bool room2_regathered = false;
    // When the game first showed fewer than both players in during a won
    // match's winner's sequence (0: not since both were in).
    mutable double room2_win_timer_ms = 0;
};

}  // namespace online_rooms2

// Reading a player of a room state, and the room page's change signature.
online_rooms2::Room2Member room2_member_from_json(const kxnet::json::Value& value);
void room2_signature(online_rooms2::Room2& room);
// Who plays next from the line, which line rows show, how many fit, and win
// counts as text.
std::string room2_line_name(const online_rooms2::Room2& room);
// Whether the last decided match was lost by this member's seat.
bool room2_lost(const online_rooms2::Room2& room);
std::vector<int> room2_line_rows(int count, int pos, int max);
int room2_line_fit(float height_dp);
std::string room2_streak_text(int n);
std::string room2_wins_text(int n);
// Owner requests' numbers and retries, and which pending op a new one replaces.
int32_t room2_owner_seq_next(online_rooms2::Room2OwnerSeq& seq, const std::string& kind);
bool room2_retry_due(online_rooms2::Room2OwnerSeq& seq, online_rooms2::Room2OwnerSeq::Retry& out, double now);
bool room2_retry_later(online_rooms2::Room2OwnerSeq& seq, const std::string& kind, const std::string& body,
                       int32_t n, int32_t tries, double now);
bool room2_op_supersedes(const std::string& op, const online_rooms2::Room2Op& pending);
// This member plays next: it is READY and nobody READY is ahead of it in line.
bool room2_plays_next(const online_rooms2::Room2& room);
