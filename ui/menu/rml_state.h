// The document engine's side of game_menu: the SDL interfaces, the context,
// the three documents and the mouse listener. Only the menu's own files see it.
#pragma once

#include "ui/menu/game_menu.h"
#include "ui/rml_sdl/render_sdl.h"
#include "ui/rml_sdl/system_sdl.h"
#include "ui/menu/versus_layer.h"

#include "rml/core.h"

#include <functional>
#include <string>
#include <string_view>

// Routes the documents' "mouseover" and "click" events to the menu.
class menu_listener : public Rml::EventListener {
public:
    ~menu_listener() override = default;
    void ProcessEvent(Rml::Event& event) override;
    game_menu* menu = nullptr;
};

struct game_menu::rml_state {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    std::unique_ptr<SystemInterface_SDL> system;
    std::unique_ptr<RenderInterface_SDL> render;
    Rml::Context* context = nullptr;
    Rml::ElementDocument* menu_doc = nullptr;
    Rml::ElementDocument* overlay_doc = nullptr;
    bool mono_font = false;
    Rml::ElementDocument* screen_doc = nullptr;
    menu_listener listener;
    // The versus card's panels, kept drawn while the card shows.
    VersusLayer versus_layer;

    // Engine started by this menu (the destructor shuts it down).
    bool initialised = false;
    // The title of the page last logged as not fitting.
    std::string unfit_logged;

    Rml::Element* overlay(const char* id) const { return overlay_doc ? overlay_doc->GetElementById(id) : nullptr; }
    Rml::Element* menu(const char* id) const { return menu_doc ? menu_doc->GetElementById(id) : nullptr; }
    Rml::Element* screen(const char* id) const { return screen_doc ? screen_doc->GetElementById(id) : nullptr; }
};

namespace menu_detail {
// Visibility through the "visibility" property, never by removing elements.
inline void set_visible(Rml::Element* e, bool visible) {
    if (e) e->SetProperty("visibility", visible ? "visible" : "hidden");
}
// "%.6f" with a point, whatever the locale.
std::string decimal6(double v);

// Visible elements in walk order; hidden ones are skipped with their children.
inline void walk(Rml::Element* e, const std::function<void(Rml::Element*)>& fn) {
    if (!e->IsVisible(false)) return;
    fn(e);
    for (int i = 0; i < e->GetNumChildren(); ++i) walk(e->GetChild(i), fn);
}
inline bool clips(Rml::Element* e) {
    const Rml::ComputedValues& c = e->GetComputedValues();
    return c.overflow_x() != Rml::Style::Overflow::Visible || c.overflow_y() != Rml::Style::Overflow::Visible;
}
// How the checks name an element: "#", its id, ".", its class names.
inline std::string place_name(Rml::Element* e) { return "#" + e->GetId() + "." + e->GetClassNames(); }
inline std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }
// A length in pixels; 0 for "auto" and the like.
inline float px(const Rml::Length& l) { return l.IsPx() ? l.value : 0; }
} // namespace menu_detail
