/* A camera pan across a stage backdrop: the stage map in program ROM (its
   descriptor listed in the base edition's descriptor table), the bank table
   and stage number where the game keeps them, and the camera of each frame.
   Shared by the pan guest program (C) and its test (C++). */
#ifndef KX_PAN_LAYOUT_H
#define KX_PAN_LAYOUT_H

#include <stdint.h>

#define PAN_DESC_TABLE 0xFFB30004u /* the base edition's stage descriptors */
#define PAN_STAGE 7
#define PAN_DESC 0xFFC00000u
#define PAN_WIDTH 200
#define PAN_HEIGHT 60
#define PAN_BANK_TABLE 0x161614u
#define PAN_R13 0x100000u
#define PAN_STAGE_VAR (PAN_R13 - 0x1E0Cu)
#define PAN_REG_FRAME 63 /* a tile register the tile generator ignores: the pan's frame */

static inline uint32_t pan_bank_base(uint32_t bank) { return 0x800u + 0x80u * bank; }
static inline int pan_camera_x(uint32_t frame) { return 40 + 5 * (int)frame; }
static inline int pan_camera_y(uint32_t frame) { return 64 + (int)(frame / 40); }

#endif
