// The Online page while the player belongs to a Rooms 2 room: the room screen
// over the room's actions for this member. The page only reads the room
// record; every action is a controller operation, after which the page is
// built again from the new state.
#include "online/screens/menu_frame.h"
#include "online/screens/online_menu.h"

namespace online_menu {

namespace {

// The key is set apart from the label, so it can stay the same while the label changes: READY NOW,
// READY: ON and READY: OFF all carry "r2.ready".
menu_item keyed_row(tr::text label, const char* key, std::function<void()> activate)
{
    menu_item row = frame::button_row(label, std::move(activate));
    row.key = key;
    return row;
}

}  // namespace

menu_page room2_page(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save)
{
    menu_page p;
    p.title = tr::text(tr::P_ONLINE);
    Room2PageRows at{online, menu};

    const Online::Room2* room = online.rooms2().room2.get();
    // The flags below all include this one, which is what guards each later use of `room` against
    // null. Until the room's state has arrived, only the Leave row can be added.
    const bool in = room && !room->mid.empty() && room->have_state;
    const bool in_line = in && room->pos > 0;
    const bool watcher = in && room->watcher;
    const bool owner = in && !room->owner_key.empty();
    // Called after a controller operation, so that the rebuilt page reads the changed state.
    auto refresh = [&online, &settings, &menu, save] { pop_to_online_page(online, settings, menu, save); };
    // Stores the row's position before pushing it, so the first row gets 0. Rows left out keep -1,
    // and the indices stay right whichever rows are present.
    auto add = [&p](int& index, menu_item row) {
        index = int(p.rows.size());
        p.rows.push_back(std::move(row));
    };

    // Zero seconds left still counts as a running check; a negative value means there is none.
    // During a check, READY NOW and NOT NOW replace the ready switch.
    if (in && online.room2_ready_left() >= 0) {
        at.called = true;
        add(at.ready_row, keyed_row(tr::BUTTON_READY_NOW, "r2.ready", [&online, refresh] {
                online.room2_ready();
                refresh();
            }));
        add(at.skip_row, keyed_row(tr::BUTTON_NOT_NOW, "r2.notnow", [&online, &menu, refresh] {
                online.room2_set_ready(false, "");
                menu.toast(tr::text(tr::ROOM2_AWAY_SAID), 6);
                refresh();
            }));
    } else if (in && !watcher) {
        add(at.ready_row, keyed_row(room->ready ? tr::BUTTON_READY_ON : tr::BUTTON_READY_OFF, "r2.ready",
                                    [&online, refresh] {
                                        // The record may have gone since the page was built.
                                        if (online.rooms2().room2)
                                            online.room2_set_ready(!online.rooms2().room2->ready, "");
                                        refresh();
                                    }));
    }
    if (watcher)
        add(at.join_row, keyed_row(tr::BUTTON_JOIN_LINE, "r2.join", [&online, refresh] {
                online.room2_line(true);
                refresh();
            }));
    // Needs both seats filled and is left out in mode 4. Its action closes the menu instead of
    // rebuilding the page.
    if ((watcher || in_line) && online.activity().mode != 4 && room->has_a && room->has_b)
        add(at.watch_row, keyed_row(tr::BUTTON_WATCH, "r2.watch", [&online, &menu] {
                online.room2_watch(true);
                menu.close();
            }));
    if (in_line)
        add(at.leave_line_row, keyed_row(tr::BUTTON_LEAVE_LINE, "r2.leaveline", [&online, refresh] {
                online.room2_line(false);
                refresh();
            }));
    // An owner standing in line, at position 1 or more, gets no Copy row but keeps the settings
    // row.
    if (owner && room->pos <= 0)
        add(at.copy_row, keyed_row(tr::BUTTON_COPY_CODE, "r2.copy", [&online, &menu] {
                const std::string code = online.room_code_text();
                if (code.empty())
                    return;
                SDL_SetClipboardText(code.c_str());
                // The note is kept in the controller's page memory, so it survives a rebuild of
                // this page.
                online.page_memory().copied_until = menu.ticks() + 4000;
                online.page_memory().copied_serial = online.activity().serial;
                // Draw the page again when the note ends, unless a draw comes sooner.
                menu.rebuild_after(4000);
            }));
    if (owner)
        add(at.settings_row, keyed_row(tr::BUTTON_ROOM_SETTINGS, "r2.settings", [&online, &settings, &menu, save] {
                room2_settings_page(online, settings, menu, save);
            }));
    // Added in every state, so leave_row is a valid index and can be the last resort for the
    // selection below.
    add(at.leave_row, keyed_row(tr::BUTTON_LEAVE_ROOM, "r2.leave", [&online, refresh] {
            online.room2_leave(false);
            refresh();
        }));

    // This flag puts the selection on Watch, or on Leave if there is no Watch row. Otherwise
    // Ready, Join and Leave are tried in turn: a watcher with no ready check has ready_row -1 and
    // join_row 0, so Join is selected.
    if (online.page_memory().room2_start_on_leave)
        p.selected = at.watch_row >= 0 ? at.watch_row : at.leave_row;
    else if (at.ready_row >= 0)
        p.selected = at.ready_row;
    else if (at.join_row >= 0)
        p.selected = at.join_row;
    else
        p.selected = at.leave_row;

    p.on_event = frame::close_on_back(menu);
    p.own_note = true;
    p.redraw_on_resize = true;
    // `at` is copied with its finished indices, so this must come after the last add. The copy
    // still refers to the controller and the menu, which must outlive the page.
    p.screen = [at](int selected, bool pad) { return room2_room_rml(at, selected, pad); };
    return p;
}

}  // namespace online_menu
