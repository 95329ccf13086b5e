#include "host/pace/present.h"

#include <algorithm>
#include <cstdio>

#include "host/pace/pacing.h"

namespace host {

double picture_cap(int frame_limit, double screen_hz, bool smooth_held)
{
    double cap = frame_limit > 0 ? frame_limit : frame_limit == 0 ? 1e9 : screen_hz;
    if (smooth_held)
        cap = std::min(cap, 60.0);
    return cap;
}

void PictureBudget::grow(uint64_t now_ns, double cap)
{
    if (now_ns > time_ns)
        value += std::min(1e6, cap) * double(now_ns - time_ns) / 1e9;
    value = std::min(value, 2.0);
    time_ns = now_ns;
}

bool decide_draw(const DrawCase& c)
{
    if (c.sparse)
        return c.first_pass || c.pass % 120 == 0;
    if (c.first_pass || c.recording || c.still_again)
        return true;
    if (c.free_camera)
        return c.budget >= 1 || c.each_refresh;
    if (!c.in_between || c.frozen || c.not_visible)
        // 0.95 of the game's rate: a cap that near it never holds a new frame back.
        return c.redraw && (c.budget >= 1 || c.cap >= 0.95 * FRAME_RATE || c.frozen);
    return c.budget >= 1 || c.each_refresh;
}

bool in_between_pictures(bool smooth_motion, bool fast_forward, bool online_match)
{
    return smooth_motion && !fast_forward && !online_match;
}

StillPicture still_picture(const StillFacts& f)
{
    StillPicture out;
    out.draw_again = f.key_changed && f.frozen && !f.first_pass;
    out.rebuild_scene =
        out.draw_again && f.wide > f.built_wide && !f.frame_in_flight && !f.online_match && !f.free_camera;
    return out;
}

std::string window_title(const char* title, int scale, int shape, double aspect)
{
    static const char* const names[] = {"fit", "4:3", "16:10", "16:9", "21:9"};
    char text[200];
    if (shape <= 0 || shape > 4)
        std::snprintf(text, sizeof text, "%s  %dx  fit (%.2f:1)", title, scale, aspect);
    else
        std::snprintf(text, sizeof text, "%s  %dx  %s", title, scale, names[shape]);
    return text;
}

std::string pace_line(const PaceFigures& f)
{
    char still[80] = "";
    if (f.still_s >= 0.05)
        std::snprintf(still, sizeof still, " (of %.1f s: %.1f s in the menu or paused)", f.elapsed_s, f.still_s);
    const double n = double(std::max<uint64_t>(f.pictures, 1));
    const double e = f.elapsed_s > 0 ? f.elapsed_s : 1;
    char aa[40];
    if (f.antialiasing < 2)
        std::snprintf(aa, sizeof aa, ", antialiasing off");
    else
        std::snprintf(aa, sizeof aa, ", antialiasing %dx", f.antialiasing);
    char line[600];
    std::snprintf(line, sizeof line,
                  "pace: %.1f frames/s, %.1f pictures/s%s (%llu between frames, %llu at a cut); a frame %.2f ms; a "
                  "picture %.2f ms (%s %.2f, uploads %.2f), %dx (%d x %d)%s%s; sound queued %d bytes\n",
                  double(f.frames) / std::max(f.elapsed_s - f.still_s, 0.001),
                  f.elapsed_s > 0 ? double(f.pictures) / f.elapsed_s : 0.0, still, (unsigned long long)f.between,
                  (unsigned long long)f.at_cut, f.frames ? f.frame_ms_sum / double(f.frames) : 0.0,
                  f.picture_ms_sum / n, f.gpu_3d ? "the GPU's set-up" : "the CPU's 3D",
                  f.gpu_3d ? f.gpu_setup_ms_sum / n : (f.picture_ms_sum - f.upload_ms_sum) / n, f.upload_ms_sum / n,
                  f.scale, f.width, f.height, aa, f.smooth_held ? ", smooth motion held to 60 a second" : "",
                  int(f.queued));
    std::string text = line;
    if (f.match_sound) {
        std::snprintf(line, sizeof line, "  a match's sound, to the real clock: ran dry %d times\n", f.match_dry);
        text += line;
    }
    if (!f.placement.empty())
        text += "  " + f.placement + "\n";
    if (f.gpu_3d) {
        std::snprintf(line, sizeof line,
                      "  a picture's 3D: the in-between %.2f ms, the triangles prepared %.2f ms, the GPU's renderer "
                      "%.2f ms (its set-up %.2f, the rest waiting on the GPU)\n",
                      f.interp_ms_sum / n, f.prepare_ms_sum / n, f.gpu_ms_sum / n, f.submit_ms_sum / n);
        text += line;
    }
    if (const int over = f.over[0] + f.over[1] + f.over[2] + f.over[3]; over > 0) {
        std::snprintf(line, sizeof line,
                      "  passes over a refresh and a half: %d (pictures only %d, first halves %d, second halves %d, "
                      "whole frames %d), their work before the present %.2f ms\n",
                      over, f.over[0], f.over[1], f.over[2], f.over[3], f.over_work_ms_sum / over);
        text += line;
    }
    if (f.passes > 0) {
        const double p = double(f.passes);
        std::snprintf(line, sizeof line,
                      "  a pass %.2f ms: waiting for the game's frame %.2f, frames run here %.2f, drawing %.2f, "
                      "composing %.2f, presenting %.2f\n",
                      f.pass_ms_sum / p, f.wait_ms_sum / p, f.here_ms_sum / p, f.picture_ms_sum / p,
                      f.compose_ms_sum / p, f.present_ms_sum / p);
        text += line;
    }
    if (f.game_frames > 0) {
        const double g = double(f.game_frames);
        std::snprintf(line, sizeof line,
                      "  a frame's parts: the board %.2f ms, waiting for the sound %.2f, the scene %.2f, the 2D "
                      "layers %.2f, the sky %.2f\n",
                      f.game_board_ms / g, f.game_sound_ms / g, f.game_scene_ms / g, f.game_layers_ms / g,
                      f.game_sky_ms / g);
        text += line;
    }
    const double lost = f.lost_hand_over + f.lost_cap + f.lost_backlog + f.lost_full;
    if (lost > 0) {
        std::snprintf(line, sizeof line,
                      "  frames the clock let go: %.1f/s (%.1f at a hand-over, %.1f at the cap, %.1f in dropped "
                      "backlogs, %.1f with the sound queue full)\n",
                      lost / e, f.lost_hand_over / e, f.lost_cap / e, f.lost_backlog / e, f.lost_full / e);
        text += line;
    }
    return text;
}

}  // namespace host
