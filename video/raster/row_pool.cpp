#include "video/raster/row_pool.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

thread_local bool row_pool::t_in_pool = false;

std::optional<long long> parse_integer(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    long long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

int row_pool::workers_for(unsigned hw, const char* env) {
    // The value must be a whole number: anything else is logged and the
    // machine's default kept, rather than read as atoi would (0: no
    // workers at all, every job on the caller).
    if (env) {
        if (auto n = parse_integer(env)) return *n <= 0 ? 0 : *n >= 32 ? 31 : static_cast<int>(*n - 1);
        std::fprintf(stderr, "threads: KX3_THREADS \"%s\" is not a whole number: the default is used\n", env);
    }
    if (hw < 2) return 0;
    return hw >= 13 ? 11 : static_cast<int>(hw - 2);
}

row_pool& row_pool::get() {
    static row_pool pool(workers_for(std::thread::hardware_concurrency(), std::getenv("KX3_THREADS")));
    return pool;
}

row_pool::row_pool(int workers) {
    for (int i = 0; i < workers; ++i) {
        try {
            workers_.emplace_back([this] { worker_loop(); });
        } catch (const std::system_error&) {
            // Run with the workers that did start.
            std::fprintf(stderr, "threads: only %d of %d pool workers could be started\n", i, workers);
            break;
        }
    }
}

row_pool::~row_pool() {
    {
        std::lock_guard lock(state_lock_);
        stop_ = true;
    }
    work_.notify_all();
    for (auto& t : workers_) t.join();
}

void row_pool::take_parts() {
    for (;;) {
        int k;
        {
            std::lock_guard lock(state_lock_);
            if (next_part_ >= parts_) return;
            k = next_part_++;
        }
        const long long rows = rows_, parts = parts_;
        try {
            if (band_hook) band_hook();
            (*job_)(static_cast<int>(k * rows / parts), static_cast<int>((k + 1) * rows / parts));
        } catch (...) {
            // Nothing may leave a part: on a worker it would end the
            // process, on the caller it would leave the workers running a
            // function whose frame is gone.
            std::lock_guard lock(state_lock_);
            if (!error_) error_ = std::current_exception();
            next_part_ = parts_;
        }
    }
}

void row_pool::worker_loop() {
    unsigned served = 0;
    for (;;) {
        {
            std::unique_lock lock(state_lock_);
            work_.wait(lock, [&] { return stop_ || generation_ != served; });
            if (stop_) return;
            served = generation_;
            // A worker that wakes after every part was handed out has
            // nothing to join: the job may end without it.
            if (!job_ || next_part_ >= parts_) continue;
            ++active_;
        }
        t_in_pool = true;
        take_parts();
        t_in_pool = false;
        std::lock_guard lock(state_lock_);
        if (--active_ == 0) done_.notify_one();
    }
}

void row_pool::run(int rows, const Job& job, int parts_per_thread, bool one_part_per_row) {
    const int w = worker_count();
    if (w == 0 || rows < 2 || (rows < 2 * w + 2 && !one_part_per_row) || t_in_pool) {
        job(0, rows);
        return;
    }
    std::exception_ptr error;
    {
        std::lock_guard job_guard(job_lock_);
        t_in_pool = true;
        {
            std::lock_guard lock(state_lock_);
            job_ = &job;
            rows_ = rows;
            parts_ = one_part_per_row ? rows : std::min(rows, (w + 1) * std::max(1, parts_per_thread));
            next_part_ = 0;
            ++generation_;
        }
        work_.notify_all();
        take_parts();
        {
            std::unique_lock lock(state_lock_);
            // Every part is handed out; the job ends when the workers
            // that took one have finished theirs.
            done_.wait(lock, [&] { return active_ == 0; });
            job_ = nullptr;
            error = std::exchange(error_, nullptr);
        }
        t_in_pool = false;
    }
    if (error) std::rethrow_exception(error);
}

void row_pool::tasks(int n, const std::function<void(int)>& fn) {
    run(n, [&](int first, int last) {
        for (int i = first; i < last; ++i) fn(i);
    }, 1, true);
}

void parallel_tasks(int n, const std::function<void(int)>& fn) { row_pool::get().tasks(n, fn); }
