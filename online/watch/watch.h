// Watching: the host's side of a watchable match (the watch feed and its
// uploads, snapshots for late watchers, the guest's watcher count) and the
// viewer's side (asking the lobby which match runs under a watch code,
// replaying it on this side's board from its Start or a snapshot, the live
// stream, moving on to the players' next match, giving up with a message).
//
// The controller owns one. Main thread only: every request runs on a
// detached thread and is read once its done flag is set. Watching uses the
// match below it (the board, the game glue, the session whose inputs the
// feed sends); what it needs of the areas above it (stopping what runs, the
// kept room's hold, the Rooms 2 table whose matches it may watch) it reaches
// through the hooks its owner installs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "network/web/json.h"
#include "online/core/activity.h"
#include "online/match/match.h"
#include "online/watch/feed.h"
#include "online/watch/snapper.h"
#include "online/watch/spectator.h"
#include "ui/menu/game_menu.h"
#include "ui/tr/tr.h"

namespace kxnet {
class Game;
}

namespace online_watch {

struct Send;
struct View;

class Watch {
public:
    // What watching reaches above it, installed by the owner.
    struct Hooks {
        // Stops what runs and leaves a Rooms 2 room: watching a code starts afresh.
        std::function<void()> stop;
        std::function<void(bool keep_match, unsigned char reason)> stop_activity;
        // Each host frame of a kept room's match: the lobby told the room is
        // still in use.
        std::function<void()> hold_room;
        // The phase of the table of the Rooms 2 room this side is in; null
        // outside a room.
        std::function<const std::string*()> room_phase;
        // The room's table match began to replay; a failed or finished one is
        // tried again after `after_ms`; one that never caught up is let go.
        std::function<void()> room_watch_started;
        std::function<void(double after_ms)> room_watch_again;
        std::function<void()> room_watch_dropped;
    };

    Watch(online_core::Activity& act, online_match::Match& match);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    std::string watch_code_text() const;  // "ABC-DEF", empty unless 6 characters
    // This side is in a Rooms 2 room.
    bool in_room() const { return hooks.room_phase && hooks.room_phase(); }

    // ---- the host's sending side (send.cpp, watch.cpp) ----

    // The upload runs (running and not stopped) and its watcher count.
    bool feed_running() const;
    int32_t feed_watchers() const;
    // A hosted match may be watched: its Start to the feed.
    void feed_begin();
    // Each host frame while a session runs: answers, uploads, snapshot
    // parts, the guest's watcher count.
    void feed_poll();
    // After a step that ran a frame of the match.
    void feed_step();
    // The match ended: what is left goes in one last push.
    void feed_last();
    // An answer saying "off": true stops the feed for this match (true).
    bool lobby_off(const kxnet::json::Value& answer);
    // Before every session step, and whenever a session starts or goes.
    void snapper_before_step();
    void snapper_stop();
    // A played match begins: the guest's count starts over, a host with a
    // watch code starts its feed.
    void match_began();
    // A stop's reset of the spectating side: the spectator, the viewer's and
    // the feed's pending requests, the live stream, a new empty feed, the
    // connections handed off to be dropped off the main thread.
    void watch_reset();

    // ---- the viewer (view.cpp, stream.cpp, table.cpp) ----

    bool watch(const OnlineSettings& s, const std::string& code, tr::line& error);
    void watch_begin(const std::string& code);
    bool watch_start(const kxnet::watch::Start& start, tr::line& error);
    void watch_failed(const tr::line& line);
    void watch_over(const tr::line& line);
    int watch_step() const;  // 0 no replay, 1 getting it, 2 running, 3 running in step
    bool watch_ended() const;
    int watch_progress() const;
    uint32_t watch_behind() const;
    bool watch_catching() const;
    std::string watch_status() const;
    void watch_poll();
    bool watch_step(bool start_edge);
    // The spectator's hook around a burst of replay frames (true before it,
    // false after): the frames' sound goes to the sound board unheard, in
    // real time, until the replay has caught up with the live match.
    void watch_sound(bool burst);
    void stream_poll();
    void stream_stop();
    void snap_poll();
    // The Rooms 2 step of watch_poll while this side is in a room: lets a
    // stalled or finished replay go, and gives up on a table match that
    // never catches up. False ends the poll.
    bool watch_room2();

    // ---- the in-match cells while watching (cells.cpp) ----

    bool watch_cells(game_menu::net_cells& cells, bool in_room);

    // ---- members, in this order ----

    online_core::Activity& act;
    online_match::Match& match;
    Hooks hooks;
    std::string watch_code;  // the watch code of the match (6 characters)
    std::string watch_key;   // the key that allows uploading the watch feed
    // The watch feed of a hosted match; its upload records are in `send`.
    std::unique_ptr<kxnet::watch::Feed> feed;
    double watch_count_ms = 0;  // when the guest's watcher count is next asked for
    int32_t watch_count = -1;   // that count as the lobby last gave it (-1 not known)
    double cells_wanted_ms = -1e18;  // the poll clock when the in-match cells were last asked for
    std::unique_ptr<kxnet::watch::Snapper> snapper;
    std::unique_ptr<kxnet::watch::Spectator> spectator;
    std::string watched_names[2];  // the watched match's players
    std::string watched_countries[2];
    // The host's upload slots, feed WebSocket, snapshot part slots and the
    // guest's count request (send.h); null until a feed begins.
    std::shared_ptr<Send> watch_send;
    // The viewer's records (view.h); null until watching first begins.
    std::shared_ptr<View> view;
    // The game a watched match replays on: the adapter unless a test sets its own.
    kxnet::Game* watch_game = nullptr;
};

}  // namespace online_watch
