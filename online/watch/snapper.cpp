/*
 * Takes a snapshot of a running session for late watchers and meters it out in parts. Phase 0
 * waits for a want, phase 1 copies and packs on a detached thread, and phase 2 hands out parts
 * through next and collects their answers in done. The copy reads the session's ring in place, so
 * before_step has to run before the session advances and cancels the copy when its slot is about
 * to be reused. Answer times set the pace, and a snapshot that would overrun limit_ms is dropped.
 */
#include "online/watch/snapper.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "network/session/game.h"
#include "network/session/session.h"

namespace kxnet::watch {

namespace {

double ms_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The packing job. `state` reads the session's ring in place; the copy checks
// `cancel` before every chunk, and once `copying` is clear it never looks at
// the session again.
void pack(std::shared_ptr<Snapper::Job> job, StateView state, size_t skip, uint32_t format, uint32_t frame,
          uint64_t match, bytes extra)
{
    const auto t0 = std::chrono::steady_clock::now();
    constexpr size_t chunk = 1048576;
    const size_t len = size_t(state.size());
    Snap s;
    s.state.resize(len);
    for (size_t at = 0; at < len; at += chunk) {
        if (job->cancel.load()) {
            job->copying.exchange(0);
            job->done.exchange(1);
            return;
        }
        state.copy(at, std::min(chunk, len - at), s.state.data() + at);
    }
    // From here only the private copy is used, so the session may overwrite or free its ring;
    // cancel_job and before_step rely on this flag for that.
    job->copying.exchange(0);
    job->copy_ms = ms_since(t0);
    const auto t1 = std::chrono::steady_clock::now();
    s.match = match;
    s.frame = frame;
    s.format = format;
    s.hash = state_hash(s.state, skip);
    s.extra = std::move(extra);
    job->size = s.state.size() + s.extra.size();
    // A cancel skips the costly packing and leaves bytes empty, which step treats like a failed
    // encode.
    if (!job->cancel.load()) job->bytes = encode_snap(s, 1);
    job->pack_ms = ms_since(t1);
    // Set last, because step reads the times, size and bytes as soon as it sees done.
    job->done.exchange(1);
}

}  // namespace

Snapper::~Snapper() { stop(); }

void Snapper::want(double) { wanted = true; }

void Snapper::cancel_job()
{
    if (!job) return;
    // Cancel is raised before the wait, so a running copy ends after at most the chunk in hand.
    // The thread shares ownership of the job, so resetting it here is harmless to packing still
    // under way.
    job->cancel.exchange(1);
    while (job->copying.load()) sched_yield();
    job.reset();
    source = nullptr;
}

void Snapper::before_step(const Session& session)
{
    // A copy of another session's state (the controller replaced it without
    // stopping us) is cancelled too: its ring may be gone at any moment.
    if (!job || !job->copying.load()) return;
    // With frame 100 and a ring of 8, the copy may go on through session frame 107; at 108 it is
    // cancelled and, with last_start cleared, a fresh one may begin without waiting out every_ms.
    if (source == &session && session.frame() < uint64_t(frame) + ring) return;
    cancel_job();
    phase = 0;
    wanted = true;
    last_start = -1e18;
}

void Snapper::drop()
{
    dropped += 1;
    phase = 0;
    retry.clear();
    packed.clear();
}

void Snapper::step(const Session& session, Game& game, uint64_t match_id, double now)
{
    if (phase == 2) {
        if (now - began_at > limit_ms) drop();
        return;
    }
    if (phase == 1) {
        if (!job || !job->done.load()) return;
        copy_ms = job->copy_ms;
        pack_ms = job->pack_ms;
        last_size = job->size;
        packed = std::move(job->bytes);
        job.reset();
        source = nullptr;
        if (packed.empty()) {
            dropped += 1;
            phase = 0;
            return;
        }
        phase = 2;
        // A part_ms of -1 means no answer has been timed yet; until then next allows a single part
        // in flight.
        next_index = acked = fails = 0;
        retry.clear();
        part_ms = -1;
        sending_since = next_part = now;
        last_packed = packed.size();
        last_frame = frame;
        return;
    }
    if (!wanted || now - last_start < every_ms) return;
    if (game.snap_format() == 0 || match_id == 0) return;
    uint32_t f = 0;
    const StateView kept = session.kept_state(f);
    if (!kept || kept.size() == 0 || kept.size() > max_state_bytes) return;
    const uint64_t R = session.ring_size();
    // The kept state needs at least two frames left before its slot is reused: at session frame
    // 107 with a ring of 8, frame 101 passes and 100 does not. The wish stays set, so a later step
    // tries again.
    if (uint64_t(f) + R < uint64_t(session.frame()) + 2) return;
    wanted = false;
    began_at = last_start = now;
    frame = f;
    ring = uint32_t(R);
    match = match_id;
    bytes extra;
    game.snap_extra(f, extra);
    if (extra.size() > max_extra_bytes) extra.clear();
    const size_t skip = game.hash_skip();
    const uint32_t format = game.snap_format();
    job = std::make_shared<Job>();
    source = &session;
    phase = 1;
    std::thread(pack, job, kept, skip, format, f, match, std::move(extra)).detach();
}

double Snapper::gap_of(size_t part_size) const
{
    // Time the part takes at the allowed rate in bytes per second: 250000 bytes at 500000 give 500
    // ms, never less than gap_ms.
    double g = rate > 0 ? double(part_size) * 1000 / rate : 0;
    return std::max(g, gap_ms);
}

bool Snapper::next(double now, Part& part)
{
    if (phase != 2) return false;
    int allowed = part_ms == -1 ? 1 : std::max(parallel, 1);
    if (in_flight >= allowed || now < next_part) return false;
    if (now - began_at > limit_ms) {
        drop();
        return false;
    }
    const uint32_t count = uint32_t((packed.size() + part_bytes - 1) / part_bytes);
    uint32_t index;
    // Failed parts go out again before new ones, and next_index never moves back for them.
    if (!retry.empty()) {
        index = retry.back();
        retry.pop_back();
    } else {
        if (next_index >= count) return false;
        index = next_index++;
    }
    const size_t from = size_t(uint64_t(index) * part_bytes);
    const size_t to = size_t(std::min<uint64_t>(uint64_t(index + 1) * part_bytes, packed.size()));
    part.index = index;
    part.count = count;
    part.frame = frame;
    part.match = match;
    part.bytes.assign(packed.begin() + ptrdiff_t(from), packed.begin() + ptrdiff_t(to));
    in_flight += 1;
    last_part = now;
    next_part = now + std::max(2 * std::max(part_ms, 0.0), gap_of(part.bytes.size()));
    return true;
}

void Snapper::done(const Part& part, bool ok, double answer_ms, double now)
{
    // The slot is freed even when the answer belongs to a snapshot already dropped or replaced;
    // nothing else of such an answer counts.
    in_flight = std::max(in_flight - 1, 0);
    if (phase != 2 || part.frame != frame || part.match != match) return;
    if (ok) {
        fails = 0;
        acked += 1;
        if (acked >= part.count) {
            finished += 1;
            send_ms = now - sending_since;
            phase = 0;
            packed.clear();
            return;
        }
        double sample = answer_ms - std::min(answer_ms, base_ms);
        // The delay beyond the base rises at once and falls slowly: from 400, a sample of 800
        // gives 800, while a sample of 100 gives 325.
        part_ms = part_ms == -1 ? sample : std::max(0.75 * part_ms + 0.25 * sample, sample);
        next_part = std::max(last_part + 2 * part_ms, next_part);
        double per_part = std::max({answer_ms / std::max(parallel, 1), 2 * part_ms, gap_of(part.bytes.size())});
        // With 10 parts, 3 acknowledged and 1 in flight, 6 are unsent: one goes at next_part and
        // the other 5 follow at per_part intervals.
        double left = std::max(double(part.count) - acked - in_flight - 1, 0.0);
        double finish = left * per_part + std::max(now, next_part) + answer_ms;
        if (finish - began_at > limit_ms) give_up(true);
        return;
    }
    fails += 1;
    // Successes reset the count, so only four failures in a row drop the snapshot; the first three
    // wait 1, 2 and 3 seconds.
    if (fails >= 4) {
        drop();
        return;
    }
    retry.push_back(part.index);
    next_part = std::max(now + fails * 1000.0, next_part);
}

void Snapper::give_up(bool early)
{
    if (early) dropped_early += 1;
    drop();
}

void Snapper::heard(double answer_ms, double now)
{
    // Keeps the quickest answer as the base, but after 10 seconds accepts a slower one so the base
    // follows a changed connection.
    if (answer_ms >= 0 && (answer_ms < base_ms || now - base_at > 10000)) {
        base_ms = answer_ms;
        base_at = now;
    }
}

void Snapper::stop()
{
    cancel_job();
    phase = 0;
    in_flight = 0;
    wanted = false;
    retry.clear();
    packed.clear();
}

// Waits for the copy like stop: a job let go while still copying would read
// a ring its session may free next.
void Snapper::let_go() { cancel_job(); }

}  // namespace kxnet::watch
