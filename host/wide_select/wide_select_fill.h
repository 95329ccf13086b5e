// The synthesised side bands of the wide select screen: one synthesis'
// result, the job that makes it on a worker thread, the per-visit state of
// the fill, and the worker threads' owner.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/wide_select/wide_select_edge.h"

namespace wide_select {

// The tuning values the start-up reads once; the vignette floor also changes
// during the test series of window shots (main thread).
struct Tuning {
    int vignette_floor = 55;  // percent
    float usek = 4000;        // cost of reusing a patch's area
    int streak = 6;           // streak radius in columns; 0 no streaks or noise
    float noisek = 1.0f;      // the fine noise's strength
    int noise_own = 0;        // non-zero: streaks keep each pixel's own detail
};
inline constexpr double KEPT_FITS = 8.0;  // largest unevenness of an adopted kept fill
inline constexpr double MOVED = 20.0;     // unevenness at which the edge moved

// One synthesised pair of bands. Column c of a side runs from -8 (the
// picture's own eighth column in from the edge) to width - 1.
struct FillResult {
    int width = 0;
    std::array<std::vector<int16_t>, 2> pix;   // (width + 8) x 384 x 3
    std::array<std::vector<uint8_t>, 2> mask;  // (width + 8) x 384
    std::array<std::vector<uint8_t>, 2> count; // 384: edge columns of each row's edge colour
    std::array<std::vector<int16_t>, 2> mean;  // 384 x 3: each row's edge colour
    std::vector<uint8_t> skip;                 // 384: rows not taken as background
    std::array<std::vector<float>, 2> ref;     // 384 x 3 or empty
    std::array<std::vector<float>, 2> slope;   // 384 x 3 or empty
    float decay = 96.0f;
    bool vignette = false;
    double plate_mean = 0;
    double ms = 0;
    int patches = 0;
    int candidates = 0;
    bool valid = false;
    bool quick = false;

    size_t at(int y, int c) const { return size_t(y) * size_t(width + 8) + size_t(c + 8); }
};

// The synthesis: a pure function of its inputs (the same inputs give the
// same result). `plate` and `picture` are 496 x 384; `width` columns a side.
FillResult synth(Picture plate, Picture picture, int key, int width, bool quick, const Tuning& tuning);

// How unevenly the plate's edge colours moved since `result` was made: a
// uniform shift costs nothing; 1e9 when the two cannot be compared.
double uneven(const Picture& plate, const FillResult& result);

struct FillJob {
    std::atomic<bool> done{false};  // set (release) after `result` is stored
    FillResult result;
};

// The worker's inputs, its own copies.
struct JobInputs {
    Picture plate, picture;
    int key = 0, width = 0;
    bool quick = false;
    Tuning tuning;
};

// The body of a job's thread.
void run_job(std::shared_ptr<FillJob> job, JobInputs inputs);

struct FillState {
    int key = -1;
    int bright = 0;          // frames whose plate mean was above 30
    int steady = 0;          // consecutive frames with a steady plate mean
    double last_mean = -1.0;
    int moved = 0;           // consecutive frames in which the edge moved unevenly
    uint64_t remade_at = 0;
    bool faded_in = false;
    uint64_t last_frame = ~0ull;
    uint64_t start_frame = 0;
    int64_t start_time = 0;  // steady-clock nanoseconds
    std::shared_ptr<FillJob> job;
    std::shared_ptr<const FillResult> result;
    std::array<std::vector<float>, 2> gain, slope;
    std::shared_ptr<const FillResult> drawn;
    std::array<int, 2> drawn_width{};
    int redo = 0;

    bool fresh() const { return key == -1 && !job && !result && last_frame == ~0ull; }
};

// The worker threads (fill jobs, cache writers). Each runs to its end; the
// owner joins the finished ones as it goes and all of them when it goes, so
// no worker outlives the program's objects at exit.
class Workers {
public:
    Workers() = default;
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    ~Workers() { join_all(); }

    // Starts `body` on a thread; false when no thread could be made.
    bool start(std::function<void()> body);
    // Joins the threads that have finished.
    void reap();
    void join_all();
    size_t running();

    // A seam for tests of a thread that cannot be made.
    std::function<bool()> refuse;

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::mutex mutex_;
    std::vector<Worker> workers_;
};

}  // namespace wide_select
