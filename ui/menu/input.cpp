// Input routing: keys, pad buttons and sticks map to a few actions; the mouse
// works through the document engine's hover and click events; a capture or
// a custom page may take the raw events first.
#include "ui/menu/rml_state.h"

#include <cstdlib>
#include <limits>

namespace {

// Stick travel that counts as a push: about half way.
constexpr int kStickThreshold = 16000;

// SDL axis values run from -32768 to 32767. The threshold itself still counts as rest: 16000 gives
// 0, 16001 gives 1.
int stick_dir(int value) { return value < -kStickThreshold ? -1 : value > kStickThreshold ? 1 : 0; }

} // namespace

// Returns true when the menu has used the event up, and false for everything while it is closed.
// An event passes up to four stages in order: the switch between pad and keyboard mode, the custom
// page's own handler, a running capture, and the menu's actions. Handlers can close the menu or
// change its pages, so is_open and pages are looked at again after each call.
bool game_menu::handle_event(const SDL_Event& event) {
    if (!is_open) return false;

    // A stick must pass the threshold to switch the mode, so a slightly drifting pad doesn't take
    // it from the keyboard. Mouse events leave it as it is.
    bool mode = pad_mode;
    if (event.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN)
        mode = true;
    else if (event.type == SDL_EVENT_GAMEPAD_AXIS_MOTION && stick_dir(event.gaxis.value) != 0)
        mode = true;
    else if (event.type == SDL_EVENT_KEY_DOWN)
        mode = false;
    // Reset with each event, so it is true only when this very event's mode switch turned text_on
    // from off to on.
    text_started = false;
    if (mode != pad_mode) {
        pad_mode = mode;
        if (!pages.empty() && pages.back().custom() && !capturing()) {
            bool was_on = text_on;
            build();
            sync_text();
            text_started = !was_on && text_on;
        }
    }

    bool capture_rules = capturing();
    if (!capture_rules && !pages.empty() && pages.back().custom() && pages.back().on_event) {
        // A copy, because the handler may pop its page and would then destroy the function it is
        // running in.
        auto handler = pages.back().on_event;
        if (handler(event)) {
            if (is_open) build();
            return true;
        }
        // The handler may have begun or ended a capture even though it returned false, so the
        // state is read again.
        capture_rules = capturing();
    }

    if (capture_rules) {
        switch (event.type) {
        case SDL_EVENT_KEY_DOWN:
            // Key repeats are swallowed: the Enter that began a capture may still be held and
            // mustn't be taken as the answer.
            if (event.key.repeat) return true;
            // Escape cancels, so a capture handler never gets to see that key.
            if (event.key.scancode == SDL_SCANCODE_ESCAPE) {
                cancel_capture();
                build();
                return true;
            }
            [[fallthrough]];
        case SDL_EVENT_TEXT_INPUT:
        case SDL_EVENT_GAMEPAD_AXIS_MOTION:
        case SDL_EVENT_GAMEPAD_BUTTON_DOWN: {
            // A copy again: a handler that calls end_capture() clears capture_handler while it
            // runs. The capture goes on until the handler returns true, but the event is used up
            // either way.
            auto handler = capture_handler;
            if (handler(event)) {
                capture_handler = nullptr;
                capture_done = nullptr;
                build();
            }
            return true;
        }
        case SDL_EVENT_KEY_UP:
        case SDL_EVENT_MOUSE_BUTTON_DOWN:
        case SDL_EVENT_MOUSE_BUTTON_UP:
        case SDL_EVENT_MOUSE_WHEEL:
        case SDL_EVENT_GAMEPAD_BUTTON_UP:
            return true;
        // Mouse motion gets through to the switch below, so the engine keeps following the
        // pointer; menu_listener ignores rows during a capture.
        default:
            break;
        }
    }

    switch (event.type) {
    case SDL_EVENT_KEY_DOWN: {
        // Held keys repeat only for the arrows. A held Enter or Escape acts once, so it can't run
        // through several pages.
        bool repeat = event.key.repeat;
        switch (event.key.scancode) {
        case SDL_SCANCODE_RETURN:
        case SDL_SCANCODE_SPACE:
        case SDL_SCANCODE_KP_ENTER:
            if (!repeat) activate();
            break;
        case SDL_SCANCODE_ESCAPE:
        case SDL_SCANCODE_BACKSPACE:
            if (!repeat) pop();
            break;
        case SDL_SCANCODE_DELETE:
            if (!repeat) clear();
            break;
        case SDL_SCANCODE_RIGHT: change(+1); break;
        case SDL_SCANCODE_LEFT: change(-1); break;
        case SDL_SCANCODE_DOWN: move(+1); break;
        case SDL_SCANCODE_UP: move(-1); break;
        default: break;
        }
        return true;
    }
    case SDL_EVENT_KEY_UP:
    case SDL_EVENT_GAMEPAD_BUTTON_UP:
        return true;
    case SDL_EVENT_MOUSE_MOTION: {
        // SDL gives mouse positions in window units, the context wants pixels: at density 2, x =
        // 300 becomes 600. SDL returns 0 on failure, which counts as 1.
        float d = rml->window ? SDL_GetWindowPixelDensity(rml->window) : 1.0f;
        if (d <= 0) d = 1;
        // Set before ProcessMouseMove(), which sends mouseover at once; the listener drops a
        // mouseover while this is false.
        mouse_moved = true;
        mouse_x = int(event.motion.x * d);
        mouse_y = int(event.motion.y * d);
        mouse_seen = true;
        if (rml->context) rml->context->ProcessMouseMove(mouse_x, mouse_y, 0);
        return true;
    }
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
        if (event.button.button == SDL_BUTTON_RIGHT) {
            pop();
        } else if (event.button.button == SDL_BUTTON_LEFT) {
            float d = rml->window ? SDL_GetWindowPixelDensity(rml->window) : 1.0f;
            if (d <= 0) d = 1;
            mouse_x = int(event.button.x * d);
            mouse_y = int(event.button.y * d);
            mouse_seen = true;
            mouse_held = true;
            if (rml->context) {
                // The press brings its own position, so the hover is right even if no motion came
                // before it. The engine's button 0 is the left one.
                rml->context->ProcessMouseMove(mouse_x, mouse_y, 0);
                rml->context->ProcessMouseButtonDown(0, 0);
            }
        }
        return true;
    case SDL_EVENT_MOUSE_BUTTON_UP:
        if (event.button.button == SDL_BUTTON_LEFT) {
            mouse_held = false;
            // This sends the click, to the element that was pressed, so a pending build has to
            // wait until after it. The click may also close the menu, hence the check of is_open.
            if (rml->context) rml->context->ProcessMouseButtonUp(0, 0);
            if (build_pending && is_open && !pages.empty()) build();
        }
        return true;
    case SDL_EVENT_MOUSE_WHEEL:
        if (event.wheel.y > 0)
            move(-1);
        else if (event.wheel.y < 0)
            move(+1);
        return true;
    case SDL_EVENT_GAMEPAD_AXIS_MOTION: {
        int dir = stick_dir(event.gaxis.value);
        if (event.gaxis.axis == SDL_GAMEPAD_AXIS_LEFTX) {
            // Acts only when the direction changes, so a push is one step however many events it
            // sends: 9000, 17000, 30000, 9000 give 0, 1, 1, 0 and a single change(+1).
            if (dir != 0 && dir != stick_x) change(dir);
            stick_x = dir;
        } else if (event.gaxis.axis == SDL_GAMEPAD_AXIS_LEFTY) {
            if (dir != 0 && dir != stick_y) move(dir);
            stick_y = dir;
        }
        return true;
    }
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
        switch (event.gbutton.button) {
        case SDL_GAMEPAD_BUTTON_SOUTH: activate(); break;
        case SDL_GAMEPAD_BUTTON_EAST: pop(); break;
        case SDL_GAMEPAD_BUTTON_NORTH: clear(); break;
        case SDL_GAMEPAD_BUTTON_BACK:
        case SDL_GAMEPAD_BUTTON_GUIDE:
        case SDL_GAMEPAD_BUTTON_START:
        case SDL_GAMEPAD_BUTTON_TOUCHPAD: close(); break;
        case SDL_GAMEPAD_BUTTON_DPAD_UP: move(-1); break;
        case SDL_GAMEPAD_BUTTON_DPAD_DOWN: move(+1); break;
        case SDL_GAMEPAD_BUTTON_DPAD_LEFT: change(-1); break;
        case SDL_GAMEPAD_BUTTON_DPAD_RIGHT: change(+1); break;
        default: break;
        }
        return true;
    default:
        return false;
    }
}

// Takes the place of a running capture without calling that one's handler or done.
void game_menu::capture(std::string prompt, std::function<bool(const SDL_Event&)> handler, std::function<void()> done) {
    capture_prompt = std::move(prompt);
    capture_handler = std::move(handler);
    capture_done = std::move(done);
    show_help();
}

// Drops the capture without calling capture_done. Without a capture it does nothing, not even a
// build.
void game_menu::end_capture() {
    if (!capturing()) return;
    capture_handler = nullptr;
    capture_done = nullptr;
    if (is_open) build();
}

// Goes round at both ends and skips info rows. With 5 rows, going up from 0 gives ((0 - 1) % 5 +
// 5) % 5 = 4; the added n is needed because % keeps the minus sign. At most n steps are tried, so
// a page of info rows alone ends the loop.
void game_menu::move(int dir) {
    if (pages.empty()) return;
    const menu_page& page = pages.back();
    if (page.custom()) {
        move2d(0, dir);
        return;
    }
    int n = int(page.rows.size());
    if (n == 0) return;
    int i = selected;
    for (int step = 0; step < n; ++step) {
        i = ((i + dir) % n + n) % n;
        if (!page.rows[size_t(i)].info) {
            select(i);
            return;
        }
    }
}

// Picks the nearest row in a direction by where the elements "r0", "r1" and so on really lie. It
// doesn't go round: with nothing on that side the selection stays.
void game_menu::move2d(int dx, int dy) {
    Rml::ElementDocument* doc = rml->screen_doc;
    if (!doc || pages.empty()) return;
    // Brings the layout up to date, since a build may have changed the document after the last
    // frame.
    doc->UpdateDocument();
    auto centre = [&](int index, Rml::Vector2f& out) {
        Rml::Element* e = doc->GetElementById("r" + std::to_string(index));
        if (!e) return false;
        Rml::Vector2f size = e->GetBox().GetSize(Rml::BoxArea::Border);
        if (size.x <= 0 || size.y <= 0) return false;
        out = e->GetAbsoluteOffset(Rml::BoxArea::Border) + size * 0.5f;
        return true;
    };
    Rml::Vector2f origin;
    if (!centre(selected, origin)) return;
    const menu_page& page = pages.back();
    int best = -1;
    float best_score = 0;
    for (size_t i = 0; i < page.rows.size(); ++i) {
        Rml::Vector2f c;
        if (int(i) == selected || page.rows[i].info || !centre(int(i), c)) continue;
        Rml::Vector2f v = c - origin;
        float along = v.x * float(dx) + v.y * float(dy);
        // Less than 4 pixels forward counts as level with the selected row or behind it.
        if (along < 4) continue;
        // Sideways distance weighs three times, so a grid keeps to its line.
        float score = along + 3 * (std::abs(v.x * float(dy)) + std::abs(v.y * float(dx)));
        // Going right from (100, 100), a row at (300, 100) scores 200 and one at (180, 160) scores
        // 80 + 3 * 60 = 260, so the first wins. On a tie the lower index stays.
        if (best < 0 || score < best_score) {
            best = int(i);
            best_score = score;
        }
    }
    if (best >= 0) select(best);
}

void game_menu::change(int dir) {
    if (pages.empty()) return;
    const menu_page& page = pages.back();
    if (selected < 0 || selected >= int(page.rows.size())) return;
    // Copied because fn may change the pages, after which `page` may no longer exist; nothing
    // below reads it.
    if (auto fn = page.rows[size_t(selected)].change) {
        fn(dir);
        if (is_open) build();
    } else if (page.custom()) {
        move2d(dir, 0);
    }
}

// In a range of 0 to 10, a click forward at 10 changes nothing, so the loop steps back until the
// value stops changing, at 0. The limit of 64 steps makes sure the loop ends.
void game_menu::click_change(int dir) {
    // A marker no value text can equal: value texts never hold a NUL.
    static const std::string kNoRow(1, '\0');
    auto value_now = [&]() -> std::string {
        if (pages.empty() || selected < 0 || selected >= int(pages.back().rows.size())) return kNoRow;
        const menu_item& row = pages.back().rows[size_t(selected)];
        return row.value ? row.value() : std::string();
    };
    std::string before = value_now();
    change(dir);
    if (value_now() != before) return;
    // At the end of its range a click takes the setting round to the other end.
    for (int i = 0; i < 64; ++i) {
        std::string v = value_now();
        if (v == kNoRow) break;
        change(-dir);
        if (value_now() == v) break;
    }
}

void game_menu::clear() {
    if (pages.empty()) return;
    const menu_page& page = pages.back();
    if (selected < 0 || selected >= int(page.rows.size())) return;
    auto fn = page.rows[size_t(selected)].clear;
    if (!fn) return;
    fn();
    if (is_open) build();
}

void game_menu::activate() {
    if (pages.empty()) return;
    const menu_page& page = pages.back();
    if (selected < 0 || selected >= int(page.rows.size())) return;
    const menu_item& row = page.rows[size_t(selected)];
    if (auto fn = row.activate) {
        fn();
        if (is_open) build();
    } else if (row.change) {
        // Goes through change(), not click_change(), so Enter doesn't take a setting round to its
        // other end.
        change(+1);
    }
}

// The event's target may be a label or arrow inside the row, so it climbs to the element of class
// "row". Hovering only selects; a click selects first, because activate() and click_change() work
// on the selected row.
void menu_listener::ProcessEvent(Rml::Event& event) {
    if (!menu) return;
    Rml::Element* row = event.GetTargetElement();
    while (row && !row->IsClassSet("row")) row = row->GetParentNode();
    if (!row || row->IsClassSet("info") || menu->capturing()) return;
    bool click = event.GetType() == "click";
    // The engine also sends mouseover when rows move under a resting pointer; that mustn't take
    // the selection from the keyboard.
    if (!click && !menu->mouse_moved) return;
    const std::string& id = row->GetId();
    if (id.size() < 2 || id[0] != 'r') return;
    // The number is from the time the markup was built, so row_now() has the last word, and a
    // negative answer drops the event.
    int index = menu->row_now(std::atoi(id.c_str() + 1));
    if (index < 0) return;
    menu->select(index);
    if (!click) return;
    const menu_item& item = menu->pages.back().rows[size_t(index)];
    if (item.activate) {
        menu->activate();
    } else if (item.change) {
        Rml::Element* target = event.GetTargetElement();
        // "back" is the class rows() gives the left arrow; a click elsewhere on the row steps
        // forward.
        menu->click_change(target && target->IsClassSet("back") ? -1 : +1);
    }
}
