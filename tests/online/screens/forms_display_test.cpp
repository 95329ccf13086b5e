// The forms, the rooms browser and the Room page on the real menu documents in
// a window under Xvfb, in English, German, Japanese and Russian: the layout
// self-checks run on every page, and each picture is compared with a
// reviewed golden one. KX3_UPDATE_GOLDEN=1 writes the golden pictures.
#include "forms_fixture.h"
#include "ui/menu/photo.h"

#include <filesystem>
#include "support/strict.h"

namespace {

namespace fs = std::filesystem;
using namespace forms_fixture;

Online::RoomRow listed(const char* name, bool playing, int watchers, const char* host, const char* country)
{
    Online::RoomRow r;
    r.name = name;
    r.playing = playing;
    r.watchers = watchers;
    r.code = "K7QXMP";
    r.names[0] = host;
    r.countries[0] = country;
    if (playing) {
        r.names[1] = "BRENNIK";
        r.countries[1] = "JP";
        r.score[0] = 2;
        r.score[1] = 1;
        r.watch = "HJ4NQR";
    }
    return r;
}

struct Page {
    const char* name;
    bool pad;
    int select;
    std::function<menu_page(Fixture&)> build;
};

const Page pages[] = {
    {"name", false, 0, [](Fixture& f) { return online_menu::name_page(f.settings, f.menu, f.save(), nullptr); }},
    {"name-pad", true, 12, [](Fixture& f) { return online_menu::name_page(f.settings, f.menu, f.save(), nullptr); }},
    {"code", false, 0,
     [](Fixture& f) {
         menu_page p = online_menu::code_page(f.online, f.settings, f.menu, f.save());
         auto on_event = p.on_event;
         for (const char* t : {"K", "7", "Q"})
             on_event(text(t));
         return p;
     }},
    {"code-pad", true, 31, [](Fixture& f) { return online_menu::code_page(f.online, f.settings, f.menu, f.save()); }},
    {"room-name-pad", true, 41, [](Fixture& f) { return online_menu::room_name_page(f.settings, f.menu, f.save()); }},
    {"address", false, 0,
     [](Fixture& f) {
         f.settings.address.clear();
         menu_page p = online_menu::join_address_page(f.online, f.settings, f.menu, f.save());
         p.on_event(key(SDL_SCANCODE_RETURN));  // nothing typed: the problem line
         return p;
     }},
    {"address-pad", true, 5,
     [](Fixture& f) { return online_menu::join_address_page(f.online, f.settings, f.menu, f.save()); }},
    {"create", false, 7, [](Fixture& f) { return online_menu::create_room_page(f.online, f.settings, f.menu, f.save()); }},
    {"browser", false, 9,
     [](Fixture& f) {
         f.online.lobby().rooms_state = 1;
         f.online.lobby().watch_feature = true;
         f.online.match().country_code = "DE";
         f.online.lobby().rooms = {listed("FRIDAY NIGHT", false, 0, "ANNA", "DE"), listed("", false, 0, "OKSANA", "UA"),
                           listed("DOJO", true, 12, "KENJI", "JP"), listed("LATE", true, 0, "MARC", "FR")};
         ++f.online.lobby().rooms_version;
         menu_page p = online_menu::page(f.online, f.settings, f.menu, f.save());
         return p;
     }},
    {"browser-empty", true, 1,
     [](Fixture& f) {
         f.online.lobby().rooms_state = 2;
         return online_menu::page(f.online, f.settings, f.menu, f.save());
     }},
    {"room", false, 0,
     [](Fixture& f) {
         f.online.lobby().watch_feature = true;
         return online_menu::room_view(f.online, f.settings, f.menu, f.save(), listed("DOJO", true, 12, "KENJI", "JP"));
     }},
    {"more", false, 0, [](Fixture& f) { return online_menu::more_page(f.online, f.settings, f.menu, f.save()); }},
    {"address-host", false, 0,
     [](Fixture& f) { return online_menu::address_page(f.online, f.settings, f.menu, f.save()); }},
    {"settings", false, 3, [](Fixture& f) { return online_menu::settings_page(f.online, f.settings, f.menu, f.save()); }},
};

const char* const langs[] = {"en", "de", "ja", "ru"};

// A plain blue game picture under the menu.
void clear_blue(SDL_Renderer* r)
{
    SDL_SetRenderDrawColor(r, 40, 70, 110, 255);
    SDL_RenderClear(r);
}

class FormsDisplay : public ::testing::TestWithParam<const char*> {};

TEST_P(FormsDisplay, EveryPageFitsAndMatchesItsPicture)
{
    KX_NEED(menu_test::fonts_present(), "fonts missing: run tools/fetch-assets.sh");
    menu_test::Host host;
    ASSERT_TRUE(host.start(1280, 720, "gpu")) << SDL_GetError();
    const char* lang = GetParam();
    for (const Page& page : pages) {
        Fixture f;
        tr::set(menu_test::lang_of(lang));
        host.menu->set_language();
        f.settings.name = "ANNA";
        f.settings.room_name.clear();
        f.settings.address = "den-pc:7701";
        game_menu& m = *host.menu;
        m.open(online_menu::more_page(f.online, f.settings, m, f.save()));
        m.pad_mode = page.pad;
        // The page is drawn by the shown menu; its actions, unused here, hold
        // the fixture's.
        m.push(page.build(f));
        m.select(page.select);
        host.frame();
        const std::string where = std::string(lang) + " " + page.name;
        EXPECT_EQ(menu_test::joined(menu_test::layout_findings(m, where)), "");
        menu_test::settle(host, clear_blue);
        const menu_test::Picture got = menu_test::photograph(host.renderer);
        ASSERT_NE(got, nullptr) << SDL_GetError();
        menu_test::match_golden(got.get(), fs::path(KX3_GOLDEN) / (std::string(page.name) + "-" + lang + ".png"),
                                where);
        m.close();
        m.pages.clear();
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, FormsDisplay, ::testing::ValuesIn(langs),
                         [](const auto& info) { return std::string(info.param); });

// Every page in every language at every checked window size, every row
// selected in turn, through all of the menu's self-checks.
class FormsSelfChecks : public ::testing::TestWithParam<menu_test::WindowSize> {};

TEST_P(FormsSelfChecks, EveryPageInEveryLanguage)
{
    KX_NEED(menu_test::fonts_present(), "fonts missing: run tools/fetch-assets.sh");
    menu_test::Host host;
    ASSERT_TRUE(host.start(GetParam().w, GetParam().h)) << SDL_GetError();
    game_menu& m = *host.menu;
    std::vector<std::string> found;
    for (int lang = 0; lang < tr::LANG_COUNT; ++lang) {
        for (const Page& page : pages) {
            Fixture f;
            tr::set(lang);
            m.set_language();
            f.settings.name = "WWWWWWWWWW";
            f.settings.address = "den-pc:7701";
            m.open(online_menu::more_page(f.online, f.settings, m, f.save()));
            m.pad_mode = page.pad;
            m.push(page.build(f));
            for (size_t i = 0; i < m.pages.back().rows.size(); ++i) {
                if (m.pages.back().rows[i].info)
                    continue;
                menu_test::select_row(m, int(i));
                const std::string where = std::string(tr::code(lang)) + " " + page.name + " row " + std::to_string(i);
                for (std::string& f : menu_test::layout_findings(m, where))
                    found.push_back(std::move(f));
            }
            m.close();
            m.pages.clear();
        }
    }
    tr::set(tr::ENGLISH);
    EXPECT_EQ(found.size(), 0u) << menu_test::joined(found);
}

INSTANTIATE_TEST_SUITE_P(Forms, FormsSelfChecks, ::testing::ValuesIn(menu_test::kCheckedSizes),
                         [](const auto& info) { return menu_test::size_name(info.param); });

// The on-screen keyboard driven by a pad alone on the drawn name page: the
// d-pad moves over the keys by where they stand, South types the key, Start
// saves the name.
TEST(FormsPad, TheNameIsTypedWithThePadAlone)
{
    KX_NEED(menu_test::fonts_present(), "fonts missing: run tools/fetch-assets.sh");
    menu_test::Host host;
    ASSERT_TRUE(host.start(1280, 720)) << SDL_GetError();
    game_menu& m = *host.menu;
    Fixture f;
    f.settings.name.clear();
    m.open(online_menu::more_page(f.online, f.settings, m, f.save()));
    m.push(online_menu::name_page(f.settings, m, f.save(), nullptr));
    ASSERT_FALSE(m.pad_mode);
    auto press = [&](SDL_GamepadButton b) {
        SDL_Event e{};
        e.type = SDL_EVENT_GAMEPAD_BUTTON_DOWN;
        e.gbutton.button = Uint8(b);
        e.gbutton.down = true;
        EXPECT_TRUE(m.handle_event(e));
        host.frame();
    };
    // The first press shows the keys (pad mode); right along the top row to K.
    for (int i = 0; i < 10; ++i)
        press(SDL_GAMEPAD_BUTTON_DPAD_RIGHT);
    EXPECT_TRUE(m.pad_mode);
    EXPECT_EQ(m.class_text("row selected"), "K");
    press(SDL_GAMEPAD_BUTTON_SOUTH);
    // Down to the key under K, then left along that row to O.
    press(SDL_GAMEPAD_BUTTON_DPAD_DOWN);
    for (int i = 0; i < 10; ++i)
        press(SDL_GAMEPAD_BUTTON_DPAD_LEFT);
    EXPECT_EQ(m.class_text("row selected"), "O");
    press(SDL_GAMEPAD_BUTTON_SOUTH);
    // Down to the digit under O.
    press(SDL_GAMEPAD_BUTTON_DPAD_DOWN);
    EXPECT_EQ(m.class_text("row selected"), "0");
    press(SDL_GAMEPAD_BUTTON_SOUTH);
    EXPECT_EQ(f.settings.name, "");
    press(SDL_GAMEPAD_BUTTON_START);
    EXPECT_EQ(f.settings.name, "KO0");
    EXPECT_EQ(f.saves, 1);
    EXPECT_EQ(m.top_name(), "More");
}

}  // namespace
