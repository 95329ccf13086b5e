// The owner's room settings: listed or not, the five rules, closing the room.
// Every change goes to the lobby at once; the page keeps no copy of the
// values and never changes the player's own settings.
#include "online/screens/menu_frame.h"
#include "online/screens/online_menu.h"

#include <iterator>
#include <memory>

namespace online_menu {

namespace {

// The choices of "Players in the room", 0 meaning no limit.
constexpr int max_choices[] = {0, 2, 3, 4, 5, 6, 8, 10, 12, 16};

// The rules the rows show and edit: the room's once it stated them, else the
// ones kept for rooms this player creates.
struct Ruled {
    bool side = false;
    bool zelvra = false;
    bool stage = false;
    int max = 0;
    bool change = false;
};

Ruled ruled_now(const Online& online, const OnlineSettings& settings)
{
    const Online::Room2* room = online.rooms2().room2.get();
    if (room && room->rules.known)
        return {room->rules.side, room->rules.zelvra, room->rules.stage, room->rules.max, room->rules.change};
    return {settings.room_side, settings.room_zelvra, settings.room_stage, settings.room_max, settings.room_change};
}

int next_max(int now, int dir)
{
    const int n = int(std::size(max_choices));
    int at = 0;  // a value not among the choices counts as the first
    for (int i = 0; i < n; ++i)
        if (max_choices[i] == now)
            at = i;
    at = dir >= 0 ? (at + 1) % n : (at + n - 1) % n;
    return max_choices[at];
}

std::string on_off(bool on) { return tr::text(on ? tr::ON : tr::OFF); }

}  // namespace

OnlineSettings room2_rule_change(const Online& online, const OnlineSettings& settings, int row, int dir)
{
    Ruled r = ruled_now(online, settings);
    switch (row) {
    case 1: r.side = !r.side; break;
    case 2: r.zelvra = !r.zelvra; break;
    case 3: r.max = next_max(r.max, dir); break;
    case 4: r.stage = !r.stage; break;
    case 5: r.change = !r.change; break;
    default: break;
    }
    OnlineSettings out = settings;  // custom stays the settings' own
    out.room_side = r.side;
    out.room_zelvra = r.zelvra;
    out.room_max = r.max;
    out.room_stage = r.stage;
    out.room_change = r.change;
    return out;
}

void room2_settings_page(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save)
{
    menu_page p;
    p.title = tr::text(tr::ROOM2_SETTINGS);

    // A refusal is this page's to show, under its row, until the next try:
    // it is not the activity's failure, which would outlive the room and
    // turn the next Online page into COULDN'T CONNECT.
    auto refused = std::make_shared<tr::line>();
    menu_item listed;
    listed.label = tr::text(tr::LISTED_IN_ROOMS);
    listed.help = tr::text(tr::ROOM2_LISTED_HELP);
    listed.value = [&online] { return on_off(online.rooms2().room2 && online.rooms2().room2->listed); };
    listed.change = [&online, refused](int) {
        Online::Room2* room = online.rooms2().room2.get();
        if (!room)
            return;
        tr::line error;
        if (!online.room2_settings(room->name, !room->listed, room->ready_ms, error)) {
            *refused = error;
            online.activity().notices.push_back(Online::Notice{2, error});
            return;
        }
        *refused = tr::line();
        // Shown at once; the lobby's next state says what it made of it.
        room->listed = !room->listed;
    };
    listed.status = [refused] { return refused->str(); };
    p.rows.push_back(std::move(listed));

    struct RuleRow {
        tr::text label, help;
        int row;
    };
    static const RuleRow rule_rows[] = {
        {tr::ROOM2_RULE_SIDE, tr::ROOM2_RULE_SIDE_HELP, 1}, {tr::ROOM2_RULE_ZELVRA, tr::ROOM2_RULE_ZELVRA_HELP, 2},
        {tr::ROOM2_RULE_MAX, tr::ROOM2_RULE_MAX_HELP, 3},   {tr::ROOM2_RULE_STAGE, tr::ROOM2_RULE_STAGE_HELP, 4},
        {tr::ROOM2_RULE_CHANGE, tr::ROOM2_RULE_CHANGE_HELP, 5},
    };
    for (const RuleRow& rr : rule_rows) {
        menu_item row;
        row.label = rr.label;
        row.help = rr.help;
        const int which = rr.row;
        row.value = [&online, &settings, which] {
            const Ruled r = ruled_now(online, settings);
            switch (which) {
            case 1: return on_off(r.side);
            case 2: return on_off(r.zelvra);
            case 3: return r.max == 0 ? std::string(tr::text(tr::ROOM2_NO_LIMIT)) : std::to_string(r.max);
            case 4: return on_off(r.stage);
            default: return on_off(r.change);
            }
        };
        row.change = [&online, &settings, which](int dir) {
            online.room2_rules(room2_rule_change(online, settings, which, dir));
        };
        p.rows.push_back(std::move(row));
    }

    menu_item close;
    close.label = tr::text(tr::ROOM2_CLOSE_ROOM);
    close.help = tr::text(tr::ROOM2_CLOSE_HELP);
    close.activate = [&online, &settings, &menu, save] {
        online.room2_close();
        const std::string online_title = tr::text(tr::P_ONLINE);
        while (menu.pages.size() > 1 && menu.top_name() != online_title)
            menu.pop();
        show_online_page(online, settings, menu, save);
    };
    p.rows.push_back(std::move(close));

    p.rows.push_back(frame::button_row(tr::BACK, [&menu] { menu.pop(); }));
    menu.push(std::move(p));
}

}  // namespace online_menu
