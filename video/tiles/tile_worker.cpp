// The tile worker's queue and thread.
#include "video/tiles/tile_worker.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "board/halden.h"
#include "video/tiles/tile_gen.h"

namespace video {

namespace {

bool layers_per_line()
{
    static const bool on = std::getenv("KX3_LAYERS_PER_LINE") != nullptr;
    return on;
}

// An exception escaping the worker would end the process: a failed job is
// reported and dropped instead.
void run_job(const std::function<void()>& job)
{
    try {
        job();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tile worker: the frame's job failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "tile worker: the frame's job failed\n");
    }
}

}  // namespace

TileWorker::TileWorker(TileGen& generator, const hdn::Halden& board, bool threaded)
    : generator_(&generator), board_(&board), threaded_(threaded), per_line_(layers_per_line())
{
}

TileWorker::~TileWorker()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    work_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void TileWorker::draw(int index)
{
    if (lines_[index] == 0)
        generator_->clear();
    generator_->line(*board_, unsigned(lines_[index]), snapshots_[index]);
}

void TileWorker::line(unsigned line)
{
    if (line >= LINES)
        return;
    if (threaded_ && !thread_.joinable())
        thread_ = std::thread([this] { run(); });
    if (line == 0)
        finish();
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (queued_ >= LINES)
            return;
        uint32_t* snap = snapshots_[queued_];
        std::memcpy(snap, board_->tile_regs, sizeof snapshots_[0]);
        // The layer control word takes effect at the frame's start only.
        if (line == 0)
            latched_ = snap[8];
        else if (!per_line_)
            snap[8] = latched_;
        lines_[queued_] = int(line);
        ++queued_;
        wake = line == LINES - 1 || queued_ % 16 == 0;
    }
    if (!threaded_) {
        draw(next_++);
        return;
    }
    if (wake)
        work_.notify_one();
}

void TileWorker::post(std::function<void()> job)
{
    if (!threaded_ || !thread_.joinable()) {
        generator_->empty_unreached_rows();
        run_job(job);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job_ = std::move(job);
    }
    work_.notify_one();
}

void TileWorker::wait_for_job()
{
    // post woke the worker: it takes the job once the lines before it are drawn.
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return !job_; });
}

void TileWorker::finish()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (next_ < queued_ || job_ || job_running_) {
        lock.unlock();
        work_.notify_one();
        lock.lock();
        done_.wait(lock, [&] { return next_ >= queued_ && !job_ && !job_running_; });
    }
    // The worker is idle: the rows a frame that stopped short left are emptied here.
    generator_->empty_unreached_rows();
    queued_ = 0;
    next_ = 0;
}

void TileWorker::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        if (next_ >= queued_ && !job_) {
            work_.wait(lock);
            continue;
        }
        while (next_ < queued_) {
            // The lines queued so far, drawn without the lock: the board
            // queues more meanwhile, past them.
            const int from = next_, to = queued_;
            lock.unlock();
            for (int index = from; index < to; ++index)
                draw(index);
            lock.lock();
            next_ = to;
        }
        if (job_) {
            lock.unlock();
            generator_->empty_unreached_rows();
            lock.lock();
            std::function<void()> job = std::move(job_);
            job_ = nullptr;
            job_running_ = true;
            lock.unlock();
            done_.notify_all();  // the job is taken
            run_job(job);
            job = nullptr;
            lock.lock();
            job_running_ = false;
        }
        done_.notify_all();
    }
}

}  // namespace video
