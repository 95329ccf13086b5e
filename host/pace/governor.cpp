/*
 * Smooths the picture times, compares them with the time a picture may take, and adds or lifts one
 * quality cut per decision. Present timing feeds in from the side: note_present closes a window of
 * about three seconds and leaves a flag that the next deciding measure treats like a slow picture.
 * Each decision ends in a hold, which empties the averages and the window so that the next one
 * sees only the new quality.
 */
#include "host/pace/governor.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "host/pace/pacing.h"
#include "host/picture/window_shape.h"

namespace host {

int antialiasing_in_use(int setting, int cut, int scale, double aspect)
{
    return antialiasing_level_for(setting, cut, scale, float(aspect));
}

void Governor::say(const char* format, ...) const
{
    if (!log_)
        return;
    char line[300];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    log_(line);
}

void Governor::hold(uint64_t now_ns, double seconds)
{
    hold_until = now_ns + uint64_t(seconds * 1e9);
    calm_since = 0;
    samples = 0;
    picture_ms = cpu_ms = 0;
    window_start = now_ns;
    presents = missed = 0;
    missed_flag = false;
}

void Governor::lift_cuts(uint64_t now_ns, int new_scale)
{
    if (cut_in_force())
        say("governor: a setting changed: its cuts lifted\n");
    // Must follow the test above, since dropping the cuts makes cut_in_force false.
    drop_cuts(new_scale);
    hold(now_ns, 3);
}

void Governor::drop_cuts(int new_scale)
{
    smooth_held = false;
    scale_cut = antialiasing_cut = missed_reports = 0;
    scale = new_scale;
}

double Governor::budget(double rate, bool in_between) const
{
    // In-between pictures share the thread with the game's frames, so each pays its share of a
    // frame's cost: at 120 a second and a cost of 2 ms, 8.33 - 0.48 * 2 leaves about 7.4 ms.
    if (in_between)
        return 1000 / rate - std::min(FRAME_RATE / rate, 1.0) * frame_cost;
    return FRAME_MS - frame_cost;
}

void Governor::measure(uint64_t now_ns, double t, double c, const GovernorView& v)
{
    if (!deciding || now_ns <= hold_until || v.fast_forward || v.frozen || v.not_visible)
        return;
    const double cpu = std::min(t, c);
    // The first sample seeds both averages; starting from 0 would make pictures look fast for many
    // samples.
    if (samples == 0) {
        cpu_ms = cpu;
        picture_ms = t;
    } else {
        cpu_ms += 0.05 * (cpu - cpu_ms);
        picture_ms += 0.05 * (t - picture_ms);
    }
    ++samples;

    const double display = v.display_hz > 0 ? std::min(v.display_hz, 240.0) : 60.0;
    const double wanted = std::min(smooth_held ? 60.0 : 120.0, display);
    const double b = budget(wanted, v.in_between);
    // The first decision after a hold comes with the 31st sample.
    if (samples < 31)
        return;

    if (picture_ms > 0.9 * b || missed_flag) {
        calm_since = 0;
        if (missed_flag) {
            ++missed_reports;
            say("governor: %d of %d refreshes missed (the GPU or the present, not the pictures' %.1f ms)\n",
                last_missed, last_presents, picture_ms);
        }
        // At a wanted rate of 60 there is nothing to gain from holding smooth motion, so the cuts
        // below come first.
        if (!smooth_held && v.in_between && wanted > 65) {
            smooth_held = true;
            say("governor: pictures take %.1f ms, over %.0f a second's time: smooth motion held to 60 pictures "
                "a second for now\n",
                picture_ms, wanted);
        } else if (!missed_flag && picture_ms - cpu_ms < 0.35 * b) {
            // What a lower scale or antialiasing would shorten is small.
            if (!cpu_note_said_)
                say("governor: pictures take %.1f ms, %.1f of it on the CPU at any scale: the scale and "
                    "antialiasing kept\n",
                    picture_ms, cpu_ms);
            cpu_note_said_ = true;
        } else if (const int level = antialiasing_level(v); level >= 2) {
            // Counted from the level in use, not from the old cut, because the scale may already
            // limit it. With setting 3 at scale 4 the level is 2; a cut of 1 would change nothing,
            // a cut of 2 gives level 1.
            antialiasing_cut = v.antialiasing - level + 1;
            const int now_level = antialiasing_level(v);
            char name[16];
            if (now_level < 2)
                std::snprintf(name, sizeof name, "off");
            else
                std::snprintf(name, sizeof name, "%dx", now_level);
            say("governor: pictures take %.1f ms, over a frame's time: antialiasing lowered to %s for now\n",
                picture_ms, name);
        } else if (scale >= 2) {
            ++scale_cut;
            --scale;
            say("governor: pictures take %.1f ms, over a frame's time: the render scale lowered to %dx for now\n",
                picture_ms, scale);
        }
        // Also reached when nothing was left to cut. It clears missed_flag, so one bad window
        // counts as one report.
        hold(now_ns, 2);
        return;
    }
    if (!cut_in_force())
        return;

    double predicted = picture_ms, against = b;
    if (scale_cut > 0) {
        const double s = scale;
        // Cost is taken to grow with the pixel count: going from scale 2 to 3 multiplies the time
        // by 9/4, so 4 ms predicts 9 ms.
        predicted = picture_ms * (s + 1) * (s + 1) / (s * s);
    } else if (antialiasing_cut > 0) {
        const double level = antialiasing_level(v);
        predicted = picture_ms * (level + 1) * (level + 1) / (level * level);
    } else {
        // The current budget is for the held 60 pictures, so the test uses the faster rate that
        // lifting would bring back.
        against = budget(std::min(120.0, display), v.in_between);
    }
    // Lifting needs 60 % of the budget where cutting starts at 90 %; the gap keeps a cut from
    // flipping back and forth. One failed test restarts the calm.
    if (!(0.6 * against > predicted)) {
        calm_since = 0;
        return;
    }
    if (calm_since == 0) {
        calm_since = now_ns;
        return;
    }
    const double calm_s = missed_reports <= 1 ? 10 : missed_reports == 2 ? 20 : missed_reports == 3 ? 40 : 60;
    if (double(now_ns - calm_since) <= calm_s * 1e9)
        return;
    if (scale_cut > 0) {
        ++scale;
        --scale_cut;
        say("governor: calm again: the render scale back up to %dx\n", scale);
    } else if (antialiasing_cut > 0) {
        --antialiasing_cut;
        say("governor: calm again: antialiasing back up to %dx\n", antialiasing_level(v));
    } else if (v.smooth_motion) {
        smooth_held = false;
        say("governor: calm again: smooth motion back to 120 pictures a second\n");
    }
    hold(now_ns, 2);
}

void Governor::note_present(uint64_t now_ns, bool counts, uint64_t before_present_ns, double screen_hz)
{
    const double refresh_ns = 1e9 / (screen_hz > 0 ? screen_hz : 60);
    // A pass whose own work filled a refresh would be late anyway, so its gap says nothing about
    // the present.
    if (last_present_ != 0 && counts && now_ns > hold_until && double(before_present_ns) < refresh_ns) {
        ++presents;
        // At 60 Hz a gap above 25 ms is a miss.
        if (double(now_ns - last_present_) > 1.5 * refresh_ns)
            ++missed;
    }
    // Updated for uncounted presents too, so the next gap spans just one present.
    last_present_ = now_ns;
    if (now_ns - window_start > 3000000000ull) {
        // Of 180 presents, 19 must be missed; 18 is exactly a tenth and not enough.
        missed_flag = presents >= 101 && missed * 10 > presents;
        last_presents = presents;
        last_missed = missed;
        window_start = now_ns;
        presents = missed = 0;
    }
}

}  // namespace host
