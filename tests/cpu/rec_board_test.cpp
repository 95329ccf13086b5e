// The board running the kit's guest programs with and without the
// recompiler: the same RAM every frame, through rollbacks (state loads,
// which recount the compiled words) and a reset; and save states that copy
// only the pages stored into since, whichever path stored.
#include <gtest/gtest.h>

#include <cstring>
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

    // A rollback as the netcode does one: save, run `ahead` frames, load
    // back.
    void rollback(int ahead) {
        interp->save_state(saved[0], nullptr);
        comp->save_state(saved[1], nullptr);
        frames(ahead, "ahead");
        ASSERT_TRUE(interp->load_state(saved[0].data(), saved[0].size()));
        ASSERT_TRUE(comp->load_state(saved[1].data(), saved[1].size()));
    }
    std::vector<uint8_t> saved[2];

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

// The dispatch program, all of whose work is reached through pointers,
// compiled from its start alone and built again whenever the recompiler
// says it pays, with rollbacks between: the same RAM every frame, and in
// the end nearly everything compiled.
TEST(RecBoard, BuildsWithWhatWasLearnedKeepBothBoardsEqual) {
    Pair p(kit::DISPATCH_PROGRAM);
    if (HasFailure()) return;
    const uint32_t entry = 0;
    int builds = 0;
    for (int round = 0; round < 40; ++round) {
        p.rollback(4);
        if (HasFatalFailure()) return;
        for (int f = 0; f < 5; ++f) {
            p.frames(1, "after the load");
            if (HasFatalFailure()) return;
            if (p.rec.frame_end()) {
                ASSERT_TRUE(p.rec.build(p.comp->cpu, p.comp->program_image(), &entry, 1, nullptr));
                ++builds;
            }
        }
    }
    EXPECT_EQ(builds, 1);
    const uint64_t compiled = p.rec.compiled_instructions, interpreted = p.rec.interpreted;
    p.frames(30, "learned");
    const double share = double(p.rec.compiled_instructions - compiled) /
                         double(p.rec.compiled_instructions - compiled + p.rec.interpreted - interpreted);
    EXPECT_GT(share, 0.99);
}

// Rollbacks as the netcode does them: save, run ahead, load back, run again.
TEST(RecBoard, RollbacksAndResetKeepBothBoardsEqual) {
    Pair p(kit::SELFCHECK_PROGRAM);
    if (HasFailure()) return;
    for (int round = 0; round < 20; ++round) {
        p.rollback(4);
        if (HasFatalFailure()) return;
        EXPECT_EQ(p.rec.stale_count, 0u);
        p.frames(7, "after the load");
        if (HasFatalFailure()) return;
    }
    p.interp->reset();
    p.comp->reset();
    p.frames(50, "after a reset");
}

// Save states kept as the netcode keeps them, in a ring of vectors each
// saved into again nine frames later, copy only the pages stored into since
// (by the interpreter, by compiled code or through the bus): every one must
// equal a whole save into a fresh vector, and a load of one, seven frames
// back, must give the board that whole state back.
TEST(RecBoard, PageDeltaSavesAndLoadsEqualWholeStates) {
    for (const char* program : {kit::BUSY_PROGRAM, kit::SELFCHECK_PROGRAM}) {
        for (bool compiled : {false, true}) {
            SCOPED_TRACE(std::string(program) + (compiled ? ", compiled" : ", interpreted"));
            Pair p(program);
            if (HasFailure()) return;
            hdn::Halden& b = compiled ? *p.comp : *p.interp;
            std::vector<std::vector<uint8_t>> ring(9), whole(9);
            // Saves frame g's start into its slot, and whole: a vector that
            // holds no state of this board is copied into whole.
            auto save = [&](uint32_t g) {
                b.save_state(ring[g % 9], nullptr);
                if (!whole[g % 9].empty()) whole[g % 9][0] = 'X';
                b.save_state(whole[g % 9], nullptr);
                ASSERT_EQ(ring[g % 9].size(), whole[g % 9].size());
                ASSERT_EQ(std::memcmp(ring[g % 9].data() + 24, whole[g % 9].data() + 24, whole[g % 9].size() - 24), 0)
                    << "frame " << g;
            };
            for (uint32_t f = 0; f < 30; ++f) {
                save(f);
                if (HasFatalFailure()) return;
                b.run_frame();
                if (f % 10 != 9) continue;
                const uint32_t back = f + 1 - 7;
                ASSERT_TRUE(b.load_state(ring[back % 9].data(), ring[back % 9].size()));
                std::vector<uint8_t> now;
                b.save_state(now, nullptr);
                ASSERT_EQ(std::memcmp(now.data() + 24, whole[back % 9].data() + 24, now.size() - 24), 0)
                    << "loaded back to frame " << back;
                for (uint32_t g = back; g <= f; ++g) {
                    save(g);
                    if (HasFatalFailure()) return;
                    b.run_frame();
                }
            }
            ASSERT_FALSE(b.cpu.failed) << b.cpu.message;
        }
    }
}

}  // namespace
