// Snapshots for late watchers. When the lobby says a late watcher waits, the
// host takes one of the session's kept rollback states of a confirmed frame,
// hashes and packs it into a Snap on a thread of its own, then hands it out in
// parts that the sending side uploads one or two at a time, paced so that the
// upload neither floods the host's connection nor outlasts its time limit.
//
// The packing job reads the session's kept state in place while the match
// goes on. A job starts only when the state's ring slot is not reused for at
// least two frames, and before every session step the controller calls
// before_step, which cancels a copy that the step could overwrite and waits
// for it; the copy goes in 1 MiB chunks so that wait is short. stop (and the
// destructor) cancels and waits the same way, so a session is never destroyed
// under a running copy as long as the snapper is stopped first.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "online/watch/codec.h"

namespace kxnet {
class Session;
class Game;
}  // namespace kxnet

namespace kxnet::watch {

class Snapper {
public:
    // Shared by the snapper and the packing thread; `done` is written last.
    struct Job {
        std::atomic<uint8_t> cancel{0}, copying{1}, done{0};
        std::vector<uint8_t> bytes;  // the encoded Snap; empty when packing failed or was cancelled
        double copy_ms = 0, pack_ms = 0;
        uint64_t size = 0;  // state plus extra bytes
    };
    struct Part {
        uint32_t index = 0, count = 0, frame = 0;
        uint64_t match = 0;
        std::vector<uint8_t> bytes;
    };

    Snapper() = default;
    Snapper(const Snapper&) = delete;
    Snapper& operator=(const Snapper&) = delete;
    ~Snapper();

    void want(double now);
    void before_step(const Session& session);
    void step(const Session& session, Game& game, uint64_t match, double now);
    bool next(double now, Part& part);
    void done(const Part& part, bool ok, double answer_ms, double now);
    void heard(double answer_ms, double now);
    void stop();
    void give_up(bool early);
    void let_go();

    double every_ms = 15000;
    double gap_ms = 50;
    double limit_ms = 120000;
    double rate = 375000;  // bytes a second
    int parallel = 2;
    uint64_t part_bytes = 32768;
    uint32_t finished = 0;
    uint32_t dropped = 0;
    uint32_t dropped_early = 0;
    uint32_t last_frame = 0;
    uint64_t last_size = 0, last_packed = 0;
    double copy_ms = 0, pack_ms = 0, send_ms = 0;
    std::shared_ptr<Job> job;
    int phase = 0;  // 0 idle, 1 packing, 2 sending
    bool wanted = false;
    int in_flight = 0;
    double last_start = -1e18;
    double began_at = 0;
    double next_part = 0;
    double sending_since = 0;
    double last_part = 0;
    double part_ms = -1;
    double base_ms = 0, base_at = -1e18;
    uint32_t frame = 0, ring = 0;
    uint32_t next_index = 0, acked = 0, fails = 0;
    std::vector<uint32_t> retry;
    uint64_t match = 0;
    bytes packed;

private:
    void drop();
    void cancel_job();
    double gap_of(size_t part_size) const;
    const Session* source = nullptr;  // the session whose state the job copies
};

}  // namespace kxnet::watch
