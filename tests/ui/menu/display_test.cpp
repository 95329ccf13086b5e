// Screenshots of the sample pages and the overlay cards in a real window
// (under Xvfb) on SDL's GPU renderer, in English, German, Japanese and
// Russian, compared with reviewed golden pictures.
// KX3_UPDATE_GOLDEN=1 writes the golden pictures instead of comparing.
#include "photo.h"
#include "samples.h"

#include <gtest/gtest.h>

#include <filesystem>
#include "support/render_pixels.h"
#include "support/strict.h"

namespace {

namespace fs = std::filesystem;
using menu_test::Host;

// A calm stand-in for the game picture: sky, ground and a few shapes, so the
// menu's translucency shows.
void draw_picture(SDL_Renderer* r, int w, int h) {
    menu_test::draw_sky(r, w, h);
    SDL_SetRenderDrawColor(r, 200, 80, 60, 255);
    // Both shapes stand on the same line at 0.70 of the height: 0.35 + 0.35 here and 0.38 + 0.32
    // for the second. At 720 high that is y = 504.
    SDL_FRect a{w * 0.55f, h * 0.35f, w * 0.08f, h * 0.35f};
    SDL_RenderFillRect(r, &a);
    SDL_SetRenderDrawColor(r, 60, 80, 200, 255);
    SDL_FRect b{w * 0.75f, h * 0.38f, w * 0.08f, h * 0.32f};
    SDL_RenderFillRect(r, &b);
}

// One picture to take. The name is both the golden file's stem and the source of the test's name;
// set_up receives the clock by reference, so a shot can move time on before the menu is drawn.
struct Shot {
    const char* name;
    const char* lang;
    void (*set_up)(game_menu& m, menu_samples::State& s, uint64_t& now);
};

// Opens the sample page of that name, then moves the selection, which has to come second because
// it applies to the page now showing. A name that matches no sample opens nothing, and only the
// selection changes.
void page(game_menu& m, menu_samples::State& s, const char* which, int select) {
    for (const auto& sample : menu_samples::all())
        if (std::string(sample.name) == which) sample.show(m, s);
    m.select(select);
}

// Puts the notice, banner, connection figures and frame rate into one picture. The figures are
// constants, so the cards read the same on every run. Only the notice's title is looked up in the
// current language, which must therefore be set beforehand. The unnamed State keeps the signature
// that Shot::set_up expects.
void cards(game_menu& m, menu_samples::State&, uint64_t& now) {
    m.set_notice(tr::get(tr::TITLE_ONLINE_MATCH, tr::current()), "Waiting for the other player", "Room code K7QX");
    m.set_banner("Press", "to open the menu", "START", true);
    game_menu::net_cells c;
    c.name = "Brennik_Fan";
    c.quality = 1;
    c.ping_ms = 48;
    c.delay = 2;
    c.rollbacks = 3;
    c.detailed = true;
    c.jitter = 4;
    c.rb_avg = 1.4;
    c.ahead = -0.3;
    c.frame_ms = 3.2;
    c.watchers = 2;
    m.set_net(c);
    m.set_fps("60 FPS");
    now += 1250;  // the spinner's arc from 90 degrees
}

// The clock moves on after the card is shown, so the picture is of a later moment than its first.
void versus_card(game_menu& m, menu_samples::State&, uint64_t& now) {
    m.show_versus(menu_samples::versus_card(), 3.5);
    now += 1000;
}

// The number given to page is the item selected in that shot. The lambdas capture nothing, which
// lets them convert to the plain function pointer in Shot. A new row needs a name of its own and a
// golden picture of that name.
const Shot kShots[] = {
    {"pause-en", "en", [](game_menu& m, menu_samples::State& s, uint64_t&) { page(m, s, "pause", 1); }},
    {"display-en", "en", [](game_menu& m, menu_samples::State& s, uint64_t&) { page(m, s, "display", 7); }},
    {"sound-en", "en", [](game_menu& m, menu_samples::State& s, uint64_t&) { page(m, s, "sound", 0); }},
    {"grid-en", "en", [](game_menu& m, menu_samples::State& s, uint64_t& now) {
         // The toast goes on after the page is open, and the clock then advances so that it is
         // photographed a little after it was raised.
         page(m, s, "grid", 4);
         m.toast("Punch: K", 4.0);
         now += 100;
     }},
    {"list-en", "en", [](game_menu& m, menu_samples::State& s, uint64_t&) { page(m, s, "list", 12); }},
    {"cards-en", "en", cards},
    {"versus-en", "en", versus_card},
    {"display-de", "de", [](game_menu& m, menu_samples::State& s, uint64_t&) { page(m, s, "display", 5); }},
    {"pause-de", "de", [](game_menu& m, menu_samples::State& s, uint64_t&) { page(m, s, "pause", 5); }},
    {"cards-de", "de", cards},
    {"display-ja", "ja", [](game_menu& m, menu_samples::State& s, uint64_t&) { page(m, s, "display", 3); }},
    {"grid-ja", "ja", [](game_menu& m, menu_samples::State& s, uint64_t&) { page(m, s, "grid", 0); }},
    {"cards-ja", "ja", cards},
    {"display-ru", "ru", [](game_menu& m, menu_samples::State& s, uint64_t&) { page(m, s, "display", 9); }},
    {"pause-ru", "ru", [](game_menu& m, menu_samples::State& s, uint64_t&) { page(m, s, "pause", 8); }},
    {"cards-ru", "ru", cards},
    // Online screens made of the online style sheet's classes.
    {"rooms2-en", "en", [](game_menu& m, menu_samples::State& s, uint64_t&) { page(m, s, "rooms2", 1); }},
    {"browser-en", "en", [](game_menu& m, menu_samples::State& s, uint64_t&) { page(m, s, "browser", 9); }},
    {"empty-browser-en", "en", [](game_menu& m, menu_samples::State& s, uint64_t&) { page(m, s, "empty-browser", 0); }},
    {"connecting-en", "en", [](game_menu& m, menu_samples::State& s, uint64_t&) { page(m, s, "connecting", 0); }},
    {"match-over-en", "en", [](game_menu& m, menu_samples::State& s, uint64_t&) { page(m, s, "match-over", 0); }},
    {"code-en", "en", [](game_menu& m, menu_samples::State& s, uint64_t&) { page(m, s, "code", 4); }},
    {"name-en", "en", [](game_menu& m, menu_samples::State& s, uint64_t&) { page(m, s, "name", 40); }},
    {"rooms2-de", "de", [](game_menu& m, menu_samples::State& s, uint64_t&) { page(m, s, "rooms2", 0); }},
    {"browser-de", "de", [](game_menu& m, menu_samples::State& s, uint64_t&) { page(m, s, "browser", 1); }},
    {"match-over-de", "de", [](game_menu& m, menu_samples::State& s, uint64_t&) { page(m, s, "match-over", 1); }},
    {"rooms2-ja", "ja", [](game_menu& m, menu_samples::State& s, uint64_t&) { page(m, s, "rooms2", 2); }},
    {"browser-ja", "ja", [](game_menu& m, menu_samples::State& s, uint64_t&) { page(m, s, "browser", 5); }},
    {"code-ja", "ja", [](game_menu& m, menu_samples::State& s, uint64_t&) { page(m, s, "code", 31); }},
    {"rooms2-ru", "ru", [](game_menu& m, menu_samples::State& s, uint64_t&) { page(m, s, "rooms2", 3); }},
    {"browser-ru", "ru", [](game_menu& m, menu_samples::State& s, uint64_t&) { page(m, s, "browser", 2); }},
    {"connecting-ru", "ru", [](game_menu& m, menu_samples::State& s, uint64_t&) { page(m, s, "connecting", 0); }},
};

// Carries no state: each case builds its own Host, so no menu or window passes from one shot to
// the next.
class MenuScreens : public ::testing::TestWithParam<Shot> {};

TEST_P(MenuScreens, MatchTheGoldenPicture) {
    KX_NEED(menu_test::fonts_present(), "fonts missing: run tools/fetch-assets.sh");
    const Shot& shot = GetParam();
    Host host;
    ASSERT_TRUE(host.start(1280, 720, "gpu")) << SDL_GetError();
    // The language is set globally first, and the menu is then told to take it up.
    tr::set(menu_test::lang_of(shot.lang));
    host.menu->set_language();
    // The shell sets the title in the current language.
    host.menu->set_title(tr::TITLE_PAUSED);
    menu_samples::State state;
    shot.set_up(*host.menu, state, host.now);
    // The size passed to draw_picture repeats the one given to host.start; change them together,
    // or the backdrop no longer fits the window.
    menu_test::settle(host, [](SDL_Renderer* r) { draw_picture(r, 1280, 720); }, true);
    const menu_test::Picture got = menu_test::photograph(host.renderer);
    // Stops here on a failed photograph, before the picture is handed on for comparison.
    ASSERT_NE(got, nullptr) << SDL_GetError();
    // For "pause-en" the file is pause-en.png in the KX3_GOLDEN folder, with the dash kept.
    menu_test::match_golden(got.get(), fs::path(KX3_GOLDEN) / (std::string(shot.name) + ".png"), shot.name);
}

// The waiting card's spinner on the GPU renderer, whose documents blend
// premultiplied: the ring's colours are straight, so it is blended as such
// and its soft edges stay soft. Counted are the pixels at least as bright as
// its gold: the 270 degrees of a ring 5 dp wide (radius 24 dp at 1280 x
// 720) less its soft 0.75 dp on each side and its faded ends.
TEST(MenuSpinner, TheRingKeepsItsSoftEdgesOnTheGpuRenderer) {
    KX_NEED(menu_test::fonts_present(), "fonts missing: run tools/fetch-assets.sh");
    Host host;
    ASSERT_TRUE(host.start(1280, 720, "gpu")) << SDL_GetError();
    host.menu->set_notice("Online match", "Waiting for the other player", "");
    host.now += 1250;
    menu_test::settle(host, [](SDL_Renderer* r) {
        // A black backdrop cannot reach the gold thresholds below, so it adds nothing to the
        // count.
        SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
        SDL_RenderClear(r);
    });
    // A missing notice and a missing spinner both end as a null spin, which the one assertion
    // catches.
    Rml::Element* notice = Host::element("overlay", "notice");
    Rml::Element* spin = notice ? notice->QuerySelector(".spin") : nullptr;
    ASSERT_NE(spin, nullptr);
    const Rml::Vector2f at = spin->GetAbsoluteOffset(Rml::BoxArea::Border);
    const std::vector<Uint8> px = test_support::render_pixels(host.renderer);
    // Guards the indexing below: render_pixels returns an empty vector on failure, and the loop
    // assumes rows of exactly 1280 pixels, 3686400 bytes in all.
    ASSERT_EQ(px.size(), size_t(1280) * 720 * 4);
    long gold = 0;
    // The 48 pixel square is the ring's box, twice the radius of 24, from the element's top left
    // corner cut to whole pixels.
    for (int y = int(at.y); y < int(at.y) + 48; ++y)
        for (int x = int(at.x); x < int(at.x) + 48; ++x) {
            const Uint8* p = &px[(size_t(y) * 1280 + size_t(x)) * 4];
            // Adds 1 when red, green and blue reach 234, 201 and 67. There is no upper limit, so
            // brighter pixels count too.
            gold += p[0] >= 242 - 8 && p[1] >= 209 - 8 && p[2] >= 75 - 8;
        }
    const double R = 24, r = 19, pi = 3.14159265358979;
    // 0.75 is 270 of 360 degrees, and 0.9 allows for the faded ends. The radii shrink to 23.25 and
    // 19.75, which gives about 319 pixels.
    const double solid = 0.75 * 0.9 * pi * ((R - 0.75) * (R - 0.75) - (r + 0.75) * (r + 0.75));
    // The count must lie between about 191 and 415. A washed-out ring falls below that; one with
    // hard edges over its full width, about 0.75 * pi * (576 - 361) = 507 pixels, goes above it.
    EXPECT_GT(gold, 0.6 * solid);
    EXPECT_LT(gold, 1.3 * solid);
}

// GoogleTest takes only letters, digits and underscores in a parameter's name, so "pause-en" runs
// as Menu/MenuScreens.MatchTheGoldenPicture/pause_en. Names must stay distinct after the dashes
// are replaced.
INSTANTIATE_TEST_SUITE_P(Menu, MenuScreens, ::testing::ValuesIn(kShots), [](const auto& info) {
    std::string n = info.param.name;
    for (char& c : n)
        if (c == '-') c = '_';
    return n;
});

} // namespace
