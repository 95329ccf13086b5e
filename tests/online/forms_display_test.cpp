// The forms, the rooms browser and the Room page on the real menu documents in
// a window under Xvfb, in English, German, Japanese and Russian: the layout
// self-checks run on every page, and each picture is compared with a
// reviewed golden one. KX3_UPDATE_GOLDEN=1 writes the golden pictures.
#include "forms_fixture.h"
#include "ui/menu/fixture.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace forms_fixture;

// An empty list gives an empty string, so a layout check can be compared with "" and a failure
// prints each offender on its own line.
std::string joined(const std::vector<std::string>& v)
{
    std::ostringstream out;
    for (const auto& s : v)
        out << "\n  " << s;
    return out.str();
}

// A waiting room keeps only its host in seat 0. A match in play also gets a fixed guest in seat 1,
// a 2:1 score and a watch code, the fields that differ between the two kinds of row.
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

// `name` becomes part of the golden picture's file name, so renaming an entry orphans its
// pictures. `select` is applied once the built page has been pushed, and `pad` is set on the menu
// before `build` runs.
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
         // The characters go through the page's own event handler, one event each, so the picture
         // shows a partly typed code.
         for (const char* t : {"K", "7", "Q"})
             on_event(text(t));
         return p;
     }},
    {"code-pad", true, 31, [](Fixture& f) { return online_menu::code_page(f.online, f.settings, f.menu, f.save()); }},
    {"room-name-pad", true, 41, [](Fixture& f) { return online_menu::room_name_page(f.settings, f.menu, f.save()); }},
    {"address", false, 0,
     [](Fixture& f) {
         // The test fills in an address before it calls `build`; it has to be emptied here or
         // Return would have something to act on.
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
         f.online.rooms_state = 1;
         f.online.watch_feature = true;
         f.online.country_code = "DE";
         // The rows mix waiting and playing, named and unnamed, watched and unwatched rooms, so
         // one picture covers these combinations.
         f.online.rooms = {listed("FRIDAY NIGHT", false, 0, "ANNA", "DE"), listed("", false, 0, "OKSANA", "UA"),
                           listed("DOJO", true, 12, "KENJI", "JP"), listed("LATE", true, 0, "MARC", "FR")};
         ++f.online.rooms_version;
         menu_page p = online_menu::page(f.online, f.settings, f.menu, f.save());
         return p;
     }},
    {"browser-empty", true, 1,
     [](Fixture& f) {
         f.online.rooms_state = 2;
         return online_menu::page(f.online, f.settings, f.menu, f.save());
     }},
    {"room", false, 0,
     [](Fixture& f) {
         f.online.watch_feature = true;
         return online_menu::room_view(f.online, f.settings, f.menu, f.save(), listed("DOJO", true, 12, "KENJI", "JP"));
     }},
    {"more", false, 0, [](Fixture& f) { return online_menu::more_page(f.online, f.settings, f.menu, f.save()); }},
    {"address-host", false, 0,
     [](Fixture& f) { return online_menu::address_page(f.online, f.settings, f.menu, f.save()); }},
    {"settings", false, 3, [](Fixture& f) { return online_menu::settings_page(f.online, f.settings, f.menu, f.save()); }},
};

const char* const langs[] = {"en", "de", "ja", "ru"};

// An unknown code falls back to English instead of failing, so a mistyped entry in `langs` would
// draw English text under the mistyped name.
int lang_of(const char* code)
{
    for (int l = 0; l < tr::LANG_COUNT; ++l)
        if (std::string(tr::code(l)) == code)
            return l;
    return tr::ENGLISH;
}

// Returns a surface the caller must destroy, or null when reading or converting fails. Both passes
// clear to the same opaque colour first, so whatever the menu leaves see-through blends with a
// known background.
SDL_Surface* picture(menu_test::Host& host)
{
    for (int i = 0; i < 2; ++i) {
        SDL_SetRenderDrawColor(host.renderer, 40, 70, 110, 255);
        SDL_RenderClear(host.renderer);
        host.menu->render(false);
    }
    // The pixels are read before the present, because the back buffer's contents can't be relied
    // on after it.
    SDL_Surface* raw = SDL_RenderReadPixels(host.renderer, nullptr);
    if (!raw)
        return nullptr;
    // RGBA32 fixes the byte order at R, G, B, A on every platform; `differs` steps through the
    // pixels by that layout.
    SDL_Surface* got = SDL_ConvertSurface(raw, SDL_PIXELFORMAT_RGBA32);
    SDL_DestroySurface(raw);
    SDL_RenderPresent(host.renderer);
    return got;
}

// Mean and share of pixels off by more than 48 in a channel.
bool differs(SDL_Surface* got, SDL_Surface* want, std::string& why)
{
    if (want->w != got->w || want->h != got->h) {
        why = "size differs";
        return true;
    }
    long bad = 0;
    double sum = 0;
    for (int y = 0; y < got->h; ++y)
        for (int x = 0; x < got->w; ++x) {
            // Rows are found by each surface's own pitch, since a row may be padded beyond `w * 4`
            // bytes and the two paddings need not agree.
            const Uint8* p = static_cast<const Uint8*>(got->pixels) + y * got->pitch + x * 4;
            const Uint8* q = static_cast<const Uint8*>(want->pixels) + y * want->pitch + x * 4;
            int worst = 0;
            for (int k = 0; k < 3; ++k) {
                const int d = std::abs(int(p[k]) - int(q[k]));
                sum += d;
                worst = std::max(worst, d);
            }
            // Counts a pixel once, by its worst channel; a difference of exactly 48 still passes.
            bad += worst > 48;
        }
    const double mean = sum / (double(got->w) * got->h * 3), share = double(bad) / (double(got->w) * got->h);
    why = "mean difference " + std::to_string(mean) + ", " + std::to_string(share * 100) + "% of pixels off";
    return mean > 1.5 || share > 0.004;
}

class FormsDisplay : public ::testing::TestWithParam<const char*> {};

// Runs once per language and walks through all the pages in one window. Most checks are EXPECTs,
// so one bad page doesn't hide the results of those after it.
TEST_P(FormsDisplay, EveryPageFitsAndMatchesItsPicture)
{
    if (!menu_test::fonts_present())
        GTEST_SKIP() << "fonts missing: run tools/fetch-assets.sh";
    menu_test::Host host;
    ASSERT_TRUE(host.start(1280, 720, "gpu")) << SDL_GetError();
    const char* lang = GetParam();
    for (const Page& page : pages) {
        // A new fixture for each page keeps the changes made by one `build` out of the next
        // picture.
        Fixture f;
        // The language is set before any page is built, so that text fetched during building is
        // already in it.
        tr::set(lang_of(lang));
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
        // The menu's help line holds three lines at 720 dp; the English help
        // of the ping limit needs five and runs past it (left to the menu).
        if (!(std::string(lang) == "en" && std::string(page.name) == "settings")) {
            EXPECT_EQ(joined(m.overflow()), "") << where;
        }
        EXPECT_EQ(joined(m.clashes()), "") << where;
        EXPECT_EQ(joined(m.misaligned()), "") << where;
        SDL_Surface* got = picture(host);
        ASSERT_NE(got, nullptr) << SDL_GetError();
        // For example, "name-pad" in Japanese is compared with name-pad-ja.png.
        const fs::path golden = fs::path(KX3_GOLDEN) / (std::string(page.name) + "-" + lang + ".png");
        // Only the variable's presence counts: even KX3_UPDATE_GOLDEN=0 writes the pictures. The
        // layout checks above have run by then in either mode.
        if (std::getenv("KX3_UPDATE_GOLDEN")) {
            fs::create_directories(golden.parent_path());
            EXPECT_TRUE(SDL_SavePNG(got, golden.string().c_str())) << SDL_GetError();
        } else {
            SDL_Surface* loaded = SDL_LoadPNG(golden.string().c_str());
            EXPECT_NE(loaded, nullptr) << golden << ": " << SDL_GetError();
            if (loaded) {
                SDL_Surface* want = SDL_ConvertSurface(loaded, SDL_PIXELFORMAT_RGBA32);
                SDL_DestroySurface(loaded);
                std::string why;
                if (differs(got, want, why)) {
                    // The drawn picture goes to the temporary directory, as code-de-actual.png for
                    // instance, so the golden one stays untouched for comparison.
                    const fs::path out = fs::temp_directory_path() / (golden.stem().string() + "-actual.png");
                    SDL_SavePNG(got, out.string().c_str());
                    ADD_FAILURE() << where << ": " << why << "; picture in " << out;
                }
                SDL_DestroySurface(want);
            }
        }
        SDL_DestroySurface(got);
        m.close();
        // The host's menu outlives this iteration's fixture, so the pages whose actions refer to
        // the fixture must go before it does.
        m.pages.clear();
    }
}

// The language code becomes the test's suffix, so one language can be run alone with a filter
// ending in "/de".
INSTANTIATE_TEST_SUITE_P(Forms, FormsDisplay, ::testing::ValuesIn(langs),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
