#pragma once
// The process-wide worker pool: runs one job at a time as parts of a range
// of rows (picture lines or plain indices), the calling thread working too.
// A job started from inside a job runs inline, so nesting cannot deadlock.
// A part that throws ends the job: no further parts are handed out, every
// worker finishes the part it holds, and `run` then rethrows the first
// exception on the caller, with the pool ready for the next job.
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

class row_pool {
public:
    using Job = std::function<void(int first, int last)>;

    // A pool with `workers` threads besides the caller (0: all inline).
    explicit row_pool(int workers);
    ~row_pool();
    row_pool(const row_pool&) = delete;
    row_pool& operator=(const row_pool&) = delete;

    // The one pool of the process, sized by KX3_THREADS or the machine.
    static row_pool& get();
    // Workers for the hardware thread count and KX3_THREADS (null when unset).
    static int workers_for(unsigned hardware_threads, const char* threads_env);

    // Throws what a part threw, after every part has ended.
    void run(int rows, const Job& job, int parts_per_thread, bool one_part_per_row);
    // fn(i) for every i in [0, n), one part per index.
    void tasks(int n, const std::function<void(int)>& fn);
    int worker_count() const { return static_cast<int>(workers_.size()); }

    static thread_local bool t_in_pool;
    // Called before each part of a job when set.
    static inline void (*band_hook)() = nullptr;

private:
    void take_parts();
    void worker_loop();

    std::vector<std::thread> workers_;
    std::mutex job_lock_;
    std::mutex state_lock_;
    std::condition_variable work_, done_;
    const Job* job_ = nullptr;
    int rows_ = 0;
    int parts_ = 0;
    int next_part_ = 0;
    int active_ = 0;  // workers taking parts of the current job
    unsigned generation_ = 0;  // wraps harmlessly
    bool stop_ = false;
    std::exception_ptr error_;  // the first exception a part of the current job threw
};

// fn(i) for every i in [0, n) on the process's pool.
void parallel_tasks(int n, const std::function<void(int)>& fn);

// Parses a whole decimal integer (optionally signed, blanks around it
// allowed) with a range check; empty on anything else.
std::optional<long long> parse_integer(std::string_view text);
