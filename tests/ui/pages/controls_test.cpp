// The Controls and player pages, the key and pad-button capture filters, and
// the button set-up wizard on SDL virtual joysticks: the mapping it composes
// is given to SDL, and read again after SDL's joystick side starts anew.
#include "fixture.h"
#include "ui/menu/photo.h"

#include <algorithm>

namespace pages_test {
namespace {

using settings::Control;
using Rows = std::vector<std::string>;

// A virtual device; `gamepad` ones SDL maps itself, others it does not know.
SDL_JoystickID attach(const char* name, bool gamepad, int buttons = 12, int hats = 1, int axes = 2) {
    SDL_VirtualJoystickDesc d;
    SDL_INIT_INTERFACE(&d);
    d.type = gamepad ? SDL_JOYSTICK_TYPE_GAMEPAD : SDL_JOYSTICK_TYPE_UNKNOWN;
    d.naxes = Uint16(axes);
    d.nbuttons = Uint16(buttons);
    d.nhats = Uint16(hats);
    d.vendor_id = 0x1234;
    d.product_id = gamepad ? 0x0001 : 0x0002;
    d.name = name;
    return SDL_AttachVirtualJoystick(&d);
}

std::string guid_of(SDL_JoystickID id) {
    char text[64] = {};
    SDL_GUIDToString(SDL_GetJoystickGUIDForID(id), text, int(sizeof text));
    return text;
}

TEST_F(PagesFixture, ControlsAndPlayerPagesRows) {
    EXPECT_EQ(labels(pages->controls_page()), (Rows{"Player 1", "Player 2", "Swap pads", "Back"}));
    EXPECT_EQ(labels(pages->player_page(1)), (Rows{"Pad", "Keyboard", "Second keys", "Pad buttons", "Second pad buttons",
                                                   "Set up buttons", "Reset to defaults", "Back"}));
    EXPECT_EQ(pages->player_page(1).title, "Player 2");
}

TEST_F(PagesFixture, PadChoiceLabels) {
    struct Case {
        const char* choice;
        bool pad;
        const char* want;
    } cases[] = {{"none", false, "None"},
                 {"auto", false, "Any pad (none connected)"},
                 {"auto", true, "Any pad: KX3 Pad A"},
                 {"03000000deadbeef", false, "Chosen pad (not connected)"},
                 {"03000000deadbeef", true, "KX3 Pad A"},
                 {"Auto", false, "Chosen pad (not connected)"}};
    const SDL_JoystickID id = attach("KX3 Pad A", true);
    ASSERT_NE(id, 0u) << SDL_GetError();
    SDL_Gamepad* pad = SDL_OpenGamepad(id);
    ASSERT_NE(pad, nullptr) << SDL_GetError();
    for (const Case& c : cases) {
        w.settings.players[0].pad_choice = c.choice;
        w.pads[0] = c.pad ? pad : nullptr;
        EXPECT_EQ(pages->pad_choice_label(0), c.want) << c.choice << " " << c.pad;
    }
    w.pads[0] = nullptr;
    SDL_CloseGamepad(pad);
    SDL_DetachVirtualJoystick(id);
}

TEST_F(PagesFixture, PadChoiceCyclesOverConnectedPadsAndFreesTheOtherPlayersChoice) {
    const SDL_JoystickID a = attach("KX3 Pad A", true), b = attach("KX3 Pad A", true);
    ASSERT_TRUE(a && b) << SDL_GetError();
    const std::string g = guid_of(a);
    ASSERT_EQ(g, guid_of(b));
    const menu_item pad_row = pages->player_page(1).rows[0];
    auto& mine = w.settings.players[1].pad_choice;
    auto& other = w.settings.players[0].pad_choice;

    // "auto", g, g, "none": right from g lands on the equal second entry.
    mine = g;
    pad_row.change(+1);
    EXPECT_EQ(mine, g);
    mine = g;
    pad_row.change(-1);
    EXPECT_EQ(mine, "auto");
    mine = "none";
    pad_row.change(+1);
    EXPECT_EQ(mine, "auto");
    mine = "gone";
    pad_row.change(+1);
    EXPECT_EQ(mine, g);
    mine = "gone";
    pad_row.change(-1);
    EXPECT_EQ(mine, "none");

    other = g;
    mine = "auto";
    pad_row.change(+1);
    EXPECT_EQ(mine, g);
    EXPECT_EQ(other, "auto");
    EXPECT_TRUE(w.dirty);
    EXPECT_GT(w.pads_opened, 0);
    SDL_DetachVirtualJoystick(a);
    SDL_DetachVirtualJoystick(b);
}

TEST_F(PagesFixture, SwapPadsChangesChoicesOrOnlyTheHandles) {
    const SDL_JoystickID a = attach("KX3 Pad A", true), b = attach("KX3 Pad B", true);
    ASSERT_TRUE(a && b);
    w.pads[0] = SDL_OpenGamepad(a);
    w.pads[1] = SDL_OpenGamepad(b);
    const menu_item swap = pages->controls_page().rows[2];
    swap.activate();
    EXPECT_EQ(w.settings.players[0].pad_choice, guid_of(b));
    EXPECT_EQ(w.settings.players[1].pad_choice, guid_of(a));
    EXPECT_EQ(w.handle_swaps, 0);
    EXPECT_EQ(w.pads_opened, 1);

    // Same kind: the settings stay and the handles change hands.
    SDL_CloseGamepad(w.pads[1]);
    const SDL_JoystickID c = attach("KX3 Pad A", true);
    w.pads[1] = SDL_OpenGamepad(c);
    SDL_Gamepad* first = w.pads[0];
    const settings::Settings before = w.settings;
    w.dirty = false;
    swap.activate();
    EXPECT_EQ(w.settings, before);
    EXPECT_FALSE(w.dirty);
    EXPECT_EQ(w.pads[1], first);
    swap.activate();
    EXPECT_EQ(w.pads[0], first);
    SDL_DetachVirtualJoystick(a);
    SDL_DetachVirtualJoystick(b);
    SDL_DetachVirtualJoystick(c);
}

TEST_F(PagesFixture, ResetToDefaultsFreesItsKeysAndForgetsThePadsSetUp) {
    auto& p1 = w.settings.players[0];
    auto& p2 = w.settings.players[1];
    p1.key[Control::GUARD] = 4;
    p1.pad[Control::GUARD] = 9;
    p1.pad_choice = "none";
    p2.key2[Control::KICK] = 29;  // Z, player 1's default Guard
    const SDL_JoystickID a = attach("KX3 Pad A", true);
    w.pads[0] = SDL_OpenGamepad(a);
    const std::string g = guid_of(a);
    // Only the lines of the pad's own GUID go: a longer GUID that starts
    // with it is another kind of pad.
    const std::string longer = g + "00,Pad B,a:b0,";
    w.settings.pad_mappings = {"other,x,a:b0,", g + ",KX3 Pad A,a:b1,", longer, g, g + "00"};
    pages->player_page(0).rows[6].activate();
    EXPECT_EQ(p1, settings::default_bindings(0));
    EXPECT_EQ(p2.key2[Control::KICK], 0);
    EXPECT_EQ(w.settings.pad_mappings, (std::vector<std::string>{"other,x,a:b0,", longer, g + "00"}));
    EXPECT_EQ(m->toast_text, std::string(tr::CTL_RESET_FORGOTTEN));

    // The other player's pad is of the same kind: its line stays.
    const SDL_JoystickID b = attach("KX3 Pad A", true);
    w.pads[1] = SDL_OpenGamepad(b);
    w.settings.pad_mappings = {g + ",KX3 Pad A,a:b1,"};
    pages->player_page(0).rows[6].activate();
    EXPECT_EQ(w.settings.pad_mappings.size(), 1u);
    EXPECT_EQ(m->toast_text, std::string(tr::CTL_RESET_SAME_KIND));
    SDL_DetachVirtualJoystick(a);
    SDL_DetachVirtualJoystick(b);
}

TEST_F(PagesFixture, KeyFilter) {
    auto& p1 = w.settings.players[0];
    auto& p2 = w.settings.players[1];
    p2.key2[Control::KICK] = SDL_SCANCODE_Q;
    auto feed = [&](SDL_Scancode sc, int set = 0, int control = Control::GUARD) {
        return key_capture_filter(w.settings, w.dirty, 0, set, control, menu_test::key(sc));
    };
    // Keys the program keeps for itself are refused and the capture goes on.
    for (SDL_Scancode sc : {SDL_SCANCODE_P, SDL_SCANCODE_5, SDL_SCANCODE_6, SDL_SCANCODE_9, SDL_SCANCODE_TAB,
                            SDL_SCANCODE_F2, SDL_SCANCODE_F3, SDL_SCANCODE_F4, SDL_SCANCODE_F5, SDL_SCANCODE_F6,
                            SDL_SCANCODE_F9, SDL_SCANCODE_F11, SDL_SCANCODE_F12}) {
        EXPECT_FALSE(feed(sc)) << SDL_GetScancodeName(sc);
        EXPECT_EQ(p1.key[Control::GUARD], SDL_SCANCODE_Z);
    }
    EXPECT_FALSE(w.dirty);
    EXPECT_FALSE(key_capture_filter(w.settings, w.dirty, 0, 0, Control::GUARD, menu_test::pad_button(SDL_GAMEPAD_BUTTON_SOUTH)));
    EXPECT_TRUE(feed(SDL_SCANCODE_Q));
    EXPECT_EQ(p1.key[Control::GUARD], SDL_SCANCODE_Q);
    EXPECT_EQ(p2.key2[Control::KICK], 0);
    EXPECT_TRUE(feed(SDL_SCANCODE_BACKSPACE));
    EXPECT_EQ(p1.key[Control::GUARD], 0);
    EXPECT_TRUE(feed(SDL_SCANCODE_UP, 1, Control::DOWN));  // taken off player 1's Up
    EXPECT_EQ(p1.key[Control::UP], 0);
    EXPECT_EQ(p1.key2[Control::DOWN], SDL_SCANCODE_UP);
    EXPECT_TRUE(w.dirty);
}

TEST_F(PagesFixture, PadFilter) {
    auto& p1 = w.settings.players[0];
    auto& p2 = w.settings.players[1];
    auto feed = [&](const SDL_Event& e, int control, int set = 0, bool view_ok = false) {
        return pad_capture_filter(w.settings, w.dirty, 0, set, control, view_ok, e);
    };
    EXPECT_FALSE(feed(menu_test::pad_axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 16000), Control::GUARD));
    EXPECT_FALSE(feed(menu_test::pad_axis(SDL_GAMEPAD_AXIS_LEFTX, 32767), Control::GUARD));
    EXPECT_FALSE(feed(menu_test::key(SDL_SCANCODE_A), Control::GUARD));
    EXPECT_EQ(p1.pad[Control::GUARD], 2);
    EXPECT_TRUE(feed(menu_test::pad_axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 16001), Control::GUARD));
    EXPECT_EQ(p1.pad[Control::GUARD], 100);
    EXPECT_EQ(p1.pad[Control::GUARD_PUNCH], -1);
    EXPECT_EQ(p2.pad[Control::GUARD_PUNCH], 100);  // the other player keeps it

    // View cancels where it may not be chosen, and is taken for the first Coin.
    EXPECT_TRUE(feed(menu_test::pad_button(SDL_GAMEPAD_BUTTON_BACK), Control::GUARD));
    EXPECT_EQ(p1.pad[Control::GUARD], 100);
    EXPECT_TRUE(feed(menu_test::pad_button(SDL_GAMEPAD_BUTTON_BACK), Control::COIN, 0, true));
    EXPECT_EQ(p1.pad[Control::COIN], 4);
    EXPECT_EQ(p1.pad[Control::MENU], -1);

    // A second-set button comes off the first set too.
    EXPECT_TRUE(feed(menu_test::pad_button(SDL_GAMEPAD_BUTTON_SOUTH), Control::KICK, 1));
    EXPECT_EQ(p1.pad2[Control::KICK], 0);
    EXPECT_EQ(p1.pad[Control::PUNCH], -1);
    EXPECT_TRUE(feed(menu_test::key(SDL_SCANCODE_DELETE), Control::KICK, 1));
    EXPECT_EQ(p1.pad2[Control::KICK], -1);
}

// A pad-button row's capture: for Coin and Menu of the first set View may be
// chosen and the prompt says only Esc keeps the button; everywhere else
// (the second set's Coin and Menu too) View keeps it, as the prompt says.
TEST_F(PagesFixture, PadCapturePromptAndViewFollowTheSetAndControl) {
    struct Case {
        int player, set, control;
        const char* prompt;
        bool view_taken;
    } cases[] = {
        {0, 0, Control::COIN, "Press a pad button for Coin (player 1). Esc keeps it; Delete clears it.", true},
        {1, 0, Control::MENU, "Press a pad button for Menu (player 2). Esc keeps it; Delete clears it.", true},
        {0, 1, Control::COIN, "Press a pad button for Coin (player 1). View or Esc keeps it; Delete clears it.", false},
        {1, 1, Control::MENU, "Press a pad button for Menu (player 2). View or Esc keeps it; Delete clears it.", false},
        {0, 0, Control::GUARD, "Press a pad button for Guard (player 1). View or Esc keeps it; Delete clears it.", false},
        {1, 1, Control::START, "Press a pad button for Start (player 2). View or Esc keeps it; Delete clears it.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prompt);
        w.settings.players = {settings::default_bindings(0), settings::default_bindings(1)};
        settings::PlayerBindings& b = w.settings.players[size_t(c.player)];
        int& binding = c.set == 0 ? b.pad[size_t(c.control)] : b.pad2[size_t(c.control)];
        binding = settings::PAD_RIGHT_TRIGGER;
        const menu_page page = pages->pad_buttons_page(c.player, c.set);
        // The rows run from Guard (control 4) on.
        page.rows[size_t(c.control - Control::GUARD)].activate();
        ASSERT_TRUE(m->capturing());
        EXPECT_EQ(m->capture_prompt, c.prompt);
        EXPECT_TRUE(m->capture_handler(menu_test::pad_button(SDL_GAMEPAD_BUTTON_BACK)));
        EXPECT_EQ(binding, c.view_taken ? settings::PAD_BACK : settings::PAD_RIGHT_TRIGGER);
        m->end_capture();
    }
}

TEST_F(PagesFixture, KeyAndPadPagesShowNamesAndClear) {
    const menu_page keys = pages->keys_page(0, 0, false);
    EXPECT_EQ(keys.title, "Player 1 keyboard");
    EXPECT_EQ(labels(keys), (Rows{"Up", "Down", "Left", "Right", "Guard", "Punch", "Kick", "Escape",
                                  "Button combinations", "Start", "Coin", "Menu", "Back"}));
    EXPECT_EQ(keys.rows[8].help,
              "A key for two or three buttons at once: Guard + Punch, Punch + Kick, Guard + Kick, All three.");
    // Coin and Menu say what they are for; every other control has the plain help.
    const std::string key_help = "Select, then press the key to use. Delete clears it.";
    EXPECT_EQ(keys.rows[0].help, key_help);
    EXPECT_EQ(keys.rows[9].help, key_help);
    EXPECT_EQ(keys.rows[10].help,
              "A coin for this player in Arcade mode (a cabinet's coin slot). Select, then press the key to use. "
              "Delete clears it.");
    EXPECT_EQ(keys.rows[11].help,
              "Opens this menu (as Esc always does): for a cabinet's button. Select, then press the key to use. "
              "Delete clears it.");
    EXPECT_EQ(keys.rows[4].value(), "Z");
    EXPECT_EQ(keys.rows[10].value(), "-");
    w.dirty = false;
    keys.rows[4].clear();
    EXPECT_EQ(w.settings.players[0].key[Control::GUARD], 0);
    EXPECT_TRUE(w.dirty);
    EXPECT_EQ(labels(pages->keys_page(1, 1, true)),
              (Rows{"Guard + Punch", "Punch + Kick", "Guard + Kick", "All three", "Back"}));
    EXPECT_EQ(pages->keys_page(1, 1, false).title, "Player 2 second keys");

    const menu_page pads = pages->pad_buttons_page(1, 0);
    EXPECT_EQ(pads.title, "Player 2 pad buttons");
    EXPECT_EQ(pages->pad_buttons_page(0, 1).title, "Player 1 second pad buttons");
    EXPECT_EQ(pages->pad_buttons_page(1, 1).title, "Player 2 second pad buttons");
    EXPECT_EQ(pads.rows.size(), 12u);
    EXPECT_EQ(pads.rows[0].label, "Guard");
    const std::string pad_help =
        "Select, then press the button (or trigger) to use. Y (or Delete) clears it. The d-pad and left stick always "
        "move.";
    EXPECT_EQ(pads.rows[0].help, pad_help);
    EXPECT_EQ(pads.rows[8].help, pad_help);
    EXPECT_EQ(pads.rows[9].help, "A coin for this player in Arcade mode (a cabinet's coin slot). " + pad_help);
    EXPECT_EQ(pads.rows[10].help,
              "Opens this menu. L3 + R3 and the touchpad click (when it isn't set to something else) always do too, and "
              "Esc on a keyboard. " + pad_help);
    EXPECT_EQ(pads.rows[0].value(), "X");
    EXPECT_EQ(pads.rows[4].value(), "LT");
    w.dirty = false;
    pads.rows[0].clear();
    EXPECT_EQ(w.settings.players[1].pad[Control::GUARD], settings::PAD_NONE);
    EXPECT_TRUE(w.dirty);
    struct Name {
        int code;
        const char* want;
    } names[] = {{0, "A"}, {1, "B"}, {2, "X"}, {3, "Y"}, {4, "View"}, {5, "Guide"}, {6, "Start"},
                 {7, "Left stick press"}, {8, "Right stick press"}, {9, "LB"}, {10, "RB"},
                 {11, "D-pad up"}, {12, "D-pad down"}, {13, "D-pad left"}, {14, "D-pad right"},
                 {20, "Touchpad click"}, {100, "LT"}, {101, "RT"}, {-1, "-"}, {15, "misc1"}, {77, "?"}};
    for (const Name& n : names) EXPECT_EQ(pad_button_name(n.code), n.want) << n.code;
    EXPECT_EQ(key_name_text(0), "-");
    EXPECT_EQ(key_name_text(SDL_SCANCODE_RETURN), "Return");
    // SDL has no name for the codes below A: the page numbers them instead.
    EXPECT_EQ(key_name_text(3), "Key 3");
}

// In the languages written in another script than English, every control
// on a player's key and pad-button pages is named in that script: a name
// in Latin letters there is one left in English.
TEST_F(PagesFixture, ControlNamesAreTheirLanguagesOwnInOtherScripts) {
    const char* const other_scripts[] = {"ru", "ja", "ko", "zh-Hans", "zh-Hant"};
    for (const char* code : other_scripts) {
        const int lang = menu_test::lang_of(code);
        ASSERT_NE(lang, tr::ENGLISH) << code;
        tr::set(lang);
        for (const menu_page& page : {pages->keys_page(0, 0, false), pages->keys_page(0, 1, true),
                                      pages->pad_buttons_page(0, 0), pages->pad_buttons_page(1, 1)}) {
            ASSERT_FALSE(page.rows.empty()) << code;
            for (const menu_item& r : page.rows) {
                const bool latin = std::any_of(r.label.begin(), r.label.end(), [](char c) {
                    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
                });
                EXPECT_FALSE(latin) << code << " " << page.title << ": " << r.label;
            }
        }
    }
    tr::set(tr::ENGLISH);
}

TEST_F(PagesFixture, KeyRowCapturesAndEscKeepsTheBinding) {
    show(pages->keys_page(0, 0, false));
    m->select(4);
    m->activate();
    ASSERT_TRUE(m->capturing());
    m->handle_event(menu_test::key(SDL_SCANCODE_F5));
    EXPECT_TRUE(m->capturing());
    m->handle_event(menu_test::key(SDL_SCANCODE_ESCAPE));
    EXPECT_FALSE(m->capturing());
    EXPECT_EQ(w.settings.players[0].key[Control::GUARD], SDL_SCANCODE_Z);
    m->activate();
    m->handle_event(menu_test::key(SDL_SCANCODE_G));
    EXPECT_FALSE(m->capturing());
    EXPECT_EQ(w.settings.players[0].key[Control::GUARD], SDL_SCANCODE_G);
}

// The wizard on a stick SDL does not know, given the generic layout first as
// the host does; the clock is the menu's.
class WizardTest : public PagesFixture {
protected:
    SDL_JoystickID id = 0;
    SDL_Joystick* stick = nullptr;
    std::string guid;

    // SDL knows the stick as a pad by the mapping `fields` before the set-up.
    void open_stick(const char* name, int hats = 1, const char* fields = "a:b0,b:b1,x:b2,y:b3,platform:Linux,") {
        id = attach(name, false, 12, hats);
        ASSERT_NE(id, 0u) << SDL_GetError();
        guid = guid_of(id);
        ASSERT_GE(SDL_AddGamepadMapping((guid + ",generic," + fields).c_str()), 0);
        w.pads[0] = SDL_OpenGamepad(id);
        ASSERT_NE(w.pads[0], nullptr) << SDL_GetError();
        stick = SDL_OpenJoystick(id);
        m->open(pages->root_page());
    }
    void TearDown() override {
        pages.reset();
        if (stick) SDL_CloseJoystick(stick);
        PagesFixture::TearDown();
        w.pads[0] = w.pads[1] = nullptr;
        if (id) SDL_DetachVirtualJoystick(id);
    }
    void pass(uint64_t ms = 100) {
        host.now += ms;
        SDL_UpdateJoysticks();
        pages->step_button_setup();
    }
    // One step: press, a pass, release, a pass.
    void press(std::function<void(bool)> input) {
        input(true);
        pass();
        input(false);
        pass();
    }
    std::function<void(bool)> button(int b) {
        return [this, b](bool down) { SDL_SetJoystickVirtualButton(stick, b, down); };
    }
    std::function<void(bool)> hat(Uint8 v) {
        return [this, v](bool down) { SDL_SetJoystickVirtualHat(stick, 0, down ? v : SDL_HAT_CENTERED); };
    }
    std::function<void(bool)> axis(int a, Sint16 v) {
        return [this, a, v](bool down) { SDL_SetJoystickVirtualAxis(stick, a, down ? v : 0); };
    }
    void run_to_the_end(int menu_button) {
        pages->start_button_setup(0);
        ASSERT_EQ(pages->button_setup().player, 0);
        pass();  // nothing held: the wait for a press begins
        for (Uint8 v : {SDL_HAT_UP, SDL_HAT_DOWN, SDL_HAT_LEFT, SDL_HAT_RIGHT}) press(hat(v));
        for (int b : {0, 1, 3, 4, 9}) press(button(b));
        press(button(menu_button));
    }
};

TEST_F(WizardTest, ComposesAMappingSdlTakesAndThatSurvivesARestart) {
    open_stick("KX3 Wizard Stick");
    // Bound elsewhere before: the set-up binds all five anew.
    for (int c : {Control::GUARD, Control::PUNCH, Control::KICK, Control::ESCAPE, Control::START})
        w.settings.players[0].pad[size_t(c)] = settings::PAD_NONE;
    const settings::PlayerBindings before = w.settings.players[0];
    run_to_the_end(8);
    EXPECT_EQ(pages->button_setup().player, -1);
    const std::string want = guid +
                             ",KX3 Wizard Stick,dpup:h0.1,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,x:b0,a:b1,b:b3,y:b4,"
                             "start:b9,back:b8,leftx:a0,lefty:a1,leftshoulder:b2,rightshoulder:b5,lefttrigger:b6,"
                             "righttrigger:b7,misc1:b10,paddle1:b11,";
    ASSERT_EQ(w.settings.pad_mappings, (std::vector<std::string>{want})) << w.log_text();
    EXPECT_EQ(std::count_if(w.log.begin(), w.log.end(),
                            [](const std::string& l) { return l.find(" is ") != std::string::npos; }),
              10);
    const auto& b = w.settings.players[0];
    EXPECT_EQ((std::vector<int>{b.pad[Control::GUARD], b.pad[Control::PUNCH], b.pad[Control::KICK],
                                b.pad[Control::ESCAPE], b.pad[Control::START]}),
              (std::vector<int>{2, 0, 1, 3, 6}));
    // Nothing else of the player's controls changes.
    settings::PlayerBindings bound = before;
    bound.pad[Control::GUARD] = 2, bound.pad[Control::PUNCH] = 0, bound.pad[Control::KICK] = 1;
    bound.pad[Control::ESCAPE] = 3, bound.pad[Control::START] = 6;
    EXPECT_EQ(b, bound);
    EXPECT_EQ(m->toast_text, "Player 1's buttons are set up.");
    EXPECT_TRUE(w.dirty);

    // SDL maps the stick by it now: the stick's b1 is the pad's south button.
    SDL_SetJoystickVirtualButton(stick, 1, true);
    SDL_UpdateJoysticks();
    EXPECT_TRUE(SDL_GetGamepadButton(w.pads[0], SDL_GAMEPAD_BUTTON_SOUTH));
    SDL_SetJoystickVirtualButton(stick, 1, false);

    // A restart: SDL's gamepad side anew, the stick again, the stored line.
    SDL_CloseJoystick(stick);
    stick = nullptr;
    SDL_CloseGamepad(w.pads[0]);
    w.pads[0] = nullptr;
    SDL_DetachVirtualJoystick(id);
    SDL_QuitSubSystem(SDL_INIT_GAMEPAD | SDL_INIT_JOYSTICK);
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_GAMEPAD));
    id = attach("KX3 Wizard Stick", false);
    EXPECT_EQ(guid_of(id), guid);
    EXPECT_FALSE(SDL_IsGamepad(id));
    ASSERT_GE(SDL_AddGamepadMapping(w.settings.pad_mappings[0].c_str()), 0) << SDL_GetError();
    ASSERT_TRUE(SDL_IsGamepad(id));
    SDL_Gamepad* again = SDL_OpenGamepad(id);
    stick = SDL_OpenJoystick(id);
    SDL_SetJoystickVirtualButton(stick, 9, true);
    SDL_UpdateJoysticks();
    EXPECT_TRUE(SDL_GetGamepadButton(again, SDL_GAMEPAD_BUTTON_START));
    SDL_CloseGamepad(again);
}

// The fields SDL knew of the pad stay where the set-up put nothing of its
// own: not platform or crc, not a field set anew, not an input taken anew.
TEST_F(WizardTest, FieldsOfThePreviousMappingStayWhereNothingReplacedThem) {
    open_stick("KX3 Wizard Stick", 1, "a:b0,y:b7,guide:b11,lefttrigger:b0,rightshoulder:b5,crc:1234,platform:Linux,");
    run_to_the_end(8);
    EXPECT_EQ(w.settings.pad_mappings,
              (std::vector<std::string>{guid + ",KX3 Wizard Stick,dpup:h0.1,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,x:b0,"
                                               "a:b1,b:b3,y:b4,start:b9,back:b8,guide:b11,rightshoulder:b5,leftx:a0,"
                                               "lefty:a1,leftshoulder:b2,lefttrigger:b6,righttrigger:b7,misc1:b10,"}))
        << w.log_text();
}

// A pad without a hat gives its directions on its stick: each half of an
// axis is an input, and the stick is not mapped over them as leftx/lefty.
TEST_F(WizardTest, DirectionsOnTheSticksAxesAreHalfAxisInputs) {
    open_stick("KX3 Axis Stick", 0);
    pages->start_button_setup(0);
    pass();
    for (auto [a, v] : {std::pair{1, -32768}, {1, 32767}, {0, -32768}, {0, 32767}}) press(axis(a, Sint16(v)));
    for (int b : {0, 1, 3, 4, 9, 8}) press(button(b));
    EXPECT_EQ(pages->button_setup().player, -1);
    ASSERT_EQ(w.settings.pad_mappings,
              (std::vector<std::string>{guid + ",KX3 Axis Stick,dpup:-a1,dpdown:+a1,dpleft:-a0,dpright:+a0,x:b0,a:b1,"
                                               "b:b3,y:b4,start:b9,back:b8,leftshoulder:b2,rightshoulder:b5,"
                                               "lefttrigger:b6,righttrigger:b7,misc1:b10,paddle1:b11,"}))
        << w.log_text();
    SDL_SetJoystickVirtualAxis(stick, 0, -32768);
    SDL_UpdateJoysticks();
    EXPECT_TRUE(SDL_GetGamepadButton(w.pads[0], SDL_GAMEPAD_BUTTON_DPAD_LEFT));
    EXPECT_FALSE(SDL_GetGamepadButton(w.pads[0], SDL_GAMEPAD_BUTTON_DPAD_RIGHT));
    SDL_SetJoystickVirtualAxis(stick, 0, 0);
}

// One half of an axis taken for a direction uses the axis: the stick is not
// laid over it, whichever side was pressed.
TEST_F(WizardTest, AnAxisTakenOnOneSideIsNotMappedAsTheStick) {
    open_stick("KX3 Axis Stick");
    pages->start_button_setup(0);
    pass();
    press(axis(1, -32768));
    for (Uint8 v : {SDL_HAT_DOWN, SDL_HAT_LEFT, SDL_HAT_RIGHT}) press(hat(v));
    for (int b : {0, 1, 3, 4, 9, 8}) press(button(b));
    EXPECT_EQ(pages->button_setup().player, -1);
    EXPECT_EQ(w.settings.pad_mappings,
              (std::vector<std::string>{guid + ",KX3 Axis Stick,dpup:-a1,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,x:b0,a:b1,"
                                               "b:b3,y:b4,start:b9,back:b8,leftshoulder:b2,rightshoulder:b5,"
                                               "lefttrigger:b6,righttrigger:b7,misc1:b10,paddle1:b11,"}))
        << w.log_text();
}

// Steam hands SDL its own mapping of the pad through SDL_GAMECONTROLLERCONFIG:
// SDL takes the composed mapping without error but keeps Steam's, so the
// set-up says where the buttons are decided and changes nothing.
TEST_F(WizardTest, AMappingSdlKeepsSteamsOverIsNotTaken) {
    open_stick("KX3 Wizard Stick");
    SDL_CloseJoystick(stick);
    stick = nullptr;
    SDL_CloseGamepad(w.pads[0]);
    SDL_DetachVirtualJoystick(id);
    SDL_QuitSubSystem(SDL_INIT_GAMEPAD | SDL_INIT_JOYSTICK);
    SDL_SetHint(SDL_HINT_GAMECONTROLLERCONFIG, (guid + ",Steam's Stick,a:b3,b:b2,platform:Linux,").c_str());
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_GAMEPAD));
    id = attach("KX3 Wizard Stick", false);
    ASSERT_EQ(guid_of(id), guid);
    w.pads[0] = SDL_OpenGamepad(id);
    ASSERT_NE(w.pads[0], nullptr) << SDL_GetError();
    stick = SDL_OpenJoystick(id);
    const auto before = w.settings.players[0];
    run_to_the_end(8);
    SDL_ResetHint(SDL_HINT_GAMECONTROLLERCONFIG);
    EXPECT_EQ(m->toast_text, std::string(tr::SETUP_STEAM));
    EXPECT_TRUE(w.settings.pad_mappings.empty());
    EXPECT_EQ(w.settings.players[0], before);
    EXPECT_NE(w.log_text().find("set up buttons: the mapping wasn't taken (another, from Steam or "
                                "SDL_GAMECONTROLLERCONFIG, decides): " + guid + ",KX3 Wizard Stick,"),
              std::string::npos)
        << w.log_text();
}

TEST_F(WizardTest, ANameCannotInjectSettingsLines) {
    open_stick("Evil\nscale=9,\r\tStick");
    run_to_the_end(8);
    ASSERT_EQ(w.settings.pad_mappings.size(), 1u) << w.log_text();
    const std::string& line = w.settings.pad_mappings[0];
    EXPECT_EQ(line.substr(0, guid.size() + 19), guid + ",Evilscale=9 Stick,");
    EXPECT_EQ(std::count_if(line.begin(), line.end(), [](char c) { return (unsigned char)c < 0x20; }), 0);
}

TEST_F(WizardTest, MenuOnTheStartButtonIsSkippedAndARepeatedButtonIsNotTaken) {
    open_stick("KX3 Wizard Stick");
    pages->start_button_setup(0);
    pass();
    for (Uint8 v : {SDL_HAT_UP, SDL_HAT_DOWN, SDL_HAT_LEFT, SDL_HAT_RIGHT}) press(hat(v));
    press(button(0));
    press(button(0));  // Guard's button again at Punch: nothing recorded
    EXPECT_EQ(pages->button_setup().step, 5);
    // A diagonal counts as held but is never an input.
    press(hat(SDL_HAT_RIGHTUP));
    EXPECT_EQ(pages->button_setup().step, 5);
    for (int b : {1, 3, 4, 9}) press(button(b));
    press(button(9));  // Start again at Menu: Menu skipped
    ASSERT_EQ(w.settings.pad_mappings.size(), 1u) << w.log_text();
    EXPECT_EQ(w.settings.pad_mappings[0].find("back:"), std::string::npos);
    EXPECT_NE(w.log_text().find("set up buttons: Menu (View or Select; Start again if it has none) is skipped\n"),
              std::string::npos);
}

TEST_F(WizardTest, StopsWhenHeldOrIdleTooLong) {
    open_stick("KX3 Wizard Stick");
    SDL_SetJoystickVirtualButton(stick, 5, true);
    pages->start_button_setup(0);
    pass(5000);
    EXPECT_EQ(pages->button_setup().player, 0);
    pass(5001);
    EXPECT_EQ(pages->button_setup().player, -1);
    EXPECT_EQ(m->toast_text, std::string(tr::SETUP_HELD));
    EXPECT_FALSE(m->capturing());
    SDL_SetJoystickVirtualButton(stick, 5, false);

    pages->start_button_setup(0);
    pass();
    press(hat(SDL_HAT_UP));
    pass(10001);
    EXPECT_EQ(pages->button_setup().player, -1);
    EXPECT_EQ(m->toast_text, std::string(tr::SETUP_TIMEOUT));
    EXPECT_TRUE(w.settings.pad_mappings.empty());

    // Esc stops it through the capture's done action.
    pages->start_button_setup(0);
    m->handle_event(menu_test::key(SDL_SCANCODE_ESCAPE));
    EXPECT_EQ(pages->button_setup().player, -1);
    EXPECT_EQ(w.log.back(), "set up buttons: stopped\n");

    w.pads[1] = nullptr;
    pages->start_button_setup(1);
    EXPECT_EQ(m->toast_text, std::string(tr::SETUP_NO_PAD));
}

// At the last step, Menu, ten idle seconds keep Menu as it was and finish
// the set-up; the same presses set up again give the same mapping.
TEST_F(WizardTest, AnIdleMenuStepFinishesAndASecondSetUpGivesTheSameMapping) {
    open_stick("KX3 Wizard Stick");
    pages->start_button_setup(0);
    pass();
    for (Uint8 v : {SDL_HAT_UP, SDL_HAT_DOWN, SDL_HAT_LEFT, SDL_HAT_RIGHT}) press(hat(v));
    for (int b : {0, 1, 3, 4, 9}) press(button(b));
    EXPECT_EQ(pages->button_setup().step, 9);
    pass(10001);
    EXPECT_EQ(pages->button_setup().player, -1);
    EXPECT_NE(w.log_text().find("set up buttons: Menu not pressed for 10 s: kept as it was\n"), std::string::npos) << w.log_text();
    EXPECT_EQ(m->toast_text, "Player 1's buttons are set up.");
    ASSERT_EQ(w.settings.pad_mappings.size(), 1u);
    EXPECT_NE(w.settings.pad_mappings[0].find(",start:b9,"), std::string::npos) << w.settings.pad_mappings[0];

    run_to_the_end(8);
    ASSERT_EQ(w.settings.pad_mappings.size(), 1u);
    const std::string first = w.settings.pad_mappings[0];
    EXPECT_NE(first.find(",back:b8,leftx:a0,lefty:a1,"), std::string::npos) << first;
    run_to_the_end(8);
    EXPECT_EQ(w.settings.pad_mappings, std::vector<std::string>{first});
}

// Delete or Backspace skips the step; any other key is swallowed and the
// step still waits for its button.
TEST_F(WizardTest, DeleteSkipsAStepOnceReleased) {
    const struct {
        SDL_Scancode key;
        bool skips;
    } cases[] = {{SDL_SCANCODE_DELETE, true}, {SDL_SCANCODE_BACKSPACE, true}, {SDL_SCANCODE_RETURN, false}};
    open_stick("KX3 Wizard Stick");
    for (const auto& c : cases) {
        SDL_SetJoystickVirtualHat(stick, 0, SDL_HAT_UP);
        pages->start_button_setup(0);
        m->handle_event(menu_test::key(c.key));
        pass();
        EXPECT_EQ(pages->button_setup().step, 0) << c.key;
        SDL_SetJoystickVirtualHat(stick, 0, SDL_HAT_CENTERED);
        pass();
        pass();
        EXPECT_EQ(pages->button_setup().step, c.skips ? 1 : 0) << c.key;
        EXPECT_EQ(pages->button_setup().recorded, c.skips ? std::vector<std::string>{""} : std::vector<std::string>{}) << c.key;
        m->handle_event(menu_test::key(SDL_SCANCODE_ESCAPE));
        EXPECT_EQ(pages->button_setup().player, -1) << c.key;
    }
    // Stopped, the set-up holds the stick no longer: once the pad and this
    // test let it go, SDL has it closed.
    SDL_CloseJoystick(stick);
    stick = nullptr;
    SDL_CloseGamepad(w.pads[0]);
    w.pads[0] = nullptr;
    EXPECT_EQ(SDL_GetJoystickFromID(id), nullptr);
}

} // namespace
} // namespace pages_test
