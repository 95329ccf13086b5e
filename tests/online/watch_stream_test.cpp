// The live stream's frame cutter: frames split over pieces and several in one
// piece come out whole and in order, and the bounds end the transfer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "online/online.h"
#include "online/watch_stream.h"

using online_detail::split_stream_frames;

namespace {

// Puts a four-byte length, lowest byte first, ahead of the body: 1000 is 0x3E8, so its header is
// E8 03 00 00.
std::string framed(const std::string& body)
{
    std::string out;
    for (int i = 0; i < 4; ++i) out += char(uint32_t(body.size()) >> (8 * i));
    return out + body;
}

// Empties the stream's queue through take_frames, which also brings its byte count back to 0, so
// check the count before calling this.
std::vector<std::string> taken(Online::Stream& s)
{
    std::vector<std::vector<uint8_t>> frames;
    kxnet::watch::take_frames(s, frames);
    std::vector<std::string> out;
    for (auto& f : frames) out.emplace_back(f.begin(), f.end());
    return out;
}

}  // namespace

TEST(WatchStream, FramesAreReassembledFromAnyCut)
{
    // 1022 bytes in all: four headers of 4 and bodies of 5, 0, 1000 and 1. The empty frame is
    // accepted but never queued.
    const std::string body = framed("first") + framed("") + framed(std::string(1000, 'x')) + framed("3");
    // Pieces of 1 and 3 cut inside the first header, 4 ends just after it, and the last size gives
    // everything at once.
    for (size_t piece : {size_t(1), size_t(3), size_t(4), size_t(7), body.size()}) {
        Online::Stream s;
        std::string pending;
        for (size_t at = 0; at < body.size(); at += piece)
            ASSERT_TRUE(split_stream_frames(s, pending, body.data() + at, std::min(piece, body.size() - at)));
        EXPECT_TRUE(pending.empty());
        // Bodies alone are counted, not headers: 5 + 1000 + 1.
        EXPECT_EQ(s.bytes.load(), 1006u);
        EXPECT_EQ(taken(s), (std::vector<std::string>{"first", std::string(1000, 'x'), "3"})) << "pieces of " << piece;
        EXPECT_EQ(s.bytes.load(), 0u);
    }
}

TEST(WatchStream, BoundsAndStopEndTheTransfer)
{
    {
        Online::Stream s;
        std::string pending;
        // The explicit length keeps the zero bytes, at which a plain literal would end.
        const std::string huge = std::string("\x01\x00\x80\x00", 4);  // 8 MiB + 1
        EXPECT_FALSE(split_stream_frames(s, pending, huge.data(), huge.size()));
        const std::string most = std::string("\x00\x00\x80\x00", 4);  // exactly 8 MiB: waits for its bytes
        std::string p2;
        EXPECT_TRUE(split_stream_frames(s, p2, most.data(), most.size()));
    }
    {
        Online::Stream s;
        std::string pending;
        const std::string one = framed("r");
        // Runs 4097 times: a frame is still accepted with 4096 waiting, and refused once 4097 are.
        for (int i = 0; i <= 4096; ++i) ASSERT_TRUE(split_stream_frames(s, pending, one.data(), one.size())) << i;
        EXPECT_FALSE(split_stream_frames(s, pending, one.data(), one.size())) << "more than 4096 waiting";
        EXPECT_EQ(taken(s).size(), 4097u);
        EXPECT_TRUE(split_stream_frames(s, pending, one.data(), one.size())) << "taken: room again";
    }
    {
        // Large frames stop at the byte bound long before 4096 of them.
        Online::Stream s;
        std::string pending;
        const std::string big = framed(std::string(8 << 20, 'b'));
        int queued = 0;
        while (split_stream_frames(s, pending, big.data(), big.size())) ++queued;
        // Eight bodies of 8 MiB make 64 MiB; the ninth is refused.
        EXPECT_EQ(queued, 8);
        EXPECT_LE(s.bytes.load(), kxnet::watch::max_stream_bytes);
    }
    {
        Online::Stream s;
        std::string pending;
        // Set before any bytes arrive, so even a whole, small frame is refused and not queued.
        s.stop.store(true);
        const std::string one = framed("r");
        EXPECT_FALSE(split_stream_frames(s, pending, one.data(), one.size()));
        EXPECT_TRUE(taken(s).empty());
    }
}
