// The typesetting self-check: what a player sees wrong in texts that fit in
// their boxes: rows grown past their class's height, wrapped onto a second
// line or cut short, a line break inside a word, a paragraph ending on a
// line of one word, text past the window's top or bottom, and a scrolled
// list that does not show that more of it lies above or below.
#include "ui/menu/rml_state.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace {

using Rml::Element;
using Rml::ElementText;
using Start = ElementText::Line::Start;
using menu_detail::clips;
using menu_detail::place_name;
using menu_detail::px;
using menu_detail::quoted;
using menu_detail::walk;

// One line of one text element, placed in the context.
struct Piece {
    ElementText* text;
    const ElementText::Line* line;
    float left, right, base, top;
};

// The pieces of one inline formatting block, grouped into its line boxes.
struct Block {
    Element* el;
    std::vector<std::vector<Piece>> lines;
};

uint32_t decode(const std::string& s, size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (int k = 1; k < n && i + size_t(k) < s.size(); ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + size_t(k)]) & 0x3F);
    i += size_t(n);
    return cp;
}

std::vector<uint32_t> codepoints(const std::string& s) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < s.size();) out.push_back(decode(s, i));
    return out;
}

// Scripts that break between any two of their characters: Han and kana.
// A break beside one of them never cuts a word.
bool ideographic(uint32_t cp) {
    return (cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0x31F0 && cp <= 0x31FF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
           (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0x20000 && cp <= 0x3FFFF);
}

// Letters and digits of the scripts the menus show.
bool letter(uint32_t cp) {
    if (cp < 0x80) return (cp >= '0' && cp <= '9') || ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z');
    return (cp >= 0xC0 && cp <= 0x24F && cp != 0xD7 && cp != 0xF7) || (cp >= 0x370 && cp <= 0x52F) || (cp >= 0x1100 && cp <= 0x11FF) ||
           (cp >= 0x3130 && cp <= 0x318F) || (cp >= 0xAC00 && cp <= 0xD7AF) || ideographic(cp);
}

bool blank_cp(uint32_t cp) { return cp == ' ' || cp == '\t' || cp == '\n' || cp == 0x3000; }

// The text of a line box, its pieces left to right.
std::string line_text(const std::vector<Piece>& line) {
    std::string out;
    for (const Piece& p : line) out += p.line->text;
    return out;
}

// The last `n` bytes of a text, never half a character.
std::string tail(const std::string& s, size_t n) {
    if (s.size() <= n) return s;
    size_t at = s.size() - n;
    while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) ++at;
    return s.substr(at);
}

// A line box of one word: a single piece, or pieces that touch, with no
// blank in it; of Han and kana, one character (they break between any two).
bool lone_word(const std::vector<Piece>& line) {
    for (size_t i = 1; i < line.size(); ++i)
        if (line[i].left - line[i - 1].right > 1) return false;
    int letters = 0, ideographs = 0;
    for (uint32_t cp : codepoints(line_text(line))) {
        if (blank_cp(cp)) return false;
        letters += letter(cp);
        ideographs += ideographic(cp);
    }
    return ideographs == 0 || letters <= 1;
}

// The row element a block lies in: the nearest element with the class "row"
// and an id (status lines under rows have none).
Element* row_of(Element* e) {
    for (; e; e = e->GetParentNode())
        if (e->IsClassSet("row") && !e->GetId().empty()) return e;
    return nullptr;
}

bool scroller(Element* e) { return e->GetId() == "rows" || e->IsClassSet("scrolls"); }

} // namespace

std::vector<std::string> game_menu::typeset() {
    std::vector<std::string> out;
    if (!rml->context) return out;
    rml->context->Update();
    const float H = float(rml->context->GetDimensions().y);
    const float r = dp_ratio() > 0 ? dp_ratio() : 1;
    auto dp = [r](float v) { return std::to_string(std::lround(v / r)) + "dp"; };

    std::vector<Rml::ElementDocument*> docs;
    if (is_open && page_doc() && page_doc()->IsShown()) docs.push_back(page_doc());
    if (rml->overlay_doc && rml->overlay_doc->IsShown()) docs.push_back(rml->overlay_doc);

    for (Rml::ElementDocument* doc : docs) {
        std::vector<Block> blocks;
        std::map<Element*, size_t> index;
        std::vector<Element*> rows, lists;
        auto visit = [&](Element* e) {
            if (!e->IsText()) {
                if (e->IsClassSet("row") && !e->GetId().empty()) rows.push_back(e);
                if (scroller(e)) lists.push_back(e);
                if (Element* row = e->IsClassSet("elided") ? row_of(e) : nullptr) {
                    std::string text;
                    for (int i = 0; i < e->GetNumChildren(); ++i)
                        if (e->GetChild(i)->IsText()) text += static_cast<ElementText*>(e->GetChild(i))->GetText();
                    out.push_back(quoted(menu_markup::snippet(text, 40)) + " is cut short in " + place_name(row));
                }
                return;
            }
            auto* t = static_cast<ElementText*>(e);
            Element* block = t->layout.parent ? t->layout.parent : t->GetParentNode();
            if (!block) return;
            Rml::Vector2f origin = t->GetAbsoluteOffset(Rml::BoxArea::Border);
            float lh = t->GetComputedValues().line_height();
            for (const ElementText::Line& line : t->GetLines()) {
                if (line.text.find_first_not_of(" \t\n") == std::string::npos) continue;
                float left = origin.x + line.position.x, base = origin.y + line.position.y;
                Piece p{t, &line, left, left + float(line.width), base, base - 0.8f * lh};
                auto [it, fresh] = index.emplace(block, blocks.size());
                if (fresh) blocks.push_back({block, {}});
                std::vector<std::vector<Piece>>& lines = blocks[it->second].lines;
                auto same = std::find_if(lines.begin(), lines.end(), [&](const std::vector<Piece>& l) {
                    return l.front().line->start == line.start && std::fabs(l.front().base - base) < lh / 2;
                });
                if (same == lines.end())
                    lines.push_back({p});
                else
                    same->push_back(p);
            }
        };
        for (int i = 0; i < doc->GetNumChildren(); ++i) walk(doc->GetChild(i), visit);

        // Rows: one line each, at their class's height.
        for (Element* row : rows) {
            const Rml::ComputedValues& c = row->GetComputedValues();
            if (c.height.kind != Rml::Length::Kind::Auto || px(c.min_height) <= 0) continue;
            float want = px(c.min_height) + px(c.padding[0]) + px(c.padding[2]) + c.border_width[0] + c.border_width[2];
            float got = row->GetBox().GetSize(Rml::BoxArea::Border).y;
            if (got > want + 1.5f) out.push_back(place_name(row) + " is " + dp(got) + " tall, its class " + dp(want));
        }

        for (Block& b : blocks) {
            for (auto& l : b.lines) std::sort(l.begin(), l.end(), [](const Piece& x, const Piece& y) { return x.left < y.left; });
            std::sort(b.lines.begin(), b.lines.end(),
                      [](const std::vector<Piece>& x, const std::vector<Piece>& y) { return x.front().base < y.front().base; });
            auto wrapped = [](const std::vector<Piece>& l) {
                Start s = l.front().line->start;
                return s == Start::Space || s == Start::Other;
            };
            if (Element* row = row_of(b.el)) {
                for (const auto& l : b.lines)
                    if (wrapped(l)) {
                        out.push_back(quoted(menu_markup::snippet(line_text(b.lines.front()), 40)) + " wraps in " + place_name(row));
                        break;
                    }
            }
            for (size_t i = 1; i < b.lines.size(); ++i) {
                if (b.lines[i].front().line->start != Start::Other) continue;
                std::string above = line_text(b.lines[i - 1]), here = line_text(b.lines[i]);
                std::vector<uint32_t> a = codepoints(above), h = codepoints(here);
                if (a.empty() || h.empty()) continue;
                if (letter(a.back()) && letter(h.front()) && !ideographic(a.back()) && !ideographic(h.front()))
                    out.push_back(quoted(tail(above, 20)) + " / " + quoted(menu_markup::snippet(here, 20)) + " cuts a word");
            }
            // Alone, where a word of the line before could have come down:
            // a two-word label set one word a line is not a widow.
            if (b.lines.size() > 1 && wrapped(b.lines.back()) && lone_word(b.lines.back()) &&
                !lone_word(b.lines[b.lines.size() - 2]))
                out.push_back(quoted(line_text(b.lines.back())) + " stands alone on the last line of " +
                              quoted(menu_markup::snippet(line_text(b.lines.front()), 40)));
            // Past the window's top or bottom, where no clipping box hides it.
            for (const auto& l : b.lines)
                for (const Piece& p : l) {
                    float top = p.top, bottom = p.base;
                    bool hidden = false, listed = false;
                    for (Element* a = p.text->GetParentNode(); a && !hidden; a = a->GetParentNode()) {
                        if (scroller(a)) listed = true;
                        if (!clips(a)) continue;
                        Rml::Vector2f o = a->GetAbsoluteOffset(Rml::BoxArea::Padding);
                        Rml::Vector2f s = a->GetBox().GetSize(Rml::BoxArea::Padding);
                        top = std::max(top, o.y);
                        bottom = std::min(bottom, o.y + s.y);
                        hidden = bottom <= top;
                    }
                    if (hidden || listed) continue;
                    if (bottom > H + 1) out.push_back(quoted(menu_markup::snippet(p.line->text, 40)) + " past the window's bottom");
                    else if (top < -1) out.push_back(quoted(menu_markup::snippet(p.line->text, 40)) + " past the window's top");
                }
        }

        // Scrolled lists show that more lies above or below: a line on that
        // edge of the list, or a shown mark of the classes "more" and "up" or
        // "down" beside it.
        for (Element* list : lists) {
            float top = list->GetScrollTop(), client = list->GetClientHeight(), full = list->GetScrollHeight();
            if (full <= client + 1.5f) continue;
            Element* around = list->GetParentNode() ? list->GetParentNode() : list;
            auto shows = [&](const char* side, int edge) {
                const Rml::ComputedValues& c = list->GetComputedValues();
                if (c.border_width[size_t(edge)] >= 0.5f && c.border_color[size_t(edge)].alpha > 0) return true;
                bool seen = false;
                walk(around, [&](Element* e) {
                    if (e->IsClassSet("more") && e->IsClassSet(side) && e->GetBox().GetSize(Rml::BoxArea::Border).y > 0) seen = true;
                });
                return seen;
            };
            if (top > 0.5f && !shows("up", 0)) out.push_back(place_name(list) + " hides rows above and shows no sign of them");
            if (client + top < full - 0.5f && !shows("down", 2))
                out.push_back(place_name(list) + " hides rows below and shows no sign of them");
        }
    }
    return out;
}
