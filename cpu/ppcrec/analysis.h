// What the recompiler compiles: the instruction words it accepts, the walk
// that finds every instruction reachable from the entry addresses and the
// exception vectors, and the short polling loops it fast-forwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace ppcrec {

// True for an instruction word the recompiler may compile (natively or as a
// call into the interpreter); a rejected word ends the analysis path.
bool is_known(uint32_t word);

// Byte addresses, ascending, of every instruction reachable from `entries`
// and the twenty exception vectors 0x100 ... 0x1400 within [start, end) of
// the image (host-order words, word i at guest address 4 x i).
std::vector<uint32_t> analyse(const std::vector<uint32_t>& image, uint32_t start, uint32_t end,
                              const std::vector<uint32_t>& entries);

// The same walk, then one from `extra` (entries found in the image or
// learned as the program ran) whose paths also stop at the words `avoid`
// marks (one flag per image word, or empty). `from_extra`, when given, gets
// one flag per image word, set for the words that only the extra paths
// reached.
std::vector<uint32_t> analyse(const std::vector<uint32_t>& image, uint32_t start, uint32_t end,
                              const std::vector<uint32_t>& entries, const std::vector<uint32_t>& extra,
                              const std::vector<uint8_t>& avoid, std::vector<uint8_t>* from_extra);

// Routine starts that the image itself points at: every word of the image
// that holds the address of a word in the image (not 0, word-aligned) that
// is an accepted instruction of a routine's first shape, mflr, stwu r1,-n(r1)
// or the target of a bl somewhere in the image, and that `avoid` (one flag
// per word, or empty) does not mark. Ascending, without repeats.
// A data word that happens to point at data shaped like a routine start
// compiles words that never run, and that is safe: compiled code is entered
// only where the program's flow leads, and a store into a compiled word is
// noticed through the compiled-word flags, which stop compiled code until
// the word holds again what was compiled (Rec learns such words and keeps
// the next build's extra paths off them).
std::vector<uint32_t> pointed_entries(const std::vector<uint32_t>& image, const std::vector<uint8_t>& avoid);

// A polling loop: a backward conditional branch (not using CTR) over at most
// 16 instructions that only load RAM words and compare them.
struct Spin {
    uint32_t start = 0;   // the loop's first instruction (the branch target)
    uint32_t count = 0;   // instructions in the loop, the closing branch included
    std::vector<std::pair<int32_t, int32_t>> loads;  // (base register, displacement) per load
    std::vector<int32_t> sizes;                      // access size of each load: 4, 2 or 1
    uint8_t armed = 0;    // set by compiled code at the loop's start, cleared on entry and chaining
};

// The polling loops among the compiled words (`compiled` one flag per image
// word), ascending by closing branch. `by_start` and `by_branch` index them;
// a later loop with the same start replaces an earlier one in `by_start`.
// With "KX3_REC_SPINS" set, each loop found is written to standard error.
void find_spins(const std::vector<uint32_t>& image, const std::vector<uint8_t>& compiled,
                std::vector<std::unique_ptr<Spin>>& spins, std::map<uint32_t, Spin*>& by_start,
                std::map<uint32_t, Spin*>& by_branch);

// Primary opcode, extended opcodes and the target of a relative branch.
inline uint32_t opcode(uint32_t w) { return w >> 26; }
inline uint32_t xo10(uint32_t w) { return (w >> 1) & 0x3FF; }
inline uint32_t xo5(uint32_t w) { return (w >> 1) & 0x1F; }
uint32_t bc_target(uint32_t address, uint32_t word);
uint32_t b_target(uint32_t address, uint32_t word);

}  // namespace ppcrec
