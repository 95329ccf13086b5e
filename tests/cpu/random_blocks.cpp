/*
 * Draws PowerPC test cases from a seeded generator, packs them for the guest runner and judges the
 * states that come back. make_block_case fills registers and data first, then has instruction()
 * pick each word, all from one Gen, so the order of draws decides what a seed produces.
 * encode_cases and decode_states share one big-endian record of kBlockStateBytes. compare_states
 * also reads the case's words, since some instructions loosen what must match.
 */
#include "cpu/random_blocks.h"

#include <bit>
#include <cstdio>
#include <string_view>

#include "cpu/asm.h"
#include "cpu/ppc/decode.h"

namespace kxtest {

namespace {

using namespace ppcasm;

struct Gen {
    std::mt19937_64 rng;
    uint32_t u32() { return uint32_t(rng()); }
    uint32_t below(uint32_t n) { return uint32_t(rng() % n); }
    bool coin() { return rng() & 1; }
    // A destination: never r1 (the output record) or r2 (the data area).
    uint32_t dst()
    {
        // 0 stays r0 and 1 to 29 become r3 to r31, which leaves out exactly r1 and r2.
        uint32_t r = below(30);
        return r == 0 ? 0 : r + 2;
    }
    uint32_t src() { return below(32); }
};

// Half of the draws are edge values for signs, carries, 16-bit boundaries and shift counts, which
// plain random words would hardly ever hit.
uint32_t interesting(Gen& g)
{
    static const uint32_t v[] = {0,          1,          2,          0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFF,
                                 0xFFFFFFFE, 0x0000FFFF, 0x00008000, 0xFFFF8000, 0x00010000, 31,         32,
                                 33,         63,         64,         0x55555555};
    return g.coin() ? v[g.below(sizeof v / sizeof v[0])] : g.u32();
}

// Returns a bit pattern: one draw in eight is a NaN, one in eight an infinity, the rest table
// values.
uint64_t interesting_double(Gen& g)
{
    static const double v[] = {0.0,  -0.0,    1.0,    -1.0,     0.5,      3.0,   0.1,  -2.75, 1e8,  -1e-8,
                               1e-5, 12345.6, 2.0,    65536.0, 1.0 / 3.0, -7.0,  1e6,  0.25,  -0.1, 100.0};
    switch (g.below(8)) {
    case 0: return 0x7FF8000000000000ull | (g.rng() & 0xFFFF);  // a quiet NaN
    case 1: return g.coin() ? 0x7FF0000000000000ull : 0xFFF0000000000000ull;
    default: return std::bit_cast<uint64_t>(v[g.below(sizeof v / sizeof v[0])]);
    }
}

// One instruction; `left` is how many words follow it in the block, for
// forward branches.
uint32_t instruction(Gen& g, uint32_t left)
{
    // Logical, shift and rotate forms write to the rA slot, so their cases pass a and d swapped;
    // with a in that slot a result could land in r1 or r2.
    const uint32_t d = g.dst(), a = g.src(), b = g.src(), rc = g.coin();
    switch (g.below(15)) {
    case 0: {  // XO-form arithmetic
        static const uint32_t xo[] = {266, 10, 138, 40, 8, 136, 104, 234, 202, 232, 200, 235, 75, 11};
        const uint32_t x = xo[g.below(sizeof xo / sizeof xo[0])];
        // OE is the top bit of the ten-bit opcode field: 266 becomes 778. The high-word multiplies
        // 75 and 11 have no such form.
        const uint32_t oe = (x == 75 || x == 11) ? 0 : g.coin();
        return x_form(31, d, a, b, x | oe << 9, rc);
    }
    case 1: {  // logic and shifts: rS, rA = destination, rB
        static const uint32_t xo[] = {28, 60, 444, 412, 316, 124, 476, 284, 24, 536, 792, 26, 954, 922};
        return x_form(31, a, d, b, xo[g.below(sizeof xo / sizeof xo[0])], rc);
    }
    case 2: return x_form(31, a, d, g.below(32), 824, rc);  // srawi
    case 3: {  // rotates
        const uint32_t op = 20 + g.below(4);
        // 22 is not one of the 32-bit PowerPC rotates, so its draw becomes 21 and rlwinm comes up
        // twice as often.
        return (op == 22 ? 21u : op) << 26 | a << 21 | d << 16 | g.below(32) << 11 | g.below(32) << 6 |
               g.below(32) << 1 | rc;
    }
    case 4: {  // immediates
        static const uint32_t ops[] = {14, 15, 12, 13, 8, 7};
        return d_form(ops[g.below(6)], d, a, interesting(g) & 0xFFFF);
    }
    case 5: {  // logical immediates: rS, rA = destination
        static const uint32_t ops[] = {24, 25, 26, 27, 28, 29};
        return d_form(ops[g.below(6)], a, d, interesting(g) & 0xFFFF);
    }
    case 6: {  // compares
        const uint32_t crf = g.below(8) << 2;
        switch (g.below(4)) {
        case 0: return x_form(31, crf, a, b, 0);
        case 1: return x_form(31, crf, a, b, 32);
        case 2: return d_form(11, crf, a, interesting(g));
        default: return d_form(10, crf, a, interesting(g));
        }
    }
    case 7: {  // CR logic and moves
        static const uint32_t xo[] = {257, 449, 193, 225, 33, 289, 129, 417};
        switch (g.below(5)) {
        case 0: return x_form(19, g.below(8) << 2, g.below(8) << 2, 0, 0);
        case 1: return x_form(31, g.below(8) << 2, 0, 0, 512);
        case 2: return mfcr(d);
        case 3: return mtcrf(g.below(256), a);
        default: return x_form(19, g.below(32), g.below(32), g.below(32), xo[g.below(8)]);
        }
    }
    case 8: {  // XER, LR, CTR (no mtxer: XER keeps bits that qemu drops)
        static const uint32_t sprs[] = {1, 8, 9};
        const uint32_t spr = sprs[g.below(3)];
        return g.coin() && spr != 1 ? mtspr(spr, a) : mfspr(d, spr);
    }
    case 9:
    case 10: {  // loads and stores in the data area, misaligned ones included
        static const uint32_t ops[] = {32, 34, 40, 42, 36, 38, 44};
        const uint32_t op = ops[g.below(7)];
        const uint32_t size = (op == 32 || op == 36) ? 4 : (op == 34 || op == 38) ? 1 : 2;
        const bool store = op == 36 || op == 38 || op == 44;
        // The last offset is 64 - size, so a word reaches 60 and a byte 63. A store may name any
        // source register, as it changes none.
        return d_form(op, store ? a : d, 2, g.below(64 - size + 1));
    }
    case 11: {  // multiple words and strings within the data area
        if (g.coin()) {
            const uint32_t r = 16 + g.below(16);
            // Registers r to r31 take 4 * (32 - r) bytes: from r16 they fill the whole area and
            // only offset 0 fits, while r31 alone may go up to 60.
            const uint32_t disp = g.below(64 - 4 * (32 - r) + 1) & ~3u;
            return d_form(g.coin() ? 46 : 47, r, 2, disp);
        }
        const uint32_t nb = 1 + g.below(16);
        // lswi/stswi with rA = r2; the loaded range must not reach r1 or r2.
        const uint32_t r = 3 + g.below(29 - (nb + 3) / 4);
        // nb bytes fill (nb + 3) / 4 registers. For 16 bytes that is four, r is at most 27 and the
        // last register r30, so nothing wraps round to r0.
        return x_form(31, r, 2, nb, g.coin() ? 597 : 725);
    }
    case 12: {  // forward branches
        if (left == 0) return ori(0, 0, 0);
        // Counted from the branch itself: with left = 3 the offset is 4, 8 or 12, and 12 is the
        // block's last word. Forward targets alone keep a block from looping.
        const int32_t off = int32_t(4 * (1 + g.below(left)));
        static const uint32_t bos[] = {0, 2, 4, 8, 10, 12, 16, 18, 20, 1, 13};
        if (g.below(4) == 0) return ppcasm::b(off, g.coin());
        return bc(bos[g.below(sizeof bos / sizeof bos[0])], g.below(32), off, g.coin());
    }
    case 13: {  // floating arithmetic, no record forms
        static const uint32_t xo[] = {18, 20, 21, 25};
        const uint32_t x = xo[g.below(4)];
        const uint32_t op = g.coin() ? 59 : 63;
        return x == 25 ? a_form(op, g.below(32), g.below(32), 0, g.below(32), 25)
                       : a_form(op, g.below(32), g.below(32), g.below(32), 0, x);
    }
    default: {  // floating moves, selects and compares
        switch (g.below(6)) {
        case 0: return x_form(63, g.below(32), 0, g.below(32), 72);
        case 1: return x_form(63, g.below(32), 0, g.below(32), 40);
        case 2: return x_form(63, g.below(32), 0, g.below(32), 264);
        case 3: return x_form(63, g.below(32), 0, g.below(32), 136);
        case 4: return a_form(63, g.below(32), g.below(32), g.below(32), g.below(32), 23);
        default: return x_form(63, g.below(8) << 2, g.below(32), g.below(32), g.coin() ? 32 : 0);
        }
    }
    }
}

void put32(std::string& s, uint32_t v)
{
    for (int i = 24; i >= 0; i -= 8) s.push_back(char(v >> i));
}

// Without the uint8_t casts a signed char 0x80 would widen to 0xFFFFFF80 and swamp the other
// bytes.
uint32_t get32(const std::string& s, size_t at)
{
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
           uint8_t(s[at + 3]);
}

bool is_nan(uint64_t v) { return (v & 0x7FFFFFFFFFFFFFFFull) > 0x7FF0000000000000ull; }

}  // namespace

BlockCase make_block_case(uint64_t seed, uint64_t index)
{
    // Each case has its own generator, so a failing index can be rebuilt without the cases before
    // it. Adding or moving a draw below changes what existing seeds produce.
    Gen g{std::mt19937_64(seed * 0x9E3779B97F4A7C15ull + index)};
    BlockCase c;
    for (uint32_t& r : c.in.gpr) r = interesting(g);
    c.in.cr = g.u32();
    c.in.xer = g.u32() & 0xE000007F;
    c.in.lr = g.u32();
    // A quarter of the cases start at 0, 1 or 2, so that decrementing branches meet zero and the
    // wrap from 0 to FFFFFFFF.
    c.in.ctr = g.below(4) == 0 ? g.below(3) : g.u32();
    c.in.fpscr = g.below(4);
    for (uint64_t& f : c.in.fpr) f = interesting_double(g);
    for (uint8_t& byte : c.in.data) byte = uint8_t(g.u32());
    const uint32_t n = 1 + g.below(24);
    for (uint32_t i = 0; i < n; i++) c.words.push_back(instruction(g, n - 1 - i));
    return c;
}

// Each case is its word count, the state record and the words: a block of 3 words takes 4 + 472 +
// 12 = 488 bytes.
std::string encode_cases(const std::vector<BlockCase>& cases)
{
    std::string s;
    for (const BlockCase& c : cases) {
        put32(s, uint32_t(c.words.size()));
        for (uint32_t r : c.in.gpr) put32(s, r);
        put32(s, c.in.cr);
        put32(s, c.in.xer);
        put32(s, c.in.lr);
        put32(s, c.in.ctr);
        // Fills offset 144, between CTR and FPSCR. decode_states skips the same word, and without
        // it all later fields would shift.
        put32(s, 0);
        put32(s, c.in.fpscr);
        for (uint64_t f : c.in.fpr) {
            put32(s, uint32_t(f >> 32));
            put32(s, uint32_t(f));
        }
        s.append(reinterpret_cast<const char*>(c.in.data), sizeof c.in.data);
        for (uint32_t w : c.words) put32(s, w);
    }
    return s;
}

bool decode_states(const std::string& bytes, std::vector<BlockState>& out)
{
    // An empty string passes and adds no states, so callers must check the count. States are
    // appended to what out already holds.
    if (bytes.size() % kBlockStateBytes) return false;
    for (size_t at = 0; at < bytes.size(); at += kBlockStateBytes) {
        BlockState st;
        for (int i = 0; i < 32; i++) st.gpr[i] = get32(bytes, at + 4 * i);
        st.cr = get32(bytes, at + 128);
        st.xer = get32(bytes, at + 132);
        st.lr = get32(bytes, at + 136);
        st.ctr = get32(bytes, at + 140);
        st.fpscr = get32(bytes, at + 148);
        for (int i = 0; i < 32; i++)
            st.fpr[i] = uint64_t(get32(bytes, at + 152 + 8 * i)) << 32 | get32(bytes, at + 156 + 8 * i);
        for (int i = 0; i < 64; i++) st.data[i] = uint8_t(bytes[at + 408 + i]);
        out.push_back(st);
    }
    return true;
}

std::string compare_states(const BlockCase& c, const BlockState& ours, const BlockState& theirs)
{
    uint32_t fpscr_mask = 0x1F003;
    bool single_arith = false;
    for (uint32_t w : c.words) {
        const std::string_view name = ppc::decode_table.decode(w).name;
        // The scan sees words, not what was executed: a compare that a branch jumped over also
        // drops the class bit for this block.
        if (name == "fcmpu" || name == "fcmpo") fpscr_mask &= ~0x10000u;
        if ((w >> 26) == 59) single_arith = true;
    }
    // Single-precision arithmetic rounds to double and then to single,
    // where qemu rounds once: about one case in 10^5 ends one single ulp
    // apart.
    auto twice_rounded = [&](uint64_t a, uint64_t b) {
        // A double has 29 fraction bits more than a single. With these clear in both values, a gap
        // of low + 1 = 0x20000000 means neighbouring singles, such as 3FF0000000000000 and
        // 3FF0000020000000.
        const uint64_t low = 0x1FFFFFFF;
        const uint64_t d = a > b ? a - b : b - a;
        return single_arith && !(a & low) && !(b & low) && d == low + 1;
    };
    std::string diff;
    char line[160];
    auto word = [&](const char* name, uint32_t a, uint32_t b) {
        if (a == b) return;
        std::snprintf(line, sizeof line, "  %s: ours %08X qemu %08X\n", name, a, b);
        diff += line;
    };
    for (int i = 0; i < 32; i++)
        word(("r" + std::to_string(i)).c_str(), ours.gpr[i], theirs.gpr[i]);
    word("cr", ours.cr, theirs.cr);
    word("xer", ours.xer, theirs.xer);
    word("lr", ours.lr, theirs.lr);
    word("ctr", ours.ctr, theirs.ctr);
    word("fpscr rn/fprf", ours.fpscr & fpscr_mask, theirs.fpscr & fpscr_mask);
    for (int i = 0; i < 32; i++) {
        // Bits are compared, so 0.0 and -0.0 differ. The rounding allowance covers each register,
        // because moves can carry a single-precision result into another one.
        if (ours.fpr[i] == theirs.fpr[i] || (is_nan(ours.fpr[i]) && is_nan(theirs.fpr[i])) ||
            twice_rounded(ours.fpr[i], theirs.fpr[i]))
            continue;
        std::snprintf(line, sizeof line, "  f%d: ours %016llX qemu %016llX\n", i, (unsigned long long)ours.fpr[i],
                      (unsigned long long)theirs.fpr[i]);
        diff += line;
    }
    // Four bytes are compared at a time under the first one's offset: a wrong byte 6 shows in the
    // line for data+4.
    for (int i = 0; i < 64; i += 4) {
        word(("data+" + std::to_string(i)).c_str(), get32(std::string(reinterpret_cast<const char*>(ours.data), 64), size_t(i)),
             get32(std::string(reinterpret_cast<const char*>(theirs.data), 64), size_t(i)));
    }
    return diff;
}

std::string describe_block(const BlockCase& c)
{
    std::string s;
    char line[64];
    for (uint32_t w : c.words) {
        std::snprintf(line, sizeof line, "  %08X %s\n", w, ppc::decode_table.decode(w).name);
        s += line;
    }
    return s;
}

}  // namespace kxtest
