/*
 * Runs a chip's rendering on a second thread. lead() publishes a chip and a target under the
 * mutex, the loop renders until the target stops moving, and clearing busy hands the chip back to
 * the caller.
 */
#include "sound/chip_worker.h"

#include <immintrin.h>

namespace {

// Rounds of polling before sleeping: work or its end often comes within a
// few microseconds, sooner than a sleeping thread wakes.
constexpr int SPIN = 256;

}  // namespace

ChipWorker::ChipWorker() : thread([this] { loop(); }) {}

ChipWorker::~ChipWorker()
{
    {
        std::lock_guard<std::mutex> lock(m);
        quit = true;
    }
    // The loop and wait() sleep on the same condition variable, each with its own predicate.
    changed.notify_all();
    thread.join();
}

void ChipWorker::lead(sndp_device& c, uint64_t sample)
{
    ++led;
    std::unique_lock<std::mutex> lock(m);
    if (busy.load(std::memory_order_relaxed)) {
        if (sample > target) target = sample;
        return;
    }
    chip = &c;
    target = sample;
    busy.store(true, std::memory_order_release);
    lock.unlock();
    changed.notify_all();
}

void ChipWorker::wait()
{
    for (int i = 0; i < SPIN; ++i) {
        if (idle()) return;
        _mm_pause();
    }
    std::unique_lock<std::mutex> lock(m);
    changed.wait(lock, [this] { return idle(); });
}

void ChipWorker::loop()
{
    for (;;) {
        for (int i = 0; i < SPIN && idle(); ++i) _mm_pause();
        std::unique_lock<std::mutex> lock(m);
        changed.wait(lock, [this] { return quit || !idle(); });
        if (idle()) return;  // quit with nothing in hand
        for (;;) {
            sndp_device* const c = chip;
            const uint64_t sample = target;
            lock.unlock();
            c->update_to(sample);
            lock.lock();
            // lead() may have raised the target while the lock was open for rendering. Comparing
            // under the lock, before busy clears, keeps that extension from being lost.
            if (target == sample) break;
        }
        busy.store(false, std::memory_order_release);
        lock.unlock();
        changed.notify_all();
    }
}
