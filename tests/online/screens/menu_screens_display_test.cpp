// Pictures of every Online page screen in English, German, Japanese and
// Russian, in a real window (under Xvfb) on the real documents and fonts: the
// menu's layout self-checks must be clean on each (and on every screen in
// every language at every checked window size), each picture is written to
// the build tree for a person to look at, and a reviewed few are compared
// with golden pictures. KX3_UPDATE_GOLDEN=1 writes those goldens instead.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <filesystem>
#include <memory>
#include <string>

#include "ui/menu/photo.h"
#include "board/profile.h"
#include "kit.h"
#include "online/screens/online_menu.h"
#include "support/strict.h"

namespace {

namespace fs = std::filesystem;

// The controller set into each screen's state, with long names and the
// characters markup would take for its own.
struct Screen {
    // Joined to a language code by a hyphen, this becomes the picture's file name and the key
    // kept() looks up, so renaming a screen means changing its entry there too.
    const char* name;
    int select;  // the row selected when photographed
    // Called on a fresh controller and settings before the page is built. It sets only the fields
    // its screen needs and leaves the rest at their defaults.
    void (*set_up)(Online& on, OnlineSettings& s);
};

void finding(Online& on, OnlineSettings&)
{
    // quick is what picks the search screen: mode 1 with lobby alone shows the room code screen.
    on.activity().mode = 1;
    on.activity().quick = on.activity().lobby = true;
    on.activity().lobby_step = 5;
    on.lobby().players_searching = 4;
}

void opponent_found(Online& on, OnlineSettings&)
{
    // Step 6 without a session marks the first two steps done and the third current, and the
    // peer's name stands under the title with its flag.
    on.activity().mode = 2;
    on.activity().quick = on.activity().lobby = true;
    on.activity().lobby_step = 6;
    on.match().peer_name = "MAXIMILIAN";
    on.match().peer_country = "AT";
}

void room_code(Online& on, OnlineSettings&)
{
    on.activity().mode = 1;
    on.activity().lobby = true;
    on.activity().lobby_step = 3;
    on.activity().room_code = "K7QXMN";
}

void joining(Online& on, OnlineSettings&)
{
    on.activity().mode = 2;
    on.activity().lobby = true;
    on.activity().lobby_step = 4;
    on.activity().room_code = "K7QXMN";
    on.lobby().room_poll_state[0] = 2;
    on.lobby().room_poll_state[1] = 5;
}

void waiting_host(Online& on, OnlineSettings&)
{
    // With lobby unset this is hosting by address. Two addresses are drawn as a list with each
    // one's adapter name beside it, where a single address gets one plain line.
    on.activity().mode = 1;
    on.match().host_port = 7701;
    on.match().host_addresses = {{"192.168.178.20", "eth0"}, {"10.8.0.3", "wlan0"}};
}

void waiting_join(Online& on, OnlineSettings& s)
{
    // The address joined is read from the settings, not from the controller.
    on.activity().mode = 2;
    s.address = "192.168.178.20:7701";
}

void watching(Online& on, OnlineSettings&)
{
    on.activity().mode = 4;
    // The code is drawn as ABC-DEF. The names pass through the controller's cleaning, which drops
    // the markup characters, and ten letters are the most it keeps.
    on.watching().watch_code = "ABCDEF";
    on.watching().watched_names[0] = "R&D<KO>";
    on.watching().watched_names[1] = "WWWWWWWWWW";
    on.watching().watched_countries[0] = "DE";
    on.watching().watched_countries[1] = "JP";
}

void couldnt_connect(Online& on, OnlineSettings&)
{
    // A failure text brings up this screen, kind picks the line under the title, and failure_step
    // 6 puts the bad mark on the third of the four steps.
    on.activity().kind = 5;
    on.activity().failure = tr::line(tr::NO_LOBBY);
    on.activity().failure_step = 6;
}

void watched_over(Online& on, OnlineSettings&)
{
    Online::LastMatch& m = on.activity().last;
    // The watch code adds the WATCH AGAIN row. Without one, Back would be the only row.
    m.valid = m.watched = true;
    m.names[0] = "R&D<KO>";
    m.names[1] = "WWWWWWWWWW";
    m.countries[0] = "FR";
    m.countries[1] = "BR";
    m.wins[0] = 2;
    m.wins[1] = 1;
    // Drawn as 4:05, since 245 is 4 * 60 + 5.
    m.seconds = 245;
    m.watch_code = "ABCDEF";
    m.reason = tr::line(tr::NO_LOBBY);
}

void played_over(Online& on, OnlineSettings& s)
{
    s.name = "WWWWWWWWWW";
    Online::LastMatch& m = on.activity().last;
    // quick adds the New opponent row between Play again and Back, the row kScreens selects for
    // this picture.
    m.valid = m.quick = m.lobby = m.hosted = true;
    m.opponent = "R&D<KO>";
    m.countries[0] = "RU";
    m.countries[1] = "US";
    m.room_code = "K7QXMN";
    // Minutes don't roll over into hours: 3725 is drawn as 62:05.
    m.seconds = 3725;
    m.ping_ms = 48;
    m.wins[0] = 2;
    m.wins[1] = 3;
}

void connection_lost(Online& on, OnlineSettings& s)
{
    s.name = "ME";
    s.address = "192.168.178.20";
    Online::LastMatch& m = on.activity().last;
    // lost turns the title into a red CONNECTION LOST. With hosted unset the player is a guest and
    // is drawn second, after the opponent.
    m.valid = m.lost = m.relay = true;
    m.opponent = "WWWWWWWWWW";
    m.seconds = 75;
    m.ping_ms = 230;
    m.wins[1] = 1;
}

// Both tests walk this table. Its 11 screens in four languages make 44 pictures, and a new entry
// joins the pictures and the self-checks at once.
const Screen kScreens[] = {
    {"finding", 0, finding},
    {"opponent-found", 0, opponent_found},
    {"room-code", 0, room_code},
    {"joining", 0, joining},
    {"waiting-host", 0, waiting_host},
    {"waiting-join", 0, waiting_join},
    {"watching", 0, watching},
    {"couldnt-connect", 0, couldnt_connect},
    {"watched-over", 0, watched_over},
    {"played-over", 1, played_over},
    {"connection-lost", 0, connection_lost},
};

const char* const kLanguages[] = {"en", "de", "ja", "ru"};

// The pictures kept as goldens: each kind of screen once, over the four languages.
bool kept(const std::string& shot)
{
    // Each entry must equal a screen's name, a hyphen and a code from kLanguages, or it matches no
    // picture.
    static const char* const goldens[] = {"room-code-en", "played-over-en", "couldnt-connect-de", "watching-de",
                                          "finding-ja",   "watched-over-ja", "waiting-host-ru",   "connection-lost-ru"};
    for (const char* g : goldens)
        if (shot == g)
            return true;
    return false;
}

TEST(OnlineScreensDisplay, EveryScreenInFourLanguages)
{
    KX_NEED(menu_test::fonts_present(), "fonts missing: run tools/fetch-assets.sh");
    menu_test::Host host;
    ASSERT_TRUE(host.start(1280, 720)) << SDL_GetError();
    game_menu& menu = *host.menu;
    const fs::path shots = KX3_SHOTS_DIR;
    fs::create_directories(shots);
    // One board serves every controller below, so it is declared outside the loops and outlives
    // them.
    std::unique_ptr<hdn::Halden> board = kit::blank_board(hdn::KX3_TAV);
    for (const char* lang : kLanguages) {
        // The language is global and set_language() takes no argument, so it has to be chosen
        // before the menu is told.
        tr::set(menu_test::lang_of(lang));
        menu.set_language();
        menu.set_title(tr::TITLE_PAUSED);
        for (const Screen& screen : kScreens) {
            const std::string shot = std::string(screen.name) + "-" + lang;
            SCOPED_TRACE(shot);
            // A new controller for each screen: a failure or a finished match left over from the
            // one before could bring up the wrong screen.
            Online online(*board);
            OnlineSettings settings;
            online.activity().settings.lobby = settings.lobby = "none";
            screen.set_up(online, settings);
            // Built after set_up, because the page chooses its screen and rows from the state it
            // finds. The empty callback means that nothing is saved.
            menu.open(online_menu::page(online, settings, menu, [] {}));
            ASSERT_TRUE(menu.pages.back().custom());
            menu.select(screen.select);
            // The sky is drawn at the size the window was started with, so the two must change
            // together.
            menu_test::settle(host, [](SDL_Renderer* r) { menu_test::draw_sky(r, 1280, 720); }, true);
            // Comparing the joined text with an empty string prints the findings themselves on
            // failure, and the picture is still written.
            EXPECT_EQ(menu_test::joined(menu_test::layout_findings(menu, shot)), "");

            const menu_test::Picture got = menu_test::photograph(host.renderer);
            ASSERT_NE(got, nullptr) << SDL_GetError();
            const fs::path file = shots / (shot + ".png");
            // Saved before the golden comparison, which is given this file's path.
            EXPECT_TRUE(SDL_SavePNG(got.get(), file.string().c_str())) << SDL_GetError();
            if (kept(shot))
                menu_test::match_golden(got.get(), fs::path(KX3_GOLDEN) / ("online-" + shot + ".png"), shot, file);
            // The page reads online and settings by reference and both end with this pass, so the
            // menu is closed first.
            menu.close();
        }
    }
}

// Every screen in every language at every checked window size, each of its
// rows selected in turn, through all of the menu's self-checks.
class OnlineScreensSelfChecks : public ::testing::TestWithParam<menu_test::WindowSize> {};

TEST_P(OnlineScreensSelfChecks, EveryScreenInEveryLanguage)
{
    KX_NEED(menu_test::fonts_present(), "fonts missing: run tools/fetch-assets.sh");
    menu_test::Host host;
    ASSERT_TRUE(host.start(GetParam().w, GetParam().h)) << SDL_GetError();
    game_menu& menu = *host.menu;
    std::unique_ptr<hdn::Halden> board = kit::blank_board(hdn::KX3_TAV);
    // Findings are gathered over the whole sweep and reported together, so one bad screen doesn't
    // hide the others.
    std::vector<std::string> found;
    // Goes over every language by index, not just the four that are photographed.
    for (int lang = 0; lang < tr::LANG_COUNT; ++lang) {
        tr::set(lang);
        menu.set_language();
        menu.set_title(tr::TITLE_PAUSED);
        for (const Screen& screen : kScreens) {
            Online online(*board);
            OnlineSettings settings;
            online.activity().settings.lobby = settings.lobby = "none";
            screen.set_up(online, settings);
            menu.open(online_menu::page(online, settings, menu, [] {}));
            for (size_t i = 0; i < menu.pages.back().rows.size(); ++i) {
                // Info rows are passed over but still counted, so the row number in a finding is
                // the row's index on the page.
                if (menu.pages.back().rows[i].info)
                    continue;
                menu_test::select_row(menu, int(i));
                const std::string where =
                    std::string(tr::code(lang)) + " " + screen.name + " row " + std::to_string(i);
                for (std::string& f : menu_test::layout_findings(menu, where))
                    found.push_back(std::move(f));
            }
            menu.close();
        }
    }
    // The language outlives this test, so English is put back for whatever runs next in the
    // process.
    tr::set(tr::ENGLISH);
    EXPECT_EQ(found.size(), 0u) << menu_test::joined(found);
}

// Each checked size is a test of its own, with its own window and the size in its name.
INSTANTIATE_TEST_SUITE_P(Online, OnlineScreensSelfChecks, ::testing::ValuesIn(menu_test::kCheckedSizes),
                         [](const auto& info) { return menu_test::size_name(info.param); });

}  // namespace
