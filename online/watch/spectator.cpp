/*
 * Replays a match from a growing list of inputs, two values per frame. reply appends pairs and
 * files state hashes, answered and want pace the next request, and tick chooses how many held
 * frames to play by comparing the buffer it aims for with the distance from played to the newest
 * known frame. run turns elapsed time into ticks. Until start has succeeded, snapshot, reply and
 * tick do nothing.
 */
#include "online/watch/spectator.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "network/session/game.h"
#include "network/session/hash.h"

namespace kxnet::watch {

bool Spectator::start(const Start& s)
{
    match = s.match;
    meta = s.meta;
    blob = s.blob;
    inputs.clear();
    hashes.clear();
    checking = false;
    if (!game->begin(blob)) {
        state = no_start;
        note = "The match's start couldn't be loaded.";
        return false;
    }
    started = true;
    state = loaded;
    return true;
}

// The map is ordered by frame, so this stops at the first entry still needed. A check under way
// keeps its hash, which is looked up some frames later.
void Spectator::drop_old_hashes()
{
    while (!hashes.empty()) {
        auto it = hashes.begin();
        if (it->first >= played || (checking && it->first == check_frame)) break;
        hashes.erase(it);
    }
}

bool Spectator::snapshot(const Snap& s)
{
    if (!started || s.match != match || state == ended || state == failed || state == no_start) return false;
    if (s.frame > max_frames || s.frame <= played) {
        note = "behind";
        return false;
    }
    const uint32_t format = game->snap_format();
    if (format == 0 || format != s.format) {
        note = "another format";
        return false;
    }
    const auto [lo, hi] = game->snap_state_bytes();
    if (s.state.size() < lo || s.state.size() > hi) {
        note = "its state's length isn't this build's";
        return false;
    }
    const size_t skip = game->hash_skip();
    if (state_hash(s.state, skip) != s.hash) {
        note = "its hash isn't its state's";
        return false;
    }
    if (!game->load_snap(s.state, s.extra, s.frame)) {
        state = failed;
        note = "The match's snapshot couldn't be loaded.";
        return false;
    }
    // Saving the state back and hashing it shows whether the game took it over whole. The old
    // state is gone by now, so a mismatch ends the replay.
    bytes back;
    game->save(back);
    if (state_hash(back, skip) != s.hash) {
        state = failed;
        note = "The match's snapshot wasn't taken whole.";
        return false;
    }
    // Zero padding keeps frame f at index 2 * f. With 100 frames held and a snapshot at 900, the
    // list grows to 1800 values; the zeros aren't played, as played moves to 900 too.
    if (held() < s.frame) inputs.resize(size_t(s.frame) * 2, 0);
    snap_frame = played = s.frame;
    checking = false;
    drop_old_hashes();
    state = std::max<uint32_t>(state, catching);
    return true;
}

bool Spectator::reply(const Reply& r, double t)
{
    if (!started) return false;
    if (r.match != match) {
        if (r.match == 0) return false;
        state = ended;
        note = "next";
        return false;
    }
    got_reply = true;
    total = std::max(total, r.total);
    match_state = r.state;
    watchers = std::min<uint32_t>(r.watchers, 1000000);
    score = r.block.score;
    flags = r.block.flags;

    const uint64_t have = held(), first = r.block.first, n = r.block.count();
    // Takes a block only if it leaves no gap and brings something new. With 100 frames held, a
    // block of 20 from frame 90 loses its first 10 pairs and held() becomes 110.
    if (first <= have && have < first + n) {
        inputs.insert(inputs.end(), r.block.inputs.begin() + ptrdiff_t(2 * (have - first)), r.block.inputs.end());
        if (t >= 0 && first + n >= r.total) {
            // The offset is the arrival time less the block's end at a steady frame rate; jitter
            // uses only the differences between offsets.
            arrivals.push_back({t, t - double(first + n) * frame_ms});
            while (!arrivals.empty() && t - arrivals.front().at > 10000) arrivals.pop_front();
            last_arrival = t;
        }
    }
    // A hash describes the state before its frame is played, so first + n, the state after the
    // block's last frame, is valid too.
    for (const Hash& h : r.block.hashes)
        if (h.frame >= played && h.frame <= first + n) hashes[h.frame] = h.hash;
    drop_old_hashes();
    if (state == loaded) state = catching;
    return true;
}

void Spectator::answered(double t)
{
    asking = false;
    answered_at = t;
    // New frames allow the next request at once. Starting from a wait of 0, failed requests in a
    // row wait 1000, 2000, 4000, 8000 and then 10000 ms by default.
    if (held() > held_at_ask)
        poll_wait = 0;
    else if (got_reply)
        poll_wait = poll_ms;
    else
        poll_wait = poll_ms > poll_wait ? poll_ms : std::min(std::max(poll_ms, max_poll_ms), 2 * poll_wait);
}

std::string Spectator::want(double t) const
{
    if (asking || state == failed || state == no_start) return "";
    if (!started) return t - asked_at >= 2000 ? "start" : "";
    if (live) return "";
    const double since = t - answered_at, wait2 = std::max(poll_wait, poll_ms);
    const uint32_t have = held();
    if (match_state == 2 && total <= have && answered_at > asked_at - 1)
        return since >= wait2 && state != ended ? "frames" : "";
    if (total > have) return since >= poll_wait ? "frames" : "";
    return since >= wait2 ? "frames" : "";
}

double Spectator::behind_s() const
{
    if (!started) return 0;
    const double ahead = std::max(0.0, double(std::max(total, held())) - double(played));
    const double late = last_arrival >= 0 ? std::max(0.0, now - last_arrival) : 0;
    return (ahead * frame_ms + late) / 1000;
}

// Must run before frame f is advanced. A state saved at frame 600 is hashed a quarter at a time by
// the calls for 601 to 604, which spreads the cost, and the verdict falls at 604. False means the
// replay has failed and the frame must not be played.
bool Spectator::check(uint32_t f)
{
    if (checking) {
        Span q = state_quarter(check_state.size(), game->hash_skip(), check_quarter);
        check_hash = state_hash_step(check_hash, hash64(check_state.data() + q.begin, q.end - q.begin));
        if (++check_quarter == 4) {
            checking = false;
            auto it = hashes.find(check_frame);
            if (it != hashes.end() && it->second == check_hash) {
                hashes_matched += 1;
            } else if (it != hashes.end()) {
                state = failed;
                note = "The match went out of step here at frame " + std::to_string(check_frame) +
                       " (the players' game and this one differ).";
                return false;
            }
        }
    }
    if (!checking && hashes.count(f)) {
        checking = true;
        check_frame = f;
        check_quarter = 0;
        check_hash = state_hash_seed;
        game->save(check_state);
    }
    return true;
}

void Spectator::run_one(bool sound)
{
    if (played >= held() || !check(played)) return;
    game->advance(&inputs[2 * size_t(played)], !sound);
    played += 1;
    frames_run += 1;
    if (!sound) frames_unseen += 1;
}

// Measures lateness against the most punctual block: offsets 5000, 5040, 5010 and 5300 give 300
// ms. Fewer than four records give 0.
double Spectator::jitter() const
{
    const size_t n = arrivals.size();
    if (n < 4) return 0;
    double least = arrivals.front().offset;
    for (const Arrival& a : arrivals) least = std::min(least, a.offset);
    std::vector<double> d;
    d.reserve(n);
    for (const Arrival& a : arrivals) d.push_back(a.offset - least);
    // The largest spread, or the second largest once there are enough
    // records that one late burst should not set the buffer alone.
    const size_t k = n < 50 ? n - 1 : n - 2;
    std::nth_element(d.begin(), d.begin() + ptrdiff_t(k), d.end());
    return d[k];
}

uint32_t Spectator::tick(bool* in_step, double budget)
{
    if (in_step) *in_step = false;
    if (!started || (state != catching && state != playing && state != buffering)) return 0;
    int64_t have = held();
    const int64_t top = std::max<int64_t>(total, have);

    const double target = std::clamp(jitter() + frame_ms, min_buffer_ms, max_buffer_ms);
    // The buffer grows at once but shrinks by 0.3 % of the excess a tick, and not within 3 s of a
    // stall.
    if (target > buffer_ms)
        buffer_ms = target;
    else if (now - last_stall > 3000)
        buffer_ms -= (buffer_ms - target) * 0.003;
    // With the defaults, a 1500 ms buffer is 87 frames and catch_up_ms is 461, so playing falls
    // back to catching up beyond 548 frames.
    const int64_t u = int64_t(std::ceil(buffer_ms / frame_ms));
    const int64_t m = int64_t(std::ceil(catch_up_ms / frame_ms));

    const int64_t ahead = top - int64_t(played);
    bool catch_up;
    if (ahead > u + m) {
        catch_up = true;
        if ((state == playing || state == buffering) && steps > 0) fallbacks += 1;
    } else if (state == catching) {
        catch_up = ahead > u;
    } else {
        catch_up = !(ahead <= u || steps > 0);
    }

    uint32_t n = 0;
    if (catch_up) {
        state = catching;
        const auto t0 = std::chrono::steady_clock::now();
        const double limit = budget >= 0 ? budget : budget_ms;
        if (on_run) on_run(true);
        while (true) {
            // Stops one frame short of the held end, so the code after the loop still has a frame
            // to play with sound.
            if (top - int64_t(played) <= u || int64_t(played) + 1 >= have || int(n) >= max_run || state != catching)
                break;
            if (check(played)) {
                game->advance(&inputs[2 * size_t(played)], true);
                played += 1;
                frames_run += 1;
                frames_unseen += 1;
            }
            n += 1;
            if (std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() > limit) break;
        }
        if (on_run) on_run(false);
        if (state != catching) return n;
        if (top - int64_t(played) > u && int64_t(played) + 1 < have) return n;
    }

    const uint32_t s = state;
    const uint64_t before = frames_run;
    if (played >= have) {
        if (match_state == 2 && played >= total) {
            state = ended;
            note = "over";
        } else {
            if (s == playing) {
                stalls += 1;
                buffer_ms = std::min(buffer_ms + 2 * frame_ms, max_buffer_ms);
                last_stall = now;
            }
            state = buffering;
        }
        return n;
    }
    const int64_t avail = have - int64_t(played);
    // Waits for a full buffer before starting or resuming, unless the match is over and no more
    // frames will come.
    if (s != playing && avail < u && match_state != 2) return n;
    state = playing;
    steps += 1;
    // Below a third of the buffer, every third tick is skipped, so playback slows to two thirds
    // while it refills.
    if (avail < std::max<int64_t>(u / 3, 2) && match_state != 2 && steps % 3 == 0) return n;
    // The opposite case: with u at 87, more than 108 held frames add a silent one every fourth
    // tick.
    if (int64_t(played) + 1 < have && steps % 4 == 0 && avail > u + std::max<int64_t>(u / 4, 2)) {
        run_one(false);
        extra_frames += 1;
        if (state != playing) return n + uint32_t(frames_run - before);
    }
    run_one(true);
    if (in_step) *in_step = state == playing;
    return n + uint32_t(frames_run - before);
}

uint32_t Spectator::run(double t, bool* in_step)
{
    if (in_step) *in_step = false;
    if (clock < 0) clock = t;
    now = t;
    uint32_t n = 0;
    // Runs at most four ticks a call. After a 500 ms pause they use up about 70 ms, and the rest
    // is dropped by moving the clock to t.
    for (int i = 0; i < 4 && t - clock >= frame_ms; ++i) {
        clock += frame_ms;
        bool s = false;
        n += tick(&s, -1);
        if (s && in_step) *in_step = true;
    }
    if (t - clock > 4 * frame_ms) clock = t;
    return n;
}

}  // namespace kxnet::watch
