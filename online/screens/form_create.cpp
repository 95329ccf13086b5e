// The Create room form (name, listing and the room's rules, then CREATE) and
// the Room name page it opens.
#include "online/screens/form_entry.h"
#include "online/screens/menu_frame.h"

#include "ui/menu/markup.h"

#include <algorithm>
#include <array>

namespace online_menu {

// The fallback is computed afresh and not stored, so it follows a change of player name for as
// long as room_name stays empty. The form's row, the name page and CREATE share it and so agree on
// the name.
std::string room_name_or_default(const OnlineSettings& settings)
{
    if (!settings.room_name.empty())
        return settings.room_name;
    return clean_room(settings.name + "'S ROOM");
}

// With arrows the value is plain text and is escaped here. Without them it goes in as it is, so
// the caller must pass finished markup with its text already escaped.
std::string create_row_rml(const std::vector<menu_item>& rows, int selected, int index, const std::string& value,
                           bool arrows, const std::string& classes)
{
    // An index outside the rows, such as -1, gives an empty label. The conditional yields a
    // temporary string, which the reference keeps alive until the function returns.
    const std::string& label = index >= 0 && size_t(index) < rows.size() ? rows[size_t(index)].label : std::string();
    std::string out = "<div " + menu_row(index, selected, classes) + "><div class=\"cl\">" + menu_escape(label) +
                      "</div><div class=\"cv\">";
    if (arrows)
        out += "<span class=\"arrow back\">\xE2\x80\xB9&nbsp;&nbsp;</span>" + menu_escape(value) +
               "<span class=\"arrow\">&nbsp;&nbsp;\xE2\x80\xBA</span>";
    else
        out += value;
    return out + "</div></div>";
}

// Row positions are recorded while the rows are built, and the renderer draws from those
// positions. A row added or moved here must keep listed_at, first_rule and create_at right.
menu_page create_room_page(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save)
{
    // The rules wait here until CREATE; only then do they reach the settings.
    struct rules_now {
        // The initialiser below fills these fields by position, so reordering them would silently
        // swap rules.
        bool change, side, zelvra, stage;
        int max;
    };
    // The copy is shared by the rule rows and CREATE. Going back drops it, and the changed rules
    // with it.
    auto rules = std::make_shared<rules_now>(rules_now{settings.room_change, settings.room_side,
                                                       settings.room_zelvra, settings.room_stage, settings.room_max});
    auto problem = std::make_shared<std::string>();
    const auto on_off = [](bool on) { return std::string(tr::text(on ? tr::ON : tr::OFF)); };

    menu_page p;
    p.title = tr::text(tr::P_CREATE_ROOM);
    menu_item name;
    name.label = tr::text(tr::ROOM_NAME_FIELD);
    name.help = tr::text(tr::CREATE_ROOM_NOTE);
    // The name is read when asked for, so one saved on the Room name page shows on return.
    name.value = [&settings] { return room_name_or_default(settings); };
    name.change = [](int) {};  // keeps Left and Right on the row
    name.activate = [&settings, &menu, save] { menu.push(room_name_page(settings, menu, save)); };
    p.rows.push_back(std::move(name));

    // A value of -1 means the page has no listing row, and the renderer tests for it.
    int listed_at = -1;
    // Leaving this row out moves the later ones up: the rules start at 2 with it and at 1 without
    // it, and CREATE sits at 7 or 6.
    if (online.lobby().rooms_state != 3) {
        listed_at = int(p.rows.size());
        menu_item listed;
        listed.label = tr::text(tr::LISTED_IN_ROOMS);
        listed.help = tr::text(tr::CREATE_ROOM_NOTE);
        listed.value = [&settings, on_off] { return on_off(settings.room_listed != 0); };
        // The direction is ignored: 0 becomes 2, and a nonzero value becomes 0. Unlike the rules
        // below, this setting is changed and saved at once, even if no room is created.
        listed.change = [&settings, save](int) {
            settings.room_listed = settings.room_listed == 0 ? 2 : 0;
            save();
        };
        p.rows.push_back(std::move(listed));
    }
    const int first_rule = int(p.rows.size());
    // The reference to the local page is used only while the rows are being built. The lambdas
    // stored in a row copy the shared pointer and the member pointer instead, so they stay valid
    // after this function returns.
    const auto toggle = [&p, rules, on_off](tr::text label, tr::text help, bool rules_now::*flag) {
        menu_item r;
        r.label = label;
        r.help = help;
        r.value = [rules, on_off, flag] { return on_off((*rules).*flag); };
        r.change = [rules, flag](int) { (*rules).*flag = !((*rules).*flag); };
        p.rows.push_back(std::move(r));
    };
    toggle(tr::ROOM2_RULE_SIDE, tr::ROOM2_RULE_SIDE_HELP, &rules_now::side);
    toggle(tr::ROOM2_RULE_ZELVRA, tr::ROOM2_RULE_ZELVRA_HELP, &rules_now::zelvra);
    menu_item max;
    max.label = tr::text(tr::ROOM2_RULE_MAX);
    max.help = tr::text(tr::ROOM2_RULE_MAX_HELP);
    max.value = [rules] {
        return rules->max == 0 ? std::string(tr::text(tr::ROOM2_NO_LIMIT)) : std::to_string(rules->max);
    };
    // Steps through the sizes and wraps at both ends, where 0 stands for no limit. From 4, Left
    // gives 3 and Right gives 5; from 16, Right gives 0.
    max.change = [rules](int dir) {
        static constexpr std::array<int, 10> sizes = {0, 2, 3, 4, 5, 6, 8, 10, 12, 16};
        const auto it = std::find(sizes.begin(), sizes.end(), rules->max);
        // A stored size missing from the list counts as position 0, so from 7 Right gives 2 and
        // Left gives 16.
        const size_t at = it == sizes.end() ? 0 : size_t(it - sizes.begin());
        // The array's size is added before 1 is taken off because the index is unsigned: at
        // position 0 this gives (0 + 10 - 1) % 10 = 9, not a wrapped huge number.
        rules->max = sizes[dir < 0 ? (at + sizes.size() - 1) % sizes.size() : (at + 1) % sizes.size()];
    };
    p.rows.push_back(std::move(max));
    toggle(tr::ROOM2_RULE_STAGE, tr::ROOM2_RULE_STAGE_HELP, &rules_now::stage);
    toggle(tr::ROOM2_RULE_CHANGE, tr::ROOM2_RULE_CHANGE_HELP, &rules_now::change);

    // CREATE must be the last row, since the renderer takes the rows from first_rule up to this
    // index as the rules.
    const int create_at = int(p.rows.size());
    menu_item create;
    create.label = tr::text(tr::BUTTON_CREATE);
    create.help = tr::text(tr::CREATE_ROOM_NOTE);
    // The order matters: the waiting rules are copied into the settings first, then saved, and
    // only then is the room made from them. A refused room therefore still leaves the chosen rules
    // stored.
    create.activate = [&online, &settings, &menu, save, rules, problem] {
        // This turns the computed default into a stored name, which from then on no longer follows
        // the player's name.
        if (settings.room_name.empty())
            settings.room_name = room_name_or_default(settings);
        settings.room_change = rules->change;
        settings.room_side = rules->side;
        settings.room_zelvra = rules->zelvra;
        settings.room_stage = rules->stage;
        settings.room_max = rules->max;
        save();
        const OnlineSettings copy = settings;
        tr::line err;
        // On success the form is popped before the online page is shown. On failure it stays open,
        // and the renderer picks the message up through the shared string.
        if (online.room2_create(copy, err)) {
            menu.pop();
            show_online_page(online, settings, menu, save);
        } else {
            *problem = err.str();
        }
    };
    p.rows.push_back(std::move(create));
    // The page opens on CREATE, so a single press makes a room with the stored choices.
    p.selected = create_at;
    // The help strip and the first key hint depend on the selected row, so a move alone has to
    // redraw the screen.
    p.redraw_on_select = true;
    // Returning false reports the event as not handled here, so this handler claims nothing but
    // the back event.
    p.on_event = [&menu](const SDL_Event& e) {
        if (!frame::back_event(e, true))
            return false;
        menu.pop();
        return true;
    };
    // The rows are copied at this point, so this must stay after the last push_back. The copied
    // callbacks still read the shared rules and the live settings, so their values stay current.
    p.screen = [&settings, problem, rows = p.rows, listed_at, first_rule, create_at](int selected, bool pad) {
        std::string out = "<div class=\"scr\"><div class=\"title crtitle\">" +
                          menu_escape(tr::text(tr::CREATE_ROOM_TITLE)) + "</div><div class=\"crcol\">";
        // Drawn without arrows, so the value is markup and the name inside it is escaped here.
        // This row takes the "last" class when no listing row follows.
        out += create_row_rml(rows, selected, 0,
                              "<span class=\"fbox\">" + menu_escape(room_name_or_default(settings)) + "</span>", false,
                              listed_at >= 0 ? "crow" : "crow last");
        if (listed_at >= 0)
            out += create_row_rml(rows, selected, listed_at, rows[size_t(listed_at)].value(), true, "crow last");
        out += "<div class=\"crbox\"><div class=\"crlist scrolls\" data-row=\"0\" style=\"height: 220dp;\">";
        // Stops before create_at because CREATE is drawn as a button in the bottom bar instead.
        for (int i = first_rule; i < create_at; ++i)
            out += create_row_rml(rows, selected, i, rows[size_t(i)].value(), true, "crow");
        out += "</div></div>";
        // The strip explains the selected row: CREATE gets the note naming the room settings
        // button, the listing row gets its present state followed by the general note, and other
        // rows show their own help, with the index clamped to the existing rows.
        std::string strip;
        if (selected == create_at)
            strip = tr::fill(tr::CREATE_RULES_LATER, {{"settings", tr::text(tr::BUTTON_ROOM_SETTINGS)}});
        else if (selected == listed_at)
            strip = std::string(tr::text(settings.room_listed != 0 ? tr::LISTED_ON : tr::LISTED_OFF)) + ". " +
                    std::string(tr::text(tr::CREATE_ROOM_NOTE));
        else
            strip = rows[size_t(std::clamp(selected, 0, create_at))].help;
        out += "<div class=\"crstrip\"><div>" + menu_escape(strip) + "</div></div>";
        if (!problem->empty())
            out += "<div class=\"problem crproblem\">" + menu_escape(*problem) + "</div>";
        const KeyHint first = selected == 0 ? KeyHint{"A", "Enter", tr::line(tr::HINT_CHANGE_NAME)}
                              : selected == create_at
                                  ? KeyHint{"A", "Enter", tr::line(tr::HINT_CREATE)}
                                  : KeyHint{"\xE2\x80\xB9 \xE2\x80\xBA", "\xE2\x80\xB9 \xE2\x80\xBA", tr::line(tr::HINT_CHANGE)};
        const KeyHint hints[2] = {first, {"B", "Esc", tr::line(tr::HINT_BACK)}};
        const std::string foot = key_hints_rml(pad, hints, 2);
        // Swaps the opening tag of the key hints for one with an extra class: substr keeps the
        // text from the first '>' on, so "<div class="foot">X</div>" would give ">X</div>" to join
        // on. The hints must contain a '>', because substr throws when find returns npos.
        out += "</div><div class=\"crbar\"><div class=\"foot crfoot\"" + foot.substr(foot.find('>')) + "<div " +
               menu_row(create_at, selected, "btn crgo") + ">" + menu_escape(tr::text(tr::BUTTON_CREATE)) +
               "</div></div>";
        return out + "</div>";
    };
    return p;
}

// The field starts with the name the form shows, so a computed default can be edited, and pressing
// OK on it stores it as a fixed name.
menu_page room_name_page(OnlineSettings& settings, game_menu& menu, save_hook save)
{
    constexpr size_t limit = 16;
    auto entry = std::make_shared<form::Entry>();
    entry->text = room_name_or_default(settings);
    // The text is cleaned before it is tested, so input that cleans to nothing shows the problem
    // and keeps the page open. The settings receive the cleaned name, not the typed text.
    std::function<void()> ok = [&settings, &menu, entry, save] {
        const std::string name = clean_room(entry->text);
        if (name.empty()) {
            entry->problem = tr::text(tr::ROOM_NAME_NEEDS);
            return;
        }
        settings.room_name = name;
        save();
        menu.pop();
    };

    menu_page p;
    p.title = tr::text(tr::P_ROOM_NAME);
    // The on-screen keys and the accepted characters are separate lists here, unlike on the code
    // page. No callback follows a key, since the name is saved by OK.
    form::add_key_rows(p, room_name_keys, entry, room_name_alphabet, limit, nullptr);
    p.rows.push_back(form::action_row(tr::text(tr::KEY_DELETE), [entry] { form::delete_last(*entry); }));
    p.rows.push_back(form::action_row(tr::text(tr::KEY_OK), ok));
    p.selected = 0;
    p.text_input = true;
    p.on_event = [&menu, entry, ok](const SDL_Event& e) {
        // The last argument is an empty lambda and not a null function, which would throw if it
        // were called.
        return form::entry_event(menu, *entry, room_name_alphabet, limit, e, ok, [&menu] { menu.pop(); }, [] {});
    };
    p.screen = [entry](int selected, bool pad) {
        std::string out = "<div class=\"scr\"><div class=\"col\"><div class=\"title\">" +
                          menu_escape(tr::text(tr::ROOM_NAME_TITLE)) + "</div><div class=\"sub\">" +
                          menu_escape(tr::text(tr::ROOM_NAME_SUB)) + "</div><div class=\"roomname\">" +
                          menu_escape(entry->text) + "<span class=\"caret\"></span></div>";
        return out + form::entry_foot(*entry, room_name_keys, selected, pad,
                                      tr::text(tr::ROOM_NAME_LETTERS), tr::line(tr::HINT_SAVE));
    };
    return p;
}

}  // namespace online_menu
