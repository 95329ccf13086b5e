#include "host/pace/present_rate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <SDL3/SDL_timer.h>

#include "host/common/strf.h"

namespace host {

namespace {

constexpr uint64_t SECOND = 1000000000ull;
// Smoothing weight of each new present.
constexpr double WEIGHT = 0.05;
// Gaps longer than this are pauses (a dragged window, a breakpoint), not presents.
constexpr double LONGEST_GAP = 0.25;
// A present that blocks for this share of the interval is waiting for the screen.
constexpr double BLOCKING_SHARE = 0.4;
// Below this many refreshes between presents the screen takes each refresh.
constexpr double ONE_REFRESH = 1.3;
constexpr uint64_t TRUST = 30 * SECOND;

}  // namespace

PresentRate::PresentRate(const char* variable, Log log, Clock clock, Sleep sleep)
    : log_(log ? std::move(log) : Log(log_to_stderr)),
      clock_(clock ? std::move(clock) : Clock([] { return SDL_GetTicksNS(); })),
      sleep_(sleep ? std::move(sleep) : Sleep([](uint64_t ns) { SDL_DelayNS(ns); }))
{
    std::string name = variable ? variable : "";
    if (const char* value = name.empty() ? nullptr : std::getenv(name.c_str()); value && std::atof(value) > 1)
        test_rate = value;
    if (name.size() >= 2) {
        std::string companion = name.substr(0, name.size() - 2) + "KEEP";
        keep = std::getenv(companion.c_str()) != nullptr;
    }
}

void PresentRate::sleep_after_present()
{
    if (test_rate.empty())
        return;
    uint64_t now = clock_();
    if (next_ == 0)
        next_ = now;
    double rate = std::atof(test_rate.c_str());
    uint64_t step = uint64_t(1e9 / rate);
    while (now >= next_)
        next_ += step;
    if (next_ - now < SECOND)
        sleep_(next_ - now);
}

void PresentRate::note_present(uint64_t before_ns, bool paced, double screen_hz)
{
    uint64_t now = clock_();
    double since = double(now - last_present) / 1e9;
    last_present = now;
    if (paced && since < LONGEST_GAP) {
        interval += WEIGHT * (since - interval);
        present_time += WEIGHT * (double(now - before_ns) / 1e9 - present_time);
    }
    if (keep || now - last_decision < SECOND)
        return;
    last_decision = now;
    if (!paced || screen_hz <= 0 || interval <= 0) {
        if (paced_rate > 0)
            log_(strf("screen: no vsync pacing, its own rate (%.0f Hz) again\n", screen_hz));
        paced_rate = 0;
        return;
    }
    long k = std::max(1L, std::lround(screen_hz * interval));
    double pictures = screen_hz / double(k);
    bool blocking = present_time > BLOCKING_SHARE * interval;
    if (paced_rate != 0) {
        if (screen_hz * interval < ONE_REFRESH) {
            paced_rate = 0;
            trusted_until = now + TRUST;
            log_(strf("screen: takes a picture each refresh again (%.0f Hz): its rate trusted 30 s\n", screen_hz));
        } else if (pictures != paced_rate && blocking) {
            paced_rate = pictures;
            log_(strf("screen: takes %.0f pictures a second\n", pictures));
        }
    }
    if (paced_rate == 0) {
        if (k >= 2 && blocking && now >= trusted_until) {
            if (count++ > 0) {
                count = 0;
                paced_rate = pictures;
                log_(strf("screen: takes %.0f pictures a second, not %.0f (presents %.1f ms apart): a picture a frame\n",
                          pictures, screen_hz, interval * 1000));
            }
        } else {
            count = 0;
        }
    }
}

TestFrameMs read_test_frame_ms(const char* value)
{
    TestFrameMs t;
    if (value)
        std::sscanf(value, "%lf,%lf,%lf", &t.ms, &t.period, &t.alternate_ms);
    return t;
}

TestFrameMs read_test_frame_ms()
{
    return read_test_frame_ms(std::getenv("KX3_TEST_FRAME_MS"));
}

}  // namespace host
