// The note about a newer release: the toast shown once per tag in the first
// 30 s after the start-up decided on the check, and the root page's update
// row. Neither shows while an online activity runs, inside a Rooms 2 room or
// while the board holds a match's memories: the player is busy with others.
#pragma once
#include <cstdint>

namespace host {

struct App;

// Whether the note may show now (the settings, the online controller and
// the board): the root page's row asks this, and the toast too.
bool update_note_allowed(const App& app);

// The toast's look, once a second with `now` in SDL's nanoseconds: shows it
// when the menu is closed, no other toast is up, the tag was not noted yet
// and the note is allowed; true when it showed.
bool update_note_look(App& app, uint64_t now);

}  // namespace host
