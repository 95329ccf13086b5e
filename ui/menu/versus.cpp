// The versus card before an online match: a geometry layer of panels and the
// badge's disc, drawn straight into the window under the documents, and the
// texts and flags in the overlay's element "vs" on top. Both fade together.
#include "ui/menu/rml_state.h"

#include <algorithm>
#include <cmath>

using menu_detail::set_visible;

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
    float limit = float(rml->context->GetDimensions().x) * 0.5f - 162 * ratio;
    for (int i = 0; i < vs->GetNumChildren(); ++i) {
        Rml::Element* e = vs->GetChild(i);
        if (!e->IsClassSet("nm")) continue;
        float w = e->GetOffsetWidth();
        if (w > limit && w > 0)
            e->SetProperty("font-size", menu_detail::decimal6(std::max(limit / w, 0.3f) * 92 * ratio) + "px");
    }
}

float game_menu::versus_fade(uint64_t now) const {
    double elapsed = now > vs_start ? double(now - vs_start) : 0;
    double remaining = vs_until > now ? double(vs_until - now) : 0;
    return float(std::min(1.0, std::min(elapsed, remaining) / 250.0));
}

namespace {

SDL_Vertex vertex(float x, float y, int r, int g, int b, float a) {
    return SDL_Vertex{{x, y}, {r / 255.0f, g / 255.0f, b / 255.0f, a}, {0, 0}};
}

void quad(SDL_Renderer* renderer, const SDL_Vertex (&v)[4]) {
    static const int idx[6] = {0, 1, 2, 0, 2, 3};
    SDL_RenderGeometry(renderer, nullptr, v, 4, idx, 6);
}

} // namespace

void game_menu::draw_versus(int width, int height) {
    SDL_Renderer* r = rml->renderer;
    if (!r) return;
    float s = std::min(width / 1280.0f, height / 720.0f);
    float cx = width * 0.5f, P = 560 * s, E = 60 * s, W = float(width), H = float(height);
    float f = versus_fade(ticks());
    SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND);

    quad(r, {vertex(0, 0, 244, 210, 76, f), vertex(cx + E, 0, 242, 178, 62, f), vertex(cx - E, P, 240, 146, 46, f),
             vertex(0, P, 241, 165, 53, f)});
    quad(r, {vertex(cx + E, 0, 52, 69, 160, f), vertex(W, 0, 59, 79, 176, f), vertex(W, P, 36, 48, 107, f),
             vertex(cx - E, P, 26, 34, 80, f)});
    quad(r, {vertex(0, P, 11, 16, 38, f), vertex(W, P, 11, 16, 38, f), vertex(W, H, 11, 16, 38, f), vertex(0, H, 11, 16, 38, f)});
    quad(r, {vertex(0, P, 255, 255, 255, f), vertex(W, P, 255, 255, 255, f), vertex(W, P + 3 * s, 255, 255, 255, f),
             vertex(0, P + 3 * s, 255, 255, 255, f)});

    // The badge: a dark disc with a white ring and soft edges 1.5 px wide.
    constexpr int kSteps = 160;
    constexpr double kPi = 3.14159265358979323846;
    float bx = cx, by = 280 * s;
    struct Ring {
        float radius;
        int c;
        float alpha;
    };
    const Ring rings[4] = {{65 * s - 0.75f, 11, f}, {65 * s + 0.75f, 255, f}, {70 * s - 0.75f, 255, f}, {70 * s + 0.75f, 255, 0}};
    std::vector<SDL_Vertex> v;
    v.reserve(1 + 4 * kSteps);
    v.push_back(vertex(bx, by, 11, 16, 38, f));
    for (const Ring& ring : rings)
        for (int j = 0; j < kSteps; ++j) {
            double a = j * 2 * kPi / kSteps;
            float x = bx + ring.radius * float(std::cos(a)), y = by + ring.radius * float(std::sin(a));
            v.push_back(ring.c == 11 ? vertex(x, y, 11, 16, 38, ring.alpha) : vertex(x, y, 255, 255, 255, ring.alpha));
        }
    std::vector<int> idx;
    idx.reserve(kSteps * 3 * 7);
    for (int j = 0; j < kSteps; ++j) {
        int k = (j + 1) % kSteps;
        idx.insert(idx.end(), {0, 1 + j, 1 + k});
    }
    for (int ring = 0; ring < 3; ++ring) {
        int A = 1 + ring * kSteps, B = A + kSteps;
        for (int j = 0; j < kSteps; ++j) {
            int k = (j + 1) % kSteps;
            idx.insert(idx.end(), {A + j, B + j, B + k, A + j, B + k, A + k});
        }
    }
    SDL_RenderGeometry(r, nullptr, v.data(), int(v.size()), idx.data(), int(idx.size()));

    if (Rml::Element* vs = rml->overlay("vs")) vs->SetProperty("opacity", menu_detail::decimal6(f));
}
