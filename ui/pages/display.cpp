// The Display page and its three sub-pages: picture, quality, and the screen
// filter with the CRT colours.
#include "ui/pages/pages.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Builds the Display page and its picture, quality and screen sub-pages as rows of value and
// change lambdas. The values are worked out when a row is asked for them, from s.settings and from
// the optional hooks in s.display; ask calls a hook, or gives the fallback if it is not set. A
// change either goes to a hook that takes the new value, or is written to s.settings, marked with
// dirty() and, where needed, followed by a hook that applies it. The lambdas keep references into
// s, so s has to outlive the pages.
template <class R, class F>
R ask(const F& f, R fallback) {
    return f ? f() : fallback;
}

// Indexed by picture_shape, as shape_ratios is. Entry 0 has no name because the rows show a text
// of their own for 0 and for values outside 1 to 4.
const char* const shape_names[5] = {"", "4:3", "16:10", "16:9", "21:9"};
// The shapes' width over height; "21:9" is 64/27, the width of 21:9 panels.
const float shape_ratios[5] = {4.0f / 3.0f, 4.0f / 3.0f, 1.6f, 16.0f / 9.0f, 64.0f / 27.0f};

// Rows that open a sub-page pass nullptr for change and set activate afterwards.
menu_item setting_row(std::string label, std::string help, std::function<std::string()> value,
                      std::function<void(int)> change) {
    menu_item row;
    row.label = std::move(label);
    row.help = std::move(help);
    row.value = std::move(value);
    row.change = std::move(change);
    return row;
}

std::string n_x(int n) { return tr::fill(tr::N_X, {{"n", std::to_string(n)}}); }

// Brings v into lo..hi, both ends included, going round at either end. The remainder of a negative
// number is negative in C++, hence the added n: wrap(-1, 0, 4) has n = 5 and goes -1, 4, 4. With
// lo equal to hi the result is lo.
int wrap(int v, int lo, int hi) {
    const int n = hi - lo + 1;
    return lo + (((v - lo) % n) + n) % n;
}

// The order in which the Frame limit row steps: 0 is no limit and -1 follows the screen's rate.
const int frame_limits[6] = {0, 30, 60, 120, 144, -1};

}  // namespace

std::string on_off(bool on) { return on ? std::string(tr::ON) : std::string(tr::OFF); }

// Joins the texts in pairs from the left through the translated LIST_PAIR, so three texts become
// pair(pair(a, b), c). Empty texts are skipped, which lets callers pass an empty string for a part
// that does not apply.
std::string join_list(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& t : texts) {
        if (t.empty())
            continue;
        out = out.empty() ? t : tr::fill(tr::LIST_PAIR, {{"a", out}, {"b", t}});
    }
    return out;
}

menu_page MenuPages::display_page() {
    DisplayHooks& d = s.display;
    menu_page page;
    page.title = tr::P_DISPLAY;
    // Asks for the real state of the window, which may differ from the stored fullscreen setting.
    // The lambda is copied into the rows that use it; d refers to s.display and not to a local, so
    // it stays valid after this function returns.
    auto fullscreen_now = [&d] { return ask(d.fullscreen_now, false); };

    menu_item picture = setting_row(
        tr::D_PICTURE,
        join_list({tr::D_SHAPE, tr::D_WINDOW_SIZE, tr::D_FULLSCREEN, tr::D_HUD, tr::D_SHOW_FPS}),
        [this, fullscreen_now] {
            // A shape outside 1 to 4, for instance from an edited settings file, reads as the
            // fitted picture and never reaches the name table.
            const int shape = s.settings.picture_shape;
            std::string sh = shape <= 0 || shape > 4 ? std::string(tr::D_SUM_FIT) : shape_names[shape];
            std::string win = fullscreen_now()             ? std::string(tr::D_FULLSCREEN)
                              : s.settings.window_scale < 1 ? std::string(tr::D_SUM_WINDOW)
                                                            : tr::fill(tr::D_SUM_WINDOW_N,
                                                                       {{"n", std::to_string(s.settings.window_scale)}});
            return join_list({sh, win});
        },
        nullptr);
    picture.activate = [this] { push(&MenuPages::picture_page); };
    page.rows.push_back(picture);

    menu_item quality = setting_row(
        tr::D_QUALITY,
        join_list({tr::D_SCALE, tr::D_AA, tr::D_RENDERER, tr::D_BG_FILTER, tr::D_TEXTURES, tr::D_SMOOTH_MOTION,
                   tr::D_VSYNC, tr::D_FRAME_LIMIT}),
        [this, &d] {
            // A level below 2 means no antialiasing, and its part of the summary is then left
            // empty for join_list to drop. The summary shows the scale and level in use, not the
            // ones set.
            const int level = ask(d.antialiasing_level, 1);
            return join_list({n_x(ask(d.render_scale_in_use, 1)),
                              level >= 2 ? tr::fill(tr::D_SUM_AA, {{"n", n_x(level)}}) : std::string(),
                              s.renderer_3d.gpu_draws ? std::string(tr::R3D_GPU) : std::string(tr::R3D_CPU)});
        },
        nullptr);
    quality.activate = [this] { push(&MenuPages::quality_page); };
    page.rows.push_back(quality);

    menu_item screen = setting_row(
        tr::D_SCREEN, join_list({tr::D_SCREEN_FILTER, tr::D_CRT_COLOURS, tr::D_BRIGHTNESS, tr::D_GAMMA}),
        [this] {
            const int f = s.settings.screen_filter;
            std::string filter = f == 1 ? std::string(tr::D_SCANLINES) : f == 2 ? std::string(tr::D_CRT)
                                                                                 : std::string(tr::OFF);
            return join_list({filter, s.settings.crt_colours != 0 ? std::string(tr::D_CRT_COLOURS) : std::string()});
        },
        nullptr);
    screen.activate = [this] { push(&MenuPages::screen_page); };
    page.rows.push_back(screen);

    page.rows.push_back(setting_row(
        tr::D_FREECAM, tr::D_FREECAM_HELP,
        [this, &d] {
            // The free camera is refused while online() is 3, and this test comes before a waiting
            // request, so the row does not show "on" there.
            if (online() == 3)
                return std::string(tr::D_FREECAM_NOT_ONLINE);
            // A request of 0 or 1 is still waiting to be taken up and is shown ahead of the
            // camera's own state; a negative value means that none is waiting.
            if (s.freecam_request >= 0)
                return on_off(s.freecam_request == 1);
            return on_off(ask(d.freecam_on, false));
        },
        [this, &d](int) {
            if (online() == 3) {
                toast(tr::FREECAM_NOT_ONLINE);
                return;
            }
            // The press turns round what the row shows. With the camera off and no request, the
            // first press asks for 1 and a second one, before the first is taken up, asks for 0.
            const bool shows_on = s.freecam_request >= 0 ? s.freecam_request == 1 : ask(d.freecam_on, false);
            s.freecam_request = shows_on ? 0 : 1;
        }));
    page.rows.push_back(back_row());
    return page;
}

menu_page MenuPages::picture_page() {
    DisplayHooks& d = s.display;
    auto fullscreen_now = [&d] { return ask(d.fullscreen_now, false); };
    menu_page page;
    page.title = tr::D_PICTURE;
    page.rows.push_back(setting_row(
        tr::D_SHAPE, tr::D_SHAPE_HELP,
        [this] {
            const int shape = s.settings.picture_shape;
            return shape <= 0 || shape > 4 ? std::string(tr::D_SHAPE_FIT) : std::string(shape_names[shape]);
        },
        [this, &d](int dir) {
            const int next = wrap(s.settings.picture_shape + dir, 0, 4);
            // With the hook set, storing the shape is left to it; the page writes the setting
            // itself when there is none.
            if (d.set_picture_shape) {
                d.set_picture_shape(next);
            } else {
                s.settings.picture_shape = next;
                dirty();
            }
        }));
    page.rows.push_back(setting_row(
        tr::D_WINDOW_SIZE, tr::D_WINDOW_SIZE_HELP,
        [this, fullscreen_now] {
            const int n = s.settings.window_scale;
            // A scale of 0 is a window of free size, without fixed numbers to show.
            if (n < 1)
                return std::string(tr::D_FREE);
            const int shape = s.settings.picture_shape;
            const int h = 384 * n;
            int w = 512 * n;
            // Shapes 0 and 1 keep 512 by 384 times n, which is 4:3 already. The others work the
            // width out from the height and clear the lowest bit to make it even: n = 2 at 16:9
            // gives h = 768, 1365.33, rounded 1365, so w = 1364.
            if (shape >= 2 && shape <= 4)
                w = int(std::lroundf(float(h) * shape_ratios[shape])) & ~1;
            return tr::fill(fullscreen_now() ? tr::D_WINDOW_N_IN_WINDOW : tr::D_WINDOW_N,
                            {{"n", std::to_string(n)}, {"w", std::to_string(w)}, {"h", std::to_string(h)}});
        },
        [this, &d](int dir) {
            // The steps run from 0 (free) to the largest scale and round again: with a largest of
            // 3, right from 3 gives 0. If the hook is missing or reports nothing above 0, free is
            // the one choice left.
            const int m = std::max(0, ask(d.largest_window_scale, 0));
            s.settings.window_scale = wrap(s.settings.window_scale + dir, 0, m);
            dirty();
            // The hook takes no argument, so the new scale has to be stored before the call.
            if (d.apply_window_size)
                d.apply_window_size();
        }));
    page.rows.push_back(setting_row(
        tr::D_FULLSCREEN, tr::D_FULLSCREEN_HELP, [fullscreen_now] { return on_off(fullscreen_now()); },
        [this, &d, fullscreen_now](int) {
            if (d.apply_fullscreen) {
                // The hook gets the opposite of the window's present state, so a press has an
                // effect even when the stored setting disagrees with the window.
                d.apply_fullscreen(!fullscreen_now());
            } else {
                s.settings.fullscreen = !s.settings.fullscreen;
                dirty();
            }
        }));
    page.rows.push_back(setting_row(tr::D_HUD, tr::D_HUD_HELP, [this] { return on_off(s.settings.hud); },
                                    [this](int) {
                                        s.settings.hud = !s.settings.hud;
                                        dirty();
                                    }));
    page.rows.push_back(setting_row(tr::D_SHOW_FPS, tr::D_SHOW_FPS_HELP,
                                    [this] { return on_off(s.settings.show_fps); },
                                    [this](int) {
                                        s.settings.show_fps = !s.settings.show_fps;
                                        dirty();
                                        // Switching the counter off also empties its text, so that
                                        // the last number does not stay on the screen.
                                        if (!s.settings.show_fps)
                                            s.menu.set_fps("");
                                    }));
    page.rows.push_back(back_row());
    return page;
}

menu_page MenuPages::quality_page() {
    DisplayHooks& d = s.display;
    // Called after a change of antialiasing or smooth motion, so that a cut made earlier does not
    // go on holding down the new choice.
    auto lift = [&d] {
        if (d.lift_governor_cuts)
            d.lift_governor_cuts();
    };
    // A stored scale of 0 or less means that none has been chosen, and the scale from the start is
    // used. The change lambda steps from this same value, so the first press moves on from what
    // the row shows.
    auto current_scale = [this, &d] { return s.settings.scale > 0 ? s.settings.scale : ask(d.start_scale, 1); };
    menu_page page;
    page.title = tr::D_QUALITY;
    page.rows.push_back(setting_row(
        tr::D_SCALE, tr::D_SCALE_HELP,
        [&d, current_scale] {
            const int n = current_scale();
            // While the scale is cut the row gives both numbers, for instance 4 chosen and 2 in
            // use.
            if (ask(d.scale_cut, false))
                return tr::fill(tr::D_SCALE_LOWERED,
                                {{"n", std::to_string(n)}, {"now", std::to_string(ask(d.render_scale_in_use, n))}});
            return n_x(n);
        },
        [this, &d, current_scale](int dir) {
            const int n = current_scale() + dir;
            // The hook gets the stepped number without a limit, so left at 1 passes 0. Without the
            // hook the range 1 to 6 is kept here.
            if (d.set_render_scale) {
                d.set_render_scale(n);
            } else {
                s.settings.scale = std::clamp(n, 1, 6);
                dirty();
            }
        }));
    page.rows.push_back(setting_row(
        tr::D_AA, tr::D_AA_HELP,
        [this, &d] {
            const int set = s.settings.antialiasing;
            const int level = ask(d.antialiasing_level, 1);
            // With 3 set and 2 in use, the row shows both and picks the text by the cause: no cut
            // points to the scale, a cut with a text of its own to the CPU, and any other cut to a
            // busy machine.
            if (set >= 2 && level < set) {
                const int cut = ask(d.aa_cut, 0);
                const tr::text id = cut == 0                          ? tr::D_AA_NOW_SCALE
                                    : !ask(d.aa_cut_text, std::string()).empty() ? tr::D_AA_NOW_CPU
                                                                         : tr::D_AA_NOW_BUSY;
                // The texts carry the "x" after {n} themselves.
                return tr::fill(id, {{"n", std::to_string(set)},
                                     {"now", level >= 2 ? n_x(level) : std::string(tr::OFF_LOWER)}});
            }
            return level >= 2 ? n_x(level) : std::string(tr::OFF);
        },
        [this, lift](int dir) {
            // Antialiasing stops at both ends where other rows go round; 1 is the off position.
            s.settings.antialiasing = std::clamp(s.settings.antialiasing + dir, 1, 3);
            dirty();
            lift();
        }));
    page.rows.push_back(setting_row(
        tr::D_RENDERER, tr::D_RENDERER_HELP,
        [this] {
            const Renderer3d& r = s.renderer_3d;
            const int v = s.settings.renderer_3d;
            auto name = [](int c) {
                return c == 0 ? std::string(tr::R3D_CPU) : c == 1 ? std::string(tr::R3D_GPU) : std::string(tr::AUTO);
            };
            // The order of these tests matters: a crash hides everything else, then comes a choice
            // that waits for the next start, and after that the state of the renderer in force.
            if (r.crashed)
                return std::string(tr::D_R3D_CRASHED);
            // A choice other than the one in force waits for the next start. So does a retry after
            // a crash, although the choice is unchanged, unless that choice is 0, the CPU.
            if (v != r.in_force || (v != 0 && r.retry))
                return tr::fill(tr::D_R3D_NEXT_START, {{"what", name(v)}});
            if (v == 0)
                return name(0);
            if (v == 1)
                return r.gpu_failed ? std::string(tr::D_R3D_FAILED) : name(1);
            return tr::fill(tr::AUTO_IS, {{"what", r.gpu_draws ? std::string(tr::R3D_GPU) : std::string(tr::R3D_CPU)}});
        },
        [this, &d](int dir) {
            Renderer3d& r = s.renderer_3d;
            // While a crash is shown, the first press keeps the stored choice and marks it for
            // another try. That press also clears crashed, so the next one steps through the order
            // as usual.
            if (!r.crashed || r.retry) {
                // The cycle runs Auto, CPU, GPU to the right.
                static const int order[3] = {2, 0, 1};
                // A stored value that is not in the table counts as Auto. From Auto, right gives
                // order[1], the CPU, and left goes round to order[2], the GPU.
                int at = 0;
                for (int i = 0; i < 3; ++i)
                    if (order[i] == s.settings.renderer_3d)
                        at = i;
                s.settings.renderer_3d = order[wrap(at + dir, 0, 2)];
            } else {
                r.retry = true;
            }
            // Both branches come here, so a plain step also wipes the record of an earlier GPU
            // failure and its crash marker.
            r.crashed = false;
            dirty();
            s.settings.gpu_3d_failed.clear();
            if (d.remove_crash_marker)
                d.remove_crash_marker();
            s.menu.toast("", 4.0);
        }));
    page.rows.push_back(setting_row(
        tr::D_BG_FILTER, tr::D_BG_FILTER_HELP,
        [this] { return s.settings.background_filter ? std::string(tr::D_SMOOTH) : std::string(tr::OFF); },
        [this, &d](int) {
            s.settings.background_filter = !s.settings.background_filter;
            dirty();
            if (d.set_background_filter)
                d.set_background_filter(s.settings.background_filter);
        }));
    page.rows.push_back(setting_row(
        tr::D_TEXTURES, tr::D_TEXTURES_HELP,
        [this] { return s.settings.sharp_textures ? std::string(tr::D_SHARP) : std::string(tr::D_ARCADE); },
        [this, &d](int) {
            s.settings.sharp_textures = !s.settings.sharp_textures;
            // The hook asks about the arcade look, the reverse of the sharp setting.
            if (d.set_arcade_lod)
                d.set_arcade_lod(!s.settings.sharp_textures);
            dirty();
        }));
    page.rows.push_back(setting_row(
        tr::D_SMOOTH_MOTION, tr::D_SMOOTH_MOTION_HELP,
        [this, &d] {
            if (!s.settings.smooth_motion)
                return std::string(tr::OFF);
            return ask(d.smooth_held, false) ? std::string(tr::D_SMOOTH_BUSY) : std::string(tr::ON);
        },
        [this, lift](int) {
            s.settings.smooth_motion = !s.settings.smooth_motion;
            dirty();
            lift();
        }));
    page.rows.push_back(setting_row(
        tr::D_VSYNC, tr::D_VSYNC_HELP, [this] { return on_off(s.settings.vsync); },
        [this, &d](int) {
            s.settings.vsync = !s.settings.vsync;
            dirty();
            std::string error;
            // Without a hook the setting counts as taken. A refusal does not turn the setting
            // back; its reason is added to the log line, so the call has to fill in error before
            // the line is put together.
            const bool taken = d.set_vsync ? d.set_vsync(s.settings.vsync, error) : true;
            log(std::string("Display > V-Sync: ") + (s.settings.vsync ? "on" : "off") +
                (taken ? "" : " (not taken: ") + (taken ? "" : error + ")") + "\n");
        }));
    page.rows.push_back(setting_row(
        tr::D_FRAME_LIMIT, tr::D_FRAME_LIMIT_HELP,
        [this, &d] {
            const int v = s.settings.frame_limit;
            if (v == 0)
                return std::string(tr::OFF);
            if (v > 0)
                return std::to_string(v);
            // Any negative limit is shown as the screen's rate, with 60 in its place when the rate
            // is unknown.
            int rate = ask(d.screen_rate, 0);
            if (rate <= 0)
                rate = 60;
            return tr::fill(tr::D_FRAME_LIMIT_SCREEN, {{"n", std::to_string(rate)}});
        },
        [this](int dir) {
            // A number typed into the file stands where the screen's rate does.
            int at = 5;
            // A typed 90 is not in the table and keeps index 5: right then goes round to 0, no
            // limit, and left gives index 4, which is 144.
            for (int i = 0; i < 6; ++i)
                if (frame_limits[i] == s.settings.frame_limit)
                    at = i;
            s.settings.frame_limit = frame_limits[wrap(at + dir, 0, 5)];
            dirty();
            log("Display > Frame limit: " + std::to_string(s.settings.frame_limit) +
                " (0 none, -1 the screen's)\n");
        }));
    page.rows.push_back(back_row());
    return page;
}

menu_page MenuPages::screen_page() {
    DisplayHooks& d = s.display;
    menu_page page;
    page.title = tr::D_SCREEN;
    // One status shared by the three colour rows. It stays empty while the colours are off and
    // brightness and gamma are both 100, since there is then nothing that could fail to show.
    auto colour_status = [this, &d] {
        if (s.settings.crt_colours == 0 && s.settings.brightness == 100 && s.settings.gamma == 100)
            return std::string();
        // Read once, at the first need, and kept for the whole run. The variable counts by being
        // there, whatever its value.
        static const bool forced = std::getenv("KX3_TEST_CRT_FAILED") != nullptr;
        if (forced || ask(d.colour_failed, false))
            return std::string(tr::D_NOT_WITH_RENDERER);
        return std::string();
    };
    page.rows.push_back(setting_row(
        tr::D_SCREEN_FILTER, tr::D_SCREEN_FILTER_HELP,
        [this] {
            const int f = s.settings.screen_filter;
            return f == 1 ? std::string(tr::D_SCANLINES) : f == 2 ? std::string(tr::D_CRT) : std::string(tr::OFF);
        },
        [this](int dir) {
            s.settings.screen_filter = wrap(s.settings.screen_filter + dir, 0, 2);
            dirty();
        }));
    // Indexed by crt_colours, so the order has to match the stored numbers 0 to 5.
    static const tr::text presets[6] = {tr::OFF,        tr::CRT_MARRIK,   tr::CRT_SONY,
                                        tr::CRT_NTSC_JP, tr::CRT_NTSC_US, tr::CRT_PAL};
    menu_item colours = setting_row(
        tr::D_CRT_COLOURS, tr::D_CRT_COLOURS_HELP,
        [this] {
            const int c = s.settings.crt_colours;
            return c >= 0 && c <= 5 ? std::string(presets[c]) : std::string(tr::OFF);
        },
        [this](int dir) {
            s.settings.crt_colours = wrap(s.settings.crt_colours + dir, 0, 5);
            dirty();
        });
    colours.status = colour_status;
    page.rows.push_back(colours);
    auto percent = [](int v) { return tr::fill(tr::N_PERCENT, {{"n", std::to_string(v)}}); };
    menu_item brightness = setting_row(
        tr::D_BRIGHTNESS, tr::D_BRIGHTNESS_HELP, [this, percent] { return percent(s.settings.brightness); },
        [this](int dir) {
            // Moves in steps of 5 and stops at 50 and 150: right at 150 changes nothing, and a
            // typed 98 goes to 103.
            s.settings.brightness = std::clamp(s.settings.brightness + 5 * dir, 50, 150);
            dirty();
        });
    brightness.status = colour_status;
    page.rows.push_back(brightness);
    menu_item gamma = setting_row(
        tr::D_GAMMA, tr::D_GAMMA_HELP, [this, percent] { return percent(s.settings.gamma); },
        [this](int dir) {
            // Works as brightness does, but reaches up to 200.
            s.settings.gamma = std::clamp(s.settings.gamma + 5 * dir, 50, 200);
            dirty();
        });
    gamma.status = colour_status;
    page.rows.push_back(gamma);
    page.rows.push_back(back_row());
    return page;
}
