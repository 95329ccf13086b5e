// State hashes of every hash_every-th frame, built a quarter at a time from
// the saved states in the ring, and the comparison with the peer's.
#include <algorithm>

#include "network/session/hash.h"
#include "network/session/session.h"

namespace kxnet {

void Session::check_hashes(bool advance)
{
    const uint64_t R = ring();
    if (advance) {
        if (hashing_ && frame_ - hash_frame_ > R) hashing_ = false;  // its state may be gone
        while (!hashing_) {
            uint32_t e = next_hash_;
            if (remote_inputs_.size() < e || frame_ <= e || mispredict_ < e) break;
            if (frame_ - e > R) {
                // Its state has left the ring: this side skips that frame.
                next_hash_ = e + uint32_t(config_.hash_every);
                continue;
            }
            hashing_ = true;
            hash_frame_ = e;
            hash_quarter_ = 0;
            hash_acc_ = state_hash_seed;
            next_hash_ = e + uint32_t(config_.hash_every);
        }
        if (hashing_) {
            // Spread the quarters over the steps left before the slot is reused.
            int64_t left = int64_t(R) + int64_t(hash_frame_) - int64_t(frame_) - 1;
            if (left < 2) left = 1;
            int64_t now = (int64_t(4 - hash_quarter_) + left - 1) / left;
            for (int64_t i = 0; i < now && hashing_; ++i) {
                size_t slot = hash_frame_ % R;
                if (state_frames_[slot] != int(hash_frame_)) {
                    hashing_ = false;
                    break;
                }
                const int64_t t0 = clock_.now_ns();
                hash_acc_ = state_hash_step(hash_acc_, ring_->hash_quarter(slot, game_.hash_skip(), hash_quarter_));
                stats_.hash_ms += double(clock_.now_ns() - t0) / 1e6;
                if (++hash_quarter_ == 4) {
                    hashing_ = false;
                    my_hashes_[hash_frame_] = hash_acc_;
                    while (my_hashes_.size() > 64) my_hashes_.erase(my_hashes_.begin());
                }
            }
        }
    }
    for (auto it = peer_hashes_.begin(); it != peer_hashes_.end();) {
        auto mine = my_hashes_.find(it->first);
        if (mine == my_hashes_.end()) {
            ++it;
            continue;
        }
        if (mine->second != it->second) {
            finish(End::desync, "The match went out of step (a desync) at frame " + std::to_string(it->first) + ".");
            return;
        }
        it = peer_hashes_.erase(it);
    }
}

}  // namespace kxnet
