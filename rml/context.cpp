/*
 * Keeps a stack of documents for one canvas and turns mouse input into hover, press and click
 * events on their elements. Shown documents are brought up to date before they are drawn or hit
 * tested. The hover chain and the pressed element are plain pointers, so elements report to
 * ElementGone before they go. While an event is being dispatched, removed elements wait in the
 * graveyard until the outermost dispatch ends.
 */
#include "rml/context.h"

#include "rml/engine.h"
#include "rml/interfaces.h"

#include <algorithm>

namespace Rml {

Context::Context(const String& n, Vector2i dims) : name(n), dimensions(dims) {}

Context::~Context() {
    // The documents are emptied in the body because their destructors call ElementGone, which
    // still needs hover_chain.
    graveyard.clear();
    hover_chain.clear();
    active = nullptr;
    while (!documents.empty()) documents.pop_back();
}

void Context::SetDimensions(Vector2i d) {
    if (d == dimensions) return;
    dimensions = d;
    for (auto& doc : documents) doc->layout_dirty = true;
}

void Context::SetDensityIndependentPixelRatio(float ratio) {
    // Written this way round so that NaN is refused along with zero and negative ratios.
    if (!(ratio > 0) || ratio == dp_ratio) return;
    dp_ratio = ratio;
    for (auto& doc : documents) doc->style_dirty = true;
}

ElementDocument* Context::GetDocument(int index) const {
    return index >= 0 && size_t(index) < documents.size() ? documents[size_t(index)].get() : nullptr;
}

void Context::MoveDocument(int index, bool to_front) {
    if (index < 0 || size_t(index) >= documents.size()) return;
    // With A, B, C, index 0 and to_front give B, C, A: A is then drawn last and hit first.
    auto doc = std::move(documents[size_t(index)]);
    documents.erase(documents.begin() + index);
    if (to_front) documents.push_back(std::move(doc));
    else documents.insert(documents.begin(), std::move(doc));
}

void Context::UnloadDocument(ElementDocument* document) {
    for (size_t i = 0; i < documents.size(); ++i) {
        if (documents[i].get() != document) continue;
        std::unique_ptr<Element> doc = std::move(documents[i]);
        documents.erase(documents.begin() + long(i));
        ElementGone(doc.get()); // no hover or press stays inside a closed document
        // A listener further up the stack may belong to this document, so it outlives the
        // dispatch; otherwise it is destroyed here.
        if (dispatch_depth > 0) Bury(std::move(doc));
        return;
    }
}

void Context::UnloadAllDocuments() {
    while (!documents.empty()) UnloadDocument(documents.back().get());
}

bool Context::Update() {
    for (auto& doc : documents)
        if (doc->IsShown()) doc->UpdateDocument();
    return true;
}

bool Context::Render() {
    for (auto& doc : documents) {
        if (!doc->IsShown()) continue;
        doc->UpdateDocument();
        detail::RenderDocument(*doc);
    }
    return true;
}

Element* Context::GetElementAtPoint(Vector2f point) {
    // Front to back, the reverse of drawing, so the topmost hit wins.
    for (size_t i = documents.size(); i-- > 0;) {
        ElementDocument& doc = *documents[i];
        if (!doc.IsShown()) continue;
        doc.UpdateDocument();
        if (Element* e = detail::HitTest(doc, point)) return e;
    }
    return nullptr;
}

void Context::UpdateHover(bool dispatch) {
    Element* target = mouse_in ? GetElementAtPoint(mouse) : nullptr;
    Element* old = GetHoverElement();
    std::vector<Element*> chain;
    for (Element* e = target; e; e = e->GetParentNode()) chain.push_back(e);
    // Only elements that leave or enter the chain are touched; a shared ancestor keeps its flag.
    for (Element* e : hover_chain)
        if (std::find(chain.begin(), chain.end(), e) == chain.end()) {
            e->hover = false;
            if (e->GetOwnerDocument() && e->GetOwnerDocument()->GetStyleSheet().HasHoverRules()) e->MarkStyleDirty();
        }
    for (Element* e : chain)
        if (!e->hover) {
            e->hover = true;
            if (e->GetOwnerDocument() && e->GetOwnerDocument()->GetStyleSheet().HasHoverRules()) e->MarkStyleDirty();
        }
    // Stored before the events go out, so that ElementGone can drop what a handler removes.
    hover_chain = std::move(chain);
    if (!dispatch || old == target) return;
    if (old) old->DispatchEvent("mouseout", mouse);
    // The handler of mouseout may have changed the markup.
    if (target && GetHoverElement() == target) target->DispatchEvent("mouseover", mouse);
}

// Listeners may remove any element: after an event only the hover chain
// (kept up to date as elements go) is trusted.
bool Context::OverNothing() const {
    Element* h = GetHoverElement();
    // A document's root has no parent, so the bare body counts as nothing.
    return !h || !h->GetParentNode();
}

bool Context::ProcessMouseMove(int x, int y, int) {
    mouse = {float(x), float(y)};
    mouse_in = true;
    UpdateHover(true);
    if (Element* t = GetHoverElement()) t->DispatchEvent("mousemove", mouse);
    return OverNothing();
}

bool Context::ProcessMouseButtonDown(int button_index, int) {
    Element* t = GetHoverElement();
    if (button_index == 0) active = t;
    if (t) t->DispatchEvent("mousedown", mouse);
    return OverNothing();
}

bool Context::ProcessMouseButtonUp(int button_index, int) {
    if (Element* t = GetHoverElement()) t->DispatchEvent("mouseup", mouse);
    if (button_index == 0) {
        // Asked again, since a mouseup listener may have removed the element.
        Element* t = GetHoverElement();
        if (t && t == active) t->DispatchEvent("click", mouse);
        active = nullptr;
    }
    return OverNothing();
}

void Context::ProcessMouseLeave() {
    mouse_in = false;
    UpdateHover(true);
}

void Context::ElementGone(Element* e) {
    if (active && e->Contains(active)) active = nullptr;
    auto it = std::find(hover_chain.begin(), hover_chain.end(), e);
    // For the chain span, div, body and e = div, span and div go and body becomes the hover
    // element.
    if (it != hover_chain.end()) hover_chain.erase(hover_chain.begin(), it + 1); // the chain's lower part went with it
}

void Context::Bury(std::unique_ptr<Element> e) { graveyard.push_back(std::move(e)); }

void Context::EndDispatch() {
    if (--dispatch_depth > 0) return;
    // Elements removed by listeners go now that no event refers to them.
    while (!graveyard.empty()) {
        // Taken out first: whatever is buried while these are destroyed lands in the member for
        // the next round.
        auto dead = std::move(graveyard);
        dead.clear();
    }
}

void Context::MarkAllDirty() {
    for (auto& doc : documents) doc->style_dirty = doc->layout_dirty = doc->paint_dirty = true;
}

} // namespace Rml
