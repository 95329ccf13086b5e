// The 68000 device as the sound board drives it: started, reset, run for
// budgets with the overshoot carried, interrupted through its input lines.
#include <gtest/gtest.h>

#include <cstring>

#include "sound/m68000.h"

namespace {

// A 64 KB RAM that also notes, for each access, how far the current budget
// had run (the sound board time-stamps its chip accesses this way).
class RamBus : public m68000_bus {
public:
    uint16_t read(int space, uint32_t address, uint16_t) override
    {
        if (space == cpu_space) {
            acks.push_back(static_cast<int>((address >> 1) & 7));
            return static_cast<uint16_t>(0x18 | ((address >> 1) & 7));
        }
        if ((address & 0xFFFF) == 0x8000 && device) stamps.push_back(device->cycles_requested - *device->cycles_left);
        return ram[(address & 0xFFFF) >> 1];
    }
    void write(uint32_t address, uint16_t data, uint16_t mask) override
    {
        uint16_t& w = ram[(address & 0xFFFF) >> 1];
        w = static_cast<uint16_t>((w & ~mask) | (data & mask));
    }
    void put(uint32_t address, std::initializer_list<uint16_t> words)
    {
        for (uint16_t v : words) {
            ram[(address & 0xFFFF) >> 1] = v;
            address += 2;
        }
    }

    uint16_t ram[0x8000] = {};
    std::vector<int> acks;
    std::vector<int> stamps;
    cpu_device* device = nullptr;
};

struct Board {
    RamBus bus;
    m68000_device cpu{bus, 11289600};

    Board()
    {
        bus.put(0, {0x0000, 0xF000, 0x0000, 0x0400});  // SSP 0xF000, PC 0x400
        for (uint32_t level = 1; level <= 7; ++level) {
            bus.put((24 + level) * 4, {0x0000, static_cast<uint16_t>(0x0600 + level * 0x10)});
            bus.put(0x0600 + level * 0x10, {0x4E73});  // rte
        }
        bus.device = &cpu;
        cpu.device_start();
        cpu.device_reset();
    }

    int run(int budget)
    {
        cpu.cycles_requested = budget;
        *cpu.cycles_left = budget;
        cpu.execute_run();
        return cpu.cycles_requested - *cpu.cycles_left;
    }
};

TEST(M68000Device, StartRegistersItsStateAndCounter)
{
    Board b;
    EXPECT_EQ(b.cpu.clock(), 11289600u);
    EXPECT_EQ(b.cpu.max_cycles(), 158);
    EXPECT_EQ(b.cpu.min_cycles(), 1);
    ASSERT_EQ(b.cpu.state_entries.size(), 3u);
    const std::pair<int, const char*> expected[] = {{-2, "CURPC"}, {-1, "PC"}, {1, "SR"}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(b.cpu.state_entries[i].index, expected[i].first);
        EXPECT_STREQ(b.cpu.state_entries[i].name, expected[i].second);
    }
    EXPECT_EQ(b.cpu.state_entries[0].size, 4);
    EXPECT_EQ(b.cpu.state_entries[2].size, 2);
    EXPECT_NE(b.cpu.cycles_left, nullptr);
    EXPECT_TRUE(b.cpu.memory_spaces().empty());
}

TEST(M68000Device, ResetFetchesTheVectorsAndTheRegistersReadBack)
{
    Board b;
    // moveq #-1,d3; movea.l #0x123456,a6; bra.s *
    b.bus.put(0x400, {0x76FF, 0x2C7C, 0x0012, 0x3456, 0x60FE});
    EXPECT_EQ(b.run(40 + 4 + 12), 56);
    EXPECT_EQ(b.cpu.ssp(), 0xF000u);
    EXPECT_EQ(b.cpu.d(3), 0xFFFFFFFFu);
    EXPECT_EQ(b.cpu.a(6), 0x123456u);
    EXPECT_EQ(b.cpu.pc(), 0x408u);
    EXPECT_EQ(b.cpu.sr(), 0x2708);
    b.run(10);
    EXPECT_EQ(b.cpu.current_pc(), 0x408u);
    EXPECT_EQ(*static_cast<uint32_t*>(b.cpu.state_entries[0].value), 0x408u);
    EXPECT_EQ(*static_cast<uint16_t*>(b.cpu.state_entries[2].value), 0x2708);
}

TEST(M68000Device, TheOvershootIsADebtAndTheBudgetAlwaysReadsAsUsed)
{
    Board b;
    // divu #7,d0 (140 + 4) in a loop with a bra.s (10)
    b.bus.put(0x400, {0x80FC, 0x0007, 0x60FA});
    b.run(40);
    // 100 cycles: the divide runs whole, 44 are owed.
    EXPECT_EQ(b.run(100), 100);
    EXPECT_EQ(*b.cpu.cycles_left, 0);
    EXPECT_EQ(b.cpu.debt(), 44);
    // A budget of 1 against the debt runs nothing.
    EXPECT_EQ(b.run(1), 1);
    EXPECT_EQ(b.cpu.debt(), 43);
    // Over many budgets the count stays exact: what was given plus what is
    // owed is what the instructions cost (the divide 144, the branch 10).
    long divides = 1, branches = 0;
    b.cpu.instruction_hook = [&](uint32_t pc) { ++(pc == 0x400 ? divides : branches); };
    long given = 40 + 100 + 1;
    for (int i = 0; i < 1000; ++i) given += b.run(1 + i % 97);
    EXPECT_EQ(given + b.cpu.debt(), 40 + 144 * divides + 10 * branches);
    EXPECT_GT(divides, 100);
}

TEST(M68000Device, BusAccessesSeeTheCyclesRunSoFar)
{
    Board b;
    // nop; nop; move.w 0x8000.w,d0; bra.s *
    b.bus.put(0x400, {0x4E71, 0x4E71, 0x3038, 0x8000, 0x60FE});
    b.run(40);
    b.run(100);
    ASSERT_EQ(b.bus.stamps.size(), 1u);
    // After the two NOPs, before the end of the move (4 + 8 + 8 more).
    EXPECT_GE(b.bus.stamps[0], 8);
    EXPECT_LE(b.bus.stamps[0], 20);
}

TEST(M68000Device, Line32IsLevel7AndTheHookSeesWhichLine)
{
    Board b;
    b.bus.put(0x400, {0x46FC, 0x2000, 0x60FE});  // move #0x2000,sr; bra.s *
    std::vector<int> hooked;
    b.cpu.irq_ack_hook = [&](int level) { hooked.push_back(level); };
    b.run(40 + 12);
    b.cpu.execute_set_input(3, 1);
    b.cpu.execute_set_input(3, 0);
    b.cpu.execute_set_input(32, 1);
    b.run(44);
    EXPECT_EQ(hooked, std::vector<int>{32});
    EXPECT_EQ(b.bus.acks, std::vector<int>{7});
    EXPECT_EQ(b.cpu.pc(), 0x0670u);
    EXPECT_EQ(b.cpu.sr() & 0x0700, 0x0700);
    b.cpu.execute_set_input(33, 1);  // ignored
    b.cpu.execute_set_input(32, 0);
    b.run(20);
    EXPECT_EQ(b.cpu.pc(), 0x404u);
}

TEST(M68000Device, TheInstructionHookRunsBeforeEachInstruction)
{
    Board b;
    b.bus.put(0x400, {0x7001, 0x7002, 0x60FE});
    std::vector<std::pair<uint32_t, uint32_t>> seen;  // address, D0 at that time
    b.cpu.instruction_hook = [&](uint32_t pc) { seen.push_back({pc, b.cpu.d(0)}); };
    b.run(40 + 4 + 4 + 10);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], (std::pair<uint32_t, uint32_t>{0x400, 0}));
    EXPECT_EQ(seen[1], (std::pair<uint32_t, uint32_t>{0x402, 1}));
    EXPECT_EQ(seen[2], (std::pair<uint32_t, uint32_t>{0x404, 2}));
}

}  // namespace
