// The start blob: its layout, the rounds and one-on-one rules applied to the
// copy, the host's trailer, and the reader that checks a peer's blob field by
// field; the versus count and seed words in game RAM.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "board/halden.h"
#include "board/profile.h"
#include "network/adapter/start_blob.h"

namespace {

constexpr size_t B = 131072;

// Backup RAM and main RAM hold guest words as host-order values: guest byte a
// lives at a ^ 3 (the board's byte order, independent of this code).
uint8_t& guest(std::vector<uint8_t>& mem, uint32_t a)
{
    return mem[a ^ 3];
}

uint8_t blob_guest(const std::vector<uint8_t>& blob, uint32_t a)
{
    return blob[4 + (a ^ 3)];
}

// A board with a patterned backup RAM and EEPROM; no ROMs are needed.
struct BoardFixture {
    hdn::Halden board;
    explicit BoardFixture(const hdn::Profile* p = hdn::KX3_TAV)
    {
        board.profile = p;
        board.backup.resize(B);
        for (size_t i = 0; i < B; ++i)
            board.backup[i] = static_cast<uint8_t>(i * 7 + 1);
        for (int i = 0; i < 64; ++i)
            board.eeprom.words[i] = static_cast<uint16_t>(0x1200 + i * 0x0101);
    }
    void setting(int32_t index, uint8_t v)
    {
        guest(board.backup, board.profile->settings_base + index) = v;
    }
};

uint32_t rounds_at(const hdn::Profile& p)
{
    return p.settings_base + p.vs_rounds_setting;
}

TEST(Kx3StartBlob, Layout)
{
    BoardFixture f;
    f.setting(f.board.profile->vs_rounds_setting, 9);  // outside 2..5: copied as is
    const std::vector<uint8_t> blob = kx3net::start_blob(f.board, 3, 11);
    ASSERT_EQ(blob.size(), 131205u);
    EXPECT_EQ(std::string(blob.begin(), blob.begin() + 4), "KX3B");
    EXPECT_TRUE(std::equal(f.board.backup.begin(), f.board.backup.end(), blob.begin() + 4));
    // EEPROM words least significant byte first.
    EXPECT_EQ(blob[4 + B], 0x00);
    EXPECT_EQ(blob[4 + B + 1], 0x12);
    EXPECT_EQ(blob[4 + B + 2 * 63], 0x3F);
    EXPECT_EQ(blob[4 + B + 2 * 63 + 1], 0x51);
    EXPECT_EQ(blob[132 + B], 11);
}

TEST(Kx3StartBlob, RoundsSetting)
{
    struct Row {
        uint8_t stored;
        int rounds;
        uint8_t want;
    };
    const Row rows[] = {
        {0, 3, 0}, {1, 3, 1}, {2, 3, 3}, {4, 3, 3}, {5, 3, 3}, {6, 3, 6}, {255, 3, 255},
        {2, 5, 5}, {3, 1, 1}, {1, 5, 1},
    };
    for (const Row& r : rows) {
        BoardFixture f;
        const hdn::Profile& p = *f.board.profile;
        f.setting(p.vs_rounds_setting, r.stored);
        const std::vector<uint8_t> blob = kx3net::start_blob(f.board, r.rounds, 0);
        EXPECT_EQ(blob_guest(blob, rounds_at(p)), r.want) << int(r.stored) << " " << r.rounds;
        // The board's own backup RAM is never touched.
        EXPECT_EQ(guest(f.board.backup, rounds_at(p)), r.stored);
    }
}

TEST(Kx3StartBlob, TestRoundsValue)
{
    struct Row {
        const char* text;
        int want;
    };
    const Row rows[] = {
        {nullptr, 3}, {"", 3}, {"9", 5}, {"0", 1}, {"-4", 1}, {"2", 2}, {"5", 5}, {"4x", 3}, {"abc", 3},
    };
    for (const Row& r : rows)
        EXPECT_EQ(kx3net::vs_rounds_from(r.text), r.want) << (r.text ? r.text : "(unset)");
}

TEST(Kx3StartBlob, PlacesOutsideBackupAreSkipped)
{
    // A settings block whose rounds byte lies past the end, and a board with
    // a short backup RAM: the blob keeps its one layout and nothing breaks.
    hdn::Profile p = *hdn::KX3_BN;
    p.settings_base = B - 2;
    BoardFixture f(&p);
    kx3net::Terms t;
    t.one_on_one = 0;
    EXPECT_EQ(kx3net::host_blob(f.board, t, 3, 0).size(), 131205u);
    f.board.backup.resize(100);
    const std::vector<uint8_t> blob = kx3net::start_blob(f.board, 3, 0);
    ASSERT_EQ(blob.size(), 131205u);
    EXPECT_EQ(blob[4 + 99], f.board.backup[99]);
    EXPECT_EQ(blob[4 + 100], 0);
}

TEST(Kx3HostBlob, EditionRules)
{
    struct Row {
        const hdn::Profile* profile;
        uint8_t stored_1v1, stored_rounds;
        int32_t one_on_one;
        uint8_t want_1v1, want_rounds;
    };
    const Row rows[] = {
        // Base edition: no one-on-one byte, a rounds byte of 1 stays.
        {hdn::KX3_TAV, 0, 1, -1, 0, 1},
        // Brennik teams match with one round: three rounds.
        {hdn::KX3_BN, 1, 1, 0, 0, 3},
        {hdn::KX3_BN, 0, 1, -1, 0, 3},
        // One on one keeps a single round.
        {hdn::KX3_BN, 0, 1, 1, 1, 1},
        // A teams match with a 2..5 setting gets the blob's rounds value.
        {hdn::KX3_BN, 1, 4, 0, 0, 3},
    };
    for (const Row& r : rows) {
        BoardFixture f(r.profile);
        const hdn::Profile& p = *r.profile;
        if (p.bn_1v1_setting)
            f.setting(p.bn_1v1_setting, r.stored_1v1);
        f.setting(p.vs_rounds_setting, r.stored_rounds);
        kx3net::Terms t;
        t.one_on_one = r.one_on_one;
        const std::vector<uint8_t> blob = kx3net::host_blob(f.board, t, 3, 0);
        ASSERT_EQ(blob.size(), 131205u);
        if (p.bn_1v1_setting) {
            EXPECT_EQ(blob_guest(blob, p.settings_base + p.bn_1v1_setting), r.want_1v1) << p.set;
        }
        EXPECT_EQ(blob_guest(blob, rounds_at(p)), r.want_rounds) << p.set << " " << r.one_on_one;
    }
}

TEST(Kx3HostBlob, Trailer)
{
    BoardFixture f;
    kx3net::Terms t;
    t.host_trailer = true;
    t.stage_select = true;
    const std::vector<uint8_t> blob = kx3net::host_blob(f.board, t, 3, 7);
    ASSERT_EQ(blob.size(), 131213u);
    const std::vector<uint8_t> tail(blob.end() - 9, blob.end());
    EXPECT_EQ(tail, (std::vector<uint8_t>{7, 'K', 'X', '3', 'H', 1, 1, 0, 0}));
}

TEST(Kx3StartBlobReader, ReadsBothLengthsAndLoads)
{
    BoardFixture f;
    kx3net::Terms t;
    t.host_trailer = true;
    t.zelvra = true;
    for (bool trailer : {false, true}) {
        t.host_trailer = trailer;
        const std::vector<uint8_t> blob = kx3net::host_blob(f.board, t, 3, 15);
        kx3net::StartBlob got;
        std::string error;
        ASSERT_TRUE(kx3net::read_start_blob(blob.data(), blob.size(), got, error)) << error;
        EXPECT_EQ(got.trailer, trailer);
        EXPECT_EQ(got.zelvra, trailer);
        EXPECT_FALSE(got.stage_select);
        EXPECT_EQ(got.versus_count, 15);
        EXPECT_EQ(got.eeprom[5], 0x1705);

        hdn::Halden other;
        kx3net::load_start_blob(other, got);
        EXPECT_EQ(other.backup, std::vector<uint8_t>(blob.begin() + 4, blob.begin() + 4 + B));
        EXPECT_EQ(0, std::memcmp(other.eeprom.words, f.board.eeprom.words, sizeof other.eeprom.words));
    }
}

TEST(Kx3StartBlobReader, RefusesEveryBadField)
{
    BoardFixture f;
    kx3net::Terms t;
    t.host_trailer = true;
    const std::vector<uint8_t> good = kx3net::host_blob(f.board, t, 3, 2);
    const size_t tail = 132 + B;
    struct Row {
        const char* what;
        size_t size;    // the length handed to the reader
        size_t at;      // a byte to overwrite (npos: none)
        uint8_t value;
    };
    constexpr size_t none = std::string::npos;
    const Row rows[] = {
        {"empty", 0, none, 0},
        {"four bytes", 4, none, 0},
        {"one byte short of plain", 131204, none, 0},
        {"one byte past plain", 131206, none, 0},
        {"one byte short of trailer", 131212, none, 0},
        {"mark", 131213, 3, 'C'},
        {"versus count 16", 131213, tail, 16},
        {"versus count 255", 131205, tail, 255},
        {"trailer mark", 131213, tail + 1, 'k'},
        {"trailer version 0", 131213, tail + 5, 0},
        {"trailer version 2", 131213, tail + 5, 2},
        {"stage flag 2", 131213, tail + 6, 2},
        {"boss flag 255", 131213, tail + 7, 255},
        {"last byte", 131213, tail + 8, 1},
    };
    for (const Row& r : rows) {
        std::vector<uint8_t> blob = good;
        blob.resize(std::max<size_t>(r.size, 1));
        if (r.at != none)
            blob[r.at] = r.value;
        kx3net::StartBlob out;
        out.versus_count = 99;
        std::string error;
        EXPECT_FALSE(kx3net::read_start_blob(blob.data(), r.size, out, error)) << r.what;
        EXPECT_FALSE(error.empty()) << r.what;
        EXPECT_EQ(out.versus_count, 99) << r.what;
        EXPECT_TRUE(out.backup.empty()) << r.what;
    }
    kx3net::StartBlob out;
    std::string error;
    EXPECT_FALSE(kx3net::read_start_blob(nullptr, 131205, out, error));
}

TEST(Kx3BootValues, VersusCountAndSeed)
{
    hdn::Halden board;
    board.ram.assign(0x800000, 0);
    kx3net::set_versus_count(board, 0x0000000B);
    kx3net::set_random_seed(board, 0xA1B2C3D4);
    const uint32_t vc = hdn::KX3_TAV->versus_count_addr, seed = hdn::KX3_TAV->seed_addr;
    // Guest words are big-endian: the low byte at the highest address.
    EXPECT_EQ(guest(board.ram, vc + 3), 0x0B);
    EXPECT_EQ(guest(board.ram, vc), 0x00);
    EXPECT_EQ(guest(board.ram, seed), 0xA1);
    EXPECT_EQ(guest(board.ram, seed + 3), 0xD4);

    // An edition without the places: nothing written.
    hdn::Profile p = *hdn::KX3_TAV;
    p.versus_count_addr = 0;
    p.seed_addr = 0;
    board.profile = &p;
    board.ram.assign(0x800000, 0);
    kx3net::set_versus_count(board, 5);
    kx3net::set_random_seed(board, 5);
    EXPECT_EQ(std::count(board.ram.begin(), board.ram.end(), 0), 0x800000);

    for (int i = 0; i < 64; ++i)
        EXPECT_LE(kx3net::random_versus_count(), 15u);
}

}  // namespace
