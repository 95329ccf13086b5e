/* The demo game: what a game does on this board, in a few hundred lines.
   It boots through the reset path, lays out colourful tile layers (a HUD in
   front with the score, two backgrounds split by chunks, one scrolled line
   by line), uploads two textures and puts textured models on screen through
   the 3D chip's ports (models in polygon RAM and in the model ROM, two
   viewports, a camera that sways), sends sound-command groups to the sound
   board, reads coins, start and both joysticks every frame, and keeps its
   high score in backup RAM and in the EEPROM.

   The main loop does a frame's work after each vertical blank (with the
   floating-point unit on); the interrupt handler only counts, acknowledges
   and feeds the sound port, so it never touches a floating-point register
   (the kit's interrupt entry saves only the integer ones). */
#include "board_guest.h"
#include "demo_world.h"

__attribute__((section(".results"))) volatile uint32_t g[DEMO_WORDS];

/* ---- Sound: a ring of command bytes; each sound interrupt sends one. */
static volatile uint8_t sound_ring[64];
static volatile uint32_t sound_head, sound_tail;

static void sound_group(const uint8_t* bytes, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++) {
        if (sound_tail - sound_head >= sizeof sound_ring)
            break; /* a full ring drops the rest of the group */
        sound_ring[sound_tail & 63] = bytes[i];
        sound_tail++;
    }
    g[DEMO_SOUND_GROUPS]++;
    REG8(SOUND_CONTROL) = 0x20;
}

static void sound_one(uint8_t b) { sound_group(&b, 1); }

void guest_interrupt(void)
{
    uint32_t pending = REG8(SYSREG + 0x18);
    if (pending & 0x01)
        g[DEMO_VBLANKS]++;
    if (pending & 0x40) {
        if (sound_head != sound_tail) {
            REG8(SOUND_DATA) = sound_ring[sound_head & 63];
            sound_head++;
            g[DEMO_SOUND_SENT]++;
        } else {
            REG8(SOUND_CONTROL) = 0;
        }
    }
    REG8(SYSREG + 0x18) = (uint8_t)(pending & ~0x40u);
}

/* ---- Float helpers. */
#define PI 3.14159265f
static float fsin(float x)
{
    while (x > PI)
        x -= 2 * PI;
    while (x < -PI)
        x += 2 * PI;
    if (x > PI / 2)
        x = PI - x;
    else if (x < -PI / 2)
        x = -PI - x;
    float x2 = x * x;
    return x * (1 - x2 / 6 * (1 - x2 / 20 * (1 - x2 / 42)));
}
static float fcos(float x) { return fsin(x + PI / 2); }

/* ---- The 3D chip's memories, written through its ports (each word
   byte-reversed from the value the chip sees). */
static void cull(uint32_t a, uint32_t v)
{
    if (((a >> 18) & 0x3F) == 0x20)
        REG32(CULLING_HIGH + 4 * (a & 0x3FFFF)) = bswap32(v);
    else
        REG32(CULLING_RAM + 4 * (a & 0xFFFFF)) = bswap32(v);
}

static void put_polygon_ram(void* ctx, uint32_t a, uint32_t v)
{
    (void)ctx;
    REG32(POLYGON_RAM + 4 * a) = bswap32(v);
}

static void matrix(uint32_t n, const float rows[3][3], const float t[3])
{
    uint32_t base = DEMO_MATRICES + 12 * n;
    cull(base + 0, demo_f32(t[2]));
    cull(base + 1, demo_f32(t[0]));
    cull(base + 2, demo_f32(t[1]));
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            cull(base + 3 + 3 * r + c, demo_f32(rows[r][c]));
}

/* Rotation by yaw about the vertical (z) axis after pitch about y. */
static void rotation(float rows[3][3], float yaw, float pitch)
{
    float cy = fcos(yaw), sy = fsin(yaw), cp = fcos(pitch), sp = fsin(pitch);
    rows[0][0] = cy * cp, rows[0][1] = -sy, rows[0][2] = cy * sp;
    rows[1][0] = sy * cp, rows[1][1] = cy, rows[1][2] = sy * sp;
    rows[2][0] = -sp, rows[2][1] = 0, rows[2][2] = cp;
}

static uint32_t half_low(float v)
{
    int32_t d = (int32_t)demo_f32(v) - 0x3F800000;
    return (uint32_t)(d >> 13) & 0xFFFF;
}
static uint32_t half_high(float v)
{
    uint32_t b = demo_f32(v);
    int32_t e = (int32_t)((b >> 23) & 0xFF) - 127;
    return ((uint32_t)e & 0x3F) << 10 | ((b >> 13) & 0x3FF);
}

/* A culling node: flags 0x13 translate by t, else use matrix m. */
static void node(uint32_t a, uint32_t flags, uint32_t m, const float t[3], uint32_t child, uint32_t sibling)
{
    uint32_t w[8] = {0};
    w[0] = flags;
    w[1] = (flags & 0x10) ? 0 : (m & 0xFFF);
    if (flags & 0x10) {
        w[2] = demo_f32(t[0]);
        w[3] = demo_f32(t[1]);
        w[4] = demo_f32(t[2]);
    }
    w[5] = child;
    w[6] = sibling;
    w[7] = half_low(1000) | half_high(1) << 16;
    for (uint32_t i = 0; i < 8; i++)
        cull(a + i, w[i]);
}

static void viewport(uint32_t a, uint32_t priority, uint32_t next, uint32_t root, float x, float y, float w, float h,
                     uint32_t fog)
{
    uint32_t v[38] = {0};
    const float left = -1, right = 1, bottom = -0.75f, top = 0.75f;
    const float light[3] = {-0.4f, 0.6f, 0.7f};
    v[0] = priority << 3;
    v[1] = next;
    v[2] = root;
    v[3] = demo_f32(200);
    v[5] = demo_f32(light[0]);
    v[6] = demo_f32(-light[1]);
    v[4] = demo_f32(-light[2]);
    v[7] = demo_f32(0.75f);
    float A = 1 / (right - left), B = 1 / (top - bottom);
    v[8] = demo_f32(A);
    v[9] = demo_f32(B);
    v[10] = demo_f32(top * B);
    v[11] = demo_f32(-left * A);
    v[20] = (uint32_t)demo_round(w * 4) | (uint32_t)demo_round(h * 4) << 16;
    v[22] = DEMO_MATRICES;
    v[23] = DEMO_LODS;
    v[26] = (uint32_t)demo_round(x * 16) | (uint32_t)demo_round(y * 16) << 16;
    v[34] = fog;
    v[35] = demo_f32(fog ? 0.002f : 0);
    v[36] = (uint32_t)demo_round(0.35f * 255) << 8;
    v[37] = 255u << 16;
    for (uint32_t i = 0; i < 38; i++)
        cull(a + i, v[i]);
}

static const float centre[3] = {220, 0, 10};

static void scene_setup(void)
{
    static const float identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    static const float zero[3] = {0, 0, 0};
    matrix(0, identity, zero);
    for (uint32_t i = 0; i < 4; i++) { /* level of detail 0: always the plain node */
        cull(DEMO_LODS + 2 * i, demo_f32(0));
        cull(DEMO_LODS + 2 * i + 1, demo_f32(1e30f));
    }
    uint32_t a = demo_box(put_polygon_ram, 0, DEMO_CUBE_MODEL, 25, 25, 25, DEMO_TEX_STRIPES, 0xFFFFFF);
    (void)a;
    demo_floor(put_polygon_ram, 0, DEMO_FLOOR_MODEL, 400, 8, 0);

    const float floor_at[3] = {centre[0], centre[1], centre[2] + 40};
    node(DEMO_FLOOR_NODE, 0x13, 0, floor_at, DEMO_FLOOR_MODEL | 1u << 24, 1u << 24);
    node(DEMO_CUBE_NODE, 0x03, 2, zero, DEMO_CUBE_MODEL | 1u << 24, 1u << 24);
    const uint32_t list[3] = {DEMO_FLOOR_NODE, DEMO_CUBE_NODE, DEMO_PLAYER_NODE};
    for (uint32_t i = 0; i < 3; i++)
        cull(DEMO_LIST + i, list[i] | (i == 2 ? 1u << 25 : 0));
    node(DEMO_CAMERA_NODE, 0x03, 1, zero, DEMO_LIST | 1u << 26, 1u << 24);
    node(DEMO_INSET_NODE, 0x03, 3, zero, DEMO_GEM_NODE, 1u << 24);
    node(DEMO_GEM_NODE, 0x03, 4, zero, DEMO_GEM_MODEL | 1u << 24, 1u << 24);
    matrix(3, identity, zero);
    viewport(DEMO_VIEWPORT, 0, DEMO_INSET, DEMO_CAMERA_NODE, 0, 0, 496, 384, 0x304060);
    viewport(DEMO_INSET, 1, 0x1000000, DEMO_INSET_NODE, 320, 16, 160, 120, 0);
}

static void scene_frame(uint32_t frame)
{
    float t = (float)frame;
    /* The camera sways about the centre of the stage; player 2 leans it. */
    float rows[3][3];
    float yaw = 0.35f * fsin(t * 0.015f) + 0.01f * (float)(int32_t)g[DEMO_P2_Y];
    float pitch = 0.25f + 0.004f * (float)(int32_t)g[DEMO_P2_X];
    rotation(rows, yaw, pitch);
    float cam_t[3];
    for (int r = 0; r < 3; r++)
        cam_t[r] = centre[r] - (rows[r][0] * centre[0] + rows[r][1] * centre[1] + rows[r][2] * centre[2]);
    matrix(1, rows, cam_t);
    /* The cube spins over the centre. */
    rotation(rows, t * 0.05f, t * 0.031f);
    const float cube_at[3] = {centre[0], centre[1], centre[2] - 15};
    matrix(2, rows, cube_at);
    /* The ROM model spins in the inset. */
    rotation(rows, -t * 0.04f, 0.4f);
    const float gem_at[3] = {90, 0, 0};
    matrix(4, rows, gem_at);
    /* Player 1's box follows the joystick. */
    const float player_at[3] = {centre[0] + (float)(int32_t)g[DEMO_P1_X], centre[1] + (float)(int32_t)g[DEMO_P1_Y],
                                centre[2] + 28};
    node(DEMO_PLAYER_NODE, 0x13, 0, player_at, DEMO_PLAYER_MODEL | 1u << 24, 1u << 24);
}

static void texture_upload(uint32_t tex_x)
{
    REG32(UPLOAD_FIFO) = bswap32(4 * DEMO_TEX_UNITS + 12);
    REG32(UPLOAD_FIFO) = bswap32(demo_tex_header(tex_x));
    for (uint32_t k = 0; k < DEMO_TEX_UNITS; k += 2)
        REG32(UPLOAD_FIFO) = bswap32((uint32_t)demo_texel(tex_x, k + 1) << 16 | demo_texel(tex_x, k));
}

/* ---- Tiles. */
static void put_tile_ram(void* ctx, uint32_t offset, uint32_t v)
{
    (void)ctx;
    REG32(TILE_RAM + offset) = bswap32(v);
}

static uint16_t hud_rows[2][64];
#define HUD_TOP 1
#define HUD_BOTTOM 46

static void hud_text(uint32_t which, uint32_t col, const char* s)
{
    for (; *s && col < 64; s++, col++)
        hud_rows[which][col] = demo_hud_entry(demo_glyph_of(*s));
}

static void hud_number(uint32_t which, uint32_t col, uint32_t value, uint32_t digits)
{
    for (uint32_t i = digits; i-- > 0;) {
        hud_rows[which][col + i] = demo_hud_entry(1 + value % 10);
        value /= 10;
    }
}

static void hud_flush(void)
{
    for (uint32_t which = 0; which < 2; which++) {
        uint32_t row = which ? HUD_BOTTOM : HUD_TOP;
        for (uint32_t c = 0; c < 64; c += 2)
            put_tile_ram(0, DEMO_TILE_MAP(0) + row * 128 + c * 2,
                         (uint32_t)hud_rows[which][c] << 16 | hud_rows[which][c + 1]);
    }
}

static void tiles_setup(void)
{
    demo_tile_patterns(put_tile_ram, 0);
    for (uint32_t i = 0x100; i < 0x300; i++)
        put_tile_ram(0, DEMO_TILE_PALETTE + 4 * i, demo_palette(i));
    for (uint32_t i = 0x400; i < 0x410; i++)
        put_tile_ram(0, DEMO_TILE_PALETTE + 4 * i, demo_palette(i));
    for (uint32_t layer = 0; layer < 4; layer += (layer == 0 ? 2 : 1))
        for (uint32_t row = 0; row < 64; row++)
            for (uint32_t col = 0; col < 64; col += 2)
                put_tile_ram(0, DEMO_TILE_MAP(layer) + row * 128 + col * 2,
                             (uint32_t)demo_map_entry(layer, row, col) << 16 | demo_map_entry(layer, row, col + 1));
    for (uint32_t y = 0; y < 384; y++)
        put_tile_ram(0, DEMO_TILE_SPLIT + 4 * y, demo_split(y));
    for (uint32_t c = 0; c < 64; c++)
        hud_rows[0][c] = hud_rows[1][c] = demo_hud_entry(0);
}

static void tiles_frame(uint32_t frame)
{
    for (uint32_t y = 0; y < 384; y += 2)
        put_tile_ram(0, DEMO_TILE_SCROLL(2) + y * 2,
                     (uint32_t)demo_line_scroll(y, frame) << 16 | demo_line_scroll(y + 1, frame));
    uint32_t cx = (uint32_t)(frame + 4 * g[DEMO_P2_Y]), cy = (uint32_t)(frame / 3 + 4 * g[DEMO_P2_X]);
    for (uint32_t n = 0; n < 64; n++)
        REG32(TILE_REGS + 4 * n) = bswap32(demo_tile_reg(n, frame, cx, cy));
    hud_text(0, 2, "SCORE");
    hud_number(0, 8, g[DEMO_SCORE], 6);
    hud_text(0, 48, "HI");
    hud_number(0, 51, g[DEMO_HISCORE], 6);
    hud_text(1, 2, "CREDIT");
    hud_number(1, 9, g[DEMO_CREDITS] & 0xFF, 2);
    hud_number(1, 56, g[DEMO_PLAYING] ? g[DEMO_TIMER] : 0, 3);
    hud_flush();
}

/* ---- EEPROM (serial, 16-bit words): pins on input register 0, chip
   select 0x40, clock 0x80, data in 0x20; bit 0 makes the system byte show
   data out. */
static void ee_done(void)
{
    ee_pins(0, 0, 0);
    REG8(INPUTS) = 0x00; /* the system byte shows the coins again */
}
static uint32_t ee_read(uint32_t word)
{
    ee_select();
    ee_send(0x180 | word, 9);
    uint32_t w = 0;
    for (int i = 0; i < 16; i++)
        w = w << 1 | (uint32_t)ee_bit(0);
    ee_done();
    return w;
}
static void ee_write(uint32_t word, uint32_t value)
{
    ee_select();
    ee_send(0x13, 5); /* write enable */
    ee_select();
    ee_send(0x140 | word, 9);
    ee_send(value & 0xFFFF, 16);
    ee_select(); /* ready when data out goes high */
    for (int i = 0; i < 1000 && !ee_out(); i++)
        ee_pins(1, 0, 0);
    ee_select();
    ee_send(0x10, 5); /* write disable */
    ee_done();
}

static void hiscore_load(void)
{
    uint32_t best = 0, from = 0;
    if (REG32(BACKUP + DEMO_BACKUP_MAGIC) == DEMO_MAGIC &&
        REG32(BACKUP + DEMO_BACKUP_CHECK) == ~REG32(BACKUP + DEMO_BACKUP_SCORE)) {
        best = REG32(BACKUP + DEMO_BACKUP_SCORE);
        from |= DEMO_FROM_BACKUP;
    }
    uint32_t lo = ee_read(DEMO_EE_LOW), hi = ee_read(DEMO_EE_HIGH), check = ee_read(DEMO_EE_CHECK);
    if (check == (lo ^ hi ^ DEMO_EE_KEY) && (lo | hi) != 0) {
        uint32_t v = hi << 16 | lo;
        from |= DEMO_FROM_EEPROM;
        if (v > best)
            best = v;
    }
    g[DEMO_HISCORE] = best;
    g[DEMO_HI_FROM] = from;
}

static void hiscore_save(uint32_t v)
{
    REG32(BACKUP + DEMO_BACKUP_MAGIC) = 0;  /* torn while writing: not a score */
    REG32(BACKUP + DEMO_BACKUP_SCORE) = v;
    REG32(BACKUP + DEMO_BACKUP_CHECK) = ~v;
    REG32(BACKUP + DEMO_BACKUP_MAGIC) = DEMO_MAGIC;
    ee_write(DEMO_EE_LOW, v & 0xFFFF);
    ee_write(DEMO_EE_HIGH, v >> 16);
    ee_write(DEMO_EE_CHECK, (v & 0xFFFF) ^ (v >> 16) ^ DEMO_EE_KEY);
}

/* ---- The game: coins make credits, start spends one, the joystick moves
   player 1's box, punch and kick score while the timer runs. */
static uint32_t last_sys, last_p1;

static void clamp_move(uint32_t index, int32_t d)
{
    int32_t v = (int32_t)g[index] + d;
    if (v > DEMO_MAX_COORD)
        v = DEMO_MAX_COORD;
    if (v < -DEMO_MAX_COORD)
        v = -DEMO_MAX_COORD;
    g[index] = (uint32_t)v;
}

#define RAM8(a) (*(volatile uint8_t*)(a))
#define RAM32(a) (*(volatile uint32_t*)(a))

/* The coin setting in backup RAM: a value outside 1-27 (a blank backup RAM)
   is set to 1, one coin a credit; 27 is free play, where start needs no
   credit. */
static uint8_t backup_byte(uint32_t offset)
{
    /* Backup RAM answers word and halfword reads only. */
    return (uint8_t)(REG32(BACKUP + (offset & ~3u)) >> (24 - 8 * (offset & 3)));
}

static int free_play(void)
{
    uint8_t coin = backup_byte(DEMO_COIN_BYTE);
    if (coin < 1 || coin > DEMO_FREE_PLAY) {
        coin = 1;
        REG8(BACKUP + DEMO_COIN_BYTE) = coin;
        REG8(BACKUP + DEMO_COIN_BYTE_2) = coin;
    }
    REG8(BACKUP + DEMO_FREE_PLAY_BYTE) = coin == DEMO_FREE_PLAY;
    return coin == DEMO_FREE_PLAY;
}

static void game_frame(void)
{
    RAM32(DEMO_SEED) = RAM32(DEMO_SEED) * 1103515245u + 12345u;
    int no_coins = free_play();
    REG8(INPUTS) = 0x00;
    uint32_t sys = (uint8_t)~REG8(INPUTS + 0x04), p1 = (uint8_t)~REG8(INPUTS + 0x08),
             p2 = (uint8_t)~REG8(INPUTS + 0x0C);
    g[DEMO_CONTROLS] = (uint32_t)REG8(INPUTS + 0x08) | (uint32_t)REG8(INPUTS + 0x0C) << 8 |
                       (uint32_t)REG8(INPUTS + 0x04) << 16;
    uint32_t sys_new = sys & ~last_sys, p1_new = p1 & ~last_p1;
    last_sys = sys, last_p1 = p1;

    uint32_t coins = (sys_new & 1) + ((sys_new >> 1) & 1);
    if (coins) {
        g[DEMO_COINS] += coins;
        uint32_t credits = (g[DEMO_CREDITS] & 0xFF) + coins;
        g[DEMO_CREDITS] = credits > 99 ? 99 : credits;
        sound_one(DEMO_SND_COIN);
    }
    if ((sys_new & 0x10) && !g[DEMO_PLAYING] && (no_coins || (g[DEMO_CREDITS] & 0xFF))) {
        if (!no_coins)
            g[DEMO_CREDITS]--;
        g[DEMO_PLAYING] = 1;
        RAM8(DEMO_GAME_STATE) = 4;
        RAM8(DEMO_MATCH_STATE) = 1;
        g[DEMO_TIMER] = DEMO_GAME_FRAMES;
        g[DEMO_SCORE] = 0;
        sound_one(DEMO_SND_START);
    }
    /* Down 0x10, up 0x20, right 0x40, left 0x80 (the x axis points away). */
    clamp_move(DEMO_P1_X, (p1 & 0x20 ? 2 : 0) - (p1 & 0x10 ? 2 : 0));
    clamp_move(DEMO_P1_Y, (p1 & 0x40 ? 2 : 0) - (p1 & 0x80 ? 2 : 0));
    clamp_move(DEMO_P2_X, (p2 & 0x20 ? 1 : 0) - (p2 & 0x10 ? 1 : 0));
    clamp_move(DEMO_P2_Y, (p2 & 0x40 ? 1 : 0) - (p2 & 0x80 ? 1 : 0));

    if (g[DEMO_PLAYING]) {
        if (p1_new & 0x01) {
            g[DEMO_SCORE] += 10;
            sound_one(DEMO_SND_PUNCH);
        }
        if (p1_new & 0x02) {
            g[DEMO_SCORE] += 50;
            sound_one(DEMO_SND_KICK);
        }
        if (--g[DEMO_TIMER] == 0) {
            g[DEMO_PLAYING] = 0;
            g[DEMO_GAMES]++;
            RAM8(DEMO_GAME_STATE) = 1;
            RAM8(DEMO_MATCH_STATE) = 2;
            sound_one(DEMO_SND_OVER);
            if (g[DEMO_SCORE] > g[DEMO_HISCORE]) {
                g[DEMO_HISCORE] = g[DEMO_SCORE];
                RAM8(DEMO_P1_WINS)++;
                hiscore_save(g[DEMO_SCORE]);
            } else {
                RAM8(DEMO_P2_WINS)++;
            }
        }
    }
}

/* The game proper: floating-point code from here on, so its register saves
   come after main has turned the unit on. */
static void __attribute__((noinline)) game(void)
{
    REG8(SYSREG + 0x14) = 0x41; /* vertical blank and the sound port */
    REG32(TILE_REGS + 8) = bswap32(demo_tile_reg(2, 0, 0, 0));
    tiles_setup();
    texture_upload(DEMO_TEX_CHECKER);
    texture_upload(DEMO_TEX_STRIPES);
    REG32(UPLOAD_FIFO) = 0;
    REG32(R3D_FLUSH) = 0;
    scene_setup();
    hiscore_load();
    static const uint8_t jingle[3] = {DEMO_SND_BOOT_0, DEMO_SND_BOOT_1, DEMO_SND_DSP};
    sound_group(jingle, 3);
    RAM8(DEMO_GAME_STATE) = 1;
    RAM8(DEMO_BOOT_MARK_BYTE) = 16;
    g[DEMO_BOOTED] = DEMO_BOOT_MARK;
    enable_interrupts();

    for (;;) {
        uint32_t seen = g[DEMO_VBLANKS];
        while (g[DEMO_VBLANKS] == seen) {
        }
        uint32_t frame = g[DEMO_FRAMES];
        game_frame();
        tiles_frame(frame);
        scene_frame(frame);
        g[DEMO_FRAMES] = frame + 1;
    }
}

int main(void)
{
    uint32_t msr;
    __asm__ volatile("mfmsr %0" : "=r"(msr));
    __asm__ volatile("mtmsr %0; isync" : : "r"(msr | 0x2000) : "memory"); /* floating point on */
    game();
    return 0;
}
