// The board running the kit's guest programs with and without the
// recompiler: the same RAM every frame, through rollbacks (state loads,
// which recount the compiled words) and a reset.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cpu/ppcrec/rec.h"
#include "kit.h"

namespace {

struct Pair {
    std::unique_ptr<hdn::Halden> interp, comp;
    ppcrec::Rec rec;

    explicit Pair(const char* program) {
        std::string error;
        interp = kit::boot(program, error);
        comp = kit::boot(program, error);
        if (!interp || !comp) {
            ADD_FAILURE() << error;
            return;
        }
        // The clock shows a fixed time: the host's clock would tick between
        // the two boards' frames.
        interp->rtc_time = comp->rtc_time = 1700000000;
        // The first frame runs the reset code, which copies the block to RAM.
        interp->run_frame();
        comp->run_frame();
        const uint32_t entry = 0;
        ppcrec::Stats stats;
        EXPECT_TRUE(rec.build(comp->cpu, comp->program_image(), &entry, 1, &stats));
        EXPECT_GT(stats.native, 10u);
        comp->cpu.recompiler = &rec;
    }
    ~Pair() {
        if (comp) comp->cpu.recompiler = nullptr;
    }

    void frames(int n, const std::string& what) {
        for (int i = 0; i < n; ++i) {
            interp->run_frame();
            comp->run_frame();
            ASSERT_EQ(interp->ram_hash(), comp->ram_hash()) << what << " frame " << interp->frame_count;
            ASSERT_EQ(interp->cpu.cycles_total, comp->cpu.cycles_total) << what;
        }
        ASSERT_FALSE(comp->cpu.failed) << comp->cpu.message;
        ASSERT_FALSE(interp->cpu.failed) << interp->cpu.message;
    }
};

TEST(RecBoard, GuestProgramsGiveTheSameRamEveryFrame) {
    struct Case { const char* program; int frames; };
    const Case cases[] = {{kit::IDLE_PROGRAM, 1000}, {kit::SELFCHECK_PROGRAM, 600}, {kit::BUSY_PROGRAM, 300}};
    for (const Case& c : cases) {
        Pair p(c.program);
        if (HasFailure()) return;
        p.frames(c.frames, c.program);
        if (HasFatalFailure()) return;
        EXPECT_EQ(p.rec.stale_count, 0u);
    }
}

// Rollbacks as the netcode does them: save, run ahead, load back, run again.
TEST(RecBoard, RollbacksAndResetKeepBothBoardsEqual) {
    Pair p(kit::SELFCHECK_PROGRAM);
    if (HasFailure()) return;
    std::vector<uint8_t> a, b;
    for (int round = 0; round < 20; ++round) {
        p.interp->save_state(a, nullptr);
        p.comp->save_state(b, nullptr);
        p.frames(4, "ahead");
        ASSERT_TRUE(p.interp->load_state(a.data(), a.size()));
        ASSERT_TRUE(p.comp->load_state(b.data(), b.size()));
        EXPECT_EQ(p.rec.stale_count, 0u);
        p.frames(7, "after the load");
        if (HasFatalFailure()) return;
    }
    p.interp->reset();
    p.comp->reset();
    p.frames(50, "after a reset");
}

}  // namespace
