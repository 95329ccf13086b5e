// The page stack: open, push, pop, replace, close and selecting rows.
#include "ui/menu/rml_state.h"

namespace {

// Changes which page is on top and which of its rows is selected, then has the result drawn. push
// saves the covered page's selection in saved_selected and pop takes it back, so the two vectors
// must move together. Drawing goes through build, which works at once or, while the left mouse
// button is down, only marks itself pending. Moving the selection with select avoids a rebuild and
// just swaps classes on the two rows.
int first_selectable(const menu_page& page) {
    for (size_t i = 0; i < page.rows.size(); ++i)
        if (!page.rows[i].info) return int(i);
    // Also the answer when no row is selectable, so `selected` can point at an info row or, on an
    // empty page, at nothing.
    return 0;
}

bool selectable(const menu_page& page, int index) {
    return index >= 0 && index < int(page.rows.size()) && !page.rows[size_t(index)].info;
}

} // namespace

void game_menu::start_selection(const menu_page& page) {
    selected = selectable(page, page.selected) ? page.selected : first_selectable(page);
}

const std::string& game_menu::top_name() const {
    // A static empty string, so the returned reference stays valid with no page open.
    static const std::string none;
    return pages.empty() ? none : pages.back().title;
}

void game_menu::cancel_capture() {
    capture_handler = nullptr;
    // Both fields are emptied before the call, so a callback that cancels again does not run twice
    // and one that starts a new capture keeps it.
    std::function<void()> done = std::move(capture_done);
    capture_done = nullptr;
    if (done) done();
}

void game_menu::build() {
    // Asks for the real button state, so a release that went unnoticed cannot hold back drawing.
    if (mouse_held && !(mouse_buttons() & SDL_BUTTON_LMASK)) mouse_held = false;
    // Replacing the elements between press and release would take away the one being clicked.
    if (mouse_held) {
        build_pending = true;
        return;
    }
    build_pending = false;
    if (pages.empty()) return;
    build_now();
    // Repeats the last pointer position, so hovering is worked out against the new elements.
    if (mouse_seen && rml->context) rml->context->ProcessMouseMove(mouse_x, mouse_y, 0);
}

void game_menu::open(menu_page page) {
    uint64_t now = ticks();
    // An expired toast is removed here; stopping its clock would give it another 0.01 seconds.
    if (toast_until != 0 && now >= toast_until)
        toast("", 4.0);
    else
        stop_toast_clock(now);
    if (!ready()) return;
    pages.clear();
    pages.push_back(std::move(page));
    // close leaves this list as it is, so a new stack has to start by clearing it.
    saved_selected.clear();
    start_selection(pages.back());
    is_open = true;
    build();
    if (rml->overlay_doc) rml->overlay_doc->PullToFront();
    SDL_ShowCursor();
}

void game_menu::push(menu_page page) {
    saved_selected.push_back(selected);
    pages.push_back(std::move(page));
    start_selection(pages.back());
    build();
}

void game_menu::pop() {
    cancel_capture();
    // Popping the last page closes the menu, so saved_selected is read only with a page beneath.
    if (pages.size() <= 1) {
        close();
        return;
    }
    pages.pop_back();
    selected = saved_selected.back();
    saved_selected.pop_back();
    build();
}

void game_menu::replace(menu_page page, int index) {
    if (pages.empty()) return;
    const menu_page& old = pages.back();
    // A negative index asks to keep the selection by key. This has to happen before the assignment
    // below, as `old` refers to the page being overwritten.
    if (index < 0 && selected >= 0 && selected < int(old.rows.size())) {
        const std::string& key = old.rows[size_t(selected)].key;
        if (!key.empty())
            for (size_t i = 0; i < page.rows.size(); ++i)
                if (page.rows[i].key == key && !page.rows[i].info) {
                    index = int(i);
                    break;
                }
    }
    pages.back() = std::move(page);
    // An index that is out of range or on an info row falls back to the page's own starting row.
    if (selectable(pages.back(), index))
        selected = index;
    else
        start_selection(pages.back());
    if (is_open) build();
}

void game_menu::close() {
    if (!ready()) return;
    cancel_capture();
    rml->menu_doc->Hide();
    if (rml->screen_doc) rml->screen_doc->Hide();
    is_open = false;
    pages.clear();
    if (text_on) set_text_input(false);
    SDL_HideCursor();
}

void game_menu::refresh() {
    if (is_open) build();
}

void game_menu::select(int index) {
    if (pages.empty()) return;
    const menu_page& page = pages.back();
    if (!selectable(page, index) || index == selected) return;
    // The same choice of document as in build_now, so the classes change where the rows were
    // drawn.
    Rml::ElementDocument* doc = page.custom() && rml->screen_doc ? rml->screen_doc : rml->menu_doc;
    if (doc) {
        if (Rml::Element* e = doc->GetElementById("r" + std::to_string(selected))) e->SetClass("selected", false);
    }
    selected = index;
    if (doc) {
        if (Rml::Element* e = doc->GetElementById("r" + std::to_string(index))) e->SetClass("selected", true);
    }
    if (!page.custom()) {
        scroll_to_selected();
        show_help();
    } else if (page.redraw_on_select) {
        // Only requests the redraw; the custom page's function is not run from here.
        redraw_next = true;
    }
}

void game_menu::set_text_input(bool want) {
    // text_on mirrors what SDL was last told, so repeated calls start or stop nothing twice.
    if (want == text_on || !rml->window) return;
    text_on = want;
    if (want)
        SDL_StartTextInput(rml->window);
    else
        SDL_StopTextInput(rml->window);
}

void game_menu::sync_text() {
    set_text_input(is_open && !pages.empty() && pages.back().custom() && pages.back().text_input && !pad_mode);
}

void game_menu::rebuild_after(uint64_t delay_ms) {
    uint64_t at = ticks() + delay_ms;
    // The earliest request wins: with 1500 waiting, 2000 is ignored and 1200 replaces it. Zero
    // means none is waiting.
    if (rebuild_at == 0 || rebuild_at > at) rebuild_at = at;
}
