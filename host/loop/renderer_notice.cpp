#include "host/loop/renderer_notice.h"

#include "host/app/hooks.h"
#include "ui/menu/game_menu.h"

namespace host {

bool renderer_notice_step(CpuNote& note, game_menu& menu, NoticeMoment now, bool& held, const InputLog& log)
{
    if (!note.pending || note.text.empty() || !now.picture_up || !menu.ready())
        return false;
    if (now.online_busy) {
        note.pending = false;
        held = true;
        return true;
    }
    // Another toast (the data folder that can't be written) says its piece first.
    if (!menu.toast_text.empty())
        return false;
    note.pending = false;
    const tr::line line = notice_line(note.cut, note.why, note.todo);
    menu.toast(line.str(), RENDERER_NOTICE_SECONDS);
    if (log)
        log("the notice: " + line.en() + "\n");
    return true;
}

}  // namespace host
