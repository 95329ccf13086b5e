// The small rules of a match by address and of the in-match cells: typed
// addresses and ports, private addresses, the options that tell two versions
// apart, the stall window and the quality it gives, and the drop test link.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "network/links/clock.h"
#include "online/match/drop_link.h"
#include "online/match/rules.h"

namespace {

using namespace online_match;

TEST(JoinAddress, SplitsHostAndPortOrSaysWhy)
{
    struct Case {
        const char* text;
        const char* host;  // when joined
        int port;
        int error;         // -1 joined, else the text id of the refusal
    };
    const int bracket = tr::ADDR_NO_BRACKET.id, first = tr::ADDR_TYPE_FIRST.id, bad = tr::ADDR_BAD_PORT.id;
    const Case cases[] = {
        {"[::1]:7701", "::1", 7701, -1},
        {"[::1]", "::1", 7700, -1},
        {"[::1]:", "::1", 7700, -1},
        {"[::1]x", "::1", 7700, -1},
        {"[::1", "", 0, bracket},
        {"192.168.1.5:", "", 0, bad},
        {"192.168.1.5:0", "", 0, bad},
        {"192.168.1.5:70000", "", 0, bad},
        {"192.168.1.5:12ab", "192.168.1.5", 12, -1},
        {"fe80::1", "fe80::1", 7700, -1},
        {"", "", 0, first},
        {":7701", "", 0, first},
        {"example.org", "example.org", 7700, -1},
        {"192.168.1.5: 7705", "192.168.1.5", 7705, -1},
        // Numbers past the int range are out of range, never wrapped into it:
        // 4294967297 would otherwise come back as port 1.
        {"10.0.0.2:4294967297", "", 0, bad},
        {"10.0.0.2:99999999999999999999999", "", 0, bad},
        {"10.0.0.2:-4294967295", "", 0, bad},
        {"[::1]:4294975492", "", 0, bad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string host;
        int port = -5;
        const tr::line why = split_join_address(c.text, host, port);
        EXPECT_EQ(why.id, c.error);
        if (c.error < 0) {
            EXPECT_TRUE(why.empty());
            EXPECT_EQ(host, c.host);
            EXPECT_EQ(port, c.port);
        }
    }
}

TEST(JoinAddress, ShownWithoutTheDefaultPort)
{
    EXPECT_EQ(shown_address("example.org", 7700), "example.org");
    EXPECT_EQ(shown_address("example.org", 7701), "example.org:7701");
    EXPECT_EQ(shown_address("::1", 7701), "::1:7701");
}

// A typed number reads as C's strtol does, held to the int range.
TEST(HostPort, TypedNumbersReadWithTheirSign)
{
    const std::pair<const char*, long long> cases[] = {
        {"7701", 7701}, {"-5", -5}, {"+7", 7}, {" \t42", 42}, {"12x", 12}, {"x12", 0}, {"-", 0}, {"", 0},
        {"--5", 0}, {"2147483648", 2147483647}, {"-2147483649", -2147483648LL},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(read_number(text), value) << text;
}

TEST(HostPort, ClampedToTheUnprivilegedPorts)
{
    EXPECT_EQ(host_port(80), 1024);
    EXPECT_EQ(host_port(70000), 65535);
    EXPECT_EQ(host_port(7700), 7700);
    EXPECT_EQ(host_port(read_number("99999999999999999999")), 65535);
    EXPECT_EQ(host_port(read_number("-99999999999999999999")), 1024);
}

TEST(LocalAddress, PrivateRangesOnly)
{
    struct Case {
        const char* text;
        bool local;
    };
    const Case cases[] = {
        {"10.1.2.3", true},        {"192.168.0.1", true},  {"172.16.0.1", true},   {"172.31.255.1", true},
        {"169.254.3.4", true},     {"172.32.0.1", false},  {"172.15.0.1", false},  {"192.169.0.1", false},
        {"8.8.8.8", false},        {"10.0.0", false},      {"example.org", false},  {"10.0.0.1:7701", true},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(local_address(c.text), c.local) << c.text;
}

TEST(VersionOptions, WholeOptionsOnly)
{
    EXPECT_TRUE(has_whole_option("v1+zelvra3+stage", "+zelvra3"));
    EXPECT_TRUE(has_whole_option("v1+stage", "+stage"));
    EXPECT_FALSE(has_whole_option("v1+zelvra3x", "+zelvra3"));
    EXPECT_FALSE(has_whole_option("v1+zelvra3", "+zelvra"));
    EXPECT_TRUE(has_whole_option("v1+zelvra+zelvra3", "+zelvra"));
}

TEST(VersionOptions, MismatchLineNamesTheFirstOptionThatDiffers)
{
    struct Case {
        const char* theirs;
        const char* mine;
        int text;  // -1: the empty line
    };
    const Case cases[] = {
        {"v0.1.7+stage", "v0.1.8", -1},  // different bases: no options line
        {"v0.1.7+zelvra3", "v0.1.7+zelvra", tr::APART_ZELVRA_NEWER.id},
        {"v0.1.7+zelvra", "v0.1.7+zelvra3", tr::APART_ZELVRA_OLDER.id},
        {"v0.1.7+stage", "v0.1.7", tr::APART_STAGE_THEIRS.id},
        {"v0.1.7", "v0.1.7+stage", tr::APART_STAGE_MINE.id},
        {"v0.1.7+zelvra3", "v0.1.7", tr::APART_ZELVRA_THEIRS.id},
        {"v0.1.7", "v0.1.7+zelvra2", tr::APART_ZELVRA_MINE.id},
        {"v0.1.7+1v1", "v0.1.7", tr::APART_BN_1V1.id},
        {"v0.1.7+stage", "v0.1.7+1v1+stage", tr::APART_BN_3V3.id},
        {"v0.1.7+zelvra3+stage", "v0.1.7+stage", tr::APART_ZELVRA_THEIRS.id},
        {"v0.1.7+stage", "v0.1.7+stage", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.theirs) + " / " + c.mine);
        const tr::line l = version_mismatch_line(c.theirs, c.mine);
        EXPECT_EQ(l.id, c.text);
        if (c.text < 0) {
            EXPECT_TRUE(l.empty());
        }
    }
}

TEST(VersionOptions, RefusalTextsReadForThePeersVersion)
{
    // The two refusal texts the session writes, guest side and host side.
    const std::string mine = "v0.1.7-online-preview";
    EXPECT_EQ(refusal_options_line("The host has v0.1.7-online-preview+stage, you have " + mine +
                                       ": you both need the same version.",
                                   mine)
                  .id,
              tr::APART_STAGE_THEIRS.id);
    EXPECT_EQ(refusal_options_line("Your opponent has v0.1.7-online-preview+1v1, you have " + mine +
                                       ": you both need the same version.",
                                   mine)
                  .id,
              tr::APART_BN_1V1.id);
    EXPECT_TRUE(refusal_options_line("The host has v0.2.0, you have " + mine + ": you both need the same version.",
                                     mine)
                    .empty());
    EXPECT_TRUE(refusal_options_line("The host is playing another game.", mine).empty());
}

TEST(ConnectionCells, QualityFromDelayRollbackStallsAndSilence)
{
    struct Case {
        int delay, rollback;
        bool interrupted;
        double rate;
        int quality;
    };
    const Case cases[] = {
        {8, 0, false, 0, 1},   {11, 0, false, 0, 2}, {2, 7, false, 0, 0},  {2, 0, true, 0, 2},
        {2, 0, false, 4, 1},   {2, 0, false, 11, 2}, {2, 0, false, 3, 0},  {2, 0, false, 10, 1},
        {7, 7, false, 0, 0},   {2, 11, false, 0, 2}, {0, 8, false, 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(connection_quality(c.delay, c.rollback, c.interrupted, c.rate), c.quality)
            << c.delay << " " << c.rollback << " " << c.interrupted << " " << c.rate;
}

TEST(ConnectionCells, StallRateOverWindowsOfASecond)
{
    StallWindow w;
    update_stall_window(w, 0, 10000);  // the first call opens a window
    EXPECT_EQ(w.start_ms, 10000);
    EXPECT_EQ(w.rate, 0);
    update_stall_window(w, 40, 10500);  // under a second: nothing measured yet
    EXPECT_EQ(w.rate, 0);
    EXPECT_EQ(w.start_ms, 10000);
    // About 70 ms stalled in a second: 4 frames' worth at 57.5 a second: fair.
    update_stall_window(w, 70, 11000);
    EXPECT_NEAR(w.rate, 70 / 17.391304347826086, 1e-9);
    EXPECT_EQ(connection_quality(2, 0, false, w.rate), 1);
    // Half a second with no new stall measures nothing yet: that rate holds.
    update_stall_window(w, 70, 11500);
    EXPECT_NEAR(w.rate, 70 / 17.391304347826086, 1e-9);
    EXPECT_EQ(w.start_ms, 11000);
    // 11 frames' worth in the next second: poor.
    update_stall_window(w, 70 + 11 * 17.4, 12000);
    EXPECT_EQ(connection_quality(2, 0, false, w.rate), 2);
    // A gap of more than 3 s starts over at rate 0.
    update_stall_window(w, 500, 15001);
    EXPECT_EQ(w.rate, 0);
    EXPECT_EQ(w.start_ms, 15001);
    // A lower total (a new session) starts over too.
    update_stall_window(w, 10, 15500);
    EXPECT_EQ(w.start_total, 10);
    EXPECT_EQ(w.start_ms, 15500);
    // A window opened at the clock's 0 ms measures its second like any other.
    StallWindow z;
    update_stall_window(z, 0, 0);
    update_stall_window(z, 70, 1000);
    EXPECT_NEAR(z.rate, 70 / 17.391304347826086, 1e-9);
}

TEST(ConnectionCells, PingRoundedHalfUp)
{
    EXPECT_EQ(round_ms(20.5), 21);
    EXPECT_EQ(round_ms(20.4), 20);
    EXPECT_EQ(round_ms(0.4), 0);
    EXPECT_EQ(round_ms(12.6), 13);
}

// A link that keeps what is sent to it and hands out what a test queues.
class QueueLink : public kxnet::Link {
public:
    std::vector<std::vector<uint8_t>> sent;
    std::deque<std::vector<uint8_t>> incoming;
    int locks = 0;
    void send(const uint8_t* data, size_t len) override { sent.emplace_back(data, data + len); }
    bool recv(std::vector<uint8_t>& out) override
    {
        if (incoming.empty())
            return false;
        out = incoming.front();
        incoming.pop_front();
        return true;
    }
    void lock() override { ++locks; }
};

TEST(DropLink, DropsBothWaysInsideItsWindowOnly)
{
    QueueLink inner;
    kxnet::ManualClock clock;
    DropLink link(inner, 5000, 8000, clock);
    const uint8_t a = 1, b = 2, c = 3;
    std::vector<uint8_t> got;

    clock.set_ms(4999);
    link.send(&a, 1);
    inner.incoming = {{10}};
    ASSERT_TRUE(link.recv(got));
    EXPECT_EQ(got, std::vector<uint8_t>{10});

    clock.set_ms(5000);  // the window's start drops
    link.send(&b, 1);
    inner.incoming = {{11}, {12}};
    EXPECT_FALSE(link.recv(got));  // both thrown away, nothing left
    EXPECT_TRUE(inner.incoming.empty());

    clock.set_ms(8000);  // its end no longer does
    link.send(&c, 1);
    inner.incoming = {{13}};
    ASSERT_TRUE(link.recv(got));
    EXPECT_EQ(got, std::vector<uint8_t>{13});

    ASSERT_EQ(inner.sent.size(), 2u);
    EXPECT_EQ(inner.sent[0], std::vector<uint8_t>{1});
    EXPECT_EQ(inner.sent[1], std::vector<uint8_t>{3});
    link.lock();
    EXPECT_EQ(inner.locks, 1);
}

TEST(DropLink, PlanReadFromTheSwitch)
{
    DropPlan p;
    ASSERT_TRUE(read_drop_plan("5,3", p));
    EXPECT_EQ(p.start_s, 5);
    EXPECT_EQ(p.length_s, 3);
    EXPECT_EQ(p.sessions, 1);
    ASSERT_TRUE(read_drop_plan("5,3,2", p));
    EXPECT_EQ(p.sessions, 2);
    EXPECT_FALSE(read_drop_plan("soon", p));
    EXPECT_EQ(p.length_s, 0);  // a text that does not parse keeps the defaults: no drop
    EXPECT_EQ(p.start_s, 0);
    EXPECT_EQ(p.sessions, 1);
    EXPECT_FALSE(read_drop_plan("", p));
    EXPECT_FALSE(read_drop_plan(nullptr, p));
}

}  // namespace
