/*
 * Turns the lobby's JSON answers into bounded values and keeps the backlog that uploads are cut
 * from. Inputs stay from frame 0 for the whole match, so a lobby that lost the match can be served
 * again from the beginning. A push starts at the frame the lobby last acknowledged, and done moves
 * that mark. Each successful next must be paired with one done, since in_flight gates further
 * uploads.
 */
#include "online/watch/feed.h"

#include <algorithm>

#include "network/session/session.h"
#include "network/web/json.h"

namespace kxnet::watch {

FeedAnswer read_feed_answer(int status, const std::string& body, bool start)
{
    FeedAnswer a;
    kxnet::json::Value v;
    if (status != 200 || !kxnet::json::parse(body, v) || v.kind != 5) return a;
    const auto& has = v["has"];
    a.good = start ? v["ok"].kind == 1 : has.kind == 2;
    // The cap at 1e9 keeps the cast within uint32_t and below lobby_lost, so a huge number cannot
    // pass for a lost match; a negative one means exactly that.
    if (has.kind == 2) a.has = has.number < 0 ? lobby_lost : uint32_t(std::min(has.number, 1e9));
    if (v["watchers"].kind == 2) a.watchers = int(std::clamp(v["watchers"].number, 0.0, 1e7));
    if (v["every"].kind == 2) a.every = std::clamp(v["every"].number, 200.0, 30000.0);
    a.snap = v["snap"].kind == 1 && v["snap"].truth;
    a.off = v["off"].kind == 1 && v["off"].truth;
    return a;
}

void Feed::begin(const Start& s, double now)
{
    Feed fresh;
    fresh.interval = interval;
    fresh.give_up_ms = give_up_ms;
    *this = std::move(fresh);
    start = s;
    active = true;
    last_ok = now;
}

void Feed::take(const Session& session)
{
    if (!active || given_up) return;
    // The host plays player 1: its own words are local on the host.
    const std::vector<uint16_t>& p1 = session.host() ? session.local_inputs() : session.remote_inputs();
    const std::vector<uint16_t>& p2 = session.host() ? session.remote_inputs() : session.local_inputs();
    uint64_t n = std::min<uint64_t>({session.confirmed(), p1.size(), p2.size(), max_frames});
    for (uint64_t f = frames_taken(); f < n; ++f) {
        inputs.push_back(p1[f]);
        inputs.push_back(p2[f]);
    }
    auto it = last_hash < 0 ? session.my_hashes().begin() : session.my_hashes().upper_bound(uint32_t(last_hash));
    for (; it != session.my_hashes().end(); ++it) {
        // A hash numbered n may go with n frames. A later one stops the loop without moving
        // last_hash, so the next take finds it again.
        if (it->first > n) break;
        hashes[it->first] = it->second;
        last_hash = it->first;
    }
}

bool Feed::next(double now, Upload& out)
{
    if (!active || given_up || in_flight >= 2) return false;
    // A second upload may overlap a slow one only once the Start is taken and three intervals have
    // passed: 600 ms at a pace of 200.
    if (in_flight == 1 && !(start_taken && now - last_push >= 3 * interval)) return false;
    if (in_flight == 0 && !start_taken) {
        out.start = true;
        out.bytes = encode(start);
        out.last_hash = -1;
    } else {
        double wait = last_failed ? std::min(interval, 2000.0) : interval;
        if (now - last_push < wait) return false;
        Frames f;
        f.match = start.match;
        f.first = std::min(acked, frames_taken());
        // With 10000 frames acknowledged and 15000 taken, this push ends at 14096 and the other
        // 904 wait.
        uint32_t end = uint32_t(std::min<uint64_t>(uint64_t(f.first) + push_frame_limit, frames_taken()));
        f.inputs.assign(inputs.begin() + ptrdiff_t(2 * size_t(f.first)), inputs.begin() + ptrdiff_t(2 * size_t(end)));
        for (const auto& [frame, hash] : hashes) {
            if (frame > end || f.hashes.size() >= max_push_hashes) break;
            f.hashes.push_back({frame, hash});
        }
        f.score = score;
        f.flags = flags;
        out.start = false;
        out.bytes = encode_push(f);
        out.last_hash = f.hashes.empty() ? -1 : int64_t(f.hashes.back().frame);
    }
    in_flight += 1;
    last_push = now;
    return true;
}

void Feed::done(const Upload& up, bool ok, uint32_t lobby_acked, int lobby_watchers, double now)
{
    in_flight = std::max(in_flight - 1, 0);
    last_failed = !ok;
    if (!ok) {
        if (now - last_ok > give_up_ms) given_up = true;
        return;
    }
    last_ok = now;
    watchers = std::max(lobby_watchers, 0);
    if (up.start) {
        start_taken = true;
    } else if (lobby_acked == lobby_lost) {
        start_taken = false;
        acked = 0;
    } else {
        acked = std::max(acked, std::min(lobby_acked, frames_taken()));
        // A hash is forgotten only if this upload reached it and the lobby's frames cover it: with
        // last_hash 600 and acked 540, those up to 540 go.
        int64_t upto = std::min<int64_t>(up.last_hash, acked);
        while (!hashes.empty() && int64_t(hashes.begin()->first) <= upto) hashes.erase(hashes.begin());
    }
}

}  // namespace kxnet::watch
