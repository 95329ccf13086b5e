// The online controller: the one object of the process that starts and stops
// every online activity (hosting or joining by address, lobby rooms by code,
// quick match, watching, Rooms 2), and the one the shell talks to.
//
// It owns one object per area, each in a room of its own with all of its
// state in its own header: the match (online/match), watching
// (online/watch), the lobby client and its activities (online/lobby) and
// Rooms 2 (online/rooms2), over the running activity every area reads
// (online/core). The entry points the shell and the pages call stay here and
// forward; the flows that span areas run here (the poll, the step, a
// session's start and end, starting and stopping an activity), and each
// area reaches the others only through what they offer or through the hooks
// installed here.
//
// It has no thread of its own. The main thread calls its entry points: poll
// once a pass and step once an emulated frame (the last step of a pass may
// run on the game thread as a job that the main loop collects before it calls
// here again, so the two never overlap and nothing here takes a lock). Lobby
// requests run on detached threads that fill records shared with it by
// shared pointers; their done flag is stored last and read first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "network/session/session.h"
#include "online/core/activity.h"
#include "online/core/codes.h"
#include "online/core/lobby_url.h"
#include "online/core/text.h"
#include "online/core/transport.h"
#include "online/lobby/lobby.h"
#include "online/match/match.h"
#include "online/page_memory.h"
#include "online/rooms2/rooms2.h"
#include "online/watch/watch.h"
#include "settings/settings.h"
#include "ui/menu/game_menu.h"
#include "ui/tr/tr.h"

namespace hdn {
class Halden;
}

class Online {
public:
    using Fetch = online_core::Fetch;
    using Job = online_core::Job;
    using Stream = online_core::Stream;
    using LastMatch = online_core::LastMatch;
    using Notice = online_core::Notice;
    using RoomRow = online_lobby::RoomRow;
    using Room2Member = online_rooms2::Room2Member;
    using Room2Rules = online_rooms2::Room2Rules;
    using Room2Result = online_rooms2::Room2Result;
    using Room2Seat = online_rooms2::Room2Seat;
    using Room2Op = online_rooms2::Room2Op;
    using Room2Request = online_rooms2::Room2Request;
    using Room2OwnerSeq = online_rooms2::Room2OwnerSeq;
    using Room2 = online_rooms2::Room2;

    explicit Online(hdn::Halden& board);
    ~Online();
    Online(const Online&) = delete;
    Online& operator=(const Online&) = delete;

    // ---- the areas, and the running activity they all read ----

    online_core::Activity& activity() { return act_; }
    const online_core::Activity& activity() const { return act_; }
    online_match::Match& match() { return match_; }
    const online_match::Match& match() const { return match_; }
    online_watch::Watch& watching() { return watch_; }
    const online_watch::Watch& watching() const { return watch_; }
    online_lobby::Lobby& lobby() { return lobby_; }
    const online_lobby::Lobby& lobby() const { return lobby_; }
    online_rooms2::Rooms2& rooms2() { return rooms2_; }
    const online_rooms2::Rooms2& rooms2() const { return rooms2_; }
    // What the Online page keeps from one build to the next: the screens' own
    // record, which the controller only holds for them.
    online_menu::PageMemory& page_memory() { return page_memory_; }
    const online_menu::PageMemory& page_memory() const { return page_memory_; }

    // ---- the lobby transport ----

    static std::string lobby_default() { return online_detail::lobby_default(); }
    // The lobby's base address for these settings.
    static std::string lobby_base(const OnlineSettings& s) { return online_detail::lobby_base(s); }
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
    // The live stream's bounds, and its oldest frame taken (`bytes` kept in step).
    static constexpr uint32_t stream_frame_max = Stream::frame_max;
    static constexpr size_t stream_frames_max = Stream::frames_max;
    static constexpr uint64_t stream_bytes_max = Stream::bytes_max;
    static bool take_frame(Stream& s, std::vector<uint8_t>& out) { return online_core::take_frame(s, out); }
    static std::string country(const std::string& text) { return online_detail::country(text); }

    // ---- notices, the poll and the step, status and cells (online.cpp, flows.cpp, status.cpp) ----

    bool next_notice(Notice& out);
    void poll(double now);
    bool step(uint16_t inputs);
    std::string status() const;
    // The in-match cells; moves the cells' stall window on.
    bool connection(game_menu::net_cells& cells, bool detailed);
    std::string player_name(int player) const;
    std::string player_country(int player) const;
    int watchers() const;
    std::string peer() const;
    // The room code shown with its dash ("ABC-DEF"), or empty.
    std::string room_code_text() const { return act_.room_code_text(); }

    // ---- starting and stopping (stop.cpp), the repeaters (flows.cpp) ----

    void stop_activity(bool keep_match, unsigned char reason);
    void stop();
    bool try_again(const OnlineSettings& s, tr::line& error);
    bool play_again(const OnlineSettings& s, tr::line& error);

    // ---- the match ----

    kxnet::Config config(const OnlineSettings& s) const { return match_.config(s); }
    void set_delay(int32_t delay) { match_.set_delay(delay); }
    // Waits for the game thread through the adapter's wait_idle hook.
    void set_online_identity(bool& done, const settings::Settings& s) { match_.set_online_identity(done, s); }
    bool sel_cursor(int player, int& low_bit, int& cursor) const { return match_.sel_cursor(player, low_bit, cursor); }
    bool sel_joined(int player) const { return match_.sel_joined(player); }
    int sel_fighter(int player) const { return match_.sel_fighter(player); }
    int start_wait() const { return match_.start_wait(); }
    bool rematch_coming() const { return match_.rematch_coming(); }
    std::string opponent() const { return match_.opponent(); }
    bool host(const OnlineSettings& s, tr::line& error) { return match_.host(s, error); }
    bool join(const OnlineSettings& s, tr::line& error) { return match_.join(s, error); }
    static bool local_address(const std::string& text) { return online_match::Match::local_address(text); }

    // ---- watching ----

    bool watch(const OnlineSettings& s, const std::string& code, tr::line& error)
    {
        return watch_.watch(s, code, error);
    }
    std::string watch_code_text() const { return watch_.watch_code_text(); }
    std::string watch_status() const { return watch_.watch_status(); }
    int watch_step() const { return watch_.watch_step(); }
    bool watch_ended() const { return watch_.watch_ended(); }
    int watch_progress() const { return watch_.watch_progress(); }
    uint32_t watch_behind() const { return watch_.watch_behind(); }
    bool watch_catching() const { return watch_.watch_catching(); }

    // ---- the lobby client and activities ----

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

    // ---- Rooms 2 ----

    bool room2_create(const OnlineSettings& s, tr::line& error) { return rooms2_.room2_create(s, error); }
    bool room2_enter(const OnlineSettings& s, const std::string& code, tr::line& error, bool from_watching)
    {
        return rooms2_.room2_enter(s, code, error, from_watching);
    }
    void room2_leave(bool keep_watching) { rooms2_.room2_leave(keep_watching); }
    void room2_close() { rooms2_.room2_close(); }
    // The record's accessors for the HUD and the online pass.
    void room2_shown() { rooms2_.room2_shown(); }
    int room2_ready_left() const { return rooms2_.room2_ready_left(); }
    int room2_banner(std::string& text) const { return rooms2_.room2_banner(text); }
    void room2_next_on() { rooms2_.room2_next_on(); }
    int room2_streak(int side) const { return rooms2_.room2_streak(side); }
    // The owner's settings and rules; this member's ready check and line.
    bool room2_settings(const std::string& name, bool listed, int32_t ready_ms, tr::line& error)
    {
        return rooms2_.room2_settings(name, listed, ready_ms, error);
    }
    void room2_rules(const OnlineSettings& s) { rooms2_.room2_rules(s); }
    void room2_set_ready(bool on, const std::string& fields) { rooms2_.room2_set_ready(on, fields); }
    bool room2_ready() { return rooms2_.room2_ready(); }
    void room2_line(bool join) { rooms2_.room2_line(join); }
    void room2_watch(bool on) { rooms2_.room2_watch(on); }

private:
    // The common start of every activity: what runs stops, then the activity's
    // kind, settings and side, and the records of the last one cleared.
    void start_common(int32_t kind, const OnlineSettings& s, bool host_side);
    // A session's start: the quick match's ping is checked first.
    void match_started(const std::string& text);
    // False when the check sent this side back to searching.
    bool ping_check_done();
    // The match begins: every area's part, in turn.
    void begin_match(const std::string& name);
    // A session's end for every activity but a Rooms 2 seat.
    void match_ended(const std::string& text);
    // A match by address or through the lobby is over: the room closed or kept
    // open for the next in line, the session and links gone.
    void teardown(bool may_reopen, int reason);

    // ---- members, in this order: each area after the ones it uses ----

    online_core::Activity act_;
    online_match::Match match_;
    online_watch::Watch watch_;
    online_lobby::Lobby lobby_;
    online_rooms2::Rooms2 rooms2_;
    online_menu::PageMemory page_memory_;
    uint16_t previous_word_ = 0;  // the last step's input word, for telling a new Start press
};
