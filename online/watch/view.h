// The viewer's records, kept by watching while it watches a watch code: the
// lobby requests in flight, the match taken up and the one the lobby names,
// the timers of the viewer's state machine, the live stream or WebSocket and
// the snapshot download. Main thread only; the threads share
// only the Fetch, Stream and SnapGet records, each published by its done flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "network/web/json.h"
#include "network/web/websocket.h"
#include "online/core/transport.h"
#include "online/watch/codec.h"

namespace online_watch {

// A match id the lobby names: 16 hexadecimal digits of either case; 0 when
// the value is anything else.
uint64_t match_id_of(const kxnet::json::Value& v);

// The snapshot download, filled by its thread; `done` is stored last.
struct SnapGet {
    std::atomic<bool> done{false};
    int32_t status = 0;  // 0: no answer
    bool ok = false;     // a 200 whose body decoded as a Snap
    uint64_t size = 0;   // body bytes received
    kxnet::watch::Snap snap;
};

struct View {
    // Lobby requests.
    std::shared_ptr<online_core::Fetch> seen_fetch;
    std::shared_ptr<online_core::Fetch> ask_fetch;
    std::string asked_kind;  // "start" or "frames"
    std::string viewer_id;   // 16 hex digits; the lobby counts this viewer by it
    std::string again_code;  // what trying again watches

    uint64_t watch_match = 0;  // the match taken up
    uint64_t lobby_match = 0;  // the match the lobby last named
    double seen_next_ms = -1e18;
    double watch_since_ms = 0;
    double ended_ms = 0;
    double lobby_heard_ms = 0;
    bool live_ok = true;
    bool caught_up = false;
    bool watch_random = false;
    int32_t watch_watchers = 0;
    uint32_t restarts = 0;
    kxnet::watch::Meta watch_meta;
    uint32_t progress_frame = 0;
    double progress_ms = 0;
    uint32_t stuck_frame = 0;  // in a room: the frame a replay that never caught up is timed from
    double stuck_ms = 0;       // 0: not timing
    bool lobby_done = false;
    uint32_t held_count = 0;
    double grew_ms = 0;
    double spectator_ms = 0;
    double status_ms = 0;
    bool from_snapshot = false;  // the replay began from a snapshot

    // The step's catch-up timing.
    bool near_end = false;
    double catch_ms = 0;
    uint32_t catch_frame = 0;
    int32_t sound_waits = 0;

    // The lobby has no more of the match and the replay's frames stopped
    // growing for longer than its buffer: nothing more will come.
    bool ran_dry(double buffer_ms, double now) const { return lobby_done && now - grew_ms > buffer_ms + 1000; }

    // The live stream.
    std::shared_ptr<kxnet::http::Socket> watch_socket;
    bool socket_refused = false;
    double socket_heard_ms = 0;
    std::shared_ptr<online_core::Stream> stream;
    double stream_next_ms = 0;

    // The snapshot.
    std::shared_ptr<online_core::Fetch> snap_fetch;
    std::shared_ptr<SnapGet> snap_get;
    int32_t snap_step = 0;  // 0 not asked, 1 asked, 2 downloading, 3 done, 4 pending: ask again
    double snap_asked_ms = 0;
    double snap_next_ms = 0;
    int64_t snap_pending_frame = -1;
    bool snap_failed = false;
};

// The snapshot download's thread body.
void snap_get_thread(std::shared_ptr<SnapGet> get, std::string url, uint64_t min, uint64_t max);

}  // namespace online_watch
