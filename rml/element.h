// The document tree: elements, text, documents and events.
#pragma once

#include "rml/style.h"
#include "rml/types.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Rml {

class Context;
class Element;
class ElementDocument;
class ElementText;
class EventListener;
namespace font { class FontSet; class FaceSize; }

using ElementList = std::vector<Element*>;

enum class BoxArea { Margin, Border, Padding, Content };
enum class BoxEdge { Top, Right, Bottom, Left };

// An element's laid-out box: the content size and the three edges around it.
class Box {
public:
    Vector2f GetSize(BoxArea area = BoxArea::Content) const;
    float GetEdge(BoxArea area, BoxEdge edge) const;
    // Offset of the given area's top-left corner from the border box's.
    Vector2f GetPosition(BoxArea area) const;

    Vector2f content;
    float padding[4] = {}, border[4] = {}, margin[4] = {};
};

class Event {
public:
    const String& GetType() const { return type; }
    Element* GetTargetElement() const { return target; }
    Element* GetCurrentElement() const { return current; }
    // Mouse position for mouse events.
    Vector2f GetMousePosition() const { return mouse; }
    void StopPropagation() { stopped = true; }
    bool IsPropagating() const { return !stopped; }

    String type;
    Element* target = nullptr;
    Element* current = nullptr;
    Vector2f mouse;
    bool stopped = false;
};

class EventListener {
public:
    virtual ~EventListener();
    virtual void ProcessEvent(Event& event) = 0;
    virtual void OnAttach(Element*) {}
    virtual void OnDetach(Element*) {}
};

// Engine state of an element that the layout, painting and hit testing keep.
struct ElementLayout {
    Element* parent = nullptr;     // the element `position` is relative to
    Vector2f position;             // border-box origin relative to parent's border box
    Box box;
    Vector2f scroll_size;          // scrollable overflow, padding box at least
    Vector2f scroll;               // current scroll offset
    bool laid_out = false;
    std::vector<Vector2f> fragment_pos, fragment_size; // inline boxes: one per line, relative to parent
};

class Element {
public:
    explicit Element(const String& tag);
    virtual ~Element();
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    const String& GetTagName() const { return tag; }
    const String& GetId() const { return id; }
    void SetId(const String& id);

    Element* GetParentNode() const { return parent; }
    int GetNumChildren() const { return int(children.size()); }
    Element* GetChild(int index) const;
    Element* GetFirstChild() const { return GetChild(0); }
    Element* GetLastChild() const { return GetChild(GetNumChildren() - 1); }
    Element* GetNextSibling() const;
    Element* AppendChild(std::unique_ptr<Element> child);
    // Takes the child out of the tree; it is destroyed now, or after the
    // event being dispatched when one is.
    void RemoveChild(Element* child);
    bool Contains(const Element* other) const;
    ElementDocument* GetOwnerDocument() const;
    Context* GetContext() const;

    // Replaces the children with the parsed markup. Malformed markup logs an
    // error and leaves the element empty.
    void SetInnerRML(const String& rml);
    String GetInnerRML() const;

    void SetClass(const String& name, bool activate);
    bool IsClassSet(const String& name) const;
    void SetClassNames(const String& names);
    String GetClassNames() const;
    const std::vector<String>& GetClassList() const { return classes; }
    bool IsPseudoClassSet(const String& name) const;

    void SetAttribute(const String& name, const String& value);
    String GetAttribute(const String& name, const String& default_value = String()) const;
    bool HasAttribute(const String& name) const;
    void RemoveAttribute(const String& name);

    // Inline style. False when the property or value is not understood.
    bool SetProperty(const String& name, const String& value);
    void RemoveProperty(const String& name);
    const ComputedValues& GetComputedValues();
    // Visible: displayed and visibility visible (and so are the ancestors, when asked).
    bool IsVisible(bool include_ancestors = false);

    Element* GetElementById(const String& id);
    void GetElementsByClassName(ElementList& out, const String& class_name);
    void GetElementsByTagName(ElementList& out, const String& tag);
    Element* QuerySelector(const String& selector);
    void QuerySelectorAll(ElementList& out, const String& selector);

    // Metrics from the current layout (the document is laid out first when needed).
    Vector2f GetAbsoluteOffset(BoxArea area = BoxArea::Content);
    float GetAbsoluteLeft() { return GetAbsoluteOffset(BoxArea::Border).x; }
    float GetAbsoluteTop() { return GetAbsoluteOffset(BoxArea::Border).y; }
    const Box& GetBox();
    Element* GetOffsetParent();
    float GetOffsetLeft();
    float GetOffsetTop();
    float GetOffsetWidth();
    float GetOffsetHeight();
    float GetClientLeft();
    float GetClientTop();
    float GetClientWidth();
    float GetClientHeight();
    float GetScrollLeft();
    float GetScrollTop();
    void SetScrollLeft(float value);
    void SetScrollTop(float value);
    float GetScrollWidth();
    float GetScrollHeight();

    void AddEventListener(const String& event, EventListener* listener, bool in_capture_phase = false);
    void RemoveEventListener(const String& event, EventListener* listener, bool in_capture_phase = false);
    // Sends an event from this element: capture phase, target, then bubbling.
    void DispatchEvent(const String& type, Vector2f mouse = {}, bool bubbles = true);

    // Engine internals below: the cascade, layout and painting use them.
    ComputedValues computed;
    PropertyDictionary inline_style;
    ElementLayout layout;
    bool hover = false;
    virtual bool IsText() const { return false; }
    void MarkDirty();      // structure changed: style, layout and drawing
    void MarkStyleDirty(); // style changed: layout follows only when boxes change
    Vector2f AbsoluteBorderOrigin(bool with_scroll);
    std::vector<std::unique_ptr<Element>>& Children() { return children; }

protected:
    friend class ElementDocument;
    friend class Context;
    void SetOwner(ElementDocument* doc);
    // Out of the tree: the context forgets it and it forgets its document.
    void Detach();
    void Orphan(Context* context);

    String tag, id;
    std::vector<String> classes;
    std::map<String, String> attributes;
    Element* parent = nullptr;
    ElementDocument* owner = nullptr;
    // Out of the tree while an event runs, it waits in this context's
    // graveyard: what a listener removes from it waits there too.
    Context* buried_in = nullptr;
    std::vector<std::unique_ptr<Element>> children;
    struct Listener { String event; EventListener* listener; bool capture; };
    std::vector<Listener> listeners;
};

// A run of text inside an element. Its lines are known after layout.
class ElementText : public Element {
public:
    explicit ElementText(const String& text);
    const String& GetText() const { return text; }
    void SetText(const String& text);
    bool IsText() const override { return true; }

    struct Line {
        // How the line box this piece stands on began: as the first of its
        // paragraph, after a forced break, wrapped at a space, or wrapped
        // where no space was (after a hyphen, between CJK characters).
        enum class Start : uint8_t { First, Forced, Space, Other };
        String text;
        Vector2f position; // x, and y at the baseline, relative to the border box
        int width = 0;
        Start start = Start::First;
    };
    const std::vector<Line>& GetLines();

    struct Glyph {
        font::FaceSize* face;
        uint32_t index;
        Vector2f position; // pen position at the baseline, relative to the border box
    };
    std::vector<Line> lines;
    std::vector<Glyph> glyphs;

private:
    String text;
};

enum class ModalFlag { None, Modal, Keep };
enum class FocusFlag { None, Document, Keep, Auto };
enum class ScrollFlag { None, Auto };

// A loaded document; the element itself is its <body>.
class ElementDocument : public Element {
public:
    ElementDocument(Context* context, std::shared_ptr<StyleSheet> sheet, const String& source);
    ~ElementDocument() override;

    void Show(ModalFlag modal = ModalFlag::None, FocusFlag focus = FocusFlag::Auto, ScrollFlag scroll = ScrollFlag::Auto);
    void Hide();
    void Close();
    void PullToFront();
    void PushToBack();
    bool IsShown() const { return shown; }
    // Brings style, layout and drawing data up to date now.
    void UpdateDocument();
    const String& GetTitle() const { return title; }
    void SetTitle(const String& t) { title = t; }
    const String& GetSourceURL() const { return source; }
    const StyleSheet& GetStyleSheet() const { return *sheet; }
    Context* GetDocumentContext() const { return context; }

    // Engine internals.
    bool style_dirty = true, layout_dirty = true, paint_dirty = true;
    uint64_t font_generation = 0;
    Vector2i laid_out_size{-1, -1};
    float laid_out_dp = -1;
    void RestyleIfNeeded();
    void LayoutIfNeeded();
    struct PaintData;
    std::unique_ptr<PaintData> paint;

private:
    Context* context;
    std::shared_ptr<StyleSheet> sheet;
    String source, title;
    bool shown = false;
};

} // namespace Rml
