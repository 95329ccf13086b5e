// The game clock: how many board frames a main-loop pass owes. The arcade
// runs at 57.52416 frames a second; the clock follows the real time between
// passes, steered by the audio queue so the sound neither runs dry nor piles
// up, locked to whole display refreshes when the passes already come once a
// refresh, and slowed in an online match while this side is ahead of its peer.
//
// Time comes in as arguments (nanoseconds) so the clock can be driven by a
// test; the main loop hands it SDL's tick count.
#pragma once
#include <cstdint>

namespace host {

inline constexpr double FRAME_RATE = 57.52416;
inline constexpr double FRAME_MS = 1000.0 / FRAME_RATE;  // 17.38400004450304
// One frame of 44,100 Hz stereo 16-bit sound, rounded as the sound thread makes it.
inline constexpr int SOUND_FRAME_BYTES = 3064;
inline constexpr int SOUND_TARGET_FRAMES = 3;
// At this many queued bytes (17 frames) the pass runs no frame at all.
inline constexpr int64_t SOUND_FULL_BYTES = 52089;
// A backlog this large after a stall is dropped rather than caught up.
inline constexpr int BACKLOG_DROP = 9;

// What one pass tells the clock.
struct ClockPass {
    uint64_t now_ns = 0;
    bool frozen = false;        // paused, the menu open, a match about to start
    bool online = false;        // an online match or watch drives the frames
    bool fast_forward = false;  // Tab held, offline only
    int64_t queued = -1;        // bytes in the audio stream; -1 without one
    double ahead = -1;          // online: frames this side is ahead of its peer; below 0 none
    double picture_ms = 0;      // the drawing's smoothed picture time
    // Even pace: the passes may be locked to whole refreshes of `screen_hz`.
    bool even_pace = false;
    double screen_hz = 60;
};

class GameClock {
public:
    // Starts at zero with its origin at `now_ns` (also a game restart).
    void restart(uint64_t now_ns);
    // Closing the menu: no frames owed for the time the clock stood still.
    void anchor(uint64_t now_ns);

    // The frames this pass runs; the clock counts them as handed out.
    int step(const ClockPass& pass);

    // Frames counted by `step` that did not run (a hand-over ended the pass
    // early, or an online step waited for its peer). The clock keeps at most
    // one frame owed, unless `keep_owed`: then the time stays owed and the
    // frames come due again at once.
    void give_back(int frames, bool keep_owed = false);

    // A run of `ran` frames collected in a pass whose step made `due` frames
    // due: frames the run did beyond those count as handed out already;
    // frames due beyond the run are given back with their time kept (the
    // next hand-over takes them).
    void collected(int ran, int due);

    // The frames to hand to the game thread as one run after the pass's own:
    // those the clock will owe by the next pass (the smoothed time between
    // passes ahead), at least one once half a frame is due, at most `most`.
    int run_ahead(int most) const;

    // The in-between position of the next picture, 0 to 1.
    double fraction() const;
    // Half a frame or more is due already: the next frame may start early.
    bool half_due() const { return clock - double(frames) >= 0.5; }

    // The rate the last running pass used, frames a second (for tests and the pace line).
    double rate() const { return rate_; }
    // The least number of frames the sound asked for in the last pass.
    int sound_minimum() const { return minimum_; }

    uint64_t frames = 0;      // frames handed out
    double clock = 0;         // in frames; never behind `frames` by more than what is due
    uint64_t origin_ns = 0;   // when the clock last advanced
    double pass_s = 0;        // the time between passes, smoothed
    double real_sum = 0, locked_sum = 0;
    double queue = 0;         // the audio queue, smoothed
    double still_s = 0;       // time the clock stood still (menu or paused)
    bool frozen = false;
    bool cheap = false;       // the cap was 2 frames

    // Clock time let go, in frames, for the pace line: owed beyond one frame
    // when a hand-over gave frames back, cut by the cap, in a dropped
    // backlog, and while the sound queue was full.
    struct Lost {
        double hand_over = 0, cap = 0, backlog = 0, full = 0;
        double total() const { return hand_over + cap + backlog + full; }
    } lost;

private:
    double rate_ = FRAME_RATE;
    int minimum_ = 0;
};

// The largest number of frames one pass may run for a smoothed picture time.
int frame_cap(double picture_ms);

// The picture time the frame cap goes by: the drawing's smoothed time, or
// the whole pass's when that is longer (presenting on a renderer that draws
// on the CPU can take longer than the drawing itself, and a pass owes the
// frames of its whole length).
double cap_time_ms(double picture_ms, const GameClock& clock);

}  // namespace host
