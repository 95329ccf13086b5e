// The WebSocket's frame reader and writer on their own: messages split at
// every byte, fragments around control frames, each protocol fault, the
// message size bound, and the handshake's accept value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "network/web/websocket.h"

namespace {

using kxnet::http::FrameReader;

// A frame as a server writes it (unmasked unless asked).
std::string frame(uint8_t opcode, const std::string& payload, bool fin = true, uint8_t rsv = 0, bool masked = false)
{
    // The first byte packs the end-of-message bit, the reserved bits and the opcode: a whole text
    // frame gives 0x81, and the same frame with `rsv` 0x40 gives 0xC1.
    std::string f(1, static_cast<char>((fin ? 0x80 : 0) | rsv | opcode));
    const uint64_t n = payload.size();
    const char m = masked ? static_cast<char>(0x80) : 0;
    // The shortest length form that fits is used: up to 125 sits in the second byte itself, 126
    // there announces two length bytes, and 127 announces eight.
    if (n <= 125) {
        f += static_cast<char>(m | n);
    } else if (n <= 0xFFFF) {
        f += static_cast<char>(m | 126);
        // High byte first, each cast keeping only the low eight bits: 300 is 0x012C and goes out
        // as 01 2C.
        f += static_cast<char>(n >> 8);
        f += static_cast<char>(n);
    } else {
        f += static_cast<char>(m | 127);
        for (int i = 7; i >= 0; --i) f += static_cast<char>(n >> (i * 8));
    }
    // The four mask bytes belong between the length and the payload.
    if (masked) f += std::string(4, '\0');
    return f + payload;
}

// Collects what the reader's two callbacks hand over. The bool beside a message is true for binary
// and false for text. Pings are kept in a list of their own, so their order relative to messages
// isn't recorded.
struct Seen {
    std::vector<std::pair<std::string, bool>> messages;
    std::vector<std::string> pings;
};

// Feeds `bytes` to a reader in pieces of `step` bytes.
bool feed(FrameReader& r, const std::string& bytes, size_t step, Seen& seen, std::string& buffer)
{
    // `step` must be above zero or the loop wouldn't end. With empty `bytes` the body never runs:
    // `take` isn't called and `buffer` keeps what the caller put in it.
    for (size_t at = 0; at < bytes.size(); at += step) {
        buffer += bytes.substr(at, step);
        // A true result means the reader has ended the connection and set `error`, so the
        // remaining bytes are not fed. After false, whatever `take` left in `buffer` is the start
        // of the next round.
        if (r.take(
                buffer, [&](std::string&& p, bool b) { seen.messages.emplace_back(std::move(p), b); },
                [&](const std::string& p) { seen.pings.push_back(p); }))
            return true;
    }
    return false;
}

TEST(WsFrames, MessagesArriveWholeHoweverTheBytesAreSplit)
{
    const std::string big(70000, 'z');
    // The third message comes in three fragments, with a ping and then a pong between them. The
    // 300 and 70000 byte payloads bring in the two-byte and eight-byte length forms. The binary
    // payload needs its explicit count because it starts with a NUL.
    const std::string bytes = frame(1, "hello") + frame(2, std::string("\0\1\2", 3)) + frame(1, "ab", false) +
                              frame(9, "p1") + frame(0, "cd", false) + frame(10, "") + frame(0, "ef") +
                              frame(1, std::string(300, 'm')) + frame(2, big);
    // Step 1 makes the reader stop at every place in a frame, headers included; the last step
    // hands over the whole stream at once.
    for (size_t step : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{100}, bytes.size()}) {
        FrameReader r;
        Seen seen;
        std::string buffer;
        EXPECT_FALSE(feed(r, bytes, step, seen, buffer)) << r.error;
        ASSERT_EQ(seen.messages.size(), 5u) << "step " << step;
        EXPECT_EQ(seen.messages[0], std::make_pair(std::string("hello"), false));
        EXPECT_EQ(seen.messages[1], std::make_pair(std::string("\0\1\2", 3), true));
        EXPECT_EQ(seen.messages[2], std::make_pair(std::string("abcdef"), false));
        EXPECT_EQ(seen.messages[3].first, std::string(300, 'm'));
        EXPECT_EQ(seen.messages[4].first.size(), big.size());
        // The pong shows up neither here nor among the messages.
        EXPECT_EQ(seen.pings, std::vector<std::string>{"p1"});
        EXPECT_TRUE(buffer.empty());
    }
}

TEST(WsFrames, IncompleteFrameStaysForTheNextCall)
{
    FrameReader r;
    Seen seen;
    // The second frame is five bytes long, so the three kept are its two header bytes and the
    // first letter of the payload.
    std::string buffer = frame(1, "one") + frame(1, "two").substr(0, 3);
    // With no bytes to add, this leaves `buffer` alone; the `take` below does the reading.
    EXPECT_FALSE(feed(r, "", 1, seen, buffer));
    r.take(buffer, [&](std::string&& p, bool) { seen.messages.emplace_back(std::move(p), false); }, [](const std::string&) {});
    ASSERT_EQ(seen.messages.size(), 1u);
    EXPECT_EQ(buffer, frame(1, "two").substr(0, 3));
}

TEST(WsFrames, ProtocolFaultsEndTheConnection)
{
    // A binary frame's header whose eight length bytes announce 2^63 - 1, with no payload behind
    // it.
    const std::string long_len = std::string("\x82\x7f", 2) + std::string("\x7f\xff\xff\xff\xff\xff\xff\xff", 8);
    // Each row pairs a stream with the exact `error` expected. In the last one the fragments add
    // up to 1048577, one past the limit, though neither exceeds it alone.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {frame(1, "x", true, 0x40), "a reserved bit set"},
        {frame(1, "x", true, 0x20), "a reserved bit set"},
        {frame(1, "x", true, 0x10), "a reserved bit set"},
        {frame(1, "x", true, 0, true), "a frame masked by the server"},
        {frame(3, "x"), "an opcode the protocol doesn't have"},
        {frame(7, "x"), "an opcode the protocol doesn't have"},
        {frame(11, "x"), "an opcode the protocol doesn't have"},
        {frame(15, "x"), "an opcode the protocol doesn't have"},
        {frame(9, "p", false), "a control frame fragmented or too long"},
        {frame(9, std::string(126, 'p')), "a control frame fragmented or too long"},
        {frame(8, "", false), "a control frame fragmented or too long"},
        {frame(8, std::string("\x03\xe8", 2)), "the lobby closed it"},
        {frame(1, "a", false) + frame(1, "b"), "a new message in the middle of one"},
        {frame(0, "a"), "a continuation with no message begun"},
        // Announced lengths are judged before their bytes come.
        {long_len, "a message too long"},
        {frame(2, std::string(1048577, 'b')).substr(0, 10), "a message too long"},
        {frame(1, std::string(600000, 'a'), false) + frame(0, std::string(448577, 'a')), "a message too long"},
    };
    for (const auto& [bytes, why] : cases) {
        FrameReader r;
        Seen seen;
        std::string buffer = bytes;
        // `feed` returns false for empty input, so the `take` after it is what has to report the
        // fault.
        EXPECT_TRUE(feed(r, "", 1, seen, buffer) ||
                    r.take(buffer, [](std::string&&, bool) {}, [](const std::string&) {}))
            << why;
        EXPECT_EQ(r.error, why);
    }
}

TEST(WsFrames, MessageOfExactlyTheLimitIsRead)
{
    // The second stream reaches the limit as 600000 + 448576 = 1048576; the ping between the
    // fragments must not count towards it.
    for (const std::string& bytes :
         {frame(2, std::string(1048576, 'b')),
          frame(1, std::string(600000, 'a'), false) + frame(9, "x") + frame(0, std::string(448576, 'a'))}) {
        FrameReader r;
        Seen seen;
        std::string buffer = bytes;
        EXPECT_FALSE(r.take(
            buffer, [&](std::string&& p, bool b) { seen.messages.emplace_back(std::move(p), b); },
            [](const std::string&) {}))
            << r.error;
        ASSERT_EQ(seen.messages.size(), 1u);
        EXPECT_EQ(seen.messages[0].first.size(), 1048576u);
    }
}

TEST(WsFrames, ClientFramesAreMaskedInEachLengthForm)
{
    const uint8_t mask[4] = {0x12, 0x34, 0x56, 0x78};
    // The sizes sit on both sides of each change of length form.
    for (size_t n : {size_t{0}, size_t{125}, size_t{126}, size_t{65535}, size_t{65536}}) {
        std::string payload(n, '\0');
        for (size_t i = 0; i < n; ++i) payload[i] = static_cast<char>(i * 7);
        const std::string f = kxnet::http::client_frame(2, payload, mask);
        // Header size before the mask: two bytes, plus two or eight when the length has bytes of
        // its own.
        const size_t header = n <= 125 ? 2 : n <= 65535 ? 4 : 10;
        ASSERT_EQ(f.size(), header + 4 + n);
        EXPECT_EQ(static_cast<uint8_t>(f[0]), 0x82);
        EXPECT_EQ(static_cast<uint8_t>(f[1]) & 0x80, 0x80);
        // These seven bits are the length only in the short form. Otherwise it is rebuilt from the
        // bytes after them, high byte first.
        uint64_t len = static_cast<uint8_t>(f[1]) & 0x7F;
        if (header > 2) {
            len = 0;
            for (size_t i = 2; i < header; ++i) len = len << 8 | static_cast<uint8_t>(f[i]);
        }
        EXPECT_EQ(len, n);
        // XOR with the same mask byte undoes the masking, the mask repeating every four payload
        // bytes.
        for (size_t i = 0; i < n; ++i)
            ASSERT_EQ(static_cast<uint8_t>(f[header + 4 + i] ^ mask[i % 4]), static_cast<uint8_t>(payload[i]));
    }
}

TEST(WsFrames, AcceptValueOfTheHandshake)
{
    // The worked example of RFC 6455 section 1.3.
    EXPECT_EQ(kxnet::http::accept_for_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    const uint8_t bytes[] = {'f', 'o', 'o', 'b', 'a', 'r'};
    // Six, five and four bytes cover the three endings of base64: no padding, one `=` and two.
    EXPECT_EQ(kxnet::http::base64(bytes, 6), "Zm9vYmFy");
    EXPECT_EQ(kxnet::http::base64(bytes, 5), "Zm9vYmE=");
    EXPECT_EQ(kxnet::http::base64(bytes, 4), "Zm9vYg==");
}

}  // namespace
