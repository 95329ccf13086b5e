// The recompiler's entries on a program shaped as a game: the kit's dispatch
// program (its tasks, object handlers, the jump table of their switches and
// their effects all reached through routine pointers), packed as a ROM set
// and run on the board. For each way of building, the frame's cost and the
// share of the executed guest instructions that ran compiled:
//
//   full     the full entry table: every routine start (the ELF's function
//            symbols) and every jump-table case (the targets of bctr in a
//            traced run), as a table made with the source at hand would be
//   learned  only the reset entry (and the vectors), with the entries found
//            in the image and learned as it runs, rebuilt when frame_end
//            asks, measured after the first rebuild
//   kept     only the reset entry, with what the learned run kept (through
//            the kept file's text) on a fresh board, from its first frame
//   table    only the reset entry, nothing found or learned
//   mixed    the full table without the objects' handlers, their cases and
//            their effects: the frame's tasks compiled, the objects' work
//            left to the interpreter, crossing between the two on every
//            handler and effect called
//   interp   the interpreter alone
//
// Every way runs the same frames; the RAM at the end must be the same for
// all. The costs are the quickest of several rounds of frames, the ways
// alternating round by round, in CPU time of this thread; the ratios are
// against full (table and mixed also against interp) in the same run.
//
//   bench_rec_entries                          full run
//   bench_rec_entries --benchmark_min_time=1x  a few frames (smoke run)
//   bench_rec_entries --scale=N                N times the rounds
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/cpu/bench_kernels.h"
#include "bench/smoke.h"
#include "cpu/ppcrec/kept.h"
#include "cpu/ppcrec/rec.h"
#include "board_guest.h"
#include "kit.h"

namespace {

using kxbench::thread_cpu_seconds;

// Every bcctr's target inside the program block, and every place a branch
// from outside it (the vectors in ROM) enters it, as the interpreter runs:
// with `learns` set and nothing compiled, the CPU offers these.
struct Tracer : ppc::Dazurailer {
    std::vector<uint8_t> none;
    std::vector<uint32_t> targets;
    explicit Tracer(uint32_t bytes) : none(bytes / 4, 0) {
        code_size = bytes;
        code_map = none.data();
        learns = true;
    }
    bool run(ppc::Cpu& cpu) override {
        const uint32_t pc = cpu.pc, npc = cpu.npc;
        if (pc < code_size && npc < code_size && (pc & 3) == 0) {
            uint32_t w;
            std::memcpy(&w, cpu.ram + pc, 4);
            if ((w >> 26) == 19 && ((w >> 1) & 0x3FF) == 528) targets.push_back(npc);
        }
        if (pc >= code_size && npc < code_size) targets.push_back(npc);
        return false;
    }
    void code_written(uint32_t) override {}
    void recount() override {}
};

enum Way { kFull, kLearned, kKept, kTable, kMixed, kInterp, kWays };
const char* const kNames[kWays] = {"full", "learned", "kept", "table", "mixed", "interp"};

// The objects' work in the dispatch program.
const std::vector<std::string> kObjectWork = {"fighter",      "projectile",   "spark",       "camera",
                                              "effect_spark", "effect_shake", "effect_heal", "effect_score"};

struct Run {
    std::unique_ptr<hdn::Halden> board;
    ppcrec::Rec rec;
    std::vector<uint32_t> image, table;
    bool compiled = false;
    int rebuilds = 0;
    uint64_t first_rebuild = 0;  // the frame after which the first rebuild came
    double best_ms = 1e9;
    uint64_t share_compiled = 0, share_all = 0;  // over the measured rounds
    uint64_t start_compiled = 0, start_all = 0;  // over the first frames after the first build

    ~Run() {
        if (board) board->cpu.recompiler = nullptr;
    }

    void counts(uint64_t& compiled_now, uint64_t& all_now) const {
        compiled_now = rec.compiled_instructions;
        all_now = rec.compiled_instructions + rec.interpreted;
    }

    void frame() {
        board->run_frame();
        if (compiled && rec.frame_end()) {
            rec.build(board->cpu, image, table.data(), table.size(), nullptr);
            if (rebuilds++ == 0) first_rebuild = board->frame_count;
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    kxbench::Options options;
    if (!kxbench::parse_options(argc, argv, options)) return 2;
    const bool smoke = options.smoke || benchkit::smoke_run();
    // Frames before the rounds: the learned way's first rebuild comes after
    // ppcrec::Rec::kRebuildWait frames of interpreting.
    const int warm = int(ppcrec::Rec::kRebuildWait) + (smoke ? 5 : 60);
    const int rounds = smoke ? 1 : int(16 * options.scale + 0.5);
    const int round_frames = smoke ? 2 : 30;

    std::string error;
    std::vector<uint32_t> functions, mixed;
    if (!kit::elf_functions(kit::DISPATCH_PROGRAM, 0, 0xA0000, functions, error) ||
        !kit::elf_functions(kit::DISPATCH_PROGRAM, 0, 0xA0000, mixed, error, kObjectWork)) {
        std::fprintf(stderr, "bench_rec_entries: %s\n", error.c_str());
        return 1;
    }

    // The jump tables' cases, from a traced interpreted run of the frames.
    std::vector<uint32_t> full;
    {
        auto board = kit::boot(kit::DISPATCH_PROGRAM, error);
        if (!board) {
            std::fprintf(stderr, "bench_rec_entries: %s\n", error.c_str());
            return 1;
        }
        board->run_frame();
        Tracer tracer(uint32_t(board->program_image().size() * 4));
        board->cpu.recompiler = &tracer;
        for (int f = 0; f < 30; ++f) board->run_frame();
        board->cpu.recompiler = nullptr;
        full = functions;
        full.insert(full.end(), tracer.targets.begin(), tracer.targets.end());
        std::sort(full.begin(), full.end());
        full.erase(std::unique(full.begin(), full.end()), full.end());
    }

    Run runs[kWays];
    std::string kept_text;
    auto start = [&](Way w) -> bool {
        Run& r = runs[w];
        r.board = kit::boot(kit::DISPATCH_PROGRAM, error);
        if (!r.board) return false;
        r.board->run_frame();  // the reset code copies the block to RAM
        if (w == kInterp) return true;
        r.image = r.board->program_image();
        r.table = w == kFull ? full : w == kMixed ? mixed : std::vector<uint32_t>{0};
        r.rec.find_entries = r.rec.learn = w == kLearned || w == kKept;
        if (w == kKept) {
            ppcrec::Kept kept;
            std::string why;
            if (!ppcrec::read_kept(kept_text, ppcrec::image_hash(r.image), uint32_t(r.image.size() * 4), kept, why)) {
                error = "the learned run's kept entries: " + why;
                return false;
            }
            r.rec.keep(kept.entries, kept.written);
        }
        if (!r.rec.build(r.board->cpu, r.image, r.table.data(), r.table.size(), nullptr)) {
            error = "the build failed";
            return false;
        }
        r.compiled = true;
        r.board->cpu.recompiler = &r.rec;
        return true;
    };

    for (Way w : {kFull, kLearned, kTable, kMixed, kInterp}) {
        if (!start(w)) {
            std::fprintf(stderr, "bench_rec_entries: %s: %s\n", kNames[w], error.c_str());
            return 1;
        }
    }
    // The learned way first, so that the kept way starts from what it kept.
    for (int f = 0; f < warm; ++f) runs[kLearned].frame();
    {
        const ppcrec::Rec& rec = runs[kLearned].rec;
        ppcrec::Kept kept;
        kept.image_hash = ppcrec::image_hash(runs[kLearned].image);
        kept.image_bytes = uint32_t(runs[kLearned].image.size() * 4);
        kept.entries = rec.learned();
        kept.written = rec.written();
        kept_text = ppcrec::kept_text(kept);
    }
    if (!start(kKept)) {
        std::fprintf(stderr, "bench_rec_entries: kept: %s\n", error.c_str());
        return 1;
    }
    for (Way w : {kFull, kKept, kTable, kMixed, kInterp}) {
        Run& r = runs[w];
        uint64_t c0 = 0, a0 = 0;
        r.counts(c0, a0);
        for (int f = 0; f < warm; ++f) r.frame();
        uint64_t c1 = 0, a1 = 0;
        r.counts(c1, a1);
        r.start_compiled = c1 - c0;
        r.start_all = a1 - a0;
    }

    for (int k = 0; k < rounds; ++k) {
        for (int w = 0; w < kWays; ++w) {
            Run& r = runs[w];
            uint64_t c0 = 0, a0 = 0;
            r.counts(c0, a0);
            const double t0 = thread_cpu_seconds();
            for (int f = 0; f < round_frames; ++f) r.frame();
            const double ms = (thread_cpu_seconds() - t0) * 1000.0 / round_frames;
            uint64_t c1 = 0, a1 = 0;
            r.counts(c1, a1);
            r.best_ms = std::min(r.best_ms, ms);
            r.share_compiled += c1 - c0;
            r.share_all += a1 - a0;
        }
    }

    int bad = 0;
    const uint64_t hash = runs[kInterp].board->ram_hash();
    for (int w = 0; w < kWays; ++w) {
        const Run& r = runs[w];
        const bool booted = r.board->peek32(GUEST_RESULTS) == 0xB007ED && r.board->peek32(GUEST_RESULTS + 4) > 0;
        if (r.board->cpu.failed || r.board->ram_hash() != hash || !booted) {
            std::fprintf(stderr, "bench_rec_entries: %s: %s\n", kNames[w],
                         r.board->cpu.failed ? r.board->cpu.message
                         : !booted           ? "the program ran no frame"
                                             : "its RAM differs from the interpreter's");
            bad++;
        }
    }

    const double full_ms = std::max(runs[kFull].best_ms, 1e-9);
    std::printf("%-8s %9s %8s %10s %9s %s\n", "way", "ms/frame", "x full", "compiled", "rebuilds", "");
    for (int w = 0; w < kWays; ++w) {
        const Run& r = runs[w];
        const double share = r.share_all ? 100.0 * double(r.share_compiled) / double(r.share_all) : 0.0;
        char extra[96] = "";
        if (w == kLearned)
            std::snprintf(extra, sizeof extra, "(first rebuild after frame %llu)",
                          static_cast<unsigned long long>(r.first_rebuild));
        if (w == kKept || w == kFull)
            std::snprintf(extra, sizeof extra, "(from its first frame: %.2f %% compiled)",
                          r.start_all ? 100.0 * double(r.start_compiled) / double(r.start_all) : 0.0);
        std::printf("%-8s %9.3f %7.3fx %9.2f%% %9d %s\n", kNames[w], r.best_ms, r.best_ms / full_ms, share,
                    r.rebuilds, extra);
    }
    const double interp_ms = std::max(runs[kInterp].best_ms, 1e-9);
    std::printf("table/interp %.3fx, mixed/interp %.3fx\n", runs[kTable].best_ms / interp_ms,
                runs[kMixed].best_ms / interp_ms);
    std::printf("(%zu entries in the full table; %zu learned; %d rounds of %d frames after %d; the program's own "
                "frames: %u of the board's %llu)\n",
                full.size(), runs[kLearned].rec.learned().size(), rounds, round_frames, warm,
                runs[kInterp].board->peek32(GUEST_RESULTS + 4),
                static_cast<unsigned long long>(runs[kInterp].board->frame_count));
    std::printf("goals: learned and kept at least 99 %% compiled and at most 1.05x full; table and mixed at most "
                "1.00x interp\n");
    return bad ? 1 : 0;
}
