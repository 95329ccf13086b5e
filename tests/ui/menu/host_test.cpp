// Hosting the documents: missing fonts and documents, the renderer's logical
// presentation kept across a frame, a page rendered again when the window's
// height in dp changes, and the "doesn't fit" log line once per page.
#include "fixture.h"
#include "samples.h"
#include "rml/engine.h"
#include "rml/font.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include "support/strict.h"

namespace {

namespace fs = std::filesystem;
using menu_test::Host;

// Collects SDL's log lines while alive.
struct LogCapture {
    std::vector<std::string> lines;
    SDL_LogOutputFunction old_fn = nullptr;
    void* old_data = nullptr;
    // The old function and its data are read before the new one is set, so the destructor can put
    // them back. SDL keeps a bare pointer to this object, so it must stay at its address while it
    // captures, and nested captures must end in reverse order.
    LogCapture() {
        SDL_GetLogOutputFunction(&old_fn, &old_data);
        // A lambda without captures converts to the C function pointer SDL wants; the object comes
        // back in through the user data argument.
        SDL_SetLogOutputFunction(
            [](void* self, int, SDL_LogPriority, const char* message) { static_cast<LogCapture*>(self)->lines.push_back(message); },
            this);
    }
    ~LogCapture() { SDL_SetLogOutputFunction(old_fn, old_data); }
    // Compares whole lines, so a wording change in a logged message makes the count 0.
    int count(const std::string& line) const { return int(std::count(lines.begin(), lines.end(), line)); }
};

// A copy of the assets folder (by links) without some of its files, in a
// folder of its own: runs in other trees or process namespaces share /tmp.
struct Assets {
    // mkdtemp makes the folder and writes its name over the six X's in the string's own buffer, so
    // the string can't be const and is read only after the call. The result is an empty path when
    // no folder could be made.
    static fs::path fresh_dir() {
        std::string name = (fs::temp_directory_path() / "menu_assets_XXXXXX").string();
        return mkdtemp(name.data()) ? fs::path(name) : fs::path();
    }
    // Set before the constructor's body runs, which already links files into it.
    fs::path dir = fresh_dir();
    // Names are bare file names, matched in both the fonts and the ui folder. One that matches
    // nothing leaves out nothing, without an error.
    explicit Assets(std::initializer_list<const char*> leave_out) {
        fs::path from = menu_test::assets_dir();
        for (const char* sub : {"fonts", "ui"}) {
            fs::create_directories(dir / sub);
            for (const auto& f : fs::directory_iterator(from / sub)) {
                bool skip = false;
                for (const char* l : leave_out) skip |= f.path().filename() == l;
                if (!skip) fs::create_symlink(f.path(), dir / sub / f.path().filename());
            }
        }
    }
    // remove_all deletes the links themselves and does not follow them, so the real assets stay.
    ~Assets() { fs::remove_all(dir); }
};

// Holds no Host, unlike MenuFixture: each test starts its own, with the window size or assets
// folder it is about.
class MenuHost : public ::testing::Test {
protected:
    void SetUp() override {
        KX_NEED(menu_test::fonts_present(), "fonts missing: run tools/fetch-assets.sh");
    }
};

TEST_F(MenuHost, MissingFallbackFaceCostsALogLine) {
    Assets assets({"NotoSansKR-Bold.ttf"});
    // Made before the host, so it is in place while the fonts load and is destroyed after the
    // menu.
    LogCapture log;
    Host host;
    ASSERT_TRUE(host.start(1280, 720, SDL_SOFTWARE_RENDERER, assets.dir.string())) << SDL_GetError();
    EXPECT_TRUE(host.menu->ready());
    EXPECT_EQ(log.count("menu: NotoSansKR-Bold.ttf isn't there: its language's letters not drawn"), 1);
    // The Medium face of the same family was linked, so only the file left out may be reported.
    EXPECT_EQ(log.count("menu: NotoSansKR-Medium.ttf isn't there: its language's letters not drawn"), 0);
}

// Every face is loaded under its family, weight and style, the language
// faces as fallbacks: a request for that family, weight and style gets it.
TEST_F(MenuHost, EveryFaceIsLoadedWithItsFamilyWeightAndStyle) {
    Host host;
    ASSERT_TRUE(host.start(1280, 720)) << SDL_GetError();
    Rml::detail::Engine* engine = Rml::detail::GetEngine();
    ASSERT_NE(engine, nullptr);
    using S = Rml::Style::FontStyle;
    // Either leaves the face's fallback flag unchecked; the other two demand its exact value.
    enum Kind { Regular, Fallback, Either };
    const struct Case {
        const char* family;
        int weight;
        S style;
        Kind kind;
    } cases[] = {
        {"barlow condensed", 500, S::Normal, Regular}, {"barlow condensed", 600, S::Normal, Regular},
        {"barlow condensed", 700, S::Italic, Regular}, {"noto sans kr", 500, S::Normal, Fallback},
        {"noto sans kr", 700, S::Normal, Fallback},    {"noto sans jp", 500, S::Normal, Fallback},
        {"noto sans jp", 700, S::Normal, Fallback},    {"noto sans sc", 500, S::Normal, Fallback},
        {"noto sans sc", 700, S::Normal, Fallback},    {"noto sans tc", 500, S::Normal, Fallback},
        {"noto sans tc", 700, S::Normal, Fallback},    {"noto sans cyr", 500, S::Normal, Fallback},
        {"noto sans cyr", 600, S::Normal, Fallback},   {"noto sans cyr", 700, S::Italic, Fallback},
        {"roboto condensed", 500, S::Normal, Either},  {"roboto condensed", 600, S::Normal, Either},
        {"roboto condensed", 700, S::Italic, Either},
    };
    for (const Case& c : cases) {
        Rml::font::FontSet* set = engine->fonts.Get(c.family, Rml::Style::FontWeight(c.weight), c.style, 20);
        ASSERT_NE(set, nullptr) << c.family;
        // The first face of the chain is compared by its own family, weight and style, since a set
        // that isn't null could still start with a substitute.
        const Rml::font::Face* face = set->chain.at(0);
        EXPECT_EQ(face->family, c.family) << c.family << " " << c.weight;
        EXPECT_EQ(int(face->weight), c.weight) << c.family << " " << c.weight;
        EXPECT_EQ(face->style, c.style) << c.family << " " << c.weight;
        if (c.kind != Either) {
            EXPECT_EQ(face->fallback, c.kind == Fallback) << c.family << " " << c.weight;
        }
    }
}

TEST_F(MenuHost, WithoutTheMenuDocumentTheMenuNeverOpens) {
    Assets assets({"menu.rml"});
    Host host;
    EXPECT_FALSE(host.start(1280, 720, SDL_SOFTWARE_RENDERER, assets.dir.string()));
    // Host makes the menu just before calling init, so a menu that exists shows that the window
    // and renderer came up and that init is what failed.
    ASSERT_NE(host.menu, nullptr);
    EXPECT_FALSE(host.menu->ready());
    menu_samples::State state;
    host.menu->open(menu_samples::pause_page(*host.menu, state));
    EXPECT_FALSE(host.menu->is_open);
    EXPECT_TRUE(host.menu->pages.empty());
    // Nothing is checked after these two calls: they only have to return on a menu that never
    // became ready.
    host.menu->close();
    host.menu->render(false);
}

TEST_F(MenuHost, WithoutOverlayAndScreenDocuments) {
    Assets assets({"overlay.rml", "screen.rml"});
    Host host;
    ASSERT_TRUE(host.start(1280, 720, SDL_SOFTWARE_RENDERER, assets.dir.string())) << SDL_GetError();
    game_menu& m = *host.menu;
    // The overlay keeps nothing, so a later call applies in full.
    m.toast("hello", 4.0);
    EXPECT_EQ(m.toast_text, "");
    m.set_notice("N", "", "");
    // Only the separators are left: the "N" passed in must not show up in the key, or the same
    // notice could later be taken for one already shown.
    EXPECT_EQ(m.notice_key, "\n\n");
    m.set_net("x", 0);
    EXPECT_EQ(m.net_key, "-");
    // A custom page is drawn as a page of rows in the menu document.
    menu_samples::State state;
    m.open(menu_samples::pause_page(m, state));
    m.push(menu_samples::grid_page(m, state));
    // Reads the selected row's text back from the markup, which shows that the grid page's rows
    // were drawn without the screen document.
    EXPECT_EQ(m.class_text("row selected"), std::string(tr::CTL_UP));
    host.frame();
}

TEST_F(MenuHost, LogicalPresentationIsKeptAcrossAFrame) {
    Host host;
    ASSERT_TRUE(host.start(1280, 720)) << SDL_GetError();
    // Set after start, so that the next frame meets a presentation the menu did not choose.
    ASSERT_TRUE(SDL_SetRenderLogicalPresentation(host.renderer, 496, 384, SDL_LOGICAL_PRESENTATION_LETTERBOX));
    menu_samples::State state;
    host.menu->open(menu_samples::pause_page(*host.menu, state));
    host.frame();
    // The menu covered the whole window, letterbox bars included.
    game_menu::box b;
    ASSERT_TRUE(host.menu->row_box(0, b));
    // The picture is scaled by the lesser of 1280 / 496 and 720 / 384, which is 1.875, so it is
    // 930 pixels wide with bars of 175 at each side. A row starting at 56 therefore lies inside
    // the left bar, in window pixels.
    EXPECT_NEAR(b.left, 56, 0.5);
    int w = 0, h = 0;
    SDL_RendererLogicalPresentation mode{};
    SDL_GetRenderLogicalPresentation(host.renderer, &w, &h, &mode);
    EXPECT_EQ(w, 496);
    EXPECT_EQ(h, 384);
    EXPECT_EQ(mode, SDL_LOGICAL_PRESENTATION_LETTERBOX);
}

TEST_F(MenuHost, CustomPageFollowsTheHeightInDp) {
    Host host;
    ASSERT_TRUE(host.start(1920, 1080)) << SDL_GetError();
    int renders = 0;
    menu_page p;
    p.title = "Sized";
    p.rows.resize(1);
    p.redraw_on_resize = true;
    p.screen = [&renders](int selected, bool) {
        ++renders;
        return "<div " + menu_row(0, selected, "") + ">x</div>";
    };
    host.menu->open(std::move(p));
    host.frame();
    EXPECT_EQ(host.menu->screen_height_dp, 720);
    // Opening the page and drawing its first frame may render it more than once; only renders
    // after this point are counted.
    int base = renders;
    struct Step {
        int w, h, renders;
        long dp;
    } steps[] = {{2560, 1080, 0, 720}, {1280, 1024, 1, 1024}, {1280, 1024, 0, 1024}, {1920, 1080, 1, 720}};
    for (const Step& s : steps) {
        SDL_SetWindowSize(host.window, s.w, s.h);
        // Window sizes may be applied late; this waits for the change, and the check on the output
        // width below stops the test if it was not granted.
        SDL_SyncWindow(host.window);
        host.frame();
        int w = 0, h = 0;
        SDL_GetCurrentRenderOutputSize(host.renderer, &w, &h);
        ASSERT_EQ(w, s.w) << "the window did not take the size";
        EXPECT_EQ(renders - base, s.renders) << s.w << "x" << s.h;
        EXPECT_EQ(host.menu->screen_height_dp, s.dp);
        // Each step counts only its own renders.
        base = renders;
    }
}

TEST_F(MenuHost, PageThatDoesNotFitIsLoggedOnceInARow) {
    LogCapture log;
    Host host;
    ASSERT_TRUE(host.start(1280, 720)) << SDL_GetError();
    auto tall = [](const char* title) {
        menu_page p;
        p.title = title;
        // Thirty rows are more than the 720 dp high window can show at once.
        for (int i = 0; i < 30; ++i) p.rows.emplace_back().label = "row";
        return p;
    };
    const std::string a = "menu: the page \"Tall\" doesn't fit: its rows scroll";
    const std::string b = "menu: the page \"Other\" doesn't fit: its rows scroll";
    host.menu->open(tall("Tall"));
    host.menu->refresh();
    host.menu->select(20);
    // Refreshing and selecting stay on the same page, so they add no second line.
    EXPECT_EQ(log.count(a), 1);
    host.menu->push(tall("Other"));
    host.menu->pop();
    EXPECT_EQ(log.count(b), 1);
    // "Other" was logged in between, so coming back to "Tall" logs it again: only repeats in a row
    // are held back.
    EXPECT_EQ(log.count(a), 2);
}

} // namespace
