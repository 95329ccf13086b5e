// How many pictures a second the screen really takes with vsync on. Some
// screens and compositors block every present for two or more refreshes;
// then a picture a refresh is not what the player sees, and the main loop
// paces the game's pictures to the rate learnt here instead.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace host {

class PresentRate {
public:
    using Log = std::function<void(const std::string&)>;
    using Clock = std::function<uint64_t()>;  // nanoseconds
    using Sleep = std::function<void(uint64_t)>;

    double paced_rate = 0;      // pictures a second with vsync on; 0: one each refresh
    uint64_t last_present = 0;  // ns
    uint64_t last_decision = 0;
    uint64_t trusted_until = 0;  // until then the screen's own rate holds
    double interval = 0;         // smoothed seconds between presents
    double present_time = 0;     // smoothed seconds spent in the present call
    int32_t count = 0;           // seconds in a row that wanted pacing
    std::string test_rate;       // the test variable's text; empty when unset or 1 or less
    bool keep = false;           // the test variable's KEEP companion is set

    // `variable` names the test screen-rate variable ("KX3_TEST_SCREEN_HZ");
    // its companion ends in "KEEP" in place of its last two characters.
    explicit PresentRate(const char* variable, Log log = {}, Clock clock = {}, Sleep sleep = {});

    // With the test rate set: sleeps until the next fake refresh.
    void sleep_after_present();
    // After each present: `before_ns` was taken just before the present call;
    // `paced` whether vsync paces the presents; `screen_hz` the screen's rate.
    void note_present(uint64_t before_ns, bool paced, double screen_hz);

private:
    Log log_;
    Clock clock_;
    Sleep sleep_;
    uint64_t next_ = 0;  // the next fake refresh
};

// Slow frames for tests (KX3_TEST_FRAME_MS, "ms,period,alternate ms"): each
// frame takes `ms`; in the first 2 s of every `period` seconds it takes
// `alternate_ms` instead. Numbers not given stay 0; all 0 when unset.
struct TestFrameMs {
    double ms = 0, period = 0, alternate_ms = 0;
};
TestFrameMs read_test_frame_ms(const char* value);
TestFrameMs read_test_frame_ms();  // from the environment

}  // namespace host
