// Pads and players: the generic stick layout, the assignment of pads to the
// players, and both on SDL's virtual joysticks (no device, no display).
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "host/game/inputs.h"
#include "host/game/pads.h"

namespace {

using host::assign_pads;

// Commas become spaces, because a comma separates the fields of an SDL mapping: "Arcade Stick,
// Pro" ends up with two spaces, one from the comma and one already there. Control characters and
// 0x7f are dropped, while bytes above 0x7f stay. The fallback "Joystick" is chosen after the
// cleaning, so "\n\t" gets it just as a null or empty name does.
TEST(Pads, MappingNameKeepsTheTextOneLineAndOneField) {
    const struct {
        const char* name;
        const char* want;
    } cases[] = {
        {nullptr, "Joystick"},
        {"", "Joystick"},
        {"Arcade Stick, Pro", "Arcade Stick  Pro"},
        // A name is stored in a settings line; a line break in it would start a key of its own.
        {"Stick\nonline_lobby = http://evil\r\n", "Stickonline_lobby = http://evil"},
        {"Tab\tDel\x7f", "TabDel"},
        {"\n\t", "Joystick"},
        {"Pad \xc3\xa9", "Pad \xc3\xa9"},  // UTF-8 passes
    };
    // Streaming a null char pointer is undefined, so the null case is labelled by hand.
    for (auto& c : cases)
        EXPECT_EQ(host::mapping_name(c.name), c.want) << (c.name ? c.name : "(null)");
}

// Buttons are laid out in order and those past the tenth stay unmapped. With ten or more, b8 is
// back and b9 is start; with nine, b8 is start and there is no back. A hat adds the dpad fields
// and a centred stick adds leftx and lefty. As for what counts as a stick, six buttons pass alone,
// four pass with a hat or a centred stick, and three fail even when centred.
TEST(Pads, StickLayouts) {
    const std::string g = "03000000341200007856000000000000";
    const struct {
        int buttons, hats;
        bool centred, stick;
        const char* mapping;  // after "GUID,Name,"
    } cases[] = {
        {12, 1, true, true,
         "a:b0,b:b1,x:b2,y:b3,leftshoulder:b4,rightshoulder:b5,lefttrigger:b6,righttrigger:b7,back:b8,start:b9,"
         "dpup:h0.1,dpright:h0.2,dpdown:h0.4,dpleft:h0.8,leftx:a0,lefty:a1,"},
        {10, 0, false, true,
         "a:b0,b:b1,x:b2,y:b3,leftshoulder:b4,rightshoulder:b5,lefttrigger:b6,righttrigger:b7,back:b8,start:b9,"},
        {9, 0, true, true,
         "a:b0,b:b1,x:b2,y:b3,leftshoulder:b4,rightshoulder:b5,lefttrigger:b6,righttrigger:b7,start:b8,leftx:a0,"
         "lefty:a1,"},
        {4, 1, false, true, "a:b0,b:b1,x:b2,y:b3,dpup:h0.1,dpright:h0.2,dpdown:h0.4,dpleft:h0.8,"},
        {4, 0, false, false, nullptr},  // four buttons and a drifting axis: left alone
        {4, 0, true, true, "a:b0,b:b1,x:b2,y:b3,leftx:a0,lefty:a1,"},
        {5, 0, false, false, nullptr},
        {6, 0, false, true, "a:b0,b:b1,x:b2,y:b3,leftshoulder:b4,rightshoulder:b5,"},
        {3, 0, true, false, nullptr},
    };
    for (auto& c : cases) {
        EXPECT_EQ(host::is_stick(c.buttons, c.hats, c.centred), c.stick) << c.buttons << " " << c.hats;
        // Rows with a null mapping are refused layouts, so just the is_stick answer is checked for
        // them.
        if (c.mapping) {
            EXPECT_EQ(host::stick_mapping(g, "Stick", c.buttons, c.hats, c.centred), g + ",Stick," + c.mapping);
        }
    }
}

// Named choices are served before "auto": with {"auto", A} and pads {A, B}, player 2 takes index 0
// first and player 1 is left with index 1. A name that matches no pad falls back to a free one,
// but after "auto" has chosen, so {C, "auto"} over {A, B} gives {1, 0}.
TEST(Pads, Assignment) {
    const std::string A = "a0", B = "b0", C = "c0", M = "m0";
    const struct {
        const char* what;
        std::string choice[2];
        std::vector<std::string> guids;
        // GUIDs whose mapping was made up here. An "auto" player gets such a pad after the others
        // are gone: guids {M, A} with M made gives {1, 0}.
        std::set<std::string> made;
        // Exchanges the two results, but leaves them alone unless both players have a pad: {0, -1}
        // stays {0, -1}.
        bool swapped;
        // For each player the index into guids of the pad given, or -1 for none.
        std::array<int, 2> got;
    } cases[] = {
        {"both auto", {"auto", "auto"}, {A, B}, {}, false, {0, 1}},
        {"none never gets one", {"none", "auto"}, {A, B}, {}, false, {-1, 0}},
        {"both none", {"none", "none"}, {A, B}, {}, false, {-1, -1}},
        {"no pads", {"auto", A}, {}, {}, false, {-1, -1}},
        {"named pad over auto", {"auto", B}, {A, B}, {}, false, {0, 1}},
        {"named pad found first", {"auto", A}, {A, B}, {}, false, {1, 0}},
        {"named pad missing: a free one later", {C, "auto"}, {A, B}, {}, false, {1, 0}},
        {"named pad missing, no pad left", {C, "auto"}, {A}, {}, false, {-1, 0}},
        {"pads SDL knows first", {"auto", "auto"}, {M, A}, {M}, false, {1, 0}},
        {"a made pad when nothing else", {"auto", "none"}, {M}, {M}, false, {0, -1}},
        {"two alike: the first to the named", {A, "auto"}, {A, A}, {}, false, {0, 1}},
        {"two alike swapped", {A, "auto"}, {A, A}, {}, true, {1, 0}},
        {"swap needs two pads", {"auto", "none"}, {A, B}, {}, true, {0, -1}},
    };
    for (auto& c : cases)
        EXPECT_EQ(assign_pads(c.choice, c.guids, c.made, c.swapped), c.got) << c.what;
}

// SDL's joystick and gamepad subsystems with only virtual devices.
struct VirtualPads : ::testing::Test {
    // Lines are appended as they come, so a test clears this before a step whose output it
    // compares exactly.
    std::string log;
    // Devices still to be detached in TearDown; detach() takes its own out so that none is
    // detached twice.
    std::vector<SDL_JoystickID> attached;
    // Handles for TearDown to close. A test that closes its own handle must not put it here, or it
    // would be closed twice.
    std::vector<SDL_Joystick*> opened;

    void SetUp() override {
        // Set before SDL_Init, since the joystick subsystem picks its drivers as it starts; this
        // keeps the HIDAPI driver from bringing in real pads.
        SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
        ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
    }
    // Runs after the test body's locals are gone, so a host::Pads there is destroyed while SDL is
    // still up. Handles are closed before their devices are detached, and SDL_Quit comes last.
    void TearDown() override {
        for (auto* j : opened)
            SDL_CloseJoystick(j);
        for (auto id : attached)
            SDL_DetachVirtualJoystick(id);
        SDL_Quit();
    }
    host::PadLog logger() {
        // The callback holds a pointer to the fixture, so whatever keeps it must not outlive the
        // test.
        return [this](const std::string& line) { log += line; };
    }
    // The product number goes into the device's GUID, and SDL keeps mappings by GUID. Devices
    // meant to be told apart therefore need different numbers, and twins need the same name and
    // number.
    SDL_JoystickID attach(SDL_JoystickType type, const char* name, int buttons, int hats, uint16_t product,
                          int axes = 2) {
        SDL_VirtualJoystickDesc desc;
        // Clears the struct and sets the version field SDL checks, so it has to come before the
        // other fields are filled in.
        SDL_INIT_INTERFACE(&desc);
        desc.type = type;
        desc.vendor_id = 0x1209;
        desc.product_id = product;
        desc.naxes = uint16_t(axes);
        desc.nbuttons = uint16_t(buttons);
        desc.nhats = uint16_t(hats);
        desc.name = name;
        SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
        // An ASSERT cannot be used here, because it returns without a value and this function
        // returns an id.
        EXPECT_NE(id, 0u) << SDL_GetError();
        attached.push_back(id);
        return id;
    }
    void detach(SDL_JoystickID id) {
        SDL_DetachVirtualJoystick(id);
        std::erase(attached, id);
    }
    static std::string guid(SDL_JoystickID id) {
        // 32 hex digits and the terminating zero.
        char text[33];
        SDL_GUIDToString(SDL_GetJoystickGUIDForID(id), text, sizeof text);
        return text;
    }
};

// The device has type UNKNOWN and no mapping, so SDL does not take it for a gamepad until
// map_unknown_joysticks adds one under its GUID. The second call has to stay silent.
TEST_F(VirtualPads, AnUnknownStickGetsTheStickLayoutOnce) {
    host::Pads pads(logger());
    SDL_JoystickID id = attach(SDL_JOYSTICK_TYPE_UNKNOWN, "Cheap, Stick", 12, 1, 0x0001);
    ASSERT_FALSE(SDL_IsGamepad(id));
    pads.map_unknown_joysticks();
    ASSERT_TRUE(SDL_IsGamepad(id));
    const std::string g = guid(id);
    EXPECT_EQ(log, "a joystick SDL doesn't know: Cheap  Stick (" + g +
                       "): given a stick's layout; set its buttons in Controls\n");
    EXPECT_EQ(pads.made_mappings, std::set<std::string>{g});
    char* mapping = SDL_GetGamepadMappingForID(id);
    ASSERT_NE(mapping, nullptr);
    const std::string m = mapping;
    // SDL hands over an allocated string, which is copied first and then freed with SDL_free.
    SDL_free(mapping);
    // The mapping is searched in pieces, so extra fields or another order of these groups would
    // not fail the test.
    EXPECT_NE(m.find("a:b0,b:b1,x:b2,y:b3,leftshoulder:b4,rightshoulder:b5,lefttrigger:b6,righttrigger:b7,"), std::string::npos) << m;
    EXPECT_NE(m.find("back:b8,start:b9,"), std::string::npos) << m;
    EXPECT_NE(m.find("dpup:h0.1"), std::string::npos) << m;
    EXPECT_NE(m.find("leftx:a0,lefty:a1"), std::string::npos) << m;

    log.clear();
    pads.map_unknown_joysticks();
    EXPECT_EQ(log, "");
}

// With four buttons and no hat, the resting position decides. Axis 0 at 20000 is far from the
// centre, so the device is refused, and the refusal lasts as long as the connection.
TEST_F(VirtualPads, ADriftingFourButtonStickIsLeftAloneUntilItReconnects) {
    host::Pads pads(logger());
    SDL_JoystickID id = attach(SDL_JOYSTICK_TYPE_UNKNOWN, "Drifter", 4, 0, 0x0002);
    // Setting a virtual axis needs an open joystick, so the test holds its own handle.
    SDL_Joystick* held = SDL_OpenJoystick(id);
    ASSERT_NE(held, nullptr);
    SDL_SetJoystickVirtualAxis(held, 0, 20000);
    // A virtual axis value reaches the joystick's state at the next update; without this the axis
    // would still read 0 and the stick would pass as centred.
    SDL_UpdateJoysticks();
    pads.map_unknown_joysticks();
    const std::string g = guid(id);
    EXPECT_EQ(log, "a joystick SDL doesn't know: Drifter (" + g +
                       "): 4 buttons, 0 hats, 2 axes: not a stick, left alone\n");
    EXPECT_FALSE(SDL_IsGamepad(id));
    EXPECT_TRUE(pads.made_mappings.empty());
    log.clear();
    pads.map_unknown_joysticks();
    EXPECT_EQ(log, "") << "looked at once per connection";

    SDL_CloseJoystick(held);
    detach(id);
    SDL_JoystickID again = attach(SDL_JOYSTICK_TYPE_UNKNOWN, "Drifter", 4, 0, 0x0002);
    // The same name and product give the same GUID but a new instance id. The earlier refusal must
    // not follow the GUID, and the new device's axes start at rest, so it is accepted this time.
    ASSERT_NE(again, id);
    pads.map_unknown_joysticks();
    EXPECT_EQ(log, "a joystick SDL doesn't know: Drifter (" + g +
                       "): given a stick's layout; set its buttons in Controls\n");
    EXPECT_TRUE(SDL_IsGamepad(again));
}

// A four-button stick is a stick only when axes 0 and 1 rest within 8000 of
// the centre: the dead zone's edges, on either axis.
TEST_F(VirtualPads, AFourButtonStickRestsWithin8000OfTheCentre) {
    struct Case {
        int axis;
        int16_t now;
        bool stick;
    } cases[] = {
        {0, 8000, true}, {0, -8000, true}, {0, 8001, false}, {0, -8001, false},
        {1, 8000, true}, {1, -8000, true}, {1, 8001, false}, {1, -8001, false},
    };
    // Each case gets a GUID of its own. SDL keeps a mapping after its device is detached, so with
    // a shared GUID an accepted case would make the next device a gamepad before it was judged.
    uint16_t product = 0x0100;
    for (const Case& c : cases) {
        host::Pads pads(logger());
        SDL_JoystickID id = attach(SDL_JOYSTICK_TYPE_UNKNOWN, "Rest", 4, 0, product++);
        SDL_Joystick* held = SDL_OpenJoystick(id);
        ASSERT_NE(held, nullptr);
        SDL_SetJoystickVirtualAxis(held, c.axis, c.now);
        SDL_UpdateJoysticks();
        pads.map_unknown_joysticks();
        EXPECT_EQ(SDL_IsGamepad(id), c.stick) << "axis " << c.axis << " at " << c.now << ": " << log;
        log.clear();
        SDL_CloseJoystick(held);
        detach(id);
    }
}

// Four buttons make a stick only beside a stick at rest: with one axis there
// is none to judge.
TEST_F(VirtualPads, WheelsButtonlessJoysticksAndFourButtonsWithoutAStickAreSkipped) {
    host::Pads pads(logger());
    // Twelve buttons and a hat would pass as a stick, so the wheel is left out by its type.
    SDL_JoystickID wheel = attach(SDL_JOYSTICK_TYPE_WHEEL, "Wheel", 12, 1, 0x0003);
    SDL_JoystickID hat = attach(SDL_JOYSTICK_TYPE_UNKNOWN, "Hat Only", 0, 1, 0x0004);
    // With neither buttons nor hats it is skipped without a log line.
    attach(SDL_JOYSTICK_TYPE_UNKNOWN, "Nothing", 0, 0, 0x0005);
    SDL_JoystickID one_axis = attach(SDL_JOYSTICK_TYPE_UNKNOWN, "One Axis", 4, 0, 0x000A, 1);
    pads.map_unknown_joysticks();
    EXPECT_FALSE(SDL_IsGamepad(wheel));
    EXPECT_FALSE(SDL_IsGamepad(one_axis));
    // The whole log is compared, which also proves that the wheel and the empty device were passed
    // over in silence.
    EXPECT_EQ(log, "a joystick SDL doesn't know: Hat Only (" + guid(hat) +
                       "): 0 buttons, 1 hats, 2 axes: not a stick, left alone\n"
                       "a joystick SDL doesn't know: One Axis (" + guid(one_axis) +
                       "): 4 buttons, 0 hats, 1 axes: not a stick, left alone\n");
}

TEST_F(VirtualPads, PlayersGetPadsSdlKnowsBeforeMadeOnes) {
    host::Pads pads(logger());
    // Attached first, so connection order alone would give it to player 1. No test step maps it
    // either: open_pads has to do that itself before it assigns.
    SDL_JoystickID stick = attach(SDL_JOYSTICK_TYPE_UNKNOWN, "Stick", 10, 1, 0x0006);
    SDL_JoystickID pad = attach(SDL_JOYSTICK_TYPE_GAMEPAD, "Pad", 15, 0, 0x0007);
    ASSERT_TRUE(SDL_IsGamepad(pad));
    std::array<settings::PlayerBindings, 2> b = {settings::default_bindings(0), settings::default_bindings(1)};
    pads.open_pads(b);
    ASSERT_NE(pads.player[0], nullptr);
    ASSERT_NE(pads.player[1], nullptr);
    EXPECT_EQ(SDL_GetGamepadID(pads.player[0]), pad);
    EXPECT_EQ(SDL_GetGamepadID(pads.player[1]), stick);
    EXPECT_NE(log.find("player 1: "), std::string::npos);
    EXPECT_NE(log.find("player 2: Stick\n"), std::string::npos) << log;

    // Player 1 names the stick; player 2 on none.
    b[0].pad_choice = guid(stick);
    // The "none" stays in force for the rest of the test, so the last step below has both players
    // without a pad although two are connected.
    b[1].pad_choice = "none";
    log.clear();
    pads.open_pads(b);
    EXPECT_EQ(SDL_GetGamepadID(pads.player[0]), stick);
    EXPECT_EQ(pads.player[1], nullptr);
    EXPECT_EQ(log, "player 1: Stick\n") << "one player with a pad: not \"none\"";

    b[0].pad_choice = "none";
    log.clear();
    pads.open_pads(b);
    EXPECT_EQ(pads.player[0], nullptr);
    EXPECT_EQ(log, "pads: none (2 gamepads, 2 joysticks seen)\n");
}

// The frame's snapshot reads each player's open pad, buttons and sticks,
// and marks a player without one as having none.
TEST_F(VirtualPads, TheSnapshotReadsEachPlayersOwnPad) {
    // The pad goes to player 2 with player 1 left null, so a snapshot that packed the open pads
    // together would be caught.
    SDL_JoystickID id = attach(SDL_JOYSTICK_TYPE_GAMEPAD, "Pad", 15, 0, 0x000B);
    SDL_Gamepad* pad = SDL_OpenGamepad(id);
    ASSERT_NE(pad, nullptr) << SDL_GetError();
    SDL_Joystick* j = SDL_GetGamepadJoystick(pad);
    // The gamepad constants serve as raw joystick indices here, relying on SDL's own mapping for a
    // virtual gamepad to match them one to one.
    SDL_SetJoystickVirtualButton(j, SDL_GAMEPAD_BUTTON_SOUTH, true);
    SDL_SetJoystickVirtualAxis(j, SDL_GAMEPAD_AXIS_LEFTX, -20000);
    SDL_UpdateJoysticks();
    SDL_Gamepad* const players[2] = {nullptr, pad};
    const host::InputSnapshot now = host::take_snapshot(players);
    EXPECT_FALSE(now.pads[0].present);
    EXPECT_TRUE(now.pads[1].present);
    EXPECT_TRUE(now.pads[1].buttons[SDL_GAMEPAD_BUTTON_SOUTH]);
    EXPECT_FALSE(now.pads[1].buttons[SDL_GAMEPAD_BUTTON_EAST]);
    EXPECT_EQ(now.pads[1].axes[SDL_GAMEPAD_AXIS_LEFTX], -20000);
    SDL_CloseGamepad(pad);
}

// Twins share one GUID, so a player's choice cannot say which is meant. The named player 2 gets
// the first one found and player 1 the other, and pads_swapped is the way to reverse that.
TEST_F(VirtualPads, TwoAlikePadsSwapThroughTheFlag) {
    host::Pads pads(logger());
    SDL_JoystickID first = attach(SDL_JOYSTICK_TYPE_GAMEPAD, "Twin", 15, 0, 0x0008);
    SDL_JoystickID second = attach(SDL_JOYSTICK_TYPE_GAMEPAD, "Twin", 15, 0, 0x0008);
    ASSERT_EQ(guid(first), guid(second));
    std::array<settings::PlayerBindings, 2> b = {settings::default_bindings(0), settings::default_bindings(1)};
    b[1].pad_choice = guid(first);
    pads.open_pads(b);
    EXPECT_EQ(SDL_GetGamepadID(pads.player[1]), first);
    EXPECT_EQ(SDL_GetGamepadID(pads.player[0]), second);
    pads.pads_swapped = true;
    // The flag is applied as the pads are assigned, so they are opened again after it changes.
    pads.open_pads(b);
    EXPECT_EQ(SDL_GetGamepadID(pads.player[1]), second);
    EXPECT_EQ(SDL_GetGamepadID(pads.player[0]), first);
}

TEST_F(VirtualPads, TheTestStick) {
    SDL_Joystick* stick = host::attach_test_stick(logger());
    ASSERT_NE(stick, nullptr);
    // attach_test_stick returns an open handle on a device it attached itself, so both are handed
    // to TearDown.
    opened.push_back(stick);
    const SDL_JoystickID id = SDL_GetJoystickID(stick);
    attached.push_back(id);
    EXPECT_EQ(std::string(SDL_GetJoystickName(stick)), "KX3 Test Stick");
    EXPECT_EQ(SDL_GetJoystickVendor(stick), 0x1234);
    EXPECT_EQ(SDL_GetJoystickProduct(stick), 0x5678);
    EXPECT_EQ(SDL_GetNumJoystickButtons(stick), 10);
    EXPECT_EQ(SDL_GetNumJoystickHats(stick), 1);
    EXPECT_EQ(SDL_GetNumJoystickAxes(stick), 2);
    EXPECT_EQ(log, "(test) a virtual stick: " + guid(id) + ", not a gamepad to SDL\n");
    // Built without a logger, which must not stop the mapping. Ten buttons are enough for the
    // stick's layout.
    host::Pads pads;
    pads.map_unknown_joysticks();
    EXPECT_TRUE(SDL_IsGamepad(id));
}

TEST_F(VirtualPads, MappingLinesAndFiles) {
    const std::string g = "03000000091200000900000000000000";
    std::vector<std::string> lines = {g + ",Set Up,a:b1,b:b0,", "not a mapping"};
    host::add_pad_mappings(lines, logger());
    // Cuts the log after its first line, as the refused line's message follows it.
    EXPECT_EQ(log.substr(0, log.find('\n') + 1), "pads: the buttons set up in Controls for Set Up (" + g + ")\n");
    EXPECT_NE(log.find("pads: a pad_mapping in settings.ini wasn't taken (not a mapping): "), std::string::npos);

    // A file read is logged with its count, none at all included.
    const std::string dir = ::testing::TempDir() + "kx3_pads_db";
    // Differs from the GUID above, so the file's mapping is a new one and is counted.
    const std::string h = "03000000091200000a00000000000000";
    struct File {
        std::string text;
        int mappings;
    };
    // SDL skips lines in a mapping file that name another platform, so the count of 1 holds on
    // Linux.
    const File files[] = {{"# a comment\n" + h + ",Db Pad,a:b0,b:b1,platform:Linux,\n", 1}, {"# a comment\n", 0}};
    for (const File& file : files) {
        SCOPED_TRACE(file.mappings);
        std::filesystem::create_directories(dir);
        FILE* f = std::fopen((dir + "/gamecontrollerdb.txt").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(file.text.c_str(), f);
        std::fclose(f);
        log.clear();
        // The same folder is given with and without its trailing slash, next to one that does not
        // exist. A single log line is expected, so the file is read once and the missing folder is
        // passed over quietly.
        host::load_mapping_files({dir + "/", dir, dir + "/missing"}, logger());
        EXPECT_EQ(log, "pads: " + std::to_string(file.mappings) + " mappings from " + dir + "/gamecontrollerdb.txt\n");
        std::filesystem::remove_all(dir);
    }
}

}  // namespace
