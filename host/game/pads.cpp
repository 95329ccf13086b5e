/*
 * Gives two players their open SDL gamepads, and makes plain joysticks SDL has no mapping for
 * count as gamepads. Opening first closes the old pads, then adds made-up mappings for sticks,
 * then lists the gamepads and matches their GUIDs to the players' choices. The GUIDs of made
 * mappings are remembered, so that matching can put pads SDL knows by itself ahead of them.
 * Mappings from files and settings also go to SDL, and have to be added before the pads are opened
 * to count there.
 */
#include "host/game/pads.h"

#include <SDL3/SDL_error.h>

#include <filesystem>

namespace host {

namespace {

// The generic layout's first eight buttons, in button order.
constexpr const char* STICK_BUTTONS[8] = {"a", "b", "x", "y", "leftshoulder", "rightshoulder", "lefttrigger",
                                          "righttrigger"};
constexpr int REST = 8000;  // an axis within this of 0 rests in the centre

std::string guid_text(SDL_GUID guid) {
    char text[33] = {};
    SDL_GUIDToString(guid, text, sizeof text);
    return text;
}

bool pad_apart(SDL_JoystickType type) {
    switch (type) {
    case SDL_JOYSTICK_TYPE_WHEEL:
    case SDL_JOYSTICK_TYPE_FLIGHT_STICK:
    case SDL_JOYSTICK_TYPE_GUITAR:
    case SDL_JOYSTICK_TYPE_DRUM_KIT:
    case SDL_JOYSTICK_TYPE_THROTTLE:
        return true;
    default:
        return false;
    }
}

// Checks the first reported value as well as the current one, because an axis that idles at one
// end, such as a trigger at -32768, is no stick axis. Without an initial value the current one
// decides alone.
bool at_rest(SDL_Joystick* j, int axis) {
    int16_t now = SDL_GetJoystickAxis(j, axis), first = 0;
    if (now < -REST || now > REST)
        return false;
    return !SDL_GetJoystickAxisInitialState(j, axis, &first) || (first >= -REST && first <= REST);
}

}  // namespace

// Six buttons or a hat are enough by themselves; four or five buttons need a centred pair of axes
// as well.
bool is_stick(int buttons, int hats, bool centred) {
    return buttons > 5 || hats > 0 || (buttons > 3 && centred);
}

// Builds one SDL mapping line, whose fields are split at commas, so the name must hold none. With
// 10 buttons, a hat and centred axes, b0 to b7 take the names in STICK_BUTTONS, b8 is back, b9
// start, the hat the d-pad, and a0 and a1 the left stick.
std::string stick_mapping(const std::string& guid, const std::string& name, int buttons, int hats, bool centred) {
    std::string m = guid + "," + name + ",";
    for (int b = 0; b < std::min(buttons, 8); ++b)
        m += std::string(STICK_BUTTONS[b]) + ":b" + std::to_string(b) + ",";
    if (buttons > 9)
        m += "back:b8,start:b9,";
    else if (buttons == 9)
        m += "start:b8,";
    if (hats > 0)
        m += "dpup:h0.1,dpright:h0.2,dpdown:h0.4,dpleft:h0.8,";
    if (centred)
        m += "leftx:a0,lefty:a1,";
    return m;
}

// Returns each player's index into `guids`, or -1 for no pad. `taken` keeps one pad from going to
// both, so two players naming the same GUID get the first and the second pad of it.
std::array<int, 2> assign_pads(const std::string choices[2], const std::vector<std::string>& guids,
                               const std::set<std::string>& made, bool swapped) {
    std::array<int, 2> got = {-1, -1};
    std::vector<bool> taken(guids.size(), false);
    auto take = [&](int player, int index) {
        got[player] = index;
        taken[index] = true;
    };
    // Named pads first: the first connected pad of that GUID.
    for (int p = 0; p < 2; ++p) {
        if (choices[p] == "auto" || choices[p] == "none")
            continue;
        for (size_t i = 0; i < guids.size(); ++i)
            if (!taken[i] && guids[i] == choices[p]) {
                take(p, int(i));
                break;
            }
    }
    // Then free pads: pads SDL knows by itself before those given a layout here.
    auto free_pad = [&](bool made_ones) {
        for (size_t i = 0; i < guids.size(); ++i)
            if (!taken[i] && (made.count(guids[i]) != 0) == made_ones)
                return int(i);
        return -1;
    };
    // Players on auto pick first; the second pass serves a player whose named pad isn't connected.
    // With one pad, player 1 naming an absent GUID and player 2 on auto, player 2 gets index 0 and
    // player 1 stays at -1.
    for (int pass = 0; pass < 2; ++pass)
        for (int p = 0; p < 2; ++p) {
            if (got[p] >= 0 || choices[p] == "none" || (pass == 0 && choices[p] != "auto"))
                continue;
            int i = free_pad(false);
            if (i < 0)
                i = free_pad(true);
            if (i >= 0)
                take(p, i);
        }
    if (swapped && got[0] >= 0 && got[1] >= 0)
        std::swap(got[0], got[1]);
    return got;
}

void Pads::close() {
    for (auto& pad : player) {
        if (pad)
            SDL_CloseGamepad(pad);
        pad = nullptr;
    }
}

void Pads::open_pads(const std::array<settings::PlayerBindings, 2>& bindings) {
    close();
    // Has to come before SDL_GetGamepads, which lists a joystick only once it has a mapping.
    map_unknown_joysticks();
    int count = 0;
    SDL_JoystickID* ids = SDL_GetGamepads(&count);
    std::vector<std::string> guids;
    // guids[i] belongs to ids[i], so an index from assign_pads fits both lists.
    for (int i = 0; i < count; ++i)
        guids.push_back(guid_text(SDL_GetGamepadGUIDForID(ids[i])));
    const std::string choices[2] = {bindings[0].pad_choice, bindings[1].pad_choice};
    const std::array<int, 2> got = assign_pads(choices, guids, made_mappings, pads_swapped);
    for (int p = 0; p < 2; ++p)
        if (got[p] >= 0) {
            player[p] = SDL_OpenGamepad(ids[got[p]]);
            if (!player[p])
                log("pads: couldn't open " + guids[got[p]] + " for player " + std::to_string(p + 1) + ": " +
                    SDL_GetError() + "\n");
        }
    SDL_free(ids);

    for (int p = 0; p < 2; ++p)
        if (player[p]) {
            const char* name = SDL_GetGamepadName(player[p]);
            log("player " + std::to_string(p + 1) + ": " + (name ? name : "") + "\n");
        }
    if (!player[0] && !player[1]) {
        int joysticks = 0;
        SDL_free(SDL_GetJoysticks(&joysticks));
        log("pads: none (" + std::to_string(count) + " gamepads, " + std::to_string(joysticks) +
            " joysticks seen)\n");
    }
}

void Pads::map_unknown_joysticks() {
    int count = 0;
    SDL_JoystickID* ids = SDL_GetJoysticks(&count);
    for (int i = 0; i < count; ++i) {
        const SDL_JoystickID id = ids[i];
        // A joystick ID is examined once, so opening the pads again doesn't repeat its log line; a
        // replugged device gets a new ID and is looked at afresh. A second stick with a GUID
        // mapped here is already a gamepad and is skipped.
        if (SDL_IsGamepad(id) || !looked_at_.insert(id).second)
            continue;
        if (pad_apart(SDL_GetJoystickTypeForID(id)))
            continue;
        SDL_Joystick* j = SDL_OpenJoystick(id);
        if (!j)
            continue;
        const int buttons = SDL_GetNumJoystickButtons(j), hats = SDL_GetNumJoystickHats(j);
        const int axes = SDL_GetNumJoystickAxes(j);
        const std::string name = mapping_name(SDL_GetJoystickName(j));
        const std::string guid = guid_text(SDL_GetJoystickGUID(j));
        SDL_UpdateJoysticks();
        const bool centred = axes >= 2 && at_rest(j, 0) && at_rest(j, 1);
        SDL_CloseJoystick(j);

        const std::string who = "a joystick SDL doesn't know: " + name + " (" + guid + "): ";
        const std::string counts = std::to_string(buttons) + " buttons, " + std::to_string(hats) + " hats, " +
                                   std::to_string(axes) + " axes: not a stick, left alone\n";
        // A hat alone would satisfy is_stick, so devices without buttons are dropped before it is
        // asked.
        if (buttons <= 0) {
            if (hats > 0)
                log(who + counts);
            continue;
        }
        if (!is_stick(buttons, hats, centred)) {
            log(who + counts);
            continue;
        }
        const std::string mapping = stick_mapping(guid, name, buttons, hats, centred);
        if (SDL_AddGamepadMapping(mapping.c_str()) < 0) {
            log(who + "couldn't give it a stick's layout: " + SDL_GetError() + "\n");
            continue;
        }
        made_mappings.insert(guid);
        log(who + "given a stick's layout; set its buttons in Controls\n");
    }
    SDL_free(ids);
}

void load_mapping_files(const std::vector<std::string>& folders, const PadLog& log) {
    std::set<std::string> tried;
    for (std::string folder : folders) {
        // Trailing separators go so that `data/` and `data` count as one folder; the length check
        // keeps a root `/` from becoming empty.
        while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
            folder.pop_back();
        if (folder.empty() || !tried.insert(folder).second)
            continue;
        const std::string path = folder + "/gamecontrollerdb.txt";
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error))
            continue;
        const int n = SDL_AddGamepadMappingsFromFile(path.c_str());
        if (log)
            log(n < 0 ? "pads: couldn't read " + path + ": " + SDL_GetError() + "\n"
                      : "pads: " + std::to_string(n) + " mappings from " + path + "\n");
    }
}

void add_pad_mappings(const std::vector<std::string>& lines, const PadLog& log) {
    for (const std::string& line : lines) {
        if (SDL_AddGamepadMapping(line.c_str()) < 0) {
            if (log)
                log("pads: a pad_mapping in settings.ini wasn't taken (" + line + "): " + SDL_GetError() + "\n");
            continue;
        }
        const size_t first = line.find(',');
        const size_t second = first == std::string::npos ? first : line.find(',', first + 1);
        const std::string guid = line.substr(0, first);
        // For `G,My Stick,a:b0,` the commas are at 1 and 10, so the name is the 8 characters from
        // 2. Without a comma the whole line is the GUID and the name is empty.
        const std::string name =
            first == std::string::npos ? "" : line.substr(first + 1, second == std::string::npos ? second : second - first - 1);
        if (log)
            log("pads: the buttons set up in Controls for " + name + " (" + guid + ")\n");
    }
}

SDL_Joystick* attach_test_stick(const PadLog& log) {
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);  // version: the description's size, 136 bytes here
    // An unknown type passes pad_apart, and 10 buttons with a hat pass is_stick, so
    // map_unknown_joysticks can give this stick a full layout when SDL has no mapping for it.
    desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
    desc.vendor_id = 0x1234;
    desc.product_id = 0x5678;
    desc.naxes = 2;
    desc.nbuttons = 10;
    desc.nballs = 0;
    desc.nhats = 1;
    desc.name = "KX3 Test Stick";
    const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
    SDL_Joystick* stick = id ? SDL_OpenJoystick(id) : nullptr;
    if (!stick) {
        if (log)
            log(std::string("(test) a virtual stick: ") + SDL_GetError() + ", not a gamepad to SDL\n");
        // The device was attached but couldn't be opened, so it is detached rather than left
        // behind. On success the caller gets the open stick, still attached.
        if (id)
            SDL_DetachVirtualJoystick(id);
        return nullptr;
    }
    if (log)
        log("(test) a virtual stick: " + guid_text(SDL_GetJoystickGUID(stick)) + ", " +
            (SDL_IsGamepad(id) ? "a gamepad to SDL" : "not a gamepad to SDL") + "\n");
    return stick;
}

}  // namespace host
