// Seeded random instruction blocks with random register states, for the
// block-runner guest program: the same cases run on the interpreter and
// under qemu-ppc, and the states after each block are compared.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace kxtest {

// The block runner's state record (see tests/guest/ppc/block_runner.S).
struct BlockState {
    uint32_t gpr[32] = {};
    uint32_t cr = 0, xer = 0, lr = 0, ctr = 0;
    uint32_t fpscr = 0;
    uint64_t fpr[32] = {};
    uint8_t data[64] = {};
};

struct BlockCase {
    BlockState in;
    std::vector<uint32_t> words;
};

constexpr size_t kBlockStateBytes = 472;

// Case `index` of the run with `seed`: the same pair always makes the same case.
BlockCase make_block_case(uint64_t seed, uint64_t index);

// The runner's input for a list of cases.
std::string encode_cases(const std::vector<BlockCase>& cases);
// The runner's output: one state per case; false when the size is wrong.
bool decode_states(const std::string& bytes, std::vector<BlockState>& out);

// Empty when the two states after case `c` agree, else the differing
// fields. NaNs compare equal to NaNs, and only RN and FPRF of the FPSCR are
// compared (the class bit not after a floating compare, which clears it
// here and keeps it in qemu): the CPU keeps its own sticky bits and NaN bit
// patterns (see reference_test.cpp).
std::string compare_states(const BlockCase& c, const BlockState& ours, const BlockState& theirs);

// The block as one line per word with the decode table's names.
std::string describe_block(const BlockCase& c);

}  // namespace kxtest
