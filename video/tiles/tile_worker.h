#pragma once
// The tile worker: the board's per-line hook copies the tile registers of
// each line into a queue, and a worker thread draws the queued lines behind
// the board (woken every 16 lines), then runs one job per frame. In the
// synchronous mode (tests, tools) no thread is started: each line is drawn
// and each job run on the caller's thread, so pictures are deterministic.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace hdn {
class Halden;
}

namespace video {

class TileGen;

class TileWorker {
public:
    TileWorker(TileGen& generator, const hdn::Halden& board, bool threaded = true);
    ~TileWorker();
    TileWorker(const TileWorker&) = delete;
    TileWorker& operator=(const TileWorker&) = delete;

    // The board's per-line hook: queues `line` with the registers as they are now.
    void line(unsigned line);
    // Runs `job` on the worker after the queued lines (at once without a thread).
    void post(std::function<void()> job);
    // Waits until the worker has taken the job posted last (at once when
    // none waits): the lines queued before it are drawn and the frame's
    // pictures stay as they are while it runs, so the caller may read them
    // beside it.
    void wait_for_job();
    // Waits until every queued line is drawn and the job has run.
    void finish();

private:
    static constexpr int LINES = 384;
    TileGen* generator_;
    const hdn::Halden* board_;
    bool threaded_;
    bool per_line_;  // the layer control register follows every line, not only line 0
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable work_, done_;
    uint32_t snapshots_[LINES][64] = {};
    int lines_[LINES] = {};
    int queued_ = 0, next_ = 0;
    uint32_t latched_ = 0;
    bool stop_ = false, job_running_ = false;
    std::function<void()> job_;

    void run();
    void draw(int index);
};

}  // namespace video
