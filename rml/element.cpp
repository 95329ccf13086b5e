/*
 * Implements the element tree with its markup, queries and events, and the documents at its roots.
 * Changes set dirty flags on the owning document, and getters that need a result run the pending
 * work first: style, then layout, with paint left to the document's update. Parents own their
 * children, and each element also points at its document, through which it reaches the context.
 * Subtrees that leave the tree are detached and, while an event is under way, parked with the
 * context so that code still on the stack keeps valid objects.
 */
#include "rml/element.h"

#include "rml/context.h"
#include "rml/engine.h"
#include "rml/interfaces.h"

#include <algorithm>
#include <cmath>

namespace Rml {

// Each area adds its edges to the one inside it. Edges run top, right, bottom, left, so 1 and 3
// widen and 0 and 2 heighten: content 100 wide with padding 5 and border 1 on both sides gives 110
// for padding and 112 for border.
Vector2f Box::GetSize(BoxArea area) const {
    Vector2f s = content;
    if (area == BoxArea::Content) return s;
    s.x += padding[1] + padding[3];
    s.y += padding[0] + padding[2];
    if (area == BoxArea::Padding) return s;
    s.x += border[1] + border[3];
    s.y += border[0] + border[2];
    if (area == BoxArea::Border) return s;
    s.x += margin[1] + margin[3];
    s.y += margin[0] + margin[2];
    return s;
}

float Box::GetEdge(BoxArea area, BoxEdge edge) const {
    int e = int(edge);
    switch (area) {
    case BoxArea::Margin: return margin[e];
    case BoxArea::Border: return border[e];
    case BoxArea::Padding: return padding[e];
    default: return 0;
    }
}

// Measured from the top left corner of the border box, so the margin area starts at negative
// coordinates. A left border of 2 and left padding of 5 put the content at x 7.
Vector2f Box::GetPosition(BoxArea area) const {
    switch (area) {
    case BoxArea::Margin: return {-margin[3], -margin[0]};
    case BoxArea::Border: return {0, 0};
    case BoxArea::Padding: return {border[3], border[0]};
    default: return {border[3] + padding[3], border[0] + padding[0]};
    }
}

EventListener::~EventListener() = default;

Element::Element(const String& t) : tag(t) {}

Element::~Element() {
    // The context must forget this element before it goes. A buried element has no owner and was
    // already reported in Detach.
    if (owner)
        if (Context* c = owner->GetDocumentContext()) c->ElementGone(this);
    for (auto& l : listeners) l.listener->OnDetach(this);
    listeners.clear();
    children.clear();
}

void Element::SetId(const String& new_id) {
    // The id is kept twice: the field serves GetElementById, the map serves GetAttribute.
    // SetAttribute comes through here so that both agree.
    id = new_id;
    attributes["id"] = new_id;
    MarkStyleDirty();
}

Element* Element::GetChild(int index) const {
    return index >= 0 && size_t(index) < children.size() ? children[size_t(index)].get() : nullptr;
}

Element* Element::GetNextSibling() const {
    if (!parent) return nullptr;
    auto& sib = parent->children;
    for (size_t i = 0; i + 1 < sib.size(); ++i)
        if (sib[i].get() == this) return sib[i + 1].get();
    return nullptr;
}

void Element::SetOwner(ElementDocument* doc) {
    owner = doc;
    // An element put back into a tree finds its context through the document again.
    buried_in = nullptr;
    for (auto& c : children) c->SetOwner(doc);
}

Element* Element::AppendChild(std::unique_ptr<Element> child) {
    child->parent = this;
    // The whole subtree takes this element's document, or none if it has none.
    child->SetOwner(owner);
    children.push_back(std::move(child));
    MarkDirty();
    return children.back().get();
}

void Element::RemoveChild(Element* child) {
    for (size_t i = 0; i < children.size(); ++i) {
        if (children[i].get() != child) continue;
        std::unique_ptr<Element> out = std::move(children[i]);
        children.erase(children.begin() + long(i));
        MarkDirty();
        Context* c = GetContext();
        out->Detach();
        // During a dispatch the subtree lives on until the outermost event ends; otherwise it is
        // destroyed on return. A pointer that is no child of this element changes nothing.
        if (c && c->dispatch_depth > 0) c->Bury(std::move(out));
        return;
    }
}

void Element::Detach() {
    // Read first, because the context is reached through owner, which Orphan clears.
    Context* c = GetContext();
    if (c) c->ElementGone(this);
    parent = nullptr;
    // A buried subtree may outlive its document (a listener can close the
    // document and then replace markup inside it): nothing in it may still
    // point there when it is destroyed, whatever the order.
    Orphan(c);
}

void Element::Orphan(Context* c) {
    owner = nullptr;
    // Lets GetContext still answer for a removed element, so an event sent to it by a running
    // listener is counted in the dispatch depth.
    buried_in = c;
    for (auto& child : children) child->Orphan(c);
}

// An element contains itself; null gives false.
bool Element::Contains(const Element* other) const {
    for (const Element* e = other; e; e = e->parent)
        if (e == this) return true;
    return false;
}

ElementDocument* Element::GetOwnerDocument() const { return owner; }

Context* Element::GetContext() const { return owner ? owner->GetDocumentContext() : buried_in; }

void Element::MarkDirty() {
    if (owner) owner->style_dirty = owner->layout_dirty = owner->paint_dirty = true;
}

void Element::MarkStyleDirty() {
    // Layout isn't marked: RestyleIfNeeded compares old and new values and marks it when they
    // would lay out differently.
    if (owner) owner->style_dirty = owner->paint_dirty = true;
}

void Element::SetInnerRML(const String& rml) {
    Context* c = GetContext();
    while (!children.empty()) {
        std::unique_ptr<Element> out = std::move(children.back());
        children.pop_back();
        // Each old child is detached by itself, so hover and press leave it before it is buried or
        // destroyed.
        out->Detach();
        if (c && c->dispatch_depth > 0) c->Bury(std::move(out));
    }
    MarkDirty();
    std::string error;
    if (!detail::ParseFragment(rml, *this, error)) {
        // Children added before the error are dropped too, so the element ends up empty rather
        // than half built.
        children.clear();
        Log::Message(Log::LT_ERROR, "markup of <%s id=\"%s\">: %s", tag.c_str(), id.c_str(), error.c_str());
    }
}

namespace {
// Quotes need escaping just in attributes, which write_rml wraps in double quotes.
void escape_into(std::string& out, const std::string& s, bool attr) {
    for (char ch : s) {
        if (ch == '<') out += "&lt;";
        else if (ch == '>') out += "&gt;";
        else if (ch == '&') out += "&amp;";
        else if (attr && ch == '"') out += "&quot;";
        else out += ch;
    }
}
void write_rml(std::string& out, const Element& e) {
    if (e.IsText()) {
        escape_into(out, static_cast<const ElementText&>(e).GetText(), false);
        return;
    }
    out += '<';
    out += e.GetTagName();
    // Other attributes and listeners are not written, so they are lost when the result is fed back
    // to SetInnerRML. Properties set through SetProperty are missing as well, since they don't
    // change the style attribute.
    for (const char* a : {"id", "class", "style"}) {
        std::string v = e.GetAttribute(a);
        if (v.empty()) continue;
        out += ' ';
        out += a;
        out += "=\"";
        escape_into(out, v, true);
        out += '"';
    }
    out += '>';
    for (int i = 0; i < e.GetNumChildren(); ++i) write_rml(out, *e.GetChild(i));
    out += "</" + e.GetTagName() + ">";
}
} // namespace

String Element::GetInnerRML() const {
    std::string out;
    for (auto& c : children) write_rml(out, *c);
    return out;
}

void Element::SetClass(const String& name, bool activate) {
    auto it = std::find(classes.begin(), classes.end(), name);
    // Already in the wanted state: returning here also spares a restyle.
    if (activate == (it != classes.end())) return;
    if (activate) classes.push_back(name);
    else classes.erase(it);
    MarkStyleDirty();
}

bool Element::IsClassSet(const String& name) const { return std::find(classes.begin(), classes.end(), name) != classes.end(); }

// Replaces the list, splitting at white space and dropping repeats: "a  b a" leaves a and b.
void Element::SetClassNames(const String& names) {
    classes.clear();
    size_t i = 0;
    while (i < names.size()) {
        while (i < names.size() && std::isspace((unsigned char)names[i])) ++i;
        size_t j = i;
        while (j < names.size() && !std::isspace((unsigned char)names[j])) ++j;
        if (j > i) {
            String c = names.substr(i, j - i);
            if (!IsClassSet(c)) classes.push_back(c);
        }
        i = j;
    }
    MarkStyleDirty();
}

String Element::GetClassNames() const {
    String out;
    for (const String& c : classes) {
        if (!out.empty()) out += ' ';
        out += c;
    }
    return out;
}

bool Element::IsPseudoClassSet(const String& name) const { return name == "hover" && hover; }

void Element::SetAttribute(const String& name, const String& value) {
    if (name == "class") { SetClassNames(value); return; }
    if (name == "id") { SetId(value); return; }
    attributes[name] = value;
    if (name == "style") {
        // The attribute replaces the whole inline style, including what SetProperty put there.
        inline_style = PropertyDictionary{};
        std::string base;
        // Keeps the directory with its slash: ui/a.rml gives ui/. Without a slash, npos + 1 wraps
        // to 0 and the base is empty.
        if (owner) base = owner->GetSourceURL().substr(0, owner->GetSourceURL().find_last_of('/') + 1);
        ParseDeclarations(value, inline_style, "style of <" + tag + ">", base);
        MarkStyleDirty();
        return;
    }
    MarkDirty();
}

String Element::GetAttribute(const String& name, const String& default_value) const {
    // Classes live in their own list and not in the map; an empty list counts as a missing
    // attribute.
    if (name == "class") return classes.empty() ? default_value : GetClassNames();
    auto it = attributes.find(name);
    return it == attributes.end() ? default_value : it->second;
}

bool Element::HasAttribute(const String& name) const {
    return name == "class" ? !classes.empty() : attributes.count(name) != 0;
}

void Element::RemoveAttribute(const String& name) {
    if (name == "class") { SetClassNames(""); return; }
    if (attributes.erase(name)) {
        // The id and style have a second copy outside the map, which has to go with the attribute.
        if (name == "id") id.clear();
        if (name == "style") inline_style = PropertyDictionary{};
        MarkDirty();
    }
}

bool Element::SetProperty(const String& name, const String& value) {
    std::string error;
    // Parsed straight into the inline style, which restyle applies after the sheet's rules.
    if (!ParseDeclaration(name, value, inline_style, &error)) {
        Log::Message(Log::LT_WARNING, "<%s id=\"%s\">: %s", tag.c_str(), id.c_str(), error.c_str());
        return false;
    }
    MarkStyleDirty();
    return true;
}

void Element::RemoveProperty(const String& name) {
    // Receives the probe's values just to learn which property ids the name covers; the values
    // themselves are not used.
    PropertyDictionary parsed;
    // A shorthand removes every property it names; any valid value tells which.
    static const char* probes[] = {"0", "auto", "none", "visible", "block", "normal", "#000", "sans", "baseline", "left",
                                   "static", "row", "nowrap", "flex-start", "0 0", "image(x.png)", "wrap", "clip"};
    for (const char* v : probes)
        if (ParseDeclaration(name, v, parsed)) break;
    bool changed = false;
    for (auto& [pid, p] : parsed.items) changed |= inline_style.Remove(pid);
    if (changed) MarkStyleDirty();
}

const ComputedValues& Element::GetComputedValues() {
    // The result refers to the element's own record, so a later restyle changes what the caller
    // sees.
    if (owner) owner->RestyleIfNeeded();
    return computed;
}

bool Element::IsVisible(bool include_ancestors) {
    // One call restyles the whole document, so the ancestors' values can be read directly below.
    // With ancestors included the walk reaches the body, which restyle hides while the document
    // isn't shown.
    GetComputedValues();
    for (Element* e = this; e; e = include_ancestors ? e->parent : nullptr)
        if (e->computed.display_ == Style::Display::None || e->computed.visibility_ != Style::Visibility::Visible) return false;
    return true;
}

namespace {
// Visits the descendants in document order, a parent before its children, without e itself. The
// callback must not change the tree, as the walk goes by child index.
template <class F> void walk(Element* e, F&& f) {
    for (int i = 0; i < e->GetNumChildren(); ++i) {
        Element* c = e->GetChild(i);
        f(c);
        walk(c, f);
    }
}
} // namespace

Element* Element::GetElementById(const String& want) {
    if (want.empty()) return nullptr;
    Element* found = nullptr;
    walk(this, [&](Element* c) {
        // The walk can't be stopped early, so the first match is kept and later ones are passed
        // over.
        if (!found && c->id == want) found = c;
    });
    return found;
}

void Element::GetElementsByClassName(ElementList& out, const String& class_name) {
    out.clear();
    walk(this, [&](Element* c) {
        if (c->IsClassSet(class_name)) out.push_back(c);
    });
}

void Element::GetElementsByTagName(ElementList& out, const String& t) {
    out.clear();
    walk(this, [&](Element* c) {
        if (c->tag == t) out.push_back(c);
    });
}

Element* Element::QuerySelector(const String& selector) {
    ElementList all;
    QuerySelectorAll(all, selector);
    return all.empty() ? nullptr : all[0];
}

void Element::QuerySelectorAll(ElementList& out, const String& selector) {
    out.clear();
    std::vector<Selector> sels;
    size_t i = 0;
    // Cuts the list at commas: "a,b" gives pieces at 0 and 2, then i becomes 4 and the loop ends.
    // The <= lets an empty piece after a last comma reach ParseSelector too.
    while (i <= selector.size()) {
        size_t j = selector.find(',', i);
        if (j == String::npos) j = selector.size();
        Selector s;
        std::string error;
        if (!ParseSelector(std::string_view(selector).substr(i, j - i), s, &error)) {
            Log::Message(Log::LT_WARNING, "query: %s", error.c_str());
            // One bad selector fails the whole query, and out stays empty.
            return;
        }
        sels.push_back(std::move(s));
        i = j + 1;
    }
    walk(this, [&](Element* c) {
        if (c->IsText()) return;
        // Stops at the first selector that matches, so an element is listed once even if several
        // fit.
        for (const Selector& s : sels)
            if (s.Matches(*c)) { out.push_back(c); return; }
    });
}

// Climbs layout.parent rather than the tree's parent. An element at y 30 in a box at y 100
// scrolled by 20 comes out at 110 with scrolling and 130 without. Its own scroll isn't counted, as
// that moves its contents and not its box.
Vector2f Element::AbsoluteBorderOrigin(bool with_scroll) {
    Vector2f p = layout.position;
    for (Element* a = layout.parent; a; a = a->layout.parent) {
        p = p + a->layout.position;
        if (with_scroll) p = p - a->layout.scroll;
    }
    return p;
}

namespace {
void ensure_layout(Element* e) {
    if (ElementDocument* d = e->GetOwnerDocument()) d->LayoutIfNeeded();
}
} // namespace

Vector2f Element::GetAbsoluteOffset(BoxArea area) {
    ensure_layout(this);
    return AbsoluteBorderOrigin(true) + layout.box.GetPosition(area);
}

const Box& Element::GetBox() {
    ensure_layout(this);
    return layout.box;
}

// Gives the nearest positioned ancestor or, when there is none, the root; the root itself has no
// offset parent.
Element* Element::GetOffsetParent() {
    GetComputedValues();
    for (Element* a = parent; a; a = a->parent)
        if (a->computed.position_ != Style::Position::Static || !a->parent) return a;
    return nullptr;
}

float Element::GetOffsetLeft() {
    ensure_layout(this);
    Element* op = GetOffsetParent();
    if (!op) return layout.position.x;
    // Counted from the inner side of the parent's left border and without scrolling: x 60 in a
    // parent at 40 with a border of 2 gives 18.
    return AbsoluteBorderOrigin(false).x - op->AbsoluteBorderOrigin(false).x - op->layout.box.border[3];
}

float Element::GetOffsetTop() {
    ensure_layout(this);
    Element* op = GetOffsetParent();
    if (!op) return layout.position.y;
    return AbsoluteBorderOrigin(false).y - op->AbsoluteBorderOrigin(false).y - op->layout.box.border[0];
}

float Element::GetOffsetWidth() { return GetBox().GetSize(BoxArea::Border).x; }
float Element::GetOffsetHeight() { return GetBox().GetSize(BoxArea::Border).y; }
float Element::GetClientLeft() { return GetBox().border[3]; }
float Element::GetClientTop() { return GetBox().border[0]; }
float Element::GetClientWidth() { return GetBox().GetSize(BoxArea::Padding).x; }
float Element::GetClientHeight() { return GetBox().GetSize(BoxArea::Padding).y; }

float Element::GetScrollLeft() {
    ensure_layout(this);
    return layout.scroll.x;
}

float Element::GetScrollTop() {
    ensure_layout(this);
    return layout.scroll.y;
}

void Element::SetScrollLeft(float value) {
    ensure_layout(this);
    // The range is what sticks out of the padding box: content 500 wide in a box of 200 can scroll
    // from 0 to 300.
    float max = std::max(0.0f, layout.scroll_size.x - layout.box.GetSize(BoxArea::Padding).x);
    // NaN and infinities go to 0, since clamp can't order a NaN.
    float v = std::isfinite(value) ? std::clamp(value, 0.0f, max) : 0.0f;
    if (v == layout.scroll.x) return;
    layout.scroll.x = v;
    // Scrolling needs no new layout: positions stay as they were, and the scroll is subtracted
    // when an absolute offset is asked for.
    if (owner) owner->paint_dirty = true;
}

void Element::SetScrollTop(float value) {
    ensure_layout(this);
    // The lower bound of 0 keeps the range valid for clamp when the content is smaller than the
    // box.
    float max = std::max(0.0f, layout.scroll_size.y - layout.box.GetSize(BoxArea::Padding).y);
    float v = std::isfinite(value) ? std::clamp(value, 0.0f, max) : 0.0f;
    if (v == layout.scroll.y) return;
    layout.scroll.y = v;
    if (owner) owner->paint_dirty = true;
}

float Element::GetScrollWidth() {
    ensure_layout(this);
    return layout.scroll_size.x;
}

float Element::GetScrollHeight() {
    ensure_layout(this);
    return layout.scroll_size.y;
}

void Element::AddEventListener(const String& event, EventListener* listener, bool in_capture_phase) {
    if (!listener) return;
    // The listener isn't owned and must live until OnDetach, which comes on removal or when the
    // element is destroyed. Adding it twice makes it run twice.
    listeners.push_back({event, listener, in_capture_phase});
    listener->OnAttach(this);
}

void Element::RemoveEventListener(const String& event, EventListener* listener, bool in_capture_phase) {
    for (size_t i = 0; i < listeners.size(); ++i) {
        // Event, listener and phase must all match, and one call removes one registration.
        if (listeners[i].event == event && listeners[i].listener == listener && listeners[i].capture == in_capture_phase) {
            listeners.erase(listeners.begin() + long(i));
            listener->OnDetach(this);
            return;
        }
    }
}

void Element::DispatchEvent(const String& type, Vector2f mouse, bool bubbles) {
    Context* ctx = GetContext();
    // While the depth is above 0, elements removed through the tree's methods are buried instead
    // of destroyed, so the pointers in path stay valid.
    if (ctx) ++ctx->dispatch_depth;
    std::vector<Element*> path;
    // The path is fixed before the first listener runs, so changes to the tree don't alter who
    // gets the event.
    for (Element* e = this; e; e = e->parent) path.push_back(e);
    Event ev;
    ev.type = type;
    ev.target = this;
    ev.mouse = mouse;
    auto call = [&](Element* e, bool capture_phase, bool target_phase) {
        ev.current = e;
        // Copied first, because a handler may add or remove listeners and upset a loop over the
        // list itself. At the target, capturing and bubbling listeners both run, in the order they
        // were added.
        std::vector<EventListener*> todo;
        for (auto& l : e->listeners)
            if (l.event == type && (target_phase || l.capture == capture_phase)) todo.push_back(l.listener);
        for (EventListener* l : todo) {
            // A stop takes effect at once, even for the remaining listeners of the same element.
            if (ev.stopped) break;
            l->ProcessEvent(ev);
        }
    };
    // For the path span, div, body the order is body and div capturing, then span, then div and
    // body bubbling. The count ends at 1 because path[0] is the target.
    for (size_t i = path.size(); i-- > 1 && !ev.stopped;) call(path[i], true, false);
    if (!ev.stopped) call(this, false, true);
    for (size_t i = 1; bubbles && i < path.size() && !ev.stopped; ++i) call(path[i], false, false);
    if (ctx) ctx->EndDispatch();
}

ElementText::ElementText(const String& t) : Element("#text"), text(t) {}

void ElementText::SetText(const String& t) {
    text = t;
    MarkDirty();
}

const std::vector<ElementText::Line>& ElementText::GetLines() {
    ensure_layout(this);
    return lines;
}

ElementDocument::ElementDocument(Context* ctx, std::shared_ptr<StyleSheet> s, const String& src)
    : Element("body"), context(ctx), sheet(std::move(s)), source(src) {
    // The body is its own owner, so that dirty marks and GetContext work on it as on its
    // descendants.
    owner = this;
}

ElementDocument::~ElementDocument() {
    // Children go first, while the document can still tell them its context.
    while (!children.empty()) children.pop_back();
    if (context) context->ElementGone(this);
    // Cleared so that the base destructor doesn't ask a document whose own part is already gone
    // for its context; ElementGone was called above instead.
    owner = nullptr;
    detail::ReleasePaint(*this);
}

// The three options are ignored. Showing works through the styles: the next restyle stops forcing
// the root to hidden, and since same_layout doesn't compare visibility, this alone causes no new
// layout.
void ElementDocument::Show(ModalFlag, FocusFlag, ScrollFlag) {
    if (shown) return;
    shown = true;
    MarkStyleDirty();
}

void ElementDocument::Hide() {
    if (!shown) return;
    shown = false;
    MarkStyleDirty();
}

void ElementDocument::Close() {
    // Outside an event this destroys the document at once, so nothing may touch it after the call.
    if (context) context->UnloadDocument(this);
}

void ElementDocument::PullToFront() {
    if (!context) return;
    for (int i = 0; i < context->GetNumDocuments(); ++i)
        if (context->GetDocument(i) == this) {
            // The list changes inside this call, so the search must end here.
            context->MoveDocument(i, true);
            return;
        }
}

void ElementDocument::PushToBack() {
    if (!context) return;
    for (int i = 0; i < context->GetNumDocuments(); ++i)
        if (context->GetDocument(i) == this) {
            context->MoveDocument(i, false);
            return;
        }
}

namespace {
// Whether two sets of values lay out the same (drawing may differ).
bool same_layout(const ComputedValues& a, const ComputedValues& b) {
    // The kind counts too: the same number in another unit is another length.
    auto len = [](const Length& x, const Length& y) { return x.kind == y.kind && x.value == y.value; };
    for (size_t i = 0; i < 4; ++i)
        if (!len(a.padding[i], b.padding[i]) || !len(a.margin[i], b.margin[i]) || !len(a.inset[i], b.inset[i]) ||
            a.border_width[i] != b.border_width[i])
            return false;
    // A property that affects layout has to be listed here, or changing it would restyle without a
    // new layout.
    return a.display_ == b.display_ && a.position_ == b.position_ && a.overflow_x_ == b.overflow_x_ && a.overflow_y_ == b.overflow_y_ &&
           len(a.width, b.width) && len(a.height, b.height) && len(a.min_width, b.min_width) && len(a.max_width, b.max_width) &&
           len(a.min_height, b.min_height) && len(a.max_height, b.max_height) && a.font_family_ == b.font_family_ &&
           a.font_size_ == b.font_size_ && a.font_weight_ == b.font_weight_ && a.font_style_ == b.font_style_ &&
           a.line_height_ == b.line_height_ && a.text_align_ == b.text_align_ && a.white_space_ == b.white_space_ && a.text_wrap_ == b.text_wrap_ && a.text_overflow_ == b.text_overflow_ &&
           a.vertical_align_ == b.vertical_align_ && a.flex_direction == b.flex_direction && a.flex_wrap == b.flex_wrap &&
           a.justify_content == b.justify_content && a.align_items == b.align_items && a.align_self == b.align_self &&
           a.flex_grow == b.flex_grow && a.flex_shrink == b.flex_shrink && len(a.flex_basis, b.flex_basis) && a.row_gap == b.row_gap &&
           a.column_gap == b.column_gap;
}

void restyle(Element& e, const ComputedValues* parent, const StyleSheet& sheet, float dp, std::vector<const StyleSheet::Rule*>& scratch,
             bool hidden_doc, bool& layout_changed) {
    // One slot for each property, where the last writer wins: the sheet's rules in the order
    // Candidates gives them, then the inline style.
    std::array<const Property*, kPropertyCount> declared{};
    if (!e.IsText()) {
        // The list is shared by the whole recursion, which works because it is used up before the
        // children are visited.
        sheet.Candidates(e, scratch);
        for (const StyleSheet::Rule* r : scratch)
            for (auto& [id, p] : r->properties->items) declared[size_t(id)] = &p;
        for (auto& [id, p] : e.inline_style.items) declared[size_t(id)] = &p;
    }
    ComputedValues v;
    ComputeValues(v, parent, declared, dp);
    // Text takes no declarations of its own and is laid out inline within its parent.
    if (e.IsText()) {
        v.display_ = Style::Display::Inline;
        v.position_ = Style::Position::Static;
    }
    // The root is a block whatever the sheet says, and a hidden document is hidden by visibility,
    // so it keeps a layout.
    if (!parent) {
        v.display_ = Style::Display::Block;
        if (hidden_doc) v.visibility_ = Style::Visibility::Hidden;
    }
    // One difference is enough to need a layout, so the comparison is skipped from then on.
    if (!layout_changed && !same_layout(v, e.computed)) layout_changed = true;
    e.computed = std::move(v);
    // The children read their parent's new values, so these are stored first. hidden_doc matters
    // for the root alone.
    for (int i = 0; i < e.GetNumChildren(); ++i) restyle(*e.GetChild(i), &e.computed, sheet, dp, scratch, false, layout_changed);
}
} // namespace

void ElementDocument::RestyleIfNeeded() {
    float dp = context ? context->GetDensityIndependentPixelRatio() : 1.0f;
    // The ratio belongs to the context, so a change is noticed by comparing it with the one last
    // used.
    if (dp != laid_out_dp) style_dirty = true;
    if (!style_dirty) return;
    std::vector<const StyleSheet::Rule*> scratch;
    bool layout_changed = false;
    restyle(*this, nullptr, *sheet, dp, scratch, !shown, layout_changed);
    laid_out_dp = dp;
    style_dirty = false;
    paint_dirty = true;
    if (layout_changed) layout_dirty = true;
}

void ElementDocument::LayoutIfNeeded() {
    // Styles come first, since restyling may itself ask for a layout.
    RestyleIfNeeded();
    if (!context) return;
    detail::Engine* eng = detail::GetEngine();
    uint64_t gen = eng ? eng->fonts.Generation() : 0;
    // Fonts and canvas size change outside the document, so they are compared with those of the
    // last layout.
    if (gen != font_generation || context->GetDimensions() != laid_out_size) layout_dirty = true;
    if (!layout_dirty) return;
    detail::LayoutDocument(*this, context->GetDimensions(), context->GetDensityIndependentPixelRatio());
    font_generation = gen;
    laid_out_size = context->GetDimensions();
    layout_dirty = false;
    paint_dirty = true;
}

void ElementDocument::UpdateDocument() {
    LayoutIfNeeded();
    // Painting comes last because layout may have marked it; an unchanged document keeps its
    // drawing data.
    if (paint_dirty && context) {
        detail::PaintDocument(*this);
        paint_dirty = false;
    }
}

} // namespace Rml
