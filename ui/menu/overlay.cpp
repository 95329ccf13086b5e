// The overlay's texts: frame rate, toast, notice card, banner, the menu's
// title and footer, and where the toast and the notice are placed. Callers
// re-state these every pass; the change keys keep the documents untouched
// unless something changed.
#include "ui/menu/rml_state.h"

using menu_detail::set_visible;

// Fills the overlay's elements and settles which message is seen when several want to be. The
// setters remember what they last wrote, and place_note derives visibility and position from
// toast_text, notice_key and the state of the menu. overlay_frame is the periodic step: it ends
// the versus card, runs the toast's clock, then calls place_note. The toast's time has two forms,
// toast_left in seconds while the clock stands and toast_until as a tick deadline while it runs;
// zero means that form is not in use.
bool game_menu::own_note_on_top() const { return is_open && !pages.empty() && pages.back().custom() && pages.back().own_note; }

// A toast that is not visible keeps its text, so it can appear once the notice or versus card has
// gone.
bool game_menu::toast_visible() const { return !toast_text.empty() && !notice_shown() && !versus_up() && !own_note_on_top(); }

void game_menu::set_fps(const std::string& text) {
    // The document is tested before fps_text is stored; otherwise a text given too early would
    // count as already shown.
    if (!rml->overlay_doc || text == fps_text) return;
    fps_text = text;
    if (Rml::Element* e = rml->overlay("fps")) e->SetInnerRML(menu_escape(text));
}

void game_menu::set_title(const std::string& text) {
    if (Rml::Element* e = rml->menu("title")) e->SetInnerRML(menu_escape(text));
}

void game_menu::set_footer(const std::string& text) {
    if (Rml::Element* e = rml->menu("ver")) e->SetInnerRML(menu_escape(text));
}

void game_menu::toast(const std::string& text, double seconds) {
    if (!rml->overlay_doc) return;
    if (Rml::Element* e = rml->overlay("toast")) e->SetInnerRML(text.empty() ? std::string() : "<span>" + menu_escape(text) + "</span>");
    toast_text = text;
    // The clock starts stopped; overlay_frame sets the deadline once the toast can be seen.
    toast_until = 0;
    toast_left = text.empty() ? 0 : seconds;
    place_note(true);
}

void game_menu::set_notice(const std::string& title, const std::string& sub, const std::string& small) {
    // place_note splits this key at its newlines, so title and sub must not contain one.
    std::string key = title + "\n" + sub + "\n" + small;
    if (!rml->overlay_doc || key == notice_key) return;
    notice_key = key;
    if (Rml::Element* e = rml->overlay("notice")) {
        e->SetInnerRML(menu_markup::notice(title, sub, small));
        set_visible(e, !title.empty());
    }
    place_note(true);
}

void game_menu::set_banner(const std::string& title, const std::string& sub, const std::string& key, bool high) {
    // `high` is part of the key, so a move without a change of text is still applied.
    std::string k = title + "\n" + sub + "\n" + key + (high ? "\nhigh" : "");
    if (!rml->overlay_doc || k == banner_key) return;
    banner_key = k;
    if (Rml::Element* e = rml->overlay("banner")) {
        e->SetInnerRML(menu_markup::banner(title, sub, key));
        set_visible(e, !title.empty());
        e->SetClass("high", high);
    }
}

void game_menu::place_note(bool force) {
    if (!rml->overlay_doc) return;
    bool own = own_note_on_top(), visible = toast_visible(), notice = notice_shown(), vs = versus_up();
    std::string state;
    state += own ? 'o' : '-';
    state += visible ? 'v' : '-';
    state += notice ? 'l' : '-';
    state += vs ? 's' : '-';
    state += toast_text + "\n" + notice_key;
    // `force` is for callers that have just rewritten an element: the state may be equal while the
    // new markup is still blank.
    if (!force && state == note_key) return;
    note_key = state;

    set_visible(rml->overlay("toast"), visible);
    if (Rml::Element* banner = rml->overlay("banner")) {
        banner->SetClass("low", notice);
        // The notice's placement wins over the versus card's, so the banner never has both
        // classes.
        banner->SetClass("vs", vs && !notice);
    }
    set_visible(rml->overlay("notice"), notice && !own);

    if (!own || !rml->screen_doc) return;
    std::string text = toast_text;
    bool from_notice = false;
    // A toast takes the page's note first; the notice is used only when there is none.
    if (text.empty() && notice) {
        // For "Room\nWaiting\nsmall", a is 4 and b is 12, so sub is the 7 characters "Waiting" and
        // the note reads "Room: Waiting". The small text is left out.
        size_t a = notice_key.find('\n');
        size_t b = notice_key.find('\n', a + 1);
        text = notice_key.substr(0, a);
        std::string sub = notice_key.substr(a + 1, b - a - 1);
        if (!sub.empty()) text += ": " + sub;
        from_notice = true;
    }
    if (Rml::Element* e = rml->screen("pagenote")) {
        e->SetInnerRML(text.empty() ? std::string() : "<span>" + menu_escape(text) + "</span>");
        e->SetClass("on", !text.empty());
        e->SetClass("notice", from_notice);
    }
    if (Rml::Element* e = rml->screen("pagehelp")) e->SetProperty("display", text.empty() ? "block" : "none");
}

void game_menu::stop_toast_clock(uint64_t now) {
    if (toast_until != 0) {
        // With a deadline of 5000 and now 3500, 1.5 seconds are kept. An overdue toast keeps 0.01
        // rather than 0, since 0 would never restart the clock and the toast would stay.
        toast_left = toast_until > now ? double(toast_until - now) / 1000.0 : 0.01;
        toast_until = 0;
    }
}

void game_menu::overlay_frame(bool show_fps) {
    uint64_t now = ticks();
    if (vs_until != 0 && now >= vs_until) {
        vs_until = 0;
        set_visible(rml->overlay("vs"), false);
        rml->versus_layer.Release();
    }
    // Time under a versus card or notice is not charged to the toast. The clock restarts only with
    // the menu closed or a page on top that shows the toast in its own note.
    if (versus_up() || notice_shown()) {
        stop_toast_clock(now);
    } else if (toast_left > 0 && (!is_open || own_note_on_top())) {
        toast_until = now + uint64_t(toast_left * 1000);
        toast_left = 0;
    }
    // Expiry comes after the clock has been stopped or started, so a toast that has just been
    // covered is not dropped here.
    if (toast_until != 0 && now >= toast_until) toast("", 4.0);
    place_note(false);
    int fps = show_fps && !is_open && !fps_text.empty();
    if (fps != fps_visible) {
        fps_visible = fps;
        set_visible(rml->overlay("fps"), fps);
    }
}
