// The Enter code page: a room's six-letter code, which enters the room by
// itself at the sixth letter.
#include "online/screens/form_entry.h"
#include "online/screens/menu_frame.h"

#include "ui/menu/markup.h"

namespace online_menu {

namespace {

// Drops every "<div></div>", again until none is left: the empty piece a
// translation leaves when its placeholder stands at an end.
std::string drop_empty_divs(std::string s)
{
    // The parameter is a copy, so erasing from it leaves the caller's string alone.
    static const std::string empty = "<div></div>";
    // The search starts from the front again after an erase, so a pair that forms when an inner
    // one goes is removed too: "<div><div></div></div>" becomes "<div></div>", then an empty
    // string. A pass takes out 11 characters, so the loop must end.
    for (size_t at; (at = s.find(empty)) != std::string::npos;)
        s.erase(at, empty.size());
    return s;
}

}  // namespace

// The rows, key handler and renderer share one Entry through a shared_ptr, while online, settings
// and menu are held by reference and must outlive the page.
menu_page code_page(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save)
{
    constexpr size_t limit = 6;
    auto entry = std::make_shared<form::Entry>();
    // This runs from typed at the sixth letter and is also handed to entry_event as its OK action,
    // so it checks the length itself. With four letters it sets the problem and makes no attempt
    // to enter.
    std::function<void()> join = [&online, &settings, &menu, entry, save] {
        if (entry->text.size() != limit) {
            entry->problem = tr::text(tr::CODE_NEEDS_6);
            return;
        }
        tr::line err;
        // A refusal keeps the page and its six letters, so a letter must be deleted before another
        // can be typed.
        if (online.room2_enter(settings, entry->text, err, false))
            pop_to_online_page(online, settings, menu, save);
        else
            entry->problem = err.str();
    };
    // Testing for equality is enough because typing stops at the limit, so the text cannot go past
    // six.
    std::function<void()> typed = [entry, join] {
        if (entry->text.size() == limit)
            join();
    };

    menu_page p;
    p.title = tr::text(tr::P_ENTER_CODE);
    // The key rows go in first, so a row's index is also its key's index in code_alphabet. The
    // renderer passes the selected row to keyboard_rml on that footing.
    form::add_key_rows(p, code_alphabet, entry, code_alphabet, limit, typed);
    p.rows.push_back(form::action_row(tr::text(tr::KEY_DELETE), [entry] {
        // delete_last leaves the problem alone, so it is cleared here; the old message no longer
        // fits the shorter code.
        form::delete_last(*entry);
        entry->problem.clear();
    }));
    p.selected = 0;
    p.text_input = true;
    p.on_event = [&menu, entry, join, typed](const SDL_Event& e) {
        return form::entry_event(menu, *entry, code_alphabet, limit, e, join, [&menu] { menu.pop(); }, typed);
    };
    p.screen = [entry](int selected, bool pad) {
        std::string out = "<div class=\"scr\"><div class=\"col\"><div class=\"title\">" +
                          menu_escape(tr::text(tr::CODE_TITLE)) + "</div><div class=\"sub\">" +
                          menu_escape(tr::text(tr::CODE_SUB)) + "</div>";
        out += std::string("<div style=\"margin-top: ") + (pad ? "36dp" : "64dp") + "\">" +
               typed_code_rml(entry->text, limit, "", true, true, "set") + "</div>";
        if (pad) {
            out += keyboard_rml(code_alphabet, 11, selected, false, "code");
        } else {
            // Only Cmd is named, though Ctrl pastes as well.
            const std::string keys =
                "</div><div class=\"key\">Cmd</div><div>+</div><div class=\"key\">V</div><div>";
            // The translation is escaped before it is filled, so the tags in keys survive. Those
            // tags close and reopen the surrounding div, and a text ending in the placeholder
            // therefore leaves an empty div to drop.
            const std::string line = drop_empty_divs(
                "<div>" + tr::fill(menu_escape(tr::text(tr::CODE_PASTE)), {{"keys", keys}}) + "</div>");
            out += "<div class=\"typed\"><div class=\"line\">" + line + "</div><div class=\"small\">" +
                   menu_escape(tr::text(tr::CODE_JOINS_ITSELF)) + "</div></div>";
        }
        if (!entry->problem.empty())
            out += "<div class=\"problem\">" + menu_escape(entry->problem) + "</div>";
        out += "</div>";
        const KeyHint keys[2] = {{"", "Backspace", tr::line(tr::HINT_DELETE)}, {"", "Esc", tr::line(tr::HINT_BACK)}};
        const KeyHint pads[4] = {{"A", "", tr::line(tr::HINT_TYPE)},
                                 {"X", "", tr::line(tr::HINT_DELETE)},
                                 {"Y", "", tr::line(tr::HINT_PASTE)},
                                 {"B", "", tr::line(tr::HINT_BACK)}};
        out += pad ? key_hints_rml(true, pads, 4) : key_hints_rml(false, keys, 2);
        return out + "</div>";
    };
    return p;
}

// The page is built inside the continuation given to ensure_name_then, so it does not exist until
// that runs.
void enter_code(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save)
{
    ensure_name_then(settings, menu, save, [&online, &settings, &menu, save] {
        menu_page p = code_page(online, settings, menu, save);
        p.title = tr::text(tr::P_ENTER_CODE);
        menu.push(std::move(p));
    });
}

}  // namespace online_menu
