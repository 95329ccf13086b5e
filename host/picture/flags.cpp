/*
 * Turns a two-letter country code into the place of its flag in a shared atlas image. A code's
 * position in one string of codes is its cell number, which gives the column and row. The atlas is
 * loaded once into the caller's FlagTextures, and flag_cell needs that surface for its bounds
 * check.
 */
#include "host/picture/flags.h"

#include <SDL3/SDL_surface.h>

#include <cctype>

namespace host {

namespace {

// The atlas's order: code number i at column i mod 20, row i / 20.
constexpr std::string_view CODES =
    "ad ae af ag ai al am ao aq ar as at au aw ax az ba bb bd be bf bg bh bi bj bl bm bn bo bq br bs bt bv bw by "
    "bz ca cc cd cf cg ch ci ck cl cm cn co cp cr cu cv cw cx cy cz de dg dj dk dm do dz ec ee eg eh er es et eu "
    "fi fj fk fm fo fr ga gb gd ge gf gg gh gi gl gm gn gp gq gr gs gt gu gw gy hk hm hn hr ht hu ic id ie il im "
    "in io iq ir is it je jm jo jp ke kg kh ki km kn kp kr kw ky kz la lb lc li lk lr ls lt lu lv ly ma mc md me "
    "mf mg mh mk ml mm mn mo mp mq mr ms mt mu mv mw mx my mz na nc ne nf ng ni nl no np nr nu nz om pa pc pe pf "
    "pg ph pk pl pm pn pr ps pt pw py qa re ro rs ru rw sa sb sc sd se sg sh si sj sk sl sm sn so sr ss st sv sx "
    "sy sz tc td tf tg th tj tk tl tm tn to tr tt tv tw tz ua ug um un us uy uz va vc ve vg vi vn vu wf ws xk xx "
    "ye yt za zm zw";

}  // namespace

int flag_number(std::string_view code)
{
    if (code.size() != 2)
        return -1;
    // The cast matters: std::tolower is undefined for negative values, which a plain char above
    // 127 may be.
    const char a = char(std::tolower(static_cast<unsigned char>(code[0])));
    const char b = char(std::tolower(static_cast<unsigned char>(code[1])));
    // Each code takes three characters with its space, so "bg" at offset 63 is number 21.
    for (size_t i = 0; i + 1 < CODES.size(); i += 3)
        if (CODES[i] == a && CODES[i + 1] == b)
            return int(i / 3);
    return -1;
}

SDL_Surface* flags_atlas(FlagTextures& f, const std::string& assets)
{
    // A failed load or conversion sets atlas_failed, so later calls return null without reading
    // the disk again.
    if (!f.atlas && !f.atlas_failed) {
        const std::string path = assets + "/ui/flags.png";
        if (SDL_Surface* loaded = SDL_LoadPNG(path.c_str())) {
            // Converting makes a new surface, so the loaded one is destroyed even when this gives
            // null.
            f.atlas = SDL_ConvertSurface(loaded, SDL_PIXELFORMAT_ABGR8888);
            SDL_DestroySurface(loaded);
        }
        f.atlas_failed = !f.atlas;
    }
    return f.atlas;
}

bool flag_cell(const SDL_Surface& atlas, std::string_view code, int& x, int& y)
{
    const int number = flag_number(code);
    if (number < 0)
        return false;
    const int col = number % FLAGS_A_ROW, row = number / FLAGS_A_ROW;
    // The whole cell must fit: number 21 is column 1, row 1, needs at least 100 x 76 pixels, and
    // gives (51, 39). On false, x and y stay untouched.
    if (col * FLAG_CELL_W + FLAG_CELL_W - 1 >= atlas.w || row * FLAG_CELL_H + FLAG_CELL_H - 1 >= atlas.h)
        return false;
    x = col * FLAG_CELL_W + 1;
    y = row * FLAG_CELL_H + 1;
    return true;
}

}  // namespace host
