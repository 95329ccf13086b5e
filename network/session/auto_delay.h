// The automatic input delay: follows the session's round trip and jitter,
// the frames the peer can re-run, and how often this side waited for the
// peer's inputs. It raises only after a need has lasted 2 s (or after two
// 3-second windows full of stalls), one frame at a time, and lowers only after
// a lower delay has sufficed for 3 s, one frame a second except between rounds.
#pragma once

#include <cstdint>
#include <string>

#include "network/session/session.h"

namespace kxnet {

// ceil((ping / 2 + jitter) / frame) - room, at least `minimum`, in 0..15.
int auto_delay(double ping_ms, double jitter_ms, double frame_ms, int room, int minimum);

class AutoDelay {
public:
    bool slow = false;  // this machine's frames are slow (the owner says)
    double frame_ms = 1000.0 / 57.52416;
    std::string note;   // why the latest answer was given
    bool started = false;
    double window_ms = 0;
    double lower_since = -1;
    double raise_since = -1;
    double floor_until = 0;
    double start_ms = 0;
    double lower_note_ms = -1000000000;
    int raise_to = 0;
    bool stalls_high = false;
    bool probing = false;
    int probe_windows = 0;
    int stall_raises = 0;
    uint64_t raise_stalls = 0;
    uint64_t probe_stalls = 0;
    double stall_raise_ok_ms = 0;
    uint64_t window_stalls = 0;
    int floor = 0;
    int floor_want = 0;
    int raised = -1;
    uint32_t last_raise_frame = 0;

    int want(const Session::Stats& stats) const;
    // Frames this machine can re-run per frame, 0..3.
    int rollback_room(const Session::Stats& stats) const;
    // The delay to set now, or -1 for no change.
    int update(const Session& session, double now_ms, bool between_rounds);
    // The same from what it reads of a session: its statistics, its input
    // delay and its frame count.
    int update(const Session::Stats& stats, int delay, uint32_t frame, double now_ms, bool between_rounds);

private:
    int want_with_ping(const Session::Stats& stats, double ping_ms, bool capped) const;
    void say(const char* fmt, const Session::Stats& stats, const char* tail);
};

}  // namespace kxnet
