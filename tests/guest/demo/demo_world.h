/* The demo game's world, shared by the guest program (C, on the board) and
   the kit's packer and tests (C++, on the host): where the game keeps its
   variables, its sound commands, the 3D chip's words of its models and
   textures, and its tile layout. One writer per record, called with a
   word-store function, so the guest writing polygon RAM and the packer
   writing the model ROM lay the same bytes. */
#ifndef KX_DEMO_WORLD_H
#define KX_DEMO_WORLD_H

#include <stdint.h>

/* ---- Game variables: 32-bit words at RAM 0xA0000 (the .results section),
   word index DEMO_x. */
#define DEMO_BOOTED 0       /* DEMO_BOOT_MARK once main runs */
#define DEMO_VBLANKS 1      /* vertical blank interrupts */
#define DEMO_FRAMES 2       /* frames the main loop has finished */
#define DEMO_CREDITS 3      /* the coin byte: credits waiting (low byte) */
#define DEMO_COINS 4        /* coins counted since boot */
#define DEMO_P1_X 5         /* player 1's model, moved by the joystick */
#define DEMO_P1_Y 6
#define DEMO_P2_X 7         /* player 2's joystick turns the camera */
#define DEMO_P2_Y 8
#define DEMO_SCORE 9
#define DEMO_HISCORE 10
#define DEMO_PLAYING 11     /* 1 while a game runs */
#define DEMO_TIMER 12       /* frames left in the game */
#define DEMO_CONTROLS 13    /* last read: player 1 | player 2 << 8 | system << 16, active low */
#define DEMO_SOUND_SENT 14  /* sound command bytes handed to the sound port */
#define DEMO_HI_FROM 15     /* where the high score came from at boot: DEMO_FROM_x bits */
#define DEMO_GAMES 16       /* games finished */
#define DEMO_SOUND_GROUPS 17
#define DEMO_WORDS 18

#define DEMO_BOOT_MARK 0xDE30B007u
#define DEMO_FROM_BACKUP 1u
#define DEMO_FROM_EEPROM 2u

#define DEMO_GAME_FRAMES 240 /* a game lasts about four seconds */
#define DEMO_MAX_COORD 120   /* the player's model stays within +-120 */

/* Where the game keeps what the host and the netcode read or set (the
   editions' profiles name the same addresses; both editions agree on these).
   RAM bytes unless noted; the coin bytes are backup RAM offsets. */
#define DEMO_GAME_STATE 0x102002u   /* 1 attract, 4 while a game runs */
#define DEMO_BOOT_MARK_BYTE 0x10201Bu /* 16 once start-up is done */
#define DEMO_P1_WINS 0x10601Au      /* games won: finished with a new high score */
#define DEMO_P2_WINS 0x10601Bu      /* and without */
#define DEMO_MATCH_STATE 0x106029u  /* low bits: 1 while a game runs, 2 after one */
#define DEMO_SEED 0x1060B0u         /* 32-bit random seed word, stepped every frame */
#define DEMO_COIN_BYTE 0x1E033u     /* coin setting 1-27, 27 free play */
#define DEMO_COIN_BYTE_2 0x1E037u
#define DEMO_FREE_PLAY_BYTE 0x1E03Bu /* 1 while free play */
#define DEMO_FREE_PLAY 27u

/* The high score in backup RAM (byte offsets from 0xF00C0000) and in the
   EEPROM (16-bit words). Each copy carries its complement, so a blank or
   torn copy is never taken for a score. */
#define DEMO_BACKUP_MAGIC 0x0000u /* 'HISC' */
#define DEMO_BACKUP_SCORE 0x0004u
#define DEMO_BACKUP_CHECK 0x0008u
#define DEMO_MAGIC 0x48495343u
#define DEMO_EE_LOW 0u
#define DEMO_EE_HIGH 1u
#define DEMO_EE_CHECK 2u /* low ^ high ^ DEMO_EE_KEY: a blank EEPROM (all ones or zeros) fails it */
#define DEMO_EE_KEY 0x5A5Au

/* ---- Sound commands, as the sound driver reads them: bit 7 the chip,
   bits 6-5 the octave + 2, bits 4-0 the slot; 0xFC a note through the
   effects DSP. */
#define DEMO_TONE(chip, oct, slot) ((uint8_t)((chip) << 7 | ((oct) + 2) << 5 | (slot)))
#define DEMO_SND_DSP 0xFCu
#define DEMO_SND_BOOT_0 DEMO_TONE(0, 0, 0) /* boot jingle: both chips and the DSP */
#define DEMO_SND_BOOT_1 DEMO_TONE(1, 0, 1)
#define DEMO_SND_COIN DEMO_TONE(0, 1, 3)
#define DEMO_SND_START DEMO_TONE(1, 1, 4)
#define DEMO_SND_PUNCH DEMO_SND_DSP
#define DEMO_SND_KICK DEMO_TONE(1, -1, 5)
#define DEMO_SND_OVER DEMO_TONE(0, -1, 6)

/* ---- 3D: memory addresses of the scene (culling addresses, model
   addresses). */
#define DEMO_VIEWPORT 0x800000u   /* full screen, then DEMO_INSET */
#define DEMO_INSET 0x800040u      /* a small window in the top right corner */
#define DEMO_MATRICES 0x20000u    /* 0 identity, 1 camera, 2 cube, 3 inset camera, 4 ROM model spin */
#define DEMO_LODS 0x30000u
#define DEMO_CAMERA_NODE 0x800u
#define DEMO_INSET_NODE 0x900u
#define DEMO_LIST 0x40000u        /* the camera's pointer list */
#define DEMO_FLOOR_NODE 0x1000u
#define DEMO_CUBE_NODE 0x1008u
#define DEMO_PLAYER_NODE 0x1010u
#define DEMO_GEM_NODE 0x1018u     /* the ROM model spinning in the inset */
#define DEMO_CUBE_MODEL 0x10000u  /* polygon RAM */
#define DEMO_FLOOR_MODEL 0x10400u
#define DEMO_GEM_MODEL 0x100000u  /* model ROM */
#define DEMO_PLAYER_MODEL 0x100400u

#define DEMO_TEX_CHECKER 0        /* texture x of the 64 x 64 checker */
#define DEMO_TEX_STRIPES 64       /* and of the 64 x 64 stripes */

typedef void (*demo_put)(void* ctx, uint32_t address, uint32_t word);

static inline uint32_t demo_f32(float v)
{
    union {
        float f;
        uint32_t u;
    } x;
    x.f = v;
    return x.u;
}

static inline int32_t demo_round(float v) { return (int32_t)(v < 0 ? v - 0.5f : v + 0.5f); }

/* Signed 24-bit fixed point in bits 8-31 with a low byte. */
static inline uint32_t demo_fixed24(float v, float units, uint32_t low)
{
    return (uint32_t)demo_round(v * units) << 8 | (low & 0xFF);
}

struct demo_vtx {
    float x, y, z;
    uint32_t u, v; /* texels */
};

/* A quad: textured (tex_x a multiple of 32, 64 x 64), lit by its face
   normal, seen from both sides. Returns the address after it. */
static inline uint32_t demo_quad(demo_put put, void* ctx, uint32_t a, const struct demo_vtx v[4], const float n[3],
                                 uint32_t tex_x, const uint8_t rgb[3], int last)
{
    uint32_t tx = tex_x / 32;
    uint32_t h[7];
    h[0] = 0x40;                                                    /* quad, no shared vertices */
    h[1] = 2 | (last ? 4 : 0) | 0x10 | 0x40 | demo_fixed24(n[0], 4194304.0f, 0); /* colour, two-sided, texels */
    h[2] = demo_fixed24(n[1], 4194304.0f, 0);
    h[3] = 1 | 1 << 3 | 0x40 | 0x80 | demo_fixed24(n[2], 4194304.0f, 0);  /* 64 x 64, repeat */
    h[4] = ((tx >> 1) & 31) | (uint32_t)rgb[0] << 24 | (uint32_t)rgb[1] << 16 | (uint32_t)rgb[2] << 8;
    h[5] = (tx & 1) << 7 | 4096u << 8;
    h[6] = 0x400 | 16u << 11 | 0x800000; /* textured, fog weight 16, lit, opaque */
    for (uint32_t i = 0; i < 7; i++)
        put(ctx, a++, h[i]);
    for (int k = 0; k < 4; k++) {
        put(ctx, a++, demo_fixed24(v[k].x, 128.0f, 0));
        put(ctx, a++, demo_fixed24(v[k].y, 128.0f, 0));
        put(ctx, a++, demo_fixed24(v[k].z, 128.0f, 0));
        put(ctx, a++, (v[k].u & 0xFFFF) << 16 | (v[k].v & 0xFFFF));
    }
    return a;
}

/* A box of half-sizes (sx, sy, sz) about the origin, one colour per face. */
static inline uint32_t demo_box(demo_put put, void* ctx, uint32_t a, float sx, float sy, float sz, uint32_t tex_x,
                                uint32_t tint)
{
    static const int8_t faces[6][4][3] = {
        {{1, -1, -1}, {1, 1, -1}, {1, 1, 1}, {1, -1, 1}},     {{-1, 1, -1}, {-1, -1, -1}, {-1, -1, 1}, {-1, 1, 1}},
        {{1, 1, -1}, {-1, 1, -1}, {-1, 1, 1}, {1, 1, 1}},     {{-1, -1, -1}, {1, -1, -1}, {1, -1, 1}, {-1, -1, 1}},
        {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}},     {{-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {1, -1, -1}},
    };
    static const int8_t normals[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    static const uint8_t colours[6][3] = {{255, 90, 90}, {90, 255, 90}, {90, 90, 255},
                                          {255, 255, 80}, {80, 255, 255}, {255, 80, 255}};
    for (int f = 0; f < 6; f++) {
        struct demo_vtx v[4];
        for (int k = 0; k < 4; k++) {
            v[k].x = sx * (float)faces[f][k][0];
            v[k].y = sy * (float)faces[f][k][1];
            v[k].z = sz * (float)faces[f][k][2];
            v[k].u = (k == 1 || k == 2) ? 64 : 0;
            v[k].v = k >= 2 ? 64 : 0;
        }
        float n[3] = {(float)normals[f][0], (float)normals[f][1], (float)normals[f][2]};
        uint8_t rgb[3];
        for (int c = 0; c < 3; c++)
            rgb[c] = (uint8_t)((colours[f][c] * ((tint >> (16 - 8 * c)) & 0xFF)) / 255);
        a = demo_quad(put, ctx, a, v, n, tex_x, rgb, f == 5);
    }
    return a;
}

/* A floor of n x n quads, size wide, centred on the origin, at height z
   (the chip's z axis points down). */
static inline uint32_t demo_floor(demo_put put, void* ctx, uint32_t a, float size, int n, float z)
{
    float step = size / (float)n;
    const float up[3] = {0, 0, -1};
    for (int j = 0; j < n; j++)
        for (int i = 0; i < n; i++) {
            float x0 = -size / 2 + step * (float)i, y0 = -size / 2 + step * (float)j;
            struct demo_vtx v[4] = {{x0, y0, z, 0, 0},
                                    {x0 + step, y0, z, 64, 0},
                                    {x0 + step, y0 + step, z, 64, 64},
                                    {x0, y0 + step, z, 0, 64}};
            uint8_t rgb[3] = {(uint8_t)(120 + 8 * i), (uint8_t)(120 + 8 * j), 200};
            a = demo_quad(put, ctx, a, v, up, DEMO_TEX_CHECKER, rgb, j == n - 1 && i == n - 1);
        }
    return a;
}

/* Textures: 16-bit texels (5 bits a channel), uploaded with their reduced
   levels. Each 8 x 8 block of texels is one colour, so the upload's
   order of texels inside a block does not matter. */
#define DEMO_TEX_UNITS (4096 + 1024 + 256 + 64 + 16 + 4)
static inline uint16_t demo_texel(uint32_t tex_x, uint32_t k)
{
    if (k >= 4096) /* the reduced levels: the average colours */
        return tex_x == DEMO_TEX_CHECKER ? (uint16_t)(16 << 10 | 14 << 5 | 16) : (uint16_t)(20 << 10 | 12 << 5 | 12);
    uint32_t bx = (k >> 6) & 7, by = k >> 9; /* 64 texels a block, 8 blocks a row */
    if (tex_x == DEMO_TEX_CHECKER)
        return ((bx ^ by) & 1) ? (uint16_t)(31 << 10 | 31 << 5 | 31) : (uint16_t)(6 << 10 | 8 << 5 | 20);
    static const uint16_t stripes[8] = {31 << 10, 31 << 10 | 16 << 5, 31 << 10 | 31 << 5, 31 << 5,
                                        31 << 5 | 31, 31, 16 << 10 | 31, 31 << 10 | 31};
    return stripes[(bx + by) & 7];
}
/* The upload header: 64 x 64 16-bit texels at (tex_x, 0) with their levels. */
static inline uint32_t demo_tex_header(uint32_t tex_x) { return 0x00800000u | 1u << 17 | 1u << 14 | tex_x / 32; }

/* ---- Tiles: tile RAM byte offsets and words (host-order values, as the
   tile generator reads them). Layer 0 is the HUD (4 bits a pixel, in
   front), layers 2 and 3 the backgrounds (8 bits a pixel, behind), split
   by chunks; layer 2 scrolls line by line. */
#define DEMO_TILE_SCROLL(layer) (0xF6000u + (layer) * 0x400u)
#define DEMO_TILE_SPLIT 0xF7000u
#define DEMO_TILE_MAP(layer) (0xF8000u + (layer) * 0x2000u)
#define DEMO_TILE_PALETTE 0x100000u
#define DEMO_HUD_BANK 0x0400u    /* HUD entries: palette 0x400-0x40F, glyph tiles 0x400 + g */
#define DEMO_BG2_BANK 0x0100u    /* layer 2: palette 0x100-0x1FF, tiles 0x100 + t */
#define DEMO_BG3_BANK 0x0200u

/* HUD glyphs, 5 x 7 in 8 x 8 tiles; glyph 0 is blank. */
static const char demo_glyph_chars[] = " 0123456789SCOREHIDT";
static const uint8_t demo_glyphs[20][7] = {
    {0, 0, 0, 0, 0, 0, 0},
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
    {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}, {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E},
    {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}, {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11},
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}, {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},
    {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}, {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E},
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},
};

static inline uint32_t demo_glyph_of(char c)
{
    for (uint32_t g = 0; demo_glyph_chars[g]; g++)
        if (demo_glyph_chars[g] == c)
            return g;
    return 0;
}
/* The map entry of glyph g: tile 0x400 + g (g's low bit in entry bit 15). */
static inline uint16_t demo_hud_entry(uint32_t g) { return (uint16_t)(DEMO_HUD_BANK | g >> 1 | (g & 1) << 15); }

/* Pattern words: calls put(offset, word) for every pattern word of the
   layout (the HUD glyphs, 4 bits a pixel; the background tiles, 8). */
static inline void demo_tile_patterns(demo_put put, void* ctx)
{
    for (uint32_t g = 0; g < 20; g++) {
        uint16_t e = demo_hud_entry(g);
        uint32_t word = (((uint32_t)(e & 0x3FFF) * 2 + (e >> 15)) * 8);
        for (uint32_t r = 0; r < 8; r++) {
            uint32_t bits = r < 7 ? demo_glyphs[g][r] : 0, w = 0;
            for (uint32_t p = 0; p < 8; p++) {
                /* 1: the glyph, 2: its shadow one pixel down and right */
                uint32_t on = p >= 1 && p <= 5 && (bits >> (5 - p) & 1);
                uint32_t prev = r >= 1 && r <= 7 ? demo_glyphs[g][r - 1] : 0;
                uint32_t shade = p >= 2 && p <= 6 && (prev >> (6 - p) & 1);
                w |= (on ? 1u : shade ? 2u : 0u) << (28 - 4 * p);
            }
            put(ctx, (word + r) * 4, w);
        }
    }
    for (uint32_t bank = 1; bank <= 2; bank++)
        for (uint32_t t = 0; t < 16; t++) {
            uint32_t tile = bank * 0x100 + t;
            for (uint32_t r = 0; r < 8; r++)
                for (uint32_t half = 0; half < 2; half++) {
                    uint32_t w = 0;
                    for (uint32_t p = 0; p < 4; p++) {
                        uint32_t x = half * 4 + p;
                        /* colour t (high nibble) shaded along the tile (low nibble) */
                        uint32_t shade = bank == 1 ? (x + r) : ((x ^ r) & 4) ? 12 + (x & 3) : (r + 2);
                        w |= (t << 4 | (shade & 15)) << (24 - 8 * p);
                    }
                    put(ctx, (tile * 16 + 2 * r + half) * 4, w);
                }
        }
}

/* Palette word of an index (the three 5-bit channels; bit 15 see-through). */
static inline uint32_t demo_palette(uint32_t index)
{
    if ((index & 0x7FF0) == DEMO_HUD_BANK) {
        uint32_t v = index & 15;
        return v == 1 ? 0x7FFF : v == 2 ? (4 << 10 | 4 << 5 | 8) : 0x8000;
    }
    uint32_t bank = index >> 8, hue = (index >> 4) & 15, shade = index & 15;
    if (bank == 1 || bank == 2) {
        /* a rainbow of 16 hues, each in 16 shades */
        static const uint8_t hues[16][3] = {{31, 4, 4}, {31, 12, 2}, {31, 22, 2}, {28, 30, 2}, {14, 30, 4},
                                            {4, 28, 8}, {2, 26, 20}, {2, 24, 30}, {4, 14, 31}, {8, 6, 31},
                                            {16, 4, 30}, {26, 4, 28}, {31, 6, 18}, {24, 20, 16}, {16, 24, 20},
                                            {20, 20, 26}};
        uint32_t scale = bank == 1 ? 10 + shade : 6 + shade / 2;
        uint32_t rgb[3];
        for (int c = 0; c < 3; c++)
            rgb[c] = hues[hue][c] * scale / 26 > 31 ? 31 : hues[hue][c] * scale / 26;
        return rgb[0] << 10 | rgb[1] << 5 | rgb[2];
    }
    return 0x8000;
}

/* The background maps: 64 x 64 entries per layer. */
static inline uint16_t demo_map_entry(uint32_t layer, uint32_t row, uint32_t col)
{
    if (layer == 2)
        return (uint16_t)(DEMO_BG2_BANK | ((row + col) & 15));
    if (layer == 3)
        return (uint16_t)(DEMO_BG3_BANK | (((row >> 2) ^ (col >> 2)) * 5 & 15));
    return demo_hud_entry(0);
}

/* Layer 2's X scroll on a line of a frame: a wave that drifts. */
static inline uint16_t demo_line_scroll(uint32_t line, uint32_t frame)
{
    static const int8_t wave[32] = {0, 2, 4, 6, 7, 8, 9, 10, 10, 10, 9, 8, 7, 6, 4, 2,
                                    0, -2, -4, -6, -7, -8, -9, -10, -10, -10, -9, -8, -7, -6, -4, -2};
    return (uint16_t)((frame * 2 + (uint32_t)(int32_t)wave[(line / 4 + frame) & 31]) & 0x1FF);
}

/* The split word of a line: layers 0 (not 1) everywhere; below the middle
   line layer 2 on the left half and 3 on the right, above it the other way. */
static inline uint32_t demo_split(uint32_t line) { return 0xFFFF0000u | (line < 192 ? 0x00FFu : 0xFF00u); }

/* The tile registers of a frame (layer 3 scrolled by the camera). */
static inline uint32_t demo_tile_reg(uint32_t n, uint32_t frame, uint32_t camera_x, uint32_t camera_y)
{
    switch (n) {
    case 2: return 100;                                   /* the 3D chip's phase line */
    case 8: return 0x0100u | 0x1000u;                     /* layer 0: in front, 4 bits a pixel */
    case 24: return 0x80000000u;                          /* HUD fixed */
    case 26: return 0x80008000u | ((frame / 2) & 0x1FF) << 16;  /* line scroll, drifting up */
    case 27: return 0x80000000u | (camera_y & 0x1FF) << 16 | (camera_x & 0x3FF);
    default: return 0;
    }
}

#endif
