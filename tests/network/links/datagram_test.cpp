// The datagram writers and readers, the text cleaning and the state hash.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "network/links/datagram.h"
#include "network/session/hash.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The expected bytes are spelled out by hand, so a writer and a reader that agreed on the wrong
// byte order would still fail here.
TEST(Datagram, WritersAreLittleEndianAndStr8IsCutAt255)
{
    Bytes b;
    kxnet::put_u8(b, 0xAB);
    kxnet::put_u16(b, 0x1234);
    kxnet::put_u32(b, 0xDEADBEEF);
    kxnet::put_u64(b, 0x0102030405060708ull);
    EXPECT_EQ(b, (Bytes{0xAB, 0x34, 0x12, 0xEF, 0xBE, 0xAD, 0xDE, 8, 7, 6, 5, 4, 3, 2, 1}));

    // The length goes in one byte and can count no further than 255, so a 300-character text is
    // cut to 255 characters and takes 256 bytes with its length.
    Bytes s;
    kxnet::put_str8(s, std::string(300, 'x'));
    ASSERT_EQ(s.size(), 256u);
    EXPECT_EQ(s[0], 255);

    // A header is 13 bytes: the four-byte mark, the type (8 for inputs) and the id, low byte
    // first. The packet sizes checked further down build on this.
    Bytes h = kxnet::start_packet(kxnet::Msg::inputs, 0x1122334455667788ull);
    EXPECT_EQ(h, (Bytes{'K', 'X', 'N', 'P', 8, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
}

// Each row: bytes, then a read sequence; the values read and whether the
// reader is still ok after each.
TEST(Datagram, ReaderFailsOnShortFieldsAndStaysFailed)
{
    struct Row {
        const char* what;
        Bytes bytes;
        // A plain function pointer is enough because the lambdas below capture nothing; each
        // widens its result so that one column holds every width.
        uint64_t (*read)(kxnet::Reader&);
        uint64_t value;
        bool ok;
        // Where the reader stands afterwards. A short read uses up what was left but gives 0, not
        // a partial value: three bytes read as u32 leave pos at 3.
        size_t pos;
    };
    auto u8 = [](kxnet::Reader& r) -> uint64_t { return kxnet::get_u8(r); };
    auto u16 = [](kxnet::Reader& r) -> uint64_t { return kxnet::get_u16(r); };
    auto u32 = [](kxnet::Reader& r) -> uint64_t { return kxnet::get_u32(r); };
    auto u64 = [](kxnet::Reader& r) -> uint64_t { return kxnet::get_u64(r); };
    const Row rows[] = {
        {"u8", {7}, u8, 7, true, 1},
        {"u8 empty", {}, u8, 0, false, 0},
        {"u16", {1, 2}, u16, 0x0201, true, 2},
        {"u16 short", {1}, u16, 0, false, 1},
        {"u32", {1, 2, 3, 4}, u32, 0x04030201, true, 4},
        {"u32 short", {1, 2, 3}, u32, 0, false, 3},
        {"u64", {1, 2, 3, 4, 5, 6, 7, 8}, u64, 0x0807060504030201ull, true, 8},
        {"u64 short by one", {1, 2, 3, 4, 5, 6, 7}, u64, 0, false, 7},
    };
    for (const Row& row : rows) {
        kxnet::Reader r(row.bytes);
        EXPECT_EQ(row.read(r), row.value) << row.what;
        EXPECT_EQ(r.ok, row.ok) << row.what;
        EXPECT_EQ(r.pos, row.pos) << row.what;
        EXPECT_LE(r.pos, r.end) << row.what;
    }

    // Once failed, every later read fails even with bytes to spare.
    Bytes b{1, 2, 3, 4, 5, 6};
    kxnet::Reader r(b.data(), 1);
    kxnet::get_u16(r);
    // The u16 failed with one byte in reach. Moving the end out to all six bytes puts data back in
    // front of the reader, so the next read can fail only because ok stays false.
    r.end = b.size();
    EXPECT_EQ(kxnet::get_u8(r), 0);
    EXPECT_FALSE(r.ok);
}

TEST(Datagram, Str8NeedsAllItsBytes)
{
    // The 9 after the text shows that the read stops right behind the counted bytes and leaves the
    // next field in place.
    Bytes whole{3, 'a', 'b', 'c', 9};
    kxnet::Reader r(whole);
    EXPECT_EQ(kxnet::get_str8(r), "abc");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(kxnet::get_u8(r), 9);

    // The length promises five bytes and three follow: the result is an empty text, not the three
    // that were there.
    Bytes cut{5, 'a', 'b', 'c'};
    kxnet::Reader c(cut);
    EXPECT_EQ(kxnet::get_str8(c), "");
    EXPECT_FALSE(c.ok);
}

TEST(Datagram, PrintableKeepsAsciiUpToMax)
{
    struct Row {
        std::string in;
        size_t max;
        std::string out;
    };
    // Space and ~ are the two ends of the kept range; 0x1f and 0x7f lie just outside it. Both
    // bytes of the UTF-8 é go, with nothing put in their place. The literal with \x7f is split
    // because the D would otherwise be read as another hex digit.
    const Row rows[] = {
        {"ABCDEFGHIJKLMNOPQRST", 10, "ABCDEFGHIJ"},
        {"A\tB\nC\x7f" "D", 10, "ABCD"},
        {"\x01\x02\x1f", 10, ""},
        {"caf\xc3\xa9!", 10, "caf!"},
        {" ~", 32, " ~"},
        {"", 10, ""},
    };
    for (const Row& row : rows) EXPECT_EQ(kxnet::printable(row.in, row.max), row.out) << row.in;
}

TEST(Datagram, InputsRoundTripAndRejectsShortOrOverlongCounts)
{
    kxnet::Inputs m;
    m.ack = 5;
    m.frame = 9;
    // Negative, so that the round trip also shows the sign surviving.
    m.advantage = -3;
    m.sent_ms = 123456;
    m.echo_ms = 99;
    m.hold_ms = 7;
    m.hash_frame = 240;
    m.hash = 0xFEEDull;
    m.first = 3;
    m.words = {1, 2, 0x3FF};
    m.room = 2;
    Bytes b = kxnet::write_inputs(42, m);
    // 51 is the 13-byte header, 36 bytes of fixed fields, the count byte and the room byte. Three
    // words of two bytes make it 57.
    ASSERT_EQ(b.size(), 51u + 2 * 3);

    kxnet::Reader r(b);
    kxnet::Header h;
    ASSERT_TRUE(kxnet::read_header(r, h));
    EXPECT_EQ(h.type, kxnet::Msg::inputs);
    EXPECT_EQ(h.id, 42u);
    kxnet::Inputs got;
    ASSERT_TRUE(kxnet::read_inputs(r, got));
    EXPECT_EQ(got.advantage, -3);
    EXPECT_EQ(got.words, m.words);
    EXPECT_TRUE(got.has_room);
    EXPECT_EQ(got.room, 2);
    EXPECT_EQ(got.hash_frame, 240u);

    // Without the room byte: still taken.
    Bytes no_room(b.begin(), b.end() - 1);
    kxnet::Reader r2(no_room);
    ASSERT_TRUE(kxnet::read_header(r2, h));
    ASSERT_TRUE(kxnet::read_inputs(r2, got));
    // The same object had has_room set by the read before, so this holds only if read_inputs
    // clears the flag itself.
    EXPECT_FALSE(got.has_room);

    // Cut anywhere before the end of the words: refused.
    for (size_t len = kxnet::header_bytes; len < b.size() - 1; ++len) {
        // The lengths run from 13, a bare header, to 55, which lacks one byte of the last word. 56
        // is the form without the room byte that was just accepted.
        Bytes cut(b.begin(), b.begin() + ptrdiff_t(len));
        kxnet::Reader rc(cut);
        ASSERT_TRUE(kxnet::read_header(rc, h));
        EXPECT_FALSE(kxnet::read_inputs(rc, got)) << len;
    }

    // A count above 240 with the bytes present is still refused; 240 is
    // taken, and a sender with more words sends the first 240.
    Bytes big = kxnet::start_packet(kxnet::Msg::inputs, 42);
    big.resize(kxnet::header_bytes + 36, 0);
    big.push_back(241);
    // All 241 words and a room byte are there, so the count alone is the reason to refuse. The
    // packet is built by hand because write_inputs stops at 240.
    big.resize(big.size() + 2 * 241 + 1, 0);
    kxnet::Reader rb(big);
    ASSERT_TRUE(kxnet::read_header(rb, h));
    EXPECT_FALSE(kxnet::read_inputs(rb, got));
    m.words.assign(300, 7);
    b = kxnet::write_inputs(42, m);
    EXPECT_EQ(b.size(), 51u + 2 * 240);
    kxnet::Reader rm(b);
    ASSERT_TRUE(kxnet::read_header(rm, h));
    ASSERT_TRUE(kxnet::read_inputs(rm, got));
    EXPECT_EQ(got.words, std::vector<uint16_t>(240, 7));
}

TEST(Datagram, ChunkLengthMustBeBackedByBytesAndAtMost1024)
{
    Bytes payload(1024, 0xAA);
    Bytes b = kxnet::write_chunk(1, 3, payload.data(), 1024);
    kxnet::Chunk c;
    kxnet::Header h;
    {
        kxnet::Reader r(b);
        ASSERT_TRUE(kxnet::read_header(r, h));
        ASSERT_TRUE(kxnet::read_chunk(r, c));
        EXPECT_EQ(c.index, 3u);
        EXPECT_EQ(c.length, 1024);
    }
    {
        // The length field still says 1024 while 1023 bytes follow.
        Bytes cut(b.begin(), b.end() - 1);
        kxnet::Reader r(cut);
        ASSERT_TRUE(kxnet::read_header(r, h));
        EXPECT_FALSE(kxnet::read_chunk(r, c));
    }
    {
        // The opposite case: all 1025 bytes are present, so only the limit can refuse it.
        Bytes over = kxnet::start_packet(kxnet::Msg::chunk, 1);
        kxnet::put_u32(over, 0);
        kxnet::put_u16(over, 1025);
        over.resize(over.size() + 1025, 0);
        kxnet::Reader r(over);
        ASSERT_TRUE(kxnet::read_header(r, h));
        EXPECT_FALSE(kxnet::read_chunk(r, c));
    }
}

TEST(Datagram, HelloNeedsItsDelayByte)
{
    kxnet::Hello m;
    m.game = "kx3";
    m.version = "1.4.0";
    m.name = "N";
    Bytes b = kxnet::write_hello(5, m);
    kxnet::Header h;
    kxnet::Hello got;
    // No extra was set, so the message ends with the delay byte and the cut removes just that.
    Bytes cut(b.begin(), b.end() - 1);
    kxnet::Reader r(cut);
    ASSERT_TRUE(kxnet::read_header(r, h));
    EXPECT_FALSE(kxnet::read_hello(r, got));

    // A broken extra reads as no extra.
    Bytes bad_extra = b;
    // The extra claims nine bytes and brings one. The hello must still be accepted, unlike one
    // with a missing delay byte.
    bad_extra.push_back(9);
    bad_extra.push_back('x');
    kxnet::Reader r2(bad_extra);
    ASSERT_TRUE(kxnet::read_header(r2, h));
    ASSERT_TRUE(kxnet::read_hello(r2, got));
    EXPECT_EQ(got.extra, "");
}

// Check values of the hash and of the four-quarter state hash.
TEST(StateHash, MatchesTheKnownValues)
{
    const uint8_t abc[] = {'a', 'b', 'c'};
    // 40 bytes make one full 32-byte block and a tail of 8, while the three bytes above never fill
    // a block.
    Bytes forty(40);
    for (int i = 0; i < 40; ++i) forty[size_t(i)] = uint8_t(i);
    EXPECT_EQ(kxnet::hash64(abc, 3), 0x96139c2953406ad8ull);
    EXPECT_EQ(kxnet::hash64(forty.data(), 40), 0xba33de99b4cec1f1ull);
    EXPECT_EQ(kxnet::state_hash(forty.data(), 40, 24), 0xd5e6620dcbec8a23ull);
    // With fewer than 32 bytes the untouched lanes fold to one constant.
    uint64_t h = 0x9e3779b97f4a7c15ull ^ 0x317a6286fc377653ull;  // len 0
    // The final mixing, done by hand. The order of shifts and multiplication matters, and the
    // product wraps at 64 bits.
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    EXPECT_EQ(kxnet::hash64(nullptr, 0), h);
}

// The hash of bytes that come in pieces (a state read page by page) is the
// hash of the whole, wherever the pieces split the 32-byte blocks.
TEST(StateHash, PiecesHashAsTheWhole)
{
    auto in_pieces = [](const Bytes& b, const std::vector<size_t>& cuts) {
        // The hash is given the total length before any bytes, so the pieces added must come to
        // exactly b.size().
        kxnet::Hash64 h(b.size());
        size_t at = 0;
        for (size_t n : cuts) {
            h.add(b.data() + at, n);
            at += n;
        }
        // The cuts need not cover everything: what they leave is added here, which may be nothing.
        h.add(b.data() + at, b.size() - at);
        return h.value();
    };
    const Bytes abc = {'a', 'b', 'c'};
    EXPECT_EQ(in_pieces(abc, {1, 0, 1}), 0x96139c2953406ad8ull);
    Bytes forty(40);
    for (int i = 0; i < 40; ++i) forty[size_t(i)] = uint8_t(i);
    // Here the third piece runs across the block border at 32. The next two lines end a piece
    // exactly on the border and one byte past it.
    EXPECT_EQ(in_pieces(forty, {1, 30, 2}), 0xba33de99b4cec1f1ull);
    EXPECT_EQ(in_pieces(forty, {32}), 0xba33de99b4cec1f1ull);
    EXPECT_EQ(in_pieces(forty, {33, 7}), 0xba33de99b4cec1f1ull);
    EXPECT_EQ(in_pieces({}, {}), kxnet::hash64(nullptr, 0));
    // Random lengths and cuts against the hash of the whole.
    std::mt19937 rng(52);
    for (int i = 0; i < 2000; ++i) {
        Bytes b(rng() % 300);
        for (auto& x : b) x = uint8_t(rng());
        std::vector<size_t> cuts;
        for (size_t left = b.size(); left > 0;) {
            // About one piece in four may be up to 99 bytes and so span several blocks. A piece
            // may also be empty; the loop then just draws again, until nothing is left.
            size_t n = std::min<size_t>(left, rng() % 4 == 0 ? rng() % 100 : rng() % 40);
            cuts.push_back(n);
            left -= n;
        }
        ASSERT_EQ(in_pieces(b, cuts), kxnet::hash64(b.data(), b.size())) << b.size() << " bytes, case " << i;
    }
}

TEST(StateHash, QuartersSplitTheBodyAfterTheSkippedBytes)
{
    struct Row {
        size_t len, skip;
        kxnet::Span q[4];
    };
    // The borders lie at body * q / 4, rounded down. For 10 bytes that is 0, 2, 5, 7 and 10, so
    // quarters can differ by a byte, yet each starts where the last one ended and none is lost.
    const Row rows[] = {
        {40, 24, {{24, 28}, {28, 32}, {32, 36}, {36, 40}}},
        {10, 0, {{0, 2}, {2, 5}, {5, 7}, {7, 10}}},
        {5, 8, {{5, 5}, {5, 5}, {5, 5}, {5, 5}}},  // shorter than the skip: four empty quarters
    };
    for (const Row& row : rows)
        for (int q = 0; q < 4; ++q) {
            kxnet::Span s = kxnet::state_quarter(row.len, row.skip, q);
            EXPECT_EQ(s.begin, row.q[q].begin) << row.len << " q" << q;
            EXPECT_EQ(s.end, row.q[q].end) << row.len << " q" << q;
        }
    // Four empty quarters: the seed combined four times with the hash of nothing.
    uint64_t empty = kxnet::hash64(nullptr, 0), acc = 0x9e3779b97f4a7c15ull;
    for (int q = 0; q < 4; ++q) acc = (acc ^ empty) * 0x100000001b3ull;
    Bytes five(5, 1);
    // The skip of 8 passes the end of the five bytes, so their contents have no part in the
    // result.
    EXPECT_EQ(kxnet::state_hash(five.data(), 5, 8), acc);
}

}  // namespace
