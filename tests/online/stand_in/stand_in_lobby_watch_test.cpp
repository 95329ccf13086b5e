// The stand-in lobby's spectating side against the program's own HTTP and
// WebSocket clients: a host's "KXW1" uploads over HTTP and the feed socket,
// snapshot parts, and what viewers read back (seen, the Start, Replies over
// HTTP, the viewer socket and the live stream). Messages are built here from
// the wire layout: little-endian, a 14-byte header "KXW1", kind, version 1,
// match id.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "network/web/http.h"
#include "network/web/json.h"
#include "network/web/websocket.h"
#include "online/stand_in/stand_in_lobby.h"

namespace {

using namespace std::chrono_literals;
using kxnet::json::Value;
using Inputs = std::vector<std::pair<uint16_t, uint16_t>>;
using Hashes = std::vector<std::pair<uint32_t, uint64_t>>;

void put(std::string& out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) out += char(v >> (8 * i));
}

uint64_t get(const std::string& in, size_t at, int bytes)
{
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint64_t(uint8_t(in[at + i])) << (8 * i);
    return v;
}

std::string header(uint8_t kind, uint64_t match)
{
    std::string out = "KXW1";
    put(out, kind, 1);
    put(out, 1, 1);
    put(out, match, 8);
    return out;
}

std::string start_message(uint64_t match, const std::string& meta, const std::string& blob)
{
    std::string out = header(1, match);
    put(out, meta.size(), 2);
    out += meta;
    put(out, blob.size(), 4);
    return out + blob;
}

std::string frames_message(uint64_t match, uint32_t first, const Inputs& inputs, const Hashes& hashes,
                           uint8_t flags = 0)
{
    std::string out = header(2, match);
    put(out, first, 4);
    put(out, inputs.size(), 4);
    for (auto [p1, p2] : inputs) {
        put(out, p1, 2);
        put(out, p2, 2);
    }
    put(out, hashes.size(), 2);
    for (auto [f, h] : hashes) {
        put(out, f, 4);
        put(out, h, 8);
    }
    out += std::string("\x01\x02\x00\x03", 4);  // score bytes
    put(out, flags, 1);
    return out;
}

// A Reply read by its layout: header | state | total | watchers | score(4) |
// flags | 0xFFFFFFFF | first | n | inputs | m | hashes.
struct Reply {
    uint64_t match = 0;
    int state = 0;
    uint32_t total = 0;
    uint32_t first = 0;
    Inputs inputs;
    Hashes hashes;
    std::string score;
};

bool read_reply(const std::string& in, Reply& r)
{
    if (in.size() < 14 + 1 + 8 + 4 + 1 + 4 + 8 + 2 || in.compare(0, 4, "KXW1") != 0 || in[4] != 4) return false;
    r.match = get(in, 6, 8);
    r.state = uint8_t(in[14]);
    r.total = uint32_t(get(in, 15, 4));
    r.score = in.substr(23, 4);
    if (get(in, 28, 4) != 0xFFFFFFFFu) return false;
    r.first = uint32_t(get(in, 32, 4));
    const uint32_t n = uint32_t(get(in, 36, 4));
    size_t at = 40;
    if (in.size() < at + 4 * n + 2) return false;
    for (uint32_t i = 0; i < n; ++i, at += 4) r.inputs.emplace_back(get(in, at, 2), get(in, at + 2, 2));
    const uint32_t m = uint32_t(get(in, at, 2));
    at += 2;
    if (in.size() != at + 12 * m) return false;
    for (uint32_t i = 0; i < m; ++i, at += 12) r.hashes.emplace_back(get(in, at, 4), get(in, at + 4, 8));
    return true;
}

Inputs inputs_from(uint16_t first, int n)
{
    Inputs out;
    for (int i = 0; i < n; ++i) out.emplace_back(uint16_t(first + i), uint16_t(0x8000 | (first + i)));
    return out;
}

constexpr uint64_t match_id = 0x0123456789abcdefull;
const std::string match_hex = "0123456789abcdef";
const std::string meta = "{\"game\":\"kx3\",\"terms\":\"v0.1.7-online-preview\",\"content\":\"00\",\"build\":\"b\","
                         "\"p1\":\"Ann\",\"p2\":\"Bob\",\"c1\":\"DE\",\"c2\":\"SE\"}";

struct Answer {
    int32_t status = 0;
    Value v;
    std::string body;
};

class StandInLobbyWatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(lobby.up()) << "the stand-in lobby did not start";
        // A hosted room gives the watch code and its key.
        const Answer room = post("/v1/host",
                                 "{\"game\":\"kx3\",\"version\":\"v0.1.7-online-preview\",\"content\":"
                                 "\"0123456789abcdef\",\"name\":\"Ann\",\"cands\":[],\"relay\":\"\",\"watchable\":true}");
        ASSERT_EQ(room.status, 200);
        w = room.v["wid"].text;
        k = room.v["wkey"].text;
        up = "?w=" + w + "&k=" + k;
    }
    Answer post(const std::string& path, const std::string& body) const
    {
        const kxnet::http::Reply r = kxnet::http::request("POST", lobby.base_url() + path, body, 10000, 65536);
        Answer a{r.status, {}, r.body};
        kxnet::json::parse(r.body, a.v);
        return a;
    }
    Answer get_url(const std::string& path, uint64_t limit = 65536) const
    {
        const kxnet::http::Reply r = kxnet::http::request("GET", lobby.base_url() + path, "", 10000, limit);
        Answer a{r.status, {}, r.body};
        kxnet::json::parse(r.body, a.v);
        return a;
    }
    std::string viewer(const std::string& path, const std::string& rest = "") const
    {
        return path + "?w=" + w + "&m=" + match_hex + rest;
    }

    kxtest::StandInLobby lobby;
    std::string w, k, up;
};

TEST_F(StandInLobbyWatch, UploadsAreHeldAndReadBackAsReplies)
{
    const std::string start = start_message(match_id, meta, std::string(1000, '\x5a'));
    // Only the key the room gave holds the code.
    EXPECT_EQ(post("/v1/watch/start?w=" + w + "&k=" + std::string(32, '0'), start).status, 403);
    const Answer started = post("/v1/watch/start" + up, start);
    ASSERT_EQ(started.status, 200) << started.body;
    EXPECT_TRUE(started.v["ok"].truth);
    EXPECT_EQ(started.v["has"].number, 0);
    EXPECT_GE(started.v["every"].number, 200);

    // Frames 0..9, then 5..14 overlapping: the lobby holds 15; a push of
    // another match is answered "lost" (has < 0).
    EXPECT_EQ(post("/v1/watch/push" + up, frames_message(match_id, 0, inputs_from(0, 10), {{4, 0x1111}}))
                  .v["has"].number, 10);
    EXPECT_EQ(post("/v1/watch/push" + up, frames_message(match_id, 5, inputs_from(5, 10), {{12, 0x2222}}))
                  .v["has"].number, 15);
    EXPECT_LT(post("/v1/watch/push" + up, frames_message(match_id + 1, 15, inputs_from(15, 1), {})).v["has"].number, 0);
    // A push past the frames held leaves a gap the lobby does not take.
    EXPECT_EQ(post("/v1/watch/push" + up, frames_message(match_id, 20, inputs_from(20, 2), {})).v["has"].number, 15);

    // The viewer learns the match, gets the Start as uploaded, then Replies.
    const Answer seen = post("/v1/watch/seen?w=" + w + "&s=00000000000000aa", "");
    ASSERT_EQ(seen.status, 200);
    EXPECT_EQ(seen.v["match"].text, match_hex);
    EXPECT_EQ(get_url(viewer("/v1/watch/start"), 4202496).body, start);
    Reply r;
    ASSERT_TRUE(read_reply(get_url(viewer("/v1/watch/frames", "&from=3")).body, r));
    EXPECT_EQ(r.match, match_id);
    EXPECT_EQ(r.state, 1);
    EXPECT_EQ(r.total, 15u);
    EXPECT_EQ(r.first, 3u);
    EXPECT_EQ(r.inputs, inputs_from(3, 12));
    EXPECT_EQ(r.hashes, (Hashes{{4, 0x1111}, {12, 0x2222}}));
    EXPECT_EQ(r.score, std::string("\x01\x02\x00\x03", 4));
    EXPECT_EQ(get_url("/v1/watch/count?w=" + w).v["watchers"].number, 1);

    // The last push marks the match over.
    post("/v1/watch/push" + up, frames_message(match_id, 15, inputs_from(15, 1), {}, 1));
    Reply over;
    ASSERT_TRUE(read_reply(get_url(viewer("/v1/watch/frames", "&from=16")).body, over));
    EXPECT_EQ(over.state, 2);
    EXPECT_TRUE(over.inputs.empty());
    // A "from" that is no number reads as nothing held.
    Reply all;
    ASSERT_TRUE(read_reply(get_url(viewer("/v1/watch/frames", "&from=x1")).body, all));
    EXPECT_EQ(all.first, 0u);
    EXPECT_EQ(all.inputs.size(), 16u);
    // Another match id is no match.
    EXPECT_EQ(get_url("/v1/watch/frames?w=" + w + "&m=0000000000000001&from=0").v["error"].text, "no_match");
}

// A watch code belongs to the room that was given it: a key of the right
// length claims no other code, and nothing is kept for it.
TEST_F(StandInLobbyWatch, AKeyClaimsNoCodeWithoutItsRoom)
{
    const std::string start = start_message(match_id, meta, "blob");
    const std::string other = w == "ZZZ234" ? "YYY234" : "ZZZ234";
    const Answer claimed = post("/v1/watch/start?w=" + other + "&k=" + std::string(32, 'a'), start);
    EXPECT_EQ(claimed.status, 403) << claimed.body;
    EXPECT_EQ(claimed.v["error"].text, "bad");
    const Answer seen = post("/v1/watch/seen?w=" + other + "&s=00000000000000aa", "");
    EXPECT_EQ(seen.status, 404) << "nothing is kept for a code no room owns: " << seen.body;
    EXPECT_EQ(post("/v1/watch/start" + up, start).status, 200);
}

// Viewers of one code are bounded: past the most at once a new one is
// refused with an error body, while those already counted go on; one not
// seen for 30 s no longer takes a place.
TEST_F(StandInLobbyWatch, ViewersOfACodeAreBounded)
{
    ASSERT_EQ(post("/v1/watch/start" + up, start_message(match_id, meta, "blob")).status, 200);
    ASSERT_TRUE(lobby.set_clock(0));
    const auto viewer_id = [](int i) {
        char id[17];
        std::snprintf(id, sizeof id, "%016x", i);
        return std::string(id);
    };
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(post("/v1/watch/seen?w=" + w + "&s=" + viewer_id(i), "").status, 200) << i;
    const Answer full = post("/v1/watch/seen?w=" + w + "&s=" + viewer_id(256), "");
    EXPECT_EQ(full.status, 400);
    EXPECT_EQ(full.v["error"].text, "too_many_viewers");
    EXPECT_EQ(post("/v1/watch/seen?w=" + w + "&s=" + viewer_id(7), "").status, 200) << "a viewer counted goes on";
    EXPECT_EQ(get_url("/v1/watch/count?w=" + w).v["watchers"].number, 256);
    // An id that is empty or longer than 64 characters is no viewer.
    for (const std::string& id : {std::string(), std::string(65, 'a')}) {
        const Answer a = post("/v1/watch/seen?w=" + w + "&s=" + id, "");
        EXPECT_EQ(a.status, 400) << id.size();
        EXPECT_EQ(a.v["error"].text, "bad_request") << id.size();
    }
    ASSERT_TRUE(lobby.advance_clock(30001));
    EXPECT_EQ(post("/v1/watch/seen?w=" + w + "&s=" + viewer_id(256), "").status, 200);
    EXPECT_EQ(lobby.watch("{\"w\":\"" + w + "\"}")["viewers"].items.size(), 1u);
}

TEST_F(StandInLobbyWatch, MalformedUploadsAreRefused)
{
    const std::string good = start_message(match_id, meta, "blob");
    struct Case {
        const char* what;
        std::string body;
    };
    std::string bad_magic = good;
    bad_magic[0] = 'X';
    std::string bad_version = good;
    bad_version[5] = 2;
    const Case cases[] = {
        {"empty", ""},
        {"cut off", good.substr(0, good.size() - 1)},
        {"not KXW1", bad_magic},
        {"version 2", bad_version},
        {"match id 0", start_message(0, meta, "")},
        {"meta without a game", start_message(match_id, "{\"terms\":\"x\"}", "")},
        {"meta not JSON", start_message(match_id, "game", "")},
        {"a push cut off", frames_message(match_id, 0, inputs_from(0, 1), {}).substr(0, 20)},
    };
    for (const Case& c : cases) {
        const Answer a = post("/v1/watch/start" + up, c.body);
        EXPECT_EQ(a.status, 400) << c.what;
        EXPECT_EQ(a.v["error"].text, "bad") << c.what;
    }
    EXPECT_EQ(lobby.watch("{\"w\":\"" + w + "\"}")["match"].text, "");
}

TEST_F(StandInLobbyWatch, FeedSocketAnswersEachUploadAndCarriesTheTestsWords)
{
    kxnet::http::Socket feed(lobby.ws_url("/v1/watch/feed" + up));
    kxnet::http::Socket::Message m;
    auto next = [&](std::string& text) {
        for (int i = 0; i < 500; ++i) {
            if (feed.take(m)) {
                text = m.text;
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    };
    std::string text;
    Value v;
    feed.send(start_message(match_id, meta, ""), true);
    ASSERT_TRUE(next(text));
    ASSERT_TRUE(kxnet::json::parse(text, v)) << text;
    EXPECT_TRUE(v["ok"].truth);
    EXPECT_EQ(v["has"].number, 0);
    feed.send(frames_message(match_id, 0, inputs_from(0, 3), {}), true);
    ASSERT_TRUE(next(text));
    ASSERT_TRUE(kxnet::json::parse(text, v));
    EXPECT_EQ(v["has"].number, 3);

    // The lobby's words: a wake, then a snapshot wanted and a new interval in
    // the next answer.
    EXPECT_EQ(lobby.watch("{\"w\":\"" + w + "\",\"send\":\"{\\\"wake\\\":true,\\\"every\\\":250}\"}")["feeds"].number, 1);
    ASSERT_TRUE(next(text));
    EXPECT_EQ(text, "{\"wake\":true,\"every\":250}");
    lobby.watch("{\"w\":\"" + w + "\",\"snap\":true,\"every\":250}");
    feed.send(frames_message(match_id, 3, inputs_from(3, 1), {}), true);
    ASSERT_TRUE(next(text));
    ASSERT_TRUE(kxnet::json::parse(text, v));
    EXPECT_TRUE(v["snap"].truth);
    EXPECT_EQ(v["every"].number, 250);
    EXPECT_EQ(lobby.watch("{\"w\":\"" + w + "\"}")["frames"].number, 4);
    // Turned off: the viewers are told, the host's answers say so.
    lobby.watch("{\"w\":\"" + w + "\",\"off\":true}");
    feed.send(frames_message(match_id, 4, inputs_from(4, 1), {}), true);
    ASSERT_TRUE(next(text));
    ASSERT_TRUE(kxnet::json::parse(text, v));
    EXPECT_TRUE(v["off"].truth);
    const Answer seen = post("/v1/watch/seen?w=" + w + "&s=00000000000000bb", "");
    EXPECT_EQ(seen.status, 503);
    EXPECT_EQ(seen.v["error"].text, "off");
}

TEST_F(StandInLobbyWatch, SnapshotPartsMakeOneSnapshotForViewers)
{
    ASSERT_TRUE(post("/v1/watch/start" + up, start_message(match_id, meta, "")).v["ok"].truth);
    // A viewer asking before any snapshot: pending, and the host is asked.
    const Answer none = get_url(viewer("/v1/watch/snap"));
    EXPECT_TRUE(none.v["pending"].truth);
    EXPECT_TRUE(post("/v1/watch/push" + up, frames_message(match_id, 0, inputs_from(0, 1), {})).v["snap"].truth);

    const std::string parts[] = {std::string(32768, 'a'), std::string(32768, 'b'), "tail"};
    const std::string q = up + "&m=" + match_hex + "&f=600&n=3&i=";
    // Parts may come in any order; the snapshot exists once all are in.
    EXPECT_EQ(post("/v1/watch/snap" + q + "2", parts[2]).status, 200);
    EXPECT_EQ(post("/v1/watch/snap" + q + "0", parts[0]).status, 200);
    EXPECT_TRUE(get_url(viewer("/v1/watch/snap")).v["pending"].truth);
    EXPECT_EQ(post("/v1/watch/snap" + q + "1", parts[1]).status, 200);
    const Answer offered = get_url(viewer("/v1/watch/snap"));
    EXPECT_EQ(offered.v["frame"].number, 600);
    EXPECT_FALSE(offered.v["pending"].truth);
    EXPECT_EQ(get_url(viewer("/v1/watch/snap", "&f=600"), 16781312).body, parts[0] + parts[1] + parts[2]);
    EXPECT_EQ(get_url(viewer("/v1/watch/snap", "&f=601")).status, 404);
    // A part out of its count, or for another match, is refused.
    EXPECT_EQ(post("/v1/watch/snap" + up + "&m=" + match_hex + "&f=700&n=2&i=2", "x").status, 404);
    EXPECT_EQ(post("/v1/watch/snap" + up + "&m=0000000000000001&f=700&n=1&i=0", "x").status, 404);
}

TEST_F(StandInLobbyWatch, ViewerSocketAndLiveStreamFollowTheMatch)
{
    ASSERT_TRUE(post("/v1/watch/start" + up, start_message(match_id, meta, "")).v["ok"].truth);
    post("/v1/watch/push" + up, frames_message(match_id, 0, inputs_from(0, 4), {}));

    kxnet::http::Socket ws(lobby.ws_url(viewer("/v1/watch/ws", "&from=1&s=00000000000000cc")));
    std::vector<Reply> got;
    std::string hello;
    auto drain = [&](size_t want) {
        kxnet::http::Socket::Message m;
        for (int i = 0; i < 500 && got.size() < want; ++i) {
            while (ws.take(m)) {
                Reply r;
                if (m.binary && read_reply(m.text, r)) got.push_back(r);
                if (!m.binary) hello = m.text;
            }
            std::this_thread::sleep_for(10ms);
        }
    };
    drain(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, 1u);
    EXPECT_EQ(got[0].inputs, inputs_from(1, 3));
    Value v;
    ASSERT_TRUE(kxnet::json::parse(hello, v)) << hello;
    EXPECT_EQ(v["match"].text, match_hex);
    // New frames arrive as they come; the last push ends with state 2.
    post("/v1/watch/push" + up, frames_message(match_id, 4, inputs_from(4, 2), {}, 1));
    drain(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].first, 4u);
    EXPECT_EQ(got[1].inputs, inputs_from(4, 2));
    EXPECT_EQ(got[1].state, 2);

    // The live stream: u32 length, then a Reply, until the match is over.
    std::string stream;
    const kxnet::http::Reply r = kxnet::http::stream(
        lobby.base_url() + viewer("/v1/watch/live", "&from=2&s=00000000000000dd"),
        [&](const char* p, size_t n) {
            stream.append(p, n);
            return true;
        },
        8000, 15000);
    EXPECT_EQ(r.status, 200);
    ASSERT_GE(stream.size(), 4u);
    const uint32_t len = uint32_t(get(stream, 0, 4));
    ASSERT_EQ(stream.size(), 4 + len);
    Reply live;
    ASSERT_TRUE(read_reply(stream.substr(4), live));
    EXPECT_EQ(live.first, 2u);
    EXPECT_EQ(live.inputs, inputs_from(2, 4));
    EXPECT_EQ(live.state, 2);
    // Unknown codes have nothing to watch.
    EXPECT_EQ(post("/v1/watch/seen?w=ZZZZZZ&s=00000000000000ee", "").status, 404);
}

}  // namespace
