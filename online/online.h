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
#include "online/page_memory.h"
#include "online/lobby/lobby.h"
#include "online/rooms2/rooms2.h"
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

    using Room2Member = online_rooms2::Room2Member;
    using Room2Rules = online_rooms2::Room2Rules;
    using Room2Result = online_rooms2::Room2Result;
    using Room2Seat = online_rooms2::Room2Seat;
    using Room2Op = online_rooms2::Room2Op;
    using Room2Request = online_rooms2::Room2Request;
    using Room2OwnerSeq = online_rooms2::Room2OwnerSeq;
    using Room2 = online_rooms2::Room2;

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

    online_rooms2::Rooms2& rooms2() { return rooms2_; }
    const online_rooms2::Rooms2& rooms2() const { return rooms2_; }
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

    // What the Online page keeps from one build to the next (the screens'
    // own record; the controller only holds it for them).
    online_menu::PageMemory& page_memory() { return page_memory_; }
    const online_menu::PageMemory& page_memory() const { return page_memory_; }

    // ---- members, in this order ----

    online_core::Activity act;
    online_match::Match match_;
    online_watch::Watch watch_;
    online_lobby::Lobby lobby_;
    uint16_t previous_word = 0;  // the last step's input word, for telling a new Start press
    online_rooms2::Rooms2 rooms2_;
    online_menu::PageMemory page_memory_;
};


