// Text: lines and wrapping in Latin and CJK, white space, and the choice of
// fallback faces by the language's order. Needs the fonts that
// tools/fetch-assets.sh puts in assets/fonts.
#include "tests/rml/fixture.h"

#include "rml/font.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <tuple>

#include <stdlib.h>
#include <unistd.h>
#include "support/strict.h"

namespace {

class Text : public rmltest::Engine {
protected:
    void SetUp() override {
        Engine::SetUp();
        KX_NEED(HaveFonts(), "fonts missing in " << rmltest::fonts_dir() << ": run tools/fetch-assets.sh");
        ASSERT_TRUE(LoadFont("BarlowCondensed-Medium.ttf"));
        ASSERT_TRUE(LoadFont("BarlowCondensed-SemiBold.ttf"));
        for (auto [file, family] : {std::pair{"NotoSansJP-Medium.ttf", "Noto Sans JP"}, {"NotoSansSC-Medium.ttf", "Noto Sans SC"},
                                    {"NotoSansKR-Medium.ttf", "Noto Sans KR"}, {"NotoSansCyr-Medium.ttf", "Noto Sans Cyr"}})
            ASSERT_TRUE(Rml::LoadFontFace(rmltest::fonts_dir() + "/" + file, family, Rml::Style::FontStyle::Normal,
                                          Rml::Style::FontWeight(500), true));
    }
    // Lines of the text directly inside element `id`.
    std::vector<Rml::ElementText::Line> Lines(Rml::ElementDocument* d, const char* id) {
        Rml::Element* e = d->GetElementById(id);
        std::vector<Rml::ElementText::Line> out;
        for (int i = 0; i < e->GetNumChildren(); ++i)
            if (e->GetChild(i)->IsText())
                for (auto& l : static_cast<Rml::ElementText*>(e->GetChild(i))->GetLines()) out.push_back(l);
        return out;
    }
    static constexpr const char* kSheet = "body { font-family: 'Barlow Condensed'; font-size: 20px; line-height: 24px; }";
    // Whether a line breaks between `lead` and each code point, each pair
    // alone in a box too narrow for one character, in language `lang`.
    struct BreakCase {
        uint32_t cp;
        bool breaks;
    };
    void ExpectBreaks(const std::string& lead, const char* lang, const std::vector<BreakCase>& cases) {
        std::string body;
        for (size_t i = 0; i < cases.size(); ++i) body += "<div id='c" + std::to_string(i) + "'>" + lead + utf8(cases[i].cp) + "</div>";
        auto* d = Doc(std::string(kSheet) + " div { width: 1px; }", body);
        ASSERT_NE(d, nullptr);
        d->SetAttribute("lang", lang);
        for (size_t i = 0; i < cases.size(); ++i)
            EXPECT_EQ(Lines(d, ("c" + std::to_string(i)).c_str()).size(), cases[i].breaks ? 2u : 1u) << lang << std::hex << " U+" << cases[i].cp;
        context->UnloadDocument(d);
    }
    // The textured draws and the glyph quads of white text in `body`.
    struct Drawn {
        size_t draws = 0, quads = 0;
    };
    Drawn DrawText(const std::string& body) {
        Drawn out;
        auto* d = Doc(std::string(kSheet) + " div { color: #fff; }", body);
        if (!d) return out;
        render.draws.clear();
        context->Update();
        context->Render();
        for (auto& draw : render.draws)
            if (draw.texture) {
                ++out.draws;
                out.quads += render.geometry[draw.geometry].vertices.size() / 4;
            }
        return out;
    }
    static std::string utf8(uint32_t cp) {
        if (cp < 0x80) return {char(cp)};
        if (cp < 0x800) return {char(0xC0 | cp >> 6), char(0x80 | (cp & 0x3F))};
        if (cp < 0x10000) return {char(0xE0 | cp >> 12), char(0x80 | (cp >> 6 & 0x3F)), char(0x80 | (cp & 0x3F))};
        return {char(0xF0 | cp >> 18), char(0x80 | (cp >> 12 & 0x3F)), char(0x80 | (cp >> 6 & 0x3F)), char(0x80 | (cp & 0x3F))};
    }
};

// A fallback face loaded after a text was laid out serves it from then
// on: the letters only it has come from it at the next layout.
class LateFaces : public rmltest::Engine {
protected:
    void SetUp() override {
        Engine::SetUp();
        KX_NEED(HaveFonts(), "fonts missing in " << rmltest::fonts_dir() << ": run tools/fetch-assets.sh");
    }
};

TEST_F(LateFaces, AFallbackLoadedLaterServesTextsAlreadyShown) {
    ASSERT_TRUE(LoadFont("BarlowCondensed-Medium.ttf"));
    auto* d = Doc("body { font-family: 'Barlow Condensed'; font-size: 20px; color: #fff; }", "<div>Hello \xE6\xBC\xA2</div>");
    ASSERT_NE(d, nullptr);
    auto pages_drawn = [&] {
        render.draws.clear();
        context->Update();
        context->Render();
        std::set<Rml::TextureHandle> pages;
        for (auto& draw : render.draws)
            if (draw.texture) pages.insert(draw.texture);
        return pages.size();
    };
    EXPECT_EQ(pages_drawn(), 1u);
    ASSERT_TRUE(Rml::LoadFontFace(rmltest::fonts_dir() + "/NotoSansJP-Medium.ttf", "Noto Sans JP", Rml::Style::FontStyle::Normal,
                                  Rml::Style::FontWeight(500), true));
    EXPECT_EQ(pages_drawn(), 2u);
}

TEST_F(Text, LatinWrapsAtSpaces) {
    auto* d = Doc(std::string(kSheet) + " #p { width: 150px; }",
                  "<div id='p'>The quick brown fox jumps over the lazy dog and keeps running far away</div>");
    ASSERT_NE(d, nullptr);
    auto lines = Lines(d, "p");
    ASSERT_GE(lines.size(), 3u);
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_LE(lines[i].width, 150) << lines[i].text;
        EXPECT_NE(lines[i].text.front(), ' ') << lines[i].text;
        EXPECT_NE(lines[i].text.back(), ' ') << lines[i].text;
        EXPECT_EQ(lines[i].position.y, 24.0f * float(i) + lines[0].position.y); // one line height apart
        joined += (i ? " " : "") + lines[i].text;
    }
    EXPECT_EQ(joined, "The quick brown fox jumps over the lazy dog and keeps running far away");
    EXPECT_EQ(d->GetElementById("p")->GetOffsetHeight(), 24.0f * float(lines.size()));
    // Greedy: no line would have taken the next line's first word.
    Rml::Element* probe = d->AppendChild(std::make_unique<Rml::Element>("div"));
    probe->SetProperty("white-space", "nowrap");
    probe->SetProperty("position", "absolute");
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        probe->SetInnerRML(lines[i].text + " " + lines[i + 1].text.substr(0, lines[i + 1].text.find(' ')));
        EXPECT_GT(probe->GetOffsetWidth(), 150) << "line " << i << " ends early: " << lines[i].text;
    }
}

// Lines break around inline boxes as around the text they sit in: between
// inline blocks only where the text may wrap, and after a space that ends
// an inline element (the break then follows the element's end).
TEST_F(Text, LinesBreakAroundInlineBoxes) {
    auto* d = Doc(std::string(kSheet) + " div { width: 1px; } .ib { display: inline-block; width: 30px; height: 10px; }"
                                         " #nw { white-space: nowrap; } .key { padding-right: 4px; }",
                  "<div id='wrap'><span class='ib'/><span class='ib'/><span class='ib'/></div>"
                  "<div id='nw'><span class='ib'/><span class='ib'/><span class='ib'/></div>"
                  "<div id='k'><span class='key'>aaa </span>bbb</div>");
    ASSERT_NE(d, nullptr);
    for (const char* id : {"wrap", "nw"}) {
        std::set<float> tops;
        Rml::Element* line = d->GetElementById(id);
        for (int i = 0; i < 3; ++i) tops.insert(line->GetChild(i)->GetAbsoluteTop());
        EXPECT_EQ(tops.size(), *id == 'w' ? 3u : 1u) << id;
    }
    Rml::Element* k = d->GetElementById("k");
    auto after = Lines(d, "k");
    auto* key_text = static_cast<Rml::ElementText*>(k->GetFirstChild()->GetFirstChild());
    ASSERT_EQ(after.size(), 1u);
    ASSERT_EQ(key_text->GetLines().size(), 1u);
    EXPECT_EQ(after[0].text, "bbb");
    EXPECT_EQ(key_text->GetLines()[0].text.substr(0, 3), "aaa");
    EXPECT_GT(k->GetLastChild()->GetAbsoluteTop(), k->GetFirstChild()->GetAbsoluteTop());
}

TEST_F(Text, CjkBreaksBetweenCharacters) {
    // Japanese without spaces, and a Korean line that breaks at its spaces.
    auto* d = Doc(std::string(kSheet) + " #ja, #ko { width: 100px; }",
                  "<div id='ja'>\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0\xE3\x81\xAF\xE6\x96\x87"
                  "\xE5\xAD\x97\xE3\x81\xAE\xE9\x96\x93\xE3\x81\xA7\xE6\x94\xB9\xE8\xA1\x8C\xE3\x81\x99\xE3\x82\x8B</div>"
                  "<div id='ko'>\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xEB\xAC\xB8\xEC\x9E\xA5\xEC\x9D\x80 \xEB\x9D\x84\xEC\x96\xB4"
                  "\xEC\x93\xB0\xEA\xB8\xB0\xEC\x97\x90\xEC\x84\x9C \xEC\xA4\x84\xEC\x9D\x84 \xEB\xB0\x94\xEA\xBF\x89\xEB\x8B\x88"
                  "\xEB\x8B\xA4</div>");
    ASSERT_NE(d, nullptr);
    auto ja = Lines(d, "ja");
    ASSERT_GE(ja.size(), 3u);
    std::string joined;
    for (size_t i = 0; i < ja.size(); ++i) {
        EXPECT_LE(ja[i].width, 100) << ja[i].text;
        if (i + 1 < ja.size()) {
            EXPECT_GE(ja[i].width, 80) << ja[i].text; // full lines, not a character each
        }
        joined += ja[i].text;
    }
    EXPECT_EQ(joined.size(), 16u * 3);
    // The closing punctuation rules keep "の" etc. fine; a line never starts with a continuation byte.
    for (auto& l : ja) EXPECT_NE((unsigned char)l.text[0] & 0xC0, 0x80);
    auto ko = Lines(d, "ko");
    ASSERT_GE(ko.size(), 2u);
    for (auto& l : ko) {
        EXPECT_LE(l.width, 100) << l.text;
        EXPECT_NE(l.text.front(), ' ');
    }
}

TEST_F(Text, WhiteSpaceHandling) {
    auto* d = Doc(std::string(kSheet) + " #nw { width: 50px; white-space: nowrap; } #pre { white-space: pre; } #nb { width: 60px; }",
                  "<div id='nw'>one two three four</div><div id='pre'>a    b\nc</div>"
                  "<div id='norm'>  a  \n  b  </div><div id='nb'>aaaa&nbsp;bbbb&nbsp;cccc</div>");
    ASSERT_NE(d, nullptr);
    auto nw = Lines(d, "nw");
    ASSERT_EQ(nw.size(), 1u);
    EXPECT_GT(nw[0].width, 50);
    auto pre = Lines(d, "pre");
    ASSERT_EQ(pre.size(), 2u);
    EXPECT_EQ(pre[0].text, "a    b");
    EXPECT_EQ(pre[1].text, "c");
    auto norm = Lines(d, "norm");
    ASSERT_EQ(norm.size(), 1u);
    EXPECT_EQ(norm[0].text, "a b");
    EXPECT_EQ(Lines(d, "nb").size(), 1u); // no-break spaces hold the words together

    // Each mode's spaces, tabs and newlines, in a box wide enough and in one
    // too narrow for two letters.
    struct Case {
        const char* mode;
        const char* text;
        std::vector<std::string> wide, narrow;
    } cases[] = {
        {"normal", " a \t\f b \n c ", {"a b c"}, {"a", "b", "c"}},
        {"nowrap", " a \t b \n c ", {"a b c"}, {"a b c"}},
        {"pre", "a\t b\nc ", {"a  b", "c "}, {"a  b", "c "}}, // a tab kept shows as a space, never as a glyph
        {"pre-wrap", "a  b\nc", {"a  b", "c"}, {"a", "b", "c"}}, // the spaces at the wrap hang, not drawn
        {"pre-line", " a  b  \n  c", {"a b", "c"}, {"a", "b", "c"}},
    };
    for (const Case& c : cases) {
        auto* w = Doc(std::string(kSheet) + " div { white-space: " + c.mode + "; } #n { width: 1px; }",
                      std::string("<div id='w'>") + c.text + "</div><div id='n'>" + c.text + "</div>");
        ASSERT_NE(w, nullptr);
        for (const char* id : {"w", "n"}) {
            std::vector<std::string> got;
            for (auto& l : Lines(w, id)) got.push_back(l.text);
            EXPECT_EQ(got, *id == 'w' ? c.wide : c.narrow) << c.mode << " in " << id;
        }
        context->UnloadDocument(w);
    }
}

TEST_F(Text, AlignmentAndInlineSpans) {
    auto* d = Doc(std::string(kSheet) + R"(
        #c { width: 400px; text-align: center; }
        #r { width: 400px; text-align: right; }
        .key { padding: 0 6px; background-color: #333; }
    )", "<div id='c'>mid</div><div id='r'>end</div><div id='k'>press <span class='key' id='key'>Esc</span> now</div>");
    ASSERT_NE(d, nullptr);
    auto c = Lines(d, "c");
    auto r = Lines(d, "r");
    ASSERT_EQ(c.size(), 1u);
    Rml::Element* ct = d->GetElementById("c")->GetFirstChild();
    float left = ct->GetAbsoluteLeft() + c[0].position.x;
    EXPECT_NEAR(left, (400 - c[0].width) / 2.0, 1.0);
    Rml::Element* rt = d->GetElementById("r")->GetFirstChild();
    EXPECT_NEAR(rt->GetAbsoluteLeft() + r[0].position.x + r[0].width, 400, 1.0);
    // The span's box holds its text plus its padding; the text after it starts past the padding.
    Rml::Element* key = d->GetElementById("key");
    Rml::Element* esc = key->GetFirstChild();
    EXPECT_NEAR(esc->GetAbsoluteLeft() - key->GetAbsoluteLeft(), 6, 0.01);
    auto* now = static_cast<Rml::ElementText*>(d->GetElementById("k")->GetLastChild());
    ASSERT_EQ(now->GetLines().size(), 1u);
    // " now": its space sits right after the span's box.
    EXPECT_NEAR(now->GetAbsoluteLeft() + now->GetLines()[0].position.x, key->GetAbsoluteLeft() + key->GetOffsetWidth(), 0.5);
    EXPECT_EQ(static_cast<Rml::ElementText*>(d->GetElementById("k")->GetChild(0))->GetLines().size(), 1u);
    // Its margin at the start keeps its box off the line's start.
    Rml::Element* m = d->GetElementById("k")->AppendChild(std::make_unique<Rml::Element>("div"));
    m->SetInnerRML("<span class='key' style='margin-left: 8px'>Esc</span>");
    Rml::Element* ms = m->GetFirstChild();
    EXPECT_NEAR(ms->GetAbsoluteLeft() - m->GetAbsoluteLeft(), 8, 0.01);
    EXPECT_NEAR(ms->GetFirstChild()->GetAbsoluteLeft() - ms->GetAbsoluteLeft(), 6, 0.01);
    d->GetElementById("k")->RemoveChild(m);
    // Its margins at the sides keep it off what is before and after it,
    // outside its box, whatever its margins above and below are.
    for (const char* margin : {"0 9px", "auto 9px", "10% 9px"}) {
        Rml::Element* row = d->GetElementById("k")->AppendChild(std::make_unique<Rml::Element>("div"));
        row->SetInnerRML(std::string("<span class='key' style='margin: ") + margin + "'>Esc</span> now");
        Rml::Element* span = row->GetFirstChild();
        auto* tail = static_cast<Rml::ElementText*>(row->GetLastChild());
        ASSERT_EQ(tail->GetLines().size(), 1u) << margin;
        EXPECT_NEAR(span->GetAbsoluteLeft() - row->GetAbsoluteLeft(), 9, 0.01) << margin;
        EXPECT_NEAR(span->GetOffsetWidth(), key->GetOffsetWidth(), 0.01) << margin;
        EXPECT_NEAR(tail->GetAbsoluteLeft() + tail->GetLines()[0].position.x, span->GetAbsoluteLeft() + span->GetOffsetWidth() + 9, 0.5) << margin;
        d->GetElementById("k")->RemoveChild(row);
    }
    // Its padding above and below widens its box around the line's text,
    // whatever unit its padding at the sides is in.
    for (const char* sides : {"6px", "5%"}) {
        Rml::Element* tall = d->GetElementById("k")->AppendChild(std::make_unique<Rml::Element>("span"));
        tall->SetInnerRML("Esc");
        tall->SetProperty("padding", std::string("3px ") + sides + " 4px");
        EXPECT_NEAR(tall->GetOffsetHeight(), key->GetOffsetHeight() + 7, 0.01) << sides;
        EXPECT_NEAR(tall->GetAbsoluteTop(), key->GetAbsoluteTop() - 3, 0.01) << sides;
        // Its content box begins where its text does and is as wide.
        auto* text = static_cast<Rml::ElementText*>(tall->GetFirstChild());
        ASSERT_EQ(text->GetLines().size(), 1u) << sides;
        EXPECT_NEAR(tall->GetAbsoluteOffset(Rml::BoxArea::Content).x, text->GetAbsoluteLeft() + text->GetLines()[0].position.x, 0.01) << sides;
        EXPECT_NEAR(tall->GetBox().GetSize().x, text->GetLines()[0].width, 0.5) << sides;
        d->GetElementById("k")->RemoveChild(tall);
    }

    // Its borders, each side of its own width, lie outside its content box.
    Rml::Element* framed = d->GetElementById("k")->AppendChild(std::make_unique<Rml::Element>("span"));
    framed->SetInnerRML("Esc");
    framed->SetProperty("border-width", "1px 2px 5px 3px");
    auto* framed_text = static_cast<Rml::ElementText*>(framed->GetFirstChild());
    ASSERT_EQ(framed_text->GetLines().size(), 1u);
    EXPECT_NEAR(framed->GetBox().GetSize().x, framed_text->GetLines()[0].width, 0.5);
    EXPECT_NEAR(framed->GetOffsetWidth(), framed_text->GetLines()[0].width + 5, 0.5);
    EXPECT_NEAR(framed->GetBox().GetSize().y, key->GetBox().GetSize().y, 0.01);
    EXPECT_NEAR(framed->GetOffsetHeight(), key->GetOffsetHeight() + 6, 0.01);
    d->GetElementById("k")->RemoveChild(framed);

    // An inline box's auto margins are none at all.
    auto* e = Doc(kSheet, "<div id='plain'><span>Esc</span> now</div><div id='auto'><span style='margin: 0 auto'>Esc</span> now</div>");
    ASSERT_NE(e, nullptr);
    auto after = [&](const char* id) {
        Rml::Element* t = e->GetElementById(id)->GetLastChild();
        Rml::Element* s = e->GetElementById(id)->GetFirstChild();
        return t->GetAbsoluteLeft() + static_cast<Rml::ElementText*>(t)->GetLines()[0].position.x - s->GetAbsoluteLeft();
    };
    EXPECT_NEAR(after("auto"), after("plain"), 0.25);
    EXPECT_NEAR(e->GetElementById("auto")->GetFirstChild()->GetAbsoluteLeft(), 0, 0.25);
}

TEST_F(Text, FallbackFacesFollowTheLanguageOrder) {
    // U+6F22 (Han) is in the Japanese and the Chinese faces; Barlow lacks it.
    auto* d = Doc(kSheet, "<div id='t'>A\xE6\xBC\xA2</div>");
    ASSERT_NE(d, nullptr);
    auto family_of = [&](size_t glyph) {
        auto* t = static_cast<Rml::ElementText*>(d->GetElementById("t")->GetFirstChild());
        t->GetLines();
        return glyph < t->glyphs.size() ? t->glyphs[glyph].face->face->family : std::string("none");
    };
    struct Case {
        Rml::StringList order;
        const char* han;
    } cases[] = {
        {{"Noto Sans JP", "Noto Sans SC", "Noto Sans TC", "Noto Sans KR", "Noto Sans Cyr"}, "noto sans jp"},
        {{"noto sans sc", "NOTO SANS JP"}, "noto sans sc"},
        {{"Noto Sans KR", "Noto Sans JP"}, "noto sans kr"},
        {{"Noto Sans Cyr", "Noto Sans SC"}, "noto sans sc"}, // Cyr lacks Han: the next in the order
    };
    for (const Case& c : cases) {
        Rml::SetFallbackFontOrder(c.order);
        Rml::ReleaseFontResources();
        EXPECT_EQ(family_of(0), "barlow condensed");
        EXPECT_EQ(family_of(1), c.han) << c.order[0];
    }
    // Cyrillic from the Cyrillic face whatever the order puts first.
    Rml::SetFallbackFontOrder({"Noto Sans JP", "Noto Sans Cyr"});
    d->GetElementById("t")->SetInnerRML("\xD0\x96");
    EXPECT_EQ(family_of(0), "noto sans jp"); // the Japanese face has Cyrillic too, and comes first
    Rml::SetFallbackFontOrder({"Noto Sans Cyr", "Noto Sans JP"});
    Rml::ReleaseFontResources();
    EXPECT_EQ(family_of(0), "noto sans cyr");
}

TEST_F(Text, GlyphsAreDrawnFromAtlasTextures) {
    auto* d = Doc(std::string(kSheet) + " #t { color: #fff; }", "<div id='t'>Hello \xE6\xBC\xA2</div>");
    ASSERT_NE(d, nullptr);
    context->Update();
    context->Render();
    int textured = 0;
    for (auto& draw : render.draws)
        if (draw.texture) {
            textured++;
            for (auto& v : render.geometry[draw.geometry].vertices) {
                EXPECT_EQ(v.colour, (Rml::ColourbPremultiplied{255, 255, 255, 255}));
                EXPECT_GE(v.tex_coord.x, 0.0f);
                EXPECT_LE(v.tex_coord.y, 1.0f);
            }
        }
    EXPECT_EQ(textured, 2); // Barlow's page and the fallback face's page
    // A face size's first page is a small one, of white coverage: each
    // texel's colour is its alpha, as blending a premultiplied colour needs.
    for (auto& [handle, page] : render.generated) {
        EXPECT_EQ(page.size, (Rml::Vector2i{256, 256}));
        EXPECT_EQ(page.rgba.size(), 256u * 256u * 4u);
        size_t covered = 0, unequal = 0;
        for (size_t i = 0; i + 3 < page.rgba.size(); i += 4) {
            covered += page.rgba[i + 3] != 0;
            unequal += page.rgba[i] != page.rgba[i + 3] || page.rgba[i + 1] != page.rgba[i + 3] || page.rgba[i + 2] != page.rgba[i + 3];
        }
        EXPECT_GT(covered, 0u);
        EXPECT_EQ(unequal, 0u);
    }
    int made = render.textures_made;
    Rml::ReleaseTextures();
    EXPECT_GE(render.textures_released, 2);
    int released = render.textures_released;
    context->Render();
    EXPECT_EQ(render.textures_made, made + 2); // made again when next drawn
    EXPECT_EQ(render.textures_released, released); // with nothing more to release
}

// Each text is drawn once: the glyphs of one element do not come again
// with the next.
TEST_F(Text, EveryGlyphIsDrawnOnce) {
    EXPECT_EQ(DrawText("<div>AB</div><div>AB</div><div>C</div>").quads, 5u);
}

// Whatever moves boxes or text lays the document out again when it alone
// changes, and again when it is taken back.
TEST_F(Text, EachLayoutPropertyLaysOutAgain) {
    auto* d = Doc(std::string(kSheet) + R"(
        #t { position: relative; width: 150px; }
        #ib { display: inline-block; width: 10px; height: 40px; }
        #n { width: 50px; white-space: nowrap; overflow: hidden; }
        #f { display: flex; width: 300px; height: 100px; }
        #f div { width: 100px; height: 20px; }
        #g, #h { display: flex; width: 300px; }
        #h { flex-wrap: wrap; }
        #g div, #h div { width: 200px; height: 20px; }
    )", "<div id='t'>Words that wrap in the box <span id='ib'/> and end</div><div id='n'>WWWWWWWWW</div>"
        "<div id='f'><div id='f0'/><div id='f1'/></div><div id='g'><div id='g0'/><div id='g1'/></div><div id='h'><div id='h0'/><div id='h1'/></div>");
    ASSERT_NE(d, nullptr);
    auto boxes = [&] {
        std::string s;
        for (const char* id : {"t", "ib", "n", "f0", "f1", "g0", "g1", "h0", "h1"}) {
            Rml::Element* e = d->GetElementById(id);
            Rml::Vector2f at = e->GetAbsoluteOffset(Rml::BoxArea::Border);
            s += std::string(id) + " " + std::to_string(at.x) + "," + std::to_string(at.y) + " " + std::to_string(e->GetOffsetWidth()) + "x" +
                 std::to_string(e->GetOffsetHeight()) + ";";
        }
        for (const char* id : {"t", "n"})
            for (auto& l : Lines(d, id)) s += l.text + "@" + std::to_string(l.position.x) + "," + std::to_string(l.position.y) + ";";
        return s;
    };
    const std::string before = boxes();
    struct Case {
        const char* id;
        const char* property;
        const char* value;
    } cases[] = {
        {"t", "padding-left", "5px"},     {"t", "margin-top", "5px"},        {"t", "top", "5px"},
        {"t", "border-top-width", "3px"}, {"t", "display", "inline-block"},  {"t", "position", "absolute"},
        {"t", "width", "120px"},          {"t", "height", "100px"},          {"t", "min-width", "200px"},
        {"t", "max-width", "100px"},      {"t", "min-height", "100px"},      {"t", "max-height", "10px"},
        {"t", "font-family", "Noto Sans JP"}, {"t", "font-size", "30px"},    {"t", "font-weight", "bold"},
        {"t", "line-height", "40px"},     {"t", "text-align", "center"},     {"t", "white-space", "nowrap"},
        {"ib", "vertical-align", "middle"}, {"n", "text-overflow", "ellipsis"}, {"f", "flex-direction", "column"},
        {"f", "justify-content", "center"}, {"f", "align-items", "center"},  {"f0", "align-self", "center"},
        {"f0", "flex-grow", "1"},         {"f0", "flex-basis", "50px"},      {"f", "column-gap", "10px"},
        {"g", "flex-wrap", "wrap"},       {"g0", "flex-shrink", "0"},        {"h", "row-gap", "10px"},
    };
    for (const Case& c : cases) {
        Rml::Element* e = d->GetElementById(c.id);
        ASSERT_TRUE(e->SetProperty(c.property, c.value)) << c.property;
        EXPECT_NE(boxes(), before) << c.property << ": " << c.value;
        e->RemoveProperty(c.property);
        EXPECT_EQ(boxes(), before) << c.property << ": " << c.value << " taken back";
    }
}

// At a small size some marks are one pixel wide or tall: each is drawn.
TEST_F(Text, MarksOfOnePixelAreDrawn) {
    auto* d = Doc("body { font-family: 'Barlow Condensed'; color: #fff; font-size: 6px; }", "<div>-_.,'|il:;!1</div>");
    ASSERT_NE(d, nullptr);
    context->Update();
    context->Render();
    size_t quads = 0, one_wide = 0, one_tall = 0;
    for (auto& draw : render.draws)
        if (draw.texture) {
            auto& v = render.geometry[draw.geometry].vertices;
            for (size_t q = 0; q + 3 < v.size(); q += 4) {
                ++quads;
                one_wide += v[q + 2].position.x - v[q].position.x == 1;
                one_tall += v[q + 2].position.y - v[q].position.y == 1;
            }
        }
    EXPECT_EQ(quads, 12u);
    EXPECT_GT(one_wide, 0u);
    EXPECT_GT(one_tall, 0u);
}

// Texts in one colour drawn one after another from the same atlas page
// share a draw, also after a text that took a second page.
TEST_F(Text, TextsOfOnePageShareADraw) {
    Drawn drawn = DrawText("<div>Hello \xE6\xBC\xA2</div><div>AB</div><div>CD</div><div>EF</div>");
    EXPECT_EQ(drawn.quads, 12u);
    EXPECT_EQ(drawn.draws, 3u); // Hello, then the fallback face's page, then the other three together
}

// A box aligned to the middle has its centre half an x-height above the
// baseline: a box taller than the text makes the line exactly its height,
// its top at the line's top.
// A line is as tall as the tallest line height on it, its block's own (the
// strut) or an inline element's, each centred on the text by half its
// leading.
TEST_F(Text, LinesAreAsTallAsTheirTallestLineHeight) {
    auto* d = Doc(std::string(kSheet) + " .tall { line-height: 40px; } .short { line-height: 10px; }",
                  "<div id='s'>a <span class='tall'>b</span> c</div><div id='b' class='tall'><span class='short'>b</span></div>"
                  "<div id='plain'>a</div>");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetElementById("plain")->GetOffsetHeight(), 24.0f);
    EXPECT_EQ(d->GetElementById("s")->GetOffsetHeight(), 40.0f);
    EXPECT_EQ(d->GetElementById("b")->GetOffsetHeight(), 40.0f);
}

// A box aligned to the top of its line starts there, one aligned to the
// bottom ends there; one taller than the line makes it as tall and moves the
// text to the line's other end.
TEST_F(Text, BoxesAlignedToTheTopOrBottomOfTheirLine) {
    auto* d = Doc(std::string(kSheet) + " .ib { display: inline-block; width: 10px; height: 10px; } .big { height: 60px; }"
                                         " .top { vertical-align: top; } .bottom { vertical-align: bottom; }",
                  "<div id='plain'>x</div><div id='t'>x<span class='ib top'/></div><div id='b'>x<span class='ib bottom'/></div>"
                  "<div id='tt'>x<span class='ib big top'/></div><div id='bb'>x<span class='ib big bottom'/></div>");
    ASSERT_NE(d, nullptr);
    auto baseline = [&](const char* id) {
        auto* text = static_cast<Rml::ElementText*>(d->GetElementById(id)->GetFirstChild());
        return text->GetAbsoluteTop() + text->GetLines().at(0).position.y - d->GetElementById(id)->GetAbsoluteTop();
    };
    auto top_of_box = [&](const char* id) {
        return d->GetElementById(id)->GetLastChild()->GetAbsoluteTop() - d->GetElementById(id)->GetAbsoluteTop();
    };
    const float plain = baseline("plain");
    struct Case {
        const char* id;
        float height, box_top, baseline;
    } cases[] = {{"t", 24, 0, plain}, {"b", 24, 14, plain}, {"tt", 60, 0, plain}, {"bb", 60, 0, plain + 36}};
    for (const Case& c : cases) {
        EXPECT_EQ(d->GetElementById(c.id)->GetOffsetHeight(), c.height) << c.id;
        EXPECT_NEAR(top_of_box(c.id), c.box_top, 0.01) << c.id;
        EXPECT_NEAR(baseline(c.id), c.baseline, 0.01) << c.id;
    }
}

TEST_F(Text, MiddleAlignedBoxCentresOnTheLine) {
    auto* d = Doc(std::string(kSheet) + " #box { display: inline-block; width: 10px; height: 100px; vertical-align: middle; }",
                  "<div id='line'>x<span id='box'></span>x</div>");
    ASSERT_NE(d, nullptr);
    Rml::Element* line = d->GetElementById("line");
    EXPECT_NEAR(line->GetOffsetHeight(), 100, 0.01);
    EXPECT_NEAR(d->GetElementById("box")->GetAbsoluteTop(), line->GetAbsoluteTop(), 0.01);
    // A small box centres half the font's x-height above the baseline: Barlow
    // Condensed's is 509 of its 1000 units, 50.9px at 100px.
    auto* big = Doc(std::string(kSheet) + " #line { font-size: 100px; line-height: 120px; }"
                                         " #box { display: inline-block; width: 10px; height: 10px; vertical-align: middle; }",
                    "<div id='line'>x<span id='box'></span>x</div>");
    ASSERT_NE(big, nullptr);
    auto* x = static_cast<Rml::ElementText*>(big->GetElementById("line")->GetFirstChild());
    ASSERT_EQ(x->GetLines().size(), 1u);
    const float baseline = x->GetAbsoluteTop() + x->GetLines()[0].position.y;
    EXPECT_NEAR(big->GetElementById("box")->GetAbsoluteTop() + 5, baseline - 50.9f / 2, 0.02);
}

// Letters that a font would join into one glyph (fi, ffl) stay one glyph
// each, at the start of a text as anywhere in it: lines and breaks count
// them one by one.
TEST_F(Text, NoLigatures) {
    EXPECT_EQ(DrawText("<div>fi ffl</div><div>fl</div>").quads, 7u);
    // Nor do they cost the kerning of the pairs beside them.
    auto* k = Doc(std::string(kSheet) + " div { position: absolute; white-space: nowrap; font-size: 80px; }",
                  "<div id='fito'>fiTo</div><div id='fi'>fi</div><div id='to'>To</div>");
    ASSERT_NE(k, nullptr);
    auto w = [&](const char* id) { return k->GetElementById(id)->GetOffsetWidth(); };
    EXPECT_LE(w("fito"), w("fi") + w("to"));
}

// Text straight inside a flex row gives way to its fixed neighbours; in a
// column it keeps the height of its lines.
TEST_F(Text, TextInFlexContainers) {
    const std::string text = "aaaa bbbb cccc dddd eeee ffff gggg";
    auto* d = Doc(std::string(kSheet) + R"(
        #row, #rev { display: flex; width: 200px; }
        #rev { flex-direction: row-reverse; }
        #col { display: flex; flex-direction: column; width: 100px; height: 20px; }
        .fixed { width: 50px; height: 10px; flex-shrink: 0; }
        #plain { width: 100px; }
    )", "<div id='row'>" + text + "<div class='fixed' id='r'/></div><div id='col'>" + text + "<div class='fixed' id='c'/></div>"
        "<div id='plain'>" + text + "</div><div id='rev'>" + text + "<div class='fixed' id='v'/></div>");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetElementById("r")->GetAbsoluteLeft(), 150.0f);
    EXPECT_EQ(d->GetElementById("v")->GetAbsoluteLeft(), 0.0f);
    EXPECT_EQ(d->GetElementById("rev")->GetFirstChild()->GetAbsoluteLeft(), 50.0f);
    Rml::Element* col = d->GetElementById("col");
    float lines = d->GetElementById("plain")->GetOffsetHeight();
    EXPECT_GE(lines, 48.0f);
    EXPECT_EQ(d->GetElementById("c")->GetAbsoluteTop() - col->GetAbsoluteTop(), lines);
}

TEST_F(Text, PairsAreKerned) {
    auto* d = Doc(std::string(kSheet) + " div { position: absolute; white-space: nowrap; font-size: 40px; }",
                  "<div id='av'>AV</div><div id='a'>A</div><div id='v'>V</div><div id='to'>To</div><div id='t'>T</div><div id='o'>o</div>");
    ASSERT_NE(d, nullptr);
    auto w = [&](const char* id) { return d->GetElementById(id)->GetOffsetWidth(); };
    EXPECT_LT(w("av"), w("a") + w("v"));
    EXPECT_LT(w("to"), w("t") + w("o") - 1);
}

TEST_F(Text, ManyGlyphsSpillIntoFurtherAtlasPages) {
    // 300 different Han characters at 48 px cannot share one small page.
    std::string han;
    for (uint32_t cp = 0x4E00; cp < 0x4E00 + 300; ++cp) {
        han += char(0xE0 | (cp >> 12));
        han += char(0x80 | ((cp >> 6) & 0x3F));
        han += char(0x80 | (cp & 0x3F));
    }
    auto* d = Doc("body { font-family: 'Barlow Condensed'; font-size: 48px; }", "<div>" + han + "</div>");
    ASSERT_NE(d, nullptr);
    context->Update();
    context->Render();
    std::set<Rml::TextureHandle> pages;
    size_t glyph_quads = 0;
    for (auto& draw : render.draws) {
        if (!draw.texture) continue;
        pages.insert(draw.texture);
        auto& g = render.geometry[draw.geometry];
        glyph_quads += g.vertices.size() / 4;
        for (auto& v : g.vertices) {
            EXPECT_GE(v.tex_coord.x, 0.0f);
            EXPECT_LE(v.tex_coord.x, 1.0f);
            EXPECT_LE(v.tex_coord.y, 1.0f);
        }
    }
    EXPECT_GE(pages.size(), 2u);
    EXPECT_EQ(glyph_quads, 300u);
    // Each glyph keeps a pixel of space around it, from the page's edges too,
    // so that sampling one never picks up its neighbour.
    struct Box {
        Rml::TextureHandle page;
        float x0, y0, x1, y1;
    };
    std::vector<Box> boxes;
    for (auto& draw : render.draws) {
        if (!draw.texture) continue;
        float size = float(render.generated[draw.texture].size.x);
        auto& v = render.geometry[draw.geometry].vertices;
        for (size_t q = 0; q + 3 < v.size(); q += 4)
            boxes.push_back({draw.texture, v[q].tex_coord.x * size, v[q].tex_coord.y * size, v[q + 2].tex_coord.x * size,
                             v[q + 2].tex_coord.y * size});
    }
    int touching = 0, at_edge = 0;
    for (size_t i = 0; i < boxes.size(); ++i) {
        const Box& a = boxes[i];
        at_edge += a.x0 < 0.999f || a.y0 < 0.999f;
        for (size_t j = i + 1; j < boxes.size(); ++j) {
            const Box& b = boxes[j];
            bool apart = a.page != b.page || a.x1 + 0.999f < b.x0 || b.x1 + 0.999f < a.x0 || a.y1 + 0.999f < b.y0 || b.y1 + 0.999f < a.y0;
            touching += !apart;
        }
    }
    EXPECT_EQ(touching, 0);
    EXPECT_EQ(at_edge, 0);
    // and no more than that pixel between neighbours along a row, so pages fill tightly.
    std::sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) {
        return std::tie(a.page, a.y0, a.x0) < std::tie(b.page, b.y0, b.x0);
    });
    int loose = 0;
    for (size_t i = 0; i + 1 < boxes.size(); ++i)
        if (boxes[i].page == boxes[i + 1].page && boxes[i].y0 == boxes[i + 1].y0) loose += std::fabs(boxes[i + 1].x0 - boxes[i].x1 - 1) > 0.01f;
    EXPECT_EQ(loose, 0);
    // Each row, the first of a page as the later ones, starts a pixel from its left edge.
    std::map<std::pair<Rml::TextureHandle, float>, float> row_start;
    for (const Box& b : boxes) {
        auto [it, fresh] = row_start.emplace(std::pair{b.page, b.y0}, b.x0);
        if (!fresh) it->second = std::min(it->second, b.x0);
    }
    int rows_off = 0;
    for (auto& [row, x0] : row_start) rows_off += std::fabs(x0 - 1) > 0.01f;
    EXPECT_EQ(rows_off, 0) << row_start.size() << " rows";
    // Nothing is written into the pixel around a glyph.
    size_t stray = 0;
    for (const Box& b : boxes) {
        const auto& page = render.generated[b.page];
        auto alpha = [&](int x, int y) { return page.rgba[(size_t(y) * size_t(page.size.x) + size_t(x)) * 4 + 3]; };
        int x0 = int(std::lround(b.x0)) - 1, y0 = int(std::lround(b.y0)) - 1, x1 = int(std::lround(b.x1)), y1 = int(std::lround(b.y1));
        for (int x = x0; x <= x1 && x < page.size.x; ++x) stray += (alpha(x, y0) != 0) + (y1 < page.size.y && alpha(x, y1) != 0);
        for (int y = y0; y <= y1 && y < page.size.y; ++y) stray += (alpha(x0, y) != 0) + (x1 < page.size.x && alpha(x1, y) != 0);
    }
    EXPECT_EQ(stray, 0u);
}

// Every length of UTF-8 sequence decodes, at the edges of each length; what
// is malformed (overlong, a surrogate, past U+10FFFF, a stray or missing
// continuation byte, a lead byte no sequence has) gives U+FFFD.
TEST(Utf8, EveryLengthDecodesAndWhatIsMalformedIsReplaced) {
    struct Case {
        const char* bytes;
        uint32_t cp;
        size_t advance; // 0: not checked
    } cases[] = {
        {"A", 0x41, 1},
        {"\xC2\x80", 0x80, 2},
        {"\xDF\xBF", 0x7FF, 2},
        {"\xE0\xA0\x80", 0x800, 3},
        {"\xE0\xA4\x85", 0x905, 3},
        {"\xEF\xBF\xBD", 0xFFFD, 3},
        {"\xF0\x90\x80\x80", 0x10000, 4},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"\xC1\xBF", 0xFFFD, 1},
        {"\xE0\x80\x80", 0xFFFD, 0},
        {"\xED\xA0\x80", 0xFFFD, 0},
        {"\xF4\x90\x80\x80", 0xFFFD, 0},
        {"\xF8\x88\x80\x80\x80", 0xFFFD, 1},
        {"\x80", 0xFFFD, 1},
        {"\xE0\xA0", 0xFFFD, 1},
        {"\xE0\x41\x80", 0xFFFD, 1},
    };
    for (const Case& c : cases) {
        size_t i = 0;
        EXPECT_EQ(Rml::font::DecodeUtf8(c.bytes, i), c.cp) << testing::PrintToString(c.bytes);
        if (c.advance) {
            EXPECT_EQ(i, c.advance) << testing::PrintToString(c.bytes);
        }
    }
}

// Korean keeps its words whole (it breaks at spaces only); Japanese breaks
// between characters but never puts a small kana or the prolonged sound
// mark first on a line.
TEST_F(Text, LineBreaksFollowTheDocumentsLanguage) {
    const std::string ko = "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xEB\xAC\xB8\xEC\x9E\xA5\xEC\x9D\x80 \xEB\x9D\x84\xEC\x96\xB4"
                           "\xEC\x93\xB0\xEA\xB8\xB0\xEC\x97\x90\xEC\x84\x9C \xEC\xA4\x84\xEC\x9D\x84 \xEB\xB0\x94\xEA\xBF\x89"
                           "\xEB\x8B\x88\xEB\x8B\xA4 \xEA\xB2\x8C\xEC\x9E\x84\xEC\x9D\x84 \xEA\xB3\x84\xEC\x86\x8D\xED\x95\x98"
                           "\xEB\xA0\xA4\xEB\xA9\xB4 \xEB\xB2\x84\xED\x8A\xBC\xEC\x9D\x84 \xEB\x88\x84\xEB\xA5\xB4\xEC\x84\xB8"
                           "\xEC\x9A\x94";
    // "ゲームコントローラーのボタンをセーブしてメニューに戻ってください"
    const std::string ja = "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0\xE3\x82\xB3\xE3\x83\xB3\xE3\x83\x88\xE3\x83\xAD\xE3\x83\xBC"
                           "\xE3\x83\xA9\xE3\x83\xBC\xE3\x81\xAE\xE3\x83\x9C\xE3\x82\xBF\xE3\x83\xB3\xE3\x82\x92\xE3\x82\xBB"
                           "\xE3\x83\xBC\xE3\x83\x96\xE3\x81\x97\xE3\x81\xA6\xE3\x83\xA1\xE3\x83\x8B\xE3\x83\xA5\xE3\x83\xBC"
                           "\xE3\x81\xAB\xE6\x88\xBB\xE3\x81\xA3\xE3\x81\xA6\xE3\x81\x8F\xE3\x81\xA0\xE3\x81\x95\xE3\x81\x84";
    const std::string starters[] = {"\xE3\x83\xBC", "\xE3\x83\xA5", "\xE3\x81\xA3"}; // ー ュ っ
    auto* d = Doc(kSheet, "<div id='ko'>" + ko + "</div><div id='ja'>" + ja + "</div>");
    ASSERT_NE(d, nullptr);
    d->SetAttribute("lang", "ko");
    d->GetElementById("ja")->SetAttribute("lang", "ja");
    int ko_breaks = 0, ja_breaks = 0;
    for (int width = 60; width <= 320; width += 4) {
        d->GetElementById("ko")->SetProperty("width", std::to_string(width) + "px");
        d->GetElementById("ja")->SetProperty("width", std::to_string(width) + "px");
        auto lines = Lines(d, "ko");
        std::string joined;
        for (auto& l : lines) joined += (joined.empty() ? "" : " ") + l.text;
        EXPECT_EQ(joined, ko) << "a Korean word split at width " << width;
        ko_breaks += int(lines.size()) - 1;
        lines = Lines(d, "ja");
        joined.clear();
        for (auto& l : lines) {
            for (const std::string& s : starters) EXPECT_NE(l.text.rfind(s, 0), 0u) << "a line begins with " << s << " at width " << width;
            EXPECT_LE(l.width, width) << l.text;
            joined += l.text;
        }
        EXPECT_EQ(joined, ja);
        ja_breaks += int(lines.size()) - 1;
    }
    EXPECT_GT(ko_breaks, 40); // it does break, at its spaces
    EXPECT_GT(ja_breaks, 100); // and Japanese between its characters
    // Without a language the same Korean breaks inside its words somewhere.
    d->RemoveAttribute("lang");
    bool split = false;
    for (int width = 60; width <= 320 && !split; width += 4) {
        d->GetElementById("ko")->SetProperty("width", std::to_string(width) + "px");
        std::string joined;
        for (auto& l : Lines(d, "ko")) joined += (joined.empty() ? "" : " ") + l.text;
        split = joined != ko;
    }
    EXPECT_TRUE(split);
}

// The letters a Korean word keeps together, by Unicode block: each
// character on a line too narrow for one, after a Hangul syllable, stays
// on its line when it is a letter and goes to the next when it is not.
TEST_F(Text, KoreanWordsHoldTheLettersOfTheirScripts) {
    const bool letter = false, other = true; // a break before it or not
    ExpectBreaks("\xEA\xB0\x80", "ko", { // after 가
        {'0', letter}, {'z', letter}, {0xC0, letter}, {0xD7, other}, {0xF7, other}, {0x24F, letter}, {0x250, other},
        {0x370, letter}, {0x52F, letter}, {0x530, other}, {0x10FF, other}, {0x1100, letter}, {0x11FF, letter}, {0x1200, other},
        {0x303F, other}, {0x3040, letter}, {0x30FF, letter}, {0x312F, other}, {0x3130, letter}, {0x318F, letter}, {0x3190, other},
        {0x31EF, other}, {0x31F0, letter}, {0x31FF, letter}, {0x33FF, other}, {0x3400, letter}, {0x4DBF, letter}, {0x4DC0, other},
        {0x4DFF, other}, {0x4E00, letter}, {0x9FFF, letter}, {0xA000, other}, {0xA960, letter}, {0xA97F, letter}, {0xA984, other},
        {0xABFF, other}, {0xAC00, letter}, {0xD7FF, letter}, {0xF8FF, other}, {0xF900, letter}, {0xFAFF, letter}, {0xFB00, other},
        {0x1FFFD, other}, {0x20000, letter}, {0x3FFFD, letter}, {0x40000, other},
    });
}

// Japanese lines never begin with a small kana, full or half width, or a
// prolonged sound mark; other kana may begin one.
TEST_F(Text, JapaneseSmallKanaNeverBeginALine) {
    const bool kept = false, starts = true; // on the line before, or starting the next
    ExpectBreaks("\xE3\x82\xA2", "ja", { // after ア
        {0x3041, kept}, {0x3063, kept}, {0x3096, kept}, {0x30A1, kept}, {0x30C3, kept}, {0x30F6, kept}, {0x30FC, kept},
        {0x31F0, kept}, {0x31FF, kept}, {0xFF67, kept}, {0xFF70, kept}, {0x3042, starts}, {0x30A2, starts}, {0xFF66, starts},
        {0xFF71, starts},
    });
}

TEST_F(Text, JapaneseLinesBreakBeforeTheLastFreeCharacter) {
    // Kana are one em wide: three to a 60px line at 20px. "ゲームコントローラー"
    // fills "ゲーム" and "コント"; "ローラ" would leave "ー" to start the last
    // line, so the third line ends after "ロー".
    const std::string text = "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0\xE3\x82\xB3\xE3\x83\xB3\xE3\x83\x88\xE3\x83\xAD\xE3\x83\xBC"
                             "\xE3\x83\xA9\xE3\x83\xBC";
    struct Case {
        const char* lang;
        std::vector<std::string> lines;
    } cases[] = {
        {"ja", {"\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0", "\xE3\x82\xB3\xE3\x83\xB3\xE3\x83\x88", "\xE3\x83\xAD\xE3\x83\xBC",
                "\xE3\x83\xA9\xE3\x83\xBC"}},
        {"zh-Hans", {"\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0", "\xE3\x82\xB3\xE3\x83\xB3\xE3\x83\x88", "\xE3\x83\xAD\xE3\x83\xBC",
                     "\xE3\x83\xA9\xE3\x83\xBC"}},
    };
    for (const Case& c : cases) {
        auto* d = Doc(std::string(kSheet) + " #t { width: 60px; }", "<div id='t'>" + text + "</div>");
        ASSERT_NE(d, nullptr);
        d->SetAttribute("lang", c.lang);
        std::vector<std::string> got;
        for (auto& l : Lines(d, "t")) got.push_back(l.text);
        EXPECT_EQ(got, c.lines) << c.lang;
        context->UnloadDocument(d);
    }
}

TEST_F(Text, LinesTellHowTheyBegan) {
    // A paragraph, a forced break, wraps at spaces and after a hyphen.
    auto* d = Doc(std::string(kSheet) + " #p { width: 200px; white-space: pre-line; } #h { width: 60px; }",
                  "<div id='p'>First line\nSecond line, long enough that it has to wrap at a space</div>"
                  "<div id='h'>Online-Spielmodus</div>");
    ASSERT_NE(d, nullptr);
    using Start = Rml::ElementText::Line::Start;
    auto p = Lines(d, "p");
    ASSERT_GE(p.size(), 3u);
    EXPECT_EQ(p[0].start, Start::First);
    EXPECT_EQ(p[1].start, Start::Forced);
    for (size_t i = 2; i < p.size(); ++i) EXPECT_EQ(p[i].start, Start::Space) << p[i].text;
    auto h = Lines(d, "h");
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].text, "Online-");
    EXPECT_EQ(h[1].start, Start::Other);
}

TEST_F(Text, PrettyWrapLeavesNoWordAlone) {
    // At each width where the greedy lines leave the last word alone, the
    // pretty ones take a word down to it; the text and the width still hold.
    const std::string text = "Sound while the game shows its demo between the rounds of play";
    auto* d = Doc(std::string(kSheet) + " #g { } #p { text-wrap: pretty; }", "<div id='g'>" + text + "</div><div id='p'>" + text + "</div>");
    ASSERT_NE(d, nullptr);
    int lone_greedy = 0;
    for (int width = 80; width <= 400; width += 2) {
        for (const char* id : {"g", "p"}) d->GetElementById(id)->SetProperty("width", std::to_string(width) + "px");
        auto g = Lines(d, "g"), p = Lines(d, "p");
        ASSERT_EQ(g.size(), p.size()) << width;  // never a line more
        std::string joined;
        for (auto& l : p) {
            EXPECT_LE(l.width, width) << l.text;
            joined += (joined.empty() ? "" : " ") + l.text;
        }
        EXPECT_EQ(joined, text);
        if (g.size() > 1 && g.back().text.find(' ') == std::string::npos) {
            ++lone_greedy;
            EXPECT_NE(p.back().text.find(' '), std::string::npos) << "alone at width " << width << ": " << p.back().text;
        }
    }
    EXPECT_GT(lone_greedy, 5);
    // A word alone after a forced break stays so: only wrapped lines take words.
    auto* f = Doc(std::string(kSheet) + " #f { width: 400px; text-wrap: pretty; white-space: pre-line; }",
                  "<div id='f'>Sound while the game\nplay</div>");
    ASSERT_NE(f, nullptr);
    std::vector<std::string> lines;
    for (auto& l : Lines(f, "f")) lines.push_back(l.text);
    EXPECT_EQ(lines, (std::vector<std::string>{"Sound while the game", "play"}));
    // Nor is the line before left with none of its words, only kept spaces.
    const std::string spaced = "          ab cd";
    auto* k = Doc(std::string(kSheet) + " div { white-space: pre-wrap; } .probe { position: absolute; white-space: pre; }"
                                        " #k { text-wrap: pretty; }",
                  "<div class='probe' id='one'>" + spaced.substr(0, 12) + "</div><div id='k'>" + spaced + "</div>");
    ASSERT_NE(k, nullptr);
    k->GetElementById("k")->SetProperty("width", std::to_string(k->GetElementById("one")->GetOffsetWidth() + 1) + "px");
    auto kl = Lines(k, "k");
    ASSERT_EQ(kl.size(), 2u);
    EXPECT_NE(kl[0].text.find("ab"), std::string::npos) << kl[0].text;
    EXPECT_EQ(kl[1].text, "cd");
}

TEST_F(Text, PrettyWrapTakesAHanCharacterDownToALoneOne) {
    // Han are one em wide: three to a 60px line at 20px. Seven leave one alone
    // on the last line, which takes one from the line before; eight leave
    // two, which stay as they are.
    const std::string han = "\xE6\xB8\xB8\xE6\x88\x8F\xE6\x8E\xA7\xE5\x88\xB6\xE5\x99\xA8\xE6\x8C\x89\xE9\x92\xAE"
                            "\xE9\x94\xAE"; // 游戏控制器按钮键
    const size_t one = 3; // bytes a character
    // U+4E00, the first of the Han block, is as much a letter as the rest.
    const std::string ends_in_one = han.substr(0, 7 * one) + "\xE4\xB8\x80";
    // Two of them on the last line are two ideographs, no word alone.
    const std::string ends_in_two = han.substr(0, 6 * one) + "\xE4\xB8\x80\xE4\xB8\x80";
    // Two of the first of Han extension A are two ideographs as well.
    const std::string two_of_ext_a = han.substr(0, 6 * one) + "\xE3\x90\x80\xE3\x90\x80"; // U+3400
    // A Latin letter and a kana (U+31F0, the first of the phonetic extensions, a small one that keeps to the
    // letter before it) are two letters, no word alone; the last line "a" U+31F0 is four bytes, counted as 1.
    const std::string letter_and_kana = han.substr(0, 6 * one) + "a\xE3\x87\xB0";
    // Two of U+FAFF, the last of the compatibility ideographs' block (unassigned, and so an ideograph
    // for line breaking), are two ideographs too.
    const std::string two_at_compat_end = han.substr(0, 6 * one) + "\xEF\xAB\xBF\xEF\xAB\xBF";
    // And two of U+9FFF, the last of the unified ideographs' block.
    const std::string two_at_unified_end = han.substr(0, 6 * one) + "\xE9\xBF\xBF\xE9\xBF\xBF";
    struct Case {
        std::string text;
        std::vector<size_t> greedy, pretty;
    } cases[] = {{han.substr(0, 7 * one), {3, 3, 1}, {3, 2, 2}}, {han, {3, 3, 2}, {3, 3, 2}}, {ends_in_one, {3, 3, 2}, {3, 3, 2}},
                   {ends_in_two, {3, 3, 2}, {3, 3, 2}}, {two_of_ext_a, {3, 3, 2}, {3, 3, 2}},
                   {letter_and_kana, {3, 3, 1}, {3, 3, 1}}, {two_at_compat_end, {3, 3, 2}, {3, 3, 2}},
                   {two_at_unified_end, {3, 3, 2}, {3, 3, 2}}};
    for (const Case& c : cases) {
        const std::string& text = c.text;
        auto* d = Doc(std::string(kSheet) + " div { width: 60px; } #p { text-wrap: pretty; }",
                      "<div id='g'>" + text + "</div><div id='p'>" + text + "</div>");
        ASSERT_NE(d, nullptr);
        d->SetAttribute("lang", "zh-Hans");
        for (const char* id : {"g", "p"}) {
            std::vector<size_t> got;
            for (auto& l : Lines(d, id)) got.push_back(l.text.size() / one);
            EXPECT_EQ(got, *id == 'g' ? c.greedy : c.pretty) << text << " " << id;
        }
        context->UnloadDocument(d);
    }
}

TEST_F(Text, EllipsisEndsALineThatRunsPastItsBox) {
    auto* d = Doc(std::string(kSheet) +
                      " div { width: 80px; white-space: nowrap; overflow: hidden; } #e { text-overflow: ellipsis; }"
                      " #v { text-overflow: ellipsis; overflow: visible; }",
                  "<div id='c'>WWWWWWWWWWWW</div><div id='e'>WWWWWWWWWWWW</div><div id='v'>WWWWWWWWWWWW</div>"
                  "<div id='s'>WWW</div>");
    ASSERT_NE(d, nullptr);
    auto clipped = Lines(d, "c");
    ASSERT_EQ(clipped.size(), 1u);
    EXPECT_GT(clipped[0].width, 80);
    auto cut = Lines(d, "e");
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_LE(cut[0].width, 80);
    EXPECT_GT(cut[0].width, 50);  // as many letters as fit
    ASSERT_GT(cut[0].text.size(), 3u);
    EXPECT_EQ(cut[0].text.substr(cut[0].text.size() - 3), "\xE2\x80\xA6");
    EXPECT_EQ(cut[0].text.find_first_not_of('W'), cut[0].text.size() - 3);
    auto* t = static_cast<Rml::ElementText*>(d->GetElementById("e")->GetChild(0));
    EXPECT_EQ(t->glyphs.size(), cut[0].text.size() - 3 + 1);  // the kept letters and the "…"
    // The ellipsis comes and goes with the property.
    d->GetElementById("c")->SetProperty("text-overflow", "ellipsis");
    d->UpdateDocument();
    EXPECT_EQ(Lines(d, "c")[0].text, cut[0].text);
    d->GetElementById("c")->RemoveProperty("text-overflow");
    d->UpdateDocument();
    EXPECT_EQ(Lines(d, "c")[0].text, "WWWWWWWWWWWW");
    // Shown overflow, or a text that fits, stays whole.
    EXPECT_EQ(Lines(d, "v")[0].text, "WWWWWWWWWWWW");
    EXPECT_EQ(Lines(d, "s")[0].text, "WWW");
    // A box after the cut goes out of sight with the rest of the line.
    Rml::Element* boxed = d->AppendChild(std::make_unique<Rml::Element>("div"));
    boxed->SetProperty("text-overflow", "ellipsis");
    boxed->SetInnerRML("WW WW<span style='display: inline-block; width: 20px; height: 10px;'></span>WWWWWW");
    Rml::Element* box = boxed->GetChild(1);
    d->UpdateDocument();
    auto* first = static_cast<Rml::ElementText*>(boxed->GetChild(0));
    ASSERT_EQ(first->GetLines().size(), 1u);
    const float right = boxed->GetAbsoluteOffset(Rml::BoxArea::Border).x + 80;
    const float box_left = box->GetAbsoluteOffset(Rml::BoxArea::Border).x;
    const bool box_shown = box_left < right;
    const bool text_cut = first->GetLines()[0].text.ends_with("\xE2\x80\xA6");
    // Either the box fits whole before a "…" further on, or the "…" comes
    // before it and the box lies past the clipping edge.
    if (text_cut) {
        EXPECT_FALSE(box_shown);
    } else {
        EXPECT_LE(box_left + 20, right + 0.5f);
    }
    // A box before the cut stays where it is.
    Rml::Element* led = d->AppendChild(std::make_unique<Rml::Element>("div"));
    led->SetProperty("text-overflow", "ellipsis");
    led->SetInnerRML("<span style='display: inline-block; width: 20px; height: 10px;'></span>WWWWWWWWWWWW");
    d->UpdateDocument();
    ASSERT_EQ(static_cast<Rml::ElementText*>(led->GetChild(1))->GetLines().size(), 1u);
    EXPECT_TRUE(static_cast<Rml::ElementText*>(led->GetChild(1))->GetLines()[0].text.ends_with("\xE2\x80\xA6"));
    EXPECT_EQ(led->GetChild(0)->GetAbsoluteOffset(Rml::BoxArea::Border).x, led->GetAbsoluteOffset(Rml::BoxArea::Border).x);
    // Cut where an inline element opens after a space: the "…" follows the
    // last letter, not the space.
    Rml::Element* probe = d->AppendChild(std::make_unique<Rml::Element>("div"));
    probe->SetProperty("position", "absolute");
    probe->SetProperty("width", "auto");
    probe->SetInnerRML("WW WW \xE2\x80\xA6");
    Rml::Element* spaced = d->AppendChild(std::make_unique<Rml::Element>("div"));
    spaced->SetProperty("text-overflow", "ellipsis");
    spaced->SetProperty("width", std::to_string(std::ceil(probe->GetOffsetWidth()) + 1) + "px");
    spaced->SetInnerRML("WW WW <span>WWWWWWWW</span>");
    d->UpdateDocument();
    auto* before_span = static_cast<Rml::ElementText*>(spaced->GetChild(0));
    ASSERT_EQ(before_span->GetLines().size(), 1u);
    EXPECT_EQ(before_span->GetLines()[0].text, "WW WW\xE2\x80\xA6");
    // A line that begins with a box wider than its own keeps no letter to
    // end with a "…": it stays as it is, clipped.
    Rml::Element* wide = d->AppendChild(std::make_unique<Rml::Element>("div"));
    wide->SetProperty("text-overflow", "ellipsis");
    wide->SetInnerRML("<span style='display: inline-block; width: 200px; height: 10px;'></span>WWW");
    d->UpdateDocument();
    context->Render();
    EXPECT_EQ(static_cast<Rml::ElementText*>(wide->GetChild(1))->GetLines()[0].text, "WWW");
    // An inline element cut by the "…" ends with its last letter kept.
    Rml::Element* inl = d->AppendChild(std::make_unique<Rml::Element>("div"));
    inl->SetProperty("text-overflow", "ellipsis");
    inl->SetInnerRML("<span>WWWWWWWWWWWW</span>");
    d->UpdateDocument();
    Rml::Element* span = inl->GetFirstChild();
    auto* cut_text = static_cast<Rml::ElementText*>(span->GetFirstChild());
    ASSERT_EQ(cut_text->GetLines().size(), 1u);
    std::string kept = cut_text->GetLines()[0].text;
    ASSERT_TRUE(kept.ends_with("\xE2\x80\xA6"));
    kept.resize(kept.size() - 3);
    probe->SetInnerRML("<span>" + kept + "</span>");
    EXPECT_NEAR(span->GetOffsetWidth(), probe->GetFirstChild()->GetOffsetWidth(), 0.5);
}

TEST_F(Text, AFamilyLoadedForItsLettersMayBeAnElementsFont) {
    // Noto Sans JP is loaded only as a fallback face; named as the font, its
    // own Latin letters draw the text instead of the first regular family's.
    auto* d = Doc(std::string(kSheet) + " #jp { font-family: 'Noto Sans JP'; }",
                  "<div id='bc'>WWWWWWWW</div><div id='jp'>WWWWWWWW</div>");
    ASSERT_NE(d, nullptr);
    const int barlow = Lines(d, "bc")[0].width, noto = Lines(d, "jp")[0].width;
    EXPECT_GT(noto, barlow * 5 / 4) << barlow << " " << noto;
}

TEST_F(Text, SizesBetweenWholePixelsKeepTheWidthsInScale) {
    // A menu drawn at 0.4 sets 24 dp text at 9.6 px: its width is 0.4 of the
    // width at 24 px, not that of 10 px text.
    auto* d = Doc(std::string(kSheet) + " #big { font-size: 24px; } #small { font-size: 9.6px; }",
                  "<div id='big'>Select, then press the button to use</div>"
                  "<div id='small'>Select, then press the button to use</div>");
    ASSERT_NE(d, nullptr);
    const float big = float(Lines(d, "big")[0].width), small = float(Lines(d, "small")[0].width);
    EXPECT_NEAR(small / big, 0.4f, 0.006f) << big << " " << small;
}

TEST_F(Text, TextTakesItsElementsOpacity) {
    // Premultiplied: each channel times the colour's alpha times the opacities down the tree.
    // A text whose alpha comes to nothing is not drawn; the least alpha above it is.
    struct Case {
        const char* sheet;
        Rml::ColourbPremultiplied want;
        int glyphs = 5;
    } cases[] = {
        {"#t { color: #ffffff; opacity: 0.5; }", {128, 128, 128, 128}},
        {"#o { opacity: 0.5; } #t { color: #ffffff; opacity: 0.5; }", {64, 64, 64, 64}},
        {"#o { opacity: 0.5; } #t { color: #ff000080; }", {64, 0, 0, 64}},
        {"#t { color: #20406080; }", {16, 32, 48, 128}},
        {"#t { color: #ffffff01; }", {1, 1, 1, 1}},
        {"#t { opacity: 0.5; }", {0, 0, 0, 128}}, // black when no colour is given
        {"#t { color: #ffffff00; }", {}, 0},
        {"#t { color: #ffffff; opacity: 0.001; }", {}, 0}, // 0.255 of a step
    };
    for (const Case& c : cases) {
        auto* d = Doc(std::string(kSheet) + c.sheet, "<div id='o'><div id='t'>Faded</div></div>");
        ASSERT_NE(d, nullptr);
        render.draws.clear();
        context->Update();
        context->Render();
        int glyph_vertices = 0;
        for (auto& draw : render.draws)
            if (draw.texture)
                for (auto& v : render.geometry[draw.geometry].vertices) {
                    EXPECT_EQ(v.colour, c.want) << c.sheet;
                    ++glyph_vertices;
                }
        EXPECT_EQ(glyph_vertices, c.glyphs * 4) << c.sheet;
        context->UnloadDocument(d);
    }
}

// Equal letters in a row are drawn at equal distances: the ink of each
// (its coverage-weighted centre in the atlas) lands as far from the last as
// the advance says, to a quarter pixel, at every small size.
TEST_F(Text, EqualLettersSitAtEqualGaps) {
    for (int size = 9; size <= 16; ++size) {
        auto* d = Doc("body { font-family: 'Barlow Condensed'; font-size: " + std::to_string(size) +
                          "px; } #t { position: absolute; left: 10.3px; top: 5px; white-space: nowrap; color: #fff; }",
                      "<div id='t'>nnnnnnnnnnnnnnnn</div>");
        ASSERT_NE(d, nullptr);
        render.draws.clear();
        context->Update();
        context->Render();
        std::vector<double> centres;
        for (auto& draw : render.draws) {
            if (!draw.texture) continue;
            const auto& atlas = render.generated.at(draw.texture);
            const auto& v = render.geometry[draw.geometry].vertices;
            for (size_t q = 0; q + 3 < v.size(); q += 4) {
                int u0 = int(std::lround(v[q].tex_coord.x * float(atlas.size.x)));
                int v0 = int(std::lround(v[q].tex_coord.y * float(atlas.size.y)));
                int w = int(std::lround(v[q + 1].position.x - v[q].position.x));
                int h = int(std::lround(v[q + 3].position.y - v[q].position.y));
                double sum = 0, moment = 0;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        double a = atlas.rgba[(size_t(v0 + y) * size_t(atlas.size.x) + size_t(u0 + x)) * 4 + 3];
                        sum += a;
                        moment += a * (x + 0.5);
                    }
                ASSERT_GT(sum, 0);
                centres.push_back(v[q].position.x + moment / sum);
            }
        }
        ASSERT_EQ(centres.size(), 16u) << size;
        double lo = 1e9, hi = -1e9;
        for (size_t i = 1; i < centres.size(); ++i) {
            lo = std::min(lo, centres[i] - centres[i - 1]);
            hi = std::max(hi, centres[i] - centres[i - 1]);
        }
        EXPECT_LE(hi - lo, 0.55) << "gaps from " << lo << " to " << hi << " px at " << size << " px";
        context->UnloadDocument(d);
    }
}

// A file interface of the program's own serves the font files too: a path
// only it knows loads, and its face draws (monospaced, unlike the others).
TEST_F(Text, FontFilesAreReadThroughTheFileInterface) {
    struct Renamed : Rml::FileInterface {
        Rml::FileHandle Open(const Rml::String& path) override {
            const std::string prefix = "kept:";
            if (path.rfind(prefix, 0) != 0) return Rml::FileHandle(0);
            return FileInterface::Open(rmltest::fonts_dir() + "/" + path.substr(prefix.size()));
        }
    } files;
    Rml::SetFileInterface(&files);
    const bool loaded = Rml::LoadFontFace("kept:JetBrainsMono-SemiBold.ttf");
    Rml::SetFileInterface(nullptr);
    ASSERT_TRUE(loaded) << log.All();
    auto* d = Doc("body { font-family: 'JetBrains Mono'; font-size: 20px; }", "<div id='i'>iiii</div><div id='m'>mmmm</div>");
    ASSERT_NE(d, nullptr);
    auto i = Lines(d, "i"), m = Lines(d, "m");
    ASSERT_EQ(i.size(), 1u);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_GT(i[0].width, 20);
    EXPECT_NEAR(i[0].width, m[0].width, 0.5);
}

// A font file of the assets as bytes, read big-endian, and the offset of one
// of its tables (0 when it has none).
struct FontBytes {
    std::string bytes;
    explicit FontBytes(const char* file) {
        std::ifstream in(rmltest::fonts_dir() + "/" + file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    size_t be16(size_t at) const { return size_t((unsigned char)bytes[at]) << 8 | (unsigned char)bytes[at + 1]; }
    size_t be32(size_t at) const { return be16(at) << 16 | be16(at + 2); }
    size_t table(const char* tag) const {
        for (size_t t = 0; t < be16(4); ++t)
            if (bytes.compare(12 + 16 * t, 4, tag) == 0) return be32(12 + 16 * t + 8);
        return 0;
    }
};

// Loads a font from its bytes, through a temporary file.
bool LoadFontBytes(Rml::font::FontEngine& fonts, const std::string& bytes) {
    char path[] = "/tmp/kx3_font_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return false;
    const bool written = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    close(fd);
    const bool loaded = written && fonts.LoadFace(path, "", Rml::Style::FontStyle::Normal, Rml::Style::FontWeight::Auto, false, false, false);
    unlink(path);
    return loaded;
}

// A face loaded without a weight takes the weight class of its file when it
// is one a font may give (1 to 1000), and otherwise regular or bold by the
// file's style flags (Barlow Condensed Medium's say regular).
TEST_F(Text, AFaceTakesTheWeightClassOfItsFile) {
    const FontBytes font("BarlowCondensed-Medium.ttf");
    const size_t os2 = font.table("OS/2");
    ASSERT_NE(os2, 0u);
    ASSERT_EQ(font.be16(os2 + 4), 500u); // usWeightClass, after the version and the average width
    struct Case {
        unsigned weight_class;
        int weight;
    } cases[] = {{1, 1}, {1000, 1000}, {650, 650}, {0, 400}, {1001, 400}};
    for (const Case& c : cases) {
        std::string bytes = font.bytes;
        bytes[os2 + 4] = char(c.weight_class >> 8);
        bytes[os2 + 5] = char(c.weight_class & 0xFF);
        Rml::font::FontEngine fonts;
        ASSERT_TRUE(LoadFontBytes(fonts, bytes)) << c.weight_class;
        Rml::font::FontSet* set = fonts.Get("barlow condensed", Rml::Style::FontWeight::Normal, Rml::Style::FontStyle::Normal, 20);
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(int(set->chain.at(0)->weight), c.weight) << c.weight_class;
    }
}

// A face's family is its typographic family name, read from a Unicode or
// Windows record as UTF-16 and from a Macintosh one as single bytes, its
// letters outside ASCII left out.
TEST_F(Text, AFaceTakesItsFamilyFromTheNameRecordOfAnyPlatform) {
    const FontBytes font("BarlowCondensed-Medium.ttf");
    const std::string& original = font.bytes;
    auto be16 = [&](size_t at) { return font.be16(at); };
    const size_t name = font.table("name");
    ASSERT_NE(name, 0u);
    // The one typographic family record: Windows, Unicode BMP, "Barlow Condensed" in UTF-16BE.
    size_t record = 0;
    for (size_t r = 0; r < be16(name + 2); ++r)
        if (be16(name + 6 + 12 * r + 6) == 16) record = name + 6 + 12 * r;
    ASSERT_NE(record, 0u);
    ASSERT_EQ(be16(record), 3u);
    ASSERT_EQ(be16(record + 8), 32u);
    const size_t text = name + be16(name + 4) + be16(record + 10);
    ASSERT_EQ(original.compare(text + 32, 4, std::string("\0h", 2) + std::string("\0t", 2)), 0);
    struct Case {
        unsigned platform, encoding;
        bool single_bytes;
    } cases[] = {{3, 1, false}, {0, 3, false}, {1, 0, true}};
    for (const Case& c : cases) {
        std::string bytes = original;
        auto put16 = [&](size_t at, size_t v) { bytes[at] = char(v >> 8), bytes[at + 1] = char(v & 0xFF); };
        put16(record, c.platform);
        put16(record + 2, c.encoding);
        put16(record + 4, 0);
        // Each with a character past ASCII at its end (over the first bytes of
        // the licence URL's text, which comes next).
        if (c.single_bytes) {
            put16(record + 8, 17);
            for (size_t i = 0; i < 16; ++i) bytes[text + i] = original[text + 2 * i + 1];
            bytes[text + 16] = char(0x80);
        } else {
            put16(record + 8, 34);
            put16(text + 32, 0x80);
        }
        Rml::font::FontEngine fonts;
        ASSERT_TRUE(LoadFontBytes(fonts, bytes)) << c.platform;
        Rml::font::FontSet* set = fonts.Get("barlow condensed", Rml::Style::FontWeight::Normal, Rml::Style::FontStyle::Normal, 20);
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->chain.at(0)->family, "barlow condensed") << c.platform;
    }
}

// A font set's face is of the first listed family that is loaded, of the
// requested style if the family has it, then of the nearest weight (CSS's
// order: style before weight); a family not loaded falls to the first
// loaded one.
TEST_F(Text, FacesAreMatchedByFamilyStyleThenWeight) {
    using W = Rml::Style::FontWeight;
    using S = Rml::Style::FontStyle;
    Rml::font::FontEngine fonts;
    for (const char* file : {"BarlowCondensed-Medium.ttf", "BarlowCondensed-BoldItalic.ttf", "RobotoCondensed-Medium.ttf",
                             "RobotoCondensed-SemiBold.ttf"})
        ASSERT_TRUE(fonts.LoadFace(rmltest::fonts_dir() + "/" + file, "", S::Normal, W::Auto, false, false, false)) << file;
    struct Case {
        const char* families;
        int weight;
        S style;
        const char* family;
        int face_weight;
        S face_style;
    } cases[] = {
        {"barlow condensed", 400, S::Normal, "barlow condensed", 500, S::Normal},
        {"barlow condensed", 0, S::Normal, "barlow condensed", 500, S::Normal}, // no weight: regular
        {"barlow condensed", 700, S::Normal, "barlow condensed", 500, S::Normal},
        {"barlow condensed", 700, S::Italic, "barlow condensed", 700, S::Italic},
        {"barlow condensed", 400, S::Italic, "barlow condensed", 700, S::Italic},
        {"roboto condensed", 700, S::Normal, "roboto condensed", 600, S::Normal},
        {"roboto condensed", 400, S::Normal, "roboto condensed", 500, S::Normal},
        {"roboto condensed", 0, S::Normal, "roboto condensed", 500, S::Normal},
        {"nosuch,roboto condensed", 600, S::Normal, "roboto condensed", 600, S::Normal},
        {"nosuch", 600, S::Normal, "barlow condensed", 500, S::Normal},
    };
    for (const Case& c : cases) {
        Rml::font::FontSet* set = fonts.Get(c.families, W(c.weight), c.style, 20);
        ASSERT_NE(set, nullptr) << c.families;
        const Rml::font::Face* f = set->chain.at(0);
        EXPECT_EQ(f->family, c.family) << c.families << " " << c.weight;
        EXPECT_EQ(int(f->weight), c.face_weight) << c.families << " " << c.weight;
        EXPECT_EQ(f->style, c.face_style) << c.families << " " << c.weight;
    }
}

TEST_F(Text, MissingFaceFileFailsCleanly) {
    EXPECT_FALSE(Rml::LoadFontFace("/no/such/font.ttf", true));
    EXPECT_NE(log.All().find("/no/such/font.ttf"), std::string::npos);
    std::string not_font = rmltest::fonts_dir() + "/fonts.lock";
    EXPECT_FALSE(Rml::LoadFontFace(not_font));
    // An empty file is refused before FreeType sees it.
    char empty[] = "/tmp/kx3_empty_font_XXXXXX";
    const int fd = mkstemp(empty);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_FALSE(Rml::LoadFontFace(empty));
    EXPECT_NE(log.All().find(std::string(empty) + " can't be read"), std::string::npos);
    unlink(empty);
}

} // namespace
