// Layout on the real documents and fonts: the self-checks over every sample
// page in every language at every checked window size, every row selected in
// turn; scrolling of pages of rows and of custom lists; the note's shrinking
// and growing; the faces of mixed lines; and the checks' own findings on
// small changes made to a rendered page.
#include "fixture.h"
#include "photo.h"
#include "samples.h"

#include "rml/font.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <sstream>
#include "support/strict.h"

namespace {

using menu_test::Host;

std::string joined(const std::vector<std::string>& v) {
    std::ostringstream out;
    for (const auto& s : v) out << "\n  " << s;
    return out.str();
}

class MenuSelfChecks : public ::testing::TestWithParam<menu_test::WindowSize> {};

TEST_P(MenuSelfChecks, SamplePagesFitInEveryLanguage) {
    KX_NEED(menu_test::fonts_present(), "fonts missing: run tools/fetch-assets.sh");
    Host host;
    ASSERT_TRUE(host.start(GetParam().w, GetParam().h)) << SDL_GetError();
    game_menu& m = *host.menu;
    // The overlay's cards, so they are checked too.
    m.set_net("Connecting to the lobby", 1);
    std::vector<std::string> found;
    for (int lang = 0; lang < tr::LANG_COUNT; ++lang) {
        tr::set(lang);
        m.set_language();
        for (const menu_samples::Sample& s : menu_samples::all()) {
            menu_samples::State state;
            s.show(m, state);
            // Every row selected in turn: a custom page draws it again.
            for (size_t i = 0; i < m.pages.back().rows.size(); ++i) {
                if (m.pages.back().rows[i].info) continue;
                menu_test::select_row(m, int(i));
                const std::string where = std::string(tr::code(lang)) + " " + s.name + " row " + std::to_string(i);
                for (std::string& f : menu_test::layout_findings(m, where)) found.push_back(std::move(f));
            }
            m.close();
        }
    }
    EXPECT_EQ(found.size(), 0u) << joined(found);
}

INSTANTIATE_TEST_SUITE_P(Menu, MenuSelfChecks, ::testing::ValuesIn(menu_test::kCheckedSizes),
                         [](const auto& info) { return menu_test::size_name(info.param); });

class MenuLayout : public menu_test::MenuFixture {
protected:
    static Rml::Element* el(const char* doc, const char* id) { return Host::element(doc, id); }
};

menu_page plain_rows(int n, const std::string& title = "Rows") {
    menu_page p;
    p.title = title;
    for (int i = 0; i < n; ++i) {
        menu_item r;
        r.label = "Row " + std::to_string(i);
        r.activate = [] {};
        p.rows.push_back(std::move(r));
    }
    return p;
}

TEST_F(MenuLayout, RowsScrollToKeepTheSelectionInView) {
    m->open(plain_rows(30));
    Rml::Element* rows = el("menu", "rows");
    EXPECT_FLOAT_EQ(rows->GetScrollTop(), 0);
    m->select(29);
    game_menu::box row, list;
    ASSERT_TRUE(m->row_box(29, row));
    Rml::Vector2f p = rows->GetAbsoluteOffset(Rml::BoxArea::Padding);
    list = {p.x, p.y, p.x + rows->GetClientWidth(), p.y + rows->GetClientHeight()};
    EXPECT_GT(rows->GetScrollTop(), 0);
    EXPECT_NEAR(row.bottom, list.bottom, 1.0f);  // the last row rests on the bottom edge
    m->select(0);
    EXPECT_FLOAT_EQ(rows->GetScrollTop(), 0);
    EXPECT_EQ(m->page_fit(), "the rows need 1200dp, 400dp shown: they scroll");
}

TEST_F(MenuLayout, PageFitFindings) {
    m->open(plain_rows(21));
    el("menu", "rows")->SetProperty("height", "600dp");
    EXPECT_EQ(m->page_fit(), "the rows need 840dp, 600dp shown: they scroll");
    m->replace(plain_rows(3), 0);
    EXPECT_EQ(m->page_fit(), "");

    // A help line past the panel, inside a box that keeps the help's own
    // width: the line is found in the help's boxes, at any depth.
    const std::string word(200, 'W');
    Rml::Element* note = el("menu", "note");
    for (const char* wrap : {"<div style='overflow: hidden;'>%</div>", "<div>a</div><div style='overflow: hidden;'><span>%</span></div>"}) {
        std::string inner = wrap;
        inner.replace(inner.find('%'), 1, word);
        note->SetInnerRML(inner);
        const std::string found = m->page_fit();
        EXPECT_EQ(found.rfind("the help's longest line is ", 0), 0u) << wrap << ": " << found;
    }
    note->SetInnerRML("");

    el("menu", "ver")->SetProperty("top", "800dp");
    EXPECT_EQ(m->page_fit(), "the panel ends at 820dp, past the window's 720dp");
}

// On a window smaller than 1280 x 720 a dp is less than a pixel; the
// findings still count in dp.
TEST(MenuLayoutSmall, PageFitFindingsCountInDp) {
    KX_NEED(menu_test::fonts_present(), "fonts missing: run tools/fetch-assets.sh");
    Host host;
    ASSERT_TRUE(host.start(512, 384)) << SDL_GetError();
    host.menu->open(plain_rows(21));
    Host::element("menu", "rows")->SetProperty("height", "600dp");
    EXPECT_EQ(host.menu->page_fit(), "the rows need 840dp, 600dp shown: they scroll");
}

TEST_F(MenuLayout, CustomListScrollsInWholeRowsAndRemembersItsPlace) {
    m->open(menu_samples::pause_page(*m, state));
    m->push(menu_samples::list_page(*m, state));
    Rml::ElementList lists;
    Host::doc("screen")->GetElementsByClassName(lists, "scrolls");
    ASSERT_EQ(lists.size(), 1u);
    Rml::Element* list = lists[0];
    float h = list->GetFirstChild()->GetOffsetHeight();
    ASSERT_GT(h, 0);
    EXPECT_TRUE(list->IsClassSet("more-down"));
    EXPECT_FALSE(list->IsClassSet("more-up"));

    m->select(17);
    m->refresh();
    list = Host::doc("screen")->QuerySelector(".scrolls");
    float s = list->GetScrollTop();
    EXPECT_GT(s, 0);
    EXPECT_NEAR(std::fmod(s, h), 0, 0.01);  // a whole number of rows
    EXPECT_TRUE(list->IsClassSet("more-up"));
    EXPECT_TRUE(list->GetParentNode()->IsClassSet("more-up"));
    // Rows partly outside the list are marked "cut"; the selected one is not.
    EXPECT_FALSE(Host::element("screen", "r17")->IsClassSet("cut"));
    EXPECT_TRUE(Host::element("screen", "r0")->IsClassSet("cut"));

    // Rendered again under the same title, a row already in view leaves the
    // list where it was; under another title the list starts from the top.
    m->replace(menu_samples::list_page(*m, state), 12);
    EXPECT_FLOAT_EQ(Host::doc("screen")->QuerySelector(".scrolls")->GetScrollTop(), s);
    menu_page other = menu_samples::list_page(*m, state);
    other.title = "Other";
    m->replace(std::move(other), 12);
    EXPECT_FLOAT_EQ(Host::doc("screen")->QuerySelector(".scrolls")->GetScrollTop(), 3 * h);
}

TEST_F(MenuLayout, DataRowPinsTheScroll) {
    menu_page p;
    p.title = "Pinned";
    for (int i = 0; i < 20; ++i) p.rows.emplace_back().label = "x";
    p.screen = [](int selected, bool) {
        std::string out = "<div class=\"scrolls\" data-row=\"5\" style=\"height: 200dp;\">";
        for (int i = 0; i < 20; ++i) out += "<div " + menu_row(i, selected, "") + " style=\"height: 40dp;\">x</div>";
        return out + "</div>";
    };
    m->open(std::move(p));
    Rml::Element* list = Host::doc("screen")->QuerySelector(".scrolls");
    EXPECT_FLOAT_EQ(list->GetScrollTop(), 200);
    m->select(19);
    m->refresh();
    EXPECT_FLOAT_EQ(Host::doc("screen")->QuerySelector(".scrolls")->GetScrollTop(), 200);
}

TEST_F(MenuLayout, CustomPageRepairsASelectionWithoutElement) {
    int calls = 0;
    menu_page p;
    p.title = "Sparse";
    p.rows.resize(6);
    p.rows[2].info = true;
    p.selected = 4;
    p.screen = [&calls](int selected, bool) {
        ++calls;
        std::string out;
        for (int i : {2, 3, 4}) out += "<div " + menu_row(i, selected, "") + ">r</div>";
        return out;
    };
    m->open(std::move(p));
    EXPECT_EQ(m->selected, 4);
    m->selected = 0;  // no element r0: the page's own selected row is shown
    calls = 0;
    m->refresh();
    EXPECT_EQ(m->selected, 4);
    EXPECT_EQ(calls, 2);
    m->pages.back().selected = 5;  // not shown either: the first shown row that is not info
    m->selected = 1;
    m->refresh();
    EXPECT_EQ(m->selected, 3);

    // The first shown row may be the page's first row.
    menu_page q;
    q.title = "Sparse2";
    q.rows.resize(4);
    q.screen = [](int selected, bool) {
        return "<div " + menu_row(0, selected, "") + ">r</div><div " + menu_row(2, selected, "") + ">r</div>";
    };
    m->open(std::move(q));
    m->selected = 3;
    m->refresh();
    EXPECT_EQ(m->selected, 0);
}

menu_page long_help_page() {
    menu_page p = plain_rows(2, "Help");
    std::string help;
    for (int i = 0; i < 12; ++i) help += "A long help text that runs on over several lines of the note. ";
    p.rows[0].help = help;
    return p;
}

TEST_F(MenuLayout, LongHelpShrinksOutsideEnglish) {
    m->open(long_help_page());
    Rml::Element* note = el("menu", "note");
    EXPECT_EQ(note->inline_style.Get(Rml::PropertyId::FontSize), nullptr);  // English keeps its size

    for (int lang = 0; lang < tr::LANG_COUNT; ++lang)
        if (std::string(tr::code(lang)) == "de") tr::set(lang);
    m->set_language();
    const Rml::Property* size = note->inline_style.Get(Rml::PropertyId::FontSize);
    ASSERT_NE(size, nullptr);
    EXPECT_NEAR(size->number, 14, 0.01);  // four steps: it still overflows

    // A short help has no size of its own.
    m->pages.back().rows[0].help = "Short.";
    m->refresh();
    EXPECT_EQ(note->inline_style.Get(Rml::PropertyId::FontSize), nullptr);
}

TEST_F(MenuLayout, AHelpThatDoesNotFitTakesRoomFromTheRows) {
    menu_page p = plain_rows(9);
    std::string help;
    for (int i = 0; i < 8; ++i) help += "A help text of many lines that runs on past the three the note holds. ";
    p.rows[1].help = help;
    m->open(std::move(p));
    Rml::Element* note = el("menu", "note");
    Rml::Element* rows = el("menu", "rows");
    const float note_h = note->GetClientHeight(), rows_h = rows->GetClientHeight();
    EXPECT_FALSE(el("menu", "more-down")->IsVisible(true));  // nine rows fit
    m->select(1);
    // English keeps its size; the note grows by what it needs, the rows give it.
    EXPECT_EQ(note->inline_style.Get(Rml::PropertyId::FontSize), nullptr);
    EXPECT_NEAR(note->GetScrollHeight(), note->GetClientHeight(), 1);
    EXPECT_NEAR(note->GetClientHeight() - note_h, rows_h - rows->GetClientHeight(), 0.5);
    EXPECT_GT(note->GetClientHeight(), note_h + 60);
    EXPECT_TRUE(el("menu", "more-down")->IsVisible(true));  // now they scroll, with their sign
    EXPECT_EQ(m->page_fit(), "the rows need 360dp, " + std::to_string(std::lround(rows->GetClientHeight())) + "dp shown: they scroll");
    EXPECT_EQ(joined(m->typeset()), "");
    EXPECT_EQ(joined(m->overflow()), "");
    // A short help gives the room back.
    m->select(2);
    EXPECT_FLOAT_EQ(note->GetClientHeight(), note_h);
    EXPECT_FLOAT_EQ(rows->GetClientHeight(), rows_h);
    EXPECT_FALSE(el("menu", "more-down")->IsVisible(true));
}

TEST_F(MenuLayout, AMixedLineIsSetInOneFaceWhereItsLanguageHasOne) {
    // A row mixing Latin letters and the language's own: every glyph of it
    // comes from one face (no condensed Latin among Cyrillic or kana).
    struct Case {
        const char* lang;
        const char* label;
    } cases[] = {{"ru", "Pad \xD0\x93\xD0\xB5\xD0\xB9\xD0\xBC\xD0\xBF\xD0\xB0\xD0\xB4 Enter"},
                 {"ja", "Pad \xE3\x83\x91\xE3\x83\x83\xE3\x83\x89 Enter"},
                 {"ko", "Pad \xED\x8C\xA8\xEB\x93\x9C Enter"},
                 {"zh-Hans", "Pad \xE6\x89\x8B\xE6\x9F\x84 Enter"},
                 {"zh-Hant", "Pad \xE6\x89\x8B\xE6\x9F\x84 Enter"}};
    for (const Case& c : cases) {
        tr::set(menu_test::lang_of(c.lang));
        m->set_language();
        menu_page p = plain_rows(2);
        p.rows[1].label = c.label;
        m->open(std::move(p));
        m->select(1);
        host.frame();
        auto* text = static_cast<Rml::ElementText*>(el("menu", "r1")->GetChild(0)->GetChild(0));
        ASSERT_FALSE(text->glyphs.empty()) << c.lang;
        for (const auto& g : text->glyphs) EXPECT_EQ(g.face->face, text->glyphs.front().face->face) << c.lang;
        m->close();
    }
    tr::set(tr::ENGLISH);
}

// The network line keeps its own face in every language, so a name in Han
// characters there comes from a fallback face: the language's own first,
// so that the characters the faces share take its shapes.
TEST_F(MenuLayout, HanInTheNetworkLineTakesTheLanguagesOwnFace) {
    struct Case {
        const char* lang;
        const char* family;
    } cases[] = {{"ja", "noto sans jp"}, {"ko", "noto sans kr"}, {"zh-Hans", "noto sans sc"},
                 {"zh-Hant", "noto sans tc"}, {"en", "noto sans jp"}, {"ru", "noto sans jp"}};
    for (const Case& c : cases) {
        tr::set(menu_test::lang_of(c.lang));
        m->set_language();
        game_menu::net_cells cells;
        cells.name = "\xE6\xBC\xA2";  // U+6F22
        m->set_net(cells);
        host.frame();
        Rml::Element* name = el("overlay", "net")->GetFirstChild()->GetFirstChild()->GetFirstChild();
        ASSERT_EQ(name->GetNumChildren(), 1) << c.lang;
        auto* text = static_cast<Rml::ElementText*>(name->GetFirstChild());
        text->GetLines();
        ASSERT_EQ(text->glyphs.size(), 1u) << c.lang;
        EXPECT_EQ(text->glyphs[0].face->face->family, c.family) << c.lang;
        m->set_net("", 0);
    }
    tr::set(tr::ENGLISH);
    m->set_language();
}

TEST_F(MenuLayout, KeyHintsBreakOnlyBetweenTheirGroups) {
    // German, Russian and the pseudo-language need two lines for the hints:
    // each group (keys and verb) stays whole on one of them.
    int wrapped = 0;
    for (const char* lang : {"de", "ru", "pseudo"}) {
        tr::set(menu_test::lang_of(lang));
        m->set_language();
        m->open(plain_rows(2));
        Rml::ElementList groups;
        Host::doc("menu")->GetElementsByClassName(groups, "group");
        ASSERT_EQ(groups.size(), 4u) << lang;
        std::set<float> lines;
        for (Rml::Element* g : groups) {
            std::set<float> own;
            std::function<void(Rml::Element*)> walk = [&](Rml::Element* e) {
                if (e->IsText())
                    for (const auto& l : static_cast<Rml::ElementText*>(e)->GetLines())
                        own.insert(std::round(e->GetAbsoluteOffset(Rml::BoxArea::Border).y + l.position.y));
                for (int i = 0; i < e->GetNumChildren(); ++i) walk(e->GetChild(i));
            };
            walk(g);
            EXPECT_EQ(own.size(), 1u) << lang;
            lines.insert(own.begin(), own.end());
        }
        wrapped += lines.size() > 1;
        m->close();
    }
    EXPECT_EQ(wrapped, 3);
    tr::set(tr::ENGLISH);
}

TEST_F(MenuLayout, MisalignedAndSpaces) {
    menu_page p = plain_rows(5);
    p.rows[2].label = "\xC2\xA0starts with a no-break space, and runs on past forty bytes";
    p.rows[4].big = true;
    m->open(std::move(p));
    m->select(1);
    Rml::Element* r3 = el("menu", "r3");
    r3->SetProperty("padding-left", "26dp");  // 10 px further right than the rows' 16
    el("menu", "r4")->SetProperty("padding-left", "60dp");  // big rows are not compared
    std::vector<std::string> got = m->misaligned();
    ASSERT_EQ(got.size(), 2u) << joined(got);
    EXPECT_EQ(got[0], "\"\xC2\xA0starts with a no-break space, and runs\" starts with a space");  // its first 40 bytes
    game_menu::box b0;
    ASSERT_TRUE(m->row_box(0, b0));
    long start = std::lround(b0.left + 16);
    EXPECT_EQ(got[1], "\"Row 3\" starts at " + std::to_string(start + 10) + ", the rows at " + std::to_string(start));

    // Two plain rows apart (beside the selected one) are told too: one of
    // them is off, whichever it is.
    m->close();
    m->open(plain_rows(3));
    el("menu", "r2")->SetProperty("padding-left", "26dp");
    EXPECT_EQ(m->misaligned().size(), 1u);
}

// The findings of one kind among the typesetting check's.
std::vector<std::string> typeset_with(game_menu& m, const std::string& part) {
    std::vector<std::string> out;
    for (const std::string& f : m.typeset())
        if (f.find(part) != std::string::npos) out.push_back(f);
    return out;
}

TEST_F(MenuLayout, TypesetSeesAGrownRowAndItsWrap) {
    menu_page p = plain_rows(4);
    p.rows[2].label = "A label that takes two lines";
    m->open(std::move(p));
    EXPECT_EQ(joined(m->typeset()), "");
    // Narrowed after the menu fitted it: the row wraps onto a second line.
    Rml::Element* row = el("menu", "r2");
    std::vector<std::string> got;
    for (int width = 400; width > 100 && got.empty(); width -= 8) {
        row->SetProperty("width", std::to_string(width) + "dp");
        got = m->typeset();
    }
    ASSERT_EQ(got.size(), 2u) << joined(got);
    auto* text = static_cast<Rml::ElementText*>(row->GetChild(0)->GetChild(0));
    ASSERT_EQ(text->GetLines().size(), 2u);
    EXPECT_EQ(got[0], "#r2.row is 70dp tall, its class 40dp");
    EXPECT_EQ(got[1], "\"" + text->GetLines()[0].text + "\" wraps in #r2.row");
}

// A row is reported once it stands taller than its class by more than the
// layout's rounding: a pixel more is rounding, a few pixels more is a row
// that grew.
TEST_F(MenuLayout, TypesetToleratesAPixelOfRoundingInARowsHeightOnly) {
    m->open(plain_rows(3));
    EXPECT_EQ(joined(m->typeset()), "");
    Rml::Element* row = el("menu", "r1");
    Rml::Element* label = row->GetChild(0);
    // The row's class height as set here: 30 px with no padding.
    row->SetProperty("min-height", "30px");
    row->SetProperty("padding-top", "0px");
    row->SetProperty("padding-bottom", "0px");
    label->SetProperty("display", "block");
    struct Case {
        int grown_px;
        bool reported;
    };
    for (const Case c : {Case{0, false}, Case{1, false}, Case{3, true}, Case{10, true}}) {
        label->SetProperty("height", std::to_string(30 + c.grown_px) + "px");
        const std::vector<std::string> got = typeset_with(*m, " tall, its class ");
        ASSERT_EQ(got.size(), c.reported ? 1u : 0u) << c.grown_px << joined(got);
        if (c.reported) {
            EXPECT_TRUE(got[0].starts_with("#r1.row is ")) << got[0];
        }
    }
}

TEST_F(MenuLayout, RowsFitTheirValueAndCutItShortOnlyAtTheEnd) {
    menu_page p = plain_rows(3);
    // Long enough to need a smaller type; then too long for any.
    const std::string longer = "A value that needs nearly all of the row's width to show";
    p.rows[1].value = [longer] { return longer; };
    p.rows[1].change = [](int) {};
    p.rows[2].value = [longer] { return longer + ", and then a good deal more than that"; };
    m->open(std::move(p));
    game_menu::box b;
    for (int i : {1, 2}) {
        ASSERT_TRUE(m->row_box(i, b));
        EXPECT_NEAR(b.bottom - b.top, 40, 0.5) << i;  // one line each
    }
    const Rml::Property* size = el("menu", "r1")->GetChild(1)->inline_style.Get(Rml::PropertyId::FontSize);
    ASSERT_NE(size, nullptr);
    EXPECT_LT(size->number, 24);
    m->select(1);
    EXPECT_EQ(m->class_text("row selected"), "Row 1<\xC2\xA0\xC2\xA0" + longer + "\xC2\xA0\xC2\xA0>");
    std::vector<std::string> got = m->typeset();
    ASSERT_EQ(got.size(), 1u) << joined(got);
    EXPECT_TRUE(got[0].starts_with("\"A value that needs nearly all")) << got[0];
    EXPECT_TRUE(got[0].ends_with("\" is cut short in #r2.row")) << got[0];
    m->select(2);
    const std::string shown = m->class_text("row selected");
    EXPECT_TRUE(shown.ends_with("\xE2\x80\xA6")) << shown;
    EXPECT_TRUE(shown.starts_with("Row 2" + longer + ", and")) << shown;
}

TEST_F(MenuLayout, TypesetSeesAWordCutAtALinesEnd) {
    // Korean keeps its words whole only when the document says it is Korean.
    menu_page p = plain_rows(2);
    std::string help;
    for (int i = 0; i < 12; ++i) help += "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4\xEB\xA1\x9C\xEB\x90\x9C "; // 한국어로된
    p.rows[0].help = help;
    m->open(std::move(p));
    Rml::ElementDocument* menu = Host::doc("menu");
    menu->SetAttribute("lang", "ko");
    EXPECT_EQ(joined(typeset_with(*m, "cuts a word")), "");
    bool cut = false;
    for (int width = 200; width <= 512 && !cut; width += 7) {
        el("menu", "note")->SetProperty("width", std::to_string(width) + "dp");
        menu->SetAttribute("lang", "en");
        cut = !typeset_with(*m, "cuts a word").empty();
        menu->SetAttribute("lang", "ko");
        EXPECT_EQ(joined(typeset_with(*m, "cuts a word")), "") << width;
    }
    EXPECT_TRUE(cut);
}

TEST_F(MenuLayout, TypesetSeesAWordCutBesideEachLatinLetterAndDigit) {
    // Outside Korean, Hangul breaks between any two syllables, so a line
    // ends or starts beside the character between them: a Latin letter or a
    // digit there cuts a word, a sign does not; so does a letter of two
    // bytes in UTF-8, Latin or Cyrillic, and not a sign of two.
    const struct {
        const char* c;
        bool cuts;
    } cases[] = {{"0", true},  {"9", true},  {"a", true},  {"z", true},  {"A", true},  {"Z", true},
                 {"/", false}, {":", false}, {"@", false}, {"[", false}, {"`", false}, {"{", false},
                 {"\xC3\xA9", true}, {"\xD0\x96", true}, {"\xC3\x97", false}, {"\xC3\xB7", false}};  // é Ж × ÷
    for (const auto& c : cases) {
        SCOPED_TRACE(c.c);
        menu_page p = plain_rows(2);
        std::string help;
        for (int i = 0; i < 60; ++i) help += "\xED\x95\x9C" + std::string(c.c); // 한
        p.rows[0].help = help;
        m->open(std::move(p));
        Host::doc("menu")->SetAttribute("lang", "en");
        el("menu", "note")->SetProperty("width", "300dp");
        EXPECT_EQ(!typeset_with(*m, "cuts a word").empty(), c.cuts) << joined(m->typeset());
    }
}

TEST_F(MenuLayout, TypesetSeesALoneLastWordThatPrettyWrapsAvoid) {
    menu_page p = plain_rows(2);
    m->open(std::move(p));
    Rml::Element* note = el("menu", "note");
    int lone = 0;
    for (int words = 8; words < 40; ++words) {
        std::string help;
        for (int i = 0; i < words; ++i) help += std::string(i ? " " : "") + (i % 3 ? "choose" : "back");
        m->pages.back().rows[0].help = help;
        m->refresh();
        note->SetProperty("text-wrap", "wrap");
        lone += !typeset_with(*m, "stands alone on the last line").empty();
        note->RemoveProperty("text-wrap");
        EXPECT_EQ(joined(typeset_with(*m, "stands alone")), "") << words;
    }
    EXPECT_GT(lone, 2);
    // Two words set one a line (a label in a narrow box) leave no widow.
    m->pages.back().rows[0].help = "Accommodation Arrangements";
    m->refresh();
    note->SetProperty("width", "100dp");
    ASSERT_EQ(static_cast<Rml::ElementText*>(note->GetChild(0))->GetLines().size(), 2u);
    EXPECT_EQ(joined(typeset_with(*m, "stands alone")), "");
}

TEST_F(MenuLayout, TypesetSeesTextPastTheWindowsBottomAndTop) {
    m->open(plain_rows(2));
    EXPECT_EQ(joined(m->typeset()), "");
    m->set_footer("Version 1.2");
    el("menu", "ver")->SetProperty("bottom", "-12dp");
    EXPECT_EQ(joined(m->typeset()), "\n  \"Version 1.2\" past the window's bottom");
    // Past the top, a long line quoted by its first 40 bytes.
    m->set_footer("Version 1.2 of the twenty-fifth of December, built at noon");
    el("menu", "ver")->SetProperty("bottom", "2000dp");
    EXPECT_EQ(joined(m->typeset()), "\n  \"Version 1.2 of the twenty-fifth of Decem\" past the window's top");
    // Rows of a list drawn down past the window are the list's to show
    // (it scrolls), not named here.
    m->set_footer("");
    m->replace(plain_rows(40), 0);
    el("menu", "rows")->SetProperty("height", "1600dp");
    EXPECT_EQ(joined(m->typeset()), "");
}

TEST_F(MenuLayout, ScrolledRowsShowTheirSign) {
    m->open(plain_rows(30));
    Rml::Element* up = el("menu", "more-up");
    Rml::Element* down = el("menu", "more-down");
    EXPECT_FALSE(up->IsVisible(true));
    EXPECT_TRUE(down->IsVisible(true));
    m->select(15);
    EXPECT_TRUE(up->IsVisible(true));
    EXPECT_TRUE(down->IsVisible(true));
    m->select(29);
    EXPECT_TRUE(up->IsVisible(true));
    EXPECT_FALSE(down->IsVisible(true));
    EXPECT_EQ(joined(m->typeset()), "");
    // Without the signs the check sees rows out of sight with none.
    m->select(15);
    up->SetProperty("display", "none");
    down->SetProperty("display", "none");
    EXPECT_EQ(joined(m->typeset()), "\n  #rows.more-up more-down hides rows above and shows no sign of them"
                                    "\n  #rows.more-up more-down hides rows below and shows no sign of them");
    // A page that fits shows none.
    up->RemoveProperty("display");
    down->RemoveProperty("display");
    m->replace(plain_rows(3), 0);
    EXPECT_FALSE(up->IsVisible(true));
    EXPECT_FALSE(down->IsVisible(true));
}

TEST_F(MenuLayout, OverflowNamesTheBoxTheTextLeaves) {
    menu_page p = plain_rows(8);
    p.rows[5].label = "A label far too long for the narrow row it stands in";
    m->open(std::move(p));
    el("menu", "r5")->SetProperty("width", "120dp");
    el("menu", "r5")->SetProperty("white-space", "nowrap");
    std::vector<std::string> got = m->overflow();
    ASSERT_EQ(got.size(), 1u) << joined(got);
    EXPECT_EQ(got[0], "\"A label far too long for the narrow row it stands in\" past #r5.row");

    // A long line is quoted by its first 60 bytes, never half a character.
    m->pages.back().rows[5].label = std::string(58, 'x') + "\xC3\xA9\xC3\xA9 and more";
    m->refresh();
    el("menu", "r5")->SetProperty("width", "120dp");
    el("menu", "r5")->SetProperty("white-space", "nowrap");
    got = m->overflow();
    ASSERT_EQ(got.size(), 1u) << joined(got);
    EXPECT_EQ(got[0], "\"" + std::string(58, 'x') + "\xC3\xA9\" past #r5.row");

    // A text the window cuts off is named past the window, on either side.
    for (const char* shift : {"1500px", "-1500px"}) {
        m->pages.back().rows[5].label = "Row 5";
        m->refresh();
        el("menu", "r5")->SetProperty("margin-left", shift);
        el("menu", "r5")->SetProperty("white-space", "nowrap");
        EXPECT_EQ(m->overflow(), std::vector<std::string>{"\"Row 5\" past the window"}) << shift;
    }
}

TEST_F(MenuLayout, ClashesNeedMoreThanTwoPixels) {
    m->open(plain_rows(3));
    m->select(2);
    auto row_clash = [&](const char* shift) {
        Rml::Element* r1 = el("menu", "r1");
        r1->SetProperty("margin-top", shift);
        r1->SetProperty("margin-left", "0");
        return m->clashes();
    };
    // Row 1 pulled up 20 px: the top of its letters (0.7 of the 30 px line
    // above the baseline) sits 1 px into row 0's; 22 px: 3 px into it.
    EXPECT_EQ(joined(row_clash("-20px")), "");
    std::vector<std::string> got = row_clash("-22px");
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], "\"Row 1\" over \"Row 0\"");

    // The document's first text, the menu's title, clashes as any other:
    // the title moved down onto row 0.
    row_clash("0");
    game_menu::box r0;
    ASSERT_TRUE(m->row_box(0, r0));
    // Moves a positioned element by its top and left till its corner is at (x, y).
    auto place_at = [&](Rml::Element* e, float x, float y) {
        e->SetProperty("top", "0px");
        e->SetProperty("left", "0px");
        m->clashes();  // lays the document out
        const Rml::Vector2f at = e->GetAbsoluteOffset(Rml::BoxArea::Border);
        e->SetProperty("top", std::to_string(int(y - at.y)) + "px");
        e->SetProperty("left", std::to_string(int(x - at.x)) + "px");
    };
    Rml::Element* title = el("menu", "title");
    title->SetProperty("position", "relative");
    place_at(title, r0.left, r0.top);
    got = m->clashes();
    const std::string clash = "\"Row 0\" over \"" + title->GetInnerRML() + "\"";
    EXPECT_NE(std::find(got.begin(), got.end(), clash), got.end()) << joined(got);

    // A bar the width of the window drawn over a row is named; a box that
    // covers the window both ways (a shade) is passed over. The bar: the
    // scroll sign, shown and stretched.
    Rml::Element* bar = el("menu", "more-up");
    bar->SetProperty("visibility", "visible");
    place_at(bar, 0, r0.top);
    bar->SetProperty("width", "1280px");
    for (const char* height : {"30px", "720px"}) {
        bar->SetProperty("height", height);
        got = m->clashes();
        const bool named = std::find(got.begin(), got.end(), "#more-up.more up over \"Row 0\"") != got.end();
        EXPECT_EQ(named, std::string(height) == "30px") << height << ": " << joined(got);
    }
}

TEST_F(MenuLayout, ProbesOfTheShownPage) {
    EXPECT_FALSE([&] {
        game_menu::box b;
        return m->row_box(0, b);
    }());
    EXPECT_EQ(m->class_text("row selected"), "");
    EXPECT_EQ(m->page_fit(), "");
    m->open(menu_samples::pause_page(*m, state));
    m->push(menu_samples::display_page(*m, state));
    m->select(1);
    EXPECT_EQ(m->class_text("row selected"), std::string(tr::D_SCALE) + "<\xC2\xA0\xC2\xA0" + "2x\xC2\xA0\xC2\xA0>");
    EXPECT_EQ(m->class_text(""), "");
    game_menu::box b;
    EXPECT_FALSE(m->row_box(99, b));
    el("menu", "r3")->SetProperty("display", "none");
    EXPECT_FALSE(m->row_box(3, b));
    EXPECT_TRUE(m->row_box(1, b));
    EXPECT_GT(b.right - b.left, 100);
    EXPECT_EQ(m->boxes("heading").size(), 2u);
    EXPECT_FALSE(m->boxes("arrow").empty());
    // Closed: only overflow and clashes still look at the overlay.
    m->close();
    EXPECT_TRUE(m->misaligned().empty());
    EXPECT_TRUE(m->boxes("row").empty());
    EXPECT_EQ(m->class_text("row selected"), "");
    EXPECT_FALSE(m->row_box(1, b));
    EXPECT_EQ(m->page_fit(), "");
}

} // namespace
