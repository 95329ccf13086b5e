// The voice loop eight slots at a time: every slot's state side by side, one
// array per field, for a kernel that plays one sample of all 32 slots with
// the same results, bit for bit, as the one-slot-at-a-time loop.
#pragma once

#include <cstdint>
#include <cstring>

struct VoiceLanes {
    // Changed by the kernel. Flags are 0 or -1.
    alignas(32) int32_t cur[32], nxt[32], backwards[32], pphase[32], aphase[32];
    alignas(32) int32_t volume[32], state[32], active[32];
    // Read only: the slots' pitch, LFOs and envelope rates. The LFOs'
    // factors by phase are rows of 256 at offsets in int32s from `tables`.
    alignas(32) int32_t step[32], pstep[32], pfactor[32], astep[32], afactor[32];
    alignas(32) int32_t ar[32], d1r[32], d2r[32], rr[32], dl[32], eghold[32];
    // Read only: the slots' registers as the voice loop reads them.
    alignas(32) int32_t sa[32], lsa[32], lea[32], wide[32], source[32], lpctl[32], invert[32], flip[32];
    alignas(32) int32_t link[32], decay2[32], env[32], plfo[32], alfo[32];
    alignas(32) int32_t mod[32], mod_x[32], mod_y[32], mod_shift[32], to_stack[32];
    // Read only: the direct levels and the effects send (TL applied).
    alignas(32) int32_t direct_l[32], direct_r[32], send[32];
    // Which slots write the stack (a flag), which effects input they feed.
    alignas(32) int32_t stack_write[32], sel[32];
    // In: the noise draws of this sample's noise slots. Out: each slot's
    // sample and the word it would write to the sound stack.
    alignas(32) int32_t noise[32], sample[32], stack_word[32];
    // Out, where `sums` is set: each slot's share of its effects input (0
    // for a slot not playing) and all slots' direct sums (the mix without
    // group gains).
    alignas(32) int32_t to_effects[32];
    int32_t sum_l = 0, sum_r = 0;
    bool sums = false;

    // The kernel's last reads of the pitch and amplitude factors and of the
    // level curve, by slot, and their indices (-1: none yet).
    alignas(32) int32_t kept_index[3][32], kept[3][32];

    VoiceLanes()
    {
        std::memset(static_cast<void*>(this), 0, sizeof *this);
        for (auto& k : kept_index)
            for (int32_t& i : k) i = -1;
    }

    const int32_t* tables = nullptr;
    const int32_t* curve = nullptr;
    const uint16_t* ram = nullptr;
    uint32_t ram_bytes = 0;
};

// One sample as the voice loop reads it from a sound RAM byte address (its
// format's alignment applied): a 16-bit word, or a byte times 256 (the
// words' bytes are big-endian); past the RAM's end 0.
inline int32_t ram_sample(const uint16_t* ram, uint32_t ram_bytes, uint32_t address, bool pcm8)
{
    if (!pcm8) return address + 1 < ram_bytes ? int16_t(ram[address >> 1]) : 0;
    if (address >= ram_bytes) return 0;
    const uint16_t w = ram[address >> 1];
    return int8_t(uint8_t((address & 1) ? w : w >> 8)) * 256;
}

// Plays one sample of every active slot: reads the stack, then writes the
// words of this sample's slots (from stack_pos, which is 0 or 32), moves
// the slots on. Returns the slots that were active, one bit each. Needs
// AVX2.
uint32_t play_lanes_avx2(VoiceLanes& lanes, uint16_t* stack, int stack_pos);
