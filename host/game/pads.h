// Gamepads and players: each player gets at most one pad, chosen by the
// player's pad choice ("auto", "none" or a pad's GUID text); joysticks SDL
// has no gamepad mapping for get a generic stick layout so they become pads.
#pragma once
#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_joystick.h>

#include <array>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "settings/bindings.h"

namespace host {

using PadLog = std::function<void(const std::string&)>;

using settings::mapping_name;

// Whether a joystick SDL does not know counts as a stick: more than five
// buttons, a hat, or more than three buttons with axes 0 and 1 at rest.
bool is_stick(int buttons, int hats, bool centred);

// The generic stick layout's mapping text: the first eight buttons as the
// face buttons, shoulders and triggers, back and start after them, the
// d-pad on hat 0, the left stick on axes 0 and 1 when they rest centred.
std::string stick_mapping(const std::string& guid, const std::string& name, int buttons, int hats, bool centred);

// Which of SDL's gamepads (their GUID texts, in SDL's order) each player
// gets: an index into `guids`, or -1.
std::array<int, 2> assign_pads(const std::string choices[2], const std::vector<std::string>& guids,
                               const std::set<std::string>& made_mappings, bool swapped);

// The players' pads. Main thread only, like all of SDL's gamepad calls.
class Pads {
public:
    SDL_Gamepad* player[2] = {};  // null: the player has no pad
    // The Controls page's swap of two pads that have the same GUID.
    bool pads_swapped = false;
    // GUID texts of joysticks whose mapping the program made (here or in the
    // button set-up); such pads go to a player after the ones SDL knows.
    std::set<std::string> made_mappings;

    explicit Pads(PadLog log = {}) : log_(std::move(log)) {}
    ~Pads() { close(); }
    Pads(const Pads&) = delete;
    Pads& operator=(const Pads&) = delete;

    // Closes both players' pads and gives them pads again from scratch.
    void open_pads(const std::array<settings::PlayerBindings, 2>& bindings);
    // Gives every joystick SDL does not know a stick layout, once per connection.
    void map_unknown_joysticks();
    void close();

private:
    PadLog log_;
    std::set<SDL_JoystickID> looked_at_;
    void log(const std::string& line) const {
        if (log_)
            log_(line);
    }
};

// Adds "gamecontrollerdb.txt" from each folder that has one (a folder given
// twice is read once).
void load_mapping_files(const std::vector<std::string>& folders, const PadLog& log);
// Adds the pad_mapping lines of settings.ini (mappings made by the button set-up).
void add_pad_mappings(const std::vector<std::string>& lines, const PadLog& log);

// Test runs: attaches SDL's virtual "KX3 Test Stick" and opens it; null when
// that fails.
SDL_Joystick* attach_test_stick(const PadLog& log);

}  // namespace host
