// The sound chip's effects processor: a fixed-point machine running up to
// 128 program steps per output sample, with a delay ring in the chip's sound
// RAM. The chip owns one and drives it through Start, SetSample and Step.
#pragma once

#include <cstdint>
#include <memory>

#include "jit/assembler.h"

class SNDPDSP {
public:
    // One program step with its fields pulled out, so the per-sample loop
    // does no bit extraction.
    struct Op {
        uint8_t tra, twa, ira, iwa, ewa, coef, masa, shift, ysel;
        bool twt, xsel, iwt, table, mwt, mrd, ewt, adrl, frcl, yrl, negb, zero, bsel, nofl, adreb, nxadr;
        // Derived at decode: the input's source, an input address that ends
        // the sample, the compatibility-mode MEMS feed, and whether the ring
        // memory is touched (odd steps only).
        uint8_t in_kind, in_index;
        bool ends, feed, memory;
        uint8_t shift_double;  // 1 when the shifter doubles
        bool shift_saturates;
        // B's source as masks: the accumulator, TEMP, or neither (ZERO).
        uint32_t b_acc, b_temp;
        // Ring address terms as masks: DEC unless TABLE, ADRS when ADREB.
        uint32_t dec_mask, adrs_mask;
        // The step's shape: input source, memory format, shifter mode and
        // which of TEMP, MEMS and the outputs it writes; it picks the
        // specialised body that runs the step (or ENDS).
        uint16_t kind;
    };
    static constexpr int ENDS = 288;

    // The compiled code's spills, constants and the ring's shape, refreshed
    // each sample so that a change of ring needs no new code. It and the
    // registers after it, which every step uses, come first: the compiled
    // code reaches them with one-byte offsets, and is shorter.
    struct Work {
        int32_t adrs_next = 0;
        uint32_t ring_mask = 0, ring_base = 0, ring_words = 0;
        // The shifter's limits, and the accumulator's where it doubles.
        int32_t high = 0x7FFFFF, low = -0x800000, half_high = 0x3FFFFF, half_low = -0x400000;
    } work = {};
    int32_t MIXS[16] = {};    // the slots' sends of the current sample
    int16_t EFREG[16] = {};   // outputs of the current sample
    int16_t COEF[64] = {};
    int32_t MEMS[32] = {};    // 24-bit values
    uint16_t* ram = nullptr;  // the chip's sound RAM as host-order 68000 words
    uint32_t ram_bytes = 0;
    bool dsp_mame = false;    // compatibility mode: MEMS write feeds INPUTS on the same step

    int RBP = 0;              // ring base in units of 4,096 words
    int RBL = 8192;           // ring length in words (8K, 16K, 32K or 64K)
    uint16_t MADRS[32] = {};
    uint16_t MPRO[128 * 4] = {};
    int32_t TEMP[128] = {};   // 24-bit values
    uint32_t DEC = 0;         // ring position, one down per sample
    int16_t EXTS[2] = {};     // external inputs, unwired on this board
    bool stopped = true;
    int last_step = 0;
    // Steps actually run: last_step less the trailing steps that leave no
    // trace (no TEMP, MEMS, ring or output write, no early end).
    int run_steps = 0;
    Op ops[128] = {};

    // The program compiled to host code once it has stayed unchanged for
    // COMPILE_AFTER samples (a guest loads a program one word at a time,
    // with samples between the words). Until then, or with `compile` off,
    // the specialised interpreter runs it; both give identical results.
    static constexpr int COMPILE_AFTER = 256;
    bool compile = true;
    std::unique_ptr<jit::Code> code;
    // Called with the address COMPILED_BASE bytes into this object.
    static constexpr int COMPILED_BASE = 128;
    void (*compiled)(uint8_t*) = nullptr;
    void RunCompiled();
    int unchanged = 0;          // samples since the program last changed
    bool compile_failed = false;

    void Init();
    void Decode(int step);
    void Start();
    // A slot's send into input mixer sel (the level is already applied).
    void SetSample(int sample, int sel, int /*mxl*/)
    {
        MIXS[sel & 15] = int32_t(uint32_t(MIXS[sel & 15]) + uint32_t(sample));
    }
    void Step();
    // What a run of an empty program leaves: outputs and inputs cleared, the
    // ring moved on. Used when the chip skips the program.
    void Skip();

    // Recomputes run_steps from last_step and the decoded steps.
    void trim();
    // Compiles the decoded program (sndp_dsp_jit.cpp); false when the
    // assembler fails, and the interpreter keeps running it.
    bool Compile();
    // Drops the compiled code: the program changed.
    void Forget();
    // One sample by the interpreter.
    void Interpret();

    // The ring's 16-bit float format for 24-bit values.
    static uint16_t pack(int32_t value);
    static int32_t unpack(uint16_t word);
};
