// A toy match hosted through the stand-in lobby: its watch code and key come
// from a room at the lobby, and the host's Start, frames and snapshot parts go
// up over HTTP as the play controller sends them, one request at a time. The
// viewer's toy game replays such matches one after another.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "network/web/http.h"
#include "network/web/json.h"
#include "online/stand_in/stand_in_lobby.h"
#include "watch_match.h"

namespace watchtest {

// The viewer's game. A match's start puts it back to a fresh state, as the
// board's start blob does, so that a next match replays from the same state
// the players began from; `slow_us` makes each frame cost real time.
class ViewerToy : public SnapToy {
public:
    using SnapToy::SnapToy;
    int slow_us = 0;
    std::function<void(bool replay)> on_advance;  // before each frame runs
    bool begin(const std::vector<uint8_t>& b) override
    {
        std::fill(mem.begin() + 8, mem.end(), 0);
        digests.clear();
        inputs.clear();
        replayed.clear();
        return SnapToy::begin(b);
    }
    void advance(const uint16_t in[2], bool replay) override
    {
        if (slow_us) std::this_thread::sleep_for(std::chrono::microseconds(slow_us));
        if (on_advance) on_advance(replay);
        SnapToy::advance(in, replay);
    }
};

struct LobbyUploads {
    const kxtest::StandInLobby& lobby;
    std::string w, k;  // the watch code and key the uploads go under
    std::string log;   // every upload the lobby did not take

    explicit LobbyUploads(const kxtest::StandInLobby& lobby) : lobby(lobby) {}

    // A room of the lobby's first kind, hosted by `name`: a fresh watch code
    // under which no match has run yet.
    void new_room(const std::string& name = "HOST")
    {
        kxnet::http::Reply r = kxnet::http::request(
            "POST", lobby.base_url() + "/v1/host",
            R"({"game":"kx3","version":"1.4.0","content":"1234567890abcdef","name":")" + name +
                R"(","cands":[],"relay":"","watchable":true})",
            10000, 65536);
        kxnet::json::Value v;
        ASSERT_TRUE(kxnet::json::parse(r.body, v)) << r.status << " " << r.body;
        w = v["wid"].text;
        k = v["wkey"].text;
        ASSERT_EQ(w.size(), 6u);
        ASSERT_EQ(k.size(), 32u);
    }

    // Points the match's uploads and snapshot parts at the lobby under w and k.
    void host(WatchedMatch& m)
    {
        m.deliver = [this, &m](const Feed::Upload& up, uint32_t& acked) {
            const std::string path = up.start ? "/v1/watch/start" : "/v1/watch/push";
            kxnet::http::Reply a = kxnet::http::request("POST", lobby.base_url() + path + "?w=" + w + "&k=" + k,
                                                        std::string(up.bytes.begin(), up.bytes.end()), 3000, 4096);
            FeedAnswer ans = read_feed_answer(a.status, a.body, up.start);
            if (a.status == 200) m.snapper.heard(1, m.now());
            if (ans.good) {
                acked = up.start ? 0 : ans.has;
                m.feed.interval = ans.every;
                if (ans.snap) m.snapper.want(m.now());
            } else {
                log += "upload not taken: " + std::to_string(a.status) + " " + a.body + "\n";
            }
            return ans.good;
        };
        m.deliver_part = [this](const Snapper::Part& p) {
            kxnet::http::Reply a = kxnet::http::request(
                "POST",
                lobby.base_url() + "/v1/watch/snap?w=" + w + "&k=" + k + "&m=" + hex(p.match) +
                    "&f=" + std::to_string(p.frame) + "&i=" + std::to_string(p.index) + "&n=" + std::to_string(p.count),
                std::string(p.bytes.begin(), p.bytes.end()), 20000, 4096);
            return a.status == 200;
        };
    }
};

}  // namespace watchtest
