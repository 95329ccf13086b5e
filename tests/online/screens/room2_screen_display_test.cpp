// The Rooms 2 room page on the real menu documents and fonts in a window
// under a virtual X server: a seated player, the room's owner and a member
// in the line, photographed in English, German, Japanese and Russian and
// compared with reviewed golden pictures, with the layout self-checks clean
// in every language at two window sizes; and the page's keys and toast on
// the real menu. KX3_UPDATE_GOLDEN=1 writes the golden pictures instead.
#include "ui/menu/photo.h"

#include "board/profile.h"
#include "kit.h"
#include "online/screens/online_menu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include "support/strict.h"

namespace {

namespace fs = std::filesystem;
using menu_test::Host;
using Member = Online::Room2Member;

// A controller on a blank board holding a room record set by hand.
struct Room {
    std::unique_ptr<hdn::Halden> board = kit::blank_board(hdn::KX3_TAV);
    Online online{*board};
    OnlineSettings settings;

    Room()
    {
        online.activity().settings.lobby = "none";
        settings.lobby = "none";
        online.activity().room_code = "K7QX2M";
        online.rooms2().room2 = std::make_unique<Online::Room2>();
        Online::Room2& r = *online.rooms2().room2;
        r.code = "K7QX2M";
        r.mid = "m1";
        r.have_state = true;
        r.name = "Tavrin's corner";
        r.watchers = 3;
    }
    Online::Room2& room() { return *online.rooms2().room2; }
    void open(game_menu& menu)
    {
        menu.open(online_menu::room2_page(online, settings, menu, [] {}));
    }
};

// The player plays at the table against a challenger, with a short line.
void seated(Room& f)
{
    Online::Room2& r = f.room();
    r.pos = 0;
    r.has_a = r.has_b = true;
    r.seat_a = Member{"Tavrin_Main", "de", true};
    r.seat_b = Member{"Brennik", "jp", true};
    r.holder = "a";
    r.streak = 4;
    r.line = {Member{"Ostra", "fr", true}, Member{"Kael_77", "br", false}, Member{"Mirela", "ro", true}};
}

// The owner holds the table alone; nobody in line yet.
void owner(Room& f)
{
    Online::Room2& r = f.room();
    r.owner_key = "0123456789abcdef0123456789abcdef";
    r.pos = 0;
    r.has_a = true;
    r.seat_a = Member{"Tavrin_Main", "de", true};
    r.holder = "a";
    r.streak = 1;
    r.watchers = 0;
}

// Called from the 12th place of a long line while a match runs.
void from_line(Room& f)
{
    Online::Room2& r = f.room();
    r.pos = 12;
    r.has_a = r.has_b = true;
    r.seat_a = Member{"Tavrin_Main", "de", true};
    r.seat_b = Member{"Brennik", "jp", true};
    r.holder = "b";
    r.streak = 2;
    const char* names[] = {"Ostra", "Kael_77", "Mirela", "Jun", "Zoltan_the_Long", "Ama", "Pieter", "Lin", "Sasha",
                           "Noor", "Eliska", "You_Here", "Rafa", "Bea", "Chidi", "Ivo", "Mags", "Tomek", "Yuki",
                           "Odile", "Priya", "Kwame"};
    const char* flags[] = {"fr", "br", "ro", "kr", "hu", "gh", "nl", "cn", "ru", "eg", "cz", "gb", "es",
                           "it", "ng", "hr", "ie", "pl", "jp", "be", "in", ""};
    for (size_t i = 0; i < std::size(names); ++i)
        r.line.push_back(Member{names[i], flags[i], i % 5 != 1});
    r.ready_on = true;
    r.ready_pos = 12;
    r.ready_you = true;
    r.ready_deadline_ms = f.online.activity().now_ms + 11000;
}

// First in line with a name of ten wide letters: its row carries all three
// tags (YOU, NEXT, READY), and the name still shows whole.
void next_in_line(Room& f)
{
    from_line(f);
    Online::Room2& r = f.room();
    r.pos = 1;
    r.ready_pos = 1;
    r.line[0] = Member{"MAXIMILIAN", "at", true};
}

struct State {
    const char* name;
    void (*set)(Room&);
};
const State states[] = {{"seated", seated}, {"owner", owner}, {"line", from_line}, {"next", next_in_line}};

// A plain dark game picture under the menu.
void draw_picture(SDL_Renderer* r, int w, int h)
{
    SDL_SetRenderDrawColor(r, 40, 70, 120, 255);
    SDL_FRect all{0, 0, float(w), float(h)};
    SDL_RenderFillRect(r, &all);
    SDL_SetRenderDrawColor(r, 70, 110, 60, 255);
    SDL_FRect ground{0, h * 0.7f, float(w), h * 0.3f};
    SDL_RenderFillRect(r, &ground);
}

struct Shot {
    const char* state;
    const char* lang;
};

class Room2Shots : public ::testing::TestWithParam<Shot> {};

TEST_P(Room2Shots, MatchTheGoldenPicture)
{
    KX_NEED(menu_test::fonts_present(), "fonts missing: run tools/fetch-assets.sh");
    const Shot& shot = GetParam();
    Host host;
    ASSERT_TRUE(host.start(1280, 720, "gpu")) << SDL_GetError();
    tr::set(menu_test::lang_of(shot.lang));
    host.menu->set_language();
    host.menu->set_title(tr::TITLE_PAUSED);
    Room f;
    for (const State& s : states)
        if (std::string(s.name) == shot.state)
            s.set(f);
    f.open(*host.menu);
    menu_test::settle(host, [](SDL_Renderer* r) { draw_picture(r, 1280, 720); });
    const std::string name = std::string("room2-") + shot.state + "-" + shot.lang;
    EXPECT_EQ(menu_test::joined(menu_test::layout_findings(*host.menu, name)), "");
    const menu_test::Picture got = menu_test::photograph(host.renderer);
    ASSERT_NE(got, nullptr) << SDL_GetError();
    menu_test::match_golden(got.get(), fs::path(KX3_GOLDEN) / (name + ".png"), name);
}

std::vector<Shot> all_shots()
{
    std::vector<Shot> out;
    for (const State& s : states)
        for (const char* lang : {"en", "de", "ja", "ru"})
            out.push_back({s.name, lang});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Room2, Room2Shots, ::testing::ValuesIn(all_shots()),
                         [](const auto& info) { return std::string(info.param.state) + "_" + info.param.lang; });

class Room2SelfChecks : public ::testing::TestWithParam<menu_test::WindowSize> {};

// Every state in every language at every checked window size, with each
// button selected in turn.
TEST_P(Room2SelfChecks, EveryLanguageFits)
{
    KX_NEED(menu_test::fonts_present(), "fonts missing: run tools/fetch-assets.sh");
    Host host;
    ASSERT_TRUE(host.start(GetParam().w, GetParam().h)) << SDL_GetError();
    game_menu& m = *host.menu;
    std::vector<std::string> found;
    for (int lang = 0; lang < tr::LANG_COUNT; ++lang) {
        tr::set(lang);
        m.set_language();
        for (const State& s : states) {
            Room f;
            s.set(f);
            f.open(m);
            const int rows = int(m.pages.back().rows.size());
            for (int sel = 0; sel < rows; ++sel) {
                menu_test::select_row(m, sel);
                const std::string where = std::string(tr::code(lang)) + " " + s.name + " row " + std::to_string(sel);
                for (std::string& x : menu_test::layout_findings(m, where))
                    found.push_back(std::move(x));
            }
            m.close();
        }
    }
    EXPECT_EQ(found.size(), 0u) << menu_test::joined(found);
}

INSTANTIATE_TEST_SUITE_P(Room2, Room2SelfChecks, ::testing::ValuesIn(menu_test::kCheckedSizes),
                         [](const auto& info) { return menu_test::size_name(info.param); });

// The player's own row in the line, first in it with all three tags beside
// a name of ten wide letters, shows the name whole in every language, down
// to the smallest windows.
TEST(Room2OwnRow, ATenLetterNameShowsWholeBesideItsTags)
{
    KX_NEED(menu_test::fonts_present(), "fonts missing: run tools/fetch-assets.sh");
    for (const menu_test::WindowSize& size : menu_test::kCheckedSizes) {
        Host host;
        ASSERT_TRUE(host.start(size.w, size.h)) << SDL_GetError();
        game_menu& m = *host.menu;
        for (int lang = 0; lang < tr::LANG_COUNT; ++lang) {
            tr::set(lang);
            m.set_language();
            Room f;
            next_in_line(f);
            f.open(m);
            host.frame();
            Rml::Element* name = Host::doc("screen")->QuerySelector(".r2row.me .r2nm");
            ASSERT_NE(name, nullptr);
            ASSERT_GT(name->GetNumChildren(), 0);
            auto* text = static_cast<Rml::ElementText*>(name->GetChild(0));
            ASSERT_EQ(text->GetLines().size(), 1u);
            EXPECT_EQ(text->GetLines()[0].text, "MAXIMILIAN") << menu_test::size_name(size) << " " << tr::code(lang);
            m.close();
        }
    }
    tr::set(tr::ENGLISH);
}

TEST(Room2OnTheMenu, SkipTalksAndEscClosesTheMenu)
{
    KX_NEED(menu_test::fonts_present(), "fonts missing: run tools/fetch-assets.sh");
    Host host;
    ASSERT_TRUE(host.start(1280, 720)) << SDL_GetError();
    game_menu& m = *host.menu;
    tr::set(tr::ENGLISH);
    m.set_language();
    Room f;
    f.room().pos = 3;
    f.room().ready_you = true;
    f.room().ready_deadline_ms = f.online.activity().now_ms + 5000;
    f.open(m);
    host.frame();
    ASSERT_EQ(m.pages.back().rows[1].label, "SKIP THIS TURN");
    // SKIP THIS TURN says what it did for 6 seconds and shows the room page
    // again: the call is answered, this member shown AWAY in line.
    m.select(1);
    m.activate();
    EXPECT_EQ(m.toast_text, "AWAY: you keep your place in line. READY: ON on the room page to play.");
    EXPECT_DOUBLE_EQ(m.toast_left, 6.0);
    ASSERT_EQ(m.pages.size(), 1u);
    EXPECT_TRUE(m.is_open);
    EXPECT_EQ(m.pages.back().rows[0].label, "READY: OFF");
    EXPECT_EQ(m.pages.back().rows[1].key, "r2.leaveline");
    // Esc closes the whole menu, not just the page.
    m.handle_event(menu_test::key(SDL_SCANCODE_ESCAPE));
    EXPECT_FALSE(m.is_open);
}

// WATCH, for a member in line while both seats play: the room's match is
// wanted for watching and the menu closes over the game picture.
TEST(Room2OnTheMenu, WatchWantsTheTablesMatchAndClosesTheMenu)
{
    KX_NEED(menu_test::fonts_present(), "fonts missing: run tools/fetch-assets.sh");
    Host host;
    ASSERT_TRUE(host.start(1280, 720)) << SDL_GetError();
    game_menu& m = *host.menu;
    tr::set(tr::ENGLISH);
    m.set_language();
    Room f;
    f.room().pos = 2;
    f.room().has_a = f.room().has_b = true;
    f.room().line = {Member{"Ostra", "fr", true}, Member{"Me", "", true}};
    f.open(m);
    host.frame();
    ASSERT_TRUE(m.is_open);
    const std::vector<menu_item>& rows = m.pages.back().rows;
    const auto watch = std::find_if(rows.begin(), rows.end(), [](const menu_item& r) { return r.key == "r2.watch"; });
    ASSERT_NE(watch, rows.end());
    EXPECT_EQ(watch->label, "WATCH");
    m.select(int(watch - rows.begin()));
    m.activate();
    ASSERT_TRUE(f.online.rooms2().room2);
    EXPECT_TRUE(f.online.rooms2().room2->watch_wanted);
    EXPECT_FALSE(m.is_open);
}

}  // namespace
