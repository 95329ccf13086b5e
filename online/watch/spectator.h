// The viewer's replay of one watched match. Given the match's Start (or a
// snapshot taken during it), then the players' confirmed input pairs and
// state hashes as the lobby hands them out, it runs the match on this side's
// board: it keeps a safety buffer of frames so that play stays smooth although
// frames arrive in bursts, catches up silently when far behind, plays one
// frame per host frame once in step, and checks the players' state hashes
// against its own replay.
//
// It owns no thread, makes no request and knows no URL: the controller asks
// want() what to fetch, marks the request (asked_at, asking, held_at_ask,
// got_reply), hands the answer to start / snapshot / reply, then answered(),
// and drives tick once per emulated frame. All times are the controller's
// clock in ms. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "online/watch/codec.h"

namespace kxnet {
class Game;
}

namespace kxnet::watch {

class Spectator {
public:
    enum State : uint32_t {
        fresh = 0,      // no Start yet
        loaded = 1,     // the Start is loaded, no frames answer yet
        catching = 2,   // filling the buffer or running fast toward the live edge
        playing = 3,    // in step: one frame per tick (sometimes 0 or 2)
        buffering = 4,  // ran out of frames, waiting for more
        ended = 5,      // the match is over and replayed ("over"), or another began ("next")
        failed = 6,     // out of step at a hash check, or a snapshot failed while loading
        no_start = 7,   // the game refused the Start
    };
    struct Arrival {
        double at, offset;
    };

    explicit Spectator(Game* game) : game(game) {}

    bool start(const Start& s);
    bool snapshot(const Snap& s);
    bool reply(const Reply& r, double now);
    void answered(double now);
    std::string want(double now) const;
    double behind_s() const;
    bool check(uint32_t frame);
    void run_one(bool sound);
    uint32_t tick(bool* in_step, double budget_ms);
    uint32_t run(double now, bool* in_step);
    uint32_t held() const { return uint32_t(inputs.size() / 2); }

    bool live = false;
    std::function<void(bool)> on_run;  // true before a catch-up loop runs frames, false after
    uint64_t stalls = 0;
    uint64_t extra_frames = 0;
    uint64_t fallbacks = 0;
    uint32_t hashes_matched = 0;
    std::string note;
    uint64_t frames_run = 0;
    uint64_t frames_unseen = 0;
    Game* game;
    double min_buffer_ms = 1500;
    double max_buffer_ms = 8000;
    double catch_up_ms = 8000;
    double poll_ms = 1000;
    double max_poll_ms = 10000;
    double frame_ms = 1000.0 / 57.52416;
    double budget_ms = 8;
    int max_run = 600;
    uint32_t state = fresh;
    uint64_t match = 0;
    Meta meta;
    bytes blob;
    bool started = false;
    bool asking = false;
    std::vector<uint16_t> inputs;
    std::map<uint32_t, uint64_t> hashes;
    std::array<uint8_t, 4> score{};
    uint8_t flags = 0;
    uint32_t played = 0;
    uint32_t total = 0;
    uint8_t match_state = 0;
    uint32_t watchers = 0;
    double asked_at = -1e18;
    double answered_at = -1e18;
    double clock = -1;
    double now = 0;
    double poll_wait = 0;
    uint32_t held_at_ask = 0;
    bool got_reply = false;
    double buffer_ms = 100;
    double last_arrival = -1;
    double last_stall = 0;
    std::deque<Arrival> arrivals;
    uint64_t steps = 0;
    uint32_t snap_frame = 0;
    bool checking = false;
    uint32_t check_frame = 0;
    int check_quarter = 0;
    uint64_t check_hash = 0;
    bytes check_state;

private:
    void drop_old_hashes();
    double jitter() const;
};

}  // namespace kxnet::watch
