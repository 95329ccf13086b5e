// The page stack on the real menu documents: starting selections, push and
// pop, replace by key, close with a capture, select, deferred renderings and
// the rendering put off while the left button is held.
#include "fixture.h"

#include "rml/core.h"

#include <gtest/gtest.h>
#include "support/strict.h"

namespace {

using menu_test::Host;

menu_item row(const std::string& label, bool info = false, const std::string& key = {}) {
    menu_item r;
    r.label = label;
    r.info = info;
    r.key = key;
    return r;
}

// A page from a pattern: "." a selectable row, "i" an info row.
menu_page page_of(const std::string& title, const std::string& pattern, int selected = -1) {
    menu_page p;
    p.title = title;
    p.selected = selected;
    for (size_t i = 0; i < pattern.size(); ++i) p.rows.push_back(row(title + std::to_string(i), pattern[i] == 'i'));
    return p;
}

class MenuStack : public ::testing::Test {
protected:
    Host host;
    game_menu* m = nullptr;
    void SetUp() override {
        KX_NEED(menu_test::fonts_present(), "fonts missing: run tools/fetch-assets.sh");
        ASSERT_TRUE(host.start(1280, 720)) << SDL_GetError();
        m = host.menu.get();
        ASSERT_TRUE(m->ready());
    }
    // The classes of the element "r" + i in the page's document.
    bool has_class(int i, const char* cls) {
        auto* ctx = Rml::GetContext("menu");
        for (int d = 0; d < ctx->GetNumDocuments(); ++d) {
            Rml::ElementDocument* doc = ctx->GetDocument(d);
            if (!doc->IsShown() || doc->GetTitle() == "overlay") continue;
            if (Rml::Element* e = doc->GetElementById("r" + std::to_string(i))) return e->IsClassSet(cls);
        }
        return false;
    }
};

TEST_F(MenuStack, StartingSelection) {
    struct Case {
        const char* pattern;
        int selected, want;
    } cases[] = {
        {"ii..", -1, 2}, {"iiii", -1, 0}, {"", -1, 0}, {"..i.", 2, 0}, {"i...", 9, 1}, {"i...", 3, 3}, {"....", -5, 0},
    };
    for (const Case& c : cases) {
        m->open(page_of("P", c.pattern, c.selected));
        EXPECT_TRUE(m->is_open);
        EXPECT_EQ(m->selected, c.want) << c.pattern << " " << c.selected;
        if (!std::string(c.pattern).empty()) {
            EXPECT_TRUE(has_class(c.want, "selected")) << c.pattern;
        }
    }
}

TEST_F(MenuStack, PushAndPopRestoreTheSelection) {
    m->open(page_of("A", "....."));
    m->select(3);
    m->push(page_of("B", "...."));
    EXPECT_EQ(m->selected, 0);
    for (int i : {1, 2, 3, 1}) m->select(i);
    m->push(page_of("C", "i."));
    EXPECT_EQ(m->selected, 1);
    EXPECT_EQ(m->saved_selected, (std::vector<int>{3, 1}));
    EXPECT_EQ(m->top_name(), "C");
    m->pop();
    EXPECT_EQ(m->top_name(), "B");
    EXPECT_EQ(m->selected, 1);
    m->pop();
    EXPECT_EQ(m->selected, 3);
    EXPECT_TRUE(has_class(3, "selected"));
    m->pop();  // the bottom page closes the menu
    EXPECT_FALSE(m->is_open);
    EXPECT_TRUE(m->pages.empty());
    EXPECT_EQ(m->top_name(), "");
    m->pop();  // harmless
    EXPECT_FALSE(m->is_open);
}

TEST_F(MenuStack, ReplaceKeepsTheRowWithTheSameKey) {
    menu_page a = page_of("A", "....");
    a.rows[2].key = "scale";
    m->open(std::move(a));
    m->select(2);

    menu_page b = page_of("A", "......");
    b.rows[5].key = "scale";
    m->replace(std::move(b), -1);
    EXPECT_EQ(m->selected, 5);
    EXPECT_TRUE(has_class(5, "selected"));

    // The keyed row is now an info row: the page's starting selection.
    menu_page c = page_of("A", "i...", 2);
    c.rows[0].key = "scale";
    m->replace(std::move(c), -1);
    EXPECT_EQ(m->selected, 2);

    // The selected row has no key.
    menu_page d = page_of("A", "...", 1);
    m->replace(std::move(d), -1);
    EXPECT_EQ(m->selected, 1);

    // An explicit index: taken when selectable, else the starting selection.
    m->replace(page_of("A", "......"), 5);
    EXPECT_EQ(m->selected, 5);
    m->replace(page_of("A", "....i.", 1), 4);
    EXPECT_EQ(m->selected, 1);
    m->replace(page_of("A", "..", -1), 9);
    EXPECT_EQ(m->selected, 0);
}

TEST_F(MenuStack, ReplaceSkipsAnInfoRowWithTheKeyForTheNextOne) {
    menu_page a = page_of("A", "...");
    a.rows[1].key = "scale";
    m->open(std::move(a));
    m->select(1);
    // The first row with the key is an info row now; the next one has it too.
    menu_page b = page_of("A", ".i.");
    b.rows[1].key = "scale";
    b.rows[2].key = "scale";
    m->replace(std::move(b), -1);
    EXPECT_EQ(m->selected, 2);
    EXPECT_TRUE(has_class(2, "selected"));
}

TEST_F(MenuStack, ReplaceWithoutPagesDropsThePage) {
    m->replace(page_of("X", "..."), 1);
    EXPECT_TRUE(m->pages.empty());
    // A page pushed while the menu is closed is replaced without rendering.
    m->push(page_of("Hidden", ".."));
    EXPECT_FALSE(m->is_open);
    m->replace(page_of("Hidden2", "..."), 2);
    EXPECT_EQ(m->top_name(), "Hidden2");
    EXPECT_EQ(m->selected, 2);
    EXPECT_FALSE(m->is_open);
}

TEST_F(MenuStack, CloseAndPopEndACaptureWithItsDone) {
    int done = 0;
    m->open(page_of("A", "..."));
    m->push(page_of("B", "..."));
    m->capture("Press a key", [](const SDL_Event&) { return false; }, [&] { ++done; });
    m->pop();
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(m->capturing());
    EXPECT_EQ(m->top_name(), "A");

    m->capture("Press a key", [](const SDL_Event&) { return false; }, [&] { ++done; });
    m->close();
    EXPECT_EQ(done, 2);
    m->close();
    EXPECT_EQ(done, 2);
    EXPECT_FALSE(m->is_open);
}

TEST_F(MenuStack, SelectIgnoresInvalidRows) {
    m->open(page_of("A", ".i.."));
    for (int i : {-1, 1, 4, 0}) {
        m->select(i);
        EXPECT_EQ(m->selected, 0) << i;
    }
    m->select(3);
    EXPECT_EQ(m->selected, 3);
    EXPECT_TRUE(has_class(3, "selected"));
    EXPECT_FALSE(has_class(0, "selected"));
}

TEST_F(MenuStack, HeldButtonPutsTheRenderingOff) {
    std::string value = "one";
    menu_page p = page_of("A", "..");
    p.rows[0].value = [&] { return value; };
    m->open(std::move(p));
    EXPECT_EQ(m->class_text("row selected"), "A0one");

    host.buttons = SDL_BUTTON_LMASK;
    m->handle_event(menu_test::mouse_button(SDL_BUTTON_LEFT, 2000, 2000, true));
    EXPECT_TRUE(m->mouse_held);
    value = "two";
    m->refresh();
    EXPECT_TRUE(m->build_pending);
    EXPECT_EQ(m->class_text("row selected"), "A0one");

    host.buttons = 0;
    m->handle_event(menu_test::mouse_button(SDL_BUTTON_LEFT, 2000, 2000, false));
    EXPECT_FALSE(m->build_pending);
    EXPECT_EQ(m->class_text("row selected"), "A0two");

    // SDL reporting the button up clears a hold the menu missed.
    m->mouse_held = true;
    value = "three";
    m->refresh();
    EXPECT_FALSE(m->mouse_held);
    EXPECT_EQ(m->class_text("row selected"), "A0three");
}

TEST_F(MenuStack, LaterRenderingsKeepTheEarliestWish) {
    int renders = 0;
    menu_page p = page_of("A", ".");
    p.rows[0].value = [&] {
        ++renders;
        return std::string("v");
    };
    m->open(std::move(p));
    int base = renders;
    m->rebuild_after(4000);
    m->rebuild_after(1000);
    m->rebuild_after(3000);
    EXPECT_EQ(m->rebuild_at, host.now + 1000);
    host.now += 999;
    host.frame();
    EXPECT_EQ(renders, base);
    host.now += 1;
    host.frame();
    EXPECT_EQ(renders, base + 1);
    EXPECT_EQ(m->rebuild_at, 0u);
    host.frame();
    EXPECT_EQ(renders, base + 1);
}

TEST_F(MenuStack, CrumbAndTitle) {
    m->open(page_of("Display", "."));
    m->push(page_of("Quality", "."));
    m->push(page_of("Filter", "."));
    m->set_title("PAUSED & <more>");
    m->set_footer("v1.0");
    m->render(false);
    Rml::Element* crumb = Host::element("menu", "crumb");
    ASSERT_NE(crumb, nullptr);
    ASSERT_EQ(crumb->GetNumChildren(), 1);
    ASSERT_TRUE(crumb->GetChild(0)->IsText());
    EXPECT_EQ(static_cast<Rml::ElementText*>(crumb->GetChild(0))->GetText(), "Quality  /  Filter");
    Rml::Element* title = Host::element("menu", "title");
    EXPECT_EQ(static_cast<Rml::ElementText*>(title->GetChild(0))->GetText(), "PAUSED & <more>");
    EXPECT_EQ(m->class_text("row selected"), "Filter0");
}

// A crumb too long for its line gives way from the first titles, which turn
// into one "…"; when the last title alone is still too long it is cut short.
TEST_F(MenuStack, ALongCrumbDropsItsFirstTitlesThenCutsTheLast) {
    std::string lengthy;
    for (int i = 0; i < 80; ++i) lengthy += i ? " Settings" : "Settings";
    const std::string ellipsis = "\xE2\x80\xA6";
    const struct {
        const char* second;
        const char* third;
        std::string starts, ends;
    } cases[] = {
        {"Quality", "Filter", "Quality  /  Filter", "Filter"},
        {nullptr, "Filter", ellipsis + "  /  Filter", "Filter"},
        {"Quality", nullptr, ellipsis + "  /  Settings Settings", ellipsis},
        {"Quality", "Filter", "Quality  /  Filter", "Filter"},  // short again: at its full size
    };
    for (const auto& c : cases) {
        m->open(page_of("Display", "."));
        m->push(page_of(c.second ? c.second : lengthy, "."));
        m->push(page_of(c.third ? c.third : lengthy, "."));
        m->render(false);
        Rml::Element* crumb = Host::element("menu", "crumb");
        ASSERT_NE(crumb, nullptr);
        ASSERT_TRUE(crumb->GetNumChildren() == 1 && crumb->GetChild(0)->IsText());
        auto* text = static_cast<Rml::ElementText*>(crumb->GetChild(0));
        const std::string shown = text->GetText();
        EXPECT_TRUE(shown.starts_with(c.starts) && shown.ends_with(c.ends)) << shown;
        EXPECT_EQ(crumb->IsClassSet("elided"), shown != "Quality  /  Filter") << shown;
        if (shown == "Quality  /  Filter") {
            EXPECT_EQ(crumb->inline_style.Get(Rml::PropertyId::FontSize), nullptr);
        }
        ASSERT_EQ(text->GetLines().size(), 1u) << shown;
        EXPECT_LE(text->GetLines()[0].position.x + float(text->GetLines()[0].width), crumb->GetClientWidth() + 0.5f) << shown;
        m->close();
    }
    // A crumb of one title has nothing to give way before it: it is cut short.
    m->open(page_of("Display", "."));
    m->push(page_of(lengthy, "."));
    m->render(false);
    Rml::Element* crumb = Host::element("menu", "crumb");
    ASSERT_TRUE(crumb && crumb->GetNumChildren() == 1 && crumb->GetChild(0)->IsText());
    const std::string shown = static_cast<Rml::ElementText*>(crumb->GetChild(0))->GetText();
    EXPECT_TRUE(shown.starts_with("Settings Settings") && shown.ends_with(ellipsis)) << shown;
}

} // namespace
