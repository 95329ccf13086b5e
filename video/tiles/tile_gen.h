#pragma once
// The arcade board's 2D tile generator: four scrolling 512 x 512 tile layers
// in two pairs, drawn line by line (each line with the registers the game
// had set when the board reached it) into a back picture (under the 3D
// picture), a front picture (over it) and a wide back picture that reaches
// 256 pixels past each screen edge. It also picks out the select screen's
// name plates and hands out screen-aligned copies of its pictures (or, for
// a reader of every frame, draws its lines straight into them).
//
// Pictures are in the tile generator's raster: the arcade picture's pixel
// (x, y) is raster pixel (x + 2, y + 2). Pixels are ARGB with alpha 0xFF when
// drawn; a value below 0x1000000 is empty.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "video/tiles/tile_memory.h"
#include "video/tiles/tile_order.h"
#include "video/tiles/tile_picture.h"

namespace hdn {
class Halden;
}

namespace video {

class TileGen {
public:
    static constexpr int WIDTH = 496, HEIGHT = 384;
    static constexpr int WIDE = 1008, WIDE_LEFT = 256;  // screen x is wide column x + 256
    static constexpr int LAYERS = 4;

    // This frame's scroll values: per layer and line, the X scroll as read
    // (register bits 0-9 or the 16-bit line-table value) and the Y scroll;
    // lines on which a pair was off keep the previous frame's values.
    struct Scroll {
        uint16_t x[LAYERS][HEIGHT] = {};
        uint16_t y[LAYERS][HEIGHT] = {};
        int32_t back_chunks[LAYERS] = {};  // 32-pixel chunks drawn into the back picture
    };
    // The registers a line was drawn with.
    struct LineRegs {
        uint32_t control = 0;        // register 8
        uint32_t colour_offset = 0;  // register 17, layers 2 and 3
        uint32_t scroll[LAYERS] = {};
        uint8_t filled = 0;          // written this frame
    };

    TileGen();

    uint8_t plates_on = 0;    // the host wants the select-screen plates
    uint8_t plates_wide = 0;  // ... also past the screen's edges
    std::vector<uint32_t> back, front;  // WIDTH x HEIGHT
    std::vector<uint32_t> wide;         // WIDE x HEIGHT
    Scroll scroll;
    std::array<LineRegs, HEIGHT> line_regs{};
    const uint32_t* regs = nullptr;  // the snapshot of the line being drawn

    // Select-screen plates (see plate_frame and plate_line).
    std::vector<uint32_t> plate;       // raster, 0 or bit 31 | bit 15 for layers 2-3 | the 15-bit colour
    std::vector<uint32_t> plate_wide;  // WIDE x HEIGHT, ARGB
    uint32_t plate_offsets[HEIGHT][2] = {};
    uint64_t plate_sum = 0;
    uint64_t plate_rows[LAYERS][64] = {};
    uint64_t plate_changed[LAYERS] = {};
    int32_t plate_frames = 0x100000;  // forces a full refresh on the first frame
    int32_t plate_phase = 0;
    uint8_t plate_reset = 0;
    uint8_t plates_fresh = 1;  // the host: the select screen changed lately
    uint64_t plate_changes = 0;
    std::vector<uint8_t> tile_class;  // per entry x 2 + 4-bit flag: 0 unknown, 1 opaque, 2 mixed, 3 clear
    std::vector<uint8_t> plate_class; // per layer, map row, column: 0 unknown, 1 plate tile, 2 not

    // Draws scanline `y` with the 64 register words `snapshot`. Runs on the
    // tile worker: it never throws. Only the learning allocates (tile rows,
    // seen memories, the backdrop's tables); what finds no memory is not
    // learned, and the frame is drawn all the same.
    void line(const hdn::Halden& board, unsigned y, const unsigned* snapshot) noexcept;
    // Empties the pictures and marks every line record unwritten (before line 0).
    // The rows are emptied as their lines come, while they are in the cache:
    // rows no line reached since are emptied by `empty_unreached_rows`, which
    // whoever reads the pictures of a frame that may have stopped short calls
    // first (the worker does before its job and when it is finished).
    void clear();
    void empty_unreached_rows() { empty_rows(HEIGHT); }
    // The registers in force: the line's snapshot while a line is drawn.
    const uint32_t* regs_of(const hdn::Halden& board) const;
    // Back, optional 3D picture (null: none) and front stacked into `out`.
    void compose(const unsigned* p3d, unsigned* out) const;

    // Screen-aligned copies: the raster's two-pixel margin taken away, the
    // last two rows and columns repeating the last real ones.
    void aligned(std::vector<uint32_t>& back_out, std::vector<uint32_t>& front_out) const;
    void aligned_wide(std::vector<uint32_t>& out) const;
    // 1008 x 512: the wide picture at rows 64 on, mirrored bands above and below.
    void aligned_tall(std::vector<uint32_t>& out) const;
    void aligned_plate(std::vector<uint32_t>& out, std::vector<uint32_t>& wide_out) const;

    // Direct drawing, for a reader that takes the aligned and tall pictures
    // of every frame: on, each line is drawn in a row of its own and written
    // straight into the screen-aligned back and front pictures and the tall
    // one (with its mirrored bands), and the raster pictures above are not
    // written. take_aligned and take_tall then hand the frame's pictures out
    // by swapping them with the vectors given, whose storage the next frame
    // fills (every pixel): once a frame each, after its lines (and after
    // empty_unreached_rows). Switched between frames only. Off, they copy as
    // aligned and aligned_tall do.
    void draw_direct(bool on);
    void take_aligned(std::vector<uint32_t>& back_out, std::vector<uint32_t>& front_out);
    void take_tall(std::vector<uint32_t>& out);

    void plate_frame(const hdn::Halden& board);
    void plate_line(const hdn::Halden& board, unsigned line);

    // One pixel run of one tile row: `n` pixels from tile pixel `first` at
    // `dst[x]` (x may be negative or past the screen in the wide picture).
    void draw_tile_row(uint32_t* dst, int x, uint32_t entry, bool four, uint32_t fine, int first, int n, bool mirror,
                       const tiles::Colours& colours) const;

    // Time spent in plate_line when the select log is on, in microseconds.
    double plate_log_sum = 0;
    uint32_t plate_log_count = 0;

    // The values of one layer on the line being drawn (also what the edge
    // continuation needs).
    struct LayerLine {
        bool on = false, front = false, four = false;
        uint32_t xs = 0, ys = 0;
        uint32_t* dst = nullptr;  // the line of back or front
    };
    uint8_t split_frame = 0;  // at least half the frame's split words touch the pair's edge chunks

    // What each layer showed at each place of the stage on earlier frames:
    // a direct-mapped table of world positions and their colours. A slot is
    // one 64-bit key: bits 0-15 the colour, 16-36 the world x above the 11
    // bits that its index holds, 37-59 the world y above the index's 9, so
    // that recording and searching read one array (half the memory traffic
    // of separate arrays for the place and the colour); bits 60-63 the
    // generation it was written in: forgetting starts a new generation, and
    // a slot of an older one holds no place.
    struct Seen {
        std::vector<uint64_t> keys;  // 1048576 slots; EMPTY holds no place
        uint8_t epoch = 0;           // the generation in force (0-15)
        int32_t x0 = 0, y0 = 0;               // the plane origin's world position at anchoring
        int32_t x_scroll0 = -1, y_scroll0 = 0;  // the scrolls at anchoring; -1: unanchored
        int32_t shift_x = 0, shift_y = 0;     // the tile shift of the last placement
        uint8_t fresh = 1;                    // forgotten: re-anchor at the next placement
        uint8_t hold = 0;                     // an ambiguous placement: record nothing this frame
        // The world position of screen column x, and of line y, where the
        // layer is scrolled to xs, ys: each scroll counts against the
        // anchor's, the line's own (the game may move the layer part way
        // down the screen).
        int32_t world_x(int x, uint32_t xs) const;
        int32_t world_y(int y, uint32_t ys) const;
        uint64_t lookups = 0, mismatches = 0; // this frame's recorded pixels that met their slot
        // What was last recorded into each slot row (its world row, its
        // first place and its colours) and the count of foreign writes
        // then. The slots it names hold those colours unless something else
        // wrote since: forgetting or put (each counted in `writes`), or a
        // recording into the same slot row, which leaves its own record. A
        // line that shows the same colours at some of those places finds
        // their slots as it would leave them and counts them without
        // reading them. Code that writes `keys` other than through put or
        // recording must add to `writes` and mark the slot in `used`.
        uint64_t writes = 0;
        // The lines whose colours went into the slots (not those counted as
        // recorded before): with `writes`, every change to the slots.
        uint64_t records = 0;
        // Per slot row, 128 bits (USED_WORDS words): bit c set when a slot
        // among the row's slots 16 c to 16 c + 15 was written since the
        // memory was last forgotten. The fill past the screen's edges reads
        // only the slots of marked stretches: short ones, as the stretch at
        // the screen's edge is mostly unrecorded places beside recorded ones.
        static constexpr size_t STRETCH = 16, USED_WORDS = 2048 / STRETCH / 32;
        std::vector<uint32_t> used;
        void mark(size_t row, size_t from, size_t n)
        {
            for (size_t c = from / STRETCH; c <= (from + n - 1) / STRETCH; ++c)
                used[row * USED_WORDS + (c >> 5)] |= 1u << (c & 31);
        }
        bool marked(size_t row, size_t slot) const
        {
            const size_t c = slot / STRETCH;
            return used[row * USED_WORDS + (c >> 5)] >> (c & 31) & 1;
        }
        // Whether any stretch of the row's slots from..from + n - 1 (n > 0,
        // from + n at most 2048) is marked, a word of marks at a time.
        bool any_marked(size_t row, size_t from, size_t n) const
        {
            const size_t c0 = from / STRETCH, c1 = (from + n - 1) / STRETCH;
            uint32_t any = 0;
            for (size_t w = c0 >> 5; w <= c1 >> 5; ++w) {
                uint32_t bits = used[row * USED_WORDS + w];
                if (w == c0 >> 5)
                    bits &= ~0u << (c0 & 31);
                if (w == c1 >> 5)
                    bits &= ~0u >> (31 - (c1 & 31));
                any |= bits;
            }
            return any != 0;
        }
        struct RowRecord {
            int32_t wx = 0, wy = 0;
            uint64_t writes = ~0ull;  // ~0: nothing recorded
        };
        std::vector<RowRecord> row_records;  // by slot row
        std::vector<uint16_t> row_colours;
        static constexpr size_t SLOTS = 1u << 20;
        static size_t slot(int32_t wx, int32_t wy) { return size_t(wx & 0x7FF) | size_t(wy & 0x1FF) << 11; }
        // The key bits that name a place in this generation (the colour bits clear).
        uint64_t place(int32_t wx, int32_t wy) const
        {
            return uint64_t(uint32_t(wx) >> 11) << 16 | uint64_t(uint32_t(wy) >> 9) << 37 | uint64_t(epoch) << 60;
        }
        // World x 0x80000000, a place no scroll reaches.
        static constexpr uint64_t EMPTY = uint64_t(0x80000000u >> 11) << 16;
        static constexpr uint64_t PLACE_BITS = ~uint64_t(0xFFFF);
        bool written(uint64_t key) const { return key >> 60 == epoch && (key >> 16 & 0x1FFFFF) != (EMPTY >> 16); }
        // Every slot emptied: a new generation, the slots rewritten only
        // when the sixteen generations are used up.
        void forget();
        // Slot `i` (the slot of wx, wy) holds that place.
        bool holds(size_t i, int32_t wx, int32_t wy) const { return (keys[i] & PLACE_BITS) == place(wx, wy); }
        uint16_t colour(size_t i) const { return uint16_t(keys[i]); }
        void put(int32_t wx, int32_t wy, uint16_t c)
        {
            keys[slot(wx, wy)] = place(wx, wy) | c;
            ++writes;
            if (!used.empty())
                mark(size_t(wy & 0x1FF), size_t(wx & 0x7FF), 1);
        }
    };
    Seen seen[LAYERS];

    // The stage backdrop on show (layer 3) and where the screen sits in it.
    struct Backdrop {
        bool found = false;   // x0, y0 are valid for the picture being drawn
        uint32_t desc = 0;    // the loaded map's stage descriptor (guest ROM address)
        int32_t width = 0, height = 0;  // tiles
        int32_t x0 = 0, y0 = 0;         // the map column and row of name-table column and row 0
        uint16_t table[128] = {};       // the game's bank table at the last search
        int32_t screen[128];            // per bank, the base the screen showed; -1 none
        int32_t kept[128];              // per bank, the last base confirmed by more than 3 votes
        bool loaded = false;
        int32_t stage = -1;
        int32_t hint_x = 0, hint_y = 0, prev_hint_x = 0, prev_hint_y = 0;
        uint64_t hint_frame = ~0ull;
        std::vector<uint16_t> map;
        Backdrop()
        {
            std::fill(std::begin(screen), std::end(screen), -1);
            std::fill(std::begin(kept), std::end(kept), -1);
        }
    };
    Backdrop backdrop;
    uint64_t last_inputs = 0;  // the inputs of the last fruitless search
    uint64_t last_miss = 0;    // the screen at the last failed full search

    // Finds the stage map on show and the screen's place in it; `full`
    // allows the exhaustive search.
    void find_backdrop(const hdn::Halden& board, bool full);
    // The same, unless nothing it reads changed since a fruitless search.
    void refind_backdrop(const hdn::Halden& board, bool full);
    uint64_t backdrop_inputs(const hdn::Halden& board, bool full) const;
    // The full search's pre-check of every offset of the loaded map at once
    // (rows -64 .. height, each of columns 0 .. width - 1): how many of its
    // samples match there, and the four name-table rows it samples (every
    // third visible column of each); false without a map.
    bool precheck_all(const hdn::Halden& board, std::vector<uint8_t>& matches, int (&rows)[4]);
    // The 15-bit tile name the map gives at map column x (wrapping) and row y
    // (rows above the map read its first entry, rows below its last row's first).
    int backdrop_entry(const hdn::Halden& board, int x, int y, bool use_table) const;
    static uint64_t banks_sum(const Backdrop& b);
    std::string backdrop_list(const hdn::Halden& board) const;  // the stages, for tests
    std::string audit(const hdn::Halden& board);               // a one-line health summary

    // One tile past an edge: a map entry, drawn mirrored when flip is set;
    // reason: 1 backdrop map or predicted, 2 numerically next, 3 learned
    // neighbour, 4 the sheet's row step, 5 the best within the loose limit,
    // 6 mirrored, 7 the row's dominant tile.
    struct ExtTile {
        uint32_t entry = 0;
        uint8_t flip = 0, reason = 0;
    };
    static constexpr int EXT_TILES = 34;
    // The mean colour step across the seam of two tile pixel columns (the
    // palette words of rows 0 to 7) side by side, over the rows where both
    // pixels are drawn; -1 with 3 rows or fewer.
    static float seam_of(const uint32_t (&left)[8], const uint32_t (&right)[8]);
    // No pixel of the tile is see-through (cached for the frame).
    bool tile_opaque(uint32_t entry, bool four);

    // After a frame: the stage map continued into the tall picture's rows
    // above (up to 64) and below the screen.
    void sky_past(const hdn::Halden& board, int above, int below, std::vector<uint32_t>& tall);

    // The whole stage backdrop as one picture, and where the screen lies in it.
    struct Panorama {
        bool valid = false;
        int32_t width = 0, height = 0;        // pixels
        int32_t screen_x = 0, screen_y = 0;   // the picture's pixel under screen pixel (0, 0)
        uint32_t top_colour = 0, bottom_colour = 0;  // the sky above and the ground below; 0 none
        uint64_t version = 0;                 // changes with every rebuild of pixels
        uint64_t inputs = 0;
        int32_t desc = 0;
        std::vector<uint32_t> pixels;
        int32_t from_screen = 0, compared = 0, identical = 0, from_rom = 0, missing = 0;
        int32_t rom_bank = -1;
    };
    // The stage's picture in ROM, decoded once per stage map.
    struct RomPicture {
        int32_t desc = 0, bank = -1;
        bool found = false;
        int32_t stage = -1;
        TilePictureData data;
    };
    void panorama(const hdn::Halden& board, Panorama& out);

    // The backdrop row searches that failed in full: a search key to the
    // board frame of the failure. A fixed open-addressed table, emptied whole
    // when an insertion finds it holding LIMIT keys, so that a game that keeps
    // showing new rows cannot grow it.
    class SkipCache {
    public:
        static constexpr size_t LIMIT = 4097;
        bool has(uint64_t key) const;
        void add(uint64_t key, uint64_t frame);
        size_t size() const { return count_; }

    private:
        static constexpr size_t SLOTS = 8192;
        std::vector<uint64_t> keys_ = std::vector<uint64_t>(SLOTS), frames_ = std::vector<uint64_t>(SLOTS);
        std::vector<uint8_t> used_ = std::vector<uint8_t>(SLOTS);
        size_t count_ = 0;
    };

    // How the game numbers its tiles, learned from the back layers' maps:
    // runs of consecutive tiles that form one row of a tile sheet (first
    // tile to length; a run wraps from its last tile to its first), jumps
    // between neighbours that are not consecutive, and the tile-number step
    // from one map row to the next.
    TileOrderMap rows[LAYERS];
    int32_t row_stride[LAYERS] = {};
    TileOrderMap right_of[LAYERS], left_of[LAYERS];

    void learn(const hdn::Halden& board);
    int next_along(int layer, int tile, int dir) const;
    // How many of the n - 1 neighbours t[i - 1], t[i] follow in the learned
    // order (next_along(layer, t[i - 1], +1) == t[i]).
    int links_along(int layer, const int32_t* t, int n) const;
    void add_row(int layer, int start, int length);
    // Re-anchors each back layer's seen memory where its picture now lies.
    void place_seen(const hdn::Halden& board);
    // The placement's score at grid step g (every 6 g-th pixel) of every
    // shift (k, j) of a box at once, and at step 2 g (matches m2 and
    // compared o2), for layer `layer` of the registers in force, showing
    // plane position (X, Y), against the predicted origin (px, py); with
    // `cut`, the shifts that can no longer reach 90 % at step g are given up
    // early and left with nothing compared. The placement's windows and its
    // search over every shift read these. At most 33 rows of shifts (j).
    struct ShiftBox {
        int k1 = 0, k2 = 0, j1 = 0, j2 = 0, g = 1;
        int lanes = 16;  // row length: shifts across, rounded up to 16
        std::vector<uint16_t> m, o, m2, o2;  // per (j - j1) x lanes + k - k1
        uint32_t kept[33] = {};  // per row of shifts, the blocks of sixteen its last cut scoring kept
    };
    // With `given_up`, scores in full only the blocks the box's cut scoring
    // just before gave up (the whole box when that was another scoring).
    void score_shifts(const hdn::Halden& board, int layer, int32_t X, int32_t Y, int32_t px, int32_t py,
                      ShiftBox& box, bool cut, bool given_up = false);

    // The background's scroll between two frames (current pixel (x, y) shows
    // the previous picture's (x + dx, y + dy)); false when no steady scroll shows.
    static bool scrolled(const Scroll& prev, const Scroll& cur, const std::vector<uint32_t>& prev_picture,
                         const std::vector<uint32_t>& cur_picture, float& dx, float& dy);

private:
    const uint8_t* ram_ = nullptr;  // tile RAM of the board being drawn
    tiles::Colours colours_[2];     // per pair, rebuilt only when its offsets change
    // Writes the lines' long runs of palette words: the widest build the CPU
    // has (the same pixels as the baseline's).
    void (*put_wide_)(uint32_t*, const uint16_t*, int, const tiles::Colours&) = nullptr;
    tiles::Colours plate_colours_[2];
    std::vector<int32_t> stride_votes_ = std::vector<int32_t>(4097);  // learn's histogram of row steps
    // Each layer's last learning pass: what it started from (the map's
    // words, the first visible column, the learned order) and what it left.
    // The pass is a function of these alone, so a pass that would start
    // from the same takes what that one left instead of walking the map
    // again: the maps of a screen that stands still.
    struct LearnPass {
        bool valid = false;
        uint32_t column = 0;
        std::vector<uint32_t> map = std::vector<uint32_t>(64 * 32);
        TileOrderMap rows_in, right_in, left_in, rows_out, right_out, left_out;
        int32_t stride_in = 0, stride_out = 0;
    };
    LearnPass learn_pass_[LAYERS];
    // learn's pass over layer L's map words (the first visible column c).
    void learn_layer(int L, uint32_t c, const uint32_t* map);

    struct Score {
        int k, j;
        long m, o;
    };
    std::vector<Score> place_candidates_, place_global_;
    std::vector<uint16_t> place_grid_ = std::vector<uint16_t>(64 * 83);  // the screen at the placement's samples
    // Each layer's last search of the placement: what it read (the grid, the
    // predicted origin px, py, the last shift, and the memory's slots as
    // counted by its writes and recorded lines) and what it found.
    struct Placement {
        bool valid = false;
        int32_t px = 0, py = 0, shift_x = 0, shift_y = 0;
        uint64_t writes = 0, records = 0;
        std::vector<uint16_t> grid = std::vector<uint16_t>(64 * 83);
        bool forget = false, hold = false;
        int nx = 0, ny = 0;
    };
    Placement placements_[LAYERS];
    // The screen's colours of layer `layer` at every sample of the finest
    // grid (rows 1, 7, ... and columns 2, 8, ... of the plane at X, Y).
    void fill_grid(const uint8_t* ram, int layer, bool four, int32_t X, int32_t Y);
    // How many blocks of sixteen shifts (per row of shifts) were not given up.
    // With `given_up`, right after a cut scoring of the same box with the
    // same memory, grid and origin: only the blocks it gave up are scored,
    // in full (from its slot rows); the others keep their scores. After any
    // other scoring, the whole box in full.
    int score_box(const Seen& s, const uint16_t* grid, int32_t px, int32_t py, ShiftBox& box, bool cut,
                  bool given_up = false);
    // score_box's steps, in its order, and the state they share
    // (tile_seen.cpp, where alone they are called).
    struct BoxRun;
    void start_box(BoxRun& run, bool given_up);
    void start_blocks(BoxRun& run);
    void score_sample_row(BoxRun& run, int r);
    std::pair<const uint8_t*, const uint16_t*> box_slot_row(BoxRun& run, int n);
    void fill_slot_row(const BoxRun& run, int n, uint8_t* plane, uint16_t* held);
    void ready_samples(BoxRun& run, int r);
    uint32_t score_blocks(BoxRun& run, int r, int j, const uint8_t* plane, const uint16_t* held);
    void cut_blocks(BoxRun& run, int r, int j, uint32_t updated);
    int finish_box(BoxRun& run);
    // What the last score_box scored: its slot rows are kept for the next.
    struct BoxScored {
        const ShiftBox* box = nullptr;
        const Seen* seen = nullptr;
        const uint16_t* grid = nullptr;
        uint64_t writes = 0, records = 0;
        int32_t px = 0, py = 0;
        int k1 = 0, k2 = 0, j1 = 0, j2 = 0, g = 0;
        bool operator==(const BoxScored&) const = default;
    };
    BoxScored box_scored_;
    bool box_scored_cut_ = false;
    // The search over every shift (the predicted origin px, py): the shifts
    // whose samples meet at least 40 remembered places, 90 % of them the
    // same, into `kept`.
    void global_shifts(int32_t px, int32_t py, const Seen& s, const uint16_t* grid, std::vector<Score>& kept);
    // place_seen's steps for one layer, in its order, and the state they
    // share (tile_seen.cpp, where alone they are called).
    struct PlaceRun;
    bool placement_repeats(PlaceRun& run);
    void place_near(PlaceRun& run);
    void place_wide(PlaceRun& run);
    void place_anywhere(PlaceRun& run);
    void settle_found(PlaceRun& run);
    void settle_seen(PlaceRun& run, bool forget, int nx, int ny, bool hold);
    Score place_score(const PlaceRun& run, int k, int j, int step) const;
    bool coarse_fits(const PlaceRun& run, int k, int j) const;
    void place_window(PlaceRun& run, int k1, int k2, int j1, int j2, int step, bool decisive);
    ShiftBox global_box_, window_box_;
    std::vector<uint8_t> box_plane_, box_row_;
    std::vector<uint16_t> box_held_;
    uint16_t audit_banks_[128] = {};  // the bank table at the last audit without a map
    struct BackdropView;
    // find_backdrop's steps, in its order, and the state they share
    // (tile_backdrop.cpp, where alone they are called).
    struct BackdropSearch;
    bool load_stage(BackdropSearch& run);
    void read_hints(const BackdropSearch& run);
    void search_uniform(BackdropSearch& run);
    void try_edge_row(BackdropSearch& run);
    void search_detail(BackdropSearch& run);
    uint64_t screen_print(const BackdropSearch& run) const;
    bool search_every_offset(BackdropSearch& run);
    bool take_bank_free(BackdropSearch& run);
    void report_miss(const BackdropSearch& run) const;
    void try_offset(BackdropSearch& run, int x, int y);
    void try_hints(BackdropSearch& run);
    void search_near(BackdropSearch& run);
    void take_offset(BackdropSearch& run, int x, int y);
    // The full search's pre-check for every offset at once: per offset (row
    // y + 64, column x) its matches, into offset_votes_; false when the map
    // cannot be voted on. The map's cells by the tile they show (cells of
    // tile t from index_start_[t], as row << 16 | column), kept while the
    // map and its banks stay the same.
    bool vote_offsets(const BackdropView& v);
    // Layer 3's first visible column and row, and its four most varied rows
    // (with how many distinct tiles each shows), as the searches sample them.
    void view_rows(uint32_t s27, BackdropView& v, int (&counts)[4]) const;
    std::vector<uint8_t> offset_votes_;
    std::vector<uint32_t> index_start_, index_cells_;
    uint32_t index_desc_ = 0;
    int32_t index_width_ = 0, index_height_ = 0;
    uint16_t index_table_[128] = {};
    int32_t index_screen_[128] = {};
    // The edge layer's terms on one line: its map row r and fine row, the
    // first visible column c0, the last visible column index, the side
    // (0 left, 1 right) with its direction and edge column.
    struct EdgeRow {
        int layer = 0, side = 0, dir = -1, start = 0, last = 61, fine = 0, c0 = 0;
        uint32_t r = 0, fine_row = 0, xs = 0, ys = 0;
        bool four = false;
        const uint8_t* ram = nullptr;
        uint32_t entry(int i) const { return tiles::map_entry(ram, layer, r, uint32_t(c0 + i)); }
        int tile(int i) const { return int(entry(i) & 0x3FFF); }
        bool inside(int i) const { return i >= 0 && i <= last; }
    };

    // This frame's continuations, per layer, tile row and side, for a few
    // X scrolls each: fixed tables, so that drawing a line never allocates.
    static constexpr int EXT_WAYS = 4, LEARN_WAYS = 4;
    struct ExtSlot {
        uint32_t frame = 0, xs = 0;
        bool has_edge = false;
        uint32_t edge = 0;  // the backdrop's entry for the screen's edge column
        ExtTile tiles[EXT_TILES];
        // How the row's lines draw the tiles, made on its first line once
        // the guess stands (which tiles reach the wide picture depends on
        // the first and last columns shown alone, whatever the fine scroll):
        // the tiles that reach the wide picture, from the edge out, each with
        // its entry's place among the distinct entries, and the first tile
        // that shows each distinct entry.
        int32_t drawn_n = -1;  // -1: not made yet
        int32_t distinct_n = 0;
        uint8_t drawn_m[EXT_TILES], drawn_word[EXT_TILES], distinct_m[EXT_TILES];
        uint32_t distinct[EXT_TILES];
        // Taken again on later frames while what the guess was made from
        // stands (kept_stands): the layer's map pages and the tile data
        // unwritten since the line count `made`, and the learned order of
        // the layer as it was (learned_hash `learned`). The guess's votes
        // for rows to learn (learn_count's steps, with the tiles that asked)
        // are cast again each frame it is taken.
        bool keep = false;
        bool four = false;
        uint64_t made = 0, learned = 0;
        static constexpr int VOTES = 8;
        int32_t votes_n = 0;
        uint8_t vote_step[VOTES];
        int32_t vote_c4[VOTES], vote_cur[VOTES];
    };
    struct LearnCounts {
        uint32_t frame = 0, xs = 0;
        int counts[EXT_TILES] = {};
    };
    uint32_t ext_frame_ = 1;  // tables stamped with another frame are empty
    std::vector<ExtSlot> ext_slots_ = std::vector<ExtSlot>(size_t(LAYERS) * 64 * 2 * EXT_WAYS);
    std::vector<LearnCounts> learn_counts_ = std::vector<LearnCounts>(size_t(LAYERS) * 2 * LEARN_WAYS);
    std::vector<uint32_t> block_frame_ = std::vector<uint32_t>(4096);
    std::vector<std::array<uint64_t, 4>> block_mask_ = std::vector<std::array<uint64_t, 4>>(4096);
    std::vector<uint32_t> tile_frame_ = std::vector<uint32_t>(131072);
    std::vector<uint8_t> tile_opaque_ = std::vector<uint8_t>(131072);
    std::vector<uint8_t> verdicts_ = std::vector<uint8_t>(size_t(LAYERS) * 64 * 2);
    std::vector<uint32_t> verdict_frame_ = std::vector<uint32_t>(size_t(LAYERS) * 64 * 2);

    // The row's guess for this frame: made already, taken again from an
    // earlier frame, or (fresh) to be made.
    ExtSlot& ext_slot(const EdgeRow& e, bool& fresh);
    bool kept_stands(const ExtSlot& slot, const EdgeRow& e);
    // The learned order of a layer as a hash of its contents, which often
    // come back to what they were (the frame's learning undoes what the
    // edges learned the frame before, and they learn it again).
    uint64_t learned_hash(int layer) const;
    int stride_of_row(const EdgeRow& e, int row) const;
    void learn_rows_from(const EdgeRow& e, int c4, int cur);
    // What learn_rows_from found, by what it was asked: the rows it adds,
    // found again while the layer's map is unwritten since.
    struct RowsFound {
        bool valid = false;
        uint64_t made = 0;  // the board's line count when they were found
        int layer = 0, c0 = 0, start = 0, dir = 0, last = 0, c4 = 0, cur = 0;
        uint32_t r = 0;
        int n = 0;
        int32_t row_start[64], row_length[64];
    };
    static constexpr int ROWS_FOUND = 64;
    std::vector<RowsFound> rows_found_ = std::vector<RowsFound>(ROWS_FOUND);
    // The rows learn_rows_from adds for that question, found (or taken
    // from rows_found_) without adding them.
    const RowsFound& rows_found_for(const EdgeRow& e, int c4, int cur);
    // Whether adding `length` tiles from `start` to the layer's rows changes nothing.
    bool row_held(int layer, int start, int length) const;
    // Whether tile RAM page `page` is unwritten since line count `made`.
    bool page_unwritten(uint32_t page, uint64_t made) const
    {
        return __atomic_load_n(page_lines_ + page, __ATOMIC_ACQUIRE) < made;
    }
    // Whether both pages of the layer's map are.
    bool map_unwritten(int layer, uint64_t made) const
    {
        const uint32_t page = (tiles::MAPS >> 12) + uint32_t(layer) * 2;
        return page_unwritten(page, made) && page_unwritten(page + 1, made);
    }
    void build_adjacent(const EdgeRow& e, uint32_t dominant, ExtSlot& out);
    int& learn_count(int layer, int side, uint32_t xs, int step);
    int learn_count_now(int layer, int side, uint32_t xs, int step) const;  // without casting a vote
    void continue_side(const hdn::Halden& board, unsigned y, int pair, const EdgeRow& e);
    // continue_side's steps, in its order, and the state they share
    // (tile_continue.cpp, where alone they are called).
    struct SideRun;
    void draw_edge_part(const SideRun& run, uint32_t entry);
    void make_guess(const hdn::Halden& board, SideRun& run);
    uint32_t dominant_entry(const SideRun& run) const;
    bool guess_from_backdrop(const hdn::Halden& board, SideRun& run);
    void fill_see_through(SideRun& run);
    void redraw_edge(const SideRun& run);
    static int ext_tile_x(int start, int dir, int fine, int m);
    void plan_drawn(SideRun& run);
    void draw_guess(SideRun& run);
    void mark_reasons(const SideRun& run);
    void read_seen(SideRun& run, uint16_t* words);
    void draw_seen(SideRun& run, const uint16_t* words);

    // Backdrop row placement: the last search, the last place of each map
    // row, and the searches that failed.
    struct SearchRecord {
        bool valid = false;
        uint64_t frame = 0, hash = 0;
        uint32_t r = 0;
        uint8_t placed = 0, searched_all = 0;
        int32_t col = 0, row = 0;
        std::pair<int, int> overrides[128];
        int override_n = 0;
    } search_;
    struct RowCache {
        uint64_t desc = 0;
        int32_t col = -1, row = 0;
        uint64_t frame = ~0ull;
    } row_cache_[64];
    SkipCache skip_;
    int score_value_[128], score_count_[128] = {};
    uint64_t refind_frame_ = ~0ull;
    int why_reports_ = 0;

    bool row_agrees(const hdn::Halden& board, unsigned y, const EdgeRow& e);
    bool score_place(const hdn::Halden& board, const EdgeRow& e, int X, int Y);
    bool place_row(const hdn::Halden& board, unsigned y, const EdgeRow& e, int& co, int& row);
    bool search_row(const hdn::Halden& board, const EdgeRow& e);
    void why_report(const hdn::Halden& board, unsigned y, const EdgeRow& e);

    // A raster line whose layer 3 can be checked against the stage map.
    struct SkyLine {
        int t = 0, X = 0, ys = 0, R = 0, f = 0;
        bool four = false;
        tiles::Colours colours;
    };
    bool sky_line(int t, SkyLine& out) const;
    uint32_t map_pixel(const hdn::Halden& board, const SkyLine& l, int col, int row, int u, int v) const;
    bool sky_agrees(const hdn::Halden& board, const SkyLine& l) const;
    std::shared_ptr<const RomPicture> rom_picture_;
    bool bank_usable(uint32_t bank) const;
    bool pattern_tile(const hdn::Halden& board, uint32_t e, const SkyLine& l, uint32_t* out) const;
    bool rom_tile(uint32_t e, const SkyLine& l, uint32_t* out) const;
    uint32_t backdrop_word(const hdn::Halden& board, int x, int y) const;
    void learn_bases(const BackdropView& view);

    // A plane row's tiles decoded on earlier lines and frames, kept while
    // its map row and the tile RAM pages they read (the pattern row and the
    // palette block) stay unwritten: the board notes the line count of each
    // page's last write, and of the last write outside the tables.
    struct DecodedRow {
        uint64_t held = 0;      // columns whose words are kept
        uint64_t in_tables = 0;  // of those, the ones whose pattern lies among the tables
        uint64_t made = 0;      // the board's line count when the oldest was decoded
        bool four = false;
        uint32_t map[32] = {};  // the map row's words they were decoded from
        uint16_t entry[64] = {};  // each column's map entry
        alignas(16) uint16_t word[512] = {};
    };
    std::vector<DecodedRow> decoded_ = std::vector<DecodedRow>(LAYERS * 512);
    const hdn::Halden* decoded_board_ = nullptr;
    const uint8_t* decoded_ram_ = nullptr;
    uint64_t line_now_ = 0;                  // the board's line count as this line started
    uint64_t data_line_ = 0;                 // and of its last write outside the tables
    const uint64_t* page_lines_ = nullptr;   // the board's page notes
    // Forgets every decoded row, every row found (rows_found_) and every
    // kept guess: another board, or a board gone back.
    void forget_decoded();
    // Drops the columns of `d` that the memory may no longer give, on a
    // line whose map row words are `map`.
    void check_decoded(DecodedRow& d, const uint32_t (&map)[32]) const;

    // The line's plane rows of each layer as palette words (bit 15 set:
    // see-through), decoded a tile column at a time when first needed: the
    // chunks, the seen memory's recording and its placement read the same
    // pixels. Valid for the line being drawn only.
    //
    // The lines of one tile row read the same map row: each line compares
    // the row with the copy the line before took, and while they agree, a
    // request for the same columns (with the same columns already decoded)
    // repeats the earlier line's plan of which columns to decode and which
    // to copy instead of reading the row's entries again.
    struct PlaneRow {
        uint64_t have = 0;  // tile columns decoded
        uint32_t v = 0;     // the plane row
        bool four = false;
        bool checked = false;  // `map` compared with the map row, and `decoded` checked, on this line
        DecodedRow* decoded = nullptr;  // where this line's words are
        uint16_t* word = nullptr;
        uint16_t* entry = nullptr;  // the map entry of each decoded column
        int32_t map_row = -1;  // the map row `map` holds; -1 none
        uint32_t map[32] = {}; // its words as read
        // One request's work: the columns decoded (with their entries) and
        // the columns copied from the column that starts their run.
        struct Plan {
            uint64_t have_in = 0, have_out = 0;  // the columns it decodes or copies: have_out & ~have_in
            int32_t first = 0, count = 0, n = 0, copies = 0;
            uint8_t cols[64], copy_to[64], copy_from[64];
            uint16_t entries[64];
        };
        static constexpr int PLANS = 8;
        Plan plans[PLANS];
        int plan_n = 0;
    };
    PlaneRow plane_[LAYERS];
    // Plane pixels u (0-511) of layer `layer` from tile column `first` on,
    // `count` columns (wrapping), decoded into plane_[layer].
    const uint16_t* plane_words(int layer, int first, int count);
    // Empties rows from `rows_due_` up to `end` (not included).
    void empty_rows(int end);
    int rows_due_ = HEIGHT;  // rows from here on hold an earlier frame until emptied

    // Direct drawing: the line's own rows (with room for a run's masked
    // stores either side; the back row is the wide one's middle), the
    // pictures they go into, and the raster rows those pictures leave out or
    // hand over that sky_past and panorama read: the back rows of the lines
    // they check against the stage map (CHECK_LINES), wide rows 0 and 1.
    static constexpr int LINE_PAD = 32;
    bool direct_ = false;
    alignas(64) uint32_t line_front_[LINE_PAD + WIDTH + LINE_PAD] = {};
    alignas(64) uint32_t line_wide_[LINE_PAD + WIDE + LINE_PAD] = {};
    std::vector<uint32_t> direct_back_, direct_front_, direct_tall_, edge_rows_;
    // With direct drawing the back row is the wide row's middle, which the
    // wide picture shows: the back row is not copied there.
    uint32_t* back_row(unsigned y)
    {
        return direct_ ? line_wide_ + LINE_PAD + WIDE_LEFT : back.data() + size_t(y) * WIDTH;
    }
    uint32_t* front_row(unsigned y) { return direct_ ? line_front_ + LINE_PAD : front.data() + size_t(y) * WIDTH; }
    uint32_t* wide_row(unsigned y) { return direct_ ? line_wide_ + LINE_PAD : wide.data() + size_t(y) * WIDE; }
    // Each row of the direct pictures (and of the rows kept aside) that
    // shows raster row y: f(row's pixels, which picture's row, whether as a
    // screen row: else a plain copy).
    enum class Row { back, front, wide };
    template <typename F>
    void each_direct_row(int y, F&& f);
    // The drawn line's rows into the direct pictures.
    void export_line(unsigned y);
    // The cache lines of the direct pictures' rows that show raster row y
    // fetched ahead, for writing: line y's drawing hides their fetch from
    // memory, which its export would otherwise wait for.
    void fetch_direct_rows(unsigned y);
    // Raster rows a..b - 1 of the direct pictures emptied.
    void empty_direct_rows(int a, int b);
    // The raster lines whose back rows sky_past (the first and the last)
    // and panorama (the first five, the anchors it tries in turn) check
    // against the stage map.
    static constexpr int CHECKED_ROWS = 6;
    static constexpr int CHECK_LINES[CHECKED_ROWS] = {0, 48, 96, 144, 192, HEIGHT - 1};
    // Where line y's back row is kept aside with direct drawing (its place
    // among CHECK_LINES), or -1; the wide rows 0 and 1 follow them.
    static int checked_row(int y);
    // Raster row r of back (one of CHECK_LINES) and of wide as this frame drew them;
    // a wide row read from `tall` with direct drawing (its first two
    // pixels, which no picture shows, then stand for nothing).
    const uint32_t* raster_back_row(int r) const;
    const uint32_t* raster_wide_row(const std::vector<uint32_t>& tall, int r) const;
    void start_plane(int layer, uint32_t v, bool four);

    // `n` palette words drawn at `dst` (see-through ones leave the pixel):
    // draw_tile_row's second half, for callers that draw many tiles in one
    // run.
    void put_run(uint32_t* dst, const uint16_t* words, int n, const tiles::Colours& colours) const;
    void draw_pair(const hdn::Halden& board, unsigned y, int pair);
    void seen_reset_check();
    void record_seen(int layer, unsigned y, uint32_t xs, uint32_t ys, bool four);
    void frame_start(const hdn::Halden& board);
    uint8_t tile_class_of(uint32_t entry, bool four);
    bool plate_tile(int layer, uint32_t row, uint32_t col, bool four);

    // Wide backdrops: the frame-start learning and the continuation of a
    // pair's back layers past the screen edges into `wide`.
    void backdrop_frame_start(const hdn::Halden& board);
    void continue_edges(const hdn::Halden& board, unsigned y, int pair, const LayerLine (&layers)[2], uint32_t split);
};

// A difference of two 9-bit scroll values, wrapped into -256..255.
inline int signed9(int v) { return ((v & 511) ^ 256) - 256; }

inline int32_t TileGen::Seen::world_x(int x, uint32_t xs) const { return x0 + signed9(int(xs) - x_scroll0) + x; }
inline int32_t TileGen::Seen::world_y(int y, uint32_t ys) const { return y0 + signed9(int(ys) - y_scroll0) + y; }

}  // namespace video
