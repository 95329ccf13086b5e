// A toy-game match over a simulated wire whose host sends it to watchers with
// the feed and the snapshot machine in the play controller's order, and a
// watcher that asks for it as the controller does and replays it. Where the
// uploads go and where the watcher's answers come from is the test's choice:
// by default the test's own stand-in of the lobby's records.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "network/links/clock.h"
#include "network/links/sim_wire.h"
#include "network/match.h"
#include "online/watch/feed.h"
#include "online/watch/snapper.h"
#include "online/watch/spectator.h"
#include "watch_toy.h"

namespace watchtest {

using namespace kxnet::watch;


inline uint16_t word(uint32_t f, int side)
{
    uint32_t v = (f * 2654435761u) ^ (uint32_t(side) * 0x9E37u);
    return uint16_t(v >> 13) & 0x0FFF;
}

struct WatchedMatch {
    kxnet::SimWire wire{{30, 5, 0}, {30, 5, 0}, 3};
    kxnet::ManualClock clock;
    SnapToy host_game{4096, 0x1111}, guest_game{4096, 0x2222};
    std::unique_ptr<kxnet::Session> host, guest;
    Feed feed;
    Snapper snapper;
    Lobby lobby;
    uint32_t played = 0;
    std::map<uint32_t, std::vector<uint8_t>> snap_parts;
    uint32_t snap_count = 0;
    // Where uploads go instead of `lobby`: the answer's acknowledged frames.
    std::function<bool(const Feed::Upload&, uint32_t&)> deliver;
    std::function<bool(const Snapper::Part&)> deliver_part;

    double now() const { return wire.now_ms; }
    void advance(double ms)
    {
        wire.now_ms += ms;
        clock.set_ms(wire.now_ms);
        host->poll(now());
        guest->poll(now());
    }
    void connect()
    {
        host = std::make_unique<kxnet::Session>(wire.a(), host_game, nettest::identity("HOST"),
                                                nettest::online_config(), true, nettest::pattern_blob(3000), clock);
        guest = std::make_unique<kxnet::Session>(wire.b(), guest_game, nettest::identity("GUEST"),
                                                 nettest::online_config(), false, std::vector<uint8_t>{}, clock);
        for (int i = 0; i < 3000 && !(host->state() == 1 && guest->state() == 1); ++i) advance(10);
        ASSERT_EQ(host->state(), 1);
        ASSERT_EQ(guest->state(), 1);
        Start st;
        st.match = new_match_id();
        st.meta = {"kx3", "std", "1234567890abcdef", "1.4.0", "HOST", "GUEST", "", "", true};
        st.blob = host->blob();
        feed.begin(st, now());
    }
    // One emulated frame on both machines, in the play controller's order.
    void frame()
    {
        advance(1000.0 / 57.52416);
        snapper.before_step(*host);
        bool ran = host->step(word(played, 0));
        guest->step(word(played, 1));
        if (ran) {
            feed.take(*host);
            snapper.step(*host, host_game, feed.start.match, now());
        }
        played = host->frame();
        upload();
    }
    // The sending side: every upload due goes to the lobby and is answered at once.
    void upload()
    {
        Feed::Upload up;
        // The last push (interval 0) is due at every call: one pass at most.
        for (int i = 0; i < 2 && feed.next(now(), up); ++i) {
            uint32_t acked = 0;
            bool ok = deliver ? deliver(up, acked) : lobby.take(up.bytes, acked);
            feed.done(up, ok, acked, 1, now());
        }
        Snapper::Part part;
        while (snapper.next(now(), part)) {
            snap_parts[part.index] = part.bytes;
            snap_count = part.count;
            snapper.done(part, deliver_part ? deliver_part(part) : true, 5, now());
        }
    }
    void play(uint32_t frames)
    {
        for (int i = 0; i < 4 * int(frames) + 1000 && played < frames; ++i) frame();
        ASSERT_GE(played, frames) << "the match stalled";
    }
    // The state after each frame the feed took, from a fresh game run on the
    // feed's confirmed inputs. The host's own digests are not the reference:
    // its last frames may have run on a predicted input that no later step
    // rolled back, because the host stopped stepping once the match ended.
    // Every frame the host did last run on the confirmed pair must agree.
    std::vector<uint64_t> confirmed_digests()
    {
        SnapToy ref{host_game.mem.size(), 0x4444};
        EXPECT_TRUE(ref.begin(feed.start.blob));
        const uint32_t n = feed.frames_taken();
        for (uint32_t f = 0; f < n; ++f) {
            const uint16_t in[2] = {feed.inputs[2 * f], feed.inputs[2 * f + 1]};
            ref.advance(in, false);
            const bool same = f < host_game.inputs.size() && host_game.inputs[f][0] == in[0] && host_game.inputs[f][1] == in[1];
            if (same) {
                EXPECT_EQ(ref.digests[f], host_game.digests[f]) << "frame " << f;
            }
        }
        return ref.digests;
    }
    // The host plays out its last confirmed frames and sends its last push.
    void finish()
    {
        for (int i = 0; i < 50; ++i) advance(10);
        feed.take(*host);
        feed.flags |= last_push_flag;
        feed.interval = 0;
        upload();
    }
};

// A watcher asking the lobby as the controller does, ticking once per frame.
struct Watcher {
    SnapToy game{4096, 0x3333};
    Spectator sp{&game};
    double t = 0;
    // Where the answers come from instead of a Lobby record.
    std::function<bool(Start&)> get_start;
    std::function<std::vector<uint8_t>(uint32_t from)> get_frames;
    void ask(const Lobby& lobby)
    {
        std::string w = sp.want(t);
        if (w.empty()) return;
        sp.asked_at = t;
        sp.asking = true;
        sp.held_at_ask = sp.held();
        sp.got_reply = false;
        if (w == "start") {
            Start st = lobby.start;
            if (!get_start || get_start(st)) sp.start(st);
        } else {
            Reply r;
            if (decode_reply(get_frames ? get_frames(sp.held()) : lobby.reply(sp.held()), r)) sp.reply(r, t);
        }
        sp.answered(t);
    }
    void watch(const Lobby& lobby, int frames)
    {
        for (int i = 0; i < frames && sp.state != Spectator::ended && sp.state != Spectator::failed; ++i) {
            t += sp.frame_ms;
            sp.now = t;
            ask(lobby);
            sp.tick(nullptr, 1000);
        }
    }
};


}  // namespace watchtest
