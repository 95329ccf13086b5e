// The steady clock the session measures its own work with, replaceable so
// that tests run two sessions on one virtual clock.
#pragma once

#include <cstdint>

namespace kxnet {

class Clock {
public:
    virtual ~Clock() = default;
    // Nanoseconds on a clock that never goes back.
    virtual int64_t now_ns() const = 0;
};

// The process's steady clock; it has no state.
const Clock& steady_clock();

// A clock that moves only when told to.
class ManualClock : public Clock {
public:
    int64_t ns = 0;
    int64_t now_ns() const override { return ns; }
    void set_ms(double ms) { ns = int64_t(ms * 1e6); }
};

}  // namespace kxnet
