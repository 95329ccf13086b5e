/*
 * Builds the two edition records at compile time and finds one by its set name. Each record points
 * to a ROM table, the recompiler's entry map and the addresses that other code, such as the
 * patching methods, uses to reach into the game. The second edition starts as a copy of the first,
 * in its ROM table as well as its record, and replaces only what differs, so a change to the first
 * carries over unless it is overridden. Everything is constant and has static lifetime, so the
 * pointers handed out stay valid and need no release.
 */
#include "board/profile.h"

#include <cstring>

#include "cpu/ppcrec/maps.h"

namespace hdn {
namespace {

// Program and CROM files interleave 2-byte chunks, byte-reversed, four files
// to a 64-bit bus; the model ROM interleaves sixteen files the same way.
constexpr RomFile TAV_ROMS[] = {
    {"kx3_prog0.bin", 0x43C08240, 0, 0x0, 8, 2, true},
    {"kx3_prog1.bin", 0x6773F715, 0, 0x2, 8, 2, true},
    {"kx3_prog2.bin", 0xA2470C78, 0, 0x4, 8, 2, true},
    {"kx3_prog3.bin", 0x8B650966, 0, 0x6, 8, 2, true},
    {"kx3_crom00.bin", 0xF386B850, 1, 0x0, 8, 2, true},
    {"kx3_crom01.bin", 0xBD5E27A3, 1, 0x2, 8, 2, true},
    {"kx3_crom02.bin", 0x66254702, 1, 0x4, 8, 2, true},
    {"kx3_crom03.bin", 0x7BAB33D2, 1, 0x6, 8, 2, true},
    {"kx3_crom10.bin", 0x74941091, 1, 0x1000000, 8, 2, true},
    {"kx3_crom11.bin", 0x9F80D6FE, 1, 0x1000002, 8, 2, true},
    {"kx3_crom12.bin", 0xD8EE5032, 1, 0x1000004, 8, 2, true},
    {"kx3_crom13.bin", 0xA22D76C9, 1, 0x1000006, 8, 2, true},
    {"kx3_crom20.bin", 0x2F93310A, 1, 0x2000000, 8, 2, true},
    {"kx3_crom21.bin", 0x0AFA6334, 1, 0x2000002, 8, 2, true},
    {"kx3_crom22.bin", 0xAAA086C6, 1, 0x2000004, 8, 2, true},
    {"kx3_crom23.bin", 0x7C4A8C31, 1, 0x2000006, 8, 2, true},
    {"kx3_crom30.bin", 0x08F30F71, 1, 0x3000000, 8, 2, true},
    {"kx3_crom31.bin", 0x2CE1612D, 1, 0x3000002, 8, 2, true},
    {"kx3_crom32.bin", 0x71A98D73, 1, 0x3000004, 8, 2, true},
    {"kx3_crom33.bin", 0x199C328E, 1, 0x3000006, 8, 2, true},
    {"kx3_vrom00.bin", 0x9C8F5DF1, 2, 0x0, 32, 2, false},
    {"kx3_vrom01.bin", 0x75036234, 2, 0x2, 32, 2, false},
    {"kx3_vrom02.bin", 0x67B123CF, 2, 0x4, 32, 2, false},
    {"kx3_vrom03.bin", 0xA6F5576B, 2, 0x6, 32, 2, false},
    {"kx3_vrom04.bin", 0xC6FD9F0D, 2, 0x8, 32, 2, false},
    {"kx3_vrom05.bin", 0x201BB1ED, 2, 0xA, 32, 2, false},
    {"kx3_vrom06.bin", 0x4DADD41A, 2, 0xC, 32, 2, false},
    {"kx3_vrom07.bin", 0xCFF91953, 2, 0xE, 32, 2, false},
    {"kx3_vrom08.bin", 0xC610D521, 2, 0x10, 32, 2, false},
    {"kx3_vrom09.bin", 0xE62924D0, 2, 0x12, 32, 2, false},
    {"kx3_vrom10.bin", 0x24F83E3C, 2, 0x14, 32, 2, false},
    {"kx3_vrom11.bin", 0x61A6AA7D, 2, 0x16, 32, 2, false},
    {"kx3_vrom12.bin", 0x1A8C1980, 2, 0x18, 32, 2, false},
    {"kx3_vrom13.bin", 0x0A79A1BD, 2, 0x1A, 32, 2, false},
    {"kx3_vrom14.bin", 0x91A985EB, 2, 0x1C, 32, 2, false},
    {"kx3_vrom15.bin", 0x00091722, 2, 0x1E, 32, 2, false},
    {"kx3_snd.bin", 0xB416FE96, 3, 0x0, 2, 2, false},
    {"kx3_smp0.bin", 0x3715E38C, 4, 0x0, 2, 2, false},
    {"kx3_smp1.bin", 0xC03D6502, 4, 0x400000, 2, 2, false},
};

// Copies a row and replaces only its name and checksum, so the file keeps its place in the region.
// A copy of row 1 still starts at byte 2 with a stride of 8, filling bytes 2 and 3, then 10 and
// 11, and so on.
constexpr RomFile bn_row(const RomFile& tav, const char* name, uint32_t crc)
{
    RomFile r = tav;
    r.name = name;
    r.crc = crc;
    return r;
}

// Only the first eight rows differ: four program files and the first four CROM files. The other 31
// are shared, and the order follows TAV_ROMS row by row.
constexpr RomFile BN_ROMS[] = {
    bn_row(TAV_ROMS[0], "kx3bn_prog0.bin", 0x0DB897CE),
    bn_row(TAV_ROMS[1], "kx3bn_prog1.bin", 0xFFBDBDC5),
    bn_row(TAV_ROMS[2], "kx3bn_prog2.bin", 0x5C0F694B),
    bn_row(TAV_ROMS[3], "kx3bn_prog3.bin", 0x27ECD3B0),
    bn_row(TAV_ROMS[4], "kx3bn_crom00.bin", 0x3D9B5171),
    bn_row(TAV_ROMS[5], "kx3bn_crom01.bin", 0xF7557474),
    bn_row(TAV_ROMS[6], "kx3bn_crom02.bin", 0x51FA69F1),
    bn_row(TAV_ROMS[7], "kx3bn_crom03.bin", 0x40640446),
    TAV_ROMS[8], TAV_ROMS[9], TAV_ROMS[10], TAV_ROMS[11], TAV_ROMS[12], TAV_ROMS[13],
    TAV_ROMS[14], TAV_ROMS[15], TAV_ROMS[16], TAV_ROMS[17], TAV_ROMS[18], TAV_ROMS[19],
    TAV_ROMS[20], TAV_ROMS[21], TAV_ROMS[22], TAV_ROMS[23], TAV_ROMS[24], TAV_ROMS[25],
    TAV_ROMS[26], TAV_ROMS[27], TAV_ROMS[28], TAV_ROMS[29], TAV_ROMS[30], TAV_ROMS[31],
    TAV_ROMS[32], TAV_ROMS[33], TAV_ROMS[34], TAV_ROMS[35], TAV_ROMS[36], TAV_ROMS[37],
    TAV_ROMS[38],
};

// make_tav writes the row count as a plain 39 and make_bn inherits it. These checks stop the build
// if a table grows or shrinks without that number.
static_assert(sizeof TAV_ROMS / sizeof TAV_ROMS[0] == 39);
static_assert(sizeof BN_ROMS / sizeof BN_ROMS[0] == 39);

// The boss patch tables are game data we do not carry: both editions ship
// without one, so the boss is never offered.
constexpr Profile make_tav()
{
    // Value initialisation zeroes every field first, so a field not set below reads as zero or
    // null, which stands for a feature the edition lacks.
    Profile p{};
    p.set = "kx3";
    p.title = "Ostrand 3 (Tavrin)";
    p.short_title = "Ostrand 3";
    p.parent = nullptr;
    p.online_ready = true;
    p.roms = TAV_ROMS;
    p.rom_count = 39;
    // Text and code offsets below are relative to this. The free-play text at 0x7CAE0 is byte
    // 0x78CAE0 of the ROM, which the CPU sees at 0xFFF8CAE0.
    p.program_offset = 0x710000;
    p.program_size = 0xA0000;
    // The three texts lie 22 bytes apart: 21 characters and one more byte. hide_free_play_text
    // compares all three, so a wrong offset here makes it do nothing.
    p.press_start_text = 0x7CACA;
    p.free_play_text = 0x7CAE0;
    p.credit_text = 0x7CAF6;
    p.free_play_check = 0x7CB50;
    p.free_play_check_word = 0x4018;
    p.free_play_call = 0x4E9C0;
    // The word of a PowerPC relative branch holds the distance to its target, so it depends on
    // where the call sits. The other edition therefore sets both the offset and the word.
    p.free_play_call_word = 0x4BFE4941;
    p.free_play_model[0] = 0x91CA78;
    p.free_play_model[1] = 0x91CA8B;
    p.coin_byte = 0x1E033;
    p.coin_byte_2 = 0x1E037;
    p.free_play_byte = 0x1E03B;
    p.settings_base = 0x1E000;
    p.cpu_rounds_setting = 2;
    p.vs_rounds_setting = 3;
    p.difficulty_setting = 6;
    p.demo_sound_setting = 7;
    p.energy_cpu_setting = 8;
    p.energy_vs_setting = 12;
    p.stage_select_setting = 23;
    p.country_setting = 30;
    p.bn_1v1_setting = 0;
    p.versus_boot_frames = 960;
    p.game_state_addr = 0x102002;
    p.versus_count_addr = 0x106080;
    p.select_mode_addr = 0xE4046;
    p.p1_wins_addr = 0x10601A;
    p.p2_wins_addr = 0x10601B;
    p.match_state_addr = 0x106029;
    p.select_cursor_addr = 0x108045;
    p.mode_addr = 0x102008;
    p.stage_var_offset = 0x1E0C;
    p.stage_descs = 0xFFB30004;
    p.bank_table = 0x161614;
    p.backdrop_watch = 0x1617B4;
    p.rec_map = ppcrec::kx3_map;
    p.rec_map_count = ppcrec::kx3_map_count;
    p.nvram_folder = "";
    // With no table, set_zelvra returns 0 before it reads or changes the ROM.
    p.zelvra = nullptr;
    p.seed_addr = 0x1060B0;
    p.boot_mark_addr = 0x10201B;
    p.debug_addr = 0x102400;
    return p;
}

constexpr Profile make_bn()
{
    // Whatever is not assigned below is shared with the first edition, including the block's
    // offset and size, the free-play check word and the backup RAM addresses.
    Profile p = make_tav();
    p.set = "kx3bn";
    p.title = "Ostrand 3 Brennik";
    p.short_title = "Ostrand 3 Brennik";
    p.parent = "kx3";
    p.roms = BN_ROMS;
    p.press_start_text = 0x82CBA;
    p.free_play_text = 0x82CD0;
    p.credit_text = 0x82CE6;
    p.free_play_check = 0x82D50;
    p.free_play_call = 0x5419C;
    p.free_play_call_word = 0x4BFE3E61;
    p.bn_1v1_setting = 35;
    // In this edition the address equals the inherited mode_addr, so both fields refer to the same
    // byte.
    p.select_mode_addr = 0x102008;
    p.backdrop_watch = 0x16195C;
    p.rec_map = ppcrec::kx3bn_map;
    p.rec_map_count = ppcrec::kx3bn_map_count;
    p.nvram_folder = "kx3bn";
    return p;
}

// constinit makes the compiler reject a record that would need start-up code, so the profiles are
// usable even from other static initialisers.
constinit const Profile TAV = make_tav();
constinit const Profile BN = make_bn();

}  // namespace

const Profile* const KX3_TAV = &TAV;
const Profile* const KX3_BN = &BN;
// The closing null ends the loop in find_profile; a new edition must go before it and the array
// size must grow.
const Profile* const PROFILES[3] = {&TAV, &BN, nullptr};

const Profile* find_profile(const char* set)
{
    if (!set)
        return nullptr;
    // The comparison is exact and case-sensitive: kx3 finds the first edition, while KX3 finds
    // nothing.
    for (const Profile* const* p = PROFILES; *p; ++p)
        if (std::strcmp((*p)->set, set) == 0)
            return *p;
    return nullptr;
}

}  // namespace hdn
