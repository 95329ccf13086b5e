/*
 * Decides whether the note about a newer release may show and puts up its toast. The look tests
 * the menu, the tag and the time first, then asks the rule it shares with the root page, which
 * takes a missing online controller as idle and outside a room.
 */
#include "host/loop/update_note.h"

#include "host/app/app.h"
#include "host/app/update_check.h"
#include "online/online.h"
#include "ui/menu/game_menu.h"
#include "ui/tr/tr.h"

namespace host {

bool update_note_allowed(const App& app)
{
    const bool online_idle = !app.online || app.online->activity().mode == 0;
    const bool room2_open = app.online && app.online->rooms2().room2;
    return update_check::update_note_due(app.settings, online_idle, room2_open, app.match_board);
}

bool update_note_look(App& app, uint64_t now)
{
    settings::Settings& s = app.settings;
    if (!app.menu || app.menu->is_open || !app.menu->toast_text.empty() || s.update_seen == s.update_tag ||
        now - app.update_decided_ns > 29999000000ull || !update_note_allowed(app))
        return false;
    app.menu->toast(tr::fill(tr::UPD_TOAST, {{"v", update_check::tag_without_v(s.update_tag)}}), 6.0);
    log_line("updates: the note said (" + s.update_tag + " is out)\n");
    // Marking the tag as seen makes the next look return early; the dirty flag records that the
    // settings changed.
    s.update_seen = s.update_tag;
    app.settings_dirty = true;
    return true;
}

}  // namespace host
