// Layout self-checks: measure the documents as they are laid out now and
// report texts that run out of their boxes or the window, overlap, start
// with a space or fall out of line, and how a page of rows fails to fit.
// Nothing here changes the documents.
#include "ui/menu/rml_state.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>

namespace {

using Rml::Element;
using Rml::ElementText;
using menu_detail::clips;
using menu_detail::place_name;
using menu_detail::quoted;
using menu_detail::walk;

// Edges in the context's pixels. A cut of two rectangles that don't meet leaves r below l or b
// below t, which empty() reports. Further cuts only raise l and t and lower r and b, so an empty
// rectangle stays empty and a chain of cuts needs no early exit.
struct Rect {
    float l, t, r, b;
    bool empty() const { return r <= l || b <= t; }
    Rect cut(const Rect& o) const { return {std::max(l, o.l), std::max(t, o.t), std::min(r, o.r), std::min(b, o.b)}; }
};

Rect border_box(Element* e) {
    Rml::Vector2f p = e->GetAbsoluteOffset(Rml::BoxArea::Border);
    Rml::Vector2f s = e->GetBox().GetSize(Rml::BoxArea::Border);
    return {p.x, p.y, p.x + s.x, p.y + s.y};
}

// The area inside the border. The clip in clashes() cuts to this one rather than to the border
// box, so a clipping element's own border doesn't count as room for its contents.
Rect padding_box(Element* e) {
    Rml::Vector2f p = e->GetAbsoluteOffset(Rml::BoxArea::Padding);
    Rml::Vector2f s = e->GetBox().GetSize(Rml::BoxArea::Padding);
    return {p.x, p.y, p.x + s.x, p.y + s.y};
}

// True for an empty string too, since there is nothing to find.
bool blank(const std::string& s) { return s.find_first_not_of(" \t\n") == std::string::npos; }


// A document's elements: the body itself only holds them (the overlay's body
// is hidden so that it takes no clicks; its cards show themselves).
void walk_doc(Rml::ElementDocument* doc, const std::function<void(Element*)>& fn) {
    for (int i = 0; i < doc->GetNumChildren(); ++i) walk(doc->GetChild(i), fn);
}

bool inline_box(Element* e) { return e->GetComputedValues().display() == Rml::Style::Display::Inline; }

// Whole dp for the reports: 45 pixels at a ratio of 1.5 give 30. A ratio of zero or less counts as
// 1, so the division is always defined.
long dp(float px, float ratio) { return std::lround(px / (ratio > 0 ? ratio : 1)); }

} // namespace

namespace {

// Only the page depends on `open`. The overlay is checked whenever it is shown, so overflow() and
// clashes() still have work to do while the menu is closed.
std::vector<Rml::ElementDocument*> checked_docs(Rml::ElementDocument* page, bool open, Rml::ElementDocument* overlay) {
    std::vector<Rml::ElementDocument*> out;
    if (open && page && page->IsShown()) out.push_back(page);
    if (overlay && overlay->IsShown()) out.push_back(overlay);
    return out;
}

} // namespace

// The document a page is shown in: the screen for a custom page, else the menu.
Rml::ElementDocument* game_menu::page_doc() const {
    // The && terms together form the condition of the ?:, so an empty stack, or a custom page
    // without a screen document, falls back to the menu's document.
    return !pages.empty() && pages.back().custom() && rml->screen_doc ? rml->screen_doc : rml->menu_doc;
}

std::vector<std::string> game_menu::overflow() {
    std::vector<std::string> out;
    if (!rml->context) return out;
    // Brings styles and layout up to date first; otherwise the offsets and lines read below could
    // belong to the state before the latest change.
    rml->context->Update();
    float W = float(rml->context->GetDimensions().x);
    for (Rml::ElementDocument* doc : checked_docs(page_doc(), is_open, rml->overlay_doc)) {
        walk_doc(doc, [&](Element* e) {
            if (!e->IsText()) return;
            auto* text = static_cast<ElementText*>(e);
            Rml::Vector2f origin = e->GetAbsoluteOffset(Rml::BoxArea::Border);
            float lh = e->GetComputedValues().line_height();
            for (const ElementText::Line& line : text->GetLines()) {
                if (blank(line.text)) continue;
                float left = origin.x + line.position.x, right = left + float(line.width);
                // A line's position is on its baseline, so the top is estimated from the line
                // height: a baseline at 100 with a line height of 20 gives a top of 84.
                float base = origin.y + line.position.y, top = base - 0.8f * lh;
                std::string place;
                // The window comes first and only sideways, with a pixel of slack for rounding. A
                // line past it is reported once and its ancestors are not searched.
                if (left < -1 || right > W + 1) {
                    place = "the window";
                } else {
                    // Climbs from the text to the first ancestor it runs out of, so the report
                    // names the innermost box at fault. Inline ancestors and those without width
                    // are passed over, as they don't bound the text.
                    for (Element* a = e->GetParentNode(); a; a = a->GetParentNode()) {
                        if (inline_box(a)) continue;
                        Rect box = border_box(a);
                        if (box.r - box.l <= 0) continue;
                        // Contents may lie outside a scrolling box, so neither it nor anything
                        // above it is held against the line.
                        if (a->IsClassSet("scrolls")) break;
                        bool out_x = box.l - 1.5f > left || box.r + 1.5f < right;
                        // Height counts only where the element doesn't let its contents show
                        // outside. The "rows" element is left out because page_fit() reports its
                        // scrolling; its width is still tested.
                        bool out_y = a->GetComputedValues().overflow_y() != Rml::Style::Overflow::Visible && a->GetId() != "rows" &&
                                     (box.t - 1.5f > top || base > box.b + 1.5f);
                        if (out_x || out_y) {
                            place = place_name(a);
                            break;
                        }
                        // An absolute or fixed element is placed apart from the normal flow, so
                        // the boxes above it say nothing about its text. It has been tested itself
                        // by now, hence the break comes last.
                        Rml::Style::Position pos = a->GetComputedValues().position();
                        if (pos == Rml::Style::Position::Absolute || pos == Rml::Style::Position::Fixed) break;
                    }
                }
                if (!place.empty()) out.push_back(quoted(menu_markup::snippet(line.text, 60)) + " past " + place);
            }
        });
    }
    return out;
}

std::vector<std::string> game_menu::clashes() {
    std::vector<std::string> out;
    if (!rml->context) return out;
    rml->context->Update();
    Rml::Vector2i size = rml->context->GetDimensions();
    struct Text {
        Rect r;
        std::string snippet;
        Element* el;
    };
    struct Box {
        Rect r;
        Element* el;
    };
    std::vector<Text> texts;
    std::vector<Box> boxes_;
    // Cuts a rectangle to what all clipping ancestors leave visible. Text or boxes scrolled out of
    // view come back empty and are dropped, so they can't clash with what is drawn there instead.
    auto clip = [](Element* e, Rect r) {
        for (Element* a = e->GetParentNode(); a; a = a->GetParentNode())
            if (clips(a)) r = r.cut(padding_box(a));
        return r;
    };
    for (Rml::ElementDocument* doc : checked_docs(page_doc(), is_open, rml->overlay_doc)) {
        walk_doc(doc, [&](Element* e) {
            if (e->IsText()) {
                auto* text = static_cast<ElementText*>(e);
                Rml::Vector2f origin = e->GetAbsoluteOffset(Rml::BoxArea::Border);
                float lh = e->GetComputedValues().line_height();
                for (const ElementText::Line& line : text->GetLines()) {
                    if (blank(line.text) || line.width < 1) continue;
                    float left = origin.x + line.position.x, bottom = origin.y + line.position.y;
                    // Covers 0.7 of the line height above the baseline, less than the line's full
                    // height, so that closely set lines don't count as touching: a baseline at 100
                    // with a line height of 20 spans 86 to 100.
                    Rect r = clip(e, {left, bottom - 0.7f * lh, left + float(line.width), bottom});
                    if (!r.empty()) texts.push_back({r, std::string(menu_markup::snippet(line.text, 40)), e});
                }
                return;
            }
            const Rml::ComputedValues& c = e->GetComputedValues();
            // Only elements that paint something can cover a text; plain containers with neither
            // decorator nor background are ignored.
            if (!c.has_decorator() && c.background_color().alpha == 0) return;
            Rect b = border_box(e);
            float w = b.r - b.l, h = b.b - b.t;
            // Leaves out hairlines and backdrops. A backdrop must exceed 90% of the window both
            // ways, so a full-width bar of modest height is kept. The size is taken before
            // clipping.
            if (w <= 4 || h <= 4 || (w > 0.9f * float(size.x) && h > 0.9f * float(size.y))) return;
            b = clip(e, b);
            if (!b.empty()) boxes_.push_back({b, e});
        });
    }
    // Both shared sides must exceed 2 pixels. Rectangles that share a strip exactly 2 wide don't
    // count, nor do those that are merely side by side, where the difference is negative.
    auto overlap = [](const Rect& a, const Rect& b) {
        return std::min(a.r, b.r) - std::max(a.l, b.l) > 2 && std::min(a.b, b.b) - std::max(a.t, b.t) > 2;
    };
    // Each pair is compared once. Lines of the same element are skipped, since their spacing comes
    // from the line height.
    for (size_t i = 0; i < texts.size(); ++i)
        for (size_t j = i + 1; j < texts.size(); ++j)
            if (texts[i].el != texts[j].el && overlap(texts[i].r, texts[j].r))
                out.push_back(quoted(texts[j].snippet) + " over " + quoted(texts[i].snippet));
    for (const Box& b : boxes_)
        for (const Text& t : texts) {
            if (!overlap(b.r, t.r)) continue;
            // A box around the text is its background, not a clash.
            if (t.el == b.el || b.el->Contains(t.el)) continue;
            Element* parent = t.el->GetParentNode();
            // A box inside the text's own parent is laid out together with the text, so it isn't
            // reported either.
            if (parent && parent->Contains(b.el)) continue;
            out.push_back(place_name(b.el) + " over " + quoted(t.snippet));
        }
    return out;
}

namespace {

// The first text element with at least one line under `e`.
ElementText* first_text(Element* e) {
    // Text without lines is passed over and the search goes on, so a caller may use
    // GetLines().front() on any result that isn't null.
    if (e->IsText()) {
        auto* t = static_cast<ElementText*>(e);
        return t->GetLines().empty() ? nullptr : t;
    }
    for (int i = 0; i < e->GetNumChildren(); ++i)
        if (ElementText* t = first_text(e->GetChild(i))) return t;
    return nullptr;
}

} // namespace

std::vector<std::string> game_menu::misaligned() {
    std::vector<std::string> out;
    if (!rml->context || !is_open || pages.empty() || pages.back().custom()) return out;
    rml->context->Update();
    Element* rows = rml->menu("rows");
    if (!rows) return out;
    std::vector<std::pair<float, std::string>> plain;
    for (int i = 0; i < rows->GetNumChildren(); ++i) {
        Element* row = rows->GetChild(i);
        if (!row->IsVisible(false) || !row->IsClassSet("row")) continue;
        // A row without a "label" child is measured as a whole, by the first text found in it.
        Element* label = row;
        for (int k = 0; k < row->GetNumChildren(); ++k)
            if (row->GetChild(k)->IsClassSet("label")) {
                label = row->GetChild(k);
                break;
            }
        ElementText* text = first_text(label);
        if (!text) continue;
        const ElementText::Line& line = text->GetLines().front();
        std::string snip(menu_markup::snippet(line.text, 40));
        const std::string& s = line.text;
        // Tested before the special classes are looked at, so headings and the selected row are
        // covered too. The longer byte sequences are spaces that a plain " " would not match.
        if (s.starts_with(" ") || s.starts_with("\xE3\x80\x80") || s.starts_with("\xC2\xA0"))
            out.push_back(quoted(snip) + " starts with a space");
        bool special = false;
        // Rows of these classes are kept out of the comparison of left edges, so their own indents
        // or sizes don't count as faults.
        for (const char* c : {"selected", "sub", "heading", "info", "error", "good", "big"}) special |= row->IsClassSet(c);
        if (!special) plain.push_back({text->GetAbsoluteOffset(Rml::BoxArea::Border).x + line.position.x, snip});
    }
    if (plain.size() > 1) {
        std::vector<float> xs;
        for (auto& p : plain) xs.push_back(p.first);
        std::sort(xs.begin(), xs.end());
        // The median, so that one stray row can't shift the reference: starts of 40, 40, 40 and 52
        // give 40 and only the last is reported, while their mean of 43 would fault all four. With
        // two rows the larger start is taken.
        float m = xs[xs.size() / 2];
        for (auto& [x, snip] : plain)
            if (std::fabs(x - m) > 1)
                out.push_back(quoted(snip) + " starts at " + std::to_string(std::lround(x)) + ", the rows at " + std::to_string(std::lround(m)));
    }
    return out;
}

// Returns the first problem found, in the order rows, help, panel; later ones stay unmeasured
// until it is gone. An empty string means that nothing was found or that there was no menu page to
// measure.
std::string game_menu::page_fit() {
    if (!rml->context || !is_open || pages.empty() || pages.back().custom()) return {};
    rml->context->Update();
    Element* rows = rml->menu("rows");
    Element* ver = rml->menu("ver");
    if (!rows || !ver) return {};
    float r = dp_ratio();
    auto d = [&](float px) { return std::to_string(dp(px, r)) + "dp"; };
    if (rows->GetScrollHeight() > rows->GetClientHeight() + 1.5f)
        return "the rows need " + d(rows->GetScrollHeight()) + ", " + d(rows->GetClientHeight()) + " shown: they scroll";
    if (Element* note = rml->menu("note")) {
        float cw = note->GetClientWidth();
        if (note->GetScrollWidth() > cw + 1.5f) return "the help is " + d(note->GetScrollWidth()) + " wide, the panel " + d(cw);
        // The scroll width may not show every overlong line, so the lines are measured as well,
        // each from the start of its own text element.
        float longest = 0;
        std::function<void(Element*)> lines = [&](Element* e) {
            if (e->IsText())
                for (const ElementText::Line& l : static_cast<ElementText*>(e)->GetLines())
                    longest = std::max(longest, l.position.x + float(l.width));
            for (int i = 0; i < e->GetNumChildren(); ++i) lines(e->GetChild(i));
        };
        lines(note);
        if (longest > cw + 1.5f) return "the help's longest line is " + d(longest) + " wide, the panel " + d(cw);
        if (note->GetScrollHeight() > note->GetClientHeight() + 1.5f)
            return "the help needs " + d(note->GetScrollHeight()) + ", " + d(note->GetClientHeight()) + " shown: it's cut";
    }
    // The bottom of "ver" stands for the end of the panel. At a ratio of 1.5, an end at 1085 in a
    // window 1080 high is reported as 723dp past 720dp.
    Rect v = border_box(ver);
    float H = float(rml->context->GetDimensions().y);
    if (v.b > H + 1.5f) return "the panel ends at " + d(v.b) + ", past the window's " + d(H);
    return {};
}

std::string game_menu::class_text(const std::string& classes) {
    if (!rml->context || !is_open) return {};
    rml->context->Update();
    std::vector<std::string> wanted;
    std::istringstream in(classes);
    for (std::string c; in >> c;) wanted.push_back(c);
    // Without this, an empty list would match the document itself and all its text would be
    // returned.
    if (wanted.empty()) return {};
    Rml::ElementDocument* doc = page_doc();
    if (!doc) return {};
    // Depth first, parent before children: the first element carrying all the wanted classes wins,
    // whatever their order in the string.
    std::function<Element*(Element*)> find = [&](Element* e) -> Element* {
        bool all = true;
        for (const std::string& c : wanted) all = all && e->IsClassSet(c);
        if (all) return e;
        for (int i = 0; i < e->GetNumChildren(); ++i)
            if (Element* f = find(e->GetChild(i))) return f;
        return nullptr;
    };
    Element* found = find(doc);
    if (!found) return {};
    std::string out;
    // Joins the texts with nothing between them, so neighbours "On" and "Off" read "OnOff".
    std::function<void(Element*)> gather = [&](Element* e) {
        if (e->IsText()) out += static_cast<ElementText*>(e)->GetText();
        for (int i = 0; i < e->GetNumChildren(); ++i) gather(e->GetChild(i));
    };
    gather(found);
    return out;
}

// Looks up the id "r" plus the index, such as "r3". A row that is missing, or hidden itself or
// through an ancestor, gives false and leaves `out` untouched.
bool game_menu::row_box(int index, box& out) {
    if (!rml->context || !is_open) return false;
    rml->context->Update();
    Rml::ElementDocument* doc = page_doc();
    Element* e = doc ? doc->GetElementById("r" + std::to_string(index)) : nullptr;
    if (!e || !e->IsVisible(true)) return false;
    Rect r = border_box(e);
    out = {r.l, r.t, r.r, r.b};
    return true;
}

// `cls` is one class name, unlike the list class_text() takes. The document element itself is not
// tested.
std::vector<game_menu::box> game_menu::boxes(const std::string& cls) {
    std::vector<box> out;
    if (!rml->context || !is_open) return out;
    rml->context->Update();
    Rml::ElementDocument* doc = page_doc();
    if (!doc) return out;
    walk_doc(doc, [&](Element* e) {
        if (!e->IsClassSet(cls)) return;
        Rect r = border_box(e);
        out.push_back({r.l, r.t, r.r, r.b});
    });
    return out;
}
