#include "cpu/ppcrec/analysis.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "cpu/ppc/cpu.h"
#include "cpu/ppc/decode.h"

namespace ppcrec {

namespace {

bool spins_logged() {
    static const bool on = std::getenv("KX3_REC_SPINS") != nullptr;
    return on;
}

}  // namespace

bool is_known(uint32_t w) {
    // Whatever the CPU itself implements: the recompiler compiles exactly
    // the words that the interpreter would not fail on.
    return !(ppc::decode_table.decode(w).flags & ppc::kFormInvalid);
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

namespace {

// Follows every path from the addresses on the stack, marking the words it
// passes in `visited`; a path also stops at a word `avoid` marks.
void walk(const std::vector<uint32_t>& image, uint32_t start, uint64_t limit, std::vector<uint32_t>& stack,
          std::vector<uint8_t>& visited, const std::vector<uint8_t>& avoid) {
    while (!stack.empty()) {
        uint32_t i = stack.back();
        stack.pop_back();
        for (;;) {
            if (i < start || i >= limit || (i & 3) || visited[i / 4]) break;
            if (!avoid.empty() && avoid[i / 4]) break;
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
}

std::vector<uint32_t> visited_addresses(const std::vector<uint8_t>& visited) {
    std::vector<uint32_t> out;
    for (size_t k = 0; k < visited.size(); ++k)
        if (visited[k]) out.push_back(static_cast<uint32_t>(k * 4));
    return out;
}

}  // namespace

std::vector<uint32_t> analyse(const std::vector<uint32_t>& image, uint32_t start, uint32_t end,
                              const std::vector<uint32_t>& entries) {
    return analyse(image, start, end, entries, {}, {}, nullptr);
}

std::vector<uint32_t> analyse(const std::vector<uint32_t>& image, uint32_t start, uint32_t end,
                              const std::vector<uint32_t>& entries, const std::vector<uint32_t>& extra,
                              const std::vector<uint8_t>& avoid, std::vector<uint8_t>* from_extra) {
    const uint64_t limit = std::min<uint64_t>(end, uint64_t(image.size()) * 4);
    std::vector<uint8_t> visited(limit / 4, 0);
    std::vector<uint32_t> stack(entries.begin(), entries.end());
    // Pushed after the entries, so popped first; the order does not change
    // the result.
    for (uint32_t v = 0x100; v <= 0x1400; v += 0x100) stack.push_back(v);
    walk(image, start, limit, stack, visited, {});
    // The extra paths after the table's: where they meet a word the table's
    // paths reached, those paths went on already. So the result does not
    // depend on the order either.
    if (from_extra) from_extra->assign(image.size(), 0);
    if (!extra.empty()) {
        std::vector<uint8_t> before;
        if (from_extra) before = visited;
        stack.assign(extra.begin(), extra.end());
        std::vector<uint8_t> stop(avoid);
        if (!stop.empty()) stop.resize(visited.size(), 0);
        walk(image, start, limit, stack, visited, stop);
        if (from_extra)
            for (size_t k = 0; k < visited.size(); ++k) (*from_extra)[k] = visited[k] && !before[k];
    }
    return visited_addresses(visited);
}

std::vector<uint32_t> pointed_entries(const std::vector<uint32_t>& image, const std::vector<uint8_t>& avoid) {
    const uint64_t bytes = uint64_t(image.size()) * 4;
    // Direct calls anywhere in the image, data that happens to read as one
    // included: a word both called and pointed at is a routine start all the
    // more likely.
    std::vector<uint8_t> called(image.size(), 0);
    for (size_t k = 0; k < image.size(); ++k) {
        const uint32_t w = image[k];
        if (opcode(w) != 18 || !(w & 1)) continue;
        const uint32_t t = b_target(static_cast<uint32_t>(k * 4), w);
        if (t < bytes && !(t & 3)) called[t / 4] = 1;
    }
    std::vector<uint8_t> found(image.size(), 0);
    for (const uint32_t v : image) {
        if (v == 0 || v >= bytes || (v & 3) || found[v / 4]) continue;
        if (!avoid.empty() && v / 4 < avoid.size() && avoid[v / 4]) continue;
        const uint32_t w = image[v / 4];
        if (!is_known(w)) continue;
        const bool mflr = (w & 0xFC1FFFFFu) == 0x7C0802A6u;      // mfspr rD, LR
        const bool frame = (w & 0xFFFF8000u) == 0x94218000u;     // stwu r1, -n(r1)
        if (mflr || frame || called[v / 4]) found[v / 4] = 1;
    }
    return visited_addresses(found);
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
        // Registers loaded before the current word in one pass, compared
        // registers that no earlier load of the pass wrote, base registers.
        std::set<uint32_t> loaded, read_first, bases;
        bool ok = true;
        for (uint32_t p = t; p < a && ok; p += 4) {
            const uint32_t x = image[p / 4];
            if (!compiled[p / 4]) { ok = false; break; }
            const uint32_t op = opcode(x);
            const uint32_t rd = (x >> 21) & 31, ra = (x >> 16) & 31, rb = (x >> 11) & 31;
            int size = 0;
            switch (op) {
            case 32: size = 4; break;           // lwz
            case 34: size = 1; break;           // lbz
            case 40: case 42: size = 2; break;  // lhz, lha
            case 10: case 11:                   // cmpli, cmpi
                if (!loaded.count(ra)) read_first.insert(ra);
                break;
            case 31:                            // cmp, cmpl
                if (xo10(x) != 0 && xo10(x) != 32) ok = false;
                if (!loaded.count(ra)) read_first.insert(ra);
                if (!loaded.count(rb)) read_first.insert(rb);
                break;
            default: ok = false; break;
            }
            if (!ok || size == 0) continue;
            spin->loads.emplace_back(static_cast<int32_t>(ra), static_cast<int32_t>(static_cast<int16_t>(x & 0xFFFF)));
            spin->sizes.push_back(size);
            loaded.insert(rd);
            if (ra != 0) bases.insert(ra);
        }
        if (!ok) continue;
        // Every pass must go as the first did: no load may change a base
        // register, and a compare may not read a register before the load
        // that writes it in the pass (it would see the previous pass's
        // value, which on the first pass came from before the loop).
        for (uint32_t b : bases)
            if (loaded.count(b)) ok = false;
        for (uint32_t r : read_first)
            if (loaded.count(r)) ok = false;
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
