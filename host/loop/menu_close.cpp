/*
 * Runs the closing steps in turn, reading the time only after any settings write, so the clock's
 * new anchor also leaves out the time that write took.
 */
#include "host/loop/menu_close.h"

#include "host/app/app.h"
#include "online/online.h"

namespace host {

void menu_closed_duties(App& app, bool room2_board, InputMemory& latches)
{
    if (app.online && app.online->activity().mode == 0 && !room2_board)
        app.online->activity().last = Online::LastMatch{};
    if (app.settings_dirty && app.quit_after < 0)
        save_settings(app);
    hold_latches(latches);
    const uint64_t now = now_ns();
    app.clock.anchor(now);
    app.governor.hold(now, 2);
}

}  // namespace host
