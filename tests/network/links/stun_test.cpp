// The STUN and TURN codec against the published sample messages of RFC 5769
// and the digests against their published test suites (RFC 1321, FIPS 180-1
// and RFC 3174, RFC 2202).
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "network/links/stun.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kxnet::stun::Address;
using kxnet::stun::Message;

// Reads hex digits in pairs and skips every other character, so the samples can be spaced into
// words. A lone digit at the end is dropped without an error.
Bytes hex(const char* s)
{
    Bytes out;
    // Holds the first digit of a pair, or -1 when none is waiting. For "4b" it becomes 4, and the
    // next digit, 11, completes the byte 0x4b.
    int hi = -1;
    for (; *s; ++s) {
        int v;
        if (*s >= '0' && *s <= '9') v = *s - '0';
        else if (*s >= 'a' && *s <= 'f') v = *s - 'a' + 10;
        else if (*s >= 'A' && *s <= 'F') v = *s - 'A' + 10;
        else continue;
        if (hi < 0) hi = v;
        else {
            out.push_back(uint8_t(hi << 4 | v));
            hi = -1;
        }
    }
    return out;
}

Bytes str(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string hexof(const uint8_t* p, size_t n)
{
    std::string s;
    // Room for two digits and the terminating zero that snprintf writes. The digits are lowercase,
    // so expected texts must be lowercase too.
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

// RFC 5769 samples 2.1 to 2.3 (short-term password below) and 2.4 (long-term).
const Bytes sample_request = hex(
    "00010058 2112a442 b7e7a701 bc34d686 fa87dfae 80220010 5354554e 20746573 7420636c"
    "69656e74 00240004 6e0001ff 80290008 932ff9b1 51263b36 00060009 6576746a 3a683676"
    "59202020 00080014 9aeaa70c bfd8cb56 781ef2b5 b2d3f249 c1b571a2 80280004 e57a3bcf");
// The mapped port is stored as a147; XOR with 2112, the top half of the cookie, gives 8055, which
// is 32853. The address e112a643 XOR 2112a442 gives c0000201, which is 192.0.2.1.
const Bytes sample_ipv4 = hex(
    "0101003c 2112a442 b7e7a701 bc34d686 fa87dfae 8022000b 74657374 20766563 746f7220"
    "00200008 0001a147 e112a643 00080014 2b91f599 fd9e90c3 8c7489f9 2af9ba53 f06be7d7"
    "80280004 c07d4c96");
// The address value is 20 bytes long: 4 for family and port, then 16 for the address. Its first
// four bytes are XORed with the cookie and the other twelve with the message id, so decoding needs
// the id as well.
const Bytes sample_ipv6 = hex(
    "01010048 2112a442 b7e7a701 bc34d686 fa87dfae 8022000b 74657374 20766563 746f7220"
    "00200014 0002a147 0113a9fa a5d3f179 bc25f4b5 bed2b9d9 00080014 a382954e 4be67bf1"
    "1784c97c 8292c275 bfe3ed41 80280004 c8fb0b4c");
// This sample pads with zeros and ends with its integrity attribute, with no FINGERPRINT after it,
// so encode() can be held to it byte for byte. The others pad with 0x20.
const Bytes sample_long_term = hex(
    "00010060 2112a442 78ad3433 c6ad72c0 29da412e 00060012 e3839ee3 8388e383 aae38383"
    "e382afe3 82b90000 0015001c 662f2f34 39396b39 35346436 4f4c3334 6f4c3946 53547679"
    "36347341 0014000b 6578616d 706c652e 6f726700 00080014 f6702465 6dd64a3e 02b8e071"
    "2e85c9a2 8ca89666");
const char* short_term_password = "VOgYmcXo6WrTqBz/QlBxDz";

// Checks a sample's MESSAGE-INTEGRITY the way a receiver must: the HMAC runs
// over the bytes before the attribute with the header length cut to end
// right after it (the samples go on with a FINGERPRINT).
bool integrity_holds(const Bytes& m, const Bytes& key)
{
    // Decoding and finding the attribute come first because the walk below has no end check of its
    // own. It relies on the attribute being there and on the lengths before it being sound.
    Message msg;
    if (!Message::decode(m.data(), m.size(), msg)) return false;
    const Bytes* mi = msg.get(kxnet::stun::attr_message_integrity);
    if (!mi || mi->size() != 20) return false;
    // Attributes begin after the 20-byte header, and each takes 4 bytes plus its value rounded up
    // to a multiple of 4. In the IPv4 sample the walk goes from 20 to 36, past an 11-byte text,
    // then to 48, where the integrity attribute begins.
    size_t at = 20;
    while (!(m[at] == 0x00 && m[at + 1] == 0x08)) at += 4 + ((size_t(m[at + 2] << 8 | m[at + 3]) + 3) & ~3u);
    Bytes pre(m.begin(), m.begin() + long(at));
    // The length counts up to the end of the integrity attribute, 4 + 20 bytes, and leaves out the
    // message header. For the IPv4 sample that is 48 + 24 - 20 = 52, where the wire says 60
    // because of the 8 bytes of FINGERPRINT.
    const size_t len = at + 24 - 20;
    pre[2] = uint8_t(len >> 8);
    pre[3] = uint8_t(len);
    uint8_t mac[20];
    kxnet::stun::hmac_sha1(key.data(), key.size(), pre.data(), pre.size(), mac);
    return std::memcmp(mac, mi->data(), 20) == 0;
}

TEST(StunSamples, RequestDecodesWithEveryAttributeKeptInOrder)
{
    Message m;
    ASSERT_TRUE(Message::decode(sample_request.data(), sample_request.size(), m));
    EXPECT_EQ(m.type, kxnet::stun::binding_request);
    EXPECT_EQ(hexof(m.tid.data(), 12), "b7e7a701bc34d686fa87dfae");
    std::vector<uint16_t> types;
    for (const auto& a : m.attrs) types.push_back(a.type);
    // Types the parser need not understand are kept in place among the known ones, so nothing is
    // lost or moved by decoding.
    EXPECT_EQ(types, (std::vector<uint16_t>{0x8022, 0x0024, 0x8029, 0x0006, 0x0008, 0x8028}));
    // The name is 9 bytes, followed on the wire by three blanks of padding. The match shows that
    // get_string uses the attribute's own length and not the padded one.
    EXPECT_EQ(m.get_string(kxnet::stun::attr_username), "evtj:h6vY");
    EXPECT_EQ(m.get_string(0x8022), "STUN test client");
    // With the short-term password the HMAC key is the password's bytes as they stand. The
    // long-term sample derives its key from user, realm and password instead.
    EXPECT_TRUE(integrity_holds(sample_request, str(short_term_password)));
}

TEST(StunSamples, ResponsesGiveTheMappedAddress)
{
    struct Case {
        const Bytes* wire;
        bool ipv6;
        const char* text;
    } cases[] = {
        {&sample_ipv4, false, "192.0.2.1:32853"},
        {&sample_ipv6, true, "[2001:db8:1234:5678:11:2233:4455:6677]:32853"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Message m;
        ASSERT_TRUE(Message::decode(c.wire->data(), c.wire->size(), m));
        EXPECT_EQ(m.type, kxnet::stun::binding_success);
        Address a;
        // The address comes back with the XOR already undone, so the caller sees the plain port
        // and address for both families.
        ASSERT_TRUE(m.get_address(kxnet::stun::attr_xor_mapped_address, a));
        EXPECT_EQ(a.ipv6, c.ipv6);
        EXPECT_EQ(a.port, 32853);
        EXPECT_EQ(a.text(), c.text);
        EXPECT_EQ(m.get_string(0x8022), std::string("test vector"));
        EXPECT_TRUE(integrity_holds(*c.wire, str(short_term_password)));
    }
}

TEST(StunSamples, LongTermRequestEncodesByteForByte)
{
    // User "matrix" in katakana; the password is the SASLprep'd "TheMatrIX".
    const std::string user = "\xe3\x83\x9e\xe3\x83\x88\xe3\x83\xaa\xe3\x83\x83\xe3\x82\xaf\xe3\x82\xb9";
    // The key is the MD5 of user, realm and password joined by colons, and so 16 bytes long. The
    // user name goes in as UTF-8 bytes.
    const Bytes key = kxnet::stun::long_term_key(user, "example.org", "TheMatrIX");
    Message m;
    m.type = kxnet::stun::binding_request;
    const Bytes tid = hex("78ad3433c6ad72c029da412e");
    std::memcpy(m.tid.data(), tid.data(), 12);
    // Attributes are written in the order they are added, so these calls must follow the sample:
    // user name, nonce, realm. encode() appends the integrity attribute last, by itself, when it
    // is given a key.
    m.add(kxnet::stun::attr_username, reinterpret_cast<const uint8_t*>(user.data()), user.size());
    const std::string nonce = "f//499k954d6OL34oL9FSTvy64sA", realm = "example.org";
    m.add(kxnet::stun::attr_nonce, reinterpret_cast<const uint8_t*>(nonce.data()), nonce.size());
    m.add(kxnet::stun::attr_realm, reinterpret_cast<const uint8_t*>(realm.data()), realm.size());
    EXPECT_EQ(m.encode(key), sample_long_term);

    Message back;
    ASSERT_TRUE(Message::decode(sample_long_term.data(), sample_long_term.size(), back));
    EXPECT_EQ(back.get_string(kxnet::stun::attr_nonce), nonce);
    EXPECT_EQ(back.get_string(kxnet::stun::attr_realm), realm);
}

TEST(StunEncode, LayoutPaddingAndIntegrityLength)
{
    Message m;
    m.type = kxnet::stun::allocate_request;
    for (int i = 0; i < 12; ++i) m.tid[size_t(i)] = uint8_t(i + 1);
    // An empty key means no integrity attribute. With no attributes either, the message is the
    // bare 20-byte header and its length field is 0.
    EXPECT_EQ(m.encode({}), hex("00030000 2112a442 0102030405060708090a0b0c"));

    const uint8_t five[5] = {1, 2, 3, 4, 5};
    // Five bytes keep the length 5 in their attribute header but fill 8 on the wire. That makes 12
    // bytes with the header, and 8 more for the lifetime give the 20, or 0x14, in the message
    // header.
    m.add(0x0006, five, 5);
    m.add_u32(kxnet::stun::attr_lifetime, 600);
    EXPECT_EQ(m.encode({}), hex("00030014 2112a442 0102030405060708090a0b0c"
                                "00060005 01020304 05000000 000d0004 00000258"));

    // With a key the header already counts the 24 integrity bytes when the
    // HMAC is taken, so the HMAC covers the final header.
    const Bytes key = {'k', 'e', 'y'};
    const Bytes signed_wire = m.encode(key);
    // Header, the two attributes, and 4 + 20 bytes of integrity make 64 in all. The length field
    // leaves out the header and so reads 44.
    ASSERT_EQ(signed_wire.size(), 20u + 20 + 24);
    EXPECT_EQ(signed_wire[2] << 8 | signed_wire[3], 44);
    EXPECT_EQ(hexof(signed_wire.data() + 40, 4), "00080014");
    uint8_t mac[20];
    kxnet::stun::hmac_sha1(key.data(), key.size(), signed_wire.data(), 40, mac);
    EXPECT_EQ(hexof(mac, 20), hexof(signed_wire.data() + 44, 20));
}

TEST(StunAddress, XorFormTextAndEquality)
{
    Message m;
    const Bytes tid = hex("b7e7a701bc34d686fa87dfae");
    std::memcpy(m.tid.data(), tid.data(), 12);
    Address a;
    a.ip = {192, 0, 2, 1};
    a.port = 3478;
    m.add_address(kxnet::stun::attr_xor_peer_address, a);
    // The port 3478 is 0x0d96, and XOR with 0x2112 gives 0x2c84. The leading 0001 is the family
    // and is not XORed.
    EXPECT_EQ(m.attrs[0].value, hex("00012c84e112a643"));
    Address back;
    ASSERT_TRUE(m.get_address(kxnet::stun::attr_xor_peer_address, back));
    EXPECT_EQ(back, a);

    Address lo6;
    lo6.ipv6 = true;
    lo6.ip[15] = 1;
    lo6.port = 9;
    // Address::text() writes all eight groups and does not shorten runs of zeros, so its IPv6
    // texts differ from the canonical room address form, where this would be [::1]:9.
    EXPECT_EQ(lo6.text(), "[0:0:0:0:0:0:0:1]:9");

    // Bytes past the first four do not count for IPv4.
    Address b = a;
    b.ip[8] = 7;
    EXPECT_EQ(a, b);
    b.port = 3479;
    EXPECT_FALSE(a == b);
    Address c = a;
    // The bytes and port are still the same as a's, so the family alone must make the two unequal.
    c.ipv6 = true;
    EXPECT_FALSE(a == c);
}

TEST(StunAddress, ShortValuesAndOddFamilies)
{
    // An IPv4 value needs 4 + 4 bytes and an IPv6 value 4 + 16. The second row is long enough for
    // IPv4 but says family 2 with only 16 bytes in all, so it is refused. Any other family here
    // reads as IPv4.
    struct Case {
        const char* value;
        bool ok;
        bool ipv6;
    } cases[] = {
        {"0001 0050 c0000201", true, false},              // plain MAPPED-ADDRESS
        {"0002 0050 000000000000000000000000", false, false}, // IPv6 needs 16 address bytes
        {"0000 0050 7f000001", true, false},              // family 0 reads as IPv4
        {"0003 0050 7f000001", true, false},              // family 3 too
        {"0001 0050 c00002", false, false},               // under 8 bytes
        {"0002 0050 20010db8000000000000000000000001", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Message m;
        const Bytes v = hex(c.value);
        m.add(kxnet::stun::attr_mapped_address, v.data(), v.size());
        Address a;
        EXPECT_EQ(m.get_address(kxnet::stun::attr_mapped_address, a), c.ok);
        // The address is looked at only after a success; get_address returning false promises
        // nothing about what it leaves in a.
        if (c.ok) {
            EXPECT_EQ(a.ipv6, c.ipv6);
            EXPECT_EQ(a.port, 80);
        }
    }
    Message m;
    const Bytes first = hex("00010050c0000201"), second = hex("00010051c0000202");
    m.add(kxnet::stun::attr_mapped_address, first.data(), first.size());
    m.add(kxnet::stun::attr_mapped_address, second.data(), second.size());
    Address a;
    // When an attribute occurs twice the first one counts, so the answer is port 80 and not the 81
    // of the second.
    ASSERT_TRUE(m.get_address(kxnet::stun::attr_mapped_address, a));
    EXPECT_EQ(a.text(), "192.0.2.1:80");
}

TEST(StunDecode, RecognitionAndTruncation)
{
    const Bytes good = hex("01010008 2112a442 000000000000000000000000 000d0004 0000001e");
    // Recognition and decoding are judged apart. is_stun looks at the header: top bits, cookie and
    // a length that fits the datagram. The last row passes that, yet fails to decode because its
    // attribute claims 8 bytes where 4 are left.
    struct Case {
        const char* what;
        Bytes wire;
        bool stun;
        bool decodes;
    } cases[] = {
        {"good", good, true, true},
        {"header only", hex("00010000 2112a442 000000000000000000000000"), true, true},
        {"length one more than size", hex("01010009 2112a442 000000000000000000000000 000d0004 0000001e"), false, false},
        {"length one less", hex("01010007 2112a442 000000000000000000000000 000d0004 0000001e"), false, false},
        {"length not a multiple of 4", hex("01010006 2112a442 000000000000000000000000 000d0002 0000"), false, false},
        {"wrong cookie", hex("01010008 2112a443 000000000000000000000000 000d0004 0000001e"), false, false},
        {"top bits set (a KXNP datagram)", hex("4b010008 2112a442 000000000000000000000000 000d0004 0000001e"), false, false},
        {"19 bytes", hex("00010000 2112a442 0000000000000000000000"), false, false},
        {"attribute past the end", hex("01010008 2112a442 000000000000000000000000 000d0008 0000001e"), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Message::is_stun(c.wire.data(), c.wire.size()), c.stun);
        Message m;
        EXPECT_EQ(Message::decode(c.wire.data(), c.wire.size(), m), c.decodes);
    }
    Message m;
    ASSERT_TRUE(Message::decode(good.data(), good.size(), m));
    ASSERT_EQ(m.attrs.size(), 1u);
    EXPECT_EQ(m.attrs[0].value, hex("0000001e"));

    // An attribute with no value (USE-CANDIDATE's kind) may end the message.
    const Bytes empty_last = hex("00010008 2112a442 000000000000000000000000 000d0000 00250000");
    // The same message object is decoded into again. It held one attribute from before, and a
    // count of 2 shows that decode replaces the old attributes instead of adding to them.
    ASSERT_TRUE(Message::decode(empty_last.data(), empty_last.size(), m));
    ASSERT_EQ(m.attrs.size(), 2u);
    EXPECT_EQ(m.attrs[1].type, 0x0025);
    EXPECT_TRUE(m.attrs[1].value.empty());
}

TEST(StunMessage, ErrorCodes)
{
    // The code is the class times 100 plus the number, from the third and fourth bytes: 04 and 26
    // give 4 * 100 + 38 = 438. In fc the low three bits are 100, again class 4. A value under four
    // bytes gives 0.
    struct Case {
        const char* value;
        int code;
    } cases[] = {
        {"00000426 5374616c65204e6f6e6365", 438},  // "Stale Nonce"
        {"00000401", 401},
        {"0000fc26", 438},  // only the class's low 3 bits count
        {"000004", 0},      // too short
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Message m;
        const Bytes v = hex(c.value);
        m.add(kxnet::stun::attr_error_code, v.data(), v.size());
        EXPECT_EQ(m.error_code(), c.code);
    }
    // On a message without the attribute the getters return 0, an empty string and a null pointer,
    // so only get() can tell a missing text from an empty one.
    EXPECT_EQ(Message{}.error_code(), 0);
    EXPECT_EQ(Message{}.get_string(kxnet::stun::attr_realm), "");
    EXPECT_EQ(Message{}.get(kxnet::stun::attr_realm), nullptr);
}

TEST(StunDigest, Md5Suite)
{
    const char* cases[][2] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // The 80-digit row is longer than one 64-byte block, so it also checks that the state carries
    // over from one block to the next.
    for (const auto& c : cases) {
        uint8_t out[16];
        kxnet::stun::md5(reinterpret_cast<const uint8_t*>(c[0]), std::strlen(c[0]), out);
        EXPECT_EQ(hexof(out, 16), c[1]) << '"' << c[0] << '"';
    }
    // An empty realm: the user, two colons and the password.
    uint8_t out[16];
    kxnet::stun::md5(reinterpret_cast<const uint8_t*>("u::p"), 4, out);
    // With an empty realm both colons must stay, so the key equals the digest of the four bytes
    // "u::p".
    const Bytes k = kxnet::stun::long_term_key("u", "", "p");
    EXPECT_EQ(hexof(k.data(), k.size()), hexof(out, 16));
}

TEST(StunDigest, Sha1Suite)
{
    const char* cases[][2] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    };
    // The 56-byte row fits in one block, but the end mark and the 8-byte length no longer fit
    // after it, so the padding spills into a second block.
    for (const auto& c : cases) {
        uint8_t out[20];
        kxnet::stun::sha1(reinterpret_cast<const uint8_t*>(c[0]), std::strlen(c[0]), out);
        EXPECT_EQ(hexof(out, 20), c[1]) << '"' << c[0] << '"';
    }
    // A million bytes are exactly 15625 blocks of 64, so the data ends on a block edge and the
    // padding takes a block to itself.
    const std::string million(1000000, 'a');
    uint8_t out[20];
    kxnet::stun::sha1(reinterpret_cast<const uint8_t*>(million.data()), million.size(), out);
    EXPECT_EQ(hexof(out, 20), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(StunDigest, HmacSha1Suite)
{
    // Keys and data are kept as Bytes because some rows use bytes that are not text. The key
    // lengths lie on both sides of the 64-byte block: longer keys are replaced by their 20-byte
    // SHA-1 before use.
    struct Case {
        Bytes key, data;
        const char* mac;
    } cases[] = {
        {Bytes(20, 0x0b), str("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
        {str("Jefe"), str("what do ya want for nothing?"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {Bytes(20, 0xaa), Bytes(50, 0xdd), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {Bytes(80, 0xaa), str("Test Using Larger Than Block-Size Key - Hash Key First"),
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        // A key of one block is used as it stands, one a byte longer is hashed
        // first (the values from another HMAC-SHA1, Python's hmac module).
        {Bytes(64, 0xaa), str("Test Using Larger Than Block-Size Key - Hash Key First"),
         "070a98992c4c1a83474cb780fc564608df3cf503"},
        {Bytes(65, 0xaa), str("Test Using Larger Than Block-Size Key - Hash Key First"),
         "b5a88a552cdd7545b07b117d31e4be33c2ddcd57"},
        {Bytes(80, 0xaa),
         str("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (const Case& c : cases) {
        uint8_t out[20];
        kxnet::stun::hmac_sha1(c.key.data(), c.key.size(), c.data.data(), c.data.size(), out);
        EXPECT_EQ(hexof(out, 20), c.mac);
    }
}

TEST(StunTid, DistinctIds)
{
    // The set drops repeats, so its size falls below 64 if two ids are equal. With 96 random bits
    // a chance repeat among the 2016 pairs is too rare to matter, while a generator that restarts
    // on each call would be caught.
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        uint8_t t[12];
        kxnet::stun::random_tid(t);
        seen.insert(hexof(t, 12));
    }
    EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
