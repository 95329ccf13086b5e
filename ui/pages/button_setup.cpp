// The button set-up wizard: asks for ten inputs on the raw joystick of a
// player's pad, composes an SDL gamepad mapping from them, adds it to SDL,
// stores it as a pad_mapping line and binds the player's buttons to match.
#include "ui/pages/pages.h"

#include "settings/bindings.h"

#include <algorithm>
#include <cstdlib>

namespace {

// One question of the wizard. The field is the name SDL uses in a mapping string, and button is
// the number SDL reports for that field, which is what the player's bindings store.
struct Step {
    tr::text prompt;
    const char* log_name;
    const char* field;
    int control;  // rebound control, -1 none
    int button;   // the gamepad button the field gives
};

// The order is relied on by index: finish_setup_buttons binds steps 4 to 8, and step_button_setup
// treats 8 as Start and 9 as Menu. The button numbers must agree with the fields, as "a" is SDL's
// button 0 and "start" its button 6.
const Step steps[10] = {
    {tr::CTL_UP, "Up", "dpup", -1, -1},
    {tr::CTL_DOWN, "Down", "dpdown", -1, -1},
    {tr::CTL_LEFT, "Left", "dpleft", -1, -1},
    {tr::CTL_RIGHT, "Right", "dpright", -1, -1},
    {tr::CTL_GUARD, "Guard", "x", settings::GUARD, 2},
    {tr::CTL_PUNCH, "Punch", "a", settings::PUNCH, 0},
    {tr::CTL_KICK, "Kick", "b", settings::KICK, 1},
    {tr::CTL_ESCAPE, "Escape", "y", settings::ESCAPE, 3},
    {tr::CTL_START, "Start", "start", settings::START, 6},
    {tr::SETUP_MENU_STEP, "Menu (View or Select; Start again if it has none)", "back", -1, -1},
};

// Fields given, in this order, to buttons that no step and no earlier mapping has claimed, so that
// they can still be told apart as gamepad buttons.
const char* const spare_names[9] = {"leftshoulder", "rightshoulder", "lefttrigger", "righttrigger", "misc1",
                                    "paddle1",      "paddle2",       "paddle3",     "paddle4"};

// The limit holds separately for letting go of an input and for pressing the next one.
constexpr uint64_t PATIENCE_MS = 10000;

std::string joystick_guid(SDL_JoystickID id) {
    char text[64] = {};
    SDL_GUIDToString(SDL_GetJoystickGUIDForID(id), text, int(sizeof text));
    return text;
}

// The input without its side and without an inverted-axis mark.
std::string bare(std::string input) {
    // Both "+a2" and "a2~" become "a2", so a half axis and the whole axis count as the same input
    // when looking for ones already used.
    if (input.size() >= 2 && (input[0] == '+' || input[0] == '-'))
        input.erase(0, 1);
    if (!input.empty() && input.back() == '~')
        input.pop_back();
    return input;
}

bool has(const std::vector<std::string>& list, const std::string& x) {
    return std::find(list.begin(), list.end(), x) != list.end();
}

}  // namespace

// A player of -1 marks that no set-up is running, which step_button_setup tests first. The
// recorded inputs and the mapping stay, and a second call does nothing more.
void MenuPages::stop_setup() {
    if (setup.joystick)
        SDL_CloseJoystick(setup.joystick);
    setup.joystick = nullptr;
    setup.player = -1;
}

void MenuPages::start_button_setup(int p) {
    SDL_Gamepad* gamepad = pad(p);
    if (!gamepad) {
        toast(tr::SETUP_NO_PAD);
        return;
    }
    // An earlier run must be closed before setup is overwritten below, or its open joystick would
    // be lost.
    stop_setup();
    SDL_Joystick* j = SDL_OpenJoystick(SDL_GetGamepadID(gamepad));
    if (!j) {
        toast(tr::SETUP_UNREADABLE);
        return;
    }
    setup = ButtonSetup{};
    setup.player = p;
    setup.joystick = j;
    // The button that started the wizard may still be down and would otherwise be taken as the
    // answer to the first step.
    setup.waiting_release = true;
    setup.since = s.menu.ticks();
    if (char* m = SDL_GetGamepadMapping(gamepad)) {
        // SDL hands over ownership of this string, so it is copied and freed. finish_setup_buttons
        // later draws on it for fields the wizard did not set.
        setup.previous = m;
        SDL_free(m);
    }
    const int axes = SDL_GetNumJoystickAxes(j);
    // Axes do not all rest at 0; a trigger may rest at -32768. Movement is therefore measured from
    // these positions, and the pad should be at rest now.
    for (int a = 0; a < axes; ++a)
        setup.rest.push_back(SDL_GetJoystickAxis(j, a));
    const char* name = SDL_GetJoystickName(j);
    log("set up buttons: player " + std::to_string(p + 1) + ", " + (name ? name : "") + " (" +
        joystick_guid(SDL_GetJoystickID(j)) + "): " + std::to_string(SDL_GetNumJoystickButtons(j)) + " buttons, " +
        std::to_string(SDL_GetNumJoystickHats(j)) + " hats, " + std::to_string(axes) + " axes\n");
    setup_buttons_prompt();
}

void MenuPages::setup_buttons_prompt() {
    const std::string prompt = tr::fill(tr::SETUP_PRESS, {{"button", std::string(steps[setup.step].prompt)},
                                                          {"player", std::to_string(setup.player + 1)},
                                                          {"n", std::to_string(setup.step + 1)},
                                                          {"of", "10"}});
    s.menu.capture(
        prompt,
        [this](const SDL_Event& e) {
            // Delete or Backspace just raises a flag, which step_button_setup acts on at its next
            // call. If the pad is still being released, the skip waits until that is over.
            if (e.type == SDL_EVENT_KEY_DOWN && (e.key.scancode == SDL_SCANCODE_DELETE ||
                                                 e.key.scancode == SDL_SCANCODE_BACKSPACE))
                setup.skip = true;
            return false;
        },
        [this] {
            stop_setup();
            log("set up buttons: stopped\n");
        });
}

// Works by polling, so it has to be called repeatedly while the wizard runs. Each call looks for
// the first active input, in the order buttons, hats, axes, and separately for whether something
// is held. A step is answered by a new input and then waits for everything to be let go, so one
// long press cannot answer two steps.
void MenuPages::step_button_setup() {
    if (setup.player < 0)
        return;
    // The capture can end by other means than this wizard, and the joystick must not stay open
    // after it.
    if (!s.menu.capturing()) {
        stop_setup();
        return;
    }
    SDL_Joystick* j = setup.joystick;
    if (!SDL_JoystickConnected(j)) {
        stop_setup();
        s.menu.end_capture();
        toast(tr::SETUP_DISCONNECTED);
        return;
    }
    bool held = false;
    std::string input;
    const int buttons = SDL_GetNumJoystickButtons(j);
    for (int b = 0; b < buttons; ++b)
        if (SDL_GetJoystickButton(j, b)) {
            held = true;
            if (input.empty())
                input = "b" + std::to_string(b);
        }
    const int hats = SDL_GetNumJoystickHats(j);
    for (int h = 0; h < hats; ++h) {
        const uint8_t v = SDL_GetJoystickHat(j, h);
        if (v == SDL_HAT_CENTERED)
            continue;
        held = true;
        // A diagonal is held but never an input: it names no one direction.
        if (input.empty() && (v == 1 || v == 2 || v == 4 || v == 8))
            input = "h" + std::to_string(h) + "." + std::to_string(v);
    }
    // An axis without a recorded rest position cannot be judged and is left out.
    const int axes = std::min(SDL_GetNumJoystickAxes(j), int(setup.rest.size()));
    for (int a = 0; a < axes; ++a) {
        const int value = SDL_GetJoystickAxis(j, a);
        const int d = std::abs(value - setup.rest[size_t(a)]);
        // Two thresholds keep a half-moved axis from flickering: from 16001 off its rest it counts
        // as pressed, but it must come back below 8001 to count as released. A trigger on axis 5
        // going from -32768 to 32767 moves 65535 and gives "+a5".
        if (d >= 8001)
            held = true;
        if (input.empty() && d >= 16001)
            input = (value >= setup.rest[size_t(a)] ? "+a" : "-a") + std::to_string(a);
    }
    const uint64_t now = s.menu.ticks();
    if (setup.waiting_release) {
        if (!held) {
            setup.waiting_release = false;
            // The time for the next press starts at the release, not at the press before it.
            setup.since = now;
        } else if (now - setup.since > PATIENCE_MS) {
            stop_setup();
            s.menu.end_capture();
            toast(tr::SETUP_HELD);
            log("set up buttons: something held for 10 s\n");
        }
        return;
    }
    bool record = false;
    std::string got;
    // Pressing Start again at the last step means the pad has no Menu button. If Start was
    // skipped, its record is empty and cannot equal a real input.
    const bool menu_is_start = setup.step == 9 && !input.empty() && setup.recorded.size() > 8 &&
                               setup.recorded[8] == input;
    if (setup.skip || menu_is_start) {
        setup.skip = false;
        // A skipped step is recorded as an empty string, which keeps recorded[i] lined up with
        // steps[i].
        record = true;
    } else if (!input.empty() && !has(setup.recorded, input)) {
        record = true;
        // An input that already answered an earlier step does not get here. It is ignored, and the
        // clock goes on running.
        got = input;
    } else if (now - setup.since > PATIENCE_MS) {
        // Running out of time ends the wizard without storing anything, except at the Menu step,
        // which is optional: there an empty record is added and the set-up finishes.
        if (setup.step < 9) {
            stop_setup();
            s.menu.end_capture();
            toast(tr::SETUP_TIMEOUT);
            log("set up buttons: nothing pressed for 10 s\n");
            return;
        }
        log("set up buttons: Menu not pressed for 10 s: kept as it was\n");
        setup.recorded.push_back("");
        finish_setup_buttons();
        return;
    }
    if (!record)
        return;
    log(std::string("set up buttons: ") + steps[setup.step].log_name + " is " + (got.empty() ? "skipped" : got) + "\n");
    setup.recorded.push_back(got);
    setup.waiting_release = true;
    setup.since = now;
    if (++setup.step > 9)
        finish_setup_buttons();
    else
        setup_buttons_prompt();
}

// Every field goes through here so that the mapping and both lists of what is taken stay in step.
// Inputs are listed in their bare form, the form later lookups use.
void MenuPages::add_mapping_field(const std::string& name, const std::string& input) {
    setup.mapping += name + ":" + input + ",";
    setup.used_fields.push_back(name);
    setup.used_inputs.push_back(bare(input));
}

// Builds the mapping by precedence: the recorded inputs first, then fields of the old mapping,
// then a default left stick, then spare names for the remaining buttons. Each stage takes just
// what the ones before it left free, so their order matters. Settings and bindings change only
// after SDL is found to hold the new mapping.
void MenuPages::finish_setup_buttons() {
    SDL_Joystick* j = setup.joystick;
    const std::string guid = joystick_guid(SDL_GetJoystickID(j));
    setup.mapping = guid + "," + settings::mapping_name(SDL_GetJoystickName(j)) + ",";
    setup.used_fields.clear();
    setup.used_inputs.clear();
    for (size_t i = 0; i < setup.recorded.size() && i < 10; ++i)
        if (!setup.recorded[i].empty())
            add_mapping_field(steps[i].field, setup.recorded[i]);
    // What SDL knew of the pad before stays where nothing new replaced it.
    if (std::count(setup.previous.begin(), setup.previous.end(), ',') >= 2) {
        size_t start = 0;
        int part = 0;
        while (start <= setup.previous.size()) {
            size_t comma = setup.previous.find(',', start);
            if (comma == std::string::npos)
                comma = setup.previous.size();
            const std::string piece = setup.previous.substr(start, comma - start);
            start = comma + 1;
            // The first two parts are the GUID and the name, which the new mapping already has.
            if (part++ < 2)
                continue;
            const size_t colon = piece.find(':');
            if (colon == std::string::npos)
                continue;
            const std::string field = piece.substr(0, colon), input = piece.substr(colon + 1);
            // An old field is dropped if its name or its input is taken: "back:b4" goes when b4
            // was just recorded for Guard. If Menu was skipped and b4 is still free, the same
            // field is carried over.
            if (field == "platform" || field == "crc" || has(setup.used_fields, field) ||
                has(setup.used_inputs, bare(input)))
                continue;
            add_mapping_field(field, input);
        }
    }
    const int axes = SDL_GetNumJoystickAxes(j);
    // Axes 0 and 1 are taken for a left stick only if both are unused and rested near the middle.
    // A trigger resting at -32768 fails this and is not mistaken for a stick.
    if (!has(setup.used_fields, "leftx") && !has(setup.used_inputs, "a0") && !has(setup.used_inputs, "a1") &&
        axes >= 2 && setup.rest.size() >= 2 && std::abs(int(setup.rest[0])) < 8000 &&
        std::abs(int(setup.rest[1])) < 8000) {
        add_mapping_field("leftx", "a0");
        add_mapping_field("lefty", "a1");
    }
    const int buttons = SDL_GetNumJoystickButtons(j);
    size_t cursor = 0;
    for (int b = 0; b < buttons; ++b) {
        const std::string input = "b" + std::to_string(b);
        if (has(setup.used_inputs, input))
            continue;
        // Names already used are passed over: with leftshoulder taken, the first free button
        // becomes rightshoulder. Once the nine names run out, further buttons stay unmapped.
        while (cursor < 9 && has(setup.used_fields, spare_names[cursor]))
            ++cursor;
        if (cursor >= 9)
            break;
        add_mapping_field(spare_names[cursor++], input);
    }
    const std::string mapping = setup.mapping;
    const std::vector<std::string> recorded = setup.recorded;
    // Copied before stop_setup, which sets setup.player to -1 and closes the joystick.
    const int player = setup.player;
    stop_setup();
    s.menu.end_capture();

    const int added = SDL_AddGamepadMapping(mapping.c_str());
    std::string held;
    if (added >= 0) {
        // SDL can accept the call and yet keep a mapping of higher priority, so the one in force
        // is read back and compared.
        if (char* m = SDL_GetGamepadMappingForGUID(SDL_StringToGUID(guid.c_str()))) {
            held = m;
            SDL_free(m);
        }
    }
    // Cuts off the GUID with its comma and the trailing comma: "G,N,a:b0," gives "N,a:b0". It is
    // searched for within SDL's text rather than compared whole, so additions around it do no
    // harm.
    const std::string body = mapping.substr(guid.size() + 1, mapping.size() - guid.size() - 2);
    if (added < 0 || held.find(body) == std::string::npos) {
        const std::string why = added >= 0 ? "another, from Steam or SDL_GAMECONTROLLERCONFIG, decides" : SDL_GetError();
        log("set up buttons: the mapping wasn't taken (" + why + "): " + mapping + "\n");
        toast(added >= 0 ? tr::SETUP_STEAM : tr::SETUP_FAILED);
        return;
    }
    log("set up buttons: " + mapping + "\n");
    if (s.forget_made_mapping)
        s.forget_made_mapping(guid);
    forget_pad_mapping(s.settings.pad_mappings, guid);
    s.settings.pad_mappings.push_back(mapping);

    const int other = 1 - player;
    const bool other_same = pad(other) && pad_guid(pad(other)) == guid;
    for (int p = 0; p < 2; ++p) {
        // SDL applies a mapping by GUID, so it also changes the other player's pad if that has the
        // same one. The bindings of both are then brought into line.
        if (p != player && !(pad(p) && pad_guid(pad(p)) == guid))
            continue;
        settings::PlayerBindings& b = s.settings.players[size_t(p)];
        for (int i = 4; i <= 8; ++i) {
            // A skipped step leaves the control's binding as it was.
            if (i >= int(recorded.size()) || recorded[size_t(i)].empty())
                continue;
            const int button = steps[i].button;
            // The button is first taken from every control that had it, in both pad and pad2, and
            // then given to its own. If Kick had button 0 in pad2 and Punch is now set to 0,
            // Kick's entry becomes PAD_NONE, so one press does not trigger both. Doing this after
            // the assignment would wipe the new binding.
            for (int c = settings::GUARD; c <= settings::MENU; ++c) {
                if (b.pad[size_t(c)] == button)
                    b.pad[size_t(c)] = settings::PAD_NONE;
                if (b.pad2[size_t(c)] == button)
                    b.pad2[size_t(c)] = settings::PAD_NONE;
            }
            b.pad[size_t(steps[i].control)] = button;
        }
    }
    dirty();
    s.menu.refresh();
    if (other_same)
        toast(tr::fill(tr::SETUP_DONE_BOTH,
                       {{"player", std::to_string(player + 1)}, {"other", std::to_string(other + 1)}}));
    else
        toast(tr::fill(tr::SETUP_DONE, {{"player", std::to_string(player + 1)}}));
}
