// The host's record of what the lobby must receive so that others can watch
// the running match: its Start, every confirmed input pair of both players
// and the players' own state hashes. It does no input or output: the play
// controller hands it the session once per emulated frame (take), the sending
// side asks it for the next upload (next), sends it and reports the lobby's
// answer (done). From the answers it learns how far the lobby has got, so a
// push carries only what the lobby lacks and a lost upload is covered by the
// next one.
//
// No lock: take runs in the per-frame step and next/done in the per-host-frame
// poll, which the main loop never runs at once.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "online/watch/codec.h"

namespace kxnet {
class Session;
}

namespace kxnet::watch {

// The lobby's answer to an upload (HTTPS, or a text message on the feed's
// WebSocket, read with status 200).
struct FeedAnswer {
    bool good = false;      // the upload counts as taken
    uint32_t has = 0;       // frames the lobby holds; lobby_lost when it lost the match
    int watchers = 0;       // 0..10,000,000
    double every = 200;     // the lobby's pace: 200..30000 ms
    bool snap = false;      // a late watcher waits for a snapshot
    bool off = false;       // the lobby takes no more matches
};
// A Start is taken when "ok" is a JSON bool, true or false alike: either is
// the lobby's answer to a Start it got, and a Start sent again and again
// would hold back every push behind it; an answer without "ok" is not one. A
// lobby that takes no more matches says so with "off". A push is taken when
// "has" is a number.
FeedAnswer read_feed_answer(int status, const std::string& body, bool start);

class Feed {
public:
    struct Upload {
        bool start = false;  // the upload is the Start
        std::vector<uint8_t> bytes;
        int64_t last_hash = -1;  // frame of the last hash record in it
    };

    static constexpr size_t max_push_hashes = 1000;

    void begin(const Start& start, double now);
    void take(const Session& session);
    bool next(double now, Upload& out);
    void done(const Upload& up, bool ok, uint32_t acked, int watchers, double now);
    uint32_t frames_taken() const { return uint32_t(inputs.size() / 2); }

    double interval = 200;  // ms between pushes; the lobby sets its pace
    double give_up_ms = 60000;
    Start start;
    bool active = false;
    bool start_taken = false;
    bool given_up = false;
    bool last_failed = false;
    int in_flight = 0;
    std::vector<uint16_t> inputs;  // P1, P2 per frame from frame 0
    std::map<uint32_t, uint64_t> hashes;  // taken, not yet acknowledged
    std::array<uint8_t, 4> score{};
    uint8_t flags = 0;
    uint32_t acked = 0;  // frames the lobby holds
    double last_push = -1e18;
    double last_ok = 0;
    int watchers = 0;
    int64_t last_hash = -1;
};

}  // namespace kxnet::watch
