// Seeded random blocks on the interpreter and under qemu-ppc. The CI run
// is a few thousand cases; more by hand with
//   KX3_PPC_RANDOM_CASES=200000 KX3_PPC_RANDOM_SEED=7 cpu_random_tests
#include <gtest/gtest.h>

#include <cstdlib>

#include "cpu/guest_runner.h"
#include "cpu/random_blocks.h"
#include "support/process.h"

namespace {

// An unset or empty variable gives the fallback. Base 0 accepts 0x1F and also octal, so 010 means
// 8.
uint64_t env_number(const char* name, uint64_t fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::strtoull(v, nullptr, 0) : fallback;
}

TEST(PpcRandomBlocks, SameStatesAsQemu)
{
    const uint64_t seed = env_number("KX3_PPC_RANDOM_SEED", 1);
    const uint64_t total = env_number("KX3_PPC_RANDOM_CASES", 3000);
    constexpr uint64_t kBatch = 5000;  // cases per qemu process
    int reported = 0;
    // 12000 cases make batches of 5000, 5000 and 2000, and both sides of a batch get the same
    // input bytes.
    for (uint64_t first = 0; first < total; first += kBatch) {
        std::vector<kxtest::BlockCase> cases;
        for (uint64_t i = first; i < std::min(total, first + kBatch); i++)
            cases.push_back(kxtest::make_block_case(seed, i));
        const std::string input = kxtest::encode_cases(cases);

        kxtest::GuestRunner runner;
        std::string error;
        ASSERT_TRUE(runner.load(PPC_BLOCK_RUNNER, error)) << error;
        const kxtest::GuestResult ours = runner.run(input);
        ASSERT_EQ(ours.failure, "");
        ASSERT_TRUE(ours.exited);

        const kxtest::ProcessResult qemu = kxtest::run_process({KX_QEMU_PPC, "-cpu", "603", PPC_BLOCK_RUNNER}, input);
        ASSERT_TRUE(qemu.started) << qemu.error;
        ASSERT_EQ(qemu.signal, 0);

        std::vector<kxtest::BlockState> a, b;
        ASSERT_TRUE(kxtest::decode_states(ours.out, a));
        ASSERT_TRUE(kxtest::decode_states(qemu.out, b));
        // decode_states accepts any whole number of records, so the counts must be checked before
        // the loop indexes a and b.
        ASSERT_EQ(a.size(), cases.size());
        ASSERT_EQ(b.size(), cases.size());
        // The limit of five holds across batches: later ones still run and have their sizes
        // checked, but are no longer compared.
        for (size_t i = 0; i < cases.size() && reported < 5; i++) {
            const std::string diff = kxtest::compare_states(cases[i], a[i], b[i]);
            if (diff.empty()) continue;
            reported++;
            // Prints the index that make_block_case was given, not the place in the batch: first =
            // 5000 and i = 12 give 5012.
            ADD_FAILURE() << "seed " << seed << " case " << first + i << ":\n"
                          << kxtest::describe_block(cases[i]) << diff;
        }
    }
}

}  // namespace
