// Where a tile row of layer 3 lies in the stage's backdrop map: checked at
// the backdrop's current offsets first, then searched near the row's last
// place and, rationed across frames, through the whole map.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "board/halden.h"
#include "video/tiles/tile_gen.h"

namespace video {

namespace {

// Finds the map column and row an edge row's tiles came from. place_row drives it: row_agrees
// tests the current offsets before and after refind_backdrop, plain rows are settled by counting
// tiles, and the others go to search_row, which has score_place try one place at a time. The
// answer comes back through search_, along with bank bases learned on the way, which place_row
// copies into the backdrop's screen table. row_cache_ remembers a last place per row number, and
// skip_ the rows that fitted nowhere in the map.
int mod(int a, int m) { return ((a % m) + m) % m; }

std::FILE* hist_file()
{
    // A diagnostic file for the whole process, opened at the first check.
    static std::FILE* f = [] {
        const char* path = std::getenv("KX3_BD_HIST");
        return path ? std::fopen(path, "w") : nullptr;
    }();
    return f;
}

}  // namespace

// Accepts while no more than a quarter of the tiles differ: of 63 tiles 15 may (60 <= 63), 16 may
// not (64 > 63).
bool TileGen::row_agrees(const hdn::Halden& board, unsigned y, const EdgeRow& e)
{
    const Backdrop& b = backdrop;
    int d = 0;
    for (int i = 0; i <= e.last; ++i)
        d += e.tile(i) != (backdrop_entry(board, b.x0 + e.c0 + i, int(e.r) + b.y0, false) & 0x3FFF);
    if (std::FILE* f = hist_file())
        std::fprintf(f, "%d %d %d %d %llu %u\n", d, int(e.r) + b.y0, b.height, int(e.r),
                     (unsigned long long)board.frame_count, y);
    return !(e.last + 1 < 4 * d);
}

// Tries the row with its first tile at map column X, row Y. A tile matches through its bank's
// table or screen base; a miss proposes a new base for the bank, and only misses that contradict
// the bank's first proposal count at once. Acceptance takes half the tiles matched and at most a
// quarter mismatched: 32 and 15 of 63. Columns wrap but rows do not, so Y must lie inside the map.
bool TileGen::score_place(const hdn::Halden& board, const EdgeRow& e, int X, int Y)
{
    const Backdrop& b = backdrop;
    const int n = e.last + 1;
    int matches = 0, mismatches = 0;
    int touched[128], touched_n = 0;
    for (int i = 0; i <= e.last; ++i) {
        const uint32_t m = backdrop_word(board, mod(X + i, b.width), Y);
        const uint32_t bank = (m >> 7) & 0x7F, low = m & 0x7F;
        const int v = e.tile(i);
        if (int((low + b.table[bank]) & 0x3FFF) == v ||
            (b.screen[bank] >= 0 && int((low + uint32_t(b.screen[bank])) & 0x3FFF) == v)) {
            ++matches;
        } else {
            // The base that would make this tile fit: tile 0x1085 over low bits 0x05 proposes
            // 0x1080. The mask keeps it non-negative, so -1 can mark a bank without a proposal.
            const int p = (v - int(low)) & 0x3FFF;
            if (score_value_[bank] < 0) {
                score_value_[bank] = p;
                score_count_[bank] = 1;
                touched[touched_n++] = int(bank);
            } else if (score_value_[bank] == p) {
                ++score_count_[bank];
            } else {
                ++mismatches;
            }
        }
        // Stops once the place is lost: mismatches never shrink, and the second test bounds the
        // matches still within reach. Either way `found` comes out false.
        if (n < 4 * mismatches || (n + matches - i) * 2 < n)
            break;
    }
    // A proposal backed by fewer than four tiles is too weak to explain its misses, so they count
    // as mismatches after all.
    for (int k = 0; k < touched_n; ++k)
        if (score_count_[touched[k]] < 4)
            mismatches += score_count_[touched[k]];
    const bool found = n >= 4 * mismatches && 2 * matches >= n;
    if (found) {
        search_.placed = 1;
        search_.col = X;
        search_.row = Y;
        for (int k = 0; k < touched_n; ++k)
            search_.overrides[search_.override_n++] = {touched[k], score_value_[touched[k]]};
    }
    // These arrays outlive the call, and the next place needs them back at -1 and 0, whether this
    // one was accepted or not.
    for (int k = 0; k < touched_n; ++k) {
        score_value_[touched[k]] = -1;
        score_count_[touched[k]] = 0;
    }
    return found;
}

// The product's top 13 bits pick the first slot, then probing steps on to the key or a free slot.
// A missing key ends the loop only at a free slot, so LIMIT has to stay below SLOTS.
bool TileGen::SkipCache::has(uint64_t key) const
{
    for (size_t i = size_t(key * 0x9E3779B97F4A7C15ull >> 51);; i = (i + 1) & (SLOTS - 1)) {
        if (!used_[i])
            return false;
        if (keys_[i] == key)
            return true;
    }
}

void TileGen::SkipCache::add(uint64_t key, uint64_t frame)
{
    if (count_ >= LIMIT) {
        // Clearing the marks is enough: a stored key is compared only where its mark is set.
        std::fill(used_.begin(), used_.end(), 0);
        count_ = 0;
    }
    for (size_t i = size_t(key * 0x9E3779B97F4A7C15ull >> 51);; i = (i + 1) & (SLOTS - 1)) {
        if (!used_[i]) {
            used_[i] = 1;
            keys_[i] = key;
            frames_[i] = frame;
            ++count_;
            return;
        }
        if (keys_[i] == key) {
            frames_[i] = frame;
            return;
        }
    }
}

bool TileGen::place_row(const hdn::Halden& board, unsigned y, const EdgeRow& e, int& co, int& row)
{
    Backdrop& b = backdrop;
    if (b.found && row_agrees(board, y, e)) {
        co = b.x0;
        row = b.y0 + int(e.r);
        return true;
    }
    const bool new_frame = board.frame_count != refind_frame_;
    refind_frame_ = board.frame_count;
    refind_backdrop(board, new_frame);
    if (b.found && row_agrees(board, y, e)) {
        co = b.x0;
        row = b.y0 + int(e.r);
        return true;
    }
    if (b.width > 0) {
        int tiles_sorted[63];
        const int n = e.last + 1;
        for (int i = 0; i < n; ++i)
            tiles_sorted[i] = e.tile(i);
        std::sort(tiles_sorted, tiles_sorted + n);
        const int distinct = int(std::unique(tiles_sorted, tiles_sorted + n) - tiles_sorted);
        if (distinct < 6) {
            // A plain row: the sky above the map or the ground below it, or
            // one tile repeated where the map is plain too.
            const int top[2] = {backdrop_entry(board, 0, -1, false) & 0x3FFF, backdrop_entry(board, 0, -1, true) & 0x3FFF};
            const int bottom[2] = {backdrop_entry(board, 0, b.height, false) & 0x3FFF,
                                   backdrop_entry(board, 0, b.height, true) & 0x3FFF};
            int tops = 0, bottoms = 0, run = 0, longest = 0, prev = -1;
            for (int i = 0; i < n; ++i) {
                const int t = e.tile(i);
                tops += t == top[0] || t == top[1];
                bottoms += t == bottom[0] || t == bottom[1];
            }
            // std::unique leaves the array's tail unspecified, so counting repeats needs a fresh
            // sorted copy.
            for (int i = 0; i < n; ++i)
                tiles_sorted[i] = e.tile(i);
            std::sort(tiles_sorted, tiles_sorted + n);
            for (int i = 0; i < n; ++i) {
                run = tiles_sorted[i] == prev ? run + 1 : 1;
                prev = tiles_sorted[i];
                longest = std::max(longest, run);
            }
            co = b.x0;
            // Nine tenths, 57 of 63 tiles, must be ground or sky, and the row returned then lies
            // just outside the map. Failing both, one tile filling three quarters, 48 of 63, keeps
            // the current offsets. A plain row that passes none of these is refused without a
            // search.
            if (10 * bottoms >= 9 * n) {
                row = b.height;
                return true;
            }
            if (10 * tops >= 9 * n) {
                row = -1;
                return true;
            }
            if (4 * longest >= 3 * n) {
                row = b.y0 + int(e.r);
                return true;
            }
        } else if (search_row(board, e)) {
            // Later score_place calls count such tiles as matches. The screen table is also part
            // of search_row's key, so rows refused under the old bases get a new key.
            for (int k = 0; k < search_.override_n; ++k)
                b.screen[search_.overrides[k].first] = search_.overrides[k].second;
            // search_.col belongs to the row's tile 0, while co, like b.x0, is the offset before
            // e.c0 is added.
            co = search_.col - e.c0;
            row = search_.row;
            return true;
        }
    }
    why_report(board, y, e);
    return false;
}

bool TileGen::search_row(const hdn::Halden& board, const EdgeRow& e)
{
    static const bool no_skip = std::getenv("KX3_NO_TILE_SKIP") != nullptr;
    const Backdrop& b = backdrop;
    uint64_t h = 0;
    for (int i = 0; i <= e.last; ++i)
        h = h * 1000003 + uint64_t(e.tile(i));
    uint64_t g = tiles::FP_BASIS;
    for (int i = 0; i < 128; ++i) {
        g ^= uint64_t(uint32_t(b.screen[i] << 16) | b.table[i]);
        if (i < 127)
            g *= 0x100000001B3ull;
    }
    // e.r is left out because a whole-map failure holds for the same tiles on any row.
    const uint64_t key = b.desc ^ h ^ (g * 0x1F00000034ADull);
    const uint64_t frame = board.frame_count;
    if (skip_.has(key) && !std::getenv("KX3_NO_TILE_SKIP")) {
        search_.valid = true;
        search_.frame = frame;
        search_.r = e.r;
        search_.hash = h;
        search_.placed = 0;
        search_.override_n = 0;
        return false;
    }
    // The same row asked for again within a frame reuses the stored verdict.
    if (!(search_.frame == frame && search_.r == e.r && search_.hash == h && search_.valid)) {
        search_.valid = true;
        search_.frame = frame;
        search_.r = e.r;
        search_.hash = h;
        search_.placed = 0;
        search_.searched_all = 0;
        search_.override_n = 0;
        RowCache& rc = row_cache_[e.r & 63];
        if (rc.desc != b.desc) {
            rc = {b.desc, -1, 0, ~0ull};
        }
        // Nearest first: ring is the column distance plus the row distance, at most 8 + 3 = 11.
        // Ring 2 takes rows -2 to +2 with column steps 0, 1, 2, 1, 0, each to both sides.
        if (rc.col >= 0)
            for (int ring = 0; ring <= 11 && !search_.placed; ++ring)
                for (int o = -3; o <= 3 && !search_.placed; ++o) {
                    const int step = ring - std::abs(o);
                    const int r2 = rc.row + o;
                    if (step < 0 || step > 8 || r2 < 0 || r2 >= b.height)
                        continue;
                    if (score_place(board, e, mod(rc.col + step, b.width), r2))
                        break;
                    if (step != 0 && score_place(board, e, mod(rc.col - step, b.width), r2))
                        break;
                }
        // A whole-map failure at frame 100 holds this row number back through frame 107, even if
        // its tiles change; ~0 means no wait.
        const bool held = rc.frame != ~0ull && frame - rc.frame < 8 && !no_skip;
        if (!search_.placed && !held) {
            search_.searched_all = 1;
            for (int r2 = 0; r2 < b.height && !search_.placed; ++r2)
                for (int x = 0; x < b.width; ++x)
                    if (score_place(board, e, x, r2))
                        break;
        }
        if (search_.placed) {
            rc.col = search_.col;
            rc.row = search_.row;
            rc.frame = ~0ull;
        } else if (!held) {
            rc.frame = frame;
        }
        // A held try saw only the neighbourhood, which does not prove that the row fits nowhere.
        if (!search_.placed && search_.searched_all)
            skip_.add(key, frame);
    }
    return search_.placed;
}

void TileGen::why_report(const hdn::Halden& board, unsigned y, const EdgeRow& e)
{
    const char* v = std::getenv("KX3_BD_WHY");
    if (!v || std::strtoull(v, nullptr, 10) != board.frame_count || why_reports_ >= 60)
        return;
    ++why_reports_;
    const Backdrop& b = backdrop;
    std::fprintf(stderr, "badrow f%llu y %u row %d sy %d x0 %d y0 %d h %d ok %d:", (unsigned long long)board.frame_count, y,
                 int(e.r), int(e.ys), b.x0, b.y0, b.height, int(b.found));
    for (int i = 0; i <= e.last; ++i) {
        const int want = backdrop_entry(board, b.x0 + e.c0 + i, int(e.r) + b.y0, false) & 0x3FFF;
        if (want != e.tile(i))
            std::fprintf(stderr, " c%d %04x/%04x", i, want, e.tile(i));
    }
    std::fprintf(stderr, "\n");
}

}  // namespace video
