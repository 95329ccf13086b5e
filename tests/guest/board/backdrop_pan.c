/* The kit's pan program: keeps layer 3's name table as a ring of map
   columns around a camera that moves every frame, as the game keeps its
   stage backdrops, reading the stage map from ROM and the bank table from
   RAM. The main loop prepares the next frame's name table in RAM; the
   line-383 interrupt copies it and the scroll to the tile generator, so
   that a frame never shows half of it. */
#include "board_guest.h"
#include "pan_layout.h"

struct pan_results {
    uint32_t ready;
    uint32_t frames;   /* the frame on show */
    uint32_t prepared; /* the frame whose name table is in `next` */
};

__attribute__((section(".results"))) volatile struct pan_results results;

static uint32_t rom16(uint32_t a) { return *(volatile uint16_t*)a; }

static uint32_t tile_at(int x, int y)
{
    uint32_t i;
    if (y < 0)
        i = 0;
    else if (y >= PAN_HEIGHT)
        i = (PAN_HEIGHT - 1) * PAN_WIDTH;
    else
        i = (uint32_t)y * PAN_WIDTH + (uint32_t)(((x % PAN_WIDTH) + PAN_WIDTH) % PAN_WIDTH);
    uint32_t e = rom16(PAN_DESC + 8 + 2 * i);
    uint32_t bank = (e >> 7) & 0x7F;
    uint32_t t = ((e & 0x7F) + *(volatile uint16_t*)(PAN_BANK_TABLE + 2 * bank)) & 0x3FFF;
    return t | ((t >> 7) & 1) << 14;
}

static uint32_t next[2048];

static void prepare(uint32_t frame)
{
    int cam_x = pan_camera_x(frame), cam_y = pan_camera_y(frame);
    int col = cam_x >> 3;
    int x0 = ((col - (col & 63)) % PAN_WIDTH + PAN_WIDTH) % PAN_WIDTH;
    int y0 = (cam_y >> 3) - 1;
    int xs = (cam_x >> 3) & 63;
    for (int r = 0; r < 64; r++)
        for (int c = 0; c < 64; c += 2) {
            uint32_t even = tile_at(x0 + xs + ((c - xs) & 63), y0 + r);
            uint32_t odd = tile_at(x0 + xs + ((c + 1 - xs) & 63), y0 + r);
            next[r * 32 + c / 2] = bswap32(even << 16 | odd);
        }
    results.prepared = frame;
}

static void show(uint32_t frame)
{
    int cam_x = pan_camera_x(frame), cam_y = pan_camera_y(frame);
    for (int i = 0; i < 2048; i++)
        REG32(TILE_RAM + 0xFE000 + 4 * i) = next[i];
    REG32(TILE_REGS + 4 * 27) = bswap32(0x80000000u | (uint32_t)(8 + (cam_y & 7)) << 16 | (uint32_t)(cam_x & 511));
    REG32(TILE_REGS + 4 * PAN_REG_FRAME) = bswap32(frame);
}

void guest_interrupt(void)
{
    uint32_t pending = REG8(SYSREG + 0x18);
    if ((pending & 0x02) && results.ready && results.prepared == results.frames + 1) {
        results.frames++;
        show(results.frames);
    }
    REG8(SYSREG + 0x18) = (uint8_t)pending;
}

int main(void)
{
    /* The game's small-data register: its stage number lies below it. */
    __asm__ volatile("lis 13, %0" : : "i"(PAN_R13 >> 16));
    for (uint32_t b = 0; b < 128; b++)
        *(volatile uint16_t*)(PAN_BANK_TABLE + 2 * b) = (uint16_t)pan_bank_base(b);
    *(volatile uint16_t*)PAN_STAGE_VAR = PAN_STAGE;
    prepare(0);
    show(0);
    prepare(1);
    results.ready = 1;
    REG8(SYSREG + 0x14) = 0x0F;
    enable_interrupts();
    for (;;) {
        uint32_t shown = results.frames;
        if (results.prepared != shown + 1)
            prepare(shown + 1);
    }
}
