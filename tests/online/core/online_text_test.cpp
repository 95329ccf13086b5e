// The controller's pure helpers: address masking for the log, JSON quoting,
// the checks on lobby values and on outside numbers, the lobby address and
// whether it is this machine, and the reading of a failed lobby answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "online/online.h"

namespace {

struct Case {
    const char* in;
    const char* out;
};

TEST(OnlineMask, AddressesInLogTextsLoseTheirLastPart)
{
    const Case cases[] = {
        {"connected to 10.0.0.12 and [fe80::1c2:3:4:5]", "connected to 10.0.0.x and [fe80::...]"},
        {"203.0.113.45:7700", "203.0.113.x:7700"},
        {"[2001:db8:85a3::8a2e:370:7334]:7700", "[2001:db8:...]:7700"},
        {"[::1]", "[::...]"},
        {"version 1.2.3.4.5", "version 1.2.3.4.5"},
        {"1234.5.6.7", "1234.5.6.7"},
        {"a.b 1.2.3 nothing", "a.b 1.2.3 nothing"},
        {"[ab]", "[ab]"},  // under three characters: no address
        {"see [log] now", "see [log] now"},  // not hex digits, colons and full stops: no address
        {"[ab:cd:ef]:9", "[ab:cd:...]:9"},  // bracketed: masked by its form alone
        {"from [fe80::1", "from [fe80::..."},  // no closing bracket: masked as an unbracketed one
        // Unbracketed IPv6 addresses are masked as bracketed ones are.
        {"from 2001:db8:85a3::8a2e:370:7334 now", "from 2001:db8:... now"},
        {"peer fe80::1c2:3:4:5.", "peer fe80::...."},
        {"at ::1", "at ::..."},
        // A colon that ends the sentence is not the address's; a double one is.
        {"reached fe80::1: again", "reached fe80::...: again"},
        {"to fe80:: now", "to fe80::... now"},
        // Not addresses: a clock time, a C++ name, a hex word.
        {"at 12:30:45", "at 12:30:45"},
        {"std::map", "std::map"},
        {"deadbeef", "deadbeef"},
        // A word that runs on, or ran in, is no address.
        {"id fe80::1z", "id fe80::1z"},
        {"id fe80::1Z", "id fe80::1Z"},
        {"zfe80::1", "zfe80::1"},
        {"_fe80::1", "_fe80::1"},
        // Only text that opens with a bracket is bracketed.
        {"peer [10.0.0.1] now", "peer [:...] now"},
        {"cafe] and beef]", "cafe] and beef]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(online_detail::mask_address(c.in), c.out) << c.in;
    EXPECT_EQ(Online::log_masked("to 192.168.1.20:7700"), "to 192.168.1.x:7700");
}

TEST(OnlineMask, EndpointsAndLists)
{
    const Case cases[] = {
        {"", "none"},
        {"203.0.113.7:7700", "203.0.113.x:7700"},
        {"203.0.113.7", "203.0.113.7"},
        {"[2001:db8:1::5]:7700", "[2001:db8:...]:7700"},
        // A short address never shows more than its part before the second colon.
        {"[::1]:7700", "[::...]:7700"},
        {"[fe80::1]:7700", "[fe80::...]:7700"},
        {"[2001:db8::7]:9", "[2001:db8:...]:9"},
        {"[fe80::1", "[fe80::...]"},  // no closing bracket: nothing of it follows
        {"[zz]:7700", "[...]:7700"},
        {"2001:db8:1::5", "2001:db8:..."},       // unbracketed IPv6: no port to keep
        {"fe80::1", "fe80::..."},                // two colons are enough
    };
    for (const Case& c : cases)
        EXPECT_EQ(online_detail::mask_endpoint(c.in), c.out) << c.in;
    EXPECT_EQ(online_detail::mask_list({}), "none");
    EXPECT_EQ(online_detail::mask_list({"10.1.2.3:7700", "", "198.51.100.2:9"}), "10.1.2.x:7700, none, 198.51.100.x:9");
}

TEST(OnlineJson, QuotingAndLists)
{
    EXPECT_EQ(json_quote("a\nb"), "\"a\\u000ab\"");
    EXPECT_EQ(json_quote("say \"hi\""), "\"say \\\"hi\\\"\"");
    EXPECT_EQ(json_quote("back\\slash"), "\"back\\\\slash\"");
    EXPECT_EQ(json_quote(std::string("\x01\x1f\x7f\xc3\xa9", 5)), "\"\\u0001\\u001f\x7f\xc3\xa9\"");
    EXPECT_EQ(json_quote(""), "\"\"");
    EXPECT_EQ(json_list({}), "[]");
    EXPECT_EQ(json_list({"a", "b\"c"}), "[\"a\",\"b\\\"c\"]");
    // What the quoting writes, the lobby's reader reads back unchanged.
    const std::string odd = std::string("n\"a\\m\te\x02", 8);
    kxnet::json::Value v;
    ASSERT_TRUE(kxnet::json::parse(json_quote(odd), v));
    EXPECT_EQ(v.text, odd);
}

// A lobby answer's member is its text only when it is a string, and a truth
// value only when it is that very value.
TEST(OnlineJson, MembersReadOnlyAsTheKindTheyAre)
{
    kxnet::json::Value v;
    ASSERT_TRUE(kxnet::json::parse(R"({"s":"KXQ4M7","n":5,"t":true,"f":false,"z":null,"o":{"s":"x"},"a":["x"]})", v));
    EXPECT_EQ(online_detail::json_string(v["s"]), "KXQ4M7");
    for (const char* other : {"n", "t", "z", "o", "a", "missing"})
        EXPECT_EQ(online_detail::json_string(v[other]), "") << other;
    EXPECT_TRUE(online_detail::json_is(v["t"], true));
    EXPECT_FALSE(online_detail::json_is(v["t"], false));
    EXPECT_TRUE(online_detail::json_is(v["f"], false));
    for (const char* other : {"s", "n", "z", "missing"}) {
        EXPECT_FALSE(online_detail::json_is(v[other], true)) << other;
        EXPECT_FALSE(online_detail::json_is(v[other], false)) << other;
    }
}

TEST(OnlineChecks, HexKeysAndRoomCodes)
{
    EXPECT_EQ(online_detail::hex(0), "0000000000000000");
    EXPECT_EQ(online_detail::hex(0xFEDCBA9876543210ull), "fedcba9876543210");
    EXPECT_EQ(online_detail::hex(0x1f), "000000000000001f");

    struct Key {
        std::string text;
        size_t n;
        bool ok;
    };
    const Key keys[] = {
        {"00ff", 4, true}, {"00ff", 8, false}, {"00fg", 0, false}, {"", 0, false},
        {"ABCdef0123", 0, true}, {std::string(64, 'a'), 0, true}, {std::string(65, 'a'), 0, false},
    };
    for (const Key& k : keys)
        EXPECT_EQ(online_detail::lobby_key(k.text, k.n), k.ok) << k.text << " " << k.n;

    EXPECT_TRUE(online_detail::lobby_room_code("KXQ4M7"));
    EXPECT_FALSE(online_detail::lobby_room_code("kxq4m7"));   // cleaning would change it
    EXPECT_FALSE(online_detail::lobby_room_code("KXQ4M"));
    EXPECT_FALSE(online_detail::lobby_room_code("KXQ4M0"));   // no 0 in the alphabet
    EXPECT_FALSE(online_detail::lobby_room_code("KXQ-4M"));

    EXPECT_EQ(online_menu::clean_code("kxq-4m7"), "KXQ4M7");
    EXPECT_EQ(online_menu::clean_code("abcdefghij"), "ABCDEF");
    EXPECT_EQ(online_menu::clean_code("I L O 0 1"), "");
    EXPECT_EQ(online_menu::code_alphabet.size(), 31u);
}

TEST(OnlineChecks, LobbySessionIdsAreHexadecimalAndNeverZero)
{
    struct Row {
        const char* text;
        bool ok;
        uint64_t id;
    };
    const Row rows[] = {
        {"1f", true, 31},
        {"0x1f", true, 31},
        {"0X1F", true, 31},
        {"00000000000000ff", true, 255},
        {"ffffffffffffffff", true, ~0ull},
        {"0xffffffffffffffff", true, ~0ull},
        // Session id 0 accepts any hello: no token, zero or unreadable is refused.
        {"", false, 0},
        {"0", false, 0},
        {"0x", false, 0},
        {"0x0", false, 0},
        {"0000000000000000", false, 0},
        {"1g", false, 0},
        {" 1f", false, 0},
        {"1f ", false, 0},
        {"-1", false, 0},
        {"10000000000000000", false, 0},  // 17 digits: over 64 bits
        {"10000000000000001", false, 0},  // however its low 64 bits read
        {"0x10000000000000000", false, 0},
    };
    for (const Row& r : rows) {
        uint64_t id = 7;
        EXPECT_EQ(online_detail::session_token(r.text, id), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(id, r.id) << r.text;
        }
    }
}

TEST(OnlineChecks, PortsAndJsonNumbersStayInRange)
{
    struct Port {
        const char* text;
        bool ok;
        int32_t value;
    };
    const Port ports[] = {
        {"7700", true, 7700}, {"1", true, 1}, {"65535", true, 65535}, {"65536", false, 0}, {"0", false, 0},
        {"", false, 0}, {"-1", false, 0}, {"77a", false, 0}, {"99999999999999999999", false, 0}, {" 80", false, 0},
    };
    for (const Port& p : ports) {
        int32_t v = -5;
        EXPECT_EQ(online_detail::parse_port(p.text, v), p.ok) << p.text;
        EXPECT_EQ(v, p.ok ? p.value : -5) << p.text;
    }

    auto num = [](const char* text) {
        kxnet::json::Value v;
        kxnet::json::parse(text, v);
        return v;
    };
    int64_t out = 0;
    EXPECT_TRUE(online_detail::json_int(num("42.9"), 0, 100, out));
    EXPECT_EQ(out, 42);
    EXPECT_FALSE(online_detail::json_int(num("1e300"), 0, 1000000, out));
    EXPECT_FALSE(online_detail::json_int(num("-1"), 0, 100, out));
    EXPECT_FALSE(online_detail::json_int(num("\"5\""), 0, 100, out));
    EXPECT_TRUE(online_detail::json_int(num("-1"), -1, 99, out));
    EXPECT_EQ(out, -1);
    // The upper bound is kept too, after the fraction is dropped.
    EXPECT_TRUE(online_detail::json_int(num("99.7"), -1, 99, out));
    EXPECT_EQ(out, 99);
    EXPECT_FALSE(online_detail::json_int(num("100"), -1, 99, out));
    EXPECT_EQ(out, 99) << "a refused number leaves the value as it was";
    kxnet::json::Value inf;
    inf.kind = 2;
    inf.number = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(online_detail::json_int(inf, 0, 100, out));
}

TEST(OnlineLobbyAddress, LocalMeansThisMachineOnly)
{
    const std::pair<const char*, bool> cases[] = {
        {"http://127.0.0.1", true},
        {"http://127.0.0.1:8787", true},
        {"http://127.0.0.1:8787/v1", true},
        {"http://localhost/", true},
        {"http://[::1]:9000", true},
        {"http://[::1]", true},
        {"http://127.0.0.1.example.com", false},
        {"http://localhostx", false},
        {"http://127.0.0.10", false},
        {"https://127.0.0.1", false},
        {"http://192.168.1.2:8787", false},
        // A user part names another machine.
        {"http://127.0.0.1:x@elsewhere/", false},
        {"http://localhost@elsewhere", false},
        {"http://[::1]@elsewhere", false},
        {"http://127.0.0.1:99999", false},
        {"http://127.0.0.1:", false},
        // A backslash does not end the authority for every URL reader.
        {"http://127.0.0.1\\@elsewhere", false},
        // Only a slash or a port may follow the host.
        {"http://127.0.0.1?x", false},
        {"http://localhost#top", false},
        {"http://[::1]?q=1", false},
        {"http://127.0.0.1:8787?x", false},
        {"http://127.0.0.1/?x", true},
        // A bracketed host: closed, then nothing or a port.
        {"http://[::1", false},
        {"http://[::1]evil.example", false},
        {"http://[::1]@8080", false},
        {"http://[::1]:", false},
        {"http://[::1]:99999", false},
        {"http://[::1]/v1", true},
        {"http://[::2]", false},
    };
    for (const auto& [url, local] : cases)
        EXPECT_EQ(online_detail::lobby_local(url), local) << url;
}

// An activity's lobby is spoken to over HTTPS, or plainly on this machine only.
TEST(OnlineLobbyAddress, AnActivitysLobbyIsHttpsOrOnThisMachine)
{
    struct Row {
        const char* lobby;
        bool taken;
    };
    const Row rows[] = {
        {"https://lobby.example.org", true},
        {"https://lobby.example.org:8443/base", true},
        {"http://lobby.example.org", false},
        {"ftp://lobby.example.org", false},
        {"lobby.example.org", false},
        {"http://127.0.0.1:8787", true},
        {"http://[::1]:9000", true},
    };
    for (const Row& r : rows) {
        online_core::Activity act;
        act.settings.lobby = r.lobby;
        tr::line error;
        EXPECT_EQ(act.lobby_address(error), r.taken) << r.lobby;
        EXPECT_EQ(act.lobby_url, r.lobby);
        EXPECT_EQ(error.id, r.taken ? tr::line{}.id : tr::LOBBY_NOT_HTTPS.id) << r.lobby;
    }
}

TEST(OnlineActivity, TheRoomCodeIsShownWithItsDash)
{
    online_core::Activity act;
    EXPECT_EQ(act.room_code_text(), "");
    act.room_code = "ABC234";
    EXPECT_EQ(act.room_code_text(), "ABC-234");
    act.room_code = "ABC23";
    EXPECT_EQ(act.room_code_text(), "");
    act.room_code = "ABC2345";
    EXPECT_EQ(act.room_code_text(), "");
}

TEST(OnlineLobbyAddress, DefaultComesFromTheEnvironmentWithoutTrailingSlashes)
{
    const char* saved = std::getenv("KX_LOBBY");
    const std::string keep = saved ? saved : "";
    setenv("KX_LOBBY", "http://127.0.0.1:8787//", 1);
    EXPECT_EQ(Online::lobby_default(), "http://127.0.0.1:8787");
    EXPECT_TRUE(online_detail::lobby_local(Online::lobby_default()));
    setenv("KX_LOBBY", "", 1);
    const std::string built_in = Online::lobby_default();
    EXPECT_EQ(built_in.rfind("https://", 0), 0u) << built_in;
    EXPECT_NE(built_in.back(), '/');
    if (saved)
        setenv("KX_LOBBY", keep.c_str(), 1);
    else
        unsetenv("KX_LOBBY");
}

TEST(OnlineLobbyAnswer, FailedAnswersReadAsTextsForThePlayer)
{
    struct Answer {
        int32_t status;
        const char* body;
        const char* english;
    };
    const std::string mine = "v0.1.7-online-preview";
    const Answer answers[] = {
        {0, "{\"error\":\"no_room\"}",
         "Can't reach the online service right now. On the same network you can still play by address (More)."},
        {404, "{\"error\":\"no_room\"}",
         "There's no room KXQ4M7. Check the code, and that the host is still on their Host page."},
        {409, "{\"error\":\"full\"}", "Someone's already joining room KXQ4M7: ask the host for a new code."},
        {403, "{\"error\":\"rom\"}",
         "Your game files (the ROM) aren't the same as the host's: you both need the same kx3.zip."},
        {403, "{\"error\":\"game\"}", "That room's for another game."},
        {429, "{\"error\":\"busy\"}", "Too many tries just now: wait a minute, then try again."},
        {503, "<html>oops", "The online service had a problem (503): try again in a moment."},
        {500, "{\"error\":7}", "The online service had a problem (500): try again in a moment."},
        // A cut-off body still gives its "error".
        {404, "{\"error\":\"no_room\",\"x\":[1,", "There's no room KXQ4M7. Check the code, and that the host is still on their Host page."},
        {403, "{\"error\":\"version\",\"host_version\":\"0.1.16 (beta)\"}",
         "The host has 0.1.16beta, you have v0.1.7-online-preview: you both need the same version (the newest, from "
         "the site)."},
        {403, "{\"error\":\"version\"}",
         "The host has another version, you have v0.1.7-online-preview: you both need the same version (the newest, "
         "from the site)."},
        {403, "{\"error\":\"version\",\"host_version\":\"()\"}",
         "The host has another version, you have v0.1.7-online-preview: you both need the same version (the newest, "
         "from the site)."},
    };
    for (const Answer& a : answers) {
        kxnet::http::Reply r;
        r.status = a.status;
        r.body = a.body;
        EXPECT_EQ(online_detail::lobby_answer(r, "KXQ4M7", mine).en(), a.english) << a.status << " " << a.body;
    }
    // The shown version is cut to 40 characters.
    kxnet::http::Reply r;
    r.status = 403;
    r.body = "{\"error\":\"version\",\"host_version\":\"" + std::string(50, 'a') + "\"}";
    EXPECT_NE(online_detail::lobby_answer(r, "", mine).en().find(std::string(40, 'a') + ", you"), std::string::npos);
}

TEST(OnlineCountry, OnlyTwoUpperCaseLetters)
{
    EXPECT_EQ(Online::country("DE"), "DE");
    EXPECT_EQ(Online::country("de"), "");
    EXPECT_EQ(Online::country("D"), "");
    EXPECT_EQ(Online::country("DEU"), "");
    EXPECT_EQ(Online::country("D1"), "");
    // Each letter from A to Z, not the characters on either side of them.
    EXPECT_EQ(Online::country("AZ"), "AZ");
    EXPECT_EQ(Online::country("ZA"), "ZA");
    for (const char* outside : {"@E", "[E", "D@", "D["})
        EXPECT_EQ(Online::country(outside), "") << outside;
}

// Addresses of private networks: 10/8, 172.16/12 (the second number counts
// only after 172), 192.168/16 and 169.254/16; in brackets, IPv6 addresses
// whose first two digits are fc, fd or fe.
TEST(OnlineCandidates, PrivateRangesByTheirFirstNumbers)
{
    const std::pair<const char*, bool> cases[] = {
        {"10.20.0.1:7700", true},  {"8.20.0.1:7700", false},  {"192.20.0.1:7700", false},
        {"172.20.0.1:7700", true}, {"169.20.0.1:7700", false}, {"11.0.0.1:7700", false},
        {"[fd00::1]:7700", true},  {"[feed::1]:7700", true},   {"[fb00::1]:7700", false},
        {"[f0::1]:7700", false},
        // The private and link-local ranges to their edges.
        {"192.168.1.2:7700", true}, {"192.167.1.2:7700", false}, {"192.169.1.2:7700", false},
        {"172.16.0.1:7700", true},  {"172.31.0.1:7700", true},   {"172.15.0.1:7700", false},
        {"172.32.0.1:7700", false}, {"169.254.3.4:7700", true},  {"169.253.3.4:7700", false},
    };
    for (const auto& [c, priv] : cases)
        EXPECT_EQ(online_detail::private_candidate(c), priv) << c;
}

}  // namespace

namespace {

// A live stream's bytes: each frame a 32-bit little-endian length, then its bytes.
std::string framed(const std::vector<std::string>& frames)
{
    std::string out;
    for (const std::string& f : frames) {
        const uint32_t n = static_cast<uint32_t>(f.size());
        for (int i = 0; i < 4; i++)
            out += static_cast<char>((n >> (8 * i)) & 0xFF);
        out += f;
    }
    return out;
}

std::string length_only(uint32_t n)
{
    std::string out;
    for (int i = 0; i < 4; i++)
        out += static_cast<char>((n >> (8 * i)) & 0xFF);
    return out;
}

TEST(OnlineStream, FramesAreSplitAcrossPiecesAndEmptyOnesSkipped)
{
    Online::Stream s;
    std::string buffer;
    std::vector<std::string> parts;
    parts.emplace_back("abc");
    parts.emplace_back();
    parts.emplace_back("defgh");
    parts.emplace_back(std::string(300, 'r'));  // a length that needs its second byte
    const std::string bytes = framed(parts);
    // One byte at a time: frames come out whole once their last byte is in.
    for (char c : bytes)
        ASSERT_TRUE(online_detail::split_stream_frames(s, buffer, &c, 1));
    EXPECT_TRUE(buffer.empty());
    std::vector<uint8_t> f;
    ASSERT_TRUE(Online::take_frame(s, f));
    EXPECT_EQ(std::string(f.begin(), f.end()), "abc");
    ASSERT_TRUE(Online::take_frame(s, f));
    EXPECT_EQ(std::string(f.begin(), f.end()), "defgh");
    ASSERT_TRUE(Online::take_frame(s, f));
    EXPECT_EQ(std::string(f.begin(), f.end()), std::string(300, 'r'));
    EXPECT_FALSE(Online::take_frame(s, f));
    EXPECT_EQ(s.bytes, 0u);

    s.stop = true;
    EXPECT_FALSE(online_detail::split_stream_frames(s, buffer, "x", 1));

    // A length in the last byte alone is 16 MiB, too long: the stream ends.
    Online::Stream t;
    std::string more;
    const std::string top = length_only(0x1000000);
    EXPECT_FALSE(online_detail::split_stream_frames(t, more, top.data(), top.size()));
    EXPECT_TRUE(t.frames.empty());
}

TEST(OnlineStream, HostileStreamsEndBeforeTheyQueueMuch)
{
    {
        // A frame announced longer than 8 MiB ends the stream at its length.
        Online::Stream s;
        std::string buffer;
        const std::string head = length_only(0x800001);
        EXPECT_FALSE(online_detail::split_stream_frames(s, buffer, head.data(), head.size()));
        EXPECT_TRUE(s.frames.empty());
    }
    {
        // 4097 frames waiting end the stream at the next frame.
        Online::Stream s;
        std::string buffer;
        std::vector<std::string> many(4097, "z");
        const std::string bytes = framed(many);
        EXPECT_TRUE(online_detail::split_stream_frames(s, buffer, bytes.data(), bytes.size()));
        EXPECT_EQ(s.frames.size(), 4097u);
        const std::string one = framed({"y"});
        EXPECT_FALSE(online_detail::split_stream_frames(s, buffer, one.data(), one.size()));
        EXPECT_EQ(s.frames.size(), 4097u);
    }
    {
        // Frames of the largest length: the bytes waiting are bounded too
        // (4097 of them would be 32 GiB), so the ninth 8 MiB frame ends it.
        Online::Stream s;
        std::string buffer;
        const std::string big(0x800000, 'q');
        const std::string one = framed({big});
        int taken = 0;
        while (online_detail::split_stream_frames(s, buffer, one.data(), one.size()) && taken < 100)
            taken++;
        EXPECT_EQ(taken, 8);
        EXPECT_EQ(s.bytes, 8u * 0x800000);
        EXPECT_LE(s.bytes, Online::stream_bytes_max);
        // Taking frames makes room again.
        std::vector<uint8_t> f;
        ASSERT_TRUE(Online::take_frame(s, f));
        EXPECT_EQ(s.bytes, 7u * 0x800000);
    }
}

}  // namespace
