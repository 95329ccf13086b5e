// Markup parsing, style sheets, selectors and the cascade, and events.
#include "tests/rml/fixture.h"

#include <cstdio>
#include <cstring>
#include <functional>

#include <stdlib.h>
#include <unistd.h>

#include "rml/style.h"

namespace {

using rmltest::Engine;

std::string text_of(Rml::Element* e) {
    std::string s;
    if (e->IsText()) return static_cast<Rml::ElementText*>(e)->GetText();
    for (int i = 0; i < e->GetNumChildren(); ++i) s += text_of(e->GetChild(i));
    return s;
}

TEST_F(Engine, MalformedDocumentsFailWithTheirPlace) {
    struct Case {
        const char* rml;
        const char* expect; // in the log line
    } cases[] = {
        {"<rml><body>\n<div>open</body></rml>", "line 2"},
        {"<rml><body>\n<div>open", "line 2, column 9:"}, // its last character: the text ends with elements open
        {"<rml><body>\n<div></span></div>\n\n\n</body></rml>", "line 2,"},
        {"<rml><body><div></span></div></body></rml>", "mismatch"},
        {"<rml><body><div class=x></div></body></rml>", "attribute"},
        {"<rml><head></head></rml>", "no <rml> with a <body>"},
        {"", "document"},
    };
    for (const Case& c : cases) {
        log.lines.clear();
        EXPECT_EQ(context->LoadDocumentFromMemory(c.rml, "bad.rml"), nullptr) << c.rml;
        EXPECT_NE(log.All().find(c.expect), std::string::npos) << c.rml << " logged: " << log.All();
        EXPECT_NE(log.All().find("bad.rml"), std::string::npos) << log.All();
    }
    EXPECT_EQ(context->GetNumDocuments(), 0);
}

TEST_F(Engine, MalformedInnerMarkupLeavesTheElementEmpty) {
    auto* d = Doc("", "<div id='box'><span>old</span></div>");
    ASSERT_NE(d, nullptr);
    Rml::Element* box = d->GetElementById("box");
    box->SetInnerRML("<span>one</span><span>two");
    EXPECT_EQ(box->GetNumChildren(), 0);
    EXPECT_NE(log.All().find("box"), std::string::npos) << log.All();
    context->Update();
    context->Render();
    box->SetInnerRML("<span>fine</span>");
    EXPECT_EQ(text_of(box), "fine");
}

TEST_F(Engine, EntitiesAndTextSurviveParsing) {
    auto* d = Doc("", "<div id='a'>&lt;a&amp;b&gt;&nbsp;\xE6\x97\xA5&#65;</div>");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(text_of(d->GetElementById("a")), "<a&b>\xC2\xA0\xE6\x97\xA5" "A");
    Rml::Element* a = d->GetElementById("a");
    a->SetInnerRML("x &nbsp;&nbsp; y &unknown; z");
    EXPECT_EQ(text_of(a), "x \xC2\xA0\xC2\xA0 y &unknown; z");
    // Each of HTML's names that the menus use, as HTML maps them; an
    // ampersand written as "&amp;" stays one, not the start of a name.
    a->SetInnerRML("&ensp;&emsp;&thinsp;&ndash;&mdash;&hellip;&middot;&times;&copy;&bull;&larr;&rarr;&uarr;&darr;");
    EXPECT_EQ(text_of(a), "\u2002\u2003\u2009\u2013\u2014\u2026\u00B7\u00D7\u00A9\u2022\u2190\u2192\u2191\u2193");
    a->SetInnerRML("<span>a</span>&amp;hellip;");
    EXPECT_EQ(text_of(a), "a&hellip;");
}

// A document's head gives its title and its style sheets, linked and
// written in; its body's attributes are the document's. A document may
// also be a <body> alone.
TEST_F(Engine, DocumentsTakeTheirHeadAndBody) {
    struct Sheets : Rml::FileInterface {
        Rml::FileHandle Open(const Rml::String& path) override {
            if (path != "/test/ui/linked.rcss") return Rml::FileHandle(0);
            file = std::tmpfile();
            std::fputs("#l { height: 7px; }", file);
            std::rewind(file);
            return Rml::FileHandle(file);
        }
        FILE* file = nullptr;
    } sheets;
    Rml::SetFileInterface(&sheets);
    Rml::ElementDocument* d = context->LoadDocumentFromMemory(
        "<rml><head><title>Pause</title><link type='text/rcss' href='ui/linked.rcss'/><link type='text/rcss' href='none.rcss'/>"
        "<link type='text/css' href='ui/linked.rcss'/><style>#s { height: 5px; }</style></head>"
        "<body lang='ja' class='k'><div id='l'/><div id='s'/></body></rml>",
        "/test/doc.rml");
    Rml::SetFileInterface(nullptr);
    ASSERT_NE(d, nullptr) << log.All();
    EXPECT_EQ(d->GetTitle(), "Pause");
    EXPECT_EQ(d->GetElementById("l")->GetOffsetHeight(), 7.0f);
    EXPECT_EQ(d->GetElementById("s")->GetOffsetHeight(), 5.0f);
    EXPECT_NE(log.All().find("style sheet /test/none.rcss can't be read"), std::string::npos) << log.All();
    EXPECT_EQ(log.All().find("linked.rcss"), std::string::npos) << log.All(); // read once, as rcss only
    EXPECT_EQ(d->GetAttribute("lang"), "ja");
    EXPECT_TRUE(d->IsClassSet("k"));
    Rml::ElementDocument* bare = context->LoadDocumentFromMemory("<body><div id='b' style='height: 3px'/></body>", "/test/bare.rml");
    ASSERT_NE(bare, nullptr) << log.All();
    EXPECT_EQ(bare->GetElementById("b")->GetOffsetHeight(), 3.0f);
    EXPECT_EQ(bare->GetTitle(), "");
}

// Markup read back escapes what would not parse again: <, > and & everywhere, and the quote only inside
// attribute values, as HTML writes fragments out.
TEST_F(Engine, InnerMarkupIsWrittenBackEscaped) {
    auto* d = Doc("", "<div id='a'></div>");
    ASSERT_NE(d, nullptr);
    Rml::Element* a = d->GetElementById("a");
    struct Case {
        const char* set;
        const char* back;
    } cases[] = {
        {"say \"hi\" &lt;b&gt; &amp; c", "say \"hi\" &lt;b&gt; &amp; c"},
        {"<span id='t' class='x y'>it's \"here\"</span>", "<span id=\"t\" class=\"x y\">it's \"here\"</span>"},
        {"<span style='font-family: \"Noto Sans\"'>n</span>", "<span style=\"font-family: &quot;Noto Sans&quot;\">n</span>"},
    };
    for (const Case& c : cases) {
        a->SetInnerRML(c.set);
        EXPECT_EQ(a->GetInnerRML(), c.back) << c.set;
        std::string text = text_of(a);
        a->SetInnerRML(a->GetInnerRML());
        EXPECT_EQ(text_of(a), text) << c.set;
        EXPECT_EQ(a->GetInnerRML(), c.back) << c.set;
    }
}

TEST_F(Engine, AttributesClassesAndQueries) {
    auto* d = Doc("", "<div id='list' class='a b'><div class='row' data-row='5'><span class='label x'>t</span></div>"
                      "<div class='row selected'/></div>");
    ASSERT_NE(d, nullptr);
    Rml::Element* list = d->GetElementById("list");
    EXPECT_EQ(list->GetClassNames(), "a b");
    EXPECT_EQ(list->GetFirstChild()->GetAttribute("data-row"), "5");
    EXPECT_EQ(list->GetFirstChild()->GetAttribute("missing", "dflt"), "dflt");
    Rml::ElementList rows;
    d->GetElementsByClassName(rows, "row");
    ASSERT_EQ(rows.size(), 2u);
    Rml::ElementList spans;
    d->GetElementsByTagName(spans, "span");
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0]->GetClassNames(), "label x");
    EXPECT_TRUE(rows[1]->IsClassSet("selected"));
    rows[1]->SetClass("selected", false);
    rows[0]->SetClass("selected", true);
    EXPECT_EQ(d->QuerySelector(".selected"), rows[0]);
    EXPECT_EQ(d->QuerySelector("#list > .row .label")->GetTagName(), "span");
    EXPECT_EQ(d->QuerySelector("#list > .label"), nullptr);
    // A selector list with an empty member is malformed: it finds nothing,
    // not the matches of its other members, and says why.
    Rml::ElementList found;
    d->QuerySelectorAll(found, ".row,");
    EXPECT_TRUE(found.empty());
    EXPECT_NE(log.All().find("query:"), std::string::npos) << log.All();
    d->SetClassNames("lang-ja cjk");
    EXPECT_TRUE(d->IsClassSet("cjk"));
    EXPECT_EQ(rows[0]->GetParentNode(), list);
    // A list handed in again holds the new finds alone, in document order.
    d->QuerySelectorAll(found, ".row, span");
    EXPECT_EQ(found, (Rml::ElementList{rows[0], spans[0], rows[1]}));
    d->QuerySelectorAll(found, "span");
    EXPECT_EQ(found, Rml::ElementList{spans[0]});
    d->GetElementsByClassName(found, "row");
    EXPECT_EQ(found, (Rml::ElementList{rows[0], rows[1]}));
    d->QuerySelectorAll(found, ".row,");
    EXPECT_TRUE(found.empty());
    d->GetElementsByTagName(found, "span");
    EXPECT_EQ(found, Rml::ElementList{spans[0]});
    d->GetElementsByTagName(found, "div");
    EXPECT_EQ(found, (Rml::ElementList{list, rows[0], rows[1]}));
    // Class names split at any blanks, each once; set again, a class stays once.
    list->SetClassNames("  a\tb\n a  c ");
    EXPECT_EQ(list->GetClassNames(), "a b c");
    list->SetClass("a", true);
    list->SetClass("b", false);
    EXPECT_EQ(list->GetClassNames(), "a c");
    EXPECT_EQ(list->GetAttribute("class"), "a c");
    // Of two elements with one id, the first in the document is found.
    rows[1]->SetId("twice");
    spans[0]->SetId("twice");
    EXPECT_EQ(d->GetElementById("twice"), spans[0]);
}

TEST(Selectors, MatchAndSpecificity) {
    // tree: div#outer.box > p.text > span.a.b
    Rml::Element outer("div");
    outer.SetId("outer");
    outer.SetClass("box", true);
    Rml::Element* p = outer.AppendChild(std::make_unique<Rml::Element>("p"));
    p->SetClass("text", true);
    Rml::Element* span = p->AppendChild(std::make_unique<Rml::Element>("span"));
    span->SetClass("a", true);
    span->SetClass("b", true);
    span->SetClass("\xC3\x80", true); // À: a class name may be any letters
    struct Case {
        const char* selector;
        bool matches;
    } cases[] = {
        {"span", true}, {".a", true}, {".a.b", true}, {"span.a.c", false}, {"#outer span", true}, {"#outer > span", false},
        {"#outer > p > span", true}, {"div .text .b", true}, {"p span.a", true}, {"*", true}, {".box p", false},
        {"span:hover", false}, {"span:focus", false}, {"div span", true}, {"p > .a.b", true}, {"p > .\xC3\x80", true},
    };
    for (const Case& c : cases) {
        Rml::Selector s;
        std::string error;
        ASSERT_TRUE(Rml::ParseSelector(c.selector, s, &error)) << c.selector << ": " << error;
        EXPECT_EQ(s.Matches(*span), c.matches) << c.selector;
    }
    Rml::Selector id, cls, tag, compound;
    ASSERT_TRUE(Rml::ParseSelector("#outer", id));
    ASSERT_TRUE(Rml::ParseSelector(".a", cls));
    ASSERT_TRUE(Rml::ParseSelector("span", tag));
    ASSERT_TRUE(Rml::ParseSelector("p span.a", compound));
    EXPECT_GT(id.specificity, cls.specificity);
    EXPECT_GT(compound.specificity, cls.specificity);
    EXPECT_GT(cls.specificity, tag.specificity);
    // Specificity counts ids, then classes, attributes and pseudo-classes,
    // then tags, over the whole selector, however its parts are grouped.
    struct Pair {
        const char* a;
        const char* b;
        int order;  // a's specificity against b's: -1 less, 0 the same, 1 more
    } pairs[] = {{"div .a", "span.a", 0},      {".a .b", ".a.b", 0},          {"#outer span", "#outer > span", 0},
                 {"[lang] span", "span:hover", 0}, {"div p span", "p span", 1}, {"div div div div", ".a", -1},
                 {"#outer", ".a .b .c", 1}};
    for (const Pair& c : pairs) {
        Rml::Selector a, b;
        ASSERT_TRUE(Rml::ParseSelector(c.a, a)) << c.a;
        ASSERT_TRUE(Rml::ParseSelector(c.b, b)) << c.b;
        EXPECT_EQ((a.specificity > b.specificity) - (a.specificity < b.specificity), c.order) << c.a << " / " << c.b;
    }
    for (const char* bad : {"", "a >", ".", "a > > b", "#"}) {
        Rml::Selector s;
        std::string error;
        EXPECT_FALSE(Rml::ParseSelector(bad, s, &error)) << bad;
    }
}

TEST_F(Engine, CascadeOrderInheritanceAndUnits) {
    auto* d = Doc(R"(
        body { color: #102030; font-size: 20px; }
        .panel { color: red; }
        div { color: blue; padding: 1em 2dp; }
        #p1 { color: rgb(0, 255, 0); }
        .late { color: #ffffff80; }
        .late { line-height: 1.5; }
        .big { font-size: 2em; width: 50%; margin: auto; }
    )", "<div id='p1' class='panel'>a</div><div class='panel late' id='p2'><span id='s'>x</span></div>"
        "<div id='p3' style='color: yellow; padding-left: 3px'>c</div><div id='p4' class='big'>d</div>");
    ASSERT_NE(d, nullptr);
    context->SetDensityIndependentPixelRatio(1.5f);
    auto colour = [&](const char* id) { return d->GetElementById(id)->GetComputedValues().color(); };
    EXPECT_EQ(colour("p1"), (Rml::Colourb{0, 255, 0, 255}));   // id beats class and type
    EXPECT_EQ(colour("p2"), (Rml::Colourb{255, 255, 255, 128})); // later rule of equal weight
    EXPECT_EQ(colour("s"), (Rml::Colourb{255, 255, 255, 128}));  // inherited
    EXPECT_EQ(colour("p3"), (Rml::Colourb{255, 255, 0, 255}));   // inline style beats everything
    const Rml::ComputedValues& p2 = d->GetElementById("s")->GetComputedValues();
    EXPECT_FLOAT_EQ(p2.line_height(), 30.0f); // 1.5 x the inherited 20px
    Rml::Element* p3 = d->GetElementById("p3");
    EXPECT_FLOAT_EQ(p3->GetComputedValues().padding[0].value, 20.0f); // 1em
    EXPECT_FLOAT_EQ(p3->GetComputedValues().padding[1].value, 3.0f);  // 2dp at 1.5
    EXPECT_FLOAT_EQ(p3->GetComputedValues().padding[3].value, 3.0f);  // inline 3px
    EXPECT_FLOAT_EQ(d->GetElementById("p4")->GetComputedValues().font_size(), 40.0f);
    // Inline properties set and removed from code.
    p3->SetProperty("visibility", "hidden");
    EXPECT_FALSE(p3->IsVisible());
    p3->RemoveProperty("visibility");
    EXPECT_TRUE(p3->IsVisible());
    p3->SetProperty("font-size", "17.500000px");
    EXPECT_FLOAT_EQ(p3->GetComputedValues().font_size(), 17.5f);
    p3->RemoveProperty("font-size");
    EXPECT_FLOAT_EQ(p3->GetComputedValues().font_size(), 20.0f);
    EXPECT_FALSE(p3->SetProperty("opacity", "lots"));
    EXPECT_FALSE(p3->SetProperty("no-such-thing", "1"));
    // A style attribute set from code replaces the inline style.
    p3->SetAttribute("style", "color: #010203");
    EXPECT_EQ(colour("p3"), (Rml::Colourb{1, 2, 3, 255}));
    EXPECT_FLOAT_EQ(p3->GetComputedValues().padding[3].value, 3.0f); // 2dp again
    p3->RemoveAttribute("style");
    EXPECT_EQ(colour("p3"), (Rml::Colourb{0, 0, 255, 255}));
    // A shorthand taken away takes each property it sets; one never set
    // leaves the style as it is.
    EXPECT_TRUE(p3->SetProperty("margin", "1px 2px"));
    EXPECT_FLOAT_EQ(p3->GetComputedValues().margin[3].value, 2.0f);
    context->Update();
    p3->RemoveProperty("width");
    EXPECT_FALSE(d->style_dirty);
    p3->RemoveProperty("margin");
    EXPECT_TRUE(d->style_dirty);
    EXPECT_FLOAT_EQ(p3->GetComputedValues().margin[0].value, 0.0f);
    EXPECT_FLOAT_EQ(p3->GetComputedValues().margin[3].value, 0.0f);
    // A font size in % is of the parent's; a line height in % of the box's own font size.
    p3->SetProperty("font-size", "150%");
    p3->SetProperty("line-height", "150%");
    EXPECT_FLOAT_EQ(p3->GetComputedValues().font_size(), 30.0f);
    EXPECT_FLOAT_EQ(p3->GetComputedValues().line_height(), 45.0f);
}

// The properties CSS says are inherited pass from a box to its children;
// the others start again at their initial value in each box.
TEST_F(Engine, InheritedPropertiesAndTheOthers) {
    using V = const Rml::ComputedValues&;
    auto length = [](const Rml::Length& l) { return std::to_string(int(l.kind)) + ":" + std::to_string(l.value); };
    struct Case {
        const char* declaration;
        bool inherited;
        std::function<std::string(V)> get;
    } cases[] = {
        {"color: #123456", true, [](V v) { return std::to_string(v.color_.red) + "," + std::to_string(v.color_.blue); }},
        {"font-family: Somewhere", true, [](V v) { return v.font_family_; }},
        {"font-size: 30px", true, [](V v) { return std::to_string(v.font_size_); }},
        {"font-weight: 700", true, [](V v) { return std::to_string(int(v.font_weight_)); }},
        {"font-style: italic", true, [](V v) { return std::to_string(int(v.font_style_)); }},
        {"line-height: 40px", true, [](V v) { return std::to_string(v.line_height_); }},
        {"line-height: 3", true, [](V v) { return std::to_string(v.line_height_); }},
        {"text-align: center", true, [](V v) { return std::to_string(int(v.text_align_)); }},
        {"white-space: pre", true, [](V v) { return std::to_string(int(v.white_space_)); }},
        {"text-wrap: pretty", true, [](V v) { return std::to_string(int(v.text_wrap_)); }},
        {"visibility: hidden", true, [](V v) { return std::to_string(int(v.visibility_)); }},
        {"pointer-events: none", true, [](V v) { return std::to_string(int(v.pointer_events_)); }},
        {"background-color: #fff", false, [](V v) { return std::to_string(v.background_color_.alpha); }},
        {"opacity: 0.5", false, [](V v) { return std::to_string(v.opacity_); }},
        {"overflow: hidden", false, [](V v) { return std::to_string(int(v.overflow_x_)) + std::to_string(int(v.overflow_y_)); }},
        {"text-overflow: ellipsis", false, [](V v) { return std::to_string(int(v.text_overflow_)); }},
        {"vertical-align: middle", false, [](V v) { return std::to_string(int(v.vertical_align_)); }},
        {"position: relative; z-index: 3", false, [](V v) { return std::to_string(v.z_index_) + std::to_string(int(v.position_)); }},
        {"display: flex", false, [](V v) { return std::to_string(int(v.display_)); }},
        {"padding: 3px", false, [&](V v) { return length(v.padding[0]); }},
        {"margin: 3px", false, [&](V v) { return length(v.margin[3]); }},
        {"border-width: 3px", false, [](V v) { return std::to_string(v.border_width[2]); }},
        {"width: 30px; height: 20px", false, [&](V v) { return length(v.width) + length(v.height); }},
        {"flex-direction: column", false, [](V v) { return std::to_string(int(v.flex_direction)); }},
        {"justify-content: center", false, [](V v) { return std::to_string(int(v.justify_content)); }},
        {"decorator: image(flag)", false, [](V v) { return v.decorator_; }},
    };
    for (const Case& c : cases) {
        auto* d = Doc(std::string("#o { ") + c.declaration + "; }", "<div id='o'><div id='i'/></div><div id='plain'><div id='j'/></div>");
        ASSERT_NE(d, nullptr);
        const std::string parent = c.get(d->GetElementById("o")->GetComputedValues());
        const std::string child = c.get(d->GetElementById("i")->GetComputedValues());
        const std::string initial = c.get(d->GetElementById("j")->GetComputedValues());
        ASSERT_NE(parent, initial) << c.declaration; // the declaration took
        EXPECT_EQ(child, c.inherited ? parent : initial) << c.declaration;
        context->UnloadDocument(d);
    }
}

// The box shorthands give each side by CSS's order (top, right, bottom,
// left; a side left out takes the opposite one's), and the border
// shorthands their sides' width and colour in any order. A border colour
// not given is the text's.
TEST_F(Engine, ShorthandsGiveEachSide) {
    const Rml::Colourb t{0x12, 0x34, 0x56, 255}, r{255, 0, 0, 255}, g{0, 255, 0, 255}, b{0, 0, 255, 255}, w{255, 255, 255, 255};
    struct Case {
        const char* declaration;
        float margin[4], border[4];
        Rml::Colourb colour[4];
    } cases[] = {
        {"margin: 1px", {1, 1, 1, 1}, {}, {t, t, t, t}},
        {"margin: 1px 2px", {1, 2, 1, 2}, {}, {t, t, t, t}},
        {"margin: 1px 2px 3px", {1, 2, 3, 2}, {}, {t, t, t, t}},
        {"margin: 1px 2px 3px 4px", {1, 2, 3, 4}, {}, {t, t, t, t}},
        {"border-width: 1px 2px 3px", {}, {1, 2, 3, 2}, {t, t, t, t}},
        {"border: 2px solid #f00", {}, {2, 2, 2, 2}, {r, r, r, r}},
        {"border: #0f0 3px; border-top: none", {}, {0, 3, 3, 3}, {g, g, g, g}},
        {"border-right: 4px dashed #00f; border-left: 5px", {}, {0, 4, 0, 5}, {t, b, t, t}},
        {"border-color: #f00 #0f0 #00f #fff; border-width: 1px", {}, {1, 1, 1, 1}, {r, g, b, w}},
        {"border-width: -5px", {}, {0, 0, 0, 0}, {t, t, t, t}}, // no border of a negative width
    };
    for (const Case& c : cases) {
        auto* d = Doc(std::string("#b { color: #123456; ") + c.declaration + "; }", "<div id='b'/>");
        ASSERT_NE(d, nullptr);
        const Rml::ComputedValues& v = d->GetElementById("b")->GetComputedValues();
        for (size_t s = 0; s < 4; ++s) {
            EXPECT_EQ(v.margin[s].value, c.margin[s]) << c.declaration << " side " << s;
            EXPECT_EQ(v.border_width[s], c.border[s]) << c.declaration << " side " << s;
            EXPECT_EQ(v.border_color[s], c.colour[s]) << c.declaration << " side " << s;
        }
        EXPECT_EQ(log.All(), "") << c.declaration;
        context->UnloadDocument(d);
    }
    // Two widths, two colours or a style alone are no border.
    for (const char* bad : {"2px 3px", "solid", "#f00 #0f0"}) {
        Rml::PropertyDictionary out;
        EXPECT_FALSE(Rml::ParseDeclaration("border", bad, out)) << bad;
    }
}

TEST_F(Engine, StyleSheetErrorsAreLoggedAndSkipped) {
    auto* d = Doc("div { color: red; widht: 10px; }\n#a { width: banana; height: 20px; }\n.b > { color: blue; }\n#a { color: lime }\n"
                  "#a { flex: 1 1 0px 2; }\n#a { height: px; }\n#a { height: infpx; }\n#a { height: 1e99px; }\n#a { height: 10pt; }\n"
                  "#a { height: 12; }\n#a { decorator: image(''); }\n#a { display: sideways; }",
                  "<div id='a'>x</div>");
    ASSERT_NE(d, nullptr);
    std::string all = log.All();
    EXPECT_NE(all.find("unknown property in 'widht: 10px'"), std::string::npos) << all;
    EXPECT_NE(all.find(":2: bad value in 'width: banana'"), std::string::npos) << all;
    EXPECT_NE(all.find(":5: bad value in 'flex: 1 1 0px 2'"), std::string::npos) << all;  // three values at most
    // A unit without its number, and numbers no float holds.
    EXPECT_NE(all.find(":6: bad value in 'height: px'"), std::string::npos) << all;
    EXPECT_NE(all.find(":7: bad value in 'height: infpx'"), std::string::npos) << all;
    EXPECT_NE(all.find(":8: bad value in 'height: 1e99px'"), std::string::npos) << all;
    // A unit the sheets do not know, and a length of no unit but 0.
    EXPECT_NE(all.find(":9: bad value in 'height: 10pt'"), std::string::npos) << all;
    EXPECT_NE(all.find(":10: bad value in 'height: 12'"), std::string::npos) << all;
    EXPECT_NE(all.find(":11: bad value in 'decorator: image('')'"), std::string::npos) << all; // no source
    EXPECT_NE(all.find(":12: bad value in 'display: sideways'"), std::string::npos) << all; // not one of its words
    EXPECT_NE(all.find("selector"), std::string::npos) << all;
    Rml::Element* a = d->GetElementById("a");
    EXPECT_EQ(a->GetComputedValues().color(), (Rml::Colourb{0, 255, 0, 255}));
    EXPECT_EQ(a->GetOffsetHeight(), 20.0f);
    EXPECT_EQ(a->GetComputedValues().display(), Rml::Style::Display::Block);
    // A sheet written without a space anywhere reads the same.
    auto* tight = Doc("#t{color:lime;height:5px}", "<div id='t'/>");
    ASSERT_NE(tight, nullptr);
    EXPECT_EQ(tight->GetElementById("t")->GetComputedValues().color(), (Rml::Colourb{0, 255, 0, 255}));
    EXPECT_EQ(tight->GetElementById("t")->GetOffsetHeight(), 5.0f);
    // Shorthands in each of their forms read without a complaint.
    log.lines.clear();
    auto* shorthands = Doc("#s { border: 2px solid #fff; border-left: 1px #000; border-top: none; margin: 1px 2px; padding: 3px 4px 5px; "
                           "flex: 1 0 auto; gap: 4px 5px; overflow: hidden auto; max-width: none; max-height: none; }",
                           "<div id='s'/>");
    ASSERT_NE(shorthands, nullptr);
    EXPECT_EQ(log.All(), "");
    EXPECT_EQ(shorthands->GetElementById("s")->GetComputedValues().border_width[1], 2.0f);
}

// A sheet is read within its own bytes: one that ends in the middle of
// what could open a comment, or inside a comment, keeps its rules.
TEST(StyleSheetText, EndsAnywhereWithinItsBytes) {
    for (const char* text : {"div { color: red; } /", "div { color: red; } /* never closed", "div { color: red; }"}) {
        const std::vector<char> bytes(text, text + std::strlen(text)); // no terminator after the view
        Rml::StyleSheet sheet;
        sheet.Parse(std::string_view(bytes.data(), bytes.size()), "t.rcss", "");
        EXPECT_EQ(sheet.RuleCount(), 1u) << text;
    }
}

// Each selector of a list makes a rule of its own; an empty one, before,
// between or after the commas, or as the whole head, is named and skipped.
TEST_F(Engine, SelectorListsGiveARuleEachAndNameAnEmptyOne) {
    struct Case {
        const char* text;
        size_t rules;
        bool warned;
    } cases[] = {
        {"a, b,c { color: red; }", 3, false}, {"a { color: red; }", 1, false}, {"a, { color: red; }", 1, true},
        {", a { color: red; }", 1, true},     {"a,,b { color: red; }", 2, true}, {"{ color: red; }", 0, true},
    };
    for (const Case& c : cases) {
        log.lines.clear();
        Rml::StyleSheet sheet;
        sheet.Parse(c.text, "t.rcss", "");
        EXPECT_EQ(sheet.RuleCount(), c.rules) << c.text;
        EXPECT_EQ(log.All().find("t.rcss:1: empty selector") != std::string::npos, c.warned) << c.text << ": " << log.All();
    }
}

TEST_F(Engine, UnsupportedAtRulesAreSkippedWholeAndNamed) {
    // Each at-rule stands between two rules that must both still apply.
    struct Case {
        const char* at_rule;
        const char* logged;
    } cases[] = {
        {"@media (min-width: 800px) { #a { color: red; } .b { width: 5px; } }", "@media isn't supported: its block skipped"},
        {"@keyframes pulse { from { opacity: 0; } to { opacity: 1; } }", "@keyframes isn't supported: its block skipped"},
        {"@import url(other.rcss);", "@import isn't supported: skipped"},
    };
    for (const Case& c : cases) {
        log.lines.clear();
        auto* d = Doc(std::string("#b { height: 20px; }\n") + c.at_rule + "\n#a { color: lime; }", "<div id='a' class='b'>x</div><div id='b'/>");
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->GetElementById("a")->GetComputedValues().color(), (Rml::Colourb{0, 255, 0, 255})) << c.at_rule;
        EXPECT_EQ(d->GetElementById("b")->GetOffsetHeight(), 20.0f) << c.at_rule;
        EXPECT_EQ(d->GetElementById("a")->GetComputedValues().opacity(), 1.0f);
        EXPECT_EQ(d->GetElementById("a")->GetOffsetWidth(), 1280.0f); // nothing inside the block applies
        std::string all = log.All();
        EXPECT_NE(all.find(":2: " + std::string(c.logged)), std::string::npos) << all;
        EXPECT_EQ(all.find("selector"), std::string::npos) << all;
        context->UnloadDocument(d);
    }
}

TEST_F(Engine, AttributeSelectors) {
    auto* d = Doc("", "<div id='a' data-row='5' lang='pt-BR' title='left arrow key'/><div id='b' data-row='' lang='pt'/><div id='c'/>");
    ASSERT_NE(d, nullptr);
    struct Case {
        const char* selector;
        const char* matches; // ids in document order
    } cases[] = {
        {"[data-row]", "ab"},
        {"[data-row='5']", "a"},
        {"[data-row=\"5\"]", "a"},
        {"div[data-row=5]", "a"},
        {"[DATA-ROW = '']", "b"},
        {"[lang|=pt]", "ab"},
        {"[lang|=p]", ""},
        {"[lang^=pt-]", "a"},
        {"[lang$=BR]", "a"},
        {"[lang$=br]", ""},
        {"[title*='w k']", "a"},
        {"[title~=arrow]", "a"},
        {"[title~=arr]", ""},
        {"[title~='arrow key']", ""},
        {"[title^='']", ""},
        {"[data-row][lang=pt]", "b"},
        {"#c[data-row]", ""},
        {"[ data-row ]", "ab"},
        {"[ lang ^= 'pt-' ]", "a"},
    };
    for (const Case& c : cases) {
        Rml::ElementList found;
        d->QuerySelectorAll(found, c.selector);
        std::string ids;
        for (Rml::Element* e : found) ids += e->GetId();
        EXPECT_EQ(ids, c.matches) << c.selector;
    }
    for (const char* bad : {"[", "[data-row", "[=5]", "[a=]", "[a=", "[a='5]", "[a!=5]", "[a=5", "[a='5'", "[a=5 b]", "[a=5)", "[a='5'x"}) {
        Rml::Selector s;
        EXPECT_FALSE(Rml::ParseSelector(bad, s)) << bad;
    }
}

TEST_F(Engine, AttributeRulesFollowAttributeChanges) {
    // An attribute test weighs as much as a class: the later rule of equal weight wins.
    auto* d = Doc(".row { height: 10px; } [data-big] { height: 30px; } div.row[data-big='no'] { height: 20px; } #tall { height: 50px; }",
                  "<div class='row' id='r'/>");
    ASSERT_NE(d, nullptr);
    Rml::Element* r = d->GetElementById("r");
    EXPECT_EQ(r->GetOffsetHeight(), 10.0f);
    r->SetAttribute("data-big", "yes");
    EXPECT_EQ(r->GetOffsetHeight(), 30.0f);
    r->SetAttribute("data-big", "no");
    EXPECT_EQ(r->GetOffsetHeight(), 20.0f);
    r->RemoveAttribute("data-big");
    EXPECT_EQ(r->GetOffsetHeight(), 10.0f);
    // So do rules of an id given from code.
    r->SetId("tall");
    EXPECT_EQ(r->GetOffsetHeight(), 50.0f);
    r->SetId("r");
    EXPECT_EQ(r->GetOffsetHeight(), 10.0f);
}

// Values of the font and stacking properties: what each form gives, and
// what is refused.
TEST(Declarations, FontAndStackingValues) {
    using U = Rml::Property::Unit;
    struct Case {
        const char* name;
        const char* value;
        bool ok;
        U unit;
        float number;
        const char* text;
    } cases[] = {
        {"font-family", "'Barlow Condensed', \"Noto Sans JP\" ,x", true, U::String, 0, "barlow condensed,noto sans jp,x"},
        {"font-family", "Solo", true, U::String, 0, "solo"},
        {"font-family", ",,", false, U::String, 0, ""},
        {"font-family", "''", false, U::String, 0, ""},
        {"font-weight", "normal", true, U::Number, 400, ""},
        {"font-weight", "BOLD", true, U::Number, 700, ""},
        {"font-weight", "1", true, U::Number, 1, ""},
        {"font-weight", "1000", true, U::Number, 1000, ""},
        {"font-weight", "0", false, U::Number, 0, ""},
        {"font-weight", "1001", false, U::Number, 0, ""},
        {"font-weight", "600px", false, U::Number, 0, ""},
        {"line-height", "normal", true, U::Number, 1.2f, ""},
        {"line-height", "1.5", true, U::Number, 1.5f, ""},
        {"line-height", "0", true, U::Number, 0, ""},
        {"line-height", "-1", false, U::Number, 0, ""},
        {"line-height", "30px", true, U::Px, 30, ""},
        {"line-height", "150%", true, U::Percent, 150, ""},
        {"z-index", "auto", true, U::Auto, 0, ""},
        {"z-index", "-3", true, U::Number, -3, ""},
        {"z-index", "2px", false, U::Number, 0, ""},
        {"z-index", "1e7", false, U::Number, 0, ""},
        {"opacity", "0.25", true, U::Number, 0.25f, ""},
        {"opacity", "0.25 ", true, U::Number, 0.25f, ""},
        {"opacity", "half", false, U::Number, 0, ""},
    };
    for (const Case& c : cases) {
        Rml::PropertyDictionary out;
        EXPECT_EQ(Rml::ParseDeclaration(c.name, c.value, out), c.ok) << c.name << ": " << c.value;
        if (!c.ok) continue;
        ASSERT_EQ(out.items.size(), 1u) << c.name << ": " << c.value;
        const Rml::Property& p = out.items[0].second;
        EXPECT_EQ(p.unit, c.unit) << c.name << ": " << c.value;
        EXPECT_FLOAT_EQ(p.number, c.number) << c.name << ": " << c.value;
        EXPECT_EQ(p.text, c.text) << c.name << ": " << c.value;
    }
}

TEST(Colours, Forms) {
    struct Case {
        const char* text;
        bool ok;
        Rml::Colourb c;
    } cases[] = {
        {"#abc", true, {0xaa, 0xbb, 0xcc, 255}}, {"#abcd", true, {0xaa, 0xbb, 0xcc, 0xdd}},
        {"#102030", true, {0x10, 0x20, 0x30, 255}}, {"#10203040", true, {0x10, 0x20, 0x30, 0x40}},
        {"rgb(1, 2, 3)", true, {1, 2, 3, 255}}, {"rgba(1,2,3,128)", true, {1, 2, 3, 128}},
        {"rgba(1,2,3,0.5)", true, {1, 2, 3, 128}}, {"transparent", true, {0, 0, 0, 0}},
        {"White", true, {255, 255, 255, 255}}, {"#12", false, {}}, {"rgb(1,2)", false, {}}, {"nocolour", false, {}},
        {"#ggg", false, {}}, {"rgb(1,2,3,4,5)", false, {}}, {"rgb(1,2,3,)", false, {}}, {"rgb()", false, {}}, {"rgb(1,2,3", false, {}}, {"rgb", false, {}},
    };
    for (const Case& c : cases) {
        Rml::Colourb out;
        EXPECT_EQ(Rml::ParseColour(c.text, out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(out, c.c) << c.text;
        }
    }
    // CSS's basic colour keywords, orange and grey, opaque.
    const std::pair<const char*, uint32_t> named[] = {
        {"black", 0x000000},  {"silver", 0xC0C0C0}, {"gray", 0x808080},   {"grey", 0x808080},  {"white", 0xFFFFFF},
        {"maroon", 0x800000}, {"red", 0xFF0000},    {"purple", 0x800080}, {"fuchsia", 0xFF00FF}, {"green", 0x008000},
        {"lime", 0x00FF00},   {"olive", 0x808000},  {"yellow", 0xFFFF00}, {"navy", 0x000080},  {"blue", 0x0000FF},
        {"teal", 0x008080},   {"aqua", 0x00FFFF},   {"orange", 0xFFA500},
    };
    for (const auto& [name, rgb] : named) {
        Rml::Colourb out;
        ASSERT_TRUE(Rml::ParseColour(name, out)) << name;
        EXPECT_EQ(out, (Rml::Colourb{uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), 255})) << name;
    }
}

// The flex shorthand: a lone number grows, shrinks by 1 and starts from 0;
// "none" and "auto" are their keywords' three values.
TEST_F(Engine, FlexShorthand) {
    struct Case {
        const char* flex;
        float grow, shrink;
        Rml::Length basis;
    } cases[] = {
        {"2", 2, 1, {Rml::Length::Kind::Px, 0}},       {"2 0", 2, 0, {Rml::Length::Kind::Px, 0}},
        {"2 3 30px", 2, 3, {Rml::Length::Kind::Px, 30}}, {"0 0 50%", 0, 0, {Rml::Length::Kind::Percent, 50}},
        {"none", 0, 0, {Rml::Length::Kind::Auto, 0}},  {"auto", 1, 1, {Rml::Length::Kind::Auto, 0}},
    };
    auto* d = Doc("", "<div id='a'/>");
    ASSERT_NE(d, nullptr);
    Rml::Element* a = d->GetElementById("a");
    for (const Case& c : cases) {
        ASSERT_TRUE(a->SetProperty("flex", c.flex)) << c.flex;
        const Rml::ComputedValues& v = a->GetComputedValues();
        EXPECT_EQ(v.flex_grow, c.grow) << c.flex;
        EXPECT_EQ(v.flex_shrink, c.shrink) << c.flex;
        EXPECT_EQ(v.flex_basis.kind, c.basis.kind) << c.flex;
        EXPECT_EQ(v.flex_basis.value, c.basis.value) << c.flex;
    }
}

struct Recorder : Rml::EventListener {
    struct Seen {
        std::string type;
        Rml::Element* target;
        Rml::Element* current;
    };
    std::vector<Seen> seen;
    std::function<void(Rml::Event&)> on;
    void ProcessEvent(Rml::Event& e) override {
        seen.push_back({e.GetType(), e.GetTargetElement(), e.GetCurrentElement()});
        if (on) on(e);
    }
};

class Events : public Engine {
protected:
    Rml::ElementDocument* d = nullptr;
    void SetUp() override {
        Engine::SetUp();
        d = Doc("div { display: block; height: 40px; } .row { background-color: #222; } .row:hover { background-color: #f00; }"
                "span { display: inline-block; width: 30px; height: 20px; }",
                "<div id='rows'><div id='r0' class='row'><span id='s0'></span></div><div id='r1' class='row'><span id='s1'></span></div></div>");
        ASSERT_NE(d, nullptr);
        context->Update();
    }
};

TEST_F(Events, MouseoverAndClickBubbleToTheDocument) {
    Recorder doc_listener, row_capture, at_target;
    d->AddEventListener("mouseover", &doc_listener);
    d->AddEventListener("click", &doc_listener);
    Rml::Element* r1 = d->GetElementById("r1");
    r1->AddEventListener("click", &row_capture, true);
    d->GetElementById("s1")->AddEventListener("click", &at_target);
    context->ProcessMouseMove(10, 50, 0); // s1: row r1 starts at 40
    ASSERT_EQ(doc_listener.seen.size(), 1u);
    EXPECT_EQ(doc_listener.seen[0].type, "mouseover");
    EXPECT_EQ(doc_listener.seen[0].target, d->GetElementById("s1"));
    EXPECT_EQ(doc_listener.seen[0].current, d);
    context->ProcessMouseButtonDown(0, 0);
    context->ProcessMouseButtonUp(0, 0);
    ASSERT_EQ(doc_listener.seen.size(), 2u);
    EXPECT_EQ(doc_listener.seen[1].type, "click");
    EXPECT_EQ(doc_listener.seen[1].target, d->GetElementById("s1"));
    ASSERT_EQ(row_capture.seen.size(), 1u);
    ASSERT_EQ(at_target.seen.size(), 1u); // once, at the target, not again as it bubbles
    EXPECT_EQ(at_target.seen[0].current, d->GetElementById("s1"));
    // A press on one element and release on another is no click.
    context->ProcessMouseButtonDown(0, 0);
    context->ProcessMouseMove(10, 5, 0);
    context->ProcessMouseButtonUp(0, 0);
    EXPECT_EQ(doc_listener.seen.back().type, "mouseover");
    for (auto& s : doc_listener.seen) EXPECT_NE(s.type == "click" && s.target == d->GetElementById("s0"), true);
    // Moving within the same element sends no second mouseover.
    size_t n = doc_listener.seen.size();
    context->ProcessMouseMove(11, 6, 0);
    EXPECT_EQ(doc_listener.seen.size(), n);
    // Hidden documents take no mouse.
    d->Hide();
    context->ProcessMouseMove(10, 50, 0);
    EXPECT_EQ(context->GetHoverElement(), nullptr);
    d->RemoveEventListener("mouseover", &doc_listener);
    d->RemoveEventListener("click", &doc_listener);
    r1->RemoveEventListener("click", &row_capture, true);
    d->GetElementById("s1")->RemoveEventListener("click", &at_target);
}

TEST_F(Events, StopPropagationEndsBubbling) {
    Recorder doc_listener, row;
    d->AddEventListener("click", &doc_listener);
    d->GetElementById("r0")->AddEventListener("click", &row);
    row.on = [](Rml::Event& e) { e.StopPropagation(); };
    context->ProcessMouseMove(5, 5, 0);
    context->ProcessMouseButtonDown(0, 0);
    context->ProcessMouseButtonUp(0, 0);
    EXPECT_EQ(row.seen.size(), 1u);
    EXPECT_TRUE(doc_listener.seen.empty());
    d->RemoveEventListener("click", &doc_listener);
    d->GetElementById("r0")->RemoveEventListener("click", &row);
}

TEST_F(Events, ListenerReplacingTheMarkupUnderTheMouse) {
    Recorder doc_listener;
    Rml::Element* rows = d->GetElementById("rows");
    int rebuilt = 0;
    doc_listener.on = [&](Rml::Event& e) {
        // The target is replaced while the event still bubbles through it.
        rows->SetInnerRML("<div id='r0' class='row'><span id='s0'></span></div>");
        ++rebuilt;
        EXPECT_EQ(e.GetTargetElement()->GetId(), "s0");
    };
    d->AddEventListener("click", &doc_listener);
    context->ProcessMouseMove(5, 5, 0);
    context->ProcessMouseButtonDown(0, 0);
    context->ProcessMouseButtonUp(0, 0);
    EXPECT_EQ(rebuilt, 1);
    // The mouse is still there: a move finds the new element.
    context->ProcessMouseMove(5, 5, 0);
    EXPECT_EQ(context->GetHoverElement(), d->GetElementById("s0"));
    d->RemoveEventListener("click", &doc_listener);
}

TEST_F(Events, ListenerClosingTheDocumentThenReplacingItsMarkup) {
    // The document goes to the graveyard first, its rows after it: whatever
    // order they are destroyed in, no row may reach back into the document.
    Recorder doc_listener;
    Rml::Element* rows = d->GetElementById("rows");
    std::vector<Rml::Element*> old_rows = {d->GetElementById("r0"), d->GetElementById("r1")};
    doc_listener.on = [&](Rml::Event&) {
        d->Close();
        rows->SetInnerRML("<div id='r9'/>");
        for (Rml::Element* r : old_rows) {
            EXPECT_EQ(r->GetOwnerDocument(), nullptr);
            EXPECT_EQ(r->GetParentNode(), nullptr);
        }
        rows->RemoveChild(rows->GetFirstChild());
    };
    d->AddEventListener("click", &doc_listener);
    context->ProcessMouseMove(5, 5, 0);
    context->ProcessMouseButtonDown(0, 0);
    context->ProcessMouseButtonUp(0, 0); // the graveyard empties here
    EXPECT_EQ(doc_listener.seen.size(), 1u);
    EXPECT_EQ(context->GetNumDocuments(), 0);
    EXPECT_EQ(context->GetHoverElement(), nullptr);
    // A press then release after it all finds nothing to click.
    context->ProcessMouseButtonDown(0, 0);
    EXPECT_TRUE(context->ProcessMouseButtonUp(0, 0));
}

TEST_F(Events, ListenerRemovingARowThenReplacingItsMarkup) {
    // The target lies inside the removed row: replacing the row's markup
    // must not free it while the event still bubbles through it.
    Recorder doc_listener;
    Rml::Element* r0 = d->GetElementById("r0");
    doc_listener.on = [&](Rml::Event& e) {
        d->GetElementById("rows")->RemoveChild(r0);
        r0->SetInnerRML("<span id='new'/>");
        EXPECT_EQ(e.GetTargetElement()->GetId(), "s0");
        EXPECT_EQ(r0->GetContext(), context);
    };
    d->AddEventListener("click", &doc_listener);
    context->ProcessMouseMove(5, 5, 0);
    context->ProcessMouseButtonDown(0, 0);
    context->ProcessMouseButtonUp(0, 0);
    EXPECT_EQ(doc_listener.seen.size(), 1u);
    EXPECT_EQ(d->GetElementById("r0"), nullptr);
    EXPECT_EQ(d->GetElementById("rows")->GetNumChildren(), 1);
    d->RemoveEventListener("click", &doc_listener);
}

TEST_F(Events, PointerEventsNoneLetsTheMouseThrough) {
    // An overlay in front of the rows: its body and what inherits its
    // "none" take no mouse; the toast, set back to "auto", does.
    auto* overlay = Doc("body { pointer-events: none; } div { position: absolute; left: 0; width: 200px; height: 20px; }"
                        "#toast { top: 0; pointer-events: auto; } #label { top: 45px; }",
                        "<div id='toast'/><div id='label'/>");
    ASSERT_NE(overlay, nullptr);
    overlay->PullToFront();
    Recorder rows;
    d->AddEventListener("click", &rows);
    struct Case {
        int y;
        Rml::Element* want;
    } cases[] = {
        {5, overlay->GetElementById("toast")}, {50, d->GetElementById("s1")}, {70, d->GetElementById("r1")}, {200, d},
    };
    for (const Case& c : cases) {
        context->ProcessMouseMove(10, c.y, 0);
        EXPECT_EQ(context->GetHoverElement(), c.want) << "y " << c.y;
    }
    context->ProcessMouseMove(10, 50, 0);
    context->ProcessMouseButtonDown(0, 0);
    context->ProcessMouseButtonUp(0, 0);
    ASSERT_EQ(rows.seen.size(), 1u);
    EXPECT_EQ(rows.seen[0].target, d->GetElementById("s1"));
    // Back to "auto": the overlay's label takes the mouse again.
    overlay->GetElementById("label")->SetProperty("pointer-events", "auto");
    context->ProcessMouseMove(10, 51, 0);
    EXPECT_EQ(context->GetHoverElement(), overlay->GetElementById("label"));
    d->RemoveEventListener("click", &rows);
}

TEST_F(Events, HoverRestylesRows) {
    Rml::Element* r0 = d->GetElementById("r0");
    EXPECT_EQ(r0->GetComputedValues().background_color(), (Rml::Colourb{0x22, 0x22, 0x22, 255}));
    context->ProcessMouseMove(5, 5, 0);
    EXPECT_TRUE(r0->IsPseudoClassSet("hover"));
    EXPECT_EQ(r0->GetComputedValues().background_color(), (Rml::Colourb{255, 0, 0, 255}));
    context->ProcessMouseLeave();
    EXPECT_EQ(r0->GetComputedValues().background_color(), (Rml::Colourb{0x22, 0x22, 0x22, 255}));
    // A document with no rule for hovering is not restyled as the mouse
    // comes and goes.
    auto* plain = Doc("div { height: 40px; background-color: #222; }", "<div id='p0'/><div id='p1'/>");
    ASSERT_NE(plain, nullptr);
    context->Update();
    context->ProcessMouseMove(5, 5, 0);
    EXPECT_TRUE(plain->GetElementById("p0")->IsPseudoClassSet("hover"));
    context->ProcessMouseMove(5, 45, 0);
    EXPECT_TRUE(plain->GetElementById("p1")->IsPseudoClassSet("hover"));
    EXPECT_FALSE(plain->style_dirty);
    context->ProcessMouseLeave();
    EXPECT_FALSE(plain->style_dirty);
    // A rule for what is inside a hovered box is one for hovering too.
    auto* inner = Doc("div { height: 40px; } #h:hover span { color: #f00; }", "<div id='h'><span id='hs'>x</span></div>");
    ASSERT_NE(inner, nullptr);
    Rml::Element* hs = inner->GetElementById("hs");
    EXPECT_EQ(hs->GetComputedValues().color(), (Rml::Colourb{0, 0, 0, 255}));
    context->ProcessMouseMove(5, 5, 0);
    EXPECT_EQ(hs->GetComputedValues().color(), (Rml::Colourb{255, 0, 0, 255}));
}

// The file interface's defaults read files from disk: whole, or by seeking;
// a stream that cannot tell its place (a pipe) says it is at 0.
TEST(FileInterface, DefaultsReadFilesFromDisk) {
    char path[] = "/tmp/kx3_rml_file_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "0123456789", 10), 10);
    close(fd);
    Rml::FileInterface files;
    Rml::String whole;
    EXPECT_TRUE(files.LoadFile(path, whole));
    EXPECT_EQ(whole, "0123456789");
    Rml::FileHandle f = files.Open(path);
    ASSERT_NE(f, Rml::FileHandle(0));
    EXPECT_EQ(files.Length(f), 10u);
    EXPECT_TRUE(files.Seek(f, 4, SEEK_SET));
    EXPECT_EQ(files.Tell(f), 4u);
    char two[2];
    EXPECT_EQ(files.Read(two, 2, f), 2u);
    EXPECT_EQ(std::string(two, 2), "45");
    EXPECT_FALSE(files.Seek(f, -1, SEEK_SET));
    files.Close(f);
    unlink(path);
    EXPECT_EQ(files.Open(path), Rml::FileHandle(0));
    EXPECT_FALSE(files.LoadFile(path, whole));
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    FILE* pipe_read = fdopen(ends[0], "rb");
    ASSERT_NE(pipe_read, nullptr);
    EXPECT_EQ(files.Tell(Rml::FileHandle(pipe_read)), 0u);
    fclose(pipe_read);
    close(ends[1]);
    // Files come from disk as they are (fonts mapped, not read whole) until
    // the program sets an interface of its own, and again once it takes it away.
    ASSERT_TRUE(Rml::UsesDefaultFileInterface());
    Rml::FileInterface* plain = Rml::GetFileInterface();
    Rml::SetFileInterface(&files);
    EXPECT_FALSE(Rml::UsesDefaultFileInterface());
    EXPECT_EQ(Rml::GetFileInterface(), &files);
    Rml::SetFileInterface(plain);
    EXPECT_TRUE(Rml::UsesDefaultFileInterface());
    Rml::SetFileInterface(nullptr);
    EXPECT_TRUE(Rml::UsesDefaultFileInterface());
}

// Paths in a document are of its own folder, unless they are absolute.
TEST_F(Engine, PathsJoinTheDocumentsFolder) {
    struct Case {
        const char* document;
        const char* path;
        const char* joined;
    } cases[] = {
        {"/test/doc.rml", "pic.png", "/test/pic.png"}, {"/test/doc.rml", "ui/flags.png", "/test/ui/flags.png"},
        {"/doc.rml", "pic.png", "/pic.png"},           {"doc.rml", "pic.png", "pic.png"},
        {"/test/doc.rml", "/abs/pic.png", "/abs/pic.png"},
    };
    for (const Case& c : cases) {
        Rml::String out;
        log.JoinPath(out, c.document, c.path);
        EXPECT_EQ(out, c.joined) << c.document << " + " << c.path;
    }
}

TEST_F(Engine, ContextsAndDocumentsLifecycle) {
    EXPECT_EQ(Rml::CreateContext("test", {10, 10}), nullptr); // name taken
    EXPECT_EQ(Rml::GetContext("test"), context);
    auto* a = Doc("", "<div id='x'/>");
    auto* b = Doc("", "<div id='y'/>");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(context->GetDocument(1), b);
    a->PullToFront();
    EXPECT_EQ(context->GetDocument(1), a);
    a->PushToBack();
    EXPECT_EQ(context->GetDocument(0), a);
    EXPECT_EQ(context->LoadDocument("/no/such/file.rml"), nullptr);
    EXPECT_NE(log.All().find("/no/such/file.rml"), std::string::npos);
    context->UnloadDocument(a);
    EXPECT_EQ(context->GetNumDocuments(), 1);
    EXPECT_TRUE(Rml::RemoveContext("test"));
    EXPECT_EQ(Rml::GetContext("test"), nullptr);
    context = nullptr;
}

} // namespace
