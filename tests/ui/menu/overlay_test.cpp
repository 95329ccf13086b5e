// The overlay on the real documents with a hand-driven clock: the toast's
// clock, the notice and the banner, notes on own-note pages, the network
// line's change key, the versus card's times and fade, the frame rate, and
// the menu's language.
#include "fixture.h"
#include "samples.h"
#include "support/render_pixels.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using menu_test::Host;

class MenuOverlay : public menu_test::MenuFixture {
protected:
    static Rml::Element* el(const char* doc, const char* id) {
        Rml::Element* e = Host::element(doc, id);
        EXPECT_NE(e, nullptr) << doc << " #" << id;
        return e;
    }
    static bool visible(const char* doc, const char* id) { return el(doc, id)->IsVisible(false); }
    static std::string text_of(Rml::Element* e) {
        std::string out;
        if (e->IsText()) out += static_cast<Rml::ElementText*>(e)->GetText();
        for (int i = 0; i < e->GetNumChildren(); ++i) out += text_of(e->GetChild(i));
        return out;
    }
    void advance(uint64_t ms) {
        host.now += ms;
        host.frame();
    }
};

TEST_F(MenuOverlay, ToastCountsOnlyWhileItCanBeSeen) {
    m->toast("Saved <ok> & done", 4.0);
    EXPECT_EQ(m->toast_until, 0u);  // waits for the next frame
    EXPECT_DOUBLE_EQ(m->toast_left, 4.0);
    EXPECT_EQ(text_of(el("overlay", "toast")), "Saved <ok> & done");
    EXPECT_TRUE(visible("overlay", "toast"));  // shown at once
    advance(0);
    EXPECT_EQ(m->toast_until, host.now + 4000);
    EXPECT_TRUE(visible("overlay", "toast"));

    // A notice pauses it with the time left, and the toast hides.
    advance(1500);
    m->set_notice("Waiting", "for the other player", "");
    advance(0);
    EXPECT_EQ(m->toast_until, 0u);
    EXPECT_DOUBLE_EQ(m->toast_left, 2.5);
    EXPECT_FALSE(visible("overlay", "toast"));
    EXPECT_TRUE(visible("overlay", "notice"));
    advance(10000);  // no time passes for the toast
    EXPECT_DOUBLE_EQ(m->toast_left, 2.5);

    // Cleared: it counts again with what it had.
    m->set_notice("", "", "");
    EXPECT_FALSE(visible("overlay", "notice"));
    advance(0);
    EXPECT_EQ(m->toast_until, host.now + 2500);
    advance(2499);
    EXPECT_EQ(m->toast_text, "Saved <ok> & done");
    advance(1);
    EXPECT_EQ(m->toast_text, "");
    EXPECT_FALSE(visible("overlay", "toast"));
}

TEST_F(MenuOverlay, ToastReplacedEmptiedAndPassedWhilePaused) {
    m->toast("first", 4.0);
    advance(1000);
    m->toast("second", 6.0);
    EXPECT_DOUBLE_EQ(m->toast_left, 6.0);
    EXPECT_EQ(m->toast_until, 0u);
    EXPECT_EQ(text_of(el("overlay", "toast")), "second");
    m->toast("", 9.0);
    EXPECT_DOUBLE_EQ(m->toast_left, 0.0);
    EXPECT_EQ(el("overlay", "toast")->GetNumChildren(), 0);

    // Paused at or after its end: resumes with 0.01 s and ends at once.
    for (uint64_t late : {1500, 1000}) {
        m->toast("late", 1.0);
        advance(0);
        host.now += late;  // no frame ran at the end
        m->set_notice("N", "", "");
        host.frame();
        EXPECT_DOUBLE_EQ(m->toast_left, 0.01) << late;
        m->set_notice("", "", "");
        advance(0);
        advance(10);
        EXPECT_EQ(m->toast_text, "") << late;
    }
}

TEST_F(MenuOverlay, OpeningTheMenuPausesTheToast) {
    m->toast("hello", 4.0);
    advance(0);
    advance(1000);
    m->open(menu_samples::pause_page(*m, state));
    EXPECT_DOUBLE_EQ(m->toast_left, 3.0);
    advance(5000);  // a page of rows: the time does not start
    EXPECT_EQ(m->toast_until, 0u);
    EXPECT_DOUBLE_EQ(m->toast_left, 3.0);

    // On an own-note page the toast shows in "pagenote" and counts.
    m->push(menu_samples::grid_page(*m, state));
    advance(0);
    EXPECT_EQ(m->toast_until, host.now + 3000);
    Rml::Element* note = el("screen", "pagenote");
    EXPECT_TRUE(note->IsClassSet("on"));
    EXPECT_FALSE(note->IsClassSet("notice"));
    EXPECT_EQ(text_of(note), "hello");
    EXPECT_FALSE(visible("overlay", "toast"));
    EXPECT_FALSE(el("screen", "pagehelp")->IsVisible(false));

    // A toast over an already-ended one: open() ends it.
    m->close();
    m->toast("gone", 1.0);
    advance(0);
    host.now += 2000;
    m->open(menu_samples::pause_page(*m, state));
    EXPECT_EQ(m->toast_text, "");
}

TEST_F(MenuOverlay, NoticeOnAnOwnNotePage) {
    m->open(menu_samples::pause_page(*m, state));
    m->push(menu_samples::grid_page(*m, state));
    m->set_notice("Searching", "2 players <waiting>", "small");
    advance(0);
    Rml::Element* note = el("screen", "pagenote");
    EXPECT_EQ(text_of(note), "Searching: 2 players <waiting>");
    EXPECT_TRUE(note->IsClassSet("on"));
    EXPECT_TRUE(note->IsClassSet("notice"));
    EXPECT_FALSE(visible("overlay", "notice"));
    m->set_notice("Searching", "", "");
    EXPECT_EQ(text_of(note), "Searching");
    m->set_notice("", "", "");
    EXPECT_FALSE(note->IsClassSet("on"));
    EXPECT_TRUE(el("screen", "pagehelp")->IsVisible(false));
    // A toast goes in the page's note at once.
    m->toast("Copied", 4.0);
    EXPECT_EQ(text_of(note), "Copied");
    EXPECT_FALSE(note->IsClassSet("notice"));
}

TEST_F(MenuOverlay, NoticeAndBannerChangeKeys) {
    m->set_notice("A", "b", "c");
    Rml::Element* card = el("overlay", "notice")->GetFirstChild();
    m->set_notice("A", "b", "c");
    EXPECT_EQ(el("overlay", "notice")->GetFirstChild(), card);  // untouched
    EXPECT_EQ(text_of(el("overlay", "notice")), "Abc");

    m->set_banner("Press", "to start", "+", false);
    Rml::Element* banner = el("overlay", "banner");
    EXPECT_TRUE(banner->IsVisible(false));
    EXPECT_FALSE(banner->IsClassSet("high"));
    EXPECT_NE(banner->QuerySelector(".k.sign"), nullptr);
    Rml::Element* in = banner->GetFirstChild();
    m->set_banner("Press", "to start", "+", false);
    EXPECT_EQ(banner->GetFirstChild(), in);
    EXPECT_EQ(m->banner_key, "Press\nto start\n+");
    m->set_banner("Press", "to start", "+", true);
    EXPECT_TRUE(banner->IsClassSet("high"));
    EXPECT_EQ(m->banner_key, "Press\nto start\n+\nhigh");

    // The notice pushes the banner low at the next placing; the versus card
    // only when no notice is shown.
    advance(0);
    EXPECT_TRUE(banner->IsClassSet("low"));
    EXPECT_FALSE(banner->IsClassSet("vs"));
    m->set_notice("", "", "");
    game_menu::versus v;
    v.left_name = "A";
    v.right_name = "B";
    m->show_versus(v, 3.5);
    advance(0);
    EXPECT_FALSE(banner->IsClassSet("low"));
    EXPECT_TRUE(banner->IsClassSet("vs"));
    // With neither up, it is back in its own place.
    advance(4000);
    EXPECT_FALSE(banner->IsClassSet("low"));
    EXPECT_FALSE(banner->IsClassSet("vs"));
    m->set_banner("", "", "", false);
    EXPECT_FALSE(banner->IsVisible(false));
}

TEST_F(MenuOverlay, NetworkLineTouchesTheDocumentOnlyOnAChange) {
    m->set_net("Connecting", 0);
    Rml::Element* net = el("overlay", "net");
    EXPECT_EQ(net->GetClassNames(), "plain good");
    struct Case {
        int quality;
        const char* classes;
    } cases[] = {{-1, "plain good"}, {1, "plain fair"}, {2, "plain poor"}, {7, "plain poor"}};
    for (const Case& c : cases) {
        m->set_net("x", c.quality);
        EXPECT_EQ(net->GetClassNames(), c.classes);
    }
    m->set_net("", 0);
    EXPECT_EQ(net->GetNumChildren(), 0);
    EXPECT_EQ(net->GetClassNames(), "plain good");

    game_menu::net_cells cells;
    cells.name = "Rival";
    cells.ping_ms = 40;
    m->set_net(cells);
    EXPECT_EQ(net->GetClassNames(), "cells good");
    Rml::Element* first = net->GetFirstChild();
    m->set_net(cells);
    EXPECT_EQ(net->GetFirstChild(), first);
    m->set_net("Back to one line", 1);
    EXPECT_EQ(net->GetClassNames(), "plain fair");
    EXPECT_EQ(text_of(net), "Back to one line");
}

TEST_F(MenuOverlay, VersusTimesAndFade) {
    game_menu::versus v;
    v.left_name = "Ann";
    v.right_name = "Bo";
    v.line = "Connected";
    uint64_t t0 = host.now;
    m->show_versus(v, 3.5);
    EXPECT_EQ(m->vs_start, t0);
    EXPECT_EQ(m->vs_until, t0 + 3500);
    struct Case {
        uint64_t at;
        float fade;
    } cases[] = {{0, 0}, {125, 0.5f}, {250, 1}, {2000, 1}, {3250, 1}, {3375, 0.5f}, {3500, 0}, {3600, 0}};
    for (const Case& c : cases) EXPECT_NEAR(m->versus_fade(t0 + c.at), c.fade, 1e-6) << c.at;

    // The same card a second later ends 3.5 s after that; a shorter time
    // never shortens it; the fade-in is not repeated.
    host.now = t0 + 1000;
    m->show_versus(v, 3.5);
    EXPECT_EQ(m->vs_until, t0 + 4500);
    EXPECT_EQ(m->vs_start, t0);
    m->show_versus(v, 0.5);
    EXPECT_EQ(m->vs_until, t0 + 4500);
    // Other texts replace the markup and extend the end likewise.
    v.right_name = "Cy";
    m->show_versus(v, 4.0);
    EXPECT_EQ(m->vs_until, t0 + 5000);
    EXPECT_EQ(m->vs_start, t0);
    EXPECT_EQ(text_of(el("overlay", "vs")->QuerySelector(".nm.right")), "Cy");

    // The open menu hides the card without stopping its time.
    host.frame();
    EXPECT_TRUE(visible("overlay", "vs"));
    m->open(menu_samples::pause_page(*m, state));
    host.frame();
    EXPECT_FALSE(visible("overlay", "vs"));
    EXPECT_TRUE(m->vs_hidden);
    m->close();
    host.frame();
    EXPECT_TRUE(visible("overlay", "vs"));
    host.now = t0 + 5000;
    host.frame();
    EXPECT_EQ(m->vs_until, 0u);
    EXPECT_FALSE(visible("overlay", "vs"));
}

// The card's panels are drawn under the documents only while the menu is
// closed: the open menu shows what lies under it, not the card.
TEST_F(MenuOverlay, VersusPanelsAreDrawnOnlyWhileTheMenuIsClosed) {
    game_menu::versus v;
    v.left_name = "Ann";
    v.right_name = "Bo";
    auto corner = [&] {  // the picture's top left pixel, drawn over black
        SDL_SetRenderDrawColor(host.renderer, 0, 0, 0, 255);
        SDL_RenderClear(host.renderer);
        host.frame();
        std::vector<Uint8> px = test_support::render_pixels(host.renderer);
        return std::vector<int>(px.begin() + 4 * 1281, px.begin() + 4 * 1281 + 3);
    };
    m->open(menu_samples::pause_page(*m, state));
    const std::vector<int> open_alone = corner();
    m->close();
    m->show_versus(v, 3.5);
    host.now += 1000;
    const std::vector<int> gold = corner();  // the left panel's corner, faded in
    ASSERT_EQ(gold.size(), 3u);
    const int want[3] = {244, 210, 76};
    for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(gold[c], want[c], 2) << c;
    m->open(menu_samples::pause_page(*m, state));
    EXPECT_EQ(corner(), open_alone);
}

TEST_F(MenuOverlay, LongVersusNamesShrinkToFit) {
    game_menu::versus v;
    v.left_name = "Short";
    v.right_name = "AVeryLongPlayerNameHere";
    m->show_versus(v, 3.5);
    Rml::Element* vs = el("overlay", "vs");
    Rml::Element* left = vs->QuerySelector(".nm.left");
    Rml::Element* right = vs->QuerySelector(".nm.right");
    ASSERT_TRUE(left && right);
    EXPECT_EQ(left->inline_style.Get(Rml::PropertyId::FontSize), nullptr);
    const Rml::Property* size = right->inline_style.Get(Rml::PropertyId::FontSize);
    ASSERT_NE(size, nullptr);
    // At 1280 x 720 the limit is 640 - 162 = 478 px; the name now fits it
    // (its width scales with its size, within a pixel or two of rounding).
    Rml::Vector2i dims = Rml::GetContext("menu")->GetDimensions();
    float limit = dims.x * 0.5f - 162;
    vs->GetOwnerDocument()->UpdateDocument();
    EXPECT_LE(right->GetOffsetWidth(), limit + 4);
    EXPECT_GE(size->number, 0.3f * 92 - 0.01f);
}

TEST_F(MenuOverlay, FrameRateShowsOnlyWithTheMenuClosed) {
    // From the first frames on, with the menu open from the start too.
    m->open(menu_samples::pause_page(*m, state));
    m->set_fps("60 FPS");
    m->render(true);
    EXPECT_FALSE(visible("overlay", "fps"));
    m->close();
    m->set_fps("60 FPS");
    m->render(true);
    EXPECT_TRUE(visible("overlay", "fps"));
    m->render(false);
    EXPECT_FALSE(visible("overlay", "fps"));
    m->open(menu_samples::pause_page(*m, state));
    m->render(true);
    EXPECT_FALSE(visible("overlay", "fps"));
    m->close();
    m->set_fps("");
    m->render(true);
    EXPECT_FALSE(visible("overlay", "fps"));
}

TEST_F(MenuOverlay, HeightInDp) {
    EXPECT_FLOAT_EQ(m->height_dp(), 720);
    struct Case {
        int w, h;
        float dp, ratio;
    } cases[] = {{1920, 1080, 720, 1.5f}, {1280, 1024, 1024, 1.0f}, {2560, 1080, 720, 1.5f}};
    for (const Case& c : cases) {
        Rml::Context* ctx = Rml::GetContext("menu");
        ctx->SetDimensions({c.w, c.h});
        EXPECT_FLOAT_EQ(m->height_dp(), c.dp) << c.w << "x" << c.h;
    }
    game_menu none;
    EXPECT_FLOAT_EQ(none.height_dp(), 720);
}

TEST_F(MenuOverlay, LanguageDressesTheDocuments) {
    int ja = -1, pseudo = tr::PSEUDO;
    for (int l = 0; l < tr::LANG_COUNT; ++l)
        if (std::string(tr::code(l)) == "ja") ja = l;
    m->open(menu_samples::pause_page(*m, state));
    m->push(menu_samples::display_page(*m, state));
    m->select(3);  // its value is asked at each rendering
    tr::set(ja);
    m->set_language();
    for (const char* d : {"menu", "overlay", "screen"}) {
        Rml::ElementDocument* doc = Host::doc(d);
        EXPECT_TRUE(doc->IsClassSet("cjk")) << d;
        EXPECT_TRUE(doc->IsClassSet("lang-ja")) << d;
        EXPECT_EQ(doc->GetAttribute("lang"), "ja") << d;
    }
    std::string hint = text_of(el("menu", "hint"));
    EXPECT_NE(hint.find(tr::get(tr::HINT_BACK, ja)), std::string::npos) << hint;
    EXPECT_NE(hint.find("Esc"), std::string::npos);
    // The open page was rendered again: its value reads in Japanese.
    EXPECT_TRUE(m->class_text("row selected").ends_with(std::string(tr::get(tr::ON, ja)) + "\xC2\xA0\xC2\xA0>"))
        << m->class_text("row selected");

    tr::set(pseudo);
    m->set_language();
    EXPECT_EQ(Host::doc("menu")->GetClassNames(), tr::css_class());
    EXPECT_FALSE(Host::doc("menu")->IsClassSet("cjk"));
    EXPECT_NE(text_of(el("menu", "hint")).find(tr::get(tr::HINT_CHOOSE, pseudo)), std::string::npos);

    // Before init: nothing happens.
    game_menu none;
    none.set_language();
}

} // namespace
