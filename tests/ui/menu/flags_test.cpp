// The flags atlas and its sprite sheet: every country code the versus card
// accepts has a 48 x 36 sprite at its cell of 50 x 38 (20 cells a row, the
// flag at (1, 1), transparent between cells), and a few cells hold their
// country's colours where anyone would look for them.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char* const kCodes =
    "ad ae af ag ai al am ao aq ar as at au aw ax az ba bb bd be bf bg bh bi bj bl bm bn bo bq br bs bt bv bw by bz "
    "ca cc cd cf cg ch ci ck cl cm cn co cp cr cu cv cw cx cy cz de dg dj dk dm do dz ec ee eg eh er es et eu fi fj "
    "fk fm fo fr ga gb gd ge gf gg gh gi gl gm gn gp gq gr gs gt gu gw gy hk hm hn hr ht hu ic id ie il im in io iq "
    "ir is it je jm jo jp ke kg kh ki km kn kp kr kw ky kz la lb lc li lk lr ls lt lu lv ly ma mc md me mf mg mh mk "
    "ml mm mn mo mp mq mr ms mt mu mv mw mx my mz na nc ne nf ng ni nl no np nr nu nz om pa pc pe pf pg ph pk pl pm "
    "pn pr ps pt pw py qa re ro rs ru rw sa sb sc sd se sg sh si sj sk sl sm sn so sr ss st sv sx sy sz tc td tf tg "
    "th tj tk tl tm tn to tr tt tv tw tz ua ug um un us uy uz va vc ve vg vi vn vu wf ws xk xx ye yt za zm zw";

std::vector<std::string> codes() {
    std::istringstream in(kCodes);
    std::vector<std::string> out;
    for (std::string c; in >> c;) out.push_back(c);
    return out;
}

struct SurfaceFree {
    void operator()(SDL_Surface* s) const { SDL_DestroySurface(s); }
};
using Surface = std::unique_ptr<SDL_Surface, SurfaceFree>;

// The atlas as RGBA bytes, whatever format the loader picked.
Surface load_atlas() {
    Surface raw(SDL_LoadPNG((fs::path(KX3_ASSETS_DIR) / "ui" / "flags.png").string().c_str()));
    if (!raw) return nullptr;
    return Surface(SDL_ConvertSurface(raw.get(), SDL_PIXELFORMAT_RGBA32));
}

struct Rgba {
    int r, g, b, a;
};

Rgba at(SDL_Surface* s, int x, int y) {
    const uint8_t* p = static_cast<const uint8_t*>(s->pixels) + size_t(y) * size_t(s->pitch) + size_t(x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Colour names as a viewer would give them, with room for each flag's own shade.
enum class Hue { red, orange, gold, blue, green, white, black, grey, other };

Hue hue(Rgba c) {
    int hi = std::max({c.r, c.g, c.b}), lo = std::min({c.r, c.g, c.b});
    if (hi < 60) return Hue::black;
    if (lo > 215) return Hue::white;
    if (hi - lo < 40) return Hue::grey;
    if (c.r > 150 && c.g < 90 && c.b < 90) return Hue::red;
    if (c.r > 200 && c.g >= 90 && c.g <= 150 && c.b < 60) return Hue::orange;
    if (c.r > 200 && c.g > 150 && c.b < 90) return Hue::gold;
    if (c.b > c.r + 60 && c.b >= c.g) return Hue::blue;
    if (c.g > c.r + 50 && c.g > c.b) return Hue::green;
    return Hue::other;
}

const char* name(Hue h) {
    static const char* const n[] = {"red", "orange", "gold", "blue", "green", "white", "black", "grey", "other"};
    return n[int(h)];
}

TEST(FlagsAtlas, DecodesToTwentyByThirteenCellsTransparentBetweenThem) {
    ASSERT_TRUE(SDL_Init(0));
    Surface s = load_atlas();
    ASSERT_TRUE(s) << SDL_GetError();
    EXPECT_EQ(s->w, 20 * 50);
    EXPECT_EQ(s->h, 13 * 38);
    std::vector<std::string> all = codes();
    ASSERT_EQ(all.size(), 257u);
    for (size_t i = 0; i < all.size(); ++i) {
        int x0 = int(i % 20) * 50, y0 = int(i / 20) * 38;
        SCOPED_TRACE(all[i]);
        // The one-pixel frame around each flag is clear, so linear scaling
        // never bleeds a neighbour's colour into a flag's edge.
        EXPECT_EQ(at(s.get(), x0, y0).a, 0);
        EXPECT_EQ(at(s.get(), x0 + 49, y0 + 37).a, 0);
        EXPECT_EQ(at(s.get(), x0 + 25, y0).a, 0);
        EXPECT_EQ(at(s.get(), x0, y0 + 19).a, 0);
        // The flag itself is opaque to its corners.
        EXPECT_EQ(at(s.get(), x0 + 1, y0 + 1).a, 255);
        EXPECT_EQ(at(s.get(), x0 + 48, y0 + 36).a, 255);
    }
    // The cells after the last code are empty.
    for (int i = 257; i < 260; ++i) EXPECT_EQ(at(s.get(), (i % 20) * 50 + 25, (i / 20) * 38 + 19).a, 0) << i;
    SDL_Quit();
}

TEST(FlagsAtlas, EveryCodeHasItsSpriteAtItsCell) {
    std::ifstream in(fs::path(KX3_ASSETS_DIR) / "ui" / "flags.rcss");
    std::ostringstream text;
    text << in.rdbuf();
    std::string sheet = text.str();
    ASSERT_NE(sheet.find("@spritesheet"), std::string::npos);
    EXPECT_NE(sheet.find("src: flags.png;"), std::string::npos);
    std::map<std::string, std::string> sprites;
    // Each "flag-xx: x y w h;" declaration, keyed by its code.
    for (size_t at = sheet.find("flag-"); at != std::string::npos; at = sheet.find("flag-", at + 1)) {
        size_t colon = sheet.find(':', at), semi = sheet.find(';', at);
        if (colon == std::string::npos || semi == std::string::npos || colon > semi) continue;
        std::string value = sheet.substr(colon + 1, semi - colon - 1);
        value.erase(0, value.find_first_not_of(' '));
        sprites[sheet.substr(at + 5, colon - at - 5)] = value;
    }
    std::vector<std::string> all = codes();
    EXPECT_EQ(sprites.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        std::string want = std::to_string(int(i % 20) * 50 + 1) + "px " + std::to_string(int(i / 20) * 38 + 1) +
                           "px 48px 36px";
        auto found = sprites.find(all[i]);
        ASSERT_NE(found, sprites.end()) << "no sprite flag-" << all[i];
        EXPECT_EQ(found->second, want) << all[i];
    }
}

TEST(FlagsAtlas, CellsShowTheirCountrysColours) {
    // Points in fractions of the flag, and the colour the real flag has there.
    struct Case {
        const char* code;
        double x, y;
        Hue want;
    };
    const Case cases[] = {
        {"jp", 0.5, 0.5, Hue::red},    {"jp", 0.05, 0.1, Hue::white},  {"de", 0.5, 0.1, Hue::black},
        {"de", 0.5, 0.5, Hue::red},    {"de", 0.5, 0.9, Hue::gold},    {"fr", 0.1, 0.5, Hue::blue},
        {"fr", 0.5, 0.5, Hue::white},  {"fr", 0.9, 0.5, Hue::red},     {"it", 0.1, 0.5, Hue::green},
        {"ua", 0.5, 0.2, Hue::blue},   {"ua", 0.5, 0.8, Hue::gold},    {"se", 0.1, 0.1, Hue::blue},
        {"se", 0.36, 0.1, Hue::gold},  {"ch", 0.5, 0.5, Hue::white},   {"ch", 0.1, 0.1, Hue::red},
        {"gb", 0.5, 0.5, Hue::red},    {"gb", 0.3, 0.05, Hue::blue},  {"br", 0.05, 0.05, Hue::green},
        {"br", 0.5, 0.5, Hue::blue},   {"eu", 0.5, 0.5, Hue::blue},    {"un", 0.05, 0.05, Hue::blue},
        {"un", 0.5, 0.5, Hue::white},  {"xx", 0.5, 0.5, Hue::grey},    {"xx", 0.02, 0.02, Hue::grey},
        {"us", 0.9, 0.05, Hue::red},   {"us", 0.1, 0.1, Hue::blue},    {"ca", 0.1, 0.5, Hue::red},
        {"ca", 0.3, 0.2, Hue::white},  {"pl", 0.5, 0.2, Hue::white},   {"pl", 0.5, 0.8, Hue::red},
        {"cz", 0.1, 0.5, Hue::blue},   {"ie", 0.9, 0.5, Hue::orange},   {"nl", 0.5, 0.9, Hue::blue},
    };
    ASSERT_TRUE(SDL_Init(0));
    Surface s = load_atlas();
    ASSERT_TRUE(s) << SDL_GetError();
    std::vector<std::string> all = codes();
    for (const Case& c : cases) {
        size_t i = size_t(std::find(all.begin(), all.end(), c.code) - all.begin());
        ASSERT_LT(i, all.size()) << c.code;
        int x = int(i % 20) * 50 + 1 + int(c.x * 48), y = int(i / 20) * 38 + 1 + int(c.y * 36);
        EXPECT_STREQ(name(hue(at(s.get(), x, y))), name(c.want)) << c.code << " at " << c.x << ", " << c.y;
    }
    SDL_Quit();
}

}  // namespace
