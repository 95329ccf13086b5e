// The More page and what it opens: play by address (host on a port, or join
// a typed address) and the online settings.
#include "online/screens/form_entry.h"

#include "ui/menu/markup.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace online_menu {

namespace {

// The row gets no value or change callback, so it can be activated but holds no setting of its
// own.
menu_item help_row(tr::text label, tr::text help, std::function<void()> activate)
{
    menu_item r;
    r.label = label;
    r.help = help;
    r.activate = std::move(activate);
    return r;
}

menu_item back_row(game_menu& menu)
{
    return form::action_row(tr::text(tr::BACK), [&menu] { menu.pop(); });
}

// An On/Off row whose change flips `flag` whatever the direction.
menu_item toggle_row(tr::text label, tr::text help, bool& flag, save_hook save, std::function<bool()> allowed = {})
{
    // The flag is captured by reference and used long after this returns, so it must outlive the
    // row. The callers here pass members of the settings, never a local.
    menu_item r;
    r.label = label;
    r.help = help;
    r.value = [&flag] { return std::string(tr::text(flag ? tr::ON : tr::OFF)); };
    r.change = [&flag, save, allowed](int) {
        // The guard is asked at the moment of change, not when the row is built, so it follows the
        // current state. A refusal neither flips nor saves; an empty guard allows the change.
        if (allowed && !allowed())
            return;
        flag = !flag;
        save();
    };
    return r;
}

}  // namespace

// The pages below are built when their row is activated, so they start from the settings as they
// are then.
menu_page more_page(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save)
{
    menu_page p;
    p.title = tr::text(tr::P_MORE);
    p.rows.push_back(help_row(tr::PLAY_BY_ADDRESS, tr::PLAY_BY_ADDRESS_HELP, [&online, &settings, &menu, save] {
        menu.push(address_page(online, settings, menu, save));
    }));
    p.rows.push_back(help_row(tr::SETTINGS, tr::SETTINGS_HELP, [&online, &settings, &menu, save] {
        menu.push(settings_page(online, settings, menu, save));
    }));
    p.rows.push_back(back_row(menu));
    return p;
}

// Hosting acts directly from this page, while joining opens a further page on top of it. Both go
// through ensure_name_then first.
menu_page address_page(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save)
{
    // Shared because the host action writes the message long after this function has returned, and
    // the row's status reads it.
    auto problem = std::make_shared<std::string>();
    menu_page p;
    p.title = tr::text(tr::P_PLAY_ADDRESS);
    p.key = tr::text(tr::ADDR_PAGE_NOTE);

    menu_item host = help_row(tr::ADDR_HOST, tr::ADDR_HOST_HELP, [&online, &settings, &menu, save, problem] {
        ensure_name_then(settings, menu, save, [&online, &settings, &menu, save, problem] {
            tr::line err;
            // Success replaces this page with the online page. A failure keeps it and fills the
            // host row's status, which stays until another failure overwrites it or the page is
            // built anew.
            if (online.host(settings, err)) {
                menu.pop();
                show_online_page(online, settings, menu, save);
            } else {
                *problem = err.str();
            }
        });
    });
    host.status = [problem] { return *problem; };
    p.rows.push_back(std::move(host));

    p.rows.push_back(help_row(tr::ADDR_JOIN, tr::ADDR_JOIN_HELP, [&online, &settings, &menu, save] {
        ensure_name_then(settings, menu, save, [&online, &settings, &menu, save] {
            menu.push(join_address_page(online, settings, menu, save));
        });
    }));

    menu_item port;
    port.label = tr::text(tr::ADDR_PORT);
    port.help = tr::text(tr::ADDR_PORT_HELP);
    port.value = [&settings] { return std::to_string(settings.port); };
    // The port is held within 1024 to 65535: a step of -1 at 1024 leaves 1024, and +1 at 65535
    // leaves 65535. The save happens even when the value did not move.
    port.change = [&settings, save](int delta) {
        settings.port = int(std::clamp<long>(long(settings.port) + delta, 1024, 65535));
        save();
    };
    p.rows.push_back(std::move(port));
    p.rows.push_back(back_row(menu));
    return p;
}

// The stored address is the starting text, so a repeated join needs no retyping. The page edits
// its own copy, and the settings change on OK.
menu_page join_address_page(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save)
{
    constexpr size_t limit = 64;
    auto entry = std::make_shared<form::Entry>();
    // Typed letters are upper-cased, so the stored address is brought to the same form: "host.lan"
    // appears as "HOST.LAN". The cast is needed because toupper is undefined for negative char
    // values other than EOF.
    for (char c : settings.address)
        entry->text += char(std::toupper(static_cast<unsigned char>(c)));
    std::function<void()> ok = [&online, &settings, &menu, entry, save] {
        // The cleaned address is what gets tested, stored and joined, so text that cleans to
        // nothing stops here with a message and the stored address is untouched.
        const std::string address = clean_address(entry->text);
        if (address.empty()) {
            entry->problem = tr::text(tr::ADDR_TYPE);
            return;
        }
        // Saved before the join is tried, so a failed join still remembers it.
        settings.address = address;
        save();
        tr::line err;
        if (online.join(settings, err)) {
            // Two pops take off this page and the address page that opened it. Opening this page
            // from elsewhere would need a different count.
            menu.pop();
            menu.pop();
            show_online_page(online, settings, menu, save);
        } else {
            // The page stays open with the typed text, so the address can be corrected and tried
            // again.
            entry->problem = err.str();
        }
    };

    menu_page p;
    p.title = tr::text(tr::P_JOIN_ADDRESS);
    // The same list serves as keys and as accepted characters, and the key rows come first so that
    // the selected index matches the key drawn by entry_foot.
    form::add_key_rows(p, address_keys, entry, address_keys, limit, nullptr);
    p.rows.push_back(form::action_row(tr::text(tr::KEY_DELETE), [entry] {
        // The problem is cleared by hand because delete_last does not touch it.
        form::delete_last(*entry);
        entry->problem.clear();
    }));
    p.rows.push_back(form::action_row(tr::text(tr::KEY_OK), ok));
    p.selected = 0;
    p.text_input = true;
    p.on_event = [&menu, entry, ok](const SDL_Event& e) {
        return form::entry_event(menu, *entry, address_keys, limit, e, ok, [&menu] { menu.pop(); }, [] {});
    };
    p.screen = [entry](int selected, bool pad) {
        // An empty address is drawn as a non-breaking space, so the field still has content. The
        // column and screen opened here are closed by entry_foot.
        std::string out = "<div class=\"scr\"><div class=\"col\"><div class=\"title\">" +
                          menu_escape(tr::text(tr::ADDR_TITLE)) + "</div><div class=\"sub\">" +
                          menu_escape(tr::text(tr::ADDR_SUB)) + "</div><div class=\"address\">" +
                          (entry->text.empty() ? "&nbsp;" : menu_escape(entry->text)) + "</div>";
        return out + form::entry_foot(*entry, address_keys, selected, pad,
                                      tr::text(tr::ADDR_LETTERS), tr::line(tr::HINT_JOIN));
    };
    return p;
}

// The rows built here write straight to the settings and save on a change, so there is no confirm
// step and going back undoes nothing.
menu_page settings_page(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save)
{
    menu_page p;
    p.title = tr::text(tr::P_SETTINGS);
    p.rows.push_back(delay_row(online, settings, save));
    p.rows.push_back(connection_row(settings, save));
    p.rows.push_back(toggle_row(tr::OS_HIDE_IP, tr::OS_HIDE_IP_HELP, settings.hide_ip, save));

    menu_item ping;
    ping.label = tr::text(tr::OS_MAX_PING);
    ping.help = tr::text(tr::OS_MAX_PING_HELP);
    // Zero and below read as Any. A stored value outside the choices is still shown as it is, so
    // 120 appears as 120 until the row is changed.
    ping.value = [&settings] {
        if (settings.max_ping <= 0)
            return std::string(tr::text(tr::ANY));
        return tr::fill(tr::N_MS, {{"n", std::to_string(settings.max_ping)}});
    };
    ping.change = [&settings, save](int delta) {
        static constexpr std::array<int, 6> choices = {0, 80, 100, 150, 200, 250};
        // A stored value off the list (any 0..1000 is accepted) counts as Any.
        const auto it = std::find(choices.begin(), choices.end(), settings.max_ping);
        const size_t at = it == choices.end() ? 0 : size_t(it - choices.begin());
        // Wraps both ways: from 250 a step forward gives (5 + 1) % 6 = 0, which is Any, and from
        // Any a step back gives (0 + 5) % 6 = 5, which is 250. Adding the size first keeps the
        // unsigned index from going below zero.
        const size_t next = delta >= 0 ? (at + 1) % choices.size() : (at + choices.size() - 1) % choices.size();
        settings.max_ping = choices[next];
        save();
    };
    p.rows.push_back(std::move(ping));

    // The stage select goes into the identity an activity announces, so it
    // stays put while one runs.
    p.rows.push_back(toggle_row(tr::OS_STAGE_SELECT, tr::OS_STAGE_SELECT_HELP, settings.stage_select, save,
                                [&online] { return online.activity().mode == 0; }));
    // These two pass no guard, so they can be flipped while an activity runs.
    p.rows.push_back(toggle_row(tr::OS_CHIME, tr::OS_CHIME_HELP, settings.chime, save));
    p.rows.push_back(toggle_row(tr::QUICK_LISTED, tr::QUICK_LISTED_HELP, settings.quick_listed, save));
    p.rows.push_back(back_row(menu));
    return p;
}

}  // namespace online_menu
