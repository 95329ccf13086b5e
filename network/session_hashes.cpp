// State hashes of every hash_every-th frame, built a quarter at a time from
// the saved states in the ring, and the comparison with the peer's.
#include <algorithm>

#include "network/hash.h"
#include "network/session.h"

namespace kxnet {

void Session::check_hashes(bool advance)
{
    const uint64_t R = ring();
    if (advance) {
        if (hashing && frame - hash_frame > R) hashing = false;  // its state may be gone
        while (!hashing) {
            uint32_t e = next_hash;
            if (remote_inputs.size() < e || frame <= e || mispredict < e) break;
            if (frame - e > R) {
                // Its state has left the ring: this side skips that frame.
                next_hash = e + uint32_t(config.hash_every);
                continue;
            }
            hashing = true;
            hash_frame = e;
            hash_quarter = 0;
            hash_acc = state_hash_seed;
            next_hash = e + uint32_t(config.hash_every);
        }
        if (hashing) {
            // Spread the quarters over the steps left before the slot is reused.
            int64_t left = int64_t(R) + int64_t(hash_frame) - int64_t(frame) - 1;
            if (left < 2) left = 1;
            int64_t now = (int64_t(4 - hash_quarter) + left - 1) / left;
            for (int64_t i = 0; i < now && hashing; ++i) {
                size_t slot = hash_frame % R;
                if (state_frames[slot] != int(hash_frame)) {
                    hashing = false;
                    break;
                }
                const int64_t t0 = clock.now_ns();
                const std::vector<uint8_t>& s = states[slot];
                Span q = state_quarter(s.size(), game.hash_skip(), hash_quarter);
                hash_acc = state_hash_step(hash_acc, hash64(s.data() + q.begin, q.end - q.begin));
                stats.hash_ms += double(clock.now_ns() - t0) / 1e6;
                if (++hash_quarter == 4) {
                    hashing = false;
                    my_hashes[hash_frame] = hash_acc;
                    while (my_hashes.size() > 64) my_hashes.erase(my_hashes.begin());
                }
            }
        }
    }
    for (auto it = peer_hashes.begin(); it != peer_hashes.end();) {
        auto mine = my_hashes.find(it->first);
        if (mine == my_hashes.end()) {
            ++it;
            continue;
        }
        if (mine->second != it->second) {
            finish(End::desync, "The match went out of step (a desync) at frame " + std::to_string(it->first) + ".");
            return;
        }
        it = peer_hashes.erase(it);
    }
}

}  // namespace kxnet
