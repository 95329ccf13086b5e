/*
 * Makes the window title, either the plain one or the one with timings. `frame` and `picture` add
 * up counts and milliseconds, `step` turns them into rates and averages once 2 s have passed, and
 * `forget` begins the next span. An empty return tells the caller to leave the title as it is.
 */
#include "host/loop/title.h"

#include <cstdio>

#include "host/pace/present.h"

namespace host {

namespace {

constexpr uint64_t TIMINGS_EVERY_NS = 2000000000ull;

}  // namespace

std::string timings_title(const char* title, int scale, double frames_per_s, double pictures_per_s,
                          double frame_ms, double picture_ms)
{
    char text[300];
    std::snprintf(text, sizeof text, "%s  %dx  %.1f frames/s  %.1f pictures/s  game %.2f ms/frame  picture %.2f ms",
                  title, scale, frames_per_s, pictures_per_s, frame_ms, picture_ms);
    return text;
}

void WindowTitle::forget(uint64_t now_ns)
{
    shown_.clear();
    since_ns_ = now_ns;
    frames_ = pictures_ = 0;
    frame_ms_ = picture_ms_ = 0;
}

std::string WindowTitle::step(uint64_t now_ns, const Facts& facts, bool& log)
{
    log = false;
    if (since_ns_ == 0)
        forget(now_ns);
    if (!facts.timings) {
        const std::string text = window_title(facts.title, facts.scale, facts.shape, facts.aspect);
        if (text == shown_)
            return {};
        shown_ = text;
        return text;
    }
    if (now_ns - since_ns_ < TIMINGS_EVERY_NS)
        return {};
    const double seconds = double(now_ns - since_ns_) / 1e9;
    // 115 frames in 2.0 s that took 369.15 ms together give 57.5 frames/s and 3.21 ms/frame; a
    // count of 0 gives 0 instead of a division by zero.
    const std::string text =
        timings_title(facts.title, facts.scale, double(frames_) / seconds, double(pictures_) / seconds,
                      frames_ ? frame_ms_ / double(frames_) : 0, pictures_ ? picture_ms_ / double(pictures_) : 0);
    forget(now_ns);
    // Stored after `forget`, which clears it.
    shown_ = text;
    log = true;
    return text;
}

}  // namespace host
