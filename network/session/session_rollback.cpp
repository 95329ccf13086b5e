// The running session: input queues, prediction, the ring of saved states,
// rollback and the step.
#include <algorithm>
#include <cmath>

#include "network/links/datagram.h"
#include "network/session/session.h"

namespace kxnet {

namespace {
double ms_between(int64_t from_ns, int64_t to_ns) { return double(to_ns - from_ns) / 1e6; }
}  // namespace

// Past the words received so far, the peer's last word is repeated as the prediction, or 0 while
// none has come. With 10 words queued, frame 9 gives its real word and frame 12 gives word 9
// again.
uint16_t Session::remote_input(uint32_t f) const
{
    if (f < remote_inputs_.size()) return remote_inputs_[f];
    return remote_inputs_.empty() ? 0 : remote_inputs_.back();
}

uint32_t Session::confirmed() const
{
    return std::min<uint32_t>(frame_, uint32_t(remote_inputs_.size()));
}

// Half the ping plus the jitter, rounded up to whole frames, plus one. A 60 ms ping, 4 ms of
// jitter and 16 ms frames give 34 / 16, up to 3, so 4. The range is tested before the cast, so a
// NaN or huge quotient ends at 15.
int Session::lockstep_delay() const
{
    double a = std::ceil((stats_.ping_ms / 2 + stats_.jitter_ms) / config_.frame_ms);
    if (a < -1) return 0;
    if (a < 14) return int(a) + 1;
    return 15;
}

void Session::set_delay(int delay)
{
    config_.delay = std::clamp(delay, 0, 15);
}

void Session::set_lockstep(bool on)
{
    if (on && !lockstep_) lock_delay_ = lockstep_delay();
    lockstep_ = on;
}

void Session::run_frame(uint32_t f, bool replay)
{
    uint16_t mine = local_inputs_[f];
    uint16_t theirs = remote_input(f);
    uint16_t inputs[2];
    inputs[host_ ? 0 : 1] = mine;
    inputs[host_ ? 1 : 0] = theirs;
    if (used_remote_.size() <= f) used_remote_.resize(size_t(f) + 1);
    // Real or predicted, the word used is noted, for got_inputs() to hold against the real one
    // when it arrives.
    used_remote_[f] = theirs;
    game_.advance(inputs, replay);
}

bool Session::step(uint16_t input)
{
    if (state_ != 1) return false;
    const int64_t t0 = clock_.now_ns();
    if (lockstep_) lock_delay_ = std::max(lock_delay_, lockstep_delay());
    // The queue is filled through index frame_ + d, so input given at frame 100 with d at 3 plays
    // in frame 103. When d grows, input is repeated over the new places; when d shrinks, or a step
    // is retried on the same frame, the queue is already long enough and input is not stored.
    int d = lockstep_ ? std::max(config_.delay, lock_delay_) : config_.delay;
    while (local_inputs_.size() <= size_t(frame_) + size_t(d)) local_inputs_.push_back(input);
    send_inputs();

    const size_t R = ring();
    // Slot m holds the state from before frame m ran, the last one untouched by the wrong
    // prediction, so frames m to frame_ - 1 are run again from there.
    if (mispredict_ < frame_) {
        uint32_t m = mispredict_;
        mispredict_ = none;
        size_t slot = m % R;
        if (frame_ - m >= R || state_frames_[slot] != int(m) || !ring_->load(slot)) {
            finish(End::desync, "The game couldn't go back to a frame (rollback).");
            return false;
        }
        const int64_t r0 = clock_.now_ns();
        for (uint32_t f = m; f < frame_; ++f) {
            if (f > m) {
                size_t s = f % R;
                // Confirmed frames are not saved again, except the ones the
                // state hash still needs.
                if (f >= remote_inputs_.size() || f == next_hash_ || (hashing_ && f == hash_frame_)) {
                    ring_->save(s);
                    state_frames_[s] = int(f);
                } else {
                    // What this slot held came from the wrong prediction; -1 keeps it from being
                    // loaded, hashed or handed out by kept_state().
                    state_frames_[s] = -1;
                }
            }
            run_frame(f, true);
        }
        double t = ms_between(r0, clock_.now_ns());
        int k = int(frame_ - m);
        stats_.rerun_ms += t;
        stats_.rerun_avg_ms = stats_.rerun_avg_ms <= 0 ? t / k : 0.9 * stats_.rerun_avg_ms + 0.1 * t / k;
        stats_.last_rollback = k;
        stats_.rollbacks += 1;
        stats_.rerun_frames += uint64_t(k);
        recent_rollbacks_.push_back({now_ms_, k});
    }

    while (!recent_rollbacks_.empty() && now_ms_ - recent_rollbacks_.front().ms > 1000) recent_rollbacks_.pop_front();
    stats_.max_rollback = 0;
    for (const auto& rb : recent_rollbacks_) stats_.max_rollback = std::max(stats_.max_rollback, rb.frames);

    check_hashes(true);
    if (state_ == 2) return false;

    if (lockstep_ && remote_inputs_.size() <= frame_) {
        stats_.lockstep_waits += 1;
        return false;
    }
    // Prediction may run config_.window frames past the peer's words: with 20 words and a window
    // of 8, frame 27 still runs and frame 28 waits.
    if (remote_inputs_.size() + size_t(config_.window) <= frame_) {
        stats_.stalls += 1;
        if (frame_ != stalled_frame_) {
            stalled_frame_ = frame_;
            stall_start_ = t0;
        }
        return false;
    }
    if (timed_ && time_sync_skips()) return false;

    size_t slot = frame_ % R;
    const int64_t s0 = clock_.now_ns();
    // Saved before the frame runs: loading slot f must give the state from which f starts.
    ring_->save(slot);
    state_frames_[slot] = int(frame_);
    const int64_t s1 = clock_.now_ns();
    run_frame(frame_, false);
    const int64_t s2 = clock_.now_ns();

    double save_t = ms_between(s0, s1), adv_t = ms_between(s1, s2);
    stats_.save_ms += save_t;
    stats_.advance_ms += adv_t;
    stats_.step_avg_ms = stats_.step_avg_ms <= 0 ? save_t + adv_t : 0.98 * stats_.step_avg_ms + 0.02 * (save_t + adv_t);
    stats_.steps += 1;
    stats_.worst_step_ms = std::max(stats_.worst_step_ms, ms_between(t0, s2));
    if (frame_ == stalled_frame_) {
        stats_.stall_ms += ms_between(stall_start_, t0);
        stalled_frame_ = none;
    }
    frame_ += 1;
    return true;
}

StateView Session::kept_state(uint32_t& out_frame) const
{
    const uint32_t sure = confirmed();
    int best = -1;
    size_t best_slot = 0;
    for (size_t s = 0; s < ring(); ++s) {
        int a = state_frames_[s];
        // A state is taken before its frame runs, so one at confirmed() or at mispredict_ itself
        // still rests on real input alone; later ones may not.
        if (a < 0 || uint32_t(a) > sure || uint32_t(a) > mispredict_ || frame_ - uint32_t(a) >= ring()) continue;
        if (a > best) {
            best = a;
            best_slot = s;
        }
    }
    if (best < 0) return {};
    out_frame = uint32_t(best);
    return {ring_.get(), best_slot};
}

void Session::send_inputs()
{
    Inputs m;
    m.ack = uint32_t(remote_inputs_.size());
    m.frame = frame_;
    m.advantage = (timed_ && !ahead_samples_.empty()) ? int8_t(std::clamp(ahead_samples_.back(), -100, 100)) : 0;
    m.flags = flags_;
    m.sent_ms = uint32_t(uint64_t(int64_t(now_ms_)));
    m.echo_ms = timed_ ? peer_sent_ms_ : 0;
    m.hold_ms = uint16_t(std::clamp(now_ms_ - peer_heard_ms_, 0.0, 60000.0));
    if (!my_hashes_.empty()) {
        m.hash_frame = my_hashes_.rbegin()->first;
        m.hash = my_hashes_.rbegin()->second;
    }
    // Everything since the peer's last ack goes out again, up to max_input_words, so the next
    // datagram makes good a lost one. With acked_ at 40 and 44 words queued, words 40 to 43 are
    // sent.
    m.first = std::min<uint32_t>(acked_, uint32_t(local_inputs_.size()));
    size_t n = std::min<size_t>(local_inputs_.size() - m.first, max_input_words);
    m.words.assign(local_inputs_.begin() + m.first, local_inputs_.begin() + ptrdiff_t(m.first + n));
    m.room = room_;
    send_packet(write_inputs(id_, m));
}

void Session::on_inputs(Reader& r)
{
    // Inputs from the host also show that it has started, so a lost start message does not hold
    // the guest back.
    if (!host_ && begun_ && state_ == 0) start_running();
    if (state_ != 1) return;
    Inputs m;
    if (!read_inputs(r, m)) return;
    if (m.has_room) stats_.peer_room = m.room == 255 ? -1 : m.room;
    acked_ = std::max(acked_, std::min<uint32_t>(m.ack, uint32_t(local_inputs_.size())));
    note_timing(m.frame, m.advantage, m.flags, m.sent_ms, m.echo_ms, m.hold_ms);
    if (m.hash_frame != no_hash_frame) {
        peer_hashes_[m.hash_frame] = m.hash;
        while (peer_hashes_.size() > 64) peer_hashes_.erase(peer_hashes_.begin());
    }
    got_inputs(m.first, m.words.data(), uint32_t(m.words.size()));
    check_hashes(false);
}

void Session::got_inputs(uint32_t first, const uint16_t* words, uint32_t count)
{
    // Words too far ahead are not stored (the peer sends them again), so a
    // hostile frame number cannot make the queue grow.
    const uint64_t limit = uint64_t(frame_) + uint64_t(config_.window) + 26;
    for (uint32_t k = 0; k < count; ++k) {
        uint64_t f = uint64_t(first) + k;
        if (f >= limit) break;
        if (f < remote_inputs_.size()) continue;
        if (f > remote_inputs_.size()) break;  // a gap: the missing words come again
        remote_inputs_.push_back(words[k]);
        // This frame has already run with another word. The minimum keeps the earliest such frame,
        // since one rerun from there covers the later ones; the next step() does it.
        if (f < frame_ && used_remote_[f] != words[k]) mispredict_ = std::min(mispredict_, uint32_t(f));
    }
}

}  // namespace kxnet
