// The two editions of the game: everything that differs between them, as one
// constant record per edition.
#pragma once
#include <cstddef>
#include <cstdint>

namespace hdn {

// One ROM file of a set and where its bytes go: chunks of `size` bytes, the
// first at `start` of the region's staging buffer, the next `stride` on.
struct RomFile {
    const char* name;
    uint32_t crc;       // CRC-32 of the whole file
    uint32_t region;    // 0 program, 1 CROM, 2 model ROM, 3 sound program, 4 samples
    uint32_t start;
    uint32_t stride;
    uint32_t size;
    bool reverse;       // the bytes of each chunk are stored in reverse order
};

// The boss-select patch of the game's program (pairs and triples of program
// words, as the game sees them).
struct ZelvraPatches {
    const uint32_t (*checks)[2];   // {offset in the program block, expected word}
    size_t check_count;
    const uint32_t (*patches)[3];  // {offset, expected word, replacement}
    size_t patch_count;
    const uint32_t (*extras)[3];
    size_t extra_count;
    uint32_t clear_begin, clear_end;  // RAM the patched code keeps its variables in
    int32_t picture;                  // the boss's select-screen tile picture
    uint32_t picture_headers;
    uint32_t picture_data;
    int32_t picture_bank;
    uint32_t short_count;             // leading patches of the short variant
};

// Addresses are guest addresses; offsets "in the program block" are also the
// RAM addresses of the same words once the game has copied its block to RAM.
// A zero address or offset means the edition has no such thing.
struct Profile {
    const char* set;
    const char* title;
    const char* short_title;
    const char* parent;
    bool online_ready;
    const RomFile* roms;
    size_t rom_count;
    uint32_t program_offset;  // of the program block in the program ROM image
    uint32_t program_size;
    uint32_t press_start_text;
    uint32_t free_play_text;
    uint32_t credit_text;
    uint32_t free_play_check;
    uint32_t free_play_check_word;
    uint32_t free_play_call;
    uint32_t free_play_call_word;
    uint32_t free_play_model[2];
    uint32_t coin_byte;       // backup RAM: the coin setting, 27 is free play
    uint32_t coin_byte_2;
    uint32_t free_play_byte;
    uint32_t settings_base;   // backup RAM: the game's settings block
    int32_t cpu_rounds_setting;
    int32_t vs_rounds_setting;
    int32_t difficulty_setting;
    int32_t demo_sound_setting;
    int32_t energy_cpu_setting;
    int32_t energy_vs_setting;
    int32_t stage_select_setting;
    int32_t country_setting;
    int32_t bn_1v1_setting;
    int32_t versus_boot_frames;
    uint32_t game_state_addr;  // RAM: the game state byte, 4 while the arcade's test menu shows
    uint32_t versus_count_addr;
    uint32_t select_mode_addr;
    uint32_t p1_wins_addr;
    uint32_t p2_wins_addr;
    uint32_t match_state_addr;
    uint32_t select_cursor_addr;
    uint32_t mode_addr;
    uint32_t stage_var_offset;
    uint32_t stage_descs;
    uint32_t bank_table;
    uint32_t backdrop_watch;
    const uint32_t* rec_map;  // the recompiler's entry addresses
    size_t rec_map_count;
    const char* nvram_folder;
    const ZelvraPatches* zelvra;  // null: the boss cannot be offered
    uint32_t seed_addr;
    uint32_t boot_mark_addr;
    uint32_t debug_addr;
};

extern const Profile* const KX3_TAV;
extern const Profile* const KX3_BN;
extern const Profile* const PROFILES[3];  // Tavrin, Brennik, null

// The profile whose set name is exactly `set`; null for none or a null text.
const Profile* find_profile(const char* set);

}  // namespace hdn
