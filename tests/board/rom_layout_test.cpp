// The ROM layout checked against the board's own documented table rather
// than the profile's: every file of a set gets distinct bytes, and each byte
// must land where the table's region, start, stride and byte order put it,
// in the region the board sees (word-swapped for the program ROM and the
// CROM, twice over for the mirrored regions).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "board/romset.h"
#include "packer.h"

namespace fs = std::filesystem;

namespace {

struct Row {
    uint32_t region, crc, start, stride;
    bool reverse;
};

// Tavrin's table: 2-byte chunks in every row.
constexpr Row TAVRIN[39] = {
    {0, 0x43C08240, 0x0, 8, true},        {0, 0x6773F715, 0x2, 8, true},
    {0, 0xA2470C78, 0x4, 8, true},        {0, 0x8B650966, 0x6, 8, true},
    {1, 0xF386B850, 0x0, 8, true},        {1, 0xBD5E27A3, 0x2, 8, true},
    {1, 0x66254702, 0x4, 8, true},        {1, 0x7BAB33D2, 0x6, 8, true},
    {1, 0x74941091, 0x1000000, 8, true},  {1, 0x9F80D6FE, 0x1000002, 8, true},
    {1, 0xD8EE5032, 0x1000004, 8, true},  {1, 0xA22D76C9, 0x1000006, 8, true},
    {1, 0x2F93310A, 0x2000000, 8, true},  {1, 0x0AFA6334, 0x2000002, 8, true},
    {1, 0xAAA086C6, 0x2000004, 8, true},  {1, 0x7C4A8C31, 0x2000006, 8, true},
    {1, 0x08F30F71, 0x3000000, 8, true},  {1, 0x2CE1612D, 0x3000002, 8, true},
    {1, 0x71A98D73, 0x3000004, 8, true},  {1, 0x199C328E, 0x3000006, 8, true},
    {2, 0x9C8F5DF1, 0x0, 32, false},      {2, 0x75036234, 0x2, 32, false},
    {2, 0x67B123CF, 0x4, 32, false},      {2, 0xA6F5576B, 0x6, 32, false},
    {2, 0xC6FD9F0D, 0x8, 32, false},      {2, 0x201BB1ED, 0xA, 32, false},
    {2, 0x4DADD41A, 0xC, 32, false},      {2, 0xCFF91953, 0xE, 32, false},
    {2, 0xC610D521, 0x10, 32, false},     {2, 0xE62924D0, 0x12, 32, false},
    {2, 0x24F83E3C, 0x14, 32, false},     {2, 0x61A6AA7D, 0x16, 32, false},
    {2, 0x1A8C1980, 0x18, 32, false},     {2, 0x0A79A1BD, 0x1A, 32, false},
    {2, 0x91A985EB, 0x1C, 32, false},     {2, 0x00091722, 0x1E, 32, false},
    {3, 0xB416FE96, 0x0, 2, false},       {4, 0x3715E38C, 0x0, 2, false},
    {4, 0xC03D6502, 0x400000, 2, false},
};

// Brennik's own rows 0-7; its rows 8-38 are Tavrin's.
constexpr uint32_t BRENNIK_CRCS[8] = {0x0DB897CE, 0xFFBDBDC5, 0x5C0F694B, 0x27ECD3B0,
                                      0x3D9B5171, 0xF7557474, 0x51FA69F1, 0x40640446};

std::vector<Row> table_of(bool brennik)
{
    std::vector<Row> rows(std::begin(TAVRIN), std::end(TAVRIN));
    if (brennik)
        for (int i = 0; i < 8; ++i)
            rows[i].crc = BRENNIK_CRCS[i];
    return rows;
}

TEST(RomLayout, ProfilesCarryTheDocumentedTables)
{
    for (const hdn::Profile* p : {hdn::KX3_TAV, hdn::KX3_BN}) {
        SCOPED_TRACE(p->set);
        const std::vector<Row> want = table_of(p == hdn::KX3_BN);
        ASSERT_EQ(p->rom_count, want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            const hdn::RomFile& r = p->roms[i];
            EXPECT_EQ(r.region, want[i].region) << i;
            EXPECT_EQ(r.crc, want[i].crc) << i;
            EXPECT_EQ(r.start, want[i].start) << i;
            EXPECT_EQ(r.stride, want[i].stride) << i;
            EXPECT_EQ(r.size, 2u) << i;
            EXPECT_EQ(r.reverse, want[i].reverse) << i;
            if (i >= 8) {
                EXPECT_STREQ(r.name, hdn::KX3_TAV->roms[i].name) << i;
            }
        }
    }
}

// The places in the game's program, RAM and backup RAM that the host reads
// and writes, as the editions' documented tables give them.
TEST(RomLayout, ProfilesCarryTheDocumentedPlaces)
{
    struct Field {
        const char* name;
        int64_t tav, bn;
        int64_t (*of)(const hdn::Profile&);
    };
#define KX_FIELD(f, t, b) Field{#f, t, b, [](const hdn::Profile& p) { return int64_t(p.f); }}
    const Field fields[] = {
        KX_FIELD(program_offset, 0x710000, 0x710000),
        KX_FIELD(program_size, 0xA0000, 0xA0000),
        KX_FIELD(press_start_text, 0x7CACA, 0x82CBA),
        KX_FIELD(free_play_text, 0x7CAE0, 0x82CD0),
        KX_FIELD(credit_text, 0x7CAF6, 0x82CE6),
        KX_FIELD(free_play_check, 0x7CB50, 0x82D50),
        KX_FIELD(free_play_check_word, 0x4018, 0x4018),
        KX_FIELD(free_play_call, 0x4E9C0, 0x5419C),
        KX_FIELD(free_play_call_word, 0x4BFE4941, 0x4BFE3E61),
        KX_FIELD(free_play_model[0], 0x91CA78, 0x91CA78),
        KX_FIELD(free_play_model[1], 0x91CA8B, 0x91CA8B),
        KX_FIELD(coin_byte, 0x1E033, 0x1E033),
        KX_FIELD(coin_byte_2, 0x1E037, 0x1E037),
        KX_FIELD(free_play_byte, 0x1E03B, 0x1E03B),
        KX_FIELD(settings_base, 0x1E000, 0x1E000),
        KX_FIELD(cpu_rounds_setting, 2, 2),
        KX_FIELD(vs_rounds_setting, 3, 3),
        KX_FIELD(difficulty_setting, 6, 6),
        KX_FIELD(demo_sound_setting, 7, 7),
        KX_FIELD(energy_cpu_setting, 8, 8),
        KX_FIELD(energy_vs_setting, 12, 12),
        KX_FIELD(stage_select_setting, 23, 23),
        KX_FIELD(country_setting, 30, 30),
        KX_FIELD(bn_1v1_setting, 0, 35),
        KX_FIELD(versus_boot_frames, 960, 960),
        KX_FIELD(game_state_addr, 0x102002, 0x102002),
        KX_FIELD(versus_count_addr, 0x106080, 0x106080),
        KX_FIELD(select_mode_addr, 0xE4046, 0x102008),
        KX_FIELD(p1_wins_addr, 0x10601A, 0x10601A),
        KX_FIELD(p2_wins_addr, 0x10601B, 0x10601B),
        KX_FIELD(match_state_addr, 0x106029, 0x106029),
        KX_FIELD(select_cursor_addr, 0x108045, 0x108045),
        KX_FIELD(mode_addr, 0x102008, 0x102008),
        KX_FIELD(stage_var_offset, 0x1E0C, 0x1E0C),
        KX_FIELD(stage_descs, 0xFFB30004, 0xFFB30004),
        KX_FIELD(bank_table, 0x161614, 0x161614),
        KX_FIELD(backdrop_watch, 0x1617B4, 0x16195C),
        KX_FIELD(seed_addr, 0x1060B0, 0x1060B0),
        KX_FIELD(boot_mark_addr, 0x10201B, 0x10201B),
        KX_FIELD(debug_addr, 0x102400, 0x102400),
    };
#undef KX_FIELD
    for (const Field& f : fields) {
        EXPECT_EQ(f.of(*hdn::KX3_TAV), f.tav) << "Tavrin " << f.name;
        EXPECT_EQ(f.of(*hdn::KX3_BN), f.bn) << "Brennik " << f.name;
    }
    EXPECT_STREQ(hdn::KX3_TAV->nvram_folder, "");
    EXPECT_STREQ(hdn::KX3_BN->nvram_folder, "kx3bn");
    EXPECT_STREQ(hdn::KX3_BN->parent, "kx3");
    EXPECT_EQ(hdn::KX3_TAV->parent, nullptr);
}

// Where byte j of a row's file must be found in the loaded regions: a list
// of {region vector, offset} (the mirrored regions give two places).
std::vector<std::pair<const std::vector<uint8_t>*, size_t>> places(const romset::Roms& r, const Row& row, size_t j)
{
    const size_t k = j / 2, i = j % 2;
    const size_t at = row.start + k * row.stride + (row.reverse ? 1 - i : i);  // in the staging buffer
    switch (row.region) {
    case 0:  // the program files are the program ROM's last 2 MB, word-swapped
        return {{&r.program_rom, (0x600000 + at) ^ 3}};
    case 1: {  // the CROM twice, word-swapped; its first 6 MB open the program ROM
        std::vector<std::pair<const std::vector<uint8_t>*, size_t>> p = {{&r.crom, at ^ 3},
                                                                          {&r.crom, (0x4000000 + at) ^ 3}};
        if (at < 0x600000)
            p.push_back({&r.program_rom, at ^ 3});
        return p;
    }
    case 2:
        return {{&r.model_rom, at}, {&r.model_rom, 0x2000000 + at}};
    case 3:
        return {{&r.sound_rom, at}};
    default:
        return {{&r.sample_rom, at}, {&r.sample_rom, 0x800000 + at}};
    }
}

// The set's zip of these files in a folder of its own, loaded.
romset::Roms load_items(const hdn::Profile& profile, const std::vector<kit::ZipItem>& items)
{
    char tmpl[] = "/tmp/kx3_layout_XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    const std::string zip = (dir / (std::string(profile.set) + ".zip")).string();
    romset::Roms r;
    if (kit::write_file(zip, kit::zip_bytes(items)))
        r = romset::load(zip, profile);
    else
        r.error = "couldn't write " + zip;
    fs::remove_all(dir);
    return r;
}

TEST(RomLayout, EveryFileByteLandsWhereTheTableSays)
{
    for (bool brennik : {false, true}) {
        const hdn::Profile& profile = brennik ? *hdn::KX3_BN : *hdn::KX3_TAV;
        SCOPED_TRACE(profile.set);
        const std::vector<Row> rows = table_of(brennik);
        // Each file: 60 bytes of its own (row number in the top bits) and 4
        // that give it the table's CRC-32; odd rows deflated.
        std::vector<kit::ZipItem> items;
        for (size_t n = 0; n < rows.size(); ++n) {
            std::vector<uint8_t> data;
            for (size_t j = 0; j < 60; ++j)
                data.push_back(uint8_t((n * 5 + j * 3) ^ 0xA5));
            kit::append_crc_fix(data, rows[n].crc);
            items.push_back({"file" + std::to_string(n), data, n % 2 == 1});
        }
        const romset::Roms r = load_items(profile, items);
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_EQ(r.program_rom.size(), 0x800000u);
        ASSERT_EQ(r.crom.size(), 0x8000000u);
        ASSERT_EQ(r.model_rom.size(), 0x4000000u);
        ASSERT_EQ(r.sound_rom.size(), 0x80000u);
        ASSERT_EQ(r.sample_rom.size(), 0x1000000u);
        for (size_t n = 0; n < rows.size(); ++n)
            for (size_t j = 0; j < items[n].data.size(); ++j)
                for (auto [region, at] : places(r, rows[n], j))
                    ASSERT_EQ((*region)[at], items[n].data[j]) << "row " << n << " byte " << j;
        // Past what the files cover, everything stays zero.
        for (auto [region, at] : std::vector<std::pair<const std::vector<uint8_t>*, size_t>>{
                 {&r.program_rom, 0x600000 + 8 * 32},
                 {&r.program_rom, 0x7FFFFC},
                 {&r.crom, 0x1000000 + 8 * 32},
                 {&r.crom, 0x3FFFFFF},
                 {&r.model_rom, 32 * 32},
                 {&r.sound_rom, 64},
                 {&r.sample_rom, 64},
                 {&r.sample_rom, 0x400000 + 64}})
            EXPECT_EQ((*region)[at], 0) << at;
    }
}

}  // namespace

// A file longer than its part of the region stops at the region's end: the
// last chunk that fits wholly is in place and nothing is written past it
// (the program files' part ends the program ROM, the sound program is the
// whole sound ROM, so a chunk past either end would be out of the buffer).
TEST(RomLayout, FilesLongerThanTheirRegionStopAtItsEnd)
{
    const hdn::Profile& profile = *hdn::KX3_TAV;
    const std::vector<Row> rows = table_of(false);
    struct Long {
        size_t row, fits;  // bytes of the file that fit: whole chunks up to the region's end
    };
    const Long longer[] = {
        {3, 0x80000},   // program, chunks at 6 + 8k: the last at 0x1FFFFE
        {36, 0x80000},  // sound program, chunks at 2k: the last at 0x7FFFE
    };
    std::vector<kit::ZipItem> items;
    for (size_t n = 0; n < rows.size(); ++n) {
        size_t length = 60;
        for (const Long& l : longer)
            if (l.row == n)
                length = l.fits + 60;
        std::vector<uint8_t> data;
        for (size_t j = 0; j < length; ++j)
            data.push_back(uint8_t((n * 5 + j * 3 + (j >> 8)) ^ 0x5A));
        kit::append_crc_fix(data, rows[n].crc);
        items.push_back({"file" + std::to_string(n), data, true});
    }
    const romset::Roms r = load_items(profile, items);
    ASSERT_TRUE(r.ok) << r.error;
    for (const Long& l : longer)
        for (size_t j : {size_t(0), size_t(1), l.fits - 2, l.fits - 1})
            for (auto [region, at] : places(r, rows[l.row], j)) {
                ASSERT_LT(at, region->size()) << "row " << l.row << " byte " << j;
                EXPECT_EQ((*region)[at], items[l.row].data[j]) << "row " << l.row << " byte " << j;
            }
}
