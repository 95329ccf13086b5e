// The Online page against a real controller set into each state: which
// screen it shows, the screens' markup, their rows and actions, the in-match
// rows and links.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/profile.h"
#include "kit.h"
#include "menu_pages.h"
#include "online/null_link.h"
#include "online/screens/online_menu.h"
#include "online/watch/spectator.h"
#include "online/watch/view.h"
#include "ui/menu/markup.h"
#include "support/session_door.h"

namespace {

using kxtest::is_browser;
using kxtest::labels;

std::vector<std::string> labels_of(const std::vector<menu_item>& rows)
{
    std::vector<std::string> out;
    for (const menu_item& r : rows)
        out.push_back(r.label);
    return out;
}
using kxtest::NullLink;

// A controller on a blank board, its settings, and a menu that is not shown
// (renders nothing; its page stack and clock are real).
struct Fixture {
    std::unique_ptr<hdn::Halden> board = kit::blank_board(hdn::KX3_TAV);
    Online online{*board};
    OnlineSettings settings;
    game_menu menu;
    NullLink link;
    uint64_t now = 50000;
    int saves = 0;

    Fixture()
    {
        tr::set(tr::ENGLISH);
        menu.ticks = [this] { return now; };
        online.activity().settings.lobby = "none";
        settings.lobby = "none";
    }
    std::function<void()> save()
    {
        return [this] { ++saves; };
    }
    menu_page build() { return online_menu::page(online, settings, menu, save()); }
    // Shows the Online page as the only page of the stack.
    void show()
    {
        menu.pages.clear();
        menu.pages.push_back(build());
        menu.selected = menu.pages.back().selected < 0 ? 0 : menu.pages.back().selected;
    }
    kxnet::Session& session(bool host, const std::string& peer = "", bool begun = false)
    {
        online.match().session = std::make_unique<kxnet::Session>(link, online.match().game, kxnet::Identity{}, kxnet::Config{},
                                                          host, std::vector<uint8_t>{});
        kxnet::SessionTestDoor::peer_name(*online.match().session) = peer;
        kxnet::SessionTestDoor::begun(*online.match().session) = begun;
        online.match().hosting = host;
        return *online.match().session;
    }
};

SDL_Event key(SDL_Scancode code, bool repeat = false, Uint32 type = SDL_EVENT_KEY_DOWN)
{
    SDL_Event e{};
    e.type = type;
    e.key.scancode = code;
    e.key.repeat = repeat;
    return e;
}

SDL_Event pad(Uint8 button, Uint32 type = SDL_EVENT_GAMEPAD_BUTTON_DOWN)
{
    SDL_Event e{};
    e.type = type;
    e.gbutton.button = button;
    return e;
}

// The state letters of a steps widget's markup, in order: p plain, n now, d done, b bad.
std::string states(const std::string& rml)
{
    static const std::string open = "<div class=\"st";
    static const std::pair<const char*, char> kinds[] = {{"\">", 'p'}, {" now\">", 'n'}, {" done\">", 'd'}, {" bad\">", 'b'}};
    std::string out;
    for (size_t at = rml.find(open); at != std::string::npos; at = rml.find(open, at + 1)) {
        const size_t rest = at + open.size();
        for (const auto& [tail, letter] : kinds)
            if (rml.compare(rest, std::strlen(tail), tail) == 0) {
                out += letter;
                break;
            }
    }
    return out;
}

const std::string foot_close =
    "<div class=\"foot\"><div class=\"hint\"><div class=\"key\">Enter</div><div>select</div></div>"
    "<div class=\"hint\"><div class=\"key\">Esc</div><div>close the menu</div></div></div>";

TEST(OnlineMenuFrame, StepsWidget)
{
    using online_menu::Step;
    EXPECT_EQ(online_menu::render_steps({{"A", 0}}),
              "<div class=\"steps\"><div class=\"st\"><div class=\"dot\"></div><div class=\"lbl\">A</div></div></div>");
    // A line is done exactly when the step before it is done.
    EXPECT_EQ(online_menu::render_steps({{"A", 2}, {"B", 1}, {"C", 0}, {"D", 3}}),
              "<div class=\"steps\">"
              "<div class=\"st done\"><div class=\"dot\"><img src=\"check.bmp\"/></div><div class=\"lbl\">A</div></div>"
              "<div class=\"ln done\"></div>"
              "<div class=\"st now\"><div class=\"dot\"><div class=\"pip\"></div></div><div class=\"lbl\">B</div></div>"
              "<div class=\"ln\"></div>"
              "<div class=\"st\"><div class=\"dot\"></div><div class=\"lbl\">C</div></div>"
              "<div class=\"ln\"></div>"
              "<div class=\"st bad\"><div class=\"dot\">\xC3\x97</div><div class=\"lbl\">D</div></div>"
              "</div>");
    EXPECT_NE(online_menu::render_steps({{"<b>&", 0}}).find("&lt;b&gt;&amp;"), std::string::npos);
}

TEST(OnlineMenuFrame, HintsBoxesAndFlags)
{
    const online_menu::KeyHint hints[] = {{"A", "Enter", tr::line(tr::HINT_SELECT)}, {"", "Esc", tr::line(tr::HINT_BACK)}};
    EXPECT_EQ(online_menu::key_hints_rml(true, hints, 2),
              "<div class=\"foot\"><div class=\"hint\"><div class=\"key\">A</div><div>select</div></div></div>");
    EXPECT_EQ(online_menu::key_hints_rml(false, hints, 0), "<div class=\"foot\"></div>");
    // The Enter code page's example.
    EXPECT_EQ(online_menu::typed_code_rml("AB4", 6, "", true, true, "set"),
              "<div class=\"codes\"><div class=\"box set\">A</div><div class=\"box set\">B</div><div class=\"box "
              "set\">4</div><div class=\"dash\"></div><div class=\"box on\"><div class=\"caret\"></div></div><div "
              "class=\"box\"></div><div class=\"box\"></div></div>");
    EXPECT_EQ(online_menu::flag_sprite_rml("De", "flag r"), "<img class=\"flag r\" sprite=\"flag-de\"/>");
    EXPECT_EQ(online_menu::flag_sprite_rml("QQ", "flag"), "");
    EXPECT_EQ(online_menu::flag_sprite_rml("DEU", "flag"), "");
    // Bytes above 0x7F are dropped, never upper-cased into letters.
    // Cut at 10 characters first, then trimmed; inner blanks stay.
    EXPECT_EQ(online_menu::clean_name("  z\xE9\xFF" "d ok  extra"), "ZD OK  E");
}

TEST(OnlinePage, ChoosesOneScreenByState)
{
    struct Case {
        const char* what;
        int mode;
        bool quick, lobby, failed, last, watched, watch_code, last_quick;
        std::vector<std::string> rows;
        int selected;
        const char* title;  // a text the screen shows
    };
    const Case cases[] = {
        {"quick search", 1, true, true, false, false, false, false, false, {"STOP"}, 0, "FINDING AN OPPONENT"},
        {"room host", 1, false, true, false, false, false, false, false, {"Copy code", "STOP"}, 0, "YOUR ROOM CODE"},
        {"room join", 2, false, true, false, false, false, false, false, {"STOP"}, 0, "JOINING"},
        {"address host", 1, false, false, false, false, false, false, false, {"STOP"}, 0, "WAITING FOR A PLAYER"},
        {"address join", 2, false, false, false, false, false, false, false, {"STOP"}, 0, "By address"},
        {"watching", 4, false, false, true, true, false, false, false, {"STOP"}, 0, "WATCHING"},
        {"failure over match", 0, false, false, true, true, false, false, false, {"Try again", "Back"}, 0,
         "COULDN'T CONNECT"},
        {"watched, code", 0, false, false, false, true, true, true, false, {"WATCH AGAIN", "Back"}, 1, "MATCH OVER"},
        {"watched, no code", 0, false, false, false, true, true, false, false, {"Back"}, 0, "MATCH OVER"},
        {"played quick", 3, false, false, false, true, false, false, true, {"Play again", "New opponent", "Back"}, 0,
         "MATCH OVER"},
        {"played", 0, false, false, false, true, false, false, false, {"Play again", "Back"}, 0, "MATCH OVER"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.online.activity().mode = c.mode;
        f.online.activity().quick = c.quick;
        f.online.activity().lobby = c.lobby;
        f.online.activity().lobby_step = 1;
        if (c.failed)
            f.online.activity().failure = tr::line(tr::NO_LOBBY);
        f.online.activity().last.valid = c.last;
        f.online.activity().last.watched = c.watched;
        f.online.activity().last.quick = c.last_quick;
        if (c.watch_code)
            f.online.activity().last.watch_code = "ABCDEF";
        menu_page p = f.build();
        EXPECT_EQ(p.title, "Online");
        EXPECT_EQ(p.key, "");
        EXPECT_EQ(labels(p), c.rows);
        EXPECT_EQ(p.selected, c.selected);
        EXPECT_FALSE(p.text_input || p.own_note || p.redraw_on_select || p.redraw_on_resize);
        ASSERT_TRUE(p.screen);
        const std::string rml = p.screen(p.selected, false);
        EXPECT_NE(rml.find(c.title), std::string::npos) << rml;
        // The drawn buttons carry the page's row indices, the selected one marked.
        for (size_t i = 0; i < p.rows.size(); ++i)
            EXPECT_NE(rml.find("id=\"r" + std::to_string(i) + "\""), std::string::npos);
        EXPECT_NE(rml.find("selected\" id=\"r" + std::to_string(c.selected) + "\""), std::string::npos);
        EXPECT_EQ(p.screen(-1, false).find("selected"), std::string::npos);
    }
}

TEST(OnlinePage, IdleShowsTheBrowserAndARoomItsPage)
{
    Fixture f;
    f.online.activity().mode = 3;  // playing with nothing recorded counts as idle
    EXPECT_TRUE(is_browser(f.build()));
    f.online.rooms2().room2 = std::make_unique<Online::Room2>();
    f.online.activity().mode = 4;
    f.online.activity().failure = tr::line(tr::NO_LOBBY);
    const menu_page room = online_menu::room2_page(f.online, f.settings, f.menu, f.save());
    const menu_page p = f.build();
    EXPECT_EQ(p.title, "Online");
    EXPECT_EQ(labels(p), labels(room));
}

TEST(OnlineScreens, WatchingGolden)
{
    Fixture f;
    f.online.activity().mode = 4;
    f.online.watching().watch_code = "ABCDEF";
    f.online.watching().watched_names[0] = "A&B";
    f.online.watching().watched_names[1] = "<Z>";
    f.online.watching().watched_countries[0] = "DE";
    f.online.watching().watched_countries[1] = "ZZ";
    menu_page p = f.build();
    const std::string rml = p.screen(0, false);
    // The names are cleaned by the controller; what it gives is shown escaped
    // with player 1's flag before the name.
    EXPECT_NE(rml.find("<div class=\"title\">WATCHING ABC-DEF</div>"), std::string::npos) << rml;
    EXPECT_NE(rml.find("<div class=\"sub\"><img class=\"flag\" sprite=\"flag-de\"/>"), std::string::npos) << rml;
    // "{p1} \u00A0vs\u00A0 {p2}" with the names as cleaned (no "&", "<" or
    // ">" can reach the markup) and the flag markup left as markup; "ZZ" is
    // no country, so player 2 has no flag, and a real one stands after the name.
    EXPECT_NE(rml.find("<div class=\"sub\"><img class=\"flag\" sprite=\"flag-de\"/>AB \xC2\xA0vs\xC2\xA0 Z</div>"),
              std::string::npos)
        << rml;
    EXPECT_EQ(rml.find("&amp;"), std::string::npos);
    f.online.watching().watched_countries[1] = "JP";
    EXPECT_NE(p.screen(0, false).find("\xC2\xA0 Z<img class=\"flag r\" sprite=\"flag-jp\"/></div>"), std::string::npos);
    EXPECT_EQ(states(rml), "nppp");
    EXPECT_NE(rml.find("<div class=\"btns\"><div class=\"row btn selected\" id=\"r0\">STOP</div></div></div>" +
                       foot_close + "</div>"),
              std::string::npos)
        << rml;
    f.online.watching().watched_names[0] = "";
    EXPECT_NE(p.screen(0, false).find("<div class=\"sub\">&nbsp;</div>"), std::string::npos);
}

// The four steps follow the watch's progress: no spectator yet, getting the
// match's start, replaying toward the live match, caught up with it. Being
// caught up is the watch's own record, whatever the replay's state says.
TEST(OnlineScreens, WatchingStepsFollowTheWatch)
{
    using S = kxnet::watch::Spectator;
    struct Case {
        const char* what;
        bool spectator;
        uint32_t state;
        bool view, caught_up;
        const char* steps;
    };
    const Case cases[] = {
        {"no spectator", false, S::fresh, false, false, "nppp"},
        {"no start yet", true, S::fresh, true, false, "dnpp"},
        {"start loaded", true, S::loaded, true, false, "dnpp"},
        {"catching up", true, S::catching, true, false, "ddnp"},
        {"catching, no view", true, S::catching, false, false, "ddnp"},
        {"playing, behind", true, S::playing, true, false, "ddnp"},
        {"buffering, behind", true, S::buffering, true, false, "ddnp"},
        {"caught up, still catching", true, S::catching, true, true, "dddn"},
        {"playing, caught up", true, S::playing, true, true, "dddn"},
        {"buffering, caught up", true, S::buffering, true, true, "dddn"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.online.activity().mode = 4;
        f.online.watching().watch_code = "ABCDEF";
        if (c.spectator) {
            f.online.watching().spectator = std::make_unique<S>(nullptr);
            f.online.watching().spectator->state = c.state;
        }
        if (c.view) {
            f.online.watching().view = std::make_shared<online_watch::View>();
            f.online.watching().view->caught_up = c.caught_up;
        }
        const std::string rml = f.build().screen(0, false);
        EXPECT_EQ(states(rml), c.steps) << rml;
        // The labels, in order.
        const size_t find = rml.find(">FIND<"), start = rml.find(">START<"), catch_up = rml.find(">CATCH UP<"),
                     watch = rml.find(">WATCH<");
        EXPECT_TRUE(find < start && start < catch_up && catch_up < watch && watch != std::string::npos) << rml;
    }
}

TEST(OnlineScreens, FindingAnOpponent)
{
    struct Case {
        int step;
        const char* peer;
        bool session, begun, watchable;
        const char* sub;
        const char* steps;
    };
    const Case cases[] = {
        {1, "", false, false, false, "<div class=\"sub\">&nbsp;</div>", "nppp"},
        {5, "", false, false, true, "<div class=\"sub\">&nbsp;</div>", "nppp"},
        {6, "", false, false, false, "<div class=\"sub\"><img class=\"flag\" sprite=\"flag-fr\"/>Your opponent</div>",
         "ddnp"},
        {6, "k&o", false, false, false, "<div class=\"sub\"><img class=\"flag\" sprite=\"flag-fr\"/>KO</div>", "ddnp"},
        {6, "ko", true, true, false, "<div class=\"sub\"><img class=\"flag\" sprite=\"flag-fr\"/>KO</div>", "dddn"},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.online.activity().mode = 2;
        f.online.activity().quick = f.online.activity().lobby = true;
        f.online.activity().lobby_step = c.step;
        f.online.match().peer_name = c.peer;
        f.online.match().peer_country = "FR";
        f.online.lobby().watch_feature = c.watchable;
        if (c.session)
            f.session(false, c.peer, c.begun);
        const std::string rml = f.build().screen(0, true);
        SCOPED_TRACE(rml);
        EXPECT_NE(rml.find(c.sub), std::string::npos);
        EXPECT_EQ(states(rml), c.steps);
        EXPECT_EQ(rml.find("note quiet") != std::string::npos, c.watchable);
        EXPECT_NE(rml.find("<div class=\"key\">B</div><div>play solo while you wait</div>"), std::string::npos);
    }
}

TEST(OnlineScreens, RoomCodeHostAndJoin)
{
    Fixture f;
    f.online.activity().mode = 1;
    f.online.activity().lobby = true;
    f.online.activity().lobby_step = 3;
    f.online.activity().room_code = "KXQ4M7";
    menu_page p = f.build();
    std::string rml = p.screen(0, false);
    EXPECT_NE(rml.find("<div class=\"title\">YOUR ROOM CODE</div><div style=\"margin-top: 28dp\"><div "
                       "class=\"codes\"><div class=\"box big\">K</div>"),
              std::string::npos)
        << rml;
    EXPECT_NE(rml.find("<div class=\"dash y\"></div><div class=\"box big\">4</div>"), std::string::npos);
    EXPECT_EQ(states(rml), "dnpp");
    EXPECT_NE(rml.find("<div class=\"row btn selected\" id=\"r0\">COPY CODE</div><div class=\"row btn\" "
                       "id=\"r1\">STOP</div>"),
              std::string::npos);
    f.online.lobby().listed_as = "A<B";
    EXPECT_NE(p.screen(0, false).find("<div class=\"sub\">Listed in Rooms as A&lt;B</div>"), std::string::npos);
    // The room opened again after a guest failed: why, in the bad style.
    EXPECT_NE(p.screen(0, false).find("<div class=\"status\">Send it to your opponent"), std::string::npos);
    f.online.activity().host_problem = tr::line(tr::PLAYER_COULDNT_JOIN, {{"why", tr::line::plain("a<b")}});
    EXPECT_NE(p.screen(0, false).find("<div class=\"status bad\">A player couldn't join: a&lt;b</div><div "
                                      "class=\"btns\">"),
              std::string::npos)
        << p.screen(0, false);

    f.online.activity().mode = 2;
    f.online.activity().lobby_step = 6;
    f.online.match().peer_name = "ann";
    f.online.match().peer_country = "JP";
    p = f.build();
    rml = p.screen(0, false);
    EXPECT_EQ(rml.find("status bad"), std::string::npos);  // the joiner has no hosted room
    EXPECT_NE(rml.find("<div class=\"title\">JOINING KXQ-4M7</div><div class=\"sub\"><img class=\"flag\" "
                       "sprite=\"flag-jp\"/>ANN's room</div>"),
              std::string::npos)
        << rml;
    EXPECT_EQ(states(rml), "ddnp");
    // The joiner has no code to copy: STOP is its only button.
    EXPECT_NE(rml.find("<div class=\"btns\"><div class=\"row btn selected\" id=\"r0\">STOP</div></div>"),
              std::string::npos)
        << rml;
    EXPECT_NE(rml.find("<span class=\"why\">"), std::string::npos);
    f.session(false, "ann", true);
    rml = p.screen(0, false);
    EXPECT_EQ(states(rml), "dddn");
    EXPECT_EQ(rml.find("<span class=\"why\">"), std::string::npos);
}

TEST(OnlineScreens, CopyCodeNoteLastsFourSeconds)
{
    Fixture f;
    f.online.activity().mode = 1;
    f.online.activity().lobby = true;
    f.online.activity().lobby_step = 3;
    f.show();
    // No code yet: nothing happens.
    f.menu.pages.back().rows[0].activate();
    EXPECT_EQ(f.menu.pages.back().screen(0, false).find("Copied"), std::string::npos);
    f.online.activity().room_code = "KXQ4M7";
    f.menu.rebuild_at = f.now + 1000;  // an earlier timed rebuild is pending
    f.menu.pages.back().rows[0].activate();
    EXPECT_EQ(f.menu.rebuild_at, f.now + 1000);
    f.now += 1000;
    f.menu.rebuild_at = 0;  // that rebuild ran
    EXPECT_NE(f.menu.pages.back().screen(0, false).find("status good\">Copied"), std::string::npos);
    // The render that showed the note asked for the one that ends it.
    EXPECT_EQ(f.menu.rebuild_at, f.now + 3000);
    f.now += 3000;
    EXPECT_EQ(f.menu.pages.back().screen(0, false).find("Copied"), std::string::npos);
    // A new activity ends the note early.
    f.now = 90000;
    f.menu.pages.back().rows[0].activate();
    ++f.online.activity().serial;
    EXPECT_EQ(f.menu.pages.back().screen(0, false).find("Copied"), std::string::npos);
}

// The note is the copying controller's: another one hosting a room at the
// same moment, with the same activity serial, shows none.
TEST(OnlineScreens, CopyCodeNoteBelongsToItsController)
{
    Fixture a, b;
    for (Fixture* f : {&a, &b}) {
        f->online.activity().mode = 1;
        f->online.activity().lobby = true;
        f->online.activity().lobby_step = 3;
        f->online.activity().room_code = "KXQ4M7";
        f->show();
    }
    a.menu.pages.back().rows[0].activate();
    EXPECT_NE(a.menu.pages.back().screen(0, false).find("status good\">Copied"), std::string::npos);
    EXPECT_EQ(b.menu.pages.back().screen(0, false).find("Copied"), std::string::npos);
}

TEST(OnlineScreens, WaitingForAPlayerAddresses)
{
    struct Case {
        size_t count;
        int port;
        const char* expect;
    };
    const Case cases[] = {
        {0, 7700, "</div><div class=\"address\">No network</div>"},
        {1, 7700, "</div><div class=\"address\">10.0.0.0</div>"},
        {1, 7701, "</div><div class=\"address\">10.0.0.0:7701</div>"},
        {2, 7700, "</div><div class=\"addresses\"><div class=\"addr\"><span class=\"ip\">10.0.0.0</span><span "
                  "class=\"nic\">eth0</span></div><div class=\"addr\"><span class=\"ip\">10.0.0.1</span><span "
                  "class=\"nic\"> </span></div></div>"},
        {4, 7700, "<div class=\"addresses many\">"},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.online.activity().mode = 1;
        f.online.match().host_port = c.port;
        for (size_t i = 0; i < c.count; ++i)
            f.online.match().host_addresses.push_back({"10.0.0." + std::to_string(i), i == 0 ? "eth0" : ""});
        const std::string rml = f.build().screen(0, false);
        EXPECT_NE(rml.find(c.expect), std::string::npos) << rml;
        EXPECT_EQ(states(rml), "npp");
    }
    Fixture f;
    f.online.activity().mode = 1;
    for (int i = 0; i < 8; ++i)
        f.online.match().host_addresses.push_back({"10.0.0." + std::to_string(i), "n"});
    const std::string rml = f.build().screen(0, false);
    EXPECT_NE(rml.find("10.0.0.5"), std::string::npos);
    EXPECT_EQ(rml.find("10.0.0.6"), std::string::npos);
    f.session(true, "zed", true);
    EXPECT_EQ(states(f.build().screen(0, false)), "ddn");

    Fixture j;
    j.online.activity().mode = 2;
    j.settings.address = "a<b:7701";
    const std::string joining = j.build().screen(0, false);
    EXPECT_NE(joining.find("<div class=\"title\">JOINING a&lt;b:7701</div><div class=\"sub\">By address</div>"),
              std::string::npos);
    EXPECT_EQ(states(joining), "np");
    EXPECT_NE(joining.find("<div>back to the game</div>"), std::string::npos);
}

TEST(OnlineScreens, CouldntConnectStepsBySituation)
{
    struct Case {
        int activity, step;
        const char* sub;
        const char* steps;
    };
    const Case cases[] = {
        {5, 6, "Finding a random opponent", "ddbp"},
        {5, 3, "Finding a random opponent", "ddpp"},
        {5, 1, "Finding a random opponent", "bppp"},
        {6, 6, "Watching a match", "bppp"},
        {1, 3, "Couldn't open a room", "dbpp"},
        {7, 6, "Couldn't open a room", "ddbp"},
        {1, 0, "Couldn't open a room", "bppp"},
        {2, 4, "to room KXQ-4M7", "dbpp"},
        {8, 6, "to room ABC-DEF", "ddbp"},
        {4, 6, "to 10.1.1.1:9", "bp"},
        {3, 6, "Hosting by address", "bp"},
        {0, 0, "Hosting by address", "bp"},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.online.activity().failure = tr::line::plain("no <answer>");
        f.online.activity().failure_step = c.step;
        f.online.activity().kind = c.activity;
        f.online.activity().room_code = "KXQ4M7";
        f.online.rooms2().room2_again_code = "ABCDEF";
        f.settings.address = "10.1.1.1:9";
        const std::string rml = f.build().screen(0, false);
        SCOPED_TRACE(rml);
        EXPECT_EQ(rml.rfind("<div class=\"scr\"><div class=\"col\"><div class=\"title red\">COULDN'T CONNECT</div>"
                            "<div class=\"sub\">" +
                                std::string(c.sub) + "</div>",
                            0),
                  0u);
        EXPECT_EQ(states(rml), c.steps);
        EXPECT_NE(rml.find("<div class=\"status plain\">no &lt;answer&gt;</div><div class=\"btns\">"),
                  std::string::npos);
    }
    Fixture f;
    f.online.activity().failure = tr::line(tr::NO_LOBBY);
    f.online.activity().kind = 2;
    f.online.match().peer_name = "a&b";
    EXPECT_NE(f.build().screen(0, false).find("<div class=\"sub\">to AB's room </div>"), std::string::npos);
}

// A Rooms 2 entry refused after it began (no usable lobby here) names the code it
// tried, the one TRY AGAIN enters again, though no room code came back.
TEST(OnlineScreens, CouldntEnterARooms2RoomNamesItsCode)
{
    Fixture f;
    f.online.match().identity.game = "kx3";
    f.settings.name = "ME";
    f.show();
    tr::line err;
    ASSERT_FALSE(online_menu::follow_link(f.online, f.settings, f.menu, f.save(), "join", "abc-def", [] {}, err));
    EXPECT_FALSE(err.str().empty());
    EXPECT_EQ(f.online.room_code_text(), "");
    push_notice(f.online, err);
    const menu_page p = f.build();
    EXPECT_EQ(labels(p), (std::vector<std::string>{"Try again", "Back"}));
    const std::string rml = p.screen(0, false);
    EXPECT_NE(rml.find("<div class=\"sub\">to room ABC-DEF</div>"), std::string::npos) << rml;
    EXPECT_EQ(states(rml), "dbpp");
}

TEST(OnlineScreens, CouldntConnectActions)
{
    Fixture f;
    f.online.activity().failure = tr::line(tr::NO_LOBBY);
    f.online.activity().kind = 0;
    f.online.activity().last.valid = true;
    f.show();
    menu_page& p = f.menu.pages.back();
    // Nothing to try: the page stays with the refusal as its problem line.
    p.rows[0].activate();
    EXPECT_EQ(f.menu.pages.back().title, "Online");
    EXPECT_NE(p.screen(0, false).find("<div class=\"problem\">Nothing to try again.</div><div class=\"btns\">"),
              std::string::npos);
    // A held Esc clears the failure once; other keys are the menu's.
    EXPECT_FALSE(p.on_event(key(SDL_SCANCODE_ESCAPE, true)));
    EXPECT_FALSE(p.on_event(key(SDL_SCANCODE_ESCAPE, false, SDL_EVENT_KEY_UP)));
    EXPECT_FALSE(p.on_event(pad(SDL_GAMEPAD_BUTTON_SOUTH)));
    EXPECT_FALSE(f.online.activity().failure.empty());
    EXPECT_TRUE(f.menu.pages.back().on_event(key(SDL_SCANCODE_BACKSPACE)));
    EXPECT_TRUE(f.online.activity().failure.empty());
    // The recorded match shows next.
    EXPECT_EQ(labels(f.menu.pages.back()), (std::vector<std::string>{"Play again", "Back"}));
}

TEST(OnlineScreens, PlayedMatchOver)
{
    struct Case {
        const char* what;
        bool hosted, lobby, lost, relay;
        const char* opponent;
        int seconds;
        uint32_t w1, w2;
        std::vector<const char*> expect;
    };
    const Case cases[] = {
        {"host by address", true, false, false, false, "ROOKIE", 75, 1, 0,
         {"<div class=\"title\">MATCH OVER</div><div class=\"mini\"><div class=\"n me\"><img class=\"flag\" "
          "sprite=\"flag-de\"/>ME&amp;</div><div class=\"score\">1 \xE2\x80\x93 0</div><div "
          "class=\"n\">ROOKIE</div></div>",
          "<div class=\"stats\"><div class=\"stat\"><div class=\"v\">1:15</div><div class=\"l\">PLAYED</div></div>",
          "<div class=\"v good\">DIRECT</div>", "<div class=\"l\">PING</div>",
          "<div class=\"note\">Play again waits for ROOKIE on the same address</div>"}},
        {"guest lost through the lobby", false, true, true, true, "", 3725, 0, 0,
         {"<div class=\"title red\">CONNECTION LOST</div>",
          "<div class=\"n\"><img class=\"flag\" sprite=\"flag-de\"/>?</div><div class=\"vs\">VS</div><div class=\"n "
          "me\">ME&amp;</div>",
          "62:05", "<div class=\"v relay\">RELAY</div>", "LAST PING",
          "<div class=\"note\">Usually a Wi-Fi drop or a game closed. Play again joins KXQ-4M7 as soon as your "
          "opponent opens it</div>"}},
        {"guest by address", false, false, false, false, "<X>", 5, 0, 2,
         {"0:05", "<div class=\"note\">Play again joins 1.2.3.4 again: &lt;X&gt; hosts first</div>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.settings.name = "ME&";
        f.settings.address = "1.2.3.4";
        Online::LastMatch& m = f.online.activity().last;
        m.valid = true;
        m.hosted = c.hosted;
        m.lobby = c.lobby;
        m.lost = c.lost;
        m.relay = c.relay;
        m.opponent = c.opponent;
        m.room_code = "KXQ4M7";
        m.seconds = c.seconds;
        m.ping_ms = 41;
        m.wins[0] = c.w1;
        m.wins[1] = c.w2;
        m.countries[0] = "DE";
        m.countries[1] = "";
        const std::string rml = f.build().screen(0, false);
        for (const char* e : c.expect)
            EXPECT_NE(rml.find(e), std::string::npos) << e << "\n" << rml;
        EXPECT_NE(rml.find("<div class=\"key\">Esc</div><div>play solo</div>"), std::string::npos);
    }
}

TEST(OnlineScreens, MatchOverActions)
{
    Fixture f;
    f.online.activity().last.valid = true;
    f.online.activity().last.quick = true;
    f.show();
    menu_page& p = f.menu.pages.back();
    // Esc closes the menu (handled) and keeps the record; a repeat is the menu's.
    EXPECT_TRUE(p.on_event(key(SDL_SCANCODE_ESCAPE)));
    EXPECT_TRUE(p.on_event(pad(SDL_GAMEPAD_BUTTON_EAST)));
    EXPECT_FALSE(p.on_event(key(SDL_SCANCODE_ESCAPE, true)));
    EXPECT_FALSE(p.on_event(pad(SDL_GAMEPAD_BUTTON_EAST, SDL_EVENT_GAMEPAD_BUTTON_UP)));
    EXPECT_FALSE(p.on_event(key(SDL_SCANCODE_BACKSPACE)));  // only COULDN'T CONNECT takes it
    EXPECT_FALSE(p.on_event(pad(SDL_GAMEPAD_BUTTON_SOUTH)));
    EXPECT_TRUE(f.online.activity().last.valid);
    // A refused PLAY AGAIN and then NEW OPPONENT: only the second reason shows.
    p.rows[0].activate();
    std::string first = p.screen(0, false);
    EXPECT_NE(first.find("<div class=\"problem\">"), std::string::npos) << first;
    p.rows[1].activate();
    std::string second = p.screen(0, false);
    // The search reset the record before the lobby check refused: the screen
    // draws the default record until the page is rebuilt.
    EXPECT_NE(second.find("<div class=\"problem\">" + menu_escape(tr::text(tr::LOBBY_NOT_HTTPS)) + "</div>"),
              std::string::npos)
        << second;
    EXPECT_NE(second.find("<div class=\"n\">?</div><div class=\"vs\">VS</div><div class=\"n me\"></div>"),
              std::string::npos);
    // BACK forgets the match: the browser follows.
    f.online.activity().last.valid = true;
    f.menu.pages.back().rows[2].activate();
    EXPECT_FALSE(f.online.activity().last.valid);
    EXPECT_TRUE(is_browser(f.menu.pages.back()));
}

TEST(OnlineScreens, WatchedMatchOver)
{
    Fixture f;
    Online::LastMatch& m = f.online.activity().last;
    m.valid = m.watched = true;
    m.names[0] = "A<B";
    m.countries[1] = "JP";
    m.names[1] = "C";
    m.seconds = 59;
    m.reason = tr::line::plain("Over.");
    m.watch_code = "ABCDEF";
    const std::string rml = f.build().screen(1, false);
    EXPECT_NE(rml.find("<div class=\"mini\"><div class=\"n\">A&lt;B</div><div class=\"vs\">VS</div><div "
                       "class=\"n\">C<img class=\"flag\" sprite=\"flag-jp\"/></div></div><div class=\"sub\">Over. You "
                       "watched 0:59.</div><div class=\"btns\"><div class=\"row btn\" id=\"r0\">WATCH AGAIN</div><div "
                       "class=\"row btn selected\" id=\"r1\">BACK</div></div><div class=\"note\">"),
              std::string::npos)
        << rml;
    m.seconds = 3600;
    m.reason = tr::line();
    EXPECT_NE(f.build().screen(1, false).find("<div class=\"sub\"> You watched 60:00.</div>"), std::string::npos);
}

// TRY AGAIN, PLAY AGAIN and WATCH AGAIN that start their activity put its
// page in place of the one they were chosen on.
TEST(OnlineScreens, AnAgainThatStartsShowsTheNewActivitysPage)
{
    const std::string joining = "<div class=\"title\">JOINING 127.0.0.1:7701</div><div class=\"sub\">By address</div>";
    const std::string watching = "<div class=\"title\">WATCHING ABC-DEF</div>";
    struct Case {
        const char* what;
        std::function<void(Online&)> set;
        const char* button;
        std::string shows;
    };
    const Case cases[] = {
        {"a join by address that failed",
         [](Online& o) {
             o.activity().kind = 4;
             o.activity().failure = tr::line(tr::NO_LOBBY);
         },
         "Try again", joining},
        {"a watch that failed",
         [](Online& o) {
             o.activity().kind = 6;
             o.activity().failure = tr::line(tr::NO_LOBBY);
             o.watching().view = std::make_shared<online_watch::View>();
             o.watching().view->again_code = "ABCDEF";
         },
         "Try again", watching},
        {"a match joined by address", [](Online& o) { o.activity().last.valid = true; }, "Play again", joining},
        {"a match watched",
         [](Online& o) {
             o.activity().last.valid = o.activity().last.watched = true;
             o.activity().last.watch_code = "ABCDEF";
         },
         "WATCH AGAIN", watching},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.settings.address = "127.0.0.1:7701";
        f.settings.lobby = "http://127.0.0.1:9";  // asked nothing until the watch is polled
        f.online.match().identity.game = "kx3";
        c.set(f.online);
        f.show();
        ASSERT_EQ(f.menu.pages.back().rows.at(0).label, c.button);
        f.menu.pages.back().rows[0].activate();
        ASSERT_EQ(f.menu.pages.size(), 1u);
        const menu_page& now = f.menu.pages.back();
        EXPECT_EQ(labels(now), (std::vector<std::string>{"STOP"}));
        const std::string rml = now.screen(0, false);
        EXPECT_NE(rml.find(c.shows), std::string::npos) << rml;
    }
}

TEST(OnlineScreens, StopEndsTheActivityAndShowsTheBrowser)
{
    Fixture f;
    f.online.activity().mode = 4;
    f.online.rooms2().room2 = nullptr;
    f.show();
    const int serial = f.online.activity().serial;
    f.menu.pages.back().rows[0].activate();
    EXPECT_EQ(f.online.activity().mode, 0);
    EXPECT_GT(f.online.activity().serial, serial);
    EXPECT_TRUE(is_browser(f.menu.pages.back()));
    // STOP while a Rooms 2 room is held leaves the room too.
    f.online.activity().mode = 4;
    f.show();
    f.online.rooms2().room2 = std::make_unique<Online::Room2>();
    f.menu.pages.back().rows[0].activate();
    EXPECT_EQ(f.online.rooms2().room2, nullptr);
    EXPECT_EQ(f.online.activity().mode, 0);
    EXPECT_TRUE(is_browser(f.menu.pages.back()));
    // STOP while nothing runs still rebuilds the page.
    f.online.activity().mode = 1;
    f.show();
    f.online.activity().mode = 0;
    f.menu.pages.back().rows[0].activate();
    EXPECT_TRUE(is_browser(f.menu.pages.back()));
}

// Back to the Online page: pages above it go, the page found (or the only
// one left) is built afresh for the present state.
TEST(OnlinePage, PopToOnlinePage)
{
    struct Case {
        const char* what;
        std::vector<const char*> stack;  // titles, bottom first; "Online" an old Online page
        size_t left;                     // pages once back
    };
    const Case cases[] = {
        {"one page only", {"Sound"}, 1},
        {"the Online page on top", {"Paused", "Online"}, 2},
        {"the Online page below", {"Paused", "Online", "Your name", "Keyboard"}, 2},
        {"no Online page", {"Paused", "Sound", "Controls"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.menu.pages.clear();
        for (const char* title : c.stack) {
            menu_page p;
            p.title = title;
            menu_item stale;
            stale.label = "stale";
            p.rows.push_back(std::move(stale));
            f.menu.push(std::move(p));
        }
        online_menu::pop_to_online_page(f.online, f.settings, f.menu, f.save());
        ASSERT_EQ(f.menu.pages.size(), c.left);
        EXPECT_EQ(f.menu.pages.back().title, "Online");
        EXPECT_TRUE(is_browser(f.menu.pages.back()));
        if (c.left == 2) {
            EXPECT_EQ(f.menu.pages[0].title, "Paused");
        }
    }
}

TEST(OnlineRows, DelayAndConnection)
{
    struct Case {
        int delay, dir, mode;
        int after;
        const char* shown;
    };
    const Case cases[] = {
        {-1, -1, 0, -1, "Auto"}, {10, 1, 0, 10, "10 frames"}, {-1, 1, 0, 0, "0 frames"},
        {0, -1, 0, -1, "Auto"},  {0, 1, 0, 1, "1 frame"},     {-1, -1, 3, -1, "Auto (0)"},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.online.activity().mode = c.mode;
        f.settings.delay = c.delay;
        menu_item row = online_menu::delay_row(f.online, f.settings, f.save());
        row.change(c.dir);
        EXPECT_EQ(f.settings.delay, c.after);
        EXPECT_EQ(row.value(), c.shown);
        EXPECT_EQ(f.saves, 1);
    }
    // During a match a fixed delay reaches the session at once.
    Fixture f;
    f.online.activity().mode = 3;
    f.settings.delay = 2;
    f.session(true);
    menu_item row = online_menu::delay_row(f.online, f.settings, f.save());
    row.change(1);
    EXPECT_EQ(f.online.match().session->config().delay, 3);
    f.settings.delay = -1;
    EXPECT_EQ(row.value(), "Auto (3)");

    const int wraps[][3] = {{2, 1, 0}, {0, -1, 2}, {1, 1, 2}};
    for (const auto& w : wraps) {
        f.settings.connection = w[0];
        menu_item c = online_menu::connection_row(f.settings, f.save());
        c.change(w[1]);
        EXPECT_EQ(f.settings.connection, w[2]);
    }
    f.settings.connection = 7;
    EXPECT_EQ(online_menu::connection_row(f.settings, f.save()).value(), "On");
}

TEST(OnlineRows, MatchRowsByCase)
{
    struct Case {
        bool room;
        int mode;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {true, 3, {"Room", "Playing", "Input delay", "Connection display", "Leave the match"}},
        {true, 4, {"Room", "Stop watching"}},
        {true, 1, {"Room"}},
        {false, 4, {"Stop watching", "Play next"}},
        {false, 3, {"Playing", "Input delay", "Connection display", "Leave the match"}},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.online.activity().mode = c.mode;
        if (c.room)
            f.online.rooms2().room2 = std::make_unique<Online::Room2>();
        std::vector<menu_item> rows;
        online_menu::match_rows(f.online, f.settings, f.menu, f.save(), rows);
        std::vector<std::string> got;
        for (const menu_item& r : rows)
            got.push_back(r.label);
        EXPECT_EQ(got, c.rows);
        for (const menu_item& r : rows)
            if (r.label == "Playing") {
                EXPECT_TRUE(r.info);
                EXPECT_EQ(r.value(), "   0 ms");  // no session yet
            }
    }
    Fixture f;
    f.online.activity().mode = 3;
    f.online.match().peer_name = "rookie";
    kxnet::SessionTestDoor::stats(f.session(true, "rookie")).ping_ms = 41.5;
    kxnet::SessionTestDoor::interrupted(*f.online.match().session) = true;
    std::vector<menu_item> rows;
    online_menu::match_rows(f.online, f.settings, f.menu, f.save(), rows);
    EXPECT_EQ(rows[0].value(), "ROOKIE   42 ms   interrupted");
    kxnet::SessionTestDoor::stats(*f.online.match().session).ping_ms = 41.49;
    EXPECT_EQ(rows[0].value(), "ROOKIE   41 ms   interrupted");
}

// What the in-match rows do: their helps, the Leave confirmation, the ways
// out of a watch, and Play next's entry into the watched match's room.
TEST(OnlineRows, MatchRowActions)
{
    auto rows_of = [](Fixture& f) {
        std::vector<menu_item> rows;
        online_menu::match_rows(f.online, f.settings, f.menu, f.save(), rows);
        return rows;
    };
    auto row = [](std::vector<menu_item>& rows, const char* label) -> menu_item& {
        for (menu_item& r : rows)
            if (r.label == label)
                return r;
        ADD_FAILURE() << "no row " << label;
        return rows.front();
    };
    {
        // Watching a quick match between random players: no room to play next in.
        Fixture f;
        f.online.activity().mode = 4;
        f.online.watching().view = std::make_shared<online_watch::View>();
        f.online.watching().view->watch_random = true;
        EXPECT_EQ(labels_of(rows_of(f)), std::vector<std::string>{"Stop watching"});
        EXPECT_EQ(rows_of(f)[0].help, "Back to playing on your own.");
    }
    {
        // Leave the match: a confirmation page that starts on Stay.
        Fixture f;
        f.online.activity().mode = 3;
        f.show();
        std::vector<menu_item> rows = rows_of(f);
        EXPECT_EQ(row(rows, "Leave the match").help,
                  "Ends the match for both of you. Your game goes back to playing on its own.");
        EXPECT_EQ(row(rows, "Playing").help, "");
        row(rows, "Leave the match").activate();
        ASSERT_EQ(f.menu.pages.size(), 2u);
        const menu_page& q = f.menu.pages.back();
        EXPECT_EQ(q.title, "Leave the match?");
        EXPECT_EQ(q.key, "Your opponent is told, and your game goes back to playing on its own.");
        EXPECT_EQ(labels(q), (std::vector<std::string>{"Stay", "Leave"}));
        EXPECT_EQ(f.menu.selected, 0);
        EXPECT_FALSE(q.screen || q.on_event);
        for (const menu_item& r : q.rows)
            EXPECT_EQ(r.help, "");
        const int serial = f.online.activity().serial;
        q.rows[0].activate();  // Stay: back to the page below, the match on
        EXPECT_EQ(f.menu.pages.size(), 1u);
        EXPECT_EQ(f.online.activity().mode, 3);
        EXPECT_EQ(f.online.activity().serial, serial);
        row(rows, "Leave the match").activate();
        f.menu.pages.back().rows[1].activate();  // Leave: the match ends
        EXPECT_EQ(f.online.activity().mode, 0);
        EXPECT_EQ(f.online.activity().serial, serial + 1);
    }
    {
        // Stop watching ends the watch.
        Fixture f;
        f.online.activity().mode = 4;
        f.show();
        std::vector<menu_item> rows = rows_of(f);
        const int serial = f.online.activity().serial;
        row(rows, "Stop watching").activate();
        EXPECT_EQ(f.online.activity().mode, 0);
        EXPECT_GT(f.online.activity().serial, serial);
    }
    {
        // Play next with a name: the room is entered at once; a refusal
        // becomes the last failure (this controller has no identity).
        Fixture f;
        f.settings.name = "ME";
        f.online.activity().mode = 4;
        f.online.watching().watch_code = "ABCDEF";
        f.show();
        std::vector<menu_item> rows = rows_of(f);
        row(rows, "Play next").activate();
        EXPECT_EQ(f.online.activity().failure.id, tr::ONLINE_NOT_READY.id);
        ASSERT_FALSE(f.online.activity().notices.empty());
        EXPECT_EQ(f.online.activity().notices.back().kind, 2);
        EXPECT_EQ(f.menu.pages.size(), 1u);
    }
    {
        // Without a name the Your name page comes first; nothing is entered
        // until the name is confirmed.
        Fixture f;
        f.settings.name.clear();
        f.online.activity().mode = 4;
        f.online.watching().watch_code = "ABCDEF";
        f.show();
        std::vector<menu_item> rows = rows_of(f);
        row(rows, "Play next").activate();
        ASSERT_EQ(f.menu.pages.size(), 2u);
        EXPECT_EQ(f.menu.pages.back().title, "Your name");
        EXPECT_TRUE(f.online.activity().failure.str().empty());
        SDL_Event t{};
        t.type = SDL_EVENT_TEXT_INPUT;
        t.text.text = "ab";
        f.menu.pages.back().on_event(t);
        f.menu.selected = int(f.menu.pages.back().rows.size()) - 1;  // OK
        f.menu.activate();
        EXPECT_EQ(f.settings.name, "AB");
        EXPECT_EQ(f.menu.pages.size(), 1u);
        EXPECT_EQ(f.online.activity().failure.id, tr::ONLINE_NOT_READY.id);
    }
}

// In a Rooms 2 room the in-match rows lead back to the room: Room shows its
// page over the menu, and Stop watching ends only this member's watch (the
// room is kept) before showing the same page.
TEST(OnlineRows, RoomRowsShowTheRoomPage)
{
    auto in_room = [](Fixture& f, int mode) {
        f.online.rooms2().room2 = std::make_unique<Online::Room2>();
        f.online.rooms2().room2->code = "ABCDEF";
        f.online.rooms2().room2->have_state = true;
        f.online.activity().mode = mode;
        f.show();
    };
    auto room_page_labels = [](Fixture& f) {
        return labels(online_menu::room2_page(f.online, f.settings, f.menu, f.save()));
    };
    {
        Fixture f;
        in_room(f, 3);
        std::vector<menu_item> rows;
        online_menu::match_rows(f.online, f.settings, f.menu, f.save(), rows);
        ASSERT_EQ(rows[0].label, "Room");
        EXPECT_EQ(rows[0].help, "");
        rows[0].activate();
        ASSERT_EQ(f.menu.pages.size(), 2u);
        EXPECT_EQ(labels(f.menu.pages.back()), room_page_labels(f));
        EXPECT_EQ(f.online.activity().mode, 3);  // the match goes on
    }
    {
        Fixture f;
        in_room(f, 4);
        f.online.rooms2().room2->watch_wanted = true;
        std::vector<menu_item> rows;
        online_menu::match_rows(f.online, f.settings, f.menu, f.save(), rows);
        ASSERT_EQ(labels_of(rows), (std::vector<std::string>{"Room", "Stop watching"}));
        EXPECT_EQ(rows[1].help, "");  // not the help of the watch outside a room
        rows[1].activate();
        ASSERT_TRUE(f.online.rooms2().room2);  // still in the room
        EXPECT_FALSE(f.online.rooms2().room2->watch_wanted);
        EXPECT_EQ(f.online.activity().mode, 0);
        ASSERT_EQ(f.menu.pages.size(), 2u);  // the room page over the menu, not closed
        EXPECT_EQ(labels(f.menu.pages.back()), room_page_labels(f));
    }
}

// Leave the match at a Rooms 2 room's table ends the match and leaves the
// room as well: the player's own game goes on alone.
TEST(OnlineRows, LeavingAMatchInARooms2RoomLeavesTheRoom)
{
    Fixture f;
    f.online.rooms2().room2 = std::make_unique<Online::Room2>();
    f.online.rooms2().room2->code = "ABCDEF";
    f.online.activity().mode = 3;
    f.show();
    std::vector<menu_item> rows;
    online_menu::match_rows(f.online, f.settings, f.menu, f.save(), rows);
    ASSERT_EQ(labels_of(rows).back(), "Leave the match");
    rows.back().activate();
    ASSERT_EQ(labels(f.menu.pages.back()), (std::vector<std::string>{"Stay", "Leave"}));
    f.menu.pages.back().rows[1].activate();
    EXPECT_EQ(f.online.activity().mode, 0);
    EXPECT_FALSE(f.online.rooms2().room2);
}

TEST(OnlineLinks, RefusedAndFollowed)
{
    for (int mode = 0; mode <= 4; ++mode) {
        Fixture f;
        f.online.activity().mode = mode;
        EXPECT_EQ(online_menu::link_refused(f.online).empty(), mode == 0 || mode == 4) << mode;
    }
    struct Case {
        const char* verb;
        const char* name;
        bool ok;
        int err;  // the text id of the reason, -1 none
        size_t pages;
    };
    const Case cases[] = {
        {"watch", "", false, tr::WATCH_CODE_BAD.id, 1},  // a watch needs no name
        {"join", "ME", false, tr::CODE_BAD.id, 1},  // the room's code is checked first
        // Only the two verbs links carry start anything.
        {"Watch", "ME", false, tr::CODE_BAD.id, 1},
        {"delete", "", false, tr::CODE_BAD.id, 1},
        {"watchers", "ME", false, tr::CODE_BAD.id, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.verb);
        Fixture f;
        f.settings.name = c.name;
        f.show();
        int opened = 0;
        tr::line err;
        const bool ok = online_menu::follow_link(f.online, f.settings, f.menu, f.save(), c.verb, "AB",
                                                 [&] { ++opened; }, err);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(err.id, c.err);
        EXPECT_EQ(opened, 1);
        EXPECT_EQ(f.menu.pages.size(), c.pages);
    }
}

}  // namespace

namespace {

// The menu as the upkeep sees it: open, with every render held back as it is
// while the left mouse button is down, so a render shows as build_pending.
struct Upkeep : Fixture {
    int made = 0;
    std::function<menu_page()> make = [this] {
        ++made;
        return build();
    };
    online_menu::PageUpkeep upkeep;

    Upkeep()
    {
        menu.is_open = true;
        menu.mouse_held = true;
        menu.mouse_buttons = [] { return SDL_MouseButtonFlags(SDL_BUTTON_LMASK); };
        show();
        online.page_memory().browser.shown_players = -1;  // the count as the lobby gave none
    }
    // A render was asked for since the last call.
    bool rendered()
    {
        const bool was = menu.build_pending;
        menu.build_pending = false;
        return was;
    }
    void other_page_on_top()
    {
        menu_page p;
        p.title = "Sound";
        menu.pages.push_back(p);
    }
    // One pass at `t` ms: pages built, render asked for.
    std::pair<int, bool> pass(uint64_t t)
    {
        now = t;
        const int before = made;
        upkeep.step(online, settings, menu, make);
        return {made - before, rendered()};
    }
};

}  // namespace

TEST(OnlineUpkeep, KeepUpRebuildsOnANewRoomsListAndRedrawsOnANewCount)
{
    struct Case {
        const char* what;
        int mode;
        bool failed, last;
        int version_step;  // added to the rooms version after the page was built
        int players;       // the count the lobby gave; -1 none
        bool replaced, rendered;
    };
    const Case cases[] = {
        {"nothing new", 0, false, false, 0, -1, false, false},
        {"a new count", 0, false, false, 0, 12, false, true},
        {"a new list", 0, false, false, 1, -1, true, true},
        {"busy", 1, false, false, 1, 12, false, false},
        {"watching", 4, false, false, 1, 12, false, false},
        {"failed", 0, true, false, 1, 12, false, false},
        {"a match to show", 0, false, true, 1, 12, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Upkeep f;
        f.online.lobby().rooms_version = 7;
        f.show();  // the browser page records the version it shows
        f.online.page_memory().browser.shown_players = -1;
        f.online.activity().mode = c.mode;
        if (c.failed)
            f.online.activity().failure = tr::line(tr::NO_LOBBY);
        f.online.activity().last.valid = c.last;
        f.online.lobby().rooms_version += c.version_step;
        f.online.lobby().players_count->store(c.players);
        f.rendered();
        const bool replaced = online_menu::keep_up(f.online, f.settings, f.menu, f.make);
        EXPECT_EQ(replaced, c.replaced);
        EXPECT_EQ(f.made, c.replaced ? 1 : 0);
        EXPECT_EQ(f.rendered(), c.rendered);
        if (c.rendered && !c.replaced) {
            // The count is remembered: the next pass has nothing to draw.
            EXPECT_EQ(f.online.page_memory().browser.shown_players, c.players);
            EXPECT_FALSE(online_menu::keep_up(f.online, f.settings, f.menu, f.make));
            EXPECT_FALSE(f.rendered());
        }
    }
}

TEST(OnlineUpkeep, PassRebuildsOnAChangeOfModeOrCodeOnlyWithThePageOnTop)
{
    Upkeep f;
    EXPECT_EQ(f.pass(1000), std::make_pair(0, false));  // idle, nothing new

    // Hosting a room: a new mode rebuilds the page on top, once.
    f.online.activity().mode = 1;
    f.online.activity().lobby = true;
    f.online.activity().lobby_step = 2;
    EXPECT_EQ(f.pass(1010).first, 1);
    EXPECT_EQ(f.menu.pages.back().rows.size(), 2u);  // COPY CODE, STOP
    EXPECT_EQ(f.pass(1020).first, 0);
    // The room code arrives: rebuilt again.
    f.online.activity().room_code = "ABCDEF";
    EXPECT_EQ(f.pass(1030).first, 1);

    // With another page on top a new mode only redraws, and the Online page
    // found again later is not rebuilt for it.
    f.other_page_on_top();
    f.online.activity().mode = 3;
    EXPECT_EQ(f.pass(1040), std::make_pair(0, true));
    f.menu.pages.pop_back();
    EXPECT_EQ(f.pass(1050).first, 0);

    // During a capture the code is not taken in: after it the page is rebuilt.
    f.online.activity().mode = 0;
    f.pass(1060);
    f.menu.capture_handler = [](const SDL_Event&) { return false; };
    f.online.activity().room_code = "GHJKMN";
    EXPECT_EQ(f.pass(1070).first, 0);
    f.menu.capture_handler = nullptr;
    EXPECT_EQ(f.pass(1080).first, 1);
}

TEST(OnlineUpkeep, Rooms2StateWaitsForTheOnlinePage)
{
    Upkeep f;
    f.online.rooms2().room2 = std::make_unique<Online::Room2>();
    f.other_page_on_top();
    EXPECT_EQ(f.pass(1000).first, 0);  // not remembered while covered
    f.menu.pages.pop_back();
    EXPECT_EQ(f.pass(1010).first, 1);
    EXPECT_EQ(f.pass(1020).first, 0);
    f.online.rooms2().room2->changes = 3;
    EXPECT_EQ(f.pass(1030).first, 1);
    // Watching in the room is a new signature too.
    f.online.activity().mode = 4;
    EXPECT_EQ(f.pass(1040).first, 1);
    EXPECT_EQ(f.pass(1050).first, 0);
}

TEST(OnlineUpkeep, TimedRedraws)
{
    // Playing: a redraw once at least 501 ms passed.
    Upkeep f;
    f.online.activity().mode = 3;
    f.other_page_on_top();
    f.pass(10000);  // the new mode's redraw
    EXPECT_EQ(f.pass(10000), std::make_pair(0, true));
    EXPECT_FALSE(f.pass(10500).second);
    EXPECT_TRUE(f.pass(10501).second);
    f.menu.capture_handler = [](const SDL_Event&) { return false; };
    EXPECT_FALSE(f.pass(11100).second);
    f.menu.capture_handler = nullptr;

    // Connecting: a redraw only when the status line moved, checked after more than 250 ms.
    Upkeep g;
    g.online.activity().mode = 1;
    g.online.activity().lobby = true;
    g.online.activity().lobby_step = 1;
    g.pass(20000);  // the rebuild for the new mode
    EXPECT_EQ(g.pass(20000), std::make_pair(0, true));  // the first status seen
    EXPECT_FALSE(g.pass(20300).second);                 // the same status
    g.online.activity().lobby_step = 2;
    EXPECT_FALSE(g.pass(20500).second);  // only 200 ms since the last check
    EXPECT_FALSE(g.pass(20550).second);
    EXPECT_TRUE(g.pass(20551).second);
}

// A Rooms 2 ready check counts down on the room page: a redraw once at least
// 251 ms passed since the last timed one, none once this member answered.
TEST(OnlineUpkeep, ReadyCheckCountsDown)
{
    Upkeep f;
    f.online.rooms2().room2 = std::make_unique<Online::Room2>();
    EXPECT_EQ(f.pass(1000).first, 1);  // the room's page
    f.online.rooms2().room2->ready_you = true;
    f.online.rooms2().room2->ready_deadline_ms = f.online.activity().now_ms + 20000;
    ASSERT_GE(f.online.room2_ready_left(), 0);
    EXPECT_EQ(f.pass(1000), std::make_pair(0, true));
    EXPECT_EQ(f.pass(1250), std::make_pair(0, false));
    EXPECT_EQ(f.pass(1251), std::make_pair(0, true));
    // Covered by another page: nothing to draw.
    f.other_page_on_top();
    EXPECT_EQ(f.pass(2000), std::make_pair(0, false));
    f.menu.pages.pop_back();
    f.online.rooms2().room2->ready_pressed = true;
    EXPECT_EQ(f.pass(3000), std::make_pair(0, false));
}
