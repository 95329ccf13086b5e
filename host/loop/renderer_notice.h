// The renderer's notice: why the 3D is drawn on the CPU and what the player
// can do about it, shown once as a toast when the first picture is up (and
// again whenever a later fall-back makes a note), after any toast already
// showing. While an online activity runs it waits: the online pass shows it
// once the controller is idle again.
#pragma once

#include "host/game/inputs.h"
#include "host/picture/renderer_choice.h"

class game_menu;

namespace host {

// How long the notice's toast stays, in seconds.
inline constexpr double RENDERER_NOTICE_SECONDS = 12;

struct NoticeMoment {
    bool picture_up = false;   // the window shows the first picture (never in a hidden run)
    bool online_busy = false;  // an online activity runs
};

// Once a pass: shows a pending note, or hands it to the online pass by
// `held`. True when it took the note.
bool renderer_notice_step(CpuNote& note, game_menu& menu, NoticeMoment now, bool& held, const InputLog& log);

}  // namespace host
