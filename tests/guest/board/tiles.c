/* The kit's tile program: fills tile RAM with the shared layout through the
   tile generator's port, then, in each line-383 interrupt, sets the tile
   registers of the next frame from a frame counter. Between interrupts it
   stores the same layout again and again, by words, halfwords and bytes, so
   the CPU writes tile RAM while the tile worker draws from it. */
#include "board_guest.h"
#include "tiles_layout.h"

struct tiles_results {
    uint32_t ready; /* 1 once tile RAM holds the layout */
    uint32_t frames;
};

__attribute__((section(".results"))) volatile struct tiles_results results;

static void set_registers(uint32_t frame)
{
    /* The tile generator keeps register words byte-reversed from the CPU's. */
    for (uint32_t n = 0; n < 64; n++)
        REG32(TILE_REGS + 4 * n) = bswap32(tiles_layout_reg(n, frame));
}

void guest_interrupt(void)
{
    uint32_t pending = REG8(SYSREG + 0x18);
    if ((pending & 0x02) && results.ready) {
        results.frames++;
        set_registers(results.frames);
    }
    REG8(SYSREG + 0x18) = (uint8_t)pending;
}

int main(void)
{
    for (uint32_t i = 0; i < TILES_WORDS; i++)
        REG32(TILE_RAM + 4 * i) = bswap32(tiles_layout_word(i));
    set_registers(0);
    results.ready = 1;
    REG8(SYSREG + 0x14) = 0x0F;
    enable_interrupts();
    for (uint32_t i = 0;; i = i + 1 < TILES_WORDS ? i + 1 : 0) {
        const uint32_t v = bswap32(tiles_layout_word(i)), a = TILE_RAM + 4 * i;
        switch (i % 3) {
        case 0:
            REG32(a) = v;
            break;
        case 1:
            REG16(a) = (uint16_t)(v >> 16);
            REG16(a + 2) = (uint16_t)v;
            break;
        default:
            for (uint32_t k = 0; k < 4; k++)
                REG8(a + k) = (uint8_t)(v >> (24 - 8 * k));
        }
    }
}
