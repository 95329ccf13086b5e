// The side fill of options 2 and 6: when to synthesise, on which thread,
// adopting a kept fill from an earlier visit, and drawing the result
// corrected to the picture's present edge colours, shaded like the grid
// screens' own edge vignette and faded in the first time.
#include <cmath>

#include "host/wide_select/wide_select.h"

namespace wide_select {

namespace {

// The fade is timed in picture frames, so elapsed seconds are turned into frames at this rate:
// eight of them last about 0.139 s.
constexpr double ARCADE_HZ = 57.52;
constexpr int FADE_FRAMES = 8;

// With the start set eight frames back, the frame count alone puts the fade weight at (8 + 1) / 8,
// past 1, so the result shows at full strength at once. The test keeps the unsigned subtraction
// from wrapping in the first eight frames.
uint64_t minus_fade(uint64_t frame) { return frame < FADE_FRAMES ? 0 : frame - FADE_FRAMES; }

bool row_skipped(const FillResult& r, int y) { return r.skip.size() == size_t(H) && r.skip[size_t(y)]; }

// The vignette's per-row gain and slope of one side: the picture's own edge
// darkening relative to the result's reference colours.
void vignette_gains(const Picture& plate, const FillResult& r, int side, int floor, std::vector<float>& gain,
                    std::vector<float>& slope)
{
    // Neutral values for every row first, so the early returns below still leave arrays of full
    // size that draw_result can index.
    gain.assign(H, 1.0f);
    slope.assign(H, 0.0f);
    if (floor <= 0 || !r.vignette || r.ref[size_t(side)].size() != size_t(H) * 3)
        return;
    // -1 stands for a row that is skipped or has no present pixel; a real luminance is never
    // negative.
    std::vector<double> outer(H, -1), inner(H, -1);
    const auto mean_lum = [&](int y, int from, int to) {
        double s = 0;
        int n = 0;
        for (int j = from; j <= to; ++j) {
            const uint32_t p = plate[size_t(y) * W + size_t(column_in(side, j))];
            if (present(p)) {
                s += lum(p);
                ++n;
            }
        }
        return n ? s / n : -1.0;
    };
    for (int y = 0; y < H; ++y)
        if (!row_skipped(r, y)) {
            outer[size_t(y)] = mean_lum(y, 0, 2);
            inner[size_t(y)] = mean_lum(y, 3, 11);
        }
    std::vector<uint8_t> marked(H, 0);
    for (int y = 0; y < H; ++y) {
        if (row_skipped(r, y))
            continue;
        double os = 0, is = 0, rs = 0;
        bool any = false;
        // The sums run over up to nine rows, which smooths noise from row to row. Only ratios of
        // these sums are used, so the number of rows that took part cancels out.
        for (int q = std::max(y - 4, 0); q <= std::min(y + 4, H - 1); ++q) {
            if (row_skipped(r, q) || outer[size_t(q)] < 0 || inner[size_t(q)] < 0)
                continue;
            any = true;
            os += outer[size_t(q)];
            is += inner[size_t(q)];
            const float* ref = &r.ref[size_t(side)][size_t(q) * 3];
            rs += double(ref[0]) + ref[1] + ref[2];
        }
        // A row without samples, or whose reference is black, would divide by zero; it stays
        // unmarked and is filled from its neighbours below.
        if (!any || !(rs > 0))
            continue;
        const double ratio = os / rs;
        // An outer sum of 900 against a reference of 1000 gives a gain of 0.9; the limits 0.5 and
        // 1.2 stop a few odd edge pixels from blacking out or overexposing the band.
        gain[size_t(y)] = float(ratio < 0.5 ? 0.5 : std::min(ratio, 1.2));
        // Outer minus inner, so an edge that darkens towards the outside gives a negative slope.
        slope[size_t(y)] = float(((os - is) / 7.5) / rs);
        marked[size_t(y)] = 1;
    }
    int above = -1;
    std::vector<int> next(H, -1);
    // Walking upwards gives each row the nearest marked row at or below it, so next[0] is negative
    // only when no row is marked.
    for (int y = H - 1, below = -1; y >= 0; --y) {
        if (marked[size_t(y)])
            below = y;
        next[size_t(y)] = below;
    }
    if (next[0] < 0)
        return;
    // Unmarked rows are interpolated between the marked rows around them: row 11 between 10 and 14
    // takes t = 0.25. Before the first or after the last marked row the nearest one's values are
    // copied.
    for (int y = 0; y < H; ++y) {
        if (marked[size_t(y)]) {
            above = y;
            continue;
        }
        const int below = next[size_t(y)];
        if (above >= 0 && below >= 0) {
            const float t = float(y - above) / float(below - above);
            gain[size_t(y)] = gain[size_t(above)] + (gain[size_t(below)] - gain[size_t(above)]) * t;
            slope[size_t(y)] = slope[size_t(above)] + (slope[size_t(below)] - slope[size_t(above)]) * t;
        } else {
            const int from = above >= 0 ? above : below;
            gain[size_t(y)] = gain[size_t(from)];
            slope[size_t(y)] = slope[size_t(from)];
        }
    }
}

// Each row's stored colours are shifted by the difference between the plate's present edge mean
// and the mean stored with the result, then shaded and, while fading, blended over what was there.
// The caller must have checked `r` with drawable, as the arrays are indexed without further tests.
bool draw_result(Context& cx, const FillResult& r, const Picture& plate, const Picture& front, const Picture& back,
                 Picture& wide, FillState& st, int n, bool option6, uint64_t frame, const Offsets* offsets)
{
    const double elapsed = double(cx.now() - st.start_time) * 1e-9;
    const double frames = frame >= st.start_frame ? double(frame - st.start_frame) : 0.0;
    // The fade weight is the larger of the clock's and the frame count's progress, so neither a
    // slow nor a stalled caller holds it back. The first frame gives 1/8 and the eighth 1; larger
    // values mean no blending.
    const double a = std::max(elapsed * ARCADE_HZ * 0.125, (frames + 1) * 0.125);
    // st.drawn is still the result of the previous draw here; fill updates it only after this
    // function returns.
    const bool changed = st.drawn.get() != &r;
    const int floor = cx.switches.tuning.vignette_floor;
    for (int side = 0; side < 2; ++side) {
        const std::array<int, 3> o = offsets ? (*offsets)[size_t(side)] : plate_offset(plate, front, back, side);
        std::vector<std::array<int, 3>> corr(H, {0, 0, 0});
        std::vector<uint8_t> has(H, 0);
        long sum[3] = {};
        int got = 0;
        for (int y = 0; y < H; ++y) {
            const int count = r.count[size_t(side)][size_t(y)];
            int m[3];
            if (row_skipped(r, y) || count == 0 || !edge_mean(plate, side, y, count, m))
                continue;
            for (int k = 0; k < 3; ++k) {
                // For example, an edge mean of 100 with a layer offset of 5 and a stored mean of
                // 90 shifts the row's channel by 15.
                corr[size_t(y)][size_t(k)] = m[k] + o[size_t(k)] - r.mean[size_t(side)][size_t(y) * 3 + size_t(k)];
                sum[k] += corr[size_t(y)][size_t(k)];
            }
            has[size_t(y)] = 1;
            ++got;
        }
        // Skipped rows have no edge mean of their own and take the average shift of the rows that
        // do.
        if (got)
            for (int y = 0; y < H; ++y)
                if (row_skipped(r, y))
                    for (int k = 0; k < 3; ++k)
                        corr[size_t(y)][size_t(k)] = int(sum[k] / got);

        // Side 1 starts at wide column 750, two columns inside the picture, to cover the repeated
        // columns 494 and 495; it therefore needs two more columns to reach as far out as side 0.
        const int ws = side == 0 ? n : n + 2;
        const int wr = std::min(r.width, ws);
        std::vector<float>& gain = st.gain[size_t(side)];
        std::vector<float>& slope = st.slope[size_t(side)];
        // The gains are costly and change slowly, so they are kept between draws and measured
        // again for a new result, a new width, or once the redo counter has run out.
        if (changed || wr != st.drawn_width[size_t(side)] || st.redo > 29 || gain.size() != size_t(H))
            vignette_gains(plate, r, side, floor, gain, slope);
        st.drawn_width[size_t(side)] = wr;

        const bool vignette_data = floor > 0 && r.vignette && !r.ref[size_t(side)].empty() && wr > 0;
        std::vector<double> A, B, C, D;
        if (vignette_data) {
            // Cubic Hermite weights over the band's width: A and B carry the gain and slope at the
            // picture's edge, C the floor at the outer end, where the slope is zero. D is the
            // distance over which the reference's colour slope is taken out; it grows by about one
            // per column at first and levels off at r.decay.
            for (int j = 0; j <= wr; ++j) {
                const double u = double(j) / wr;
                A.push_back(2 * u * u * u - 3 * u * u + 1);
                B.push_back((u * u * u - 2 * u * u + u) * wr);
                C.push_back(3 * u * u - 2 * u * u * u);
                D.push_back(r.decay * (1 - std::exp(-j / double(r.decay))));
            }
        }
        const int kend = std::min(r.width, ws);
        for (int y = 0; y < H; ++y) {
            if (option6 && row_skipped(r, y))
                continue;
            double g = 1, fl = 0, s = 0;
            if (vignette_data) {
                fl = floor / 100.0;
                g = gain[size_t(y)];
                // s0 is the steepest start at which the cubic still falls steadily to the floor
                // without dipping under it. With g = 1, a floor of 0.4 and wr = 100 it is -0.018:
                // a measured -0.03 becomes -0.018, and a rising slope becomes 0.
                const double s0 = -3 * std::max(g - fl, 0.0) / wr;
                s = s0 > slope[size_t(y)] ? s0 : std::min(double(slope[size_t(y)]), 0.0);
            }
            // Negative k are the eight columns inside the picture, where the result may overlap it
            // to hide the seam; the mask decides which pixels are drawn.
            for (int k = -8; k < kend; ++k) {
                const size_t i = r.at(y, k);
                if (!r.mask[size_t(side)][i])
                    continue;
                double v[3];
                for (int q = 0; q < 3; ++q)
                    v[q] = r.pix[size_t(side)][i * 3 + size_t(q)] + corr[size_t(y)][size_t(q)];
                // Shading starts one column out, so the overlap and column 0 keep the corrected
                // colours.
                if (k >= 1 && vignette_data) {
                    const int j = std::min(k, wr);
                    const double f = A[size_t(j)] * g + B[size_t(j)] * s + C[size_t(j)] * fl;
                    for (int q = 0; q < 3; ++q)
                        v[q] = (v[q] - D[size_t(j)] * r.slope[size_t(side)][size_t(y) * 3 + size_t(q)]) * f;
                }
                const int x = side == 0 ? 255 - k : 750 + k;
                uint32_t& out = wide[size_t(y) * WW + size_t(x)];
                if (a < 1) {
                    uint32_t old = out;
                    // Inside the picture the fade starts from the 2D layers, front over back, not
                    // from `wide`; k = -1 is the picture's column 0 on side 0 and 493 on side 1.
                    if (k < 0) {
                        const size_t pi = size_t(y) * W + size_t(side == 0 ? -1 - k : 494 + k);
                        old = front.size() == PICTURE_SIZE && present(front[pi]) ? front[pi]
                              : back.size() == PICTURE_SIZE                      ? back[pi]
                                                                                 : 0;
                    }
                    for (int q = 0; q < 3; ++q)
                        v[q] = ch(old, q) + (v[q] - ch(old, q)) * a;
                }
                out = opaque(int(v[0] + 0.5), int(v[1] + 0.5), int(v[2] + 0.5));
            }
        }
    }
    st.faded_in = a >= 1;
    // Both sides must see the same counter, so it moves only after the loop. With nothing
    // changing, the gains are measured again on every 31st draw.
    st.redo = st.redo > 29 || changed ? 0 : st.redo + 1;
    return true;
}

// Whether `r` may be drawn: a valid result with every side's arrays in shape
// (a kept fill read from a file is checked when it is read).
bool drawable(const FillResult& r)
{
    if (!r.valid || r.width < 1 || r.skip.size() != size_t(H))
        return false;
    // The eight extra columns are the overlap, k = -8 to -1.
    const size_t cols = size_t(r.width) + 8;
    for (int s = 0; s < 2; ++s)
        if (r.pix[size_t(s)].size() != cols * H * 3 || r.mask[size_t(s)].size() != cols * H ||
            r.count[size_t(s)].size() != size_t(H) || r.mean[size_t(s)].size() != size_t(H) * 3 ||
            (!r.ref[size_t(s)].empty() && r.ref[size_t(s)].size() != size_t(H) * 3) ||
            (!r.slope[size_t(s)].empty() && r.slope[size_t(s)].size() != size_t(H) * 3))
            return false;
    return true;
}

}  // namespace

// Returns false, without running `body`, when refused or when the system can't give a thread; the
// caller may simply try again later.
bool Workers::start(std::function<void()> body)
{
    reap();
    if (refuse && refuse())
        return false;
    // The flag is shared by the thread and its list entry, so it lives as long as either needs it.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread t([body = std::move(body), finished] {
            body();
            finished->store(true, std::memory_order_release);
        });
        std::lock_guard<std::mutex> hold(mutex_);
        workers_.push_back({std::move(t), finished});
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

// Only threads that have set their flag are joined, so the wait under the lock is short. The join
// must come before the erase, since destroying a joinable std::thread ends the program.
void Workers::reap()
{
    std::lock_guard<std::mutex> hold(mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->finished->load(std::memory_order_acquire)) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

void Workers::join_all()
{
    // The list is taken out under the lock and joined without it, so other calls aren't blocked
    // while long jobs finish.
    std::vector<Worker> all;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        all.swap(workers_);
    }
    for (Worker& w : all)
        w.thread.join();
}

size_t Workers::running()
{
    reap();
    std::lock_guard<std::mutex> hold(mutex_);
    return workers_.size();
}

// The job is held by shared pointer, so a thread can finish even after fill has dropped the job
// for another key. `done` is set last, with release order: whoever reads it as true with acquire
// sees the whole result.
void run_job(std::shared_ptr<FillJob> job, JobInputs in)
{
    job->result = synth(std::move(in.plate), std::move(in.picture), in.key, in.width, in.quick, in.tuning);
    job->done.store(true, std::memory_order_release);
}

// Measures how badly the result would fit the plate's present edge after the best uniform shift
// per channel, which draw_result can correct anyway. The value is the channel differences summed
// per row and averaged, for the worse side; 1e9 means the two can't be compared.
double uneven(const Picture& plate, const FillResult& r)
{
    if (!is_picture(plate) || r.skip.size() != size_t(H))
        return 1e9;
    double worst = 0;
    for (int side = 0; side < 2; ++side) {
        if (r.count[size_t(side)].size() != size_t(H) || r.mean[size_t(side)].size() != size_t(H) * 3)
            return 1e9;
        struct Row {
            int mean[3], result[3];
        };
        std::vector<Row> rows;
        std::array<std::vector<int>, 3> diffs;
        for (int y = 0; y < H; ++y) {
            const int count = r.count[size_t(side)][size_t(y)];
            Row row;
            if (r.skip[size_t(y)] || count == 0 || !edge_mean(plate, side, y, count, row.mean))
                continue;
            for (int k = 0; k < 3; ++k) {
                row.result[k] = r.mean[size_t(side)][size_t(y) * 3 + size_t(k)];
                // Values near 0 or 255 may have been clipped and would falsify the shift, so they
                // don't vote on it.
                if (row.mean[k] >= 5 && row.mean[k] <= 250 && row.result[k] >= 5 && row.result[k] <= 250)
                    diffs[size_t(k)].push_back(row.mean[k] - row.result[k]);
            }
            rows.push_back(row);
        }
        if (rows.size() < 96)
            return 1e9;
        int shift[3];
        bool has[3];
        int without = 0;
        for (int k = 0; k < 3; ++k) {
            std::vector<int>& d = diffs[size_t(k)];
            // A channel with too few unclipped rows has no reliable shift and is left out of the
            // sum; one such channel is tolerated, two are not.
            has[k] = !d.empty() && d.size() >= rows.size() / 4;
            if (has[k]) {
                std::nth_element(d.begin(), d.begin() + std::ptrdiff_t(d.size() / 2), d.end());
                shift[k] = d[d.size() / 2];
            } else {
                ++without;
            }
        }
        if (without > 1)
            return 1e9;
        double sum = 0;
        for (const Row& row : rows)
            for (int k = 0; k < 3; ++k)
                if (has[k])
                    sum += std::abs(std::clamp(row.result[k] + shift[k], 0, 255) - row.mean[k]);
        worst = std::max(worst, sum / double(rows.size()));
    }
    return worst;
}

bool fill(Context& cx, int key, const Picture& plate, const Picture& front, const Picture& back, Picture& wide,
          FillState& st, int n, bool option6, uint64_t frame, const Offsets* offsets)
{
    const Switches& sw = cx.switches;
    // A new key drops the result, the counters and a running job; that job's thread runs on, but
    // its result is never taken.
    if (st.key != key) {
        st = FillState{};
        st.key = key;
    }
    // The function may run more than once for one frame; the counters below must advance only
    // once.
    const bool new_frame = frame != st.last_frame;
    if (sw.plate_log && new_frame) {
        double sum[3] = {};
        long count = 0;
        for (size_t i = 0; i < plate.size(); i += 13)
            if (present(plate[i])) {
                ++count;
                for (int k = 0; k < 3; ++k)
                    sum[k] += ch(plate[i], k);
            }
        const double c = count ? double(count) : 1.0;
        cx.logf("(plate) screen %d frame %llu mean %.0f %.0f %.0f n %ld\n", key, (unsigned long long)frame,
                sum[0] / c, sum[1] / c, sum[2] / c, count);
    }
    const double m = plate_mean(plate);
    if (new_frame) {
        st.last_frame = frame;
        if (m > 30)
            ++st.bright;
        // Steady means a change below 1 % of the mean, or below 1 for dark plates: at a mean of
        // 200 the limit is 2. One larger jump starts the count again.
        st.steady = std::fabs(m - st.last_mean) < std::max(0.01 * m, 1.0) ? st.steady + 1 : 0;
        st.last_mean = m;
    }

    // Kept fills are tried only while there is nothing to show or wait for, and not on a nearly
    // black plate.
    if (!st.result && !st.job && m > 4.0)
        for (const KeptFill& kf : cx.kept.fills) {
            // Keys 19 and 20 may use each other's fills.
            const bool same = kf.key == key || ((kf.key == 19 || kf.key == 20) && (key == 19 || key == 20));
            if (!same || !kf.result || !kf.result->valid || kf.result->width < n)
                continue;
            const double u = uneven(plate, *kf.result);
            if (u <= KEPT_FITS) {
                st.result = kf.result;
                st.start_frame = minus_fade(frame);
                // One second back is well past the fade's length, so an adopted fill appears at
                // full strength.
                st.start_time = cx.now() - 1'000'000'000;
                if (sw.log)
                    cx.logf("(wide select) screen %d frame %llu: a kept fill (uneven %.1f)\n", key,
                            (unsigned long long)frame, u);
                break;
            }
            if (sw.log && frame % 10 == 0)
                cx.logf("(wide select) screen %d frame %llu: a kept fill doesn't fit (uneven %.1f)\n", key,
                        (unsigned long long)frame, u);
        }

    // Once `done` is seen the thread no longer touches the job's result, so it can be moved out.
    if (st.job && st.job->done.load(std::memory_order_acquire)) {
        auto result = std::make_shared<FillResult>(std::move(st.job->result));
        st.job.reset();
        // A result replacing another is shown without a fade; only the first one fades in,
        // starting now.
        if (st.result) {
            st.start_frame = minus_fade(frame);
            st.start_time = cx.now() - 1'000'000'000;
        } else {
            st.start_frame = frame;
            st.start_time = cx.now();
        }
        st.result = result;
        // Quick and invalid results aren't worth keeping for later visits. The newest goes to the
        // front, where the search above finds it first, and the oldest falls off the end.
        if (result->valid && !result->quick) {
            cx.kept.fills.insert(cx.kept.fills.begin(), KeptFill{key, result});
            if (cx.kept.fills.size() > KEPT_MAX)
                cx.kept.fills.pop_back();
            save_kept(cx.kept, cx.workers);
        }
        if (sw.log)
            cx.logf("(wide select) fill for screen %d: %.1f ms, %d candidates, %d patches%s%s\n", key, result->ms,
                    result->candidates, result->patches, result->quick ? " (quick)" : "",
                    result->valid ? "" : " (no background to take it from)");
    }

    bool remake = false;
    if (st.result && st.result->valid && !st.job) {
        const double u = uneven(plate, *st.result);
        const bool moved = u > MOVED;
        if (sw.log && moved && frame % 30 == 0)
            cx.logf("(wide select) screen %d frame %llu edge moved unevenly %.1f\n", key, (unsigned long long)frame,
                    u);
        if (new_frame)
            st.moved = moved ? st.moved + 1 : 0;
        // A remake needs three moved frames in a row and 60 frames since the last one, so a
        // passing effect or a constantly moving edge doesn't keep the synthesis running.
        remake = st.moved >= 3 && (frame > st.remade_at ? frame - st.remade_at : 0) >= 60;
    }

    // Waits for a plate that is bright enough and either steady for three frames or bright for 45,
    // so one that never settles still gets its fill.
    if (!st.job && m > 30 && !(st.steady <= 2 && st.bright < 45)) {
        const FillResult* r = st.result.get();
        // A result from a much darker plate is replaced: one made at a mean of 100 serves up to
        // 131.
        const bool good = r && !r->quick && r->width >= n && m <= r->plate_mean * 1.25 + 6;
        bool start = false, quick = false;
        if (good) {
            start = remake;
        } else {
            start = true;
            // The quick variant is only for having something to show soon; as a quick result never
            // counts as good, a full one follows it.
            quick = !r;
        }
        if (start) {
            if (remake) {
                st.remade_at = frame;
                if (sw.log)
                    cx.logf("(wide select) screen %d: the edge's picture changed, made again\n", key);
            }
            // The two columns added are those side 1 needs beyond n. At least 98 are made, so
            // small changes of the width don't call for a new fill.
            JobInputs in{plate, compose_2d(front, back), key, std::max(n, 96) + 2, quick, sw.tuning};
            if (sw.sync) {
                in.quick = false;
                auto result = std::make_shared<FillResult>(
                    synth(std::move(in.plate), std::move(in.picture), in.key, in.width, false, in.tuning));
                st.result = result;
                st.start_frame = minus_fade(frame);
                if (sw.log)
                    cx.logf("(wide select) fill for screen %d: %.1f ms, %d candidates, %d patches\n", key, result->ms,
                            result->candidates, result->patches);
            } else {
                auto job = std::make_shared<FillJob>();
                // The job is recorded only if its thread started; otherwise the next call finds no
                // job and tries again.
                if (cx.workers.start([job, in = std::move(in)]() mutable { run_job(job, std::move(in)); }))
                    st.job = job;
            }
        }
    }

    st.faded_in = false;
    if (!st.result || !drawable(*st.result))
        return false;
    // Holding the result here and then in st.drawn keeps it alive, so the pointer comparison in
    // draw_result can't mistake a new result at a reused address for the old one.
    const std::shared_ptr<const FillResult> shown = st.result;
    const bool drew = draw_result(cx, *shown, plate, front, back, wide, st, n, option6, frame, offsets);
    st.drawn = shown;
    return drew;
}

}  // namespace wide_select
