/*
 * Builds sample menu pages whose rows read and write one shared State through callbacks, plus a
 * table of named functions that show them. The menu asks a row's value callback for text when it
 * renders, and a row's change or activate callback alters State or moves through the page stack.
 * The custom pages add a screen callback that returns markup for the current selection. Many
 * callbacks hold the menu and State by reference, so both must outlive the pages built here.
 */
#include "samples.h"

#include "ui/tr/tr.h"

#include <algorithm>

namespace menu_samples {

namespace {

menu_item link(tr::text label, tr::text help, std::function<void()> go) {
    menu_item row;
    row.label = label;
    row.help = help;
    row.activate = std::move(go);
    return row;
}

// The info flag keeps the selection off the row: select() ignores info rows, and a default
// starting selection lands on the first row without the flag.
menu_item heading(tr::text label) {
    menu_item row;
    row.label = label;
    row.heading = true;
    row.info = true;
    return row;
}

// The value callback is kept rather than a finished string, so a new rendering picks up whatever
// change did to the state. change receives a signed step.
menu_item stepper(tr::text label, tr::text help, std::function<std::string()> value, std::function<void(int)> change) {
    menu_item row;
    row.label = label;
    row.help = help;
    row.value = std::move(value);
    row.change = std::move(change);
    return row;
}

std::string on_off(bool on) { return on ? std::string(tr::ON) : std::string(tr::OFF); }

} // namespace

menu_page pause_page(game_menu& menu, State& state) {
    menu_page page;
    page.title = tr::TITLE_PAUSED;
    // The order matters: a row's position becomes its key, the number stored in state.activated,
    // and the index tested below for Display (1) and Sound (2).
    const std::pair<tr::text, tr::text> rows[] = {
        {tr::M_RESUME, tr::M_RESUME_HELP},   {tr::P_DISPLAY, tr::M_DISPLAY_HELP}, {tr::P_SOUND, tr::M_SOUND_HELP},
        {tr::P_CONTROLS, tr::M_CONTROLS_HELP}, {tr::P_GAME, tr::M_GAME_HELP},     {tr::M_ARCADE, tr::M_ARCADE_HELP},
        {tr::P_ONLINE, tr::M_ONLINE_HELP},   {tr::P_CHEATS, tr::M_CHEATS_HELP},   {tr::M_QUIT, tr::M_QUIT_HELP},
    };
    // The bound must equal the number of entries in rows.
    for (int i = 0; i < 9; ++i) {
        // i is captured by value because each row needs its own index after the loop has ended.
        page.rows.push_back(link(rows[i].first, rows[i].second, [&menu, &state, i] {
            state.activated = i;
            // The page is built at activation, not along with the pause page. Rows other than 1
            // and 2 only record their index.
            if (i == 1) menu.push(display_page(menu, state));
            if (i == 2) menu.push(sound_page(menu, state));
        }));
        // replace() looks for the selected row's key in the new page, so a stable key keeps the
        // selection on the same row when the page is rebuilt.
        page.rows.back().key = std::to_string(i);
    }
    page.rows[0].big = true;
    return page;
}

menu_page display_page(game_menu& menu, State& state) {
    (void)menu;
    menu_page page;
    page.title = tr::P_DISPLAY;
    page.key = tr::M_DISPLAY_HELP;
    page.rows.push_back(heading(tr::D_PICTURE));
    // Stepping stops at the ends instead of wrapping: at 8 a step of +1 stays at 8, and at 1 a
    // step of -1 stays at 1.
    page.rows.push_back(stepper(
        tr::D_SCALE, tr::D_SCALE_HELP, [&state] { return tr::fill(tr::N_X, {{"n", std::to_string(state.scale)}}); },
        [&state](int d) { state.scale = std::clamp(state.scale + d, 1, 8); }));
    // rows.back() is the row just added, so this must come before the next push_back.
    page.rows.back().key = "scale";
    page.rows.push_back(stepper(
        tr::D_SHAPE, tr::D_SHAPE_HELP,
        [&state] {
            // Three names serve indices 0 to 2. Index 3 is the fit choice and is tested before the
            // array is read, so a further shape needs changes here, in that test and in the clamp.
            static const char* shapes[] = {"4:3", "16:9", "21:9"};
            return state.shape == 3 ? std::string(tr::D_SHAPE_FIT) : std::string(shapes[state.shape]);
        },
        [&state](int d) { state.shape = std::clamp(state.shape + d, 0, 3); }));
    // The step's direction is ignored: left or right both flip the switch.
    page.rows.push_back(stepper(
        tr::D_SMOOTH_MOTION, tr::D_SMOOTH_MOTION_HELP, [&state] { return on_off(state.smooth); },
        [&state](int) { state.smooth = !state.smooth; }));
    page.rows.push_back(heading(tr::D_SCREEN));
    page.rows.push_back(stepper(
        tr::D_SCREEN_FILTER, tr::D_SCREEN_FILTER_HELP,
        [&state] {
            return state.filter == 0 ? std::string(tr::OFF) : state.filter == 1 ? std::string(tr::D_SCANLINES) : std::string(tr::D_CRT);
        },
        [&state](int d) { state.filter = std::clamp(state.filter + d, 0, 2); }));
    // A fixed value with an empty change: the row can be stepped, but its text stays the same and
    // State is untouched.
    page.rows.push_back(stepper(
        tr::D_CRT_COLOURS, tr::D_CRT_COLOURS_HELP, [] { return std::string(tr::CRT_SONY); }, [](int) {}));
    // Each step is worth 5 within 50 to 150, so from 100 a step of -1 gives 95, and ten steps
    // reach either end.
    page.rows.push_back(stepper(
        tr::D_BRIGHTNESS, tr::D_BRIGHTNESS_HELP,
        [&state] { return tr::fill(tr::N_PERCENT, {{"n", std::to_string(state.brightness)}}); },
        [&state](int d) { state.brightness = std::clamp(state.brightness + 5 * d, 50, 150); }));
    // Clearing restores the same 100 that State starts with, and counts the call so that a caller
    // can tell it happened even when the brightness was already 100.
    page.rows.back().clear = [&state] {
        state.brightness = 100;
        ++state.cleared;
    };
    page.rows.push_back(stepper(
        tr::D_RENDERER, tr::D_RENDERER_HELP, [] { return std::string(tr::R3D_GPU); }, [](int) {}));
    // The status text is constant and does not depend on State, so this row carries its message at
    // each rendering.
    page.rows.back().status = [] { return std::string(tr::D_R3D_FAILED); };
    page.rows.push_back(stepper(
        tr::D_SHOW_FPS, tr::D_SHOW_FPS_HELP, [&state] { return on_off(state.fps); }, [&state](int) { state.fps = !state.fps; }));
    page.rows.push_back(stepper(
        tr::D_VSYNC, tr::D_VSYNC_HELP, [] { return std::string(tr::ON); }, [](int) {}));
    page.rows.push_back(stepper(
        tr::D_HUD, tr::D_HUD_HELP, [] { return std::string(tr::ON); }, [](int) {}));
    page.rows.push_back(stepper(
        tr::D_TEXTURES, tr::D_TEXTURES_HELP, [] { return std::string(tr::D_SHARP); }, [](int) {}));
    page.rows.push_back(stepper(
        tr::D_BG_FILTER, tr::D_BG_FILTER_HELP, [] { return std::string(tr::D_SMOOTH); }, [](int) {}));
    return page;
}

menu_page sound_page(game_menu& menu, State& state) {
    (void)menu;
    menu_page page;
    page.title = tr::P_SOUND;
    // Each step is worth 10, clamped to 0 to 100: from the initial 80, a step of +3 computes 110
    // and stores 100.
    page.rows.push_back(stepper(
        tr::S_VOLUME, tr::S_VOLUME_HELP, [&state] { return tr::fill(tr::N_PERCENT, {{"n", std::to_string(state.volume)}}); },
        [&state](int d) { state.volume = std::clamp(state.volume + 10 * d, 0, 100); }));
    page.rows.push_back(stepper(
        tr::S_MUSIC, tr::S_MUSIC_HELP, [] { return tr::fill(tr::N_PERCENT, {{"n", "70"}}); }, [](int) {}));
    page.rows.push_back(stepper(
        tr::S_EFFECTS, tr::S_EFFECTS_HELP, [] { return tr::fill(tr::N_PERCENT, {{"n", "90"}}); }, [](int) {}));
    // Popping returns to the page below with its saved selection. If this were the bottom page,
    // the same call would close the menu.
    page.rows.push_back(link(tr::BACK, tr::BACK_HELP, [&menu] { menu.pop(); }));
    return page;
}

menu_page grid_page(game_menu& menu, State& state) {
    (void)state;
    menu_page page;
    page.title = tr::P_CONTROLS;
    // Static storage lets the activate callbacks read the labels after this function has returned,
    // without capturing them.
    static const tr::text labels[9] = {tr::CTL_UP,    tr::CTL_DOWN,  tr::CTL_LEFT, tr::CTL_RIGHT, tr::CTL_GUARD,
                                       tr::CTL_PUNCH, tr::CTL_KICK,  tr::CTL_START, tr::CTL_COIN};
    for (int i = 0; i < 9; ++i) {
        menu_item row;
        row.label = labels[i];
        row.activate = [&menu, i] { menu.toast(std::string(labels[i]), 4.0); };
        page.rows.push_back(std::move(row));
    }
    page.own_note = true;
    // The markup marks the selected button itself, so it has to be produced again whenever the
    // selection moves.
    page.redraw_on_select = true;
    // The rows are copied into the callback, which therefore does not depend on the local page.
    // The copy must be taken after the loop has filled them. Inside, labels means these menu items
    // and hides the static array of texts.
    page.screen = [labels = page.rows](int selected, bool pad) {
        std::string out = "<div class=\"title\">" + menu_escape(tr::P_CONTROLS) + "</div><div class=\"btns\" style=\"width: 720dp; margin-top: 24dp;\">";
        // The index given to menu_row is the button's position in page.rows, so the markup must
        // keep the rows' order.
        for (int i = 0; i < 9; ++i)
            out += "<div " + menu_row(i, selected, "btn") + " style=\"width: 168dp;\">" + menu_escape(labels[size_t(i)].label) + "</div>";
        out += "</div><div class=\"hint\" style=\"margin-top: 24dp;\">" + key_span(pad ? "A" : "Enter") + " " +
               menu_escape(tr::HINT_SELECT) + "</div>";
        return out;
    };
    return page;
}

menu_page list_page(game_menu& menu, State& state) {
    (void)menu;
    (void)state;
    menu_page page;
    page.title = tr::P_ONLINE;
    for (int i = 0; i < 30; ++i) {
        menu_item row;
        // Labels count from 1 while rows count from 0, so row 0 shows 1 and row 29 shows 30.
        row.label = tr::fill(tr::N_FRAMES, {{"n", std::to_string(i + 1)}});
        row.activate = [] {};
        page.rows.push_back(std::move(row));
    }
    page.redraw_on_select = true;  // the list scrolls with the selection
    // Only the row count is captured, after the rows exist. The labels are composed again from the
    // index, so the text here must stay in step with the labels set in the loop above.
    page.screen = [n = page.rows.size()](int selected, bool) {
        std::string out = "<div class=\"title\">" + menu_escape(tr::P_ONLINE) + "</div>"
                          "<div class=\"scrolls\" style=\"height: 400dp; margin-top: 16dp;\">";
        for (size_t i = 0; i < n; ++i)
            out += "<div " + menu_row(int(i), selected, "") + "><span class=\"label\">" +
                   menu_escape(tr::fill(tr::N_FRAMES, {{"n", std::to_string(i + 1)}})) + "</span></div>";
        return out + "</div>";
    };
    return page;
}

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. The lambdas capture nothing, which is what lets them convert to the plain function
// pointer in Sample.
const std::vector<Sample>& all() {
    static const std::vector<Sample> samples = {
        {"pause", [](game_menu& m, State& s) { m.open(pause_page(m, s)); }},
        {"display", [](game_menu& m, State& s) {
             // open() must come first: push() on a closed menu stores the page but leaves the menu
             // closed. It also puts the pause page underneath, so that one pop() returns there.
             m.open(pause_page(m, s));
             m.push(display_page(m, s));
         }},
        {"sound", [](game_menu& m, State& s) {
             m.open(pause_page(m, s));
             m.push(sound_page(m, s));
         }},
        {"grid", [](game_menu& m, State& s) {
             m.open(pause_page(m, s));
             m.push(grid_page(m, s));
         }},
        {"list", [](game_menu& m, State& s) {
             m.open(pause_page(m, s));
             m.push(list_page(m, s));
         }},
        {"rooms2", [](game_menu& m, State& s) {
             m.open(pause_page(m, s));
             m.push(rooms2_page(m, s));
         }},
        {"browser", [](game_menu& m, State& s) {
             m.open(pause_page(m, s));
             m.push(browser_page(m, s));
         }},
        {"empty-browser", [](game_menu& m, State& s) {
             m.open(pause_page(m, s));
             m.push(empty_browser_page(m, s));
         }},
        {"connecting", [](game_menu& m, State& s) {
             m.open(pause_page(m, s));
             m.push(connecting_page(m, s));
         }},
        {"match-over", [](game_menu& m, State& s) {
             m.open(pause_page(m, s));
             m.push(match_over_page(m, s));
         }},
        {"code", [](game_menu& m, State& s) {
             m.open(pause_page(m, s));
             m.push(code_page(m, s));
         }},
        {"name", [](game_menu& m, State& s) {
             m.open(pause_page(m, s));
             m.push(name_page(m, s));
         }},
    };
    return samples;
}

// Returns fixed sample values by value, with a footer on the left side alone.
game_menu::versus versus_card() {
    game_menu::versus v;
    v.left_label = "PLAYER 1 · HOST";
    v.left_name = "Tavrin_Main";
    v.right_label = "PLAYER 2";
    v.right_name = "Brennik";
    v.line = "Connected directly · 24 ms";
    v.sub = "Both press Start";
    v.left_country = "de";
    v.right_country = "jp";
    v.left_footer = "3 wins";
    return v;
}

} // namespace menu_samples
