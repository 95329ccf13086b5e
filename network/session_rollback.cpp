// The running session: input queues, prediction, the ring of saved states,
// rollback and the step.
#include <algorithm>
#include <cmath>

#include "network/datagram.h"
#include "network/session.h"

namespace kxnet {

namespace {
double ms_between(int64_t from_ns, int64_t to_ns) { return double(to_ns - from_ns) / 1e6; }
}  // namespace

// The real word where it is known, otherwise the last one repeated, on the guess that the peer's
// input has not changed.
uint16_t Session::remote_input(uint32_t f) const
{
    if (f < remote_inputs.size()) return remote_inputs[f];
    return remote_inputs.empty() ? 0 : remote_inputs.back();
}

// Frames below this number have run here and have the peer's real word: frame at 20 and 17 words
// give 17, frames 0 to 16.
uint32_t Session::confirmed() const
{
    return std::min<uint32_t>(frame, uint32_t(remote_inputs.size()));
}

// The one-way time with jitter, in whole frames plus one, within 0 to 15. For 34 ms and 20 ms
// frames, 1.7 goes up to 2 and the result is 3.
int Session::lockstep_delay() const
{
    double a = std::ceil((stats.ping_ms / 2 + stats.jitter_ms) / config.frame_ms);
    if (a < -1) return 0;
    if (a < 14) return int(a) + 1;
    return 15;
}

// Only the switch from off to on measures the delay afresh; while lockstep stays on, step() can
// raise it but not lower it.
void Session::set_lockstep(bool on)
{
    if (on && !lockstep) lock_delay = lockstep_delay();
    lockstep = on;
}

void Session::run_frame(uint32_t f, bool replay)
{
    uint16_t mine = local_inputs[f];
    uint16_t theirs = remote_input(f);
    uint16_t inputs[2];
    // The host's word takes index 0 on both machines, so the two games get the pair in the same
    // order.
    inputs[host ? 0 : 1] = mine;
    inputs[host ? 1 : 0] = theirs;
    if (used_remote.size() <= f) used_remote.resize(size_t(f) + 1);
    used_remote[f] = theirs;
    game.advance(inputs, replay);
}

// True only when a new frame has run. On false, frame has not moved, though the input may have
// been queued and sent and a rollback done.
bool Session::step(uint16_t input)
{
    if (state != 1) return false;
    const int64_t t0 = clock.now_ns();
    if (lockstep) lock_delay = std::max(lock_delay, lockstep_delay());
    int d = lockstep ? std::max(config.delay, lock_delay) : config.delay;
    d = std::clamp(d, 0, 15);  // the owner may write config.delay between steps
    while (local_inputs.size() <= size_t(frame) + size_t(d)) local_inputs.push_back(input);
    // Sent ahead of the waits below, so a side that is held up still gives the peer the words and
    // the ack it may be waiting for.
    send_inputs();

    const size_t R = ring();
    if (mispredict < frame) {
        uint32_t m = mispredict;
        mispredict = none;
        size_t slot = m % R;
        // A slot serves frames m, m + R and so on, so its recorded frame must be m itself. Without
        // that state the match cannot be put right, and it ends.
        if (frame - m >= R || state_frames[slot] != int(m) || !game.load(states[slot])) {
            finish(End::desync, "The game couldn't go back to a frame (rollback).");
            return false;
        }
        const int64_t r0 = clock.now_ns();
        for (uint32_t f = m; f < frame; ++f) {
            // Frame m's own state was just loaded and is still right; saving starts with the frame
            // after it.
            if (f > m) {
                size_t s = f % R;
                // Confirmed frames are not saved again, except the ones the
                // state hash still needs.
                if (f >= remote_inputs.size() || f == next_hash || (hashing && f == hash_frame)) {
                    game.save(states[s]);
                    state_frames[s] = int(f);
                } else {
                    state_frames[s] = -1;
                }
            }
            run_frame(f, true);
        }
        double t = ms_between(r0, clock.now_ns());
        int k = int(frame - m);
        stats.rerun_ms += t;
        stats.rerun_avg_ms = stats.rerun_avg_ms <= 0 ? t / k : 0.9 * stats.rerun_avg_ms + 0.1 * t / k;
        stats.last_rollback = k;
        stats.rollbacks += 1;
        stats.rerun_frames += uint64_t(k);
        recent_rollbacks.push_back({now_ms, k});
    }

    while (!recent_rollbacks.empty() && now_ms - recent_rollbacks.front().ms > 1000) recent_rollbacks.pop_front();
    stats.max_rollback = 0;
    for (const auto& rb : recent_rollbacks) stats.max_rollback = std::max(stats.max_rollback, rb.frames);

    // This comes after the rollback, so that the states hashed are the corrected ones. It can end
    // the match, hence the check of state that follows.
    check_hashes(true);
    if (state == 2) return false;

    // In lockstep a new frame waits for the peer's real word, so it is not run on a prediction.
    if (lockstep && remote_inputs.size() <= frame) {
        stats.lockstep_waits += 1;
        return false;
    }
    if (remote_inputs.size() + size_t(config.window) <= frame) {
        stats.stalls += 1;
        // Retries on the same frame keep the first start time, so the whole wait is added to
        // stall_ms once the frame runs.
        if (frame != stalled_frame) {
            stalled_frame = frame;
            stall_start = t0;
        }
        return false;
    }
    if (timed && time_sync_skips()) return false;

    size_t slot = frame % R;
    const int64_t s0 = clock.now_ns();
    game.save(states[slot]);
    state_frames[slot] = int(frame);
    const int64_t s1 = clock.now_ns();
    run_frame(frame, false);
    const int64_t s2 = clock.now_ns();

    double save_t = ms_between(s0, s1), adv_t = ms_between(s1, s2);
    stats.save_ms += save_t;
    stats.advance_ms += adv_t;
    stats.step_avg_ms = stats.step_avg_ms <= 0 ? save_t + adv_t : 0.98 * stats.step_avg_ms + 0.02 * (save_t + adv_t);
    stats.steps += 1;
    stats.worst_step_ms = std::max(stats.worst_step_ms, ms_between(t0, s2));
    if (frame == stalled_frame) {
        stats.stall_ms += ms_between(stall_start, t0);
        stalled_frame = none;
    }
    frame += 1;
    return true;
}

// Gives the newest saved state that rests on the peer's real words alone, or null, with out_frame
// untouched, if there is none. The pointer leads into the ring, not to a copy: a later step can
// save over it.
const std::vector<uint8_t>* Session::kept_state(uint32_t& out_frame) const
{
    const uint32_t sure = confirmed();
    int best = -1;
    size_t best_slot = 0;
    for (size_t s = 0; s < states.size(); ++s) {
        int a = state_frames[s];
        if (a < 0 || uint32_t(a) > sure || uint32_t(a) > mispredict || frame - uint32_t(a) >= states.size()) continue;
        if (a > best) {
            best = a;
            best_slot = s;
        }
    }
    if (best < 0) return nullptr;
    out_frame = uint32_t(best);
    return &states[best_slot];
}

void Session::send_inputs()
{
    Inputs m;
    m.ack = uint32_t(remote_inputs.size());
    m.frame = frame;
    m.advantage = (timed && !ahead_samples.empty()) ? int8_t(std::clamp(ahead_samples.back(), -100, 100)) : 0;
    m.flags = flags;
    m.sent_ms = uint32_t(uint64_t(int64_t(now_ms)));
    m.echo_ms = timed ? peer_sent_ms : 0;
    // How long the peer's time stamp has waited here, which the peer takes off its round trip. The
    // cap keeps the value within 16 bits.
    m.hold_ms = uint16_t(std::clamp(now_ms - peer_heard_ms, 0.0, 60000.0));
    if (!my_hashes.empty()) {
        // The map is ordered by frame, so its last entry is the newest hash.
        m.hash_frame = my_hashes.rbegin()->first;
        m.hash = my_hashes.rbegin()->second;
    }
    m.first = std::min<uint32_t>(acked, uint32_t(local_inputs.size()));
    size_t n = std::min<size_t>(local_inputs.size() - m.first, max_input_words);
    m.words.assign(local_inputs.begin() + m.first, local_inputs.begin() + ptrdiff_t(m.first + n));
    m.room = room;
    send_packet(write_inputs(id, m));
}

void Session::on_inputs(Reader& r)
{
    if (!host && begun && state == 0) start_running();
    if (state != 1) return;
    Inputs m;
    if (!read_inputs(r, m)) return;
    if (m.has_room) stats.peer_room = m.room == 255 ? -1 : m.room;
    // An older datagram cannot move acked back, and an ack beyond the words queued here is cut to
    // their number.
    acked = std::max(acked, std::min<uint32_t>(m.ack, uint32_t(local_inputs.size())));
    note_timing(m.frame, m.advantage, m.flags, m.sent_ms, m.echo_ms, m.hold_ms);
    if (m.hash_frame != no_hash_frame) {
        peer_hashes[m.hash_frame] = m.hash;
        while (peer_hashes.size() > 64) peer_hashes.erase(peer_hashes.begin());
    }
    got_inputs(m.first, m.words.data(), uint32_t(m.words.size()));
    // With false, hashes already finished are compared but no hashing is done; that work belongs
    // to step().
    check_hashes(false);
}

void Session::got_inputs(uint32_t first, const uint16_t* words, uint32_t count)
{
    // Words too far ahead are not stored (the peer sends them again), so a
    // hostile frame number cannot make the queue grow.
    const uint64_t limit = uint64_t(frame) + uint64_t(config.window) + 26;
    for (uint32_t k = 0; k < count; ++k) {
        uint64_t f = uint64_t(first) + k;
        if (f >= limit) break;
        // Resent words that are already stored are passed over: with 50 stored, a batch of 5 from
        // 48 skips two and appends 50 to 52.
        if (f < remote_inputs.size()) continue;
        if (f > remote_inputs.size()) break;  // a gap: the missing words come again
        remote_inputs.push_back(words[k]);
        if (f < frame && used_remote[f] != words[k]) mispredict = std::min(mispredict, uint32_t(f));
    }
}

}  // namespace kxnet
