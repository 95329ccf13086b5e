// Input routing with synthetic SDL events: keys, pad buttons and sticks,
// the mouse through the documents, captures, custom pages' own handlers and
// moving by screen position on a grid.
#include "fixture.h"
#include "samples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using menu_test::Host;
using menu_test::key;
using menu_test::pad_axis;
using menu_test::pad_button;

class MenuInput : public menu_test::MenuFixture {
protected:
    bool send(const SDL_Event& e) { return m->handle_event(e); }
    static std::string note_text() {
        std::string out;
        std::function<void(Rml::Element*)> gather = [&](Rml::Element* e) {
            if (e->IsText()) out += static_cast<Rml::ElementText*>(e)->GetText();
            for (int i = 0; i < e->GetNumChildren(); ++i) gather(e->GetChild(i));
        };
        gather(Host::element("menu", "note"));
        return out;
    }

    // The centre of row i's element in window pixels.
    SDL_FPoint centre(int i) {
        game_menu::box b;
        EXPECT_TRUE(m->row_box(i, b)) << i;
        return {(b.left + b.right) / 2, (b.top + b.bottom) / 2};
    }
};

// A page of rows from a pattern: "." plain, "i" info; every row counts its
// activations, changes and clears.
struct Counts {
    int activate = 0, change = 0, clear = 0, last_dir = 0;
};

menu_page counted(const std::string& pattern, Counts& c, bool with_activate = true) {
    menu_page p;
    p.title = "Counted";
    for (size_t i = 0; i < pattern.size(); ++i) {
        menu_item r;
        r.label = "Row " + std::to_string(i);
        r.info = pattern[i] == 'i';
        if (with_activate) r.activate = [&c] { ++c.activate; };
        r.change = [&c](int d) {
            ++c.change;
            c.last_dir = d;
        };
        r.clear = [&c] { ++c.clear; };
        p.rows.push_back(std::move(r));
    }
    return p;
}

TEST_F(MenuInput, ClosedMenuConsumesNothing) {
    for (const SDL_Event& e : {key(SDL_SCANCODE_DOWN), pad_button(SDL_GAMEPAD_BUTTON_SOUTH), menu_test::wheel(1)})
        EXPECT_FALSE(send(e));
}

// Open, the menu uses up the keys, pad buttons and sticks and the mouse,
// also those it has no action for; text input without a capture, window and
// device events go on to the program.
TEST_F(MenuInput, OpenMenuConsumesInputAndLeavesTheRest) {
    Counts c;
    m->open(counted("....", c));
    auto event = [](SDL_EventType type) {
        SDL_Event e{};
        e.type = type;
        return e;
    };
    SDL_Event text = event(SDL_EVENT_TEXT_INPUT);
    text.text.text = "a";
    const struct Case {
        const char* what;
        SDL_Event e;
        bool consumed;
    } cases[] = {
        {"Return", key(SDL_SCANCODE_RETURN), true},
        {"a key with no action", key(SDL_SCANCODE_A), true},
        {"a key's release", key(SDL_SCANCODE_A, false, false), true},
        {"the mouse moving", menu_test::mouse_move(5, 5), true},
        {"a wheel of no amount", menu_test::wheel(0), true},
        {"a pad button with no action", pad_button(SDL_GAMEPAD_BUTTON_WEST), true},
        {"a pad button's release", pad_button(SDL_GAMEPAD_BUTTON_SOUTH, false), true},
        {"the right stick", pad_axis(SDL_GAMEPAD_AXIS_RIGHTX, 30000), true},
        {"text input", text, false},
        {"the window resized", event(SDL_EVENT_WINDOW_RESIZED), false},
        {"a pad plugged in", event(SDL_EVENT_GAMEPAD_ADDED), false},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(send(k.e), k.consumed) << k.what;
        EXPECT_TRUE(m->is_open) << k.what;
    }
    EXPECT_EQ(c.activate, 1);
}

TEST_F(MenuInput, KeysMoveWrapAndSkipInfoRows) {
    Counts c;
    m->open(counted("i..i.i", c));
    EXPECT_EQ(m->selected, 1);
    struct Step {
        SDL_Scancode code;
        bool repeat;
        int want;
    } steps[] = {
        {SDL_SCANCODE_DOWN, false, 2}, {SDL_SCANCODE_DOWN, true, 4}, {SDL_SCANCODE_DOWN, true, 1},  // wraps past the end
        {SDL_SCANCODE_UP, false, 4},                                                                // and back
        {SDL_SCANCODE_UP, true, 2},
    };
    for (const Step& s : steps) {
        EXPECT_TRUE(send(key(s.code, s.repeat)));
        EXPECT_EQ(m->selected, s.want);
    }
    // A key the menu does not use is still consumed; a release too.
    EXPECT_TRUE(send(key(SDL_SCANCODE_F5)));
    EXPECT_TRUE(send(key(SDL_SCANCODE_DOWN, false, false)));
    // Text input without a capture is not the menu's.
    SDL_Event text{};
    text.type = SDL_EVENT_TEXT_INPUT;
    EXPECT_FALSE(send(text));
}

TEST_F(MenuInput, AllInfoPageIgnoresMoves) {
    Counts c;
    m->open(counted("iii", c));
    send(key(SDL_SCANCODE_DOWN));
    send(key(SDL_SCANCODE_UP));
    EXPECT_EQ(m->selected, 0);
}

TEST_F(MenuInput, KeyActionsAndRepeats) {
    Counts c;
    m->open(counted("...", c));
    send(key(SDL_SCANCODE_RETURN));
    send(key(SDL_SCANCODE_RETURN, true));  // held: once
    send(key(SDL_SCANCODE_SPACE));
    send(key(SDL_SCANCODE_KP_ENTER));
    EXPECT_EQ(c.activate, 3);
    send(key(SDL_SCANCODE_RIGHT));
    send(key(SDL_SCANCODE_RIGHT, true));
    EXPECT_EQ(c.change, 2);
    EXPECT_EQ(c.last_dir, 1);
    send(key(SDL_SCANCODE_LEFT, true));
    EXPECT_EQ(c.last_dir, -1);
    send(key(SDL_SCANCODE_DELETE));
    send(key(SDL_SCANCODE_DELETE, true));
    EXPECT_EQ(c.clear, 1);
    send(key(SDL_SCANCODE_ESCAPE, true));  // a repeat does not go back
    EXPECT_TRUE(m->is_open);
    send(key(SDL_SCANCODE_BACKSPACE));
    EXPECT_FALSE(m->is_open);
}

TEST_F(MenuInput, ActivateFallsBackToChange) {
    Counts c;
    m->open(counted("..", c, false));
    send(key(SDL_SCANCODE_RETURN));
    EXPECT_EQ(c.change, 1);
    EXPECT_EQ(c.last_dir, 1);
    // A row with neither does nothing.
    menu_page p;
    p.rows.resize(1);
    p.rows[0].label = "Nothing";
    m->open(std::move(p));
    EXPECT_TRUE(send(key(SDL_SCANCODE_RETURN)));
    EXPECT_TRUE(m->is_open);
}

TEST_F(MenuInput, PadButtonsAndStick) {
    Counts c;
    m->open(counted("....", c));
    send(pad_button(SDL_GAMEPAD_BUTTON_DPAD_DOWN));
    send(pad_button(SDL_GAMEPAD_BUTTON_DPAD_DOWN));
    send(pad_button(SDL_GAMEPAD_BUTTON_DPAD_UP));
    EXPECT_EQ(m->selected, 1);
    send(pad_button(SDL_GAMEPAD_BUTTON_SOUTH));
    send(pad_button(SDL_GAMEPAD_BUTTON_NORTH));
    send(pad_button(SDL_GAMEPAD_BUTTON_DPAD_LEFT));
    send(pad_button(SDL_GAMEPAD_BUTTON_WEST));  // nothing
    EXPECT_EQ(c.activate, 1);
    EXPECT_EQ(c.clear, 1);
    EXPECT_EQ(c.change, 1);

    // The stick acts once per push past the threshold.
    for (int v : {20000, 30000, 32767, 16000, 20000, 0, 20000, -20000}) send(pad_axis(SDL_GAMEPAD_AXIS_LEFTY, v));
    // pushes: 20000 (move), 16000 is inside (reset), 20000 (move), 0, 20000 (move), -20000 (move up)
    EXPECT_EQ(m->selected, (1 + 3 - 1) % 4);
    // The first push to the right counts as one, as the first down did.
    send(pad_axis(SDL_GAMEPAD_AXIS_LEFTX, 30000));
    EXPECT_EQ(c.change, 2);
    EXPECT_EQ(c.last_dir, 1);
    send(pad_axis(SDL_GAMEPAD_AXIS_LEFTX, -30000));
    send(pad_axis(SDL_GAMEPAD_AXIS_LEFTX, -31000));
    EXPECT_EQ(c.change, 3);
    EXPECT_EQ(c.last_dir, -1);
    send(pad_axis(SDL_GAMEPAD_AXIS_RIGHTX, 30000));  // other axes do nothing
    EXPECT_EQ(c.change, 3);

    send(pad_button(SDL_GAMEPAD_BUTTON_EAST));
    EXPECT_FALSE(m->is_open);
    for (SDL_GamepadButton b : {SDL_GAMEPAD_BUTTON_BACK, SDL_GAMEPAD_BUTTON_GUIDE, SDL_GAMEPAD_BUTTON_START, SDL_GAMEPAD_BUTTON_TOUCHPAD}) {
        m->open(counted("..", c));
        send(pad_button(b));
        EXPECT_FALSE(m->is_open) << int(b);
    }
}

TEST_F(MenuInput, PadModeFollowsTheLastPadOrKeyboard) {
    Counts c;
    m->open(counted("..", c));
    m->pad_mode = false;
    send(pad_axis(SDL_GAMEPAD_AXIS_LEFTX, 8000));  // inside the threshold
    EXPECT_FALSE(m->pad_mode);
    send(pad_button(SDL_GAMEPAD_BUTTON_DPAD_DOWN));
    EXPECT_TRUE(m->pad_mode);
    send(menu_test::mouse_move(5, 5));
    send(menu_test::wheel(1));
    EXPECT_TRUE(m->pad_mode);
    send(key(SDL_SCANCODE_DOWN, false, false));  // a release keeps it
    EXPECT_TRUE(m->pad_mode);
    send(key(SDL_SCANCODE_DOWN));
    EXPECT_FALSE(m->pad_mode);
    send(pad_axis(SDL_GAMEPAD_AXIS_RIGHTY, -20000));
    EXPECT_TRUE(m->pad_mode);
}

// The first key after pad use starts text input on a text-entry page, and
// only there does the page see that key as the one that started it.
TEST_F(MenuInput, TextEntryPageSeesTextStartedOnTheFirstKey) {
    for (bool text_input : {true, false}) {
        SCOPED_TRACE(text_input);
        std::vector<bool> seen;
        menu_page p;
        p.title = "Name";
        p.rows.resize(1);
        p.text_input = text_input;
        p.screen = [](int selected, bool) { return "<div " + menu_row(0, selected, "") + ">Name</div>"; };
        p.on_event = [&](const SDL_Event& e) {
            if (e.type == SDL_EVENT_KEY_DOWN) seen.push_back(m->text_started);
            return false;
        };
        Counts c;
        m->open(counted("..", c));
        m->push(std::move(p));
        m->pad_mode = true;
        m->refresh();
        EXPECT_FALSE(m->text_on);
        send(key(SDL_SCANCODE_A));
        EXPECT_EQ(m->text_on, text_input);
        send(key(SDL_SCANCODE_B));
        EXPECT_EQ(seen, (std::vector<bool>{text_input, false}));
        send(pad_button(SDL_GAMEPAD_BUTTON_DPAD_LEFT));
        EXPECT_FALSE(m->text_on);
        m->close();
        EXPECT_FALSE(m->text_on);
    }
    // In keyboard use text input follows the page shown: on with a
    // text-entry page, off again once it is left for a page of rows.
    menu_page p;
    p.title = "Name";
    p.rows.resize(1);
    p.text_input = true;
    p.screen = [](int selected, bool) { return "<div " + menu_row(0, selected, "") + ">Name</div>"; };
    Counts c;
    m->pad_mode = false;
    m->open(counted("..", c));
    m->push(std::move(p));
    EXPECT_TRUE(m->text_on);
    m->pop();
    EXPECT_FALSE(m->text_on);
}

// A custom page takes the events it wants first: what it takes is used up,
// neither the menu nor the program acts on it; what it leaves is the menu's.
TEST_F(MenuInput, ACustomPageTakesTheEventsItWants) {
    int taken = 0;
    menu_page p;
    p.title = "Pick";
    p.rows.resize(1);
    p.screen = [](int selected, bool) { return "<div " + menu_row(0, selected, "") + ">Pick</div>"; };
    p.on_event = [&](const SDL_Event& e) {
        if (e.type != SDL_EVENT_KEY_DOWN || e.key.scancode != SDL_SCANCODE_ESCAPE) return false;
        ++taken;
        return true;
    };
    Counts c;
    m->open(counted("..", c));
    m->push(std::move(p));
    EXPECT_TRUE(send(key(SDL_SCANCODE_ESCAPE)));
    EXPECT_EQ(taken, 1);
    EXPECT_EQ(m->pages.size(), 2u);
    EXPECT_TRUE(send(key(SDL_SCANCODE_BACKSPACE)));
    EXPECT_EQ(m->pages.size(), 1u);
}

TEST_F(MenuInput, WheelMovesOnPagesOfRowsAndCustomPages) {
    Counts c;
    m->open(counted("...", c));
    send(menu_test::wheel(-1));
    EXPECT_EQ(m->selected, 1);
    send(menu_test::wheel(1));
    EXPECT_EQ(m->selected, 0);
    send(menu_test::wheel(0));
    EXPECT_EQ(m->selected, 0);

    m->push(menu_samples::list_page(*m, state));
    m->select(4);
    send(menu_test::wheel(1));
    EXPECT_EQ(m->selected, 3);
    send(menu_test::wheel(-1));
    EXPECT_EQ(m->selected, 4);
}

TEST_F(MenuInput, Captures) {
    Counts c;
    m->open(counted("...", c));
    std::vector<Uint32> got;
    int done = 0;
    bool accept = false;
    m->capture("Press a key", [&](const SDL_Event& e) {
        got.push_back(e.type);
        return accept;
    }, [&] { ++done; });
    EXPECT_EQ(note_text(), "Press a key");
    EXPECT_TRUE(send(key(SDL_SCANCODE_DOWN, true)));  // a repeat is swallowed
    EXPECT_TRUE(send(key(SDL_SCANCODE_DOWN)));
    EXPECT_TRUE(send(pad_button(SDL_GAMEPAD_BUTTON_SOUTH)));
    EXPECT_TRUE(send(menu_test::mouse_button(SDL_BUTTON_LEFT, 100, 200, true)));  // a click does nothing
    EXPECT_TRUE(send(menu_test::mouse_button(SDL_BUTTON_RIGHT, 100, 200, true)));
    EXPECT_TRUE(send(key(SDL_SCANCODE_DOWN, false, false)));
    EXPECT_TRUE(send(menu_test::wheel(1)));
    EXPECT_EQ(got, (std::vector<Uint32>{SDL_EVENT_KEY_DOWN, SDL_EVENT_GAMEPAD_BUTTON_DOWN}));
    EXPECT_EQ(m->selected, 0);
    EXPECT_EQ(c.activate, 0);
    EXPECT_TRUE(m->is_open);

    // Escape cancels with done, and is the menu's: the game does not see it.
    EXPECT_TRUE(send(key(SDL_SCANCODE_ESCAPE)));
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(m->capturing());
    EXPECT_TRUE(m->is_open);

    // A handler that accepts ends the capture without done.
    m->capture("Again", [&](const SDL_Event&) { return true; }, [&] { ++done; });
    send(key(SDL_SCANCODE_K));
    EXPECT_FALSE(m->capturing());
    EXPECT_EQ(done, 1);
    EXPECT_EQ(note_text(), "");
}

TEST_F(MenuInput, MouseHoverClickAndRightButton) {
    m->open(menu_samples::pause_page(*m, state));
    m->push(menu_samples::display_page(*m, state));
    ASSERT_EQ(m->top_name(), "Display");
    SDL_FPoint p = centre(5);
    send(menu_test::mouse_move(p.x, p.y));
    EXPECT_EQ(m->selected, 5);

    // A rendering under a still mouse does not move the selection.
    send(key(SDL_SCANCODE_UP));
    EXPECT_EQ(m->selected, 3);
    m->refresh();
    EXPECT_EQ(m->selected, 3);

    // A click on a stepping row steps it; on its back arrow it steps back.
    int before = state.filter;
    p = centre(5);
    send(menu_test::mouse_button(SDL_BUTTON_LEFT, p.x, p.y, true));
    send(menu_test::mouse_button(SDL_BUTTON_LEFT, p.x, p.y, false));
    EXPECT_EQ(m->selected, 5);
    EXPECT_EQ(state.filter, before + 1);

    // Right button goes back a page, and on the bottom page closes.
    send(menu_test::mouse_button(SDL_BUTTON_RIGHT, p.x, p.y, true));
    EXPECT_EQ(m->top_name(), std::string(tr::TITLE_PAUSED));
    send(menu_test::mouse_button(SDL_BUTTON_RIGHT, p.x, p.y, true));
    EXPECT_FALSE(m->is_open);
}

TEST_F(MenuInput, HoverFollowsNewMarkupUnderAStillMouse) {
    Counts c;
    m->open(counted("........", c));
    SDL_FPoint p = centre(3);
    send(menu_test::mouse_move(p.x, p.y));
    ASSERT_EQ(m->selected, 3);
    EXPECT_TRUE(Host::element("menu", "r3")->IsPseudoClassSet("hover"));
    // A new page's markup under the mouse, which did not move: its row there
    // is hovered at once, and the selection stays where the keys put it.
    m->replace(counted("..........", c), 1);
    EXPECT_TRUE(Host::element("menu", "r3")->IsPseudoClassSet("hover"));
    EXPECT_FALSE(Host::element("menu", "r4")->IsPseudoClassSet("hover"));
    EXPECT_EQ(m->selected, 1);
}

TEST_F(MenuInput, ClickOnBackArrowAtTheFirstChoiceGoesRoundToTheLast) {
    m->open(menu_samples::pause_page(*m, state));
    m->push(menu_samples::display_page(*m, state));
    state.shape = 0;
    m->select(2);
    m->refresh();
    std::vector<game_menu::box> arrows = m->boxes("back");
    ASSERT_FALSE(arrows.empty());
    // The selected row's back arrow: the one inside row 2's box.
    game_menu::box row;
    ASSERT_TRUE(m->row_box(2, row));
    const game_menu::box* back = nullptr;
    for (const auto& b : arrows)
        if (b.top >= row.top - 1 && b.bottom <= row.bottom + 1) back = &b;
    ASSERT_NE(back, nullptr);
    float x = (back->left + back->right) / 2, y = (back->top + back->bottom) / 2;
    send(menu_test::mouse_button(SDL_BUTTON_LEFT, x, y, true));
    send(menu_test::mouse_button(SDL_BUTTON_LEFT, x, y, false));
    EXPECT_EQ(state.shape, 3);
}

// A click past the end of a row's range takes it round to the other end,
// on the first row as on any other.
TEST_F(MenuInput, ClickAtTheEndOfARangeGoesRoundOnEveryRow) {
    int v[2] = {3, 3};
    menu_page p;
    p.title = "Ranges";
    for (int i = 0; i < 2; ++i) {
        menu_item r;
        r.label = "Range " + std::to_string(i);
        r.value = [&v, i] { return std::to_string(v[i]); };
        r.change = [&v, i](int d) { v[i] = std::clamp(v[i] + d, 0, 3); };
        p.rows.push_back(std::move(r));
    }
    m->open(std::move(p));
    for (int row : {0, 1}) {
        SDL_FPoint c = centre(row);
        send(menu_test::mouse_button(SDL_BUTTON_LEFT, c.x, c.y, true));
        send(menu_test::mouse_button(SDL_BUTTON_LEFT, c.x, c.y, false));
        EXPECT_EQ(v[row], 0) << row;
    }
}

TEST_F(MenuInput, ClickActivatesARowWithBothActivateAndChange) {
    Counts c;
    m->open(counted("...", c));
    // The first row and the last take a click as any other.
    int clicks = 0;
    for (int row : {1, 0, 2}) {
        SCOPED_TRACE(row);
        SDL_FPoint p = centre(row);
        send(menu_test::mouse_button(SDL_BUTTON_LEFT, p.x, p.y, true));
        send(menu_test::mouse_button(SDL_BUTTON_LEFT, p.x, p.y, false));
        EXPECT_EQ(c.activate, ++clicks);
        EXPECT_EQ(c.change, 0);
        EXPECT_EQ(m->selected, row);
    }
}

TEST_F(MenuInput, StaleClickFindsItsRowByKey) {
    // The rendering waits while the button is held; the row moved meanwhile.
    m->open(menu_samples::pause_page(*m, state));
    m->select(3);
    m->build_pending = true;
    EXPECT_EQ(m->row_now(3), 3);
    menu_page moved = menu_samples::pause_page(*m, state);
    std::swap(moved.rows[3], moved.rows[6]);
    m->pages.back() = std::move(moved);
    EXPECT_EQ(m->row_now(3), 6);  // same key "3", now at index 6
    // Without keys, only an unchanged label maps.
    for (auto& r : m->pages.back().rows) r.key.clear();
    for (auto& r : m->shown_rows) r.key.clear();
    EXPECT_EQ(m->row_now(3), -1);
    EXPECT_EQ(m->row_now(1), 1);
    // A rendering of another page maps nothing: past its rows, under
    // another title, or at another depth.
    EXPECT_EQ(m->row_now(int(m->shown_rows.size())), -1);
    const std::string title = m->pages.back().title;
    m->pages.back().title += " (2)";
    EXPECT_EQ(m->row_now(1), -1);
    m->pages.back().title = title;
    m->pages.push_back(m->pages.back());
    EXPECT_EQ(m->row_now(1), -1);
    m->pages.pop_back();
    EXPECT_EQ(m->row_now(1), 1);
    m->build_pending = false;
    // Drawn as it is: a row past the page's last is none.
    EXPECT_EQ(m->row_now(int(m->pages.back().rows.size()) - 1), int(m->pages.back().rows.size()) - 1);
    EXPECT_EQ(m->row_now(int(m->pages.back().rows.size())), -1);
}

TEST_F(MenuInput, GridMovesAlongItsLines) {
    m->open(menu_samples::pause_page(*m, state));
    m->push(menu_samples::grid_page(*m, state));
    m->select(0);
    host.frame();
    // 3 buttons a line: Right from 0 goes to 1, not to 3 below.
    send(key(SDL_SCANCODE_RIGHT));
    host.frame();
    EXPECT_EQ(m->selected, 1);
    send(key(SDL_SCANCODE_DOWN));
    host.frame();
    EXPECT_EQ(m->selected, 4);
    send(key(SDL_SCANCODE_LEFT));
    host.frame();
    EXPECT_EQ(m->selected, 3);
    send(key(SDL_SCANCODE_LEFT));  // nothing further left: no wrap
    EXPECT_EQ(m->selected, 3);
    send(key(SDL_SCANCODE_UP));
    host.frame();
    EXPECT_EQ(m->selected, 0);
}

// A custom page of 30 dp cells around the given centres.
menu_page cells_at(const char* title, std::vector<SDL_FPoint> centres) {
    menu_page p;
    p.title = title;
    p.rows.resize(centres.size());
    p.screen = [centres](int selected, bool) {
        std::string out;
        for (size_t i = 0; i < centres.size(); ++i)
            out += "<div " + menu_row(int(i), selected, "") + " style=\"position: absolute; width: 30dp; height: 30dp; left: " +
                   std::to_string(int(centres[i].x) - 15) + "dp; top: " + std::to_string(int(centres[i].y) - 15) + "dp;\"></div>";
        return out;
    };
    return p;
}

TEST_F(MenuInput, StaggeredGridWeighsTheSidewaysDistanceThreeTimes) {
    // Cells placed by hand, 30 dp squares around the centres below (dp are
    // pixels at 1280 x 720). From r0 Right has r1 (100 right, 60 down: 100
    // + 3 x 60 = 280) against r2 (250 right on the same line: 250): r2 wins,
    // as it would not at a weight of 2. From r3 the nearer r4 (100 right, 40
    // down: 220) beats r5 (240): as it would not at a weight of 4.
    m->open(cells_at("Staggered", {{100, 100}, {200, 160}, {350, 100}, {100, 400}, {200, 440}, {340, 400}}));
    // The cells stand where the test put them (the screen's own offset aside).
    game_menu::box b0, b2;
    ASSERT_TRUE(m->row_box(0, b0));
    ASSERT_TRUE(m->row_box(2, b2));
    ASSERT_NEAR(b2.left - b0.left, 250, 0.5);
    m->select(0);
    send(key(SDL_SCANCODE_RIGHT));
    EXPECT_EQ(m->selected, 2);
    m->select(3);
    send(key(SDL_SCANCODE_RIGHT));
    EXPECT_EQ(m->selected, 4);

    // Two cells as near, one above the line and one below: the lower index.
    m->push(cells_at("Tie", {{100, 300}, {200, 250}, {200, 350}}));
    m->select(0);
    send(key(SDL_SCANCODE_RIGHT));
    EXPECT_EQ(m->selected, 1);
}

} // namespace
