#include "host/game/sky_lag.h"

#include <algorithm>
#include <cmath>

namespace host {

namespace {

// The estimate tests this lag (in frames) against none.
constexpr int LAG_FRAMES = 3;
// Turns this large are camera cuts or bad readings, not turns.
constexpr float MAX_TURN = 60;
// Fewer models: a menu or a close-up, whose camera the sky does not follow.
constexpr size_t MIN_MODELS = 8;
// A smoothed position further than this from the new reading jumps to it.
constexpr double CUT_PIXELS = 40;

}  // namespace

bool camera_turn(const video::Scene& previous, const video::Scene& newest, float& yaw, float& pitch)
{
    if (previous.viewports.size() != newest.viewports.size() || newest.viewports.empty())
        return false;
    size_t i = 0;
    while (i < newest.viewports.size() &&
           !(newest.viewports[i].full_screen && newest.viewports[i].models.size() >= MIN_MODELS))
        ++i;
    if (i == newest.viewports.size())
        return false;
    const video::Viewport& before = previous.viewports[i];
    const video::Viewport& now = newest.viewports[i];
    if (before.camera_index != now.camera_index || now.camera_index == -1)
        return false;

    // The inverse of the previous camera's rotation, then the newest camera:
    // the turn between the two frames.
    video::Mat4 r;
    r.identity();
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            r.at(row, col) = before.camera.at(col, row);
    const video::Mat4 m = now.camera * r;
    const double y = std::atan2(m.m[8], m.m[0]) * 496.0 / (now.right - now.left) * 1.11;
    const double p = std::atan2(-m.m[9], m.m[10]) * 384.0 / (now.top - now.bottom) * 1.08;
    if (!std::isfinite(y) || !std::isfinite(p) || std::fabs(y) >= MAX_TURN || std::fabs(p) >= MAX_TURN)
        return false;
    yaw = float(y);
    pitch = float(p);
    return true;
}

void sky_lag_step(SkyLag& s, const video::Scene& previous, const video::Scene& newest, bool scroll_ok,
                  float scroll_x, float scroll_y)
{
    constexpr int N = SkyLag::HISTORY;
    float yaw = 0, pitch = 0;
    bool bridged = false;
    if (!camera_turn(previous, newest, yaw, pitch)) {
        const bool first_miss = s.misses == 0;
        ++s.misses;
        if (first_miss && s.samples > 0) {
            // One dropped reading is bridged with the last turn.
            yaw = s.yaw[0];
            pitch = s.pitch[0];
            bridged = true;
        } else {
            s = SkyLag{};
            return;
        }
    }

    for (int j = N - 1; j > 0; --j) {
        s.yaw[j] = s.yaw[j - 1];
        s.pitch[j] = s.pitch[j - 1];
        s.scroll_x[j] = s.scroll_x[j - 1];
        s.scroll_y[j] = s.scroll_y[j - 1];
        s.scroll_ok[j] = s.scroll_ok[j - 1];
    }
    s.yaw[0] = yaw;
    s.pitch[0] = pitch;
    s.scroll_x[0] = scroll_ok ? scroll_x : 0;
    s.scroll_y[0] = scroll_ok ? scroll_y : 0;
    s.scroll_ok[0] = scroll_ok ? 1 : 0;
    const int before = s.samples++;

    // A bridged frame's turn is a guess: it is not judged, so its miss stays
    // counted and a second missing camera in a row zeroes the record.
    if (before >= 10 && !bridged) {
        double motion = 0, sx = 0, sy = 0, e0 = 0, e3 = 0;
        int n = 0;
        for (int j = 0; j < 8; ++j) {
            motion += std::fabs(s.yaw[j + 1] - s.yaw[j]) + std::fabs(s.pitch[j + 1] - s.pitch[j]);
            if (!s.scroll_ok[j])
                continue;
            ++n;
            sx += s.scroll_x[j] - s.yaw[j + LAG_FRAMES];
            sy += s.scroll_y[j] - s.pitch[j + LAG_FRAMES];
            e0 += std::fabs(s.scroll_x[j] - s.yaw[j]) + std::fabs(s.scroll_y[j] - s.pitch[j]);
            e3 += std::fabs(s.scroll_x[j] - s.yaw[j + LAG_FRAMES]) + std::fabs(s.scroll_y[j] - s.pitch[j + LAG_FRAMES]);
        }
        const bool fits = scroll_ok && n >= 5 && std::fabs(sx) < 2.0 * n && std::fabs(sy) < 2.0 * n;
        const bool moving = motion > 4 && e0 + e3 > 2;
        if (moving && fits && e3 < 0.6 * e0) {
            s.trust = std::min(s.trust + 0.1f, 1.0f);
            s.misses = 0;
        } else if (fits && (!moving || e0 >= 0.6 * e3)) {
            s.misses = 0;
        } else {
            if (++s.misses >= 2)
                s.trust = std::max(s.trust - 0.25f, 0.0f);
        }
    }

    const double turn_x = double(s.yaw[0]) + s.yaw[1] + s.yaw[2];
    const double turn_y = double(s.pitch[0]) + s.pitch[1] + s.pitch[2];
    s.turn3[0] = float(s.trust * turn_x);
    s.turn3[1] = float(s.trust * turn_y);
    s.lag_prev[0] = s.lag[0];
    s.lag_prev[1] = s.lag[1];

    if (scroll_ok) {
        s.scroll_sum[0] += scroll_x;
        s.scroll_sum[1] += scroll_y;
    }
    double p[2] = {turn_x + s.scroll_sum[0], turn_y + s.scroll_sum[1]};
    const double step[2] = {s.position[0] + s.yaw[0], s.position[1] + s.pitch[0]};
    if (s.trust != 0 && std::fabs(step[0] - p[0]) <= CUT_PIXELS && std::fabs(step[1] - p[1]) <= CUT_PIXELS) {
        for (int k = 0; k < 2; ++k)
            p[k] = step[k] + 0.15 * (p[k] - step[k]);
    }
    for (int k = 0; k < 2; ++k) {
        s.position[k] = p[k];
        s.lag[k] = float(s.trust * (p[k] - s.scroll_sum[k]));
    }
}

}  // namespace host
