// The typed fields, the on-screen keyboard and the forms built on them (your
// name, enter code, play and join by address, More, the online settings),
// driven through their rows and key handlers against a real controller on a
// blank board and a real menu stack.
#include "forms_fixture.h"
#include "menu_pages.h"
#include "support/strict.h"

namespace {

using namespace forms_fixture;
using online_menu::form::Entry;

TEST(OnlineForms, KeyboardLayouts)
{
    tr::set(tr::ENGLISH);
    struct Case {
        const std::string* keys;
        size_t per_row;
        bool ok;
        std::vector<std::string> rows;  // each row's labels, blank-joined
    };
    const Case cases[] = {
        {&online_menu::name_keys, 14, true,
         {"A B C D E F G H I J K L M N", "O P Q R S T U V W X Y Z ! .", "0 1 2 3 4 5 6 7 8 9 - DELETE OK"}},
        {&online_menu::code_alphabet, 11, false,
         {"A B C D E F G H J K M", "N P Q R S T U V W X Y", "Z 2 3 4 5 6 7 8 9 DELETE"}},
        // 40 + 1 + 1 fills three rows exactly: DELETE and OK get a fourth.
        {&online_menu::room_name_keys, 14, true,
         {"A B C D E F G H I J K L M N", "O P Q R S T U V W X Y Z ! .", "0 1 2 3 4 5 6 7 8 9 - '", "DELETE OK"}},
        // The third row has room, yet DELETE and OK go to a last row.
        {&online_menu::address_keys, 14, true,
         {"0 1 2 3 4 5 6 7 8 9 . : A B", "C D E F G H I J K L M N O P", "Q R S T U V W X Y Z - [ ]", "DELETE OK"}},
    };
    for (const Case& c : cases) {
        const std::string rml = online_menu::keyboard_rml(*c.keys, c.per_row, 0, c.ok, "name");
        std::vector<std::string> got;
        for (const auto& r : kb_rows(rml)) {
            std::string line;
            for (const auto& l : r)
                line += (line.empty() ? "" : " ") + l;
            got.push_back(line);
        }
        EXPECT_EQ(got, c.rows) << *c.keys;
    }
    // Each key carries its row's markup; DELETE and OK follow the keys.
    const std::string rml = online_menu::keyboard_rml(online_menu::code_alphabet, 11, 31, false, "code");
    EXPECT_EQ(rml.rfind("<div class=\"kb code\"><div class=\"kbrow\"><div class=\"row k\" id=\"r0\">A</div>", 0), 0u);
    EXPECT_NE(rml.find("<div class=\"row k wide selected\" id=\"r31\">DELETE</div></div></div>"), std::string::npos);
    EXPECT_NE(online_menu::keyboard_rml(online_menu::name_keys, 14, 2, true, "name")
                  .find("<div class=\"row k selected\" id=\"r2\">C</div>"),
              std::string::npos);
    EXPECT_NE(online_menu::keyboard_rml(online_menu::name_keys, 14, 0, true, "name")
                  .find("<div class=\"row k ok\" id=\"r40\">OK</div>"),
              std::string::npos);
}

TEST(OnlineForms, TypingKeepsTheFieldsAlphabetAndLimitInCharacters)
{
    struct Case {
        const char* start;
        const std::string* alphabet;
        size_t limit;
        const char* typed;
        const char* expect;
        bool added;
    };
    const Case cases[] = {
        {"", &online_menu::name_alphabet, 10, "ab", "AB", true},
        {"", &online_menu::name_alphabet, 10, "? x", "? X", true},
        // A pasted code with its dash and an unusable 1: the letters only.
        {"", &online_menu::code_alphabet, 6, "abc-1de", "ABCDE", true},
        {"", &online_menu::code_alphabet, 6, "ABCDEFGHJ", "ABCDEF", true},
        {"", &online_menu::code_alphabet, 6, "ILO01 ", "", false},
        {"ABCDEFGHIJ", &online_menu::name_alphabet, 10, "K", "ABCDEFGHIJ", false},
        // Characters outside ASCII are taken or dropped whole, never in part.
        {"", &online_menu::name_alphabet, 10, "\xC3\xA9" "A\xE6\x97\xA5", "A", true},
        {"", &online_menu::name_alphabet, 10, "\xD0\x96\xD0\xB0", "", false},
        // Full-width letters, digits and the ideographic space of an East
        // Asian input method count as their plain forms.
        {"", &online_menu::name_alphabet, 10, "\xEF\xBC\xA1\xEF\xBD\x82\xE3\x80\x80\xEF\xBC\x97", "AB 7", true},
        // A broken sequence costs its lead byte only.
        {"", &online_menu::name_alphabet, 10, "\xC3Z\xF0\x9F", "Z", true},
        // A four-byte sequence ends at its fourth byte: a stray continuation
        // byte after it is dropped on its own, not read as a fifth.
        {"", &online_menu::name_alphabet, 10, "\xF0\x80\x8F\xBC\xA1" "B", "B", true},
        {"", &online_menu::address_keys, 64, "den-pc:7701", "DEN-PC:7701", true},
        {"", &online_menu::address_keys, 64, "a b/c", "ABC", true},
    };
    for (const Case& c : cases) {
        Entry e{c.start, "old problem"};
        EXPECT_EQ(online_menu::form::type_into(e, *c.alphabet, c.limit, c.typed), c.added) << c.typed;
        EXPECT_EQ(e.text, c.expect) << c.typed;
        EXPECT_EQ(e.problem, c.added ? "" : "old problem") << c.typed;
    }
}

// The shared key handler: what each event does to a field holding "AB" with
// a problem shown, and which of OK / back / typed it calls.
TEST(OnlineForms, KeyHandlerEventTable)
{
    struct Case {
        const char* what;
        SDL_Event ev;
        bool started;  // the key press left pad mode and started text input
        bool handled;
        const char* text;
        bool problem_kept;
        int ok, back, typed;
    };
    const Case cases[] = {
        {"backspace", key(SDL_SCANCODE_BACKSPACE), false, true, "A", false, 0, 0, 0},
        {"backspace repeat", key(SDL_SCANCODE_BACKSPACE, 0, 0, true), false, true, "A", false, 0, 0, 0},
        {"return repeat", key(SDL_SCANCODE_RETURN, 0, 0, true), false, true, "AB", true, 0, 0, 0},
        {"return", key(SDL_SCANCODE_RETURN), false, true, "AB", true, 1, 0, 0},
        {"keypad enter", key(SDL_SCANCODE_KP_ENTER), false, true, "AB", true, 1, 0, 0},
        {"esc", key(SDL_SCANCODE_ESCAPE), false, true, "AB", true, 0, 1, 0},
        {"v alone", key(SDL_SCANCODE_V, 'v'), false, true, "AB", true, 0, 0, 0},
        {"first key after the pad", key(SDL_SCANCODE_C, 'c'), true, true, "ABC", false, 0, 0, 1},
        {"first key, shifted", key(SDL_SCANCODE_C, 'c', SDL_KMOD_LSHIFT), true, true, "AB", true, 0, 0, 0},
        {"first key, not in the alphabet", key(SDL_SCANCODE_SLASH, '/'), true, true, "AB", true, 0, 0, 0},
        {"space", key(SDL_SCANCODE_SPACE, ' '), false, true, "AB", true, 0, 0, 0},
        {"ctrl+a goes on", key(SDL_SCANCODE_A, 'a', SDL_KMOD_LCTRL), false, false, "AB", true, 0, 0, 0},
        {"arrow goes on", key(SDL_SCANCODE_LEFT, SDLK_LEFT), false, false, "AB", true, 0, 0, 0},
        {"delete goes on", key(SDL_SCANCODE_DELETE, SDLK_DELETE), false, false, "AB", true, 0, 0, 0},
        {"pad east", button(SDL_GAMEPAD_BUTTON_EAST), false, true, "AB", true, 0, 1, 0},
        {"pad west", button(SDL_GAMEPAD_BUTTON_WEST), false, true, "A", false, 0, 0, 0},
        {"pad start", button(SDL_GAMEPAD_BUTTON_START), false, true, "AB", true, 1, 0, 0},
        {"pad south goes on", button(SDL_GAMEPAD_BUTTON_SOUTH), false, false, "AB", true, 0, 0, 0},
        {"pad back goes on", button(SDL_GAMEPAD_BUTTON_BACK), false, false, "AB", true, 0, 0, 0},
        {"text", text("c"), false, true, "ABC", false, 0, 0, 1},
        {"text refused", text("1"), false, true, "AB", true, 0, 0, 0},
        {"text absent", text(nullptr), false, true, "AB", true, 0, 0, 0},
    };
    for (const Case& c : cases) {
        game_menu menu;
        menu.text_started = c.started;
        Entry e{"AB", "shown"};
        int ok = 0, back = 0, typed = 0;
        const bool handled = online_menu::form::entry_event(
            menu, e, online_menu::code_alphabet, 6, c.ev, [&] { ++ok; }, [&] { ++back; }, [&] { ++typed; });
        EXPECT_EQ(handled, c.handled) << c.what;
        EXPECT_EQ(e.text, c.text) << c.what;
        EXPECT_EQ(e.problem, c.problem_kept ? "shown" : "") << c.what;
        EXPECT_EQ(ok, c.ok) << c.what;
        EXPECT_EQ(back, c.back) << c.what;
        EXPECT_EQ(typed, c.typed) << c.what;
    }
}

TEST(OnlineForms, PasteTypesTheClipboardAndAlwaysCallsTyped)
{
    Clipboard clip;
    KX_NEED(clip.ok, "no SDL video: " << SDL_GetError());
    const SDL_Event pastes[] = {key(SDL_SCANCODE_V, 'v', SDL_KMOD_LCTRL), key(SDL_SCANCODE_V, 'v', SDL_KMOD_RGUI),
                                key(SDL_SCANCODE_V, 'v', SDL_KMOD_LCTRL | SDL_KMOD_LSHIFT),
                                button(SDL_GAMEPAD_BUTTON_NORTH)};
    for (const SDL_Event& ev : pastes) {
        game_menu menu;
        clip.set("abc-def");
        Entry e;
        int typed = 0;
        EXPECT_TRUE(online_menu::form::entry_event(menu, e, online_menu::code_alphabet, 6, ev, [] {}, [] {},
                                                   [&] { ++typed; }));
        EXPECT_EQ(e.text, "ABCDEF");
        // A full field takes nothing more, and `typed` still runs.
        EXPECT_TRUE(online_menu::form::entry_event(menu, e, online_menu::code_alphabet, 6, ev, [] {}, [] {},
                                                   [&] { ++typed; }));
        EXPECT_EQ(e.text, "ABCDEF");
        EXPECT_EQ(typed, 2);
    }
}

TEST(OnlineForms, NamePage)
{
    Fixture f;
    f.settings.name = "BOB";
    f.push(online_menu::more_page(f.online, f.settings, f.menu, f.save()));
    f.push(online_menu::name_page(f.settings, f.menu, f.save(), nullptr));
    EXPECT_EQ(f.top().rows.size(), 41u);
    EXPECT_EQ(f.top().selected, 0);
    EXPECT_TRUE(f.top().text_input);
    const std::string boxes = f.screen(false);
    EXPECT_NE(boxes.find("<div class=\"box nm set\">B</div><div class=\"box nm set\">O</div>"
                         "<div class=\"box nm set\">B</div><div class=\"box nm on\"><div class=\"caret\"></div></div>"),
              std::string::npos);
    EXPECT_NE(boxes.find("<div class=\"typed\"><div>Just type it</div>"), std::string::npos);
    EXPECT_EQ(boxes.find("class=\"kb"), std::string::npos);
    EXPECT_NE(boxes.find("<div class=\"key\">Enter</div><div>save</div>"), std::string::npos);
    const std::string pad = f.screen(true);
    EXPECT_NE(pad.find("<div class=\"kb name\">"), std::string::npos);
    EXPECT_NE(pad.find("<div class=\"key\">Start</div><div>save</div>"), std::string::npos);
    EXPECT_EQ(pad.find("Enter"), std::string::npos);

    // Blanks only: refused with the problem; the on-screen DELETE keeps it,
    // a typed letter clears it.
    f.send(key(SDL_SCANCODE_BACKSPACE));
    f.send(key(SDL_SCANCODE_BACKSPACE));
    f.send(key(SDL_SCANCODE_BACKSPACE));
    f.send(text("  "));
    f.send(key(SDL_SCANCODE_RETURN));
    EXPECT_NE(f.screen(false).find("<div class=\"problem\">Your name needs a letter or a number.</div>"),
              std::string::npos);
    f.activate(39);  // DELETE
    EXPECT_NE(f.screen(false).find("class=\"problem\""), std::string::npos);
    f.activate(25);  // the key Z
    EXPECT_EQ(f.screen(false).find("class=\"problem\""), std::string::npos);
    EXPECT_EQ(f.saves, 0);
    EXPECT_EQ(f.settings.name, "BOB");

    // Esc leaves without saving.
    f.send(key(SDL_SCANCODE_ESCAPE));
    EXPECT_EQ(f.titles(), (std::vector<std::string>{"More"}));
    EXPECT_EQ(f.settings.name, "BOB");
    EXPECT_EQ(f.saves, 0);
}

TEST(OnlineForms, NameSavedTrimmedThenTheContinuationRunsOnThePageBelow)
{
    Fixture f;
    f.settings.name.clear();
    f.push(online_menu::more_page(f.online, f.settings, f.menu, f.save()));
    std::vector<std::string> seen;
    online_menu::ensure_name_then(f.settings, f.menu, f.save(), [&] { seen = f.titles(); });
    ASSERT_EQ(f.titles(), (std::vector<std::string>{"More", "Your name"}));
    EXPECT_TRUE(seen.empty());
    f.send(text(" ab "));
    f.activate(40);  // OK
    EXPECT_EQ(f.settings.name, "AB");
    EXPECT_EQ(f.saves, 1);
    EXPECT_EQ(seen, (std::vector<std::string>{"More"}));

    // Pad East leaves without the continuation.
    f.settings.name.clear();
    seen.clear();
    online_menu::ensure_name_then(f.settings, f.menu, f.save(), [&] { seen = f.titles(); });
    f.send(text("X"));
    f.send(button(SDL_GAMEPAD_BUTTON_EAST));
    EXPECT_EQ(f.titles(), (std::vector<std::string>{"More"}));
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(f.settings.name, "");
}

// A "join" link without a player name: the menu opens, the Your name page
// comes first, and once the name is confirmed the entry's outcome is the
// Online page, here COULDN'T CONNECT with the refusal as the last failure
// (this controller has no identity, so the room cannot be entered).
TEST(OnlineForms, JoinLinkWithoutANameAsksOneThenShowsTheOutcome)
{
    struct Case {
        const char* what;
        bool online_below;  // the Online page at the bottom of the stack
        bool more_above;    // the More page over it
    };
    const Case cases[] = {
        {"on the Online page", true, false},
        {"over another page", true, true},
        {"no Online page", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.settings.name.clear();
        if (c.online_below)
            f.push(online_menu::page(f.online, f.settings, f.menu, f.save()));
        if (c.more_above)
            f.push(online_menu::more_page(f.online, f.settings, f.menu, f.save()));
        const size_t below = f.menu.pages.size();
        int opened = 0;
        tr::line err;
        EXPECT_TRUE(online_menu::follow_link(f.online, f.settings, f.menu, f.save(), "join", "ABCDEF",
                                             [&] { ++opened; }, err));
        EXPECT_EQ(opened, 1);
        ASSERT_EQ(f.menu.pages.size(), below + 1);
        EXPECT_EQ(f.top().title, "Your name");
        EXPECT_TRUE(f.online.activity().failure.str().empty());
        f.send(text("ab"));
        f.activate(40);  // OK
        EXPECT_EQ(f.settings.name, "AB");
        EXPECT_EQ(f.titles(), (std::vector<std::string>{"Online"}));
        EXPECT_EQ(f.online.activity().failure.id, tr::ONLINE_NOT_READY.id);
        ASSERT_FALSE(f.online.activity().notices.empty());
        EXPECT_EQ(f.online.activity().notices.back().kind, 2);
        EXPECT_EQ(f.online.activity().notices.back().text.id, tr::ONLINE_NOT_READY.id);
        std::vector<std::string> rows;
        for (const menu_item& r : f.top().rows)
            rows.push_back(r.label);
        EXPECT_EQ(rows, (std::vector<std::string>{"Try again", "Back"}));
    }
}

TEST(OnlineForms, EnterCodePage)
{
    Fixture f;
    f.settings.name.clear();
    f.push(online_menu::page(f.online, f.settings, f.menu, f.save()));
    online_menu::enter_code(f.online, f.settings, f.menu, f.save());
    ASSERT_EQ(f.titles(), (std::vector<std::string>{"Online", "Your name"}));
    f.send(text("ANNA"));
    f.send(key(SDL_SCANCODE_RETURN));
    ASSERT_EQ(f.titles(), (std::vector<std::string>{"Online", "Enter code"}));
    EXPECT_EQ(f.top().rows.size(), 32u);

    // The part's own example of the boxes, with A, B and 4 typed.
    f.send(text("ab4"));
    const std::string rml = f.screen(false);
    EXPECT_NE(rml.find("<div class=\"codes\"><div class=\"box set\">A</div><div class=\"box set\">B</div>"
                       "<div class=\"box set\">4</div><div class=\"dash\"></div><div class=\"box on\">"
                       "<div class=\"caret\"></div></div><div class=\"box\"></div><div class=\"box\"></div></div>"),
              std::string::npos);
    EXPECT_NE(rml.find("<div class=\"typed\"><div class=\"line\"><div>Type it, or paste with</div>"
                       "<div class=\"key\">Cmd</div><div>+</div><div class=\"key\">V</div></div>"),
              std::string::npos);
    EXPECT_EQ(rml.find("<div></div>"), std::string::npos);

    // Return short of six letters asks for six; a letter clears it.
    f.send(key(SDL_SCANCODE_RETURN));
    EXPECT_NE(f.screen(false).find("A code has 6 letters and numbers."), std::string::npos);
    f.send(text("c"));
    EXPECT_EQ(f.screen(false).find("class=\"problem\""), std::string::npos);
    // I, L, O, 0 and 1 are not code letters.
    f.send(text("ilo01"));
    EXPECT_NE(f.screen(false).find("<div class=\"box set\">C</div><div class=\"box on\">"), std::string::npos);
    // The sixth letter joins by itself; refused here, the reason shows and
    // the six letters stay.
    f.activate(0);
    EXPECT_EQ(f.screen(false).find("<div class=\"problem\">"), std::string::npos);
    f.activate(0);
    EXPECT_NE(f.screen(false).find("<div class=\"box set\">A</div><div class=\"box set\">A</div></div>"),
              std::string::npos);
    EXPECT_NE(f.screen(false).find("<div class=\"problem\">"), std::string::npos);
    EXPECT_EQ(f.titles().back(), "Enter code");
    // The on-screen DELETE clears the problem on this page.
    f.activate(31);
    EXPECT_EQ(f.screen(false).find("class=\"problem\""), std::string::npos);
    f.send(button(SDL_GAMEPAD_BUTTON_EAST));
    EXPECT_EQ(f.titles(), (std::vector<std::string>{"Online"}));
}

// The sixth letter of a code the controller takes enters the room: the
// pages above the Online page go, and the Online page shows the room.
TEST(OnlineForms, EnterCodeJoinsAndShowsTheRoom)
{
    Fixture f;
    f.online.match().identity.game = "kx3";
    f.settings.lobby = "http://127.0.0.1:9";  // on this machine; nothing answers
    f.push(online_menu::page(f.online, f.settings, f.menu, f.save()));
    f.push(online_menu::more_page(f.online, f.settings, f.menu, f.save()));
    online_menu::enter_code(f.online, f.settings, f.menu, f.save());
    ASSERT_EQ(f.titles(), (std::vector<std::string>{"Online", "More", "Enter code"}));
    f.send(text("kxq-4m7"));
    EXPECT_EQ(f.titles(), (std::vector<std::string>{"Online"}));
    ASSERT_NE(f.online.rooms2().room2, nullptr);
    EXPECT_EQ(f.online.rooms2().room2_again_code, "KXQ4M7");
    EXPECT_FALSE(kxtest::is_browser(f.top()));
    f.online.room2_leave(false);
}

TEST(OnlineForms, PlayByAddressPort)
{
    Fixture f;
    f.push(online_menu::address_page(f.online, f.settings, f.menu, f.save()));
    menu_item& port = f.top().rows[2];
    struct Case {
        int from, dir, to;
    };
    for (const Case& c : {Case{1024, -1, 1024}, Case{65535, 1, 65535}, Case{7700, 1, 7701}, Case{7700, -1, 7699}}) {
        f.settings.port = c.from;
        port.change(c.dir);
        EXPECT_EQ(f.settings.port, c.to) << c.from << " " << c.dir;
        EXPECT_EQ(port.value(), std::to_string(c.to));
    }
    EXPECT_EQ(f.saves, 4);
    // Enter on the row counts up.
    f.settings.port = 7700;
    f.activate(2);
    EXPECT_EQ(f.settings.port, 7701);
}

TEST(OnlineForms, HostByAddressFailureShowsUnderTheRowThenHostingReplacesTheMorePage)
{
    Fixture f;
    // Another program holds the port.
    auto holder = std::make_unique<kxnet::UdpLink>();
    std::string why;
    ASSERT_TRUE(holder->bind(0, why)) << why;
    const int held = holder->local_port();
    f.settings.port = held;
    f.push(online_menu::page(f.online, f.settings, f.menu, f.save()));
    f.push(online_menu::more_page(f.online, f.settings, f.menu, f.save()));
    f.activate(0);
    ASSERT_EQ(f.titles(), (std::vector<std::string>{"Online", "More", "Play by address"}));
    f.activate(0);
    EXPECT_EQ(f.online.activity().mode, 0);
    const std::string status = f.top().rows[0].status();
    EXPECT_NE(status.find("Couldn't use port " + std::to_string(held)), std::string::npos) << status;
    EXPECT_FALSE(f.top().rows[0].status_good);

    // Back and again: no message.
    f.activate(3);
    f.activate(0);
    EXPECT_EQ(f.top().rows[0].status(), "");

    holder.reset();
    f.activate(0);
    EXPECT_EQ(f.online.activity().mode, 1);
    EXPECT_EQ(f.titles(), (std::vector<std::string>{"Online", "Online"}));
}

TEST(OnlineForms, JoinByAddress)
{
    Fixture f;
    f.settings.address = "den-pc:7701";
    f.push(online_menu::page(f.online, f.settings, f.menu, f.save()));
    f.push(online_menu::more_page(f.online, f.settings, f.menu, f.save()));
    f.push(online_menu::address_page(f.online, f.settings, f.menu, f.save()));
    f.activate(1);
    ASSERT_EQ(f.titles().back(), "Join by address");
    EXPECT_EQ(f.top().rows.size(), 43u);
    EXPECT_NE(f.screen(false).find("<div class=\"address\">DEN-PC:7701</div>"), std::string::npos);
    EXPECT_NE(f.screen(true).find("<div class=\"key\">Start</div><div>join</div>"), std::string::npos);

    // Nothing typed: asked for an address, nothing saved.
    for (int i = 0; i < 11; ++i)
        f.send(key(SDL_SCANCODE_BACKSPACE));
    EXPECT_NE(f.screen(false).find("<div class=\"address\">&nbsp;</div>"), std::string::npos);
    f.activate(42);
    EXPECT_NE(f.screen(false).find("<div class=\"problem\">Type the host's address.</div>"), std::string::npos);
    EXPECT_EQ(f.saves, 0);
    // DELETE on an empty text clears the problem.
    f.activate(41);
    EXPECT_EQ(f.screen(false).find("class=\"problem\""), std::string::npos);

    // A blank and "/" are not typed; the 65th character is refused.
    f.send(text("[::1 /"));
    f.send(key(SDL_SCANCODE_RETURN));
    EXPECT_NE(f.screen(false).find("a ] is missing."), std::string::npos);
    EXPECT_EQ(f.settings.address, "[::1");
    EXPECT_EQ(f.saves, 1);
    EXPECT_NE(f.screen(false).find("<div class=\"address\">[::1</div>"), std::string::npos);
    f.send(text(std::string(70, '9').c_str()));
    EXPECT_NE(f.screen(false).find("[::1" + std::string(60, '9') + "</div>"), std::string::npos);

    // A real address joins: this page and Play by address go, the new
    // Online page takes the More page's place.
    for (int i = 0; i < 64; ++i)
        f.send(key(SDL_SCANCODE_BACKSPACE, 0, 0, i > 0));
    f.send(text("LOCALHOST:7709"));
    f.send(button(SDL_GAMEPAD_BUTTON_START));
    EXPECT_EQ(f.settings.address, "localhost:7709");
    EXPECT_EQ(f.online.activity().mode, 2);
    EXPECT_EQ(f.titles(), (std::vector<std::string>{"Online", "Online"}));
}

TEST(OnlineForms, MoreAndSettingsPages)
{
    Fixture f;
    f.push(online_menu::page(f.online, f.settings, f.menu, f.save()));
    f.push(online_menu::more_page(f.online, f.settings, f.menu, f.save()));
    EXPECT_EQ(f.menu.selected, 0);
    EXPECT_EQ(f.top().rows[0].label, "Play by address");
    EXPECT_EQ(f.top().rows[1].label, "Settings");
    f.activate(1);
    ASSERT_EQ(f.titles().back(), "Settings");
    std::vector<std::string> labels;
    for (const menu_item& r : f.top().rows)
        labels.push_back(r.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"Input delay", "Connection display", "Hide my IP address",
                                                "Random: max ping", "Stage select", "Match found chime",
                                                "Show my Quick Match games in Rooms", "Back"}));

    // The ping choices, both ways round, wrapping; a value off the list
    // counts as Any.
    menu_item& ping = f.top().rows[3];
    std::vector<std::string> right;
    for (int i = 0; i < 6; ++i) {
        ping.change(+1);
        right.push_back(ping.value());
    }
    EXPECT_EQ(right, (std::vector<std::string>{"80 ms", "100 ms", "150 ms", "200 ms", "250 ms", "Any"}));
    ping.change(-1);
    EXPECT_EQ(f.settings.max_ping, 250);
    f.settings.max_ping = 120;
    EXPECT_EQ(ping.value(), "120 ms");
    ping.change(+1);
    EXPECT_EQ(f.settings.max_ping, 80);
    f.settings.max_ping = 120;
    ping.change(-1);
    EXPECT_EQ(f.settings.max_ping, 250);

    // Toggles flip whatever the direction, and by Enter.
    const int saves = f.saves;
    menu_item& hide = f.top().rows[2];
    EXPECT_EQ(hide.value(), "Off");
    hide.change(-1);
    EXPECT_TRUE(f.settings.hide_ip);
    EXPECT_EQ(hide.value(), "On");
    hide.change(+1);
    EXPECT_FALSE(f.settings.hide_ip);
    const bool chime = f.settings.chime, listed = f.settings.quick_listed, stage = f.settings.stage_select;
    f.activate(5);
    EXPECT_EQ(f.settings.chime, !chime);
    f.activate(6);
    EXPECT_EQ(f.settings.quick_listed, !listed);
    EXPECT_EQ(f.saves, saves + 4);

    // Stage select holds still while an activity runs, nothing saved.
    f.online.activity().mode = 2;
    f.top().rows[4].change(1);
    EXPECT_EQ(f.settings.stage_select, stage);
    EXPECT_EQ(f.saves, saves + 4);
    f.online.activity().mode = 0;
    f.top().rows[4].change(1);
    EXPECT_EQ(f.settings.stage_select, !stage);

    f.activate(7);
    EXPECT_EQ(f.titles().back(), "More");
    f.activate(2);
    EXPECT_EQ(f.titles(), (std::vector<std::string>{"Online"}));
}

}  // namespace
