// A context: a set of documents sharing one canvas, its input and drawing.
#pragma once

#include "rml/element.h"

#include <memory>
#include <vector>

namespace Rml {

class Context {
public:
    Context(const String& name, Vector2i dimensions);
    ~Context();

    const String& GetName() const { return name; }
    void SetDimensions(Vector2i dimensions);
    Vector2i GetDimensions() const { return dimensions; }
    void SetDensityIndependentPixelRatio(float ratio);
    float GetDensityIndependentPixelRatio() const { return dp_ratio; }

    // Loads a document; null (with the reason logged) when the file is missing or malformed.
    ElementDocument* LoadDocument(const String& path);
    ElementDocument* LoadDocumentFromMemory(const String& rml, const String& source_url = "[memory]");
    void UnloadDocument(ElementDocument* document);
    void UnloadAllDocuments();
    int GetNumDocuments() const { return int(documents.size()); }
    ElementDocument* GetDocument(int index) const;
    // Moves a document to the front (drawn last) or to the back.
    void MoveDocument(int index, bool to_front);

    // Styles and lays out what changed.
    bool Update();
    // Draws the shown documents, back to front.
    bool Render();

    // Mouse input in context pixels; the result is true when the mouse is
    // over no element of a shown document.
    bool ProcessMouseMove(int x, int y, int key_modifier_state);
    bool ProcessMouseButtonDown(int button_index, int key_modifier_state);
    bool ProcessMouseButtonUp(int button_index, int key_modifier_state);
    void ProcessMouseLeave();
    Element* GetHoverElement() const { return hover_chain.empty() ? nullptr : hover_chain.front(); }
    Element* GetElementAtPoint(Vector2f point);

    // Engine internals.
    void ElementGone(Element* e);
    void Bury(std::unique_ptr<Element> e);
    void MarkAllDirty();
    int dispatch_depth = 0;
    void EndDispatch();

private:
    void UpdateHover(bool dispatch);
    bool OverNothing() const;
    String name;
    Vector2i dimensions;
    float dp_ratio = 1;
    std::vector<std::unique_ptr<ElementDocument>> documents; // back to front
    std::vector<Element*> hover_chain; // target first, then its ancestors
    Element* active = nullptr;
    Vector2f mouse{-1e9f, -1e9f};
    bool mouse_in = false;
    std::vector<std::unique_ptr<Element>> graveyard;
};

} // namespace Rml
