// Hosting the document engine: set-up, fonts, documents and each frame's
// drawing over the game picture.
#include "ui/menu/rml_state.h"

#include "ui/menu/geometry.h"

#include "ui/tr/tr.h"

#include <charconv>
#include <cmath>

namespace menu_detail {
// std::to_chars ignores the locale, so the decimal point is always "." and 0.1 gives "0.100000".
// The 64 bytes hold a sign, up to 56 digits, the point and six decimals. The text isn't
// NUL-terminated, so the string is built from r.ptr.
std::string decimal6(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    return std::string(buf, r.ptr);
}
} // namespace menu_detail

using menu_detail::set_visible;

// Made here, before init(), so the other methods read through rml without a null check; what they
// test is the pointers inside it.
game_menu::game_menu() : rml(std::make_unique<rml_state>()) {}

// The order matters: the context goes first, then the engine, and the interfaces last, because
// Rml::Shutdown() still calls them to release textures and the like. Each step has its own check,
// so a menu whose init() stopped half way is also taken down correctly.
game_menu::~game_menu() {
    if (rml->context) Rml::RemoveContext(rml->context->GetName());
    if (rml->initialised) Rml::Shutdown();
    // Only the menu that installed the interfaces takes them away.
    if (rml->system && Rml::GetSystemInterface() == rml->system.get()) Rml::SetSystemInterface(nullptr);
    if (rml->render && Rml::GetRenderInterface() == rml->render.get()) Rml::SetRenderInterface(nullptr);
}

// init() has no failing return after menu.rml is loaded, so a set menu_doc means that init()
// succeeded.
bool game_menu::ready() const { return rml->menu_doc != nullptr; }
SDL_Window* game_menu::window() const { return rml->window; }

// The engine drops its texture handles and makes them again when they are next drawn. Before
// Rml::Initialise() there is nothing to drop.
void game_menu::textures_lost() {
    if (rml->initialised) Rml::ReleaseTextures();
}

float game_menu::dp_ratio() const { return rml->context ? rml->context->GetDensityIndependentPixelRatio() : 1.0f; }

// The output's height in the canvas's units, never under 720. A 1920 x 1080 output has the ratio
// 1.5 and gives 720; 1280 x 960 keeps the ratio 1 and gives 960, so only outputs narrower than
// 16:9 get more height. Sizes of zero return 720 before the division.
float game_menu::height_dp() const {
    if (!rml->context) return 720;
    Rml::Vector2i d = rml->context->GetDimensions();
    if (d.x <= 0 || d.y <= 0) return 720;
    return float(d.y) / std::min(float(d.x) / 1280.0f, float(d.y) / 720.0f);
}

namespace {

struct FallbackFace {
    const char* file;
    const char* family;
    int weight;
    Rml::Style::FontStyle style;
};

// Loaded as fallback faces, for letters the styled font lacks. The family names must match those
// in fallback_order() letter for letter, or the language's order has no effect on them.
constexpr FallbackFace kFallbacks[] = {
    {"NotoSansKR-Medium.ttf", "Noto Sans KR", 500, Rml::Style::FontStyle::Normal},
    {"NotoSansKR-Bold.ttf", "Noto Sans KR", 700, Rml::Style::FontStyle::Normal},
    {"NotoSansJP-Medium.ttf", "Noto Sans JP", 500, Rml::Style::FontStyle::Normal},
    {"NotoSansJP-Bold.ttf", "Noto Sans JP", 700, Rml::Style::FontStyle::Normal},
    {"NotoSansSC-Medium.ttf", "Noto Sans SC", 500, Rml::Style::FontStyle::Normal},
    {"NotoSansSC-Bold.ttf", "Noto Sans SC", 700, Rml::Style::FontStyle::Normal},
    {"NotoSansTC-Medium.ttf", "Noto Sans TC", 500, Rml::Style::FontStyle::Normal},
    {"NotoSansTC-Bold.ttf", "Noto Sans TC", 700, Rml::Style::FontStyle::Normal},
    {"NotoSansCyr-Medium.ttf", "Noto Sans Cyr", 500, Rml::Style::FontStyle::Normal},
    {"NotoSansCyr-SemiBold.ttf", "Noto Sans Cyr", 600, Rml::Style::FontStyle::Normal},
    {"NotoSansCyr-BoldItalic.ttf", "Noto Sans Cyr", 700, Rml::Style::FontStyle::Italic},
};

// Faces a language's whole text is set in (the style sheets name them),
// so that its Latin letters are of the same design as its own.
constexpr FallbackFace kLanguageFaces[] = {
    {"RobotoCondensed-Medium.ttf", "Roboto Condensed", 500, Rml::Style::FontStyle::Normal},
    {"RobotoCondensed-SemiBold.ttf", "Roboto Condensed", 600, Rml::Style::FontStyle::Normal},
    {"RobotoCondensed-BoldItalic.ttf", "Roboto Condensed", 700, Rml::Style::FontStyle::Italic},
};

// The dp ratio for an output: the UI is designed on a 1280 x 720 canvas and
// scales uniformly to fit.
float ratio_for(int w, int h) { return std::min(float(w) / 1280.0f, float(h) / 720.0f); }

} // namespace

// Returns false only for what the menu can't do without: the engine, the three Barlow Condensed
// faces, the context and menu.rml. Other fonts are logged or replaced, and the overlay and screen
// documents may stay null, which later code checks for.
bool game_menu::init(SDL_Window* window, SDL_Renderer* renderer, const std::string& assets) {
    rml->window = window;
    rml->renderer = renderer;
    rml->system = std::make_unique<SystemInterface_SDL>(window);
    rml->render = std::make_unique<RenderInterface_SDL>(renderer);
    // Both interfaces must be in place before Rml::Initialise(), and rml keeps owning them: the
    // engine holds bare pointers.
    Rml::SetSystemInterface(rml->system.get());
    Rml::SetRenderInterface(rml->render.get());
    if (!Rml::Initialise()) return false;
    rml->initialised = true;

    const std::string fonts = assets + "/fonts/";
    for (const char* f : {"BarlowCondensed-Medium.ttf", "BarlowCondensed-SemiBold.ttf", "BarlowCondensed-BoldItalic.ttf"})
        if (!Rml::LoadFontFace(fonts + f)) return false;
    for (const FallbackFace& f : kFallbacks)
        if (!Rml::LoadFontFace(fonts + f.file, f.family, f.style, Rml::Style::FontWeight(f.weight), true))
            SDL_Log("menu: %s isn't there: its language's letters not drawn", f.file);
    for (const FallbackFace& f : kLanguageFaces)
        if (!Rml::LoadFontFace(fonts + f.file, f.family, f.style, Rml::Style::FontWeight(f.weight), false))
            SDL_Log("menu: %s isn't there: its language's letters drawn in other faces", f.file);
    // A null mono_font isn't an error; the overlay's "net" element then gets Barlow Condensed
    // below.
    rml->mono_font = Rml::LoadFontFace(fonts + "JetBrainsMono-SemiBold.ttf", "JetBrains Mono", Rml::Style::FontStyle::Normal,
                                       Rml::Style::FontWeight::Auto, false);

    // Without a window the context starts at 0 x 0, and render() gives it its size from the
    // renderer's output.
    int w = 0, h = 0;
    if (window) SDL_GetWindowSizeInPixels(window, &w, &h);
    rml->context = Rml::CreateContext("menu", {w, h});
    if (!rml->context) return false;
    // Laid out at the window's scale from the first page on, before the
    // first frame sets it again.
    if (w > 0 && h > 0) rml->context->SetDensityIndependentPixelRatio(ratio_for(w, h));

    const std::string ui = assets + "/ui/";
    rml->menu_doc = rml->context->LoadDocument(ui + "menu.rml");
    if (!rml->menu_doc) return false;
    if (Rml::Element* title = rml->menu("title")) title->SetInnerRML(menu_escape(tr::TITLE_PAUSED));

    rml->overlay_doc = rml->context->LoadDocument(ui + "overlay.rml");
    if (rml->overlay_doc) {
        // The overlay stays shown for good, and its parts are switched one by one. The notice,
        // versus card and banner start hidden.
        rml->overlay_doc->Show(Rml::ModalFlag::None, Rml::FocusFlag::Auto, Rml::ScrollFlag::Auto);
        for (const char* id : {"notice", "vs", "banner"}) set_visible(rml->overlay(id), false);
        if (Rml::Element* net = rml->overlay("net"); net && !rml->mono_font)
            net->SetProperty("font-family", "Barlow Condensed");
    }
    rml->screen_doc = rml->context->LoadDocument(ui + "screen.rml");

    // Both events bubble, so one listener on the document serves its rows, also those a later
    // build puts in. The overlay gets no listener, so clicks on it start no menu action.
    rml->listener.menu = this;
    for (Rml::ElementDocument* doc : {rml->menu_doc, rml->screen_doc}) {
        if (!doc) continue;
        doc->AddEventListener("mouseover", &rml->listener);
        doc->AddEventListener("click", &rml->listener);
    }
    pad_mode = SDL_HasGamepad();
    // Comes last because it sets classes on all three documents and fills the key-hint line, so
    // they must be loaded by now.
    set_language();
    return true;
}

void game_menu::render(bool show_fps) {
    uint64_t now = ticks();
    // rebuild_at is a tick time, with 0 for none. A rebuild that is due joins redraw_next, so both
    // requests together cost one build.
    if (rebuild_at != 0 && now >= rebuild_at) {
        rebuild_at = 0;
        redraw_next = true;
    }
    if (redraw_next) {
        // Cleared before build(), so a request made during the build is kept for the next frame.
        redraw_next = false;
        if (is_open && !pages.empty()) build();
    }
    if (!rml->context) return;

    overlay_frame(show_fps);

    // The engine lays out and draws in output pixels, so the game's logical presentation is
    // switched off and put back at the end. A return added between the two would leave the game's
    // picture unscaled.
    SDL_Renderer* r = rml->renderer;
    int lw = 0, lh = 0;
    SDL_RendererLogicalPresentation mode = SDL_LOGICAL_PRESENTATION_DISABLED;
    if (r) {
        SDL_GetRenderLogicalPresentation(r, &lw, &lh, &mode);
        SDL_SetRenderLogicalPresentation(r, 0, 0, SDL_LOGICAL_PRESENTATION_DISABLED);
    }
    int w = 0, h = 0;
    if (r) SDL_GetCurrentRenderOutputSize(r, &w, &h);
    // An output of zero size, as from a minimised window, keeps the last size; a ratio of 0 would
    // collapse the layout.
    if (w > 0 && h > 0) {
        rml->context->SetDimensions({w, h});
        rml->context->SetDensityIndependentPixelRatio(ratio_for(w, h));
    }

    // Must follow SetDimensions(), since height_dp() reads the context's size. Going from 1280 x
    // 720 to 1920 x 1080 leaves the height at 720 and builds nothing, while 1280 x 960 makes it
    // 960 and does.
    if (is_open && !pages.empty() && pages.back().custom() && pages.back().redraw_on_resize) {
        if (std::lround(height_dp()) != screen_height_dp) build();
    }
    rml->context->Update();

    if (rml->overlay_doc && versus_up()) {
        // vs_hidden holds the last state set, so the element is touched only when the menu opens
        // or closes.
        if (Rml::Element* vs = rml->overlay("vs"); vs && vs_hidden != is_open) {
            vs_hidden = is_open;
            set_visible(vs, !is_open);
        }
        // Drawn before the context renders, so that the card's texts land on top of its panels.
        if (!is_open && r) draw_versus(w, h);
    }

    if (rml->render) rml->render->BeginOverlay();
    rml->context->Render();
    if (rml->render) rml->render->EndFrame();
    if (notice_shown() && !own_note_on_top()) draw_spinner();

    if (r) SDL_SetRenderLogicalPresentation(r, lw, lh, mode);
}

// Takes the place of the notice's empty "spin" box from the layout, so it has to run after the
// context's Update(). The ring fits the box's shorter side and is 5 dp thick: a 60 pixel box at
// ratio 1.5 gives R = 30 and r = 22.5.
void game_menu::draw_spinner() {
    if (!rml->overlay_doc || !rml->renderer) return;
    Rml::Element* notice = rml->overlay("notice");
    Rml::Element* spin = notice ? notice->QuerySelector(".spin") : nullptr;
    if (!spin) return;
    Rml::Vector2f pos = spin->GetAbsoluteOffset(Rml::BoxArea::Border);
    Rml::Vector2f size = spin->GetBox().GetSize(Rml::BoxArea::Border);
    float R = std::min(size.x, size.y) / 2;
    menu_geometry::Mesh m = menu_geometry::spinner(pos.x + size.x / 2, pos.y + size.y / 2, R, R - 5 * dp_ratio(), ticks());
    SDL_SetRenderDrawBlendMode(rml->renderer, SDL_BLENDMODE_BLEND);
    SDL_RenderGeometry(rml->renderer, nullptr, m.vertices.data(), int(m.vertices.size()), m.indices.data(), int(m.indices.size()));
}
