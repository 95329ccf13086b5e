#include "cpu/ppcrec/analysis.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace ppcrec {

namespace {

// The accepted extended opcodes of primary opcode 31 (the o forms as their
// own values, and 540: the and encoding with bit 9 of XO set).
constexpr uint16_t kOp31[] = {
    0, 4, 8, 10, 11, 19, 20, 23, 24, 26, 28, 32, 40, 54, 55, 60, 75, 83, 86, 87,
    104, 119, 124, 136, 138, 144, 146, 150, 151, 183, 200, 202, 210, 215, 232, 234, 235, 242, 246, 247,
    266, 278, 279, 284, 306, 311, 316, 339, 343, 370, 371, 375, 407, 412, 439, 444, 459, 467, 470, 476,
    491, 512, 520, 522, 533, 534, 535, 536, 540, 552, 566, 567, 595, 597, 598, 599, 616, 631, 648, 650,
    659, 661, 662, 663, 695, 712, 714, 725, 727, 744, 746, 747, 758, 759, 778, 790, 792, 824, 854, 918,
    922, 954, 971, 982, 983, 1003, 1014,
};
static_assert(sizeof kOp31 / sizeof kOp31[0] == 107);

constexpr uint16_t kOp19[] = {0, 16, 33, 50, 129, 150, 193, 225, 257, 289, 417, 449, 528};
constexpr uint16_t kOp63[] = {0, 12, 14, 15, 18, 20, 21, 22, 26, 32, 38, 40, 64, 70, 72, 134, 136, 264, 583, 711};

template <size_t N>
constexpr std::array<bool, 1024> set_of(const uint16_t (&xs)[N]) {
    std::array<bool, 1024> t{};
    for (uint16_t x : xs) t[x] = true;
    return t;
}
constexpr auto kKnown31 = set_of(kOp31);
constexpr auto kKnown19 = set_of(kOp19);
constexpr auto kKnown63 = set_of(kOp63);

bool spins_logged() {
    static const bool on = std::getenv("KX3_REC_SPINS") != nullptr;
    return on;
}

}  // namespace

bool is_known(uint32_t w) {
    const uint32_t op = opcode(w);
    switch (op) {
    case 3: case 7: case 8: case 10: case 11: case 12: case 13: case 14: case 15: case 16: case 17: case 18:
    case 20: case 21: case 23: case 24: case 25: case 26: case 27: case 28: case 29:
        return true;
    case 19: return kKnown19[xo10(w)];
    case 31: return kKnown31[xo10(w)];
    case 59: {
        const uint32_t x = xo5(w);
        if (x == 25 || (x >= 28 && x <= 31)) return true;
        const bool no_frc = ((w >> 6) & 0x1F) == 0;
        return no_frc && (x == 18 || x == 20 || x == 21 || x == 22 || x == 24);
    }
    case 63: {
        const uint32_t x = xo5(w);
        if (x == 23 || x == 25 || (x >= 28 && x <= 31)) return true;
        return kKnown63[xo10(w)];
    }
    default:
        return op >= 32 && op <= 55;
    }
}

uint32_t bc_target(uint32_t address, uint32_t w) {
    const uint32_t bd = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(w & 0xFFFC)));
    return (w & 2) ? bd : address + bd;
}

uint32_t b_target(uint32_t address, uint32_t w) {
    uint32_t li = w & 0x03FFFFFC;
    if (li & 0x02000000) li |= 0xFC000000;
    return (w & 2) ? li : address + li;
}

std::vector<uint32_t> analyse(const std::vector<uint32_t>& image, uint32_t start, uint32_t end,
                              const std::vector<uint32_t>& entries) {
    const uint64_t limit = std::min<uint64_t>(end, uint64_t(image.size()) * 4);
    std::vector<uint8_t> visited(limit / 4, 0);
    std::vector<uint32_t> stack(entries.begin(), entries.end());
    // Pushed after the entries, so popped first; the order does not change
    // the result.
    for (uint32_t v = 0x100; v <= 0x1400; v += 0x100) stack.push_back(v);
    while (!stack.empty()) {
        uint32_t i = stack.back();
        stack.pop_back();
        for (;;) {
            if (i < start || i >= limit || (i & 3) || visited[i / 4]) break;
            const uint32_t w = image[i / 4];
            if (!is_known(w)) break;
            visited[i / 4] = 1;
            const uint32_t op = opcode(w);
            if (op == 16) {
                stack.push_back(bc_target(i, w));
                const uint32_t bo = (w >> 21) & 0x1F;
                if ((bo & 0x14) == 0x14 && !(w & 1)) break;
            } else if (op == 18) {
                stack.push_back(b_target(i, w));
                if (!(w & 1)) break;
            } else if (op == 19) {
                const uint32_t x = xo10(w);
                const uint32_t bo = (w >> 21) & 0x1F;
                if ((x & 0x1FF) == 16 && (bo & 0x14) == 0x14 && !(w & 1)) break;
                if (x == 50) break;
            }
            i += 4;
        }
    }
    std::vector<uint32_t> out;
    for (size_t k = 0; k < visited.size(); ++k)
        if (visited[k]) out.push_back(static_cast<uint32_t>(k * 4));
    return out;
}

void find_spins(const std::vector<uint32_t>& image, const std::vector<uint8_t>& compiled,
                std::vector<std::unique_ptr<Spin>>& spins, std::map<uint32_t, Spin*>& by_start,
                std::map<uint32_t, Spin*>& by_branch) {
    const uint64_t end = uint64_t(image.size()) * 4;
    for (size_t k = 0; k < compiled.size() && k < image.size(); ++k) {
        if (!compiled[k]) continue;
        const uint32_t a = static_cast<uint32_t>(k * 4);
        const uint32_t w = image[k];
        if (opcode(w) != 16 || (w & 1) || !(((w >> 21) & 0x1F) & 0x04)) continue;
        const uint32_t t = bc_target(a, w);
        if (t >= end || (t & 3) || !compiled[t / 4] || t >= a || a - t > 64) continue;
        auto spin = std::make_unique<Spin>();
        std::set<uint32_t> loaded, bases;
        bool ok = true;
        for (uint32_t p = t; p < a && ok; p += 4) {
            const uint32_t x = image[p / 4];
            if (!compiled[p / 4]) { ok = false; break; }
            const uint32_t op = opcode(x);
            const uint32_t rd = (x >> 21) & 31, ra = (x >> 16) & 31;
            int size = 0;
            switch (op) {
            case 32: size = 4; break;           // lwz
            case 34: size = 1; break;           // lbz
            case 40: case 42: size = 2; break;  // lhz, lha
            case 10: case 11: break;            // cmpli, cmpi
            case 31: if (xo10(x) != 0 && xo10(x) != 32) ok = false; break;  // cmp, cmpl
            default: ok = false; break;
            }
            if (!ok || size == 0) continue;
            spin->loads.emplace_back(static_cast<int32_t>(ra), static_cast<int32_t>(static_cast<int16_t>(x & 0xFFFF)));
            spin->sizes.push_back(size);
            loaded.insert(rd);
            if (ra != 0) bases.insert(ra);
        }
        if (!ok) continue;
        for (uint32_t b : bases)
            if (loaded.count(b)) ok = false;
        if (!ok) continue;
        spin->start = t;
        spin->count = (a - t) / 4 + 1;
        if (spins_logged()) std::fprintf(stderr, "spin %05X-%05X (%u)\n", t, a, spin->count);
        by_start[t] = spin.get();
        by_branch[a] = spin.get();
        spins.push_back(std::move(spin));
    }
}

}  // namespace ppcrec
