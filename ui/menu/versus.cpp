// The versus card before an online match: a geometry layer of panels and the
// badge's disc, drawn into the window under the documents (by VersusLayer),
// and the texts and flags in the overlay's element "vs" on top. Both fade
// together.
#include "ui/menu/rml_state.h"

#include <algorithm>
#include <cmath>

using menu_detail::set_visible;

// The result doubles as a key: show_versus compares it with vs_rml to tell a repeated card from a
// changed one. An empty sub keeps its div but adds the class "one" to the bar.
std::string game_menu::versus_markup(const versus& v) {
    auto side = [](const char* s, const std::string& country, const std::string& label, const std::string& name,
                   const std::string& footer) {
        std::string cls = s;
        return "<div class=\"fl " + cls + "\">" + flag_img(country) + "</div><div class=\"pl " + cls + "\">" + menu_escape(label) +
               "</div><div class=\"nm " + cls + "\">" + menu_escape(name) + "</div>" + versus_footer(cls, footer);
    };
    return side("left", v.left_country, v.left_label, v.left_name, v.left_footer) +
           side("right", v.right_country, v.right_label, v.right_name, v.right_footer) +
           "<div class=\"badge\"><div>VS</div></div><div class=\"bar" + (v.sub.empty() ? " one" : "") + "\"><div class=\"line" +
           (v.relay ? " relay" : "") + "\"><span class=\"dot\"></span>" + menu_escape(v.line) + "</div><div class=\"sub\">" +
           menu_escape(v.sub) + "</div></div>";
}

// Showing the same card again while it is up just moves its end, and never to an earlier time.
// Changed markup replaces the texts but keeps vs_start, so the fade-in does not run again; a card
// that had run out starts anew.
void game_menu::show_versus(const versus& v, double seconds) {
    Rml::Element* vs = rml->overlay("vs");
    if (!vs) return;
    std::string markup = versus_markup(v);
    uint64_t now = ticks();
    bool was_up = vs_until > now;
    uint64_t length = uint64_t(seconds * 1000);
    if (was_up && markup == vs_rml) {
        vs_until = std::max(vs_until, ticks() + length);
        return;
    }
    vs_rml = markup;
    vs->SetInnerRML(markup);
    // The new elements need a layout before fit_names can read their widths.
    rml->overlay_doc->UpdateDocument();
    fit_names();
    set_visible(vs, true);
    vs_hidden = false;
    uint64_t t = ticks();
    if (was_up) {
        vs_until = std::max(vs_until, t + length);
    } else {
        vs_start = t;
        vs_until = t + length;
    }
}

void game_menu::fit_names() {
    Rml::Element* vs = rml->overlay("vs");
    if (!vs || !rml->context) return;
    float ratio = dp_ratio();
    // Half the window less 162 dp: at 1280 pixels and ratio 1 the limit is 478, so a name 956 wide
    // gets half of 92, or 46px. The 0.3 floor also covers a negative limit.
    float limit = float(rml->context->GetDimensions().x) * 0.5f - 162 * ratio;
    for (int i = 0; i < vs->GetNumChildren(); ++i) {
        Rml::Element* e = vs->GetChild(i);
        if (!e->IsClassSet("nm")) continue;
        float w = e->GetOffsetWidth();
        if (w > limit && w > 0)
            e->SetProperty("font-size", menu_detail::decimal6(std::max(limit / w, 0.3f) * 92 * ratio) + "px");
    }
}

// The nearer end of the card sets the fade, over 250 ms: 100 ms after the start gives 0.4, and a
// card of 400 ms peaks at 0.8. The comparisons keep the unsigned differences from wrapping.
float game_menu::versus_fade(uint64_t now) const {
    double elapsed = now > vs_start ? double(now - vs_start) : 0;
    double remaining = vs_until > now ? double(vs_until - now) : 0;
    return float(std::min(1.0, std::min(elapsed, remaining) / 250.0));
}

void game_menu::draw_versus(int width, int height) {
    SDL_Renderer* r = rml->renderer;
    if (!r) return;
    float f = versus_fade(ticks());
    rml->versus_layer.Draw(r, width, height, f, rml->render && rml->render->IsSoftware());
    // A layer copied from its kept texture may return without setting the blend mode, so it is set
    // here for what is drawn next.
    SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND);
    if (Rml::Element* vs = rml->overlay("vs")) vs->SetProperty("opacity", menu_detail::decimal6(f));
}
