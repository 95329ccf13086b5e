// Compiled code against the interpreter: the same random instruction blocks
// run on two machines, one interpreting and one with the recompiler, must
// leave identical registers, FPSCR, memory, bus traffic, time and cycle
// counts after every slice. Also registered with "KX3_REC_CALLS" set, where
// every compiled instruction is an interpreter call. The random blocks'
// runs are short in CI; longer by hand with
//   KX3_REC_RANDOM_SCALE=20 KX3_REC_RANDOM_SEED=1000000 rec_tests
// (twenty times the blocks, their seeds counted from 1000000 on).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cpu/asm.h"
#include "cpu/machine.h"
#include "cpu/ppcrec/rec.h"

// The same cases run a second time in a runner with "KX3_REC_CALLS" set;
// the suite's own name keeps the two apart.
#ifdef KX_REC_CALLS_RUN
#define AGREE_SUITE RecCallsAgree
#else
#define AGREE_SUITE RecAgrees
#endif

namespace {

using namespace kxtest::ppcasm;

constexpr uint32_t kCode = 0x1000;    // the random block
constexpr uint32_t kData = 0x20000;   // r1 points here
constexpr uint32_t kBlockBytes = 0x4000;

// Registers with fixed roles: r1 data, r2 near the end of RAM, r30 the start
// of the block (only for stores into the code, some followed by isync and
// some not), r27 a small index, r26 a block address for LR/CTR.
constexpr uint32_t kBases[] = {1, 1, 1, 2, 27, 27};

// Floating arithmetic joins the mix once the interpreter has it.
bool interpreter_has_fpu() {
    static const bool has = [] {
        kxtest::Machine m;
        m.step(a_form(63, 1, 2, 3, 0, 21));
        return !m.cpu.failed;
    }();
    return has;
}

struct Gen {
    std::mt19937 rng;
    uint32_t start;
    uint32_t count;
    // Also loops: polling loops of loads and compares in any order, and
    // counted loops through CTR.
    bool loops = false;
    explicit Gen(uint32_t seed, uint32_t n, bool with_loops = false)
        : rng(seed), start(kCode), count(n), loops(with_loops) {}

    uint32_t any(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }
    bool chance(uint32_t pct) { return any(100) < pct; }
    uint32_t dst() { return 3 + any(23); }       // r3..r25
    uint32_t src() { return any(32); }
    uint32_t base() { return kBases[any(6)]; }
    uint32_t fr() { return any(32); }
    uint32_t disp(int size) {
        int32_t d = int32_t(any(33)) * size - 16 * size;
        if (chance(10)) d += int32_t(1 + any(3));  // misaligned
        return uint32_t(d);
    }
    int32_t target_offset(uint32_t at) {
        const uint32_t t = start + 4 * any(count);
        return int32_t(t - at);
    }

    // Words already chosen to follow the current one (a polling loop).
    std::vector<uint32_t> queued;

    // One to three loads and one or two compares in random order, then a
    // conditional branch back to the first: compares read loaded registers
    // before or after their loads, or registers the loop never loads. The
    // loaded words are the data area's, so a loop leaves on its first pass,
    // on its second, or never.
    uint32_t mixed_polling_loop() {
        static const uint32_t load_ops[] = {32, 34, 40, 42};
        std::vector<uint32_t> body, loaded;
        const uint32_t loads = 1 + any(3), compares = 1 + any(2);
        for (uint32_t i = 0; i < loads; ++i) {
            const uint32_t op = load_ops[any(4)];
            const int size = op == 32 ? 4 : op == 34 ? 1 : 2;
            const uint32_t r = 3 + any(6);
            loaded.push_back(r);
            body.push_back(d_form(op, r, (std::vector<uint32_t>{1, 2})[any(2)], uint32_t(int32_t(any(16)) * size)));
        }
        uint32_t field = 0;
        for (uint32_t i = 0; i < compares; ++i) {
            auto operand = [&] { return chance(70) ? loaded[any(uint32_t(loaded.size()))] : 3 + any(8); };
            field = any(8);
            const uint32_t x = operand();
            switch (any(4)) {
            case 0: body.push_back(d_form(11, field << 2, x, chance(50) ? 0 : any(0x10000))); break;
            case 1: body.push_back(d_form(10, field << 2, x, any(0x10000))); break;
            case 2: body.push_back(x_form(31, field << 2, x, operand(), 0)); break;
            default: body.push_back(x_form(31, field << 2, x, operand(), 32)); break;
            }
        }
        std::shuffle(body.begin(), body.end(), rng);
        body.push_back(bc(chance(50) ? 12 : 4, field * 4 + any(4), -4 * int32_t(body.size())));
        queued.insert(queued.end(), body.begin() + 1, body.end());
        return body.front();
    }

    // li, mtctr, one to four words, bdnz back to them.
    uint32_t counted_loop() {
        const uint32_t r = dst(), words = 1 + any(4);
        queued.push_back(mtspr(9, r));
        const size_t first = queued.size();
        for (uint32_t i = 0; i < words; ++i) {
            // Plain arithmetic and memory only: the loop's own count stays.
            queued.push_back(chance(50) ? addi(dst(), src(), int32_t(any(0x10000)))
                                        : d_form((std::vector<uint32_t>{32, 36, 40, 44})[any(4)], dst(), 1, disp(4) & ~3u));
        }
        queued.push_back(bc(16, 0, -4 * int32_t(queued.size() - first)));
        return li(r, int32_t(1 + any(20)));
    }

    uint32_t word(uint32_t at) {
        if (!queued.empty()) {
            const uint32_t w = queued.front();
            queued.erase(queued.begin());
            return w;
        }
        if (chance(3) && at + 8 < start + 4 * count) {
            // A store into the block, the next word included, sometimes
            // followed by isync and sometimes not.
            const uint32_t op = (std::vector<uint32_t>{36, 38, 44})[any(3)];
            const uint32_t within = op == 36 ? 0 : op == 44 ? 2 * any(2) : any(4);
            const uint32_t d = uint32_t(int32_t(any(32)) * 4 - 64 + int32_t(within));
            if (chance(50)) queued.push_back(x_form(19, 0, 0, 0, 150));
            return d_form(op, src(), 30, d);
        }
        if (loops && chance(8) && at + 4 * 16 < start + 4 * count) return mixed_polling_loop();
        if (loops && chance(4) && at + 4 * 8 < start + 4 * count) return counted_loop();
        if (chance(2) && at + 20 < start + 4 * count) {
            // A polling loop: a load from RAM, a compare and a conditional
            // branch back (not through CTR). Half of them are left and
            // entered again at the compare with a new value in the loaded
            // register, which takes the branch from the middle of the loop.
            static const uint32_t loads[] = {32, 34, 40, 42};
            const uint32_t op = loads[any(4)];
            const int size = op == 32 ? 4 : op == 34 ? 1 : 2;
            const uint32_t r = dst(), crf = any(8);
            const uint32_t imm = chance(50) ? 0 : any(0x10000);
            queued.push_back(chance(50) ? d_form(11, crf << 2, r, imm) : d_form(10, crf << 2, r, imm));
            queued.push_back(bc(chance(50) ? 12 : 4, crf * 4 + any(4), -8));
            if (chance(50)) {
                queued.push_back(d_form(14, r, 0, imm));  // li r, imm
                queued.push_back(b(-12));                  // to the compare
            }
            const uint32_t base = (std::vector<uint32_t>{1, 2, 27})[any(3)];
            return d_form(op, r, base, disp(size));
        }
        switch (any(16)) {
        case 0: {  // D-form arithmetic and logic
            static const uint32_t ops[] = {7, 8, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29};
            const uint32_t op = ops[any(12)];
            const uint32_t imm = chance(30) ? (chance(50) ? 0xFFFF : 0x8000) : any(0x10000);
            if (op >= 24) return d_form(op, src(), dst(), imm);
            return d_form(op, dst(), src(), imm);
        }
        case 1: {  // compares
            const uint32_t crf = any(8) << 2;
            switch (any(4)) {
            case 0: return d_form(11, crf, src(), chance(30) ? 0 : any(0x10000));
            case 1: return d_form(10, crf, src(), any(0x10000));
            case 2: return x_form(31, crf, src(), src(), 0);
            default: return x_form(31, crf, src(), src(), 32);
            }
        }
        case 2: case 3: {  // X-form integer operations, with and without Rc and OE
            static const uint32_t xos[] = {266, 40, 104, 235, 28, 60, 444, 412, 316, 284, 476, 124, 24, 536, 792,
                                           824, 954, 922, 26, 8, 10, 136, 138, 200, 202, 232, 234, 11, 75, 459,
                                           491, 540, 778, 552, 616, 747, 971, 1003, 520, 522, 648, 650, 712, 714,
                                           744, 746};
            const uint32_t xo = xos[any(sizeof xos / sizeof xos[0])];
            const uint32_t rc = any(2);
            const bool logical = xo == 28 || xo == 60 || xo == 444 || xo == 412 || xo == 316 || xo == 284 ||
                                 xo == 476 || xo == 124 || xo == 24 || xo == 536 || xo == 792 || xo == 824 ||
                                 xo == 954 || xo == 922 || xo == 26 || xo == 540;
            if (logical) return x_form(31, src(), dst(), src(), xo, rc);
            return x_form(31, dst(), src(), src(), xo, rc);
        }
        case 4: {  // rotates
            const uint32_t op = chance(40) ? 21 : chance(50) ? 20 : 23;
            return op << 26 | src() << 21 | dst() << 16 | any(32) << 11 | any(32) << 6 | any(32) << 1 | any(2);
        }
        case 5: {  // CR and XER moves
            switch (any(6)) {
            case 0: return x_form(19, any(32), any(32), any(32), chance(50) ? 257 : (std::vector<uint32_t>{129, 289, 225, 33, 449, 417, 193})[any(7)]);
            case 1: return x_form(19, any(8) << 2, any(8) << 2, 0, 0);     // mcrf
            case 2: return mfcr(dst());
            case 3: return mtcrf(any(256), src());
            case 4: return x_form(31, any(8) << 2, 0, 0, 512);              // mcrxr
            default: return chance(50) ? mfspr(dst(), 1) : mtspr(1, src());  // XER
            }
        }
        case 6: case 7: {  // integer loads and stores
            static const uint32_t ops[] = {32, 33, 34, 35, 40, 41, 42, 43, 36, 37, 38, 39, 44, 45};
            const uint32_t op = ops[any(14)];
            const int size = (op <= 33 || op == 36 || op == 37) ? 4 : (op <= 35 || op == 38 || op == 39) ? 1 : 2;
            const uint32_t b = base();
            // Update forms move their base register; keep them on r1.
            const bool update = op & 1;
            const uint32_t ra = update ? 1 : b;
            const uint32_t rd = op >= 36 && op <= 45 && op != 40 && op != 41 && op != 42 && op != 43 ? src() : dst();
            return d_form(op, rd, ra, disp(size));
        }
        case 8: {  // indexed, byte-reversed and multiple loads and stores
            static const uint32_t xos[] = {23, 87, 279, 343, 151, 215, 407, 534, 790, 662, 918, 55, 183};
            const uint32_t xo = xos[any(13)];
            if (chance(8)) return chance(50) ? d_form(46, 31, 1, disp(4) & ~3u) : d_form(47, 28 + any(4), 1, disp(4) & ~3u);
            const uint32_t ra = (xo == 55 || xo == 183) ? 1 : base();
            const bool store = xo == 151 || xo == 215 || xo == 407 || xo == 662 || xo == 918 || xo == 183;
            return x_form(31, store ? src() : dst(), ra, 27, xo);
        }
        case 9: {  // floating loads and stores
            static const uint32_t ops[] = {48, 49, 50, 51, 52, 53, 54, 55};
            const uint32_t op = ops[any(8)];
            if (chance(25)) {
                static const uint32_t xos[] = {535, 567, 599, 631, 663, 695, 727, 759, 983};
                const uint32_t xo = xos[any(9)];
                const bool update = xo == 567 || xo == 631 || xo == 695 || xo == 759;
                return x_form(31, fr(), update ? 1 : base(), 27, xo);
            }
            return d_form(op, fr(), (op & 1) ? 1 : base(), disp((op == 50 || op == 51 || op == 54 || op == 55) ? 8 : 4));
        }
        case 10: case 11: {  // floating arithmetic
            if (!interpreter_has_fpu()) return addi(dst(), src(), int32_t(any(0x10000)));
            static const uint32_t a5[] = {18, 20, 21, 25, 28, 29, 30, 31};
            const uint32_t rc = chance(10);
            if (chance(70)) {
                const uint32_t x = a5[any(8)];
                const uint32_t frc = (x == 18 || x == 20 || x == 21) ? 0 : fr();
                return a_form(chance(50) ? 59 : 63, fr(), fr(), x == 25 ? 0 : fr(), frc, x, rc);
            }
            switch (any(8)) {
            case 0: return x_form(63, any(8) << 2, fr(), fr(), chance(70) ? 0 : 32);
            case 1: return x_form(63, fr(), 0, fr(), (std::vector<uint32_t>{72, 40, 264, 136})[any(4)], rc);
            case 2: return x_form(63, fr(), 0, fr(), 12, rc);   // frsp
            case 3: return x_form(63, fr(), 0, fr(), 14 + any(2), rc);
            case 4: return a_form(63, fr(), fr(), fr(), fr(), 23, rc);
            case 5: return x_form(63, fr(), 0, 0, 583, rc);     // mffs
            case 6: return x_form(63, any(8) << 2, 0, chance(80) ? 0 : any(4) << 1, 134);  // mtfsfi (field 7: RN)
            default: return a_form(59, fr(), 0, fr(), 0, chance(50) ? 22 : 24);  // fsqrts, fres
            }
        }
        case 12: {  // conditional branches inside the block
            static const uint32_t bos[] = {20, 12, 4, 16, 18, 8, 0, 2, 10, 20};
            const uint32_t bo = bos[any(10)];
            return bc(bo, any(32), target_offset(at), chance(20));
        }
        case 13: {  // unconditional branches, returns, calls through LR and CTR
            switch (any(5)) {
            case 0: return b(target_offset(at), chance(30));
            case 1: return chance(50) ? mtspr(8, 26) : mtspr(9, 26);
            case 2: return bclr(chance(70) ? 20 : 12, any(32), chance(30));
            case 3: return bcctr(chance(80) ? 20 : 12, any(32), chance(30));
            default: return chance(50) ? mfspr(dst(), 8) : mfspr(dst(), 9);
            }
        }
        case 14: {  // system: time base, MSR, traps, caches, isync, sc
            switch (any(8)) {
            case 0: return mftb(dst(), 268 + any(2));
            case 1: return x_form(31, dst(), 0, 0, 83);                  // mfmsr
            case 2: return x_form(19, 0, 0, 0, 150);                     // isync
            case 3: return (std::vector<uint32_t>{dcbz(1, 27), x_form(31, 0, 1, 27, 86), x_form(31, 0, 0, 0, 598),
                                                  x_form(31, 0, 0, 0, 854)})[any(4)];
            case 4: return twi(chance(50) ? 4 : 31, src(), any(0x10000));
            case 5: return sc();
            case 6: return mfspr(dst(), 22);                              // the decrementer
            default: return lwarx(dst(), 0, 1);
            }
        }
        default: {  // more plain arithmetic keeps the mix close to real code
            return chance(50) ? addi(dst(), src(), int32_t(any(0x10000))) : rlwinm(dst(), src(), any(32), any(32), any(32), any(2));
        }
        }
    }
};

// Two machines in the same state, one with the recompiler.
struct Twin {
    kxtest::Machine interp, comp;
    // Made anew for each block, so that what one block taught it does not
    // carry over to the next.
    std::unique_ptr<ppcrec::Rec> rec = std::make_unique<ppcrec::Rec>();

    void for_both(auto&& f) {
        f(interp);
        f(comp);
    }

    // Back to power-on with the reachable memory cleared, so that one pair of
    // machines serves many blocks.
    void reset() {
        for_both([](kxtest::Machine& m) {
            std::memset(m.bus.ram.get(), 0, 0x30000);
            std::memset(m.bus.ram.get() + 0x7FF000, 0, 0x1000);
            m.bus.log.clear();
            m.cpu.recompiler = nullptr;
            m.cpu.cold_start();
        });
    }

    void setup(uint32_t seed, uint32_t n, bool loops = false) {
        reset();
        Gen g(seed, n, loops);
        std::mt19937 rng(seed * 7 + 1);
        std::vector<uint32_t> block;
        for (uint32_t i = 0; i < n; ++i) block.push_back(g.word(kCode + 4 * i));
        block.push_back(b(0));  // the end spins on itself
        // Handlers: program (trap) skips the trapping word, decrementer and
        // system call return.
        const std::vector<uint32_t> program = {mfspr(0, 26), addi(0, 0, 4), mtspr(26, 0), rfi()};
        std::vector<uint32_t> data(0x400);
        for (auto& w : data) w = rng();
        uint64_t fprs[32];
        const uint64_t specials[] = {0, 0x8000000000000000ull, 0x7FF0000000000000ull, 0xFFF0000000000000ull,
                                     0x7FF8000000000000ull, 0x7FF4000000000001ull, 0x0000000000000001ull,
                                     0x3FF0000000000000ull, 0x41E0000000000000ull, 0xC1E0000000200000ull,
                                     0x3810000000000000ull, 0x47EFFFFFE0000000ull};
        for (auto& f : fprs) {
            if (rng() % 3 == 0) f = specials[rng() % 12];
            else {
                // Numbers of modest exponent so that arithmetic stays finite.
                const uint64_t exp = 1023 - 20 + rng() % 40;
                f = uint64_t(rng() & 1) << 63 | exp << 52 | ((uint64_t(rng()) << 32 | rng()) & 0xFFFFFFFFFFFFFull);
            }
        }
        uint32_t gprs[32];
        for (auto& r : gprs) r = rng() % 4 == 0 ? (rng() % 3 == 0 ? 0x80000000u : rng() % 64) : rng();
        gprs[1] = kData + 0x200;
        gprs[2] = 0x7FFFF0;
        gprs[30] = kCode;
        gprs[27] = rng() % 16;
        gprs[26] = kCode + 4 * (rng() % n);
        const uint32_t xer = rng() & 0xE000007F;
        const uint32_t fpscr = (rng() % 4 == 0) ? (rng() & 0x9FFFFFFF) : 0;
        uint8_t cr[8];
        for (auto& c : cr) c = rng() & 15;
        const uint32_t dec = rng() % 3 == 0 ? rng() % 200 : 0x7FFFFFFF;
        const uint32_t lr = kCode + 4 * (rng() % n), ctr = rng() % 2 ? kCode + 4 * (rng() % n) : 1 + rng() % 5;
        for_both([&](kxtest::Machine& m) {
            uint32_t a = kCode;
            for (uint32_t w : block) m.bus.put32(a, w), a += 4;
            a = 0x700;
            for (uint32_t w : program) m.bus.put32(a, w), a += 4;
            m.bus.put32(0x900, rfi());
            m.bus.put32(0xC00, rfi());
            a = kData;
            for (uint32_t w : data) m.bus.put32(a, w), a += 4;
            for (uint32_t i = 0; i < 32; ++i) m.cpu.gpr[i] = gprs[i], m.cpu.fpr[i] = fprs[i];
            std::memcpy(m.cpu.cr, cr, 8);
            m.cpu.xer = xer;
            m.cpu.fpscr = fpscr;
            m.cpu.msr = 0x8000;  // EE on, vectors in RAM
            m.cpu.dec = dec;
            m.cpu.npc = kCode;
            m.cpu.lr = lr;
            m.cpu.ctr = ctr;
        });
        image.assign(kBlockBytes / 4, 0);
        std::memcpy(image.data(), comp.bus.ram.get(), kBlockBytes);
        const uint32_t entry = kCode;
        rec = std::make_unique<ppcrec::Rec>();
        ASSERT_TRUE(rec->build(comp.cpu, image, &entry, 1, nullptr));
        comp.cpu.recompiler = rec.get();
    }

    // Builds again between slices, as the owner does, with entries such as
    // learning gives (anywhere in the block: in the middle of runs and
    // loops) and whatever the recompiler learned itself meanwhile.
    void rebuild_with(const std::vector<uint32_t>& learned) {
        rec->keep(learned, {});
        const uint32_t entry = kCode;
        ASSERT_TRUE(rec->build(comp.cpu, image, &entry, 1, nullptr));
    }
    std::vector<uint32_t> image;

    // A hand-written program: words placed at their addresses on both
    // machines, then compiled from kCode (and the exception vectors).
    void program(const std::vector<std::pair<uint32_t, std::vector<uint32_t>>>& code) {
        reset();
        for_both([&](kxtest::Machine& m) {
            for (const auto& [at, words] : code)
                for (size_t i = 0; i < words.size(); ++i) m.bus.put32(at + 4 * uint32_t(i), words[i]);
            m.cpu.msr = 0;
            m.cpu.npc = kCode;
        });
        std::vector<uint32_t> image(kBlockBytes / 4);
        std::memcpy(image.data(), comp.bus.ram.get(), kBlockBytes);
        const uint32_t entry = kCode;
        rec = std::make_unique<ppcrec::Rec>();
        ASSERT_TRUE(rec->build(comp.cpu, image, &entry, 1, nullptr));
        comp.cpu.recompiler = rec.get();
    }

    // Runs both in `slices` slices, the first `first` cycles long and each
    // next one `budget * mul % mod + 1`, so that slices end all over the
    // code; compares the two after each.
    void run_slices(const std::string& what, int32_t first, int slices, int32_t mul, int32_t mod) {
        int32_t budget = first;
        for (int s = 0; s < slices; ++s) {
            for_both([&](kxtest::Machine& m) { m.cpu.execute(budget); });
            expect_same(what + " slice " + std::to_string(s));
            if (::testing::Test::HasFatalFailure()) return;
            budget = budget * mul % mod + 1;
        }
    }

    void expect_same(const std::string& where) {
        const ppc::Cpu& x = interp.cpu;
        const ppc::Cpu& y = comp.cpu;
        uint32_t dx[128], dy[128];
        x.dump_state(dx);
        y.dump_state(dy);
        for (int i = 0; i < 128; ++i) ASSERT_EQ(dx[i], dy[i]) << where << " state word " << i;
        ASSERT_EQ(x.pc, y.pc) << where;
        ASSERT_EQ(x.cycles_total, y.cycles_total) << where;
        ASSERT_EQ(x.reserved, y.reserved) << where;
        ASSERT_EQ(x.failed, y.failed) << where;
        ASSERT_STREQ(x.message, y.message) << where;
        ASSERT_EQ(x.read_tb(), y.read_tb()) << where;
        // The pages each machine's stores marked for the owner.
        for (size_t p = 0; p < sizeof x.ram_dirty; ++p)
            ASSERT_EQ(x.ram_dirty[p], y.ram_dirty[p]) << where << " RAM page " << p << " marked by one machine only";
        // The block, the handlers, the data and the top of RAM are all that
        // the programs can reach.
        for (auto [lo, hi] : {std::pair<uint32_t, uint32_t>{0, 0x30000}, {0x7FF000, 0x800000}})
            ASSERT_EQ(std::memcmp(interp.bus.ram.get() + lo, comp.bus.ram.get() + lo, hi - lo), 0)
                << where << " RAM differs in " << std::hex << lo << "-" << hi;
        ASSERT_EQ(interp.bus.log.size(), comp.bus.log.size()) << where;
        for (size_t i = 0; i < interp.bus.log.size(); ++i) ASSERT_EQ(interp.bus.log[i], comp.bus.log[i]) << where;
    }
};

// After a mismatch: finds the shortest single slice from the start after
// which the machines differ and names its last instruction.
std::string locate(uint32_t seed, uint32_t length, bool loops) {
    for (int32_t k = 1; k <= 800; ++k) {
        Twin t;
        t.setup(seed, length, loops);
        t.interp.cpu.execute(k - 1);
        const uint32_t pc = t.interp.cpu.npc;
        const ppc::Cpu before = t.interp.cpu;
        Twin u;
        u.setup(seed, length, loops);
        u.for_both([&](kxtest::Machine& m) { m.cpu.execute(k); });
        uint32_t dx[128], dy[128];
        u.interp.cpu.dump_state(dx);
        u.comp.cpu.dump_state(dy);
        for (int i = 0; i < 128; ++i) {
            if (dx[i] == dy[i]) continue;
            uint32_t word = 0;
            std::memcpy(&word, t.interp.bus.ram.get() + (pc & 0x7FFFFC), 4);
            char text[320];
            std::snprintf(text, sizeof text,
                          "first difference after %d instructions, the last at %08X (word %08X): state word %d "
                          "%08X vs %08X; before: fpscr %08X rA %08X rB %08X",
                          k, pc, word, i, dx[i], dy[i], before.fpscr, before.gpr[(word >> 16) & 31],
                          before.gpr[(word >> 11) & 31]);
            return text;
        }
    }
    return "no single slice differs";
}

uint32_t env_number(const char* name, uint32_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? static_cast<uint32_t>(std::strtoul(v, nullptr, 0)) : fallback;
}

void run_blocks(uint32_t first_seed, int blocks, uint32_t length, bool loops = false, bool rebuild = false) {
    first_seed += env_number("KX3_REC_RANDOM_SEED", 0);
    blocks *= static_cast<int>(std::max<uint32_t>(1, env_number("KX3_REC_RANDOM_SCALE", 1)));
#ifdef KX_REC_CALLS_RUN
    ASSERT_TRUE(ppcrec::calls_only());
#else
    ASSERT_FALSE(ppcrec::calls_only());
#endif
    const int32_t slices[] = {1, 2, 3, 17, 64, 400};
    Twin t;
    for (int k = 0; k < blocks; ++k) {
        const uint32_t seed = first_seed + uint32_t(k);
        t.setup(seed, length, loops);
        if (::testing::Test::HasFatalFailure()) return;
        std::mt19937 rng(seed);
        for (int s = 0; s < 12; ++s) {
            const int32_t budget = slices[rng() % 6];
            t.for_both([&](kxtest::Machine& m) { m.cpu.execute(budget); });
            t.expect_same("seed " + std::to_string(seed) + " slice " + std::to_string(s));
            if (::testing::Test::HasFatalFailure()) {
                ADD_FAILURE() << "seed " << seed << ": " << locate(seed, length, loops);
                return;
            }
            if (rebuild && s % 3 == 2) {
                t.rebuild_with({kCode + 4 * uint32_t(rng() % length), kCode + 4 * uint32_t(rng() % length)});
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

TEST(AGREE_SUITE, ShortRandomBlocks) { run_blocks(1, 200, 24); }
TEST(AGREE_SUITE, LongRandomBlocks) { run_blocks(10001, 100, 160); }
// The same mix with loops: polling loops of loads and compares in any order
// and counted loops, among straight code, branches and stores into the code.
TEST(AGREE_SUITE, RandomBlocksWithLoops) { run_blocks(20001, 300, 64, true); }
// The same mix built again between slices with entries learned anywhere in
// the block: code entered at such places, in the middle of runs and loops,
// agrees too.
TEST(AGREE_SUITE, RandomBlocksBuiltAgainWithWhatWasLearned) { run_blocks(30001, 300, 64, true, true); }

// Blocks of nothing but the natively compiled integer forms and branches
// run long, so that the budget and decrementer exits fall everywhere.
TEST(AGREE_SUITE, DecrementerAndBudgetExits) {
    Twin t;
    for (uint32_t seed = 500; seed < 540; ++seed) {
        t.setup(seed, 40);
        for (auto* m : {&t.interp, &t.comp}) m->cpu.dec = 3 + seed % 50;
        for (int s = 0; s < 20; ++s) {
            t.for_both([&](kxtest::Machine& m) { m.cpu.execute(1 + int32_t(seed + s) % 37); });
            t.expect_same("seed " + std::to_string(seed));
            if (HasFatalFailure()) return;
        }
    }
}

// A store into code that is about to run, with no isync between: the
// interpreter runs the new words, so compiled code must too (it leaves for
// the interpreter as soon as compiled code no longer matches RAM). Each
// program overwrites words after its store; li r3,1 / li r6,1 become
// li r3,7 / li r6,9 where the store reaches them.
TEST(AGREE_SUITE, StoreIntoTheNextInstructionsRunsTheNewWords) {
    const uint64_t two_words = uint64_t(li(3, 7)) << 32 | li(6, 9);
    struct Case {
        const char* what;
        uint32_t store;
        uint32_t r5, r30, r31;
        uint64_t f1;
        uint32_t want_r3, want_r6;
        uint64_t want_stale;
    };
    const Case cases[] = {
        {"stw into the next word", stw(5, 4, 4), li(3, 7), 0, 0, 0, 7, 1, 1},
        {"stb into the next word's immediate", stb(5, 4, 7), 7, 0, 0, 0, 7, 1, 1},
        {"sth into the next word's immediate", d_form(44, 5, 4, 6), 7, 0, 0, 0, 7, 1, 1},
        {"stw two words ahead", stw(5, 4, 8), li(6, 9), 0, 0, 0, 1, 9, 1},
        {"stmw over the next two words (interpreted)", d_form(47, 30, 4, 4), 0, li(3, 7), li(6, 9), 0, 7, 9, 2},
        {"stfd over the next two words", stfd(1, 4, 4), 0, 0, 0, two_words, 7, 9, 2},
        {"misaligned stw through the bus", stw(5, 4, 5), 0x60000738, 0, 0, 0, 7, 1, 1},
        {"stw of the word already there", stw(5, 4, 4), li(3, 1), 0, 0, 0, 1, 1, 0},
    };
    for (const Case& c : cases) {
        Twin t;
        t.program({{kCode, {c.store, li(3, 1), li(6, 1), b(0)}}});
        if (HasFatalFailure()) return;
        t.for_both([&](kxtest::Machine& m) {
            m.cpu.gpr[4] = kCode;
            m.cpu.gpr[5] = c.r5;
            m.cpu.gpr[30] = c.r30;
            m.cpu.gpr[31] = c.r31;
            m.cpu.fpr[1] = c.f1;
            m.cpu.execute(20);
        });
        EXPECT_EQ(t.interp.cpu.gpr[3], c.want_r3) << c.what;
        EXPECT_EQ(t.interp.cpu.gpr[6], c.want_r6) << c.what;
        EXPECT_EQ(t.comp.cpu.gpr[3], c.want_r3) << c.what;
        EXPECT_EQ(t.comp.cpu.gpr[6], c.want_r6) << c.what;
        EXPECT_EQ(t.rec->stale_count, c.want_stale) << c.what;
        t.expect_same(c.what);
    }
}

// An interpreted mtdec in the middle of a run that brings the decrementer's
// stop inside the rest of the run: the compiled code stops where the
// interpreter does.
TEST(AGREE_SUITE, MtdecBringingTheStopInsideTheRun) {
    for (uint32_t dec = 0; dec <= 6; ++dec) {
        Twin t;
        t.program({{kCode, {li(3, 1), mtspr(22, 5), li(3, 2), li(3, 3), li(3, 4), li(3, 5), li(3, 6), li(6, 1), b(0)}}});
        if (HasFatalFailure()) return;
        t.for_both([&](kxtest::Machine& m) {
            m.cpu.gpr[5] = dec;
            m.cpu.execute(40);
        });
        t.expect_same("dec " + std::to_string(dec));
        if (HasFatalFailure()) return;
        t.for_both([&](kxtest::Machine& m) { m.cpu.execute(40); });
        t.expect_same("after dec " + std::to_string(dec));
        if (HasFatalFailure()) return;
    }
}

// The review's probe: a polling loop (lwz, cmpwi, beq back) left through its
// not-taken path and later entered at its compare. The iteration entered in
// the middle is not a whole iteration, so nothing may be skipped there.
// Every 8 instructions after the first 4 run addi once: after N
// instructions r7 = (N - 5) / 8 + 1.
TEST(AGREE_SUITE, PollingLoopEnteredInTheMiddleSkipsNothing) {
    const std::vector<uint32_t> code = {
        li(7, 0),
        lwz(3, 4, 0),        // 0x1004: the loop's start
        d_form(11, 0, 3, 0), // cmpwi r3,0
        bc(12, 2, -8),       // beq 0x1004: the polling loop's branch
        addi(7, 7, 1),
        li(3, 0),
        b(-16),              // back to the cmpwi: r3 = 0 now takes the beq
    };
    for (const std::vector<int32_t>& slices : {std::vector<int32_t>{1000}, std::vector<int32_t>(27, 37)}) {
        Twin t;
        t.program({{kCode, code}});
        if (HasFatalFailure()) return;
        ASSERT_EQ(t.rec->spins.size(), 1u);
        int32_t total = 0;
        for (int32_t budget : slices) {
            t.for_both([&](kxtest::Machine& m) {
                m.bus.put32(kData, 5);
                m.cpu.gpr[4] = kData;
                m.cpu.execute(budget);
            });
            total += budget;
            t.expect_same("after " + std::to_string(total) + " cycles");
            if (HasFatalFailure()) return;
        }
        EXPECT_EQ(t.comp.cpu.gpr[7], uint32_t((total - 5) / 8 + 1));
        EXPECT_EQ(t.comp.cpu.cycles_total, uint64_t(total));
    }
}

// A loop of loads and compares whose compare reads a register that a later
// load of the same loop writes: the first pass compares the value from
// before the loop, the second the loaded one, and leaves. With r3 = 0, r6 = 1
// and 5 at r5 + 2, the loop runs twice (6 instructions), then addi and b
// take turns: after N instructions r9 = (N - 6) / 2.
TEST(AGREE_SUITE, PollingLoopWhoseCompareReadsALaterLoadLeavesOnItsSecondPass) {
    const std::vector<uint32_t> code = {
        x_form(31, 0, 6, 3, 0),  // cmpw cr0,r6,r3
        d_form(42, 3, 5, 2),     // lha r3,2(r5)
        bc(4, 0, -8),            // bge back to the cmpw
        addi(9, 9, 1),
        b(-4),
    };
    for (int32_t cycles : {40, 1000}) {
        Twin t;
        t.program({{kCode, code}});
        if (HasFatalFailure()) return;
        t.for_both([&](kxtest::Machine& m) {
            m.bus.put32(kData, 5);  // the halfword at kData + 2
            m.cpu.gpr[3] = 0;
            m.cpu.gpr[5] = kData;
            m.cpu.gpr[6] = 1;
            m.cpu.execute(cycles);
        });
        EXPECT_EQ(t.interp.cpu.gpr[9], uint32_t(cycles - 6) / 2) << cycles;
        EXPECT_EQ(t.comp.cpu.gpr[9], uint32_t(cycles - 6) / 2) << cycles;
        t.expect_same("after " + std::to_string(cycles));
    }
}

// A polling loop that spins until the decrementer's handler clears the word
// it polls: the skip must stop short of the decrementer so that the
// interrupt comes at the same instruction, and the loop then exits.
TEST(AGREE_SUITE, PollingLoopSpinsUntilTheDecrementerHandlerReleasesIt) {
    Twin t;
    t.program({{kCode, {lwz(3, 4, 0), d_form(11, 0, 3, 5), bc(12, 2, -8), li(8, 1), b(0)}},
               {0x900, {li(9, 0), stw(9, 4, 0), rfi()}}});
    if (HasFatalFailure()) return;
    ASSERT_EQ(t.rec->spins.size(), 1u);
    t.for_both([&](kxtest::Machine& m) {
        m.bus.put32(kData, 5);
        m.cpu.gpr[4] = kData;
        m.cpu.msr = ppc::kMsrEE;
        m.cpu.dec = 50;  // passes 0 after 51 ticks of 4 cycles
    });
    for (int32_t budget : {150, 1000, 64}) {
        t.for_both([&](kxtest::Machine& m) { m.cpu.execute(budget); });
        t.expect_same("budget " + std::to_string(budget));
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(t.comp.cpu.gpr[8], 1u);
    EXPECT_EQ(t.comp.bus.get32(kData), 0u);
    // 150 cycles leave dec 13 and 2 cycles of a tick; the mark then falls 54
    // cycles into the next slice, after instruction 204: the beq, taken.
    EXPECT_EQ(t.comp.cpu.srr0, kCode);
}

// A CPU failure inside compiled code (an interpreted instruction, or an
// indirect branch's target check) stops before the next instruction: the
// instruction after it never runs and only the cycles run are counted.
TEST(AGREE_SUITE, FailureInsideCompiledCodeStopsAtOnce) {
    struct Case {
        uint32_t word;
        const char* message;
        uint32_t npc;
    };
    const Case cases[] = {
        {mfspr(3, 1010), "mfspr from unknown SPR 000003F2 at PC 00001004", 0x1008},
        {mftb(3, 300), "mftb from unknown register 0000012C at PC 00001004", 0x1008},
        {bcctr(20, 0), "PC out of bounds: 00900000 at PC 00001004", 0x00900000},
        {bclr(20, 0), "PC out of bounds: 00900000 at PC 00001004", 0x00900000},
    };
    for (const Case& c : cases) {
        Twin t;
        t.program({{kCode, {li(4, 1), c.word, li(4, 2), b(0)}}});
        if (HasFatalFailure()) return;
        t.for_both([&](kxtest::Machine& m) {
            m.cpu.ctr = m.cpu.lr = 0x00900000;
            m.cpu.execute(10);
        });
        for (const ppc::Cpu* cpu : {&t.interp.cpu, &t.comp.cpu}) {
            EXPECT_TRUE(cpu->failed) << c.message;
            EXPECT_STREQ(cpu->message, c.message);
            EXPECT_EQ(cpu->gpr[4], 1u) << c.message;
            EXPECT_EQ(cpu->npc, c.npc) << c.message;
            EXPECT_EQ(cpu->cycles_total, 2u) << c.message;
        }
        t.expect_same(c.message);
    }
}

// A device that raises the interrupt line from inside a bus store (EE set)
// has the interrupt taken within that instruction, also in compiled code:
// SRR0 is the next instruction, the update form still writes rA, and the
// handler runs next.
TEST(AGREE_SUITE, InterruptRaisedByABusStoreIsTakenWithinTheInstruction) {
    Twin t;
    t.program({{kCode, {stwu(3, 4, -16), li(5, 1), b(0)}}, {0x500, {li(6, 2), b(0)}}});
    if (HasFatalFailure()) return;
    t.for_both([&](kxtest::Machine& m) {
        m.bus.irq_address = 0xF0000000;
        m.cpu.msr = ppc::kMsrEE;
        m.cpu.gpr[4] = 0xF0000010;
        m.cpu.execute(10);
    });
    for (const ppc::Cpu* cpu : {&t.interp.cpu, &t.comp.cpu}) {
        EXPECT_EQ(cpu->srr0, kCode + 4);
        EXPECT_EQ(cpu->gpr[4], 0xF0000000u);
        EXPECT_EQ(cpu->gpr[5], 0u);
        EXPECT_EQ(cpu->gpr[6], 2u);
        EXPECT_EQ(cpu->npc, 0x504u);
    }
    t.expect_same("bus store interrupt");
}

// A loop busy enough on r9, r10 and CTR that compiled code keeps them in
// host registers, with an interpreted instruction (adde), a system call
// whose handler reads CTR and LR and changes r9, a store and the decrementer
// (whose handler changes r10) inside it: each must find the registers as the
// loop left them and leave its changes for the loop. Short slices of varying
// length put the budget's end at every instruction too.
TEST(AGREE_SUITE, KeptRegistersMeetCallsExceptionsAndExits) {
    const uint32_t adde = x_form(31, 10, 9, 10, 138);     // adde r10,r9,r10
    const uint32_t xor_r10 = x_form(31, 9, 10, 10, 316);  // xor r10,r9,r10
    const uint32_t add_r21 = x_form(31, 21, 21, 9, 266);  // add r21,r21,r9
    const std::vector<std::pair<uint32_t, std::vector<uint32_t>>> code = {
        {kCode, {li(9, 1), li(10, 0x123), li(11, 40), mtspr(9, 11),
                 addi(9, 9, 3), adde, xor_r10, sc(), stw(9, 4, 0), stwu(10, 4, 4), bc(16, 0, -24),
                 mfspr(12, 9), b(0)}},
        {0x900, {addi(10, 10, 7), rfi()}},
        {0xC00, {mfspr(20, 9), add_r21, addi(9, 9, 1), mfspr(22, 8), rfi()}},
    };
    for (uint32_t dec : {2u, 9u, 31u}) {
        for (int32_t first : {1, 3, 5, 7, 11}) {
            Twin t;
            t.program(code);
            if (HasFatalFailure()) return;
            t.for_both([&](kxtest::Machine& m) {
                m.cpu.gpr[4] = kData;
                m.cpu.lr = 0x1234;
                m.cpu.msr = ppc::kMsrEE;
                m.cpu.dec = dec;
            });
            t.run_slices("dec " + std::to_string(dec) + " first " + std::to_string(first), first, 100, 3, 23);
            if (HasFatalFailure()) return;
            // The loop ran out (CTR 0, copied to r12) and both handlers ran.
            EXPECT_EQ(t.comp.cpu.gpr[12], 0u);
            EXPECT_EQ(t.comp.cpu.npc, kCode + 48);
            EXPECT_EQ(t.comp.cpu.gpr[4], kData + 160);
            EXPECT_EQ(t.comp.cpu.gpr[22], 0x1234u);
            EXPECT_EQ(t.comp.cpu.gpr[20], 1u);
            EXPECT_NE(t.comp.cpu.srr0, 0u);
        }
    }
}

// Two loops after each other, each busy on more registers than the host
// keeps, and mostly on different ones, so that each loop keeps its own: the
// registers change hands where a loop is entered and left, and the
// decrementer's handler (which changes a register of each loop) and the
// budget's end come at every instruction of both.
TEST(AGREE_SUITE, RegistersKeptPerLoopMeetAtTheLoopEdges) {
    const std::vector<std::pair<uint32_t, std::vector<uint32_t>>> code = {
        {kCode, {li(11, 30), mtspr(9, 11), li(5, 1), li(7, 2),
                 x_form(31, 3, 3, 5, 266), x_form(31, 4, 4, 6, 266), x_form(31, 5, 5, 7, 266), addi(6, 6, 1),
                 addi(7, 7, 3), x_form(31, 8, 8, 3, 266), x_form(31, 9, 4, 4, 316), bc(16, 0, -28),
                 li(11, 25), mtspr(9, 11),
                 x_form(31, 20, 20, 21, 266), x_form(31, 21, 21, 22, 266), x_form(31, 22, 22, 23, 266),
                 addi(23, 23, 5), x_form(31, 24, 24, 20, 266), x_form(31, 24, 3, 3, 316), x_form(31, 8, 8, 21, 266),
                 bc(16, 0, -28), b(0)}},
        {0x900, {addi(3, 3, 7), addi(21, 21, 11), rfi()}},
    };
    for (uint32_t dec : {3u, 10u, 29u}) {
        for (int32_t first : {1, 2, 4, 9}) {
            Twin t;
            t.program(code);
            if (HasFatalFailure()) return;
            t.for_both([&](kxtest::Machine& m) {
                m.cpu.msr = ppc::kMsrEE;
                m.cpu.dec = dec;
            });
            t.run_slices("dec " + std::to_string(dec) + " first " + std::to_string(first), first, 80, 7, 29);
            if (HasFatalFailure()) return;
            // Both loops ran out.
            EXPECT_EQ(t.comp.cpu.ctr, 0u);
            EXPECT_EQ(t.comp.cpu.npc, kCode + 88);
        }
    }
}

// The conditional xor on the low bit that bitwise CRC loops are made of, with
// its and and xor either way round, its registers in host registers or (the
// loop busy with other registers) in the CPU object, and slices that end at
// every instruction of the loop. Also the same words with a wider mask in
// the first rlwinm, which are no such xor, and a read of the decrementer
// after it in the same run, which sees the cycles the xor's five words took.
// A branch into the middle of the five words enters there: from there on
// they run word by word.
TEST(AGREE_SUITE, LowBitConditionalXor) {
    struct Case {
        uint32_t x, t, k;
        bool swap_and, swap_xor;
        int pad;  // words that keep other registers busier
        uint32_t x0, k0;
        uint32_t mb = 31;  // the first rlwinm's mask start
        int into = 0;      // the xor's word a branch before the loop jumps to, or 0
        bool near = false;  // addze, or and add in place of neg, and and xor: not the idiom
    };
    const Case cases[] = {
        {9, 10, 8, false, false, 0, 0xFFFFFFFFu, 0xEDB88320u},
        {9, 10, 8, true, true, 0, 0x12345678u, 0xFFFFFFFFu},
        {3, 4, 5, false, true, 0, 0x80000001u, 0x00000001u},
        {25, 26, 27, true, false, 18, 0xFFFFFFFFu, 0xEDB88320u},
        {25, 26, 27, false, false, 18, 0x0000FFFEu, 0x80000000u},
        {9, 10, 8, false, false, 0, 0x0001FFFFu, 0xEDB88320u, 15},
        {9, 10, 8, false, false, 0, 0x12345679u, 0xEDB88320u, 31, 3},
        {25, 26, 27, true, true, 4, 0xFFFFFFFFu, 0xEDB88320u, 31, 1},
        {9, 10, 8, false, false, 0, 0x12345679u, 0xEDB88320u, 31, 0, true},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> words = {addis(c.k, 0, int32_t(c.k0 >> 16)), ori(c.k, c.k, c.k0 & 0xFFFF),
                                       addis(c.x, 0, int32_t(c.x0 >> 16)), ori(c.x, c.x, c.x0 & 0xFFFF),
                                       li(12, 0), li(11, 40), mtspr(9, 11)};
        if (c.into) {
            words.push_back(li(c.t, 1));
            words.push_back(b(4 * (1 + c.pad + c.into)));
        }
        const size_t loop = words.size();
        for (int p = 0; p < c.pad; ++p) words.push_back(x_form(31, 14 + p % 6, 14 + p % 6, 14 + (p + 1) % 6, 266));
        words.push_back(rlwinm(c.t, c.x, 0, c.mb, 31));
        words.push_back(x_form(31, c.t, c.t, 0, c.near ? 202 : 104));
        const uint32_t and_xo = c.near ? 444 : 28, xor_xo = c.near ? 266 : 316;
        words.push_back(c.swap_and ? x_form(31, c.k, c.t, c.t, and_xo) : x_form(31, c.t, c.t, c.k, and_xo));
        words.push_back(rlwinm(c.x, c.x, 31, 1, 31));
        words.push_back(c.swap_xor ? x_form(31, c.t, c.x, c.x, xor_xo) : x_form(31, c.x, c.x, c.t, xor_xo));
        words.push_back(x_form(31, 12, 12, c.x, 266));  // add r12,r12,x
        words.push_back(mfspr(13, 22));                 // mfdec r13
        words.push_back(bc(16, 0, -4 * int32_t(words.size() - loop)));
        words.push_back(b(0));
        for (int32_t first : {1, 2, 5, 13}) {
            Twin t;
            t.program({{kCode, words}});
            if (HasFatalFailure()) return;
            t.run_slices("x r" + std::to_string(c.x) + " first " + std::to_string(first), first, 100, 5, 37);
            if (HasFatalFailure()) return;
            // The loop ran out.
            EXPECT_EQ(t.comp.cpu.ctr, 0u);
            EXPECT_EQ(t.comp.cpu.npc, kCode + 4 * uint32_t(words.size() - 1));
        }
    }
}

}  // namespace
