// The "KXW1" codec: messages written byte by byte by the tests and compared
// with the encoders' output, the decoders' limits at their edges, and
// snapshots packed by Python's zlib (the seed files) read back.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "network/session/hash.h"
#include "online/watch/codec.h"

using namespace kxnet::watch;

namespace {

// A message written field by field as the lobby would write it.
struct Wire {
    // The message built so far. The encoder tests compare it whole with the codec's output, so one
    // byte more, less or out of place fails them.
    bytes b;
    // Returns the object itself so that a message reads as one chain in wire order. The wider
    // writers all come down to this one.
    Wire& u8(uint8_t v)
    {
        b.push_back(v);
        return *this;
    }
    // Low byte first, whatever the machine's own byte order: 0x1234 goes out as 34 12. u32 and u64
    // split the same way, low half first.
    Wire& u16(uint16_t v) { return u8(uint8_t(v)).u8(uint8_t(v >> 8)); }
    Wire& u32(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }
    Wire& u64(uint64_t v) { return u32(uint32_t(v)).u32(uint32_t(v >> 32)); }
    // Copies the characters alone, with no length and no closing zero. Where the layout has a
    // length, the caller writes it first.
    Wire& text(const std::string& s)
    {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    // Always 14 bytes: four of magic, the kind, version 1 and the eight-byte match id. Tests of a
    // wrong magic or version spell these fields out instead.
    Wire& head(uint8_t kind, uint64_t match) { return text("KXW1").u8(kind).u8(1).u64(match); }
    // A frames block: `n` pairs (f, ~f) from `first`, and the hash records.
    Wire& block(uint32_t first, uint32_t n, const std::vector<Hash>& hs = {})
    {
        // The pair count is four bytes wide and the hash count two. A pair takes 4 bytes and a
        // hash record 12, so three pairs and two records make 8 + 12 + 2 + 24 = 46 bytes.
        u32(first).u32(n);
        for (uint32_t i = 0; i < n; ++i) u16(uint16_t(first + i)).u16(uint16_t(~(first + i)));
        u16(uint16_t(hs.size()));
        for (const Hash& h : hs) u32(h.frame).u64(h.hash);
        return *this;
    }
};

// The decoded counterpart of Wire::block, with the same pairs, so either form can check the other.
// The inputs lie flat, two entries per frame: from frame 100 they begin 0x0064, 0xFF9B, 0x0065,
// 0xFF9A. Only the low 16 bits of a frame number are kept, so frames near 500000 wrap. Hashes,
// score and flags are left to the caller.
Frames frames(uint64_t match, uint32_t first, uint32_t n)
{
    Frames f;
    f.match = match;
    f.first = first;
    for (uint32_t i = 0; i < n; ++i) {
        f.inputs.push_back(uint16_t(first + i));
        f.inputs.push_back(uint16_t(~(first + i)));
    }
    return f;
}

// The values follow the order in which the fields stand in the JSON, with the snapshot flag last.
// The last country code is empty on purpose, so an empty field takes part in each round trip.
Meta sample_meta()
{
    return {"kx3", "std;boss=0", "0123456789abcdef", "1.4.0", "ANNA", "BORIS", "DE", "", true};
}

// Binary mode keeps line-end translation away from the packed bytes. A file that cannot be opened
// gives an empty result, not an error, so a caller has to check for that.
bytes read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(WatchMeta, JsonIsBuiltInItsFixedOrderAndReadsBack)
{
    Meta m = sample_meta();
    // With the flag off the key is left out altogether, not written as 0, so the expected text
    // ends after "c2".
    m.snap = false;
    m.p1 = "A\"B\\C";
    m.c2 = std::string(1, '\x01');
    EXPECT_EQ(meta_json(m),
              "{\"game\":\"kx3\",\"terms\":\"std;boss=0\",\"content\":\"0123456789abcdef\",\"build\":\"1.4.0\","
              "\"p1\":\"A\\\"B\\\\C\",\"p2\":\"BORIS\",\"c1\":\"DE\",\"c2\":\"\\u0001\"}");
    // The control character goes before the round trip, because parsing strips such characters, as
    // the next test shows for a name, and the comparison wants every field back unchanged.
    m.c2 = "";
    m.snap = true;
    const std::string j = meta_json(m);
    // The tail compared is exactly ten characters long, so the flag has to be the last key.
    EXPECT_EQ(j.substr(j.size() - 10), ",\"snap\":1}");
    Meta back;
    ASSERT_TRUE(parse_meta(j, back));
    EXPECT_EQ(back, m);
}

TEST(WatchMeta, ParsingCleansAndRefuses)
{
    struct Case {
        const char* what;
        std::string json;
        bool ok;
        std::string p1;
        bool snap;
    };
    // The high-bytes row is split into two literals because B is a hex digit and would otherwise
    // be read as part of the escape before it. Its two bytes above 0x7F and the escaped control
    // character are dropped, which leaves "ABC".
    const Case cases[] = {
        {"plain", R"({"game":"kx3","p1":"ANNA","snap":1})", true, "ANNA", true},
        {"true is not 1", R"({"game":"kx3","snap":true})", true, "", false},
        {"2 is not 1", R"({"game":"kx3","snap":2})", true, "", false},
        {"an array", R"(["game","kx3"])", false, "", false},
        {"not JSON", "{game: kx3}", false, "", false},
        {"no game", R"({"p1":"ANNA"})", false, "", false},
        {"game not a string", R"({"game":3})", false, "", false},
        {"game of spaces is kept", R"({"game":"  "})", true, "", false},
        {"long name cut to 10", R"({"game":"kx3","p1":"ABCDEFGHIJKL"})", true, "ABCDEFGHIJ", false},
        {"high bytes vanish", "{\"game\":\"kx3\",\"p1\":\"A\xc3\xa9" "B\\u0007C\"}", true, "ABC", false},
        {"name not a string", R"({"game":"kx3","p1":12})", true, "", false},
    };
    for (const Case& c : cases) {
        Meta m;
        // A leftover value shows that parsing overwrites the field: rows whose JSON has no usable
        // "p1" expect it empty, not "stale".
        m.p1 = "stale";
        EXPECT_EQ(parse_meta(c.json, m), c.ok) << c.what;
        // After a refusal the contents of the result are not looked at, so this test promises
        // nothing about them.
        if (!c.ok) continue;
        EXPECT_EQ(m.p1, c.p1) << c.what;
        EXPECT_EQ(m.snap, c.snap) << c.what;
    }
    Meta m;
    // Each field has its own cut: the 18 characters of the game become 16, the three of the
    // country code two, and the 40 of the content 32. Overlong text is shortened, not refused.
    ASSERT_TRUE(parse_meta(R"({"game":"kx3kx3kx3kx3kx3kx3","c1":"DEU","content":")" + std::string(40, 'a') + "\"}", m));
    EXPECT_EQ(m.game, "kx3kx3kx3kx3kx3k");
    EXPECT_EQ(m.c1, "DE");
    EXPECT_EQ(m.content, std::string(32, 'a'));
}

TEST(WatchStart, WireLayoutAndLimits)
{
    Start s{0x1122334455667788ull, sample_meta(), {9, 8, 7}};
    const std::string j = meta_json(s.meta);
    Wire w;
    w.head(1, s.match).u16(uint16_t(j.size())).text(j).u32(3).u8(9).u8(8).u8(7);
    EXPECT_EQ(encode(s), w.b);

    Start back;
    ASSERT_TRUE(decode(w.b, back));
    EXPECT_EQ(back.match, s.match);
    EXPECT_EQ(back.meta, s.meta);
    EXPECT_EQ(back.blob, s.blob);
    w.u32(0xdeadbeef);  // bytes after the blob are ignored
    EXPECT_TRUE(decode(w.b, back));

    s.match = 0;
    bytes zero = encode(s);
    // The zero id changes values but no sizes. The 4 is for the extra bytes added to w above,
    // which the encoder does not write.
    EXPECT_EQ(zero.size(), w.b.size() - 4);
    EXPECT_FALSE(decode(zero, back)) << "match id 0";

    s.match = 5;
    // The limit itself has to pass and one byte more has to fail, which pins the comparison from
    // both sides.
    s.blob.assign(max_blob_bytes, 0xAB);
    EXPECT_TRUE(decode(encode(s), back));
    EXPECT_EQ(back.blob.size(), max_blob_bytes);
    s.blob.push_back(0);
    EXPECT_FALSE(decode(encode(s), back)) << "a blob a byte over 4 MiB";

    s.blob = {1};
    // The encoder cuts overlong JSON at the limit and writes the cut length, so the blob still
    // begins where the length says. The framing stays whole, and the decoder refuses the message
    // for its JSON.
    s.meta.terms = std::string(5000, 't');
    bytes cut = encode(s);
    // The two length bytes directly after the 14-byte header, low byte first.
    EXPECT_EQ(size_t(cut[14] | cut[15] << 8), max_meta_bytes);
    EXPECT_EQ(cut.size(), header_bytes + 2 + max_meta_bytes + 4 + 1);
    EXPECT_FALSE(decode(cut, back)) << "the cut JSON no longer parses";

    Wire bad_kind;
    bad_kind.head(2, 5).u16(2).text("{}").u32(0);
    Wire bad_version;
    bad_version.text("KXW1").u8(1).u8(2).u64(5).u16(14).text("{\"game\":\"kx3\"}").u32(0);
    Wire bad_magic;
    bad_magic.text("KXW2").u8(1).u8(1).u64(5).u16(14).text("{\"game\":\"kx3\"}").u32(0);
    Wire good;
    // The same message as the bad magic and bad version ones apart from that single field. That it
    // decodes shows the 14 counted characters and the empty blob are not what gets those two
    // refused.
    good.head(1, 5).u16(14).text("{\"game\":\"kx3\"}").u32(0);
    EXPECT_TRUE(decode(good.b, back));
    for (const Wire* bad : {&bad_kind, &bad_version, &bad_magic}) EXPECT_FALSE(decode(bad->b, back));
    // Tries each proper prefix, from no bytes at all to one byte short, so a cut inside any field
    // has to be noticed before it is read.
    for (size_t n = 0; n < good.b.size(); ++n)
        EXPECT_FALSE(decode(bytes(good.b.begin(), good.b.begin() + ptrdiff_t(n)), back)) << "cut at " << n;
    Wire long_blob;
    long_blob.head(1, 5).u16(14).text("{\"game\":\"kx3\"}").u32(4).u8(1).u8(2).u8(3);
    EXPECT_FALSE(decode(long_blob.b, back)) << "a blob longer than the bytes left";
}

TEST(WatchFrames, PushWireLayoutAndLimits)
{
    Frames f = frames(0xAA, 100, 3);
    // The second record names frame 103, one past the inputs 100 to 102, and still has to come
    // back: hash frames are not tied to the range of the block.
    f.hashes = {{100, 0x0102030405060708ull}, {103, 7}};
    f.score = {1, 2, 3, 4};
    f.flags = last_push_flag;
    Wire w;
    w.head(2, 0xAA).block(100, 3, f.hashes).u8(1).u8(2).u8(3).u8(4).u8(1);
    EXPECT_EQ(encode_push(f), w.b);

    Frames back;
    ASSERT_TRUE(decode_push(w.b, back));
    EXPECT_EQ(back.match, 0xAAu);
    EXPECT_EQ(back.first, 100u);
    EXPECT_EQ(back.inputs, f.inputs);
    EXPECT_EQ(back.hashes, f.hashes);
    EXPECT_EQ(back.score, f.score);
    EXPECT_EQ(back.flags, 1);
    // The tail is four score bytes and one flags byte, so these cuts take it away from the last
    // byte to the whole.
    for (size_t cut = 1; cut <= 5; ++cut)
        EXPECT_FALSE(decode_push(bytes(w.b.begin(), w.b.end() - ptrdiff_t(cut)), back)) << "tail cut by " << cut;
    w.u32(77);
    EXPECT_TRUE(decode_push(w.b, back)) << "bytes after the tail";

    struct Case {
        uint32_t first, n;
        bool ok;
    };
    // Two limits apply: 4096 frames in a push, and first + n no more than 500000. 495904 + 4096 is
    // exactly 500000 and passes, 495905 + 4096 is one over. An empty push may start at 500000 but
    // not at 500001.
    for (const Case& c : {Case{0, 4096, true}, Case{0, 4097, false}, Case{500000 - 4096, 4096, true},
                          Case{500000 - 4095, 4096, false}, Case{500000, 0, true}, Case{500001, 0, false}}) {
        EXPECT_EQ(decode_push(encode_push(frames(1, c.first, c.n)), back), c.ok) << c.first << "+" << c.n;
    }
    // A count that claims more pairs than the message holds.
    Wire liar;
    // 4000 pairs would need 16000 bytes and only four follow, though 4000 is within the push
    // limit. The count has to be checked against the bytes left as well.
    liar.head(2, 1).u32(0).u32(4000).u32(0);
    EXPECT_FALSE(decode_push(liar.b, back));
    Wire hash_liar;
    // Three records would need 36 bytes. One record and the five-byte tail make 17.
    hash_liar.head(2, 1).u32(0).u32(0).u16(3).u32(1).u64(2).u8(0).u8(0).u8(0).u8(0).u8(0);
    EXPECT_FALSE(decode_push(hash_liar.b, back));
}

TEST(WatchFrames, ReplyWireLayoutAndLimits)
{
    Reply r;
    r.match = 0x77;
    r.state = 2;
    r.total = 123;
    r.watchers = 9;
    r.block = frames(0x77, 120, 2);
    r.block.hashes = {{120, 0xfeed}};
    r.block.score = {0, 1, 0, 2};
    r.block.flags = 0;
    Wire w;
    // Score and flags belong to the block in memory, but in a reply they go before the 0xFFFFFFFF
    // marker and the block. In a push they come after it.
    w.head(4, 0x77).u8(2).u32(123).u32(9).u8(0).u8(1).u8(0).u8(2).u8(0).u32(0xFFFFFFFF).block(120, 2, r.block.hashes);
    EXPECT_EQ(encode_reply(r), w.b);

    Reply back;
    ASSERT_TRUE(decode_reply(w.b, back));
    EXPECT_EQ(back.state, 2);
    EXPECT_EQ(back.total, 123u);
    EXPECT_EQ(back.watchers, 9u);
    EXPECT_EQ(back.block.match, 0x77u);
    EXPECT_EQ(back.block.first, 120u);
    EXPECT_EQ(back.block.inputs, r.block.inputs);
    EXPECT_EQ(back.block.hashes, r.block.hashes);
    EXPECT_EQ(back.block.score, r.block.score);

    // A reply takes at most 2048 frames, half of what a push may carry.
    r.block = frames(0x77, 0, 2048);
    EXPECT_TRUE(decode_reply(encode_reply(r), back));
    r.block = frames(0x77, 0, 2049);
    EXPECT_FALSE(decode_reply(encode_reply(r), back)) << "2049 frames";
    r.block = frames(0x77, 0, 1);
    r.total = 500001;
    EXPECT_FALSE(decode_reply(encode_reply(r), back)) << "total over the match limit";
    r.total = 500000;
    EXPECT_TRUE(decode_reply(encode_reply(r), back));
    // The 18 bytes after the header are state, total, watchers, score, flags and marker (1 + 4 + 4
    // + 4 + 1 + 4), so the cut falls exactly where the block would begin.
    bytes head_only(w.b.begin(), w.b.begin() + 14 + 18);
    EXPECT_FALSE(decode_reply(head_only, back)) << "no block";
    EXPECT_FALSE(decode_push(w.b, back.block)) << "a reply is not a push";
}

TEST(WatchSnap, PackedByAnotherZlibReadsBack)
{
    // Written by Python's zlib.compress(state + extra, 1).
    const bytes seed = read_file(std::string(KX3_WATCH_SEEDS) + "/watch_snap_seeds/snap.bin");
    // Stops here if the seed could not be read, so a wrong path is not taken for a decoder
    // failure.
    ASSERT_FALSE(seed.empty());
    bytes state;
    // Builds the state the seed was packed from: 0 to 255 sixteen times, 4096 bytes. The limits
    // 4097 and 4095 below therefore miss it by one on either side.
    for (int i = 0; i < 16; ++i)
        for (int b = 0; b < 256; ++b) state.push_back(uint8_t(b));
    uint64_t match = 0;
    uint32_t frame = 0;
    ASSERT_TRUE(snap_head(seed, match, frame));
    EXPECT_EQ(match, 0x1234u);
    EXPECT_EQ(frame, 300u);
    Snap s;
    // The last two arguments are the least and the greatest state length accepted.
    ASSERT_TRUE(decode_snap(seed, s, 0, 1 << 20));
    EXPECT_EQ(s.format, 0xabcdu);
    EXPECT_EQ(s.hash, 0x1111u);
    EXPECT_EQ(s.state, state);
    EXPECT_EQ(s.extra, (bytes{'x', 'y'}));
    EXPECT_FALSE(decode_snap(seed, s, 4097, 1 << 20)) << "state shorter than this build's";
    EXPECT_FALSE(decode_snap(seed, s, 0, 4095)) << "state longer than this build's";

    const bytes plain = read_file(std::string(KX3_WATCH_SEEDS) + "/watch_snap_seeds/snap_noextra.bin");
    ASSERT_TRUE(decode_snap(plain, s, 0, 1 << 20));
    EXPECT_EQ(s.state, state);
    EXPECT_TRUE(s.extra.empty());
}

// The head of a snapshot message, read before it is inflated: the header of
// kind 5 and the frame, whole, with a match id that is not 0.
TEST(WatchSnap, HeadReadsTheMatchAndFrameOfASnapOnly)
{
    struct Row {
        const char* what;
        bytes in;
        bool ok;
    };
    const bytes whole = Wire().head(5, 0x1234).u32(300).b;
    const Row rows[] = {
        {"header and frame", whole, true},
        {"and the rest of a snapshot", Wire().head(5, 0x1234).u32(300).u32(7).u64(9).b, true},
        {"match id 0", Wire().head(5, 0).u32(300).b, false},
        {"a byte short of the frame", bytes(whole.begin(), whole.end() - 1), false},
        {"another kind", Wire().head(2, 0x1234).u32(300).b, false},
        {"another version", Wire().text("KXW1").u8(5).u8(2).u64(0x1234).u32(300).b, false},
        {"another magic", Wire().text("KXW2").u8(5).u8(1).u64(0x1234).u32(300).b, false},
    };
    // The two results are compared only when the head is accepted; what they hold after a refusal
    // is left open.
    for (const Row& r : rows) {
        uint64_t match = 0;
        uint32_t frame = 0;
        EXPECT_EQ(snap_head(r.in, match, frame), r.ok) << r.what;
        if (r.ok) {
            EXPECT_EQ(match, 0x1234u) << r.what;
            EXPECT_EQ(frame, 300u) << r.what;
        }
    }
}

TEST(WatchSnap, EncodesAndRefusesAtItsEdges)
{
    Snap s;
    s.match = 42;
    s.frame = 600;
    s.format = 0x5eed;
    s.state.resize(100000);
    // A fixed formula gives varied bytes that are the same on every run: for i = 100, 10000 >> 7
    // is 78.
    for (size_t i = 0; i < s.state.size(); ++i) s.state[i] = uint8_t((i * i) >> 7);
    s.extra = {1, 2, 3};
    s.hash = state_hash(s.state, 8);
    const bytes b = encode_snap(s, 1);
    ASSERT_FALSE(b.empty());
    Wire head;
    // The fixed part is 14 + 4 + 4 + 8 + 4 + 4 + 4 = 42 bytes, so the packed length is the message
    // less 42. State length sits at byte 30, extra length at 34 and the stream starts at 42; the
    // damaged copies below rely on these offsets.
    head.head(5, 42).u32(600).u32(0x5eed).u64(s.hash).u32(100000).u32(3).u32(uint32_t(b.size() - 42));
    EXPECT_EQ(bytes(b.begin(), b.begin() + 42), head.b);

    Snap back;
    // Equal limits ask for a state of exactly 100000 bytes.
    ASSERT_TRUE(decode_snap(b, back, 100000, 100000));
    EXPECT_EQ(back.state, s.state);
    EXPECT_EQ(back.extra, s.extra);
    EXPECT_EQ(back.hash, s.hash);

    bytes longer = b;
    longer.push_back(0);
    EXPECT_FALSE(decode_snap(longer, back, 0, 1 << 20)) << "a byte more than the packed length";
    bytes shorter(b.begin(), b.end() - 1);
    EXPECT_FALSE(decode_snap(shorter, back, 0, 1 << 20)) << "a byte less";
    bytes broken = b;
    // Byte 60 lies inside the packed stream, so all lengths in the head still agree and only
    // unpacking can find the damage.
    broken[60] ^= 0xFF;
    EXPECT_FALSE(decode_snap(broken, back, 0, 1 << 20)) << "a damaged stream";
    bytes lying = b;
    // The stream unpacks to 100003 bytes while the two lengths now add up to 100004. The next case
    // claims 100002, so both too few and too many bytes are refused.
    lying[30] = uint8_t(lying[30] + 1);  // state length one more than packed
    EXPECT_FALSE(decode_snap(lying, back, 0, 1 << 20));
    lying = b;
    lying[34] = 2;  // extra length one less than packed
    EXPECT_FALSE(decode_snap(lying, back, 0, 1 << 20));

    // The frame limit is tried through encoder and decoder together, so this does not tell which
    // of them refuses 500001.
    Snap late = s;
    late.frame = 500001;
    EXPECT_FALSE(decode_snap(encode_snap(late, 1), back, 0, 1 << 20));
    late.frame = 500000;
    EXPECT_TRUE(decode_snap(encode_snap(late, 1), back, 0, 1 << 20));

    Snap bad = s;
    bad.match = 0;
    // The encoder reports a snapshot it will not write by returning no bytes.
    EXPECT_TRUE(encode_snap(bad, 1).empty());
    bad = s;
    bad.extra.assign(max_extra_bytes + 1, 0);
    EXPECT_TRUE(encode_snap(bad, 1).empty());
    bad.extra.assign(max_extra_bytes, 0);
    EXPECT_FALSE(encode_snap(bad, 1).empty());
    Snap most;
    ASSERT_TRUE(decode_snap(encode_snap(bad, 1), most, 0, 1 << 20)) << "1 MiB of extra bytes reads back";
    EXPECT_EQ(most.extra.size(), max_extra_bytes);
    bad.state.clear();
    bad.extra.clear();
    ASSERT_TRUE(decode_snap(encode_snap(bad, 1), back, 0, 10)) << "an empty state";
    EXPECT_TRUE(back.state.empty());
}

TEST(WatchHash, QuartersOfTheStateAfterTheSkip)
{
    // Repeats one step of the state hash independently of the codec: mix in the hash of a quarter,
    // then multiply. The running value goes into the next step, so the order of the quarters
    // counts.
    auto step = [](uint64_t h, const uint8_t* p, size_t n) {
        return (h ^ kxnet::hash64(p, n)) * 0x100000001b3ull;
    };
    // No longer than the skip: four empty quarters.
    uint64_t empty = 0x9e3779b97f4a7c15ull;
    // Empty quarters are still mixed in, so a state of 5 or 8 bytes with a skip of 8 gives this
    // value and not the bare starting one.
    for (int q = 0; q < 4; ++q) empty = step(empty, nullptr, 0);
    EXPECT_EQ(state_hash(bytes(5, 1), 8), empty);
    EXPECT_EQ(state_hash(bytes(8, 2), 8), empty);

    // Seven bytes after the skip: quarters of 1, 2, 2 and 2 bytes.
    const bytes s = {0xEE, 0xEE, 1, 2, 3, 4, 5, 6, 7};
    // The cuts fall at 7 * q / 4 rounded down, 0, 1, 3, 5 and 7, so the odd bytes go to the later
    // quarters.
    uint64_t h = 0x9e3779b97f4a7c15ull;
    h = step(h, s.data() + 2, 1);
    h = step(h, s.data() + 3, 2);
    h = step(h, s.data() + 5, 2);
    h = step(h, s.data() + 7, 2);
    EXPECT_EQ(state_hash(s, 2), h);
    uint64_t parts = 0x9e3779b97f4a7c15ull;
    // Feeding each result into the next call gives the same hash as one call, so the work can be
    // spread out as long as the quarters are taken in order.
    for (int q = 0; q < 4; ++q) parts = state_hash_part(s, 2, q, parts);
    EXPECT_EQ(parts, h);
    bytes other = s;
    other[0] = 0;
    EXPECT_EQ(state_hash(other, 2), h) << "the skipped bytes do not count";
    // The last byte of the last quarter, which shows that the hash reaches the end of the state.
    other[8] = 0;
    EXPECT_NE(state_hash(other, 2), h);
}

TEST(WatchIds, NeverZeroAndWrittenAsSixteenHexDigits)
{
    std::set<uint64_t> seen;
    for (int i = 0; i < 1000; ++i) {
        uint64_t id = new_match_id();
        EXPECT_NE(id, 0u);
        seen.insert(id);
    }
    // Leaves room for a few repeats among 1000 ids; only a zero id fails outright.
    EXPECT_GT(seen.size(), 990u);
    // Small values are padded with zeros on the left, so the text is 16 digits long for any id.
    EXPECT_EQ(hex(0xabcull), "0000000000000abc");
    EXPECT_EQ(hex(~0ull), "ffffffffffffffff");
}
