// The Your name page: the name other players see, typed on the keyboard or
// picked on the on-screen keys.
#include "online/screens/form_entry.h"

#include "ui/menu/markup.h"

namespace online_menu {

// Edits a copy of the stored name, so going back leaves the settings as they were and does not run
// then. That callback is the caller's next step and may be empty.
menu_page name_page(OnlineSettings& settings, game_menu& menu, save_hook save, std::function<void()> then)
{
    constexpr size_t limit = 10;
    auto entry = std::make_shared<form::Entry>();
    entry->text = settings.name;
    std::function<void()> ok = [&settings, &menu, entry, save, then] {
        // Cleaning comes first, so a text with nothing usable in it is refused just like an empty
        // one.
        const std::string name = clean_name(entry->text);
        if (name.empty()) {
            entry->problem = tr::text(tr::NAME_NEEDS);
            return;
        }
        settings.name = name;
        save();
        // The page is popped before then runs, so a page pushed by then lands on the caller's page
        // and not on top of this one.
        menu.pop();
        if (then)
            then();
    };

    menu_page p;
    p.title = tr::text(tr::P_YOUR_NAME);
    // The keys drawn and the characters accepted are separate lists, so both matter when a
    // character is added.
    form::add_key_rows(p, name_keys, entry, name_alphabet, limit, nullptr);
    // The on-screen DELETE leaves a shown problem in place.
    p.rows.push_back(form::action_row(tr::text(tr::KEY_DELETE), [entry] { form::delete_last(*entry); }));
    p.rows.push_back(form::action_row(tr::text(tr::KEY_OK), ok));
    p.selected = 0;
    p.text_input = true;
    p.on_event = [&menu, entry, ok](const SDL_Event& e) {
        return form::entry_event(menu, *entry, name_alphabet, limit, e, ok, [&menu] { menu.pop(); }, [] {});
    };
    p.screen = [entry](int selected, bool pad) {
        std::string out = "<div class=\"scr\"><div class=\"col\"><div class=\"title\">" +
                          menu_escape(tr::text(tr::NAME_TITLE)) + "</div><div class=\"sub\">" +
                          menu_escape(tr::text(tr::NAME_SUB)) + "</div>";
        // The gap above the field is smaller with a pad, when the on-screen keyboard is drawn
        // below.
        out += std::string("<div style=\"margin-top: ") + (pad ? "36dp" : "64dp") + "\">" +
               typed_code_rml(entry->text, limit, "nm", true, false, "set") + "</div>";
        return out + form::entry_foot(*entry, name_keys, selected, pad,
                                      tr::text(tr::NAME_LETTERS), tr::line(tr::HINT_SAVE));
    };
    return p;
}

}  // namespace online_menu
