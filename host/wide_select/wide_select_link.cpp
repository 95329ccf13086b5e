/*
 * Connects the wide select code to the picture drawing through three hooks that share one Linked
 * object. The sides hook runs for a picture: it extends the sides, then mends the edges on the
 * result, and keeps the timing. The series hook takes test shots under each option and puts the
 * settings back. The reset hook clears what belongs to one visit, while the context with its kept
 * fills stays.
 */
#include "host/wide_select/wide_select_link.h"

#include <chrono>
#include <memory>

#include "host/picture/picture.h"

namespace host {

namespace {

// cx lasts as long as the hooks do; sides is replaced by the reset hook.
struct Linked {
    wide_select::Context cx;
    wide_select::SideState sides;
    double ms = 0;  // the two calls' time over the pictures since the last log line
    int pictures = 0;
};

const wide_select::Picture& or_none(const std::vector<uint32_t>* p)
{
    // Static, so the reference returned for a null pointer stays valid after the call.
    static const wide_select::Picture none;
    return p ? *p : none;
}

}  // namespace

void link_wide_select(PictureState& picture, const wide_select::Switches& switches, const std::string& data_folder,
                      std::function<void(const std::string&)> log)
{
    // Shared by the two hooks; the last to go joins the fill and cache workers.
    auto linked = std::make_shared<Linked>();
    linked->cx.switches = switches;
    linked->cx.log = std::move(log);
    // With no folder the kept path stays empty, and save_kept then writes nothing.
    if (!data_folder.empty()) {
        const std::string line = wide_select::load_kept(linked->cx.kept, data_folder + "/wide_select.cache");
        if (switches.log && !line.empty())
            linked->cx.log(line);
    }
    picture.wide_select_option = switches.option;
    picture.wide_select_sides = [linked](PictureState& s, int w) {
        const auto start = std::chrono::steady_clock::now();
        const PublishedFrame& f = s.frame;
        const wide_select::Picture& plate = or_none(f.plate);
        const int option = s.options.wide_select;
        wide_select::extend_sides(linked->cx, option, f.sub_state, plate, or_none(f.wide_plate),
                                  s.wide_select_picture, linked->sides, w, or_none(f.front), or_none(f.back),
                                  f.frame_number);
        // While the boss's cell is painted its rows keep the front layer.
        if (option != 4)
            wide_select::mend_edges(s.front_copy, plate, s.wide_select_picture, w, f.boss_cell ? 266 : 0,
                                    f.boss_cell ? 370 : 0);
        // The time covers both calls above. A total of 60 ms over 120 pictures is logged as 0.500,
        // and the count starts again.
        if (linked->cx.switches.log) {
            linked->ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (++linked->pictures == 120) {
                linked->cx.logf("(wide select) option %d: the sides %.3f ms a picture\n", option, linked->ms / 120);
                linked->ms = 0;
                linked->pictures = 0;
            }
        }
    };
    picture.wide_select_series = [linked](PictureState& s, const std::string& name,
                                          const std::function<void(const std::string&)>& shot) {
        wide_select::Context& cx = linked->cx;
        const PublishedFrame& f = s.frame;
        if (!cx.switches.shots || !f.plates || !f.plate || f.plate->empty())
            return false;
        const int option = s.wide_select_option;
        // Remembered because the loop below overwrites the shared tuning, which later pictures use
        // too.
        const int floor = cx.switches.tuning.vignette_floor;
        const std::string stem = "build/host_win_" + name;
        for (int o = 1; o <= 6; ++o) {
            // Both fields are set: the sides hook reads the one in options, while this one is what
            // the series saves and restores.
            s.wide_select_option = o;
            s.options.wide_select = o;
            shot(stem + "_o" + std::to_string(o) + ".png");
            if (o == 2 && (f.sub_state == 19 || f.sub_state == 20)) {
                // Four more shots for option 2, so sub-state 19 or 20 yields ten named pictures
                // instead of six.
                for (int v : {0, 55, 40, 25}) {
                    cx.switches.tuning.vignette_floor = v;
                    linked->sides.fill.redo = 30;  // the vignette's gains follow the floor
                    shot(stem + "_o2v" + std::to_string(v) + ".png");
                }
                cx.switches.tuning.vignette_floor = floor;
                linked->sides.fill.redo = 30;
            }
        }
        s.wide_select_option = option;
        s.options.wide_select = option;
        shot("");
        return true;
    };
    picture.wide_select_reset = [linked] {
        // Replacing the state drops its share of a running fill job; run_job holds a share of its
        // own, so the job outlives the reset.
        if (!linked->sides.fresh())
            linked->sides = wide_select::SideState{};
    };
}

}  // namespace host
