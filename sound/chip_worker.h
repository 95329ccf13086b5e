// A long-lived thread that renders one sound chip up to a given output
// sample while the board's thread goes on. The board leads it forward and
// waits for it before it touches that chip or its sound RAM again, so the
// chip sees the same registers and RAM as when it renders in place.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "sound/sndp.h"

class ChipWorker {
public:
    ChipWorker();
    // Finishes the work in hand, then joins the thread.
    ~ChipWorker();
    ChipWorker(const ChipWorker&) = delete;
    ChipWorker& operator=(const ChipWorker&) = delete;

    // Renders `chip` through output sample `sample`: starts on it when
    // idle, else moves the running job's end there (never back; a busy
    // worker keeps the chip it has).
    void lead(sndp_device& chip, uint64_t sample);
    // Nothing in hand: the chip and its RAM are the caller's again.
    bool idle() const { return !busy.load(std::memory_order_acquire); }
    // Returns once all work in hand is done.
    void wait();
    // Calls to lead() since construction.
    uint64_t leads() const { return led; }

private:
    void loop();

    // busy changes under the lock, so neither side misses the other's
    // wake-up; it is atomic so that idle() can look without the lock.
    std::mutex m;
    std::condition_variable changed;
    sndp_device* chip = nullptr;  // under m
    uint64_t target = 0;          // under m
    bool quit = false;            // under m
    std::atomic<bool> busy{false};
    uint64_t led = 0;    // the board's thread only
    std::thread thread;  // last: starts once the members above exist
};
