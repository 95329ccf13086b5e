// Fitting texts the tables cannot size beforehand into their one line: a
// row's value (a pad's name, a long translation) and the crumb of titles.
// They are set a little smaller first; only what still does not fit is cut
// short with "…", and marked with the class "elided" so the self-checks can
// tell.
#include "ui/menu/rml_state.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using Rml::Element;
using Rml::ElementText;
using menu_detail::px;

const char* const kEllipsis = "\xE2\x80\xA6";

// The height of a row of one line: its class's least height and its padding.
float class_height(Element* row) {
    const Rml::ComputedValues& c = row->GetComputedValues();
    return px(c.min_height) + px(c.padding[0]) + px(c.padding[2]) + c.border_width[0] + c.border_width[2];
}

Element* child_with(Element* e, const char* cls) {
    for (int i = 0; i < e->GetNumChildren(); ++i)
        if (e->GetChild(i)->IsClassSet(cls)) return e->GetChild(i);
    return nullptr;
}

ElementText* text_in(Element* e) {
    if (!e) return nullptr;
    for (int i = 0; i < e->GetNumChildren(); ++i)
        if (e->GetChild(i)->IsText()) return static_cast<ElementText*>(e->GetChild(i));
    return nullptr;
}

// The byte offsets where the characters of `s` begin.
std::vector<size_t> starts(const std::string& s) {
    std::vector<size_t> out;
    for (size_t i = 0; i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) out.push_back(i);
    return out;
}

// The first `n` characters of `s`, without blanks at the end, and "…".
std::string cut_to(const std::string& s, const std::vector<size_t>& at, size_t n) {
    std::string out = s.substr(0, n < at.size() ? at[n] : s.size());
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out + kEllipsis;
}

// Cuts the text short, as little as `fits` allows; the span holding it gets
// the class "elided". False when even "…" alone does not fit.
bool elide(ElementText* text, Element* span, const std::function<bool()>& fits) {
    const std::string full = text->GetText();
    const std::vector<size_t> at = starts(full);
    size_t lo = 0, hi = at.size();  // the answer lies in [lo, hi)
    while (hi - lo > 1) {
        size_t mid = (lo + hi) / 2;
        text->SetText(cut_to(full, at, mid));
        if (fits())
            lo = mid;
        else
            hi = mid;
    }
    text->SetText(cut_to(full, at, lo));
    span->SetClass("elided", true);
    return fits();
}

} // namespace

void game_menu::fit_rows(Rml::Element* rows) {
    Rml::ElementDocument* doc = rml->menu_doc;
    doc->UpdateDocument();
    for (int i = 0; i < rows->GetNumChildren(); ++i) {
        Element* row = rows->GetChild(i);
        if (!row->IsClassSet("row") || row->GetId().empty()) continue;
        const float one_line = class_height(row) + 1.5f;
        Element* value = child_with(row, "value");
        Element* label = child_with(row, "label");
        // One line, and no word longer than its box (Korean keeps words whole).
        auto fits = [&] {
            doc->UpdateDocument();
            if (row->GetBox().GetSize(Rml::BoxArea::Border).y > one_line) return false;
            for (Element* span : {label, value}) {
                ElementText* t = text_in(span);
                if (!t) continue;
                float right = span->GetAbsoluteOffset(Rml::BoxArea::Border).x + span->GetBox().GetSize(Rml::BoxArea::Border).x;
                for (const ElementText::Line& l : t->GetLines())
                    if (t->GetAbsoluteOffset(Rml::BoxArea::Border).x + l.position.x + float(l.width) > right + 0.5f) return false;
            }
            return true;
        };
        if (fits()) continue;
        bool done = false;
        for (int size : {22, 20, 18, 16})
            if (value && !done) {
                value->SetProperty("font-size", std::to_string(size) + "dp");
                done = fits();
            }
        for (int size : {22, 20, 18})
            if (label && !done) {
                label->SetProperty("font-size", std::to_string(size) + "dp");
                done = fits();
            }
        if (!done && value)
            if (ElementText* t = text_in(value)) done = elide(t, value, fits);
        if (!done && label)
            if (ElementText* t = text_in(label)) elide(t, label, fits);
    }
}

void game_menu::fit_crumb(Rml::Element* crumb) {
    crumb->RemoveProperty("font-size");
    crumb->SetClass("elided", false);
    ElementText* text = text_in(crumb);
    if (!text) return;
    Rml::ElementDocument* doc = rml->menu_doc;
    auto fits = [&] {
        doc->UpdateDocument();
        float width = 0;
        for (const ElementText::Line& l : text->GetLines()) width = std::max(width, l.position.x + float(l.width));
        return width <= crumb->GetClientWidth() + 0.5f;
    };
    if (fits()) return;
    for (int size : {17, 16, 15, 14}) {
        crumb->SetProperty("font-size", std::to_string(size) + "dp");
        if (fits()) return;
    }
    // The titles nearest the top page matter most: the first ones give way
    // to "…" one by one, then the last is cut short.
    const std::string sep = "  /  ";
    std::vector<std::string> titles;
    for (size_t i = 1; i < pages.size(); ++i) titles.push_back(pages[i].title);
    for (size_t drop = 1; drop < titles.size(); ++drop) {
        std::string t = kEllipsis;
        for (size_t k = drop; k < titles.size(); ++k) t += sep + titles[k];
        text->SetText(t);
        crumb->SetClass("elided", true);
        if (fits()) return;
    }
    elide(text, crumb, fits);
}
