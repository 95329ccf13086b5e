// The display tests' shared steps: the menu drawn settled in a real window,
// its layout self-checks, a photograph of the window and its comparison with
// a reviewed golden picture (KX3_UPDATE_GOLDEN=1 writes the golden instead).
#pragma once

#include "fixture.h"

#include <SDL3/SDL.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace menu_test {

// The language of a code such as "de"; English for a code the catalogue lacks.
inline int lang_of(const char* code) {
    for (int l = 0; l < tr::LANG_COUNT; ++l)
        if (std::string(tr::code(l)) == code) return l;
    return tr::ENGLISH;
}

// A self-check's findings one to a line, so a failure reads as a list.
inline std::string joined(const std::vector<std::string>& v) {
    std::ostringstream out;
    for (const auto& s : v) out << "\n  " << s;
    return out.str();
}

// The menu's layout self-checks on what it drew last, each failure tagged
// with `where`. `overflow` false leaves out the text-overflow check for a page
// known to run past its box.
inline void expect_clean_layout(game_menu& m, const std::string& where, bool overflow = true) {
    if (overflow) {
        EXPECT_EQ(joined(m.overflow()), "") << where;
    }
    EXPECT_EQ(joined(m.clashes()), "") << where;
    EXPECT_EQ(joined(m.misaligned()), "") << where;
}

// A calm stand-in for the game behind the menu, so its translucency shows: a
// sky gradient in bands of 8 pixels over a ground in the lower 30%.
inline void draw_sky(SDL_Renderer* r, int w, int h) {
    for (int y = 0; y < h; y += 8) {
        const float t = float(y) / float(h);
        SDL_SetRenderDrawColor(r, Uint8(40 + 60 * t), Uint8(90 + 40 * t), Uint8(160 - 80 * t), 255);
        const SDL_FRect band{0, float(y), float(w), 8};
        SDL_RenderFillRect(r, &band);
    }
    SDL_SetRenderDrawColor(r, 70, 110, 60, 255);
    const SDL_FRect ground{0, h * 0.7f, float(w), h * 0.3f};
    SDL_RenderFillRect(r, &ground);
}

// Two frames over the game picture `backdrop` draws: the first starts the
// menu's clocks, the second draws settled.
inline void settle(Host& host, const std::function<void(SDL_Renderer*)>& backdrop, bool show_fps = false) {
    for (int i = 0; i < 2; ++i) {
        backdrop(host.renderer);
        host.menu->render(show_fps);
    }
}

struct SurfaceFree {
    void operator()(SDL_Surface* s) const { SDL_DestroySurface(s); }
};
using Picture = std::unique_ptr<SDL_Surface, SurfaceFree>;

// What the window holds now, as RGBA32 (null when it cannot be read); the
// frame is presented after the read, as the program does.
inline Picture photograph(SDL_Renderer* r) {
    SDL_Surface* raw = SDL_RenderReadPixels(r, nullptr);
    if (!raw) return nullptr;
    Picture got(SDL_ConvertSurface(raw, SDL_PIXELFORMAT_RGBA32));
    SDL_DestroySurface(raw);
    SDL_RenderPresent(r);
    return got;
}

// Empty when `got` passes for `want`, else why not. Font smoothing and the
// GPU's rounding differ a little between machines, so the bound is a mean
// difference of at most 1.5 over the colour channels and at most 0.4% of
// the pixels off by more than 48 in a channel; a moved or missing line of
// text breaks both.
inline std::string picture_difference(const SDL_Surface* got, const SDL_Surface* want) {
    if (want->w != got->w || want->h != got->h)
        return "size differs: " + std::to_string(got->w) + "x" + std::to_string(got->h) + " against " +
               std::to_string(want->w) + "x" + std::to_string(want->h);
    long bad = 0;
    double sum = 0;
    for (int y = 0; y < got->h; ++y)
        for (int x = 0; x < got->w; ++x) {
            const Uint8* p = static_cast<const Uint8*>(got->pixels) + y * got->pitch + x * 4;
            const Uint8* q = static_cast<const Uint8*>(want->pixels) + y * want->pitch + x * 4;
            int worst = 0;
            for (int k = 0; k < 3; ++k) {
                const int d = std::abs(int(p[k]) - int(q[k]));
                sum += d;
                worst = std::max(worst, d);
            }
            bad += worst > 48;
        }
    const double n = double(got->w) * got->h;
    const double mean = sum / (n * 3), share = double(bad) / n;
    if (mean <= 1.5 && share <= 0.004) return "";
    return "mean difference " + std::to_string(mean) + ", " + std::to_string(share * 100) + "% of pixels off";
}

// Compares `got` with the golden picture `golden`, or writes it there under
// KX3_UPDATE_GOLDEN=1. A failure names `where` and the file that holds `got`:
// `kept` when the test writes its pictures itself, else "<golden
// name>-actual.png" in the temporary folder, written then.
inline void match_golden(SDL_Surface* got, const std::filesystem::path& golden, const std::string& where,
                         const std::filesystem::path& kept = {}) {
    namespace fs = std::filesystem;
    if (std::getenv("KX3_UPDATE_GOLDEN")) {
        fs::create_directories(golden.parent_path());
        EXPECT_TRUE(SDL_SavePNG(got, golden.string().c_str())) << SDL_GetError();
        return;
    }
    Picture loaded(SDL_LoadPNG(golden.string().c_str()));
    if (!loaded) {
        ADD_FAILURE() << where << ": " << golden << ": " << SDL_GetError();
        return;
    }
    Picture want(SDL_ConvertSurface(loaded.get(), SDL_PIXELFORMAT_RGBA32));
    ASSERT_NE(want, nullptr) << SDL_GetError();
    const std::string why = picture_difference(got, want.get());
    if (why.empty()) return;
    fs::path out = kept;
    if (out.empty()) {
        out = fs::temp_directory_path() / (golden.stem().string() + "-actual.png");
        SDL_SavePNG(got, out.string().c_str());
    }
    ADD_FAILURE() << where << ": " << golden << ": " << why << "; picture in " << out;
}

} // namespace menu_test
