// The host's sending side of a watchable match, kept by watching:
// the two HTTPS upload slots of the watch feed, the feed's WebSocket, the two
// snapshot part slots, and the guest's watcher-count request. Every request
// runs on a detached thread that owns shared pointers to its slot's client and
// to a fresh Fetch; watching reads a record only after its done flag and then
// drops it.
#pragma once

#include <cstdint>
#include <memory>

#include "network/web/http.h"
#include "network/web/websocket.h"
#include "online/core/transport.h"
#include "online/watch/feed.h"
#include "online/watch/snapper.h"

namespace online_watch {

struct Send {
    struct FeedPost {
        std::shared_ptr<online_core::Fetch> fetch;  // null when the slot is free
        kxnet::watch::Feed::Upload upload;
        std::shared_ptr<kxnet::http::Client> client;  // kept, so the slot reuses one connection
        double sent_at = 0;
    };
    struct SnapPost {
        std::shared_ptr<online_core::Fetch> fetch;
        std::shared_ptr<kxnet::http::Client> client;
        kxnet::watch::Snapper::Part part;
        double sent_at = 0;
    };

    FeedPost feed_posts[2];
    std::shared_ptr<kxnet::http::Socket> feed_ws;
    bool feed_ws_off = false;      // the WebSocket failed in this activity: HTTPS to its end
    bool feed_ws_waiting = false;  // an upload sent on the WebSocket awaits its answer
    double feed_ws_sent_at = 0;
    kxnet::watch::Feed::Upload feed_ws_upload;
    SnapPost snap_posts[2];
    uint32_t snaps_seen[3] = {};  // the snapper's finished, dropped, dropped_early when last looked at
    std::shared_ptr<online_core::Fetch> count_fetch;

    // Hands every connection and request to detached threads to be dropped
    // (a socket's close joins its worker; a client's may wait on the network)
    // and leaves the record as new.
    void release();
};

}  // namespace online_watch
