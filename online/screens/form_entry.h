// What the four text-entry pages (your name, enter code, room name, join by
// address) share: the typed text, typing and pasting, the key handler and the
// keyboard's rows.
#pragma once

#include "online/screens/online_menu.h"

namespace online_menu::form {

// The state of one text-entry page, made afresh at each build and held by the
// page's rows, key handler and renderer.
struct Entry {
    std::string text;     // typed so far
    std::string problem;  // shown under the field; empty = none
};

// Types `typed` (UTF-8) into `e`: letters upper-cased, only characters of
// `alphabet`, while the text is shorter than `limit`. True when at least one
// character was added, which also clears the problem.
bool type_into(Entry& e, const std::string& alphabet, size_t limit, const std::string& typed);
// Types the clipboard's text.
void paste_into(Entry& e, const std::string& alphabet, size_t limit);
// Removes the last character (nothing when empty); the problem is left alone.
void delete_last(Entry& e);
// The text-entry pages' key handler; true when it handled the event.
bool entry_event(game_menu& menu, Entry& e, const std::string& alphabet, size_t limit, const SDL_Event& ev,
                 const std::function<void()>& on_ok, const std::function<void()>& on_back,
                 const std::function<void()>& on_typed);
// One key row per character of `keys`, each typing its character into the
// entry; then runs `after` (may be empty) when a character was added.
void add_key_rows(menu_page& page, const std::string& keys, std::shared_ptr<Entry> entry,
                  const std::string& alphabet, size_t limit, std::function<void()> after);
// What a typed page shows below its field: the on-screen keyboard of `keys`
// (pad) or the typing help with `letters`, the problem, then the key hints
// with `ok` on Enter and Start. Closes the column and the screen.
std::string entry_foot(const Entry& e, const std::string& keys, int selected, bool pad, const std::string& letters,
                       const tr::line& ok);
// A row with a label and an action only.
menu_item action_row(const std::string& label, std::function<void()> activate);

}  // namespace online_menu::form
