// The game patches the host may apply to the program ROM: hiding the
// free-play notice and letting players choose the boss. Both check the exact
// program they were made for and keep what they overwrite.
#include <algorithm>
#include <cstring>

#include "board/guest_memory.h"
#include "board/halden.h"

namespace hdn {
namespace {

// Guest byte o of the program block, which starts at guest byte `base` of the ROM.
bool block_byte(const std::vector<uint8_t>& rom, uint64_t base, uint64_t o, uint8_t& out)
{
    // guest_byte signals a missing byte with a negative value; out is then left unchanged. The
    // 64-bit sum cannot wrap the way a 32-bit offset could.
    const int b = guest_byte(rom, base + o);
    if (b < 0)
        return false;
    out = uint8_t(b);
    return true;
}

bool block_word(const std::vector<uint8_t>& rom, uint64_t base, uint64_t o, uint32_t& out)
{
    out = 0;
    return guest_read(rom, base + o, 4, out);
}

void put_block_byte(std::vector<uint8_t>& rom, uint64_t base, uint64_t o, uint8_t v)
{
    // Only a pointer is passed on, so no size can be checked here. Callers must first know the
    // byte lies inside the ROM: hiding has read it already, and showing compares with the size.
    set_guest8(rom.data(), base + o, v);
}

void put_block_word(std::vector<uint8_t>& rom, uint64_t base, uint64_t o, uint32_t w)
{
    guest_write(rom, base + o, 4, w);
}

bool text_at(const std::vector<uint8_t>& rom, uint64_t base, uint64_t o, const char* text)
{
    // The terminating zero is not compared, so text may be a prefix of what the ROM holds, as with
    // CREDIT.
    for (size_t i = 0; text[i]; ++i) {
        uint8_t b;
        if (!block_byte(rom, base, o + i, b) || b != uint8_t(text[i]))
            return false;
    }
    return true;
}

}  // namespace

size_t Halden::hide_free_play_text()
{
    // A repeated call must stop here. The notice is blank by now, so the checks below would fail
    // and report 0 although the patches are in place.
    if (!free_play_patches.empty())
        return free_play_patches.size();
    const Profile& p = *profile;
    if (p.free_play_text == 0 || !loaded())
        return 0;
    const uint64_t base = p.program_offset;
    uint32_t w;
    // All five checks come before the first write, so a different program is left untouched. Each
    // word is compared only after block_word has succeeded in reading it.
    if (!text_at(program_rom, base, p.press_start_text, "PRESS START BUTTON   ") ||
        !text_at(program_rom, base, p.free_play_text, "     FREE PLAY       ") ||
        !text_at(program_rom, base, p.credit_text, "CREDIT") ||
        !block_word(program_rom, base, p.free_play_check, w) || w != p.free_play_check_word ||
        !block_word(program_rom, base, p.free_play_call, w) || w != p.free_play_call_word)
        return 0;
    auto patch = [&](uint64_t o, const std::vector<uint8_t>& bytes) {
        FreePlayPatch rec{o, {}};
        // The old bytes are recorded before any are overwritten; show_free_play_text has no other
        // source for them.
        for (size_t i = 0; i < bytes.size(); ++i) {
            uint8_t b = 0;
            block_byte(program_rom, base, o + i, b);
            rec.old_bytes.push_back(b);
        }
        free_play_patches.push_back(std::move(rec));
        for (size_t i = 0; i < bytes.size(); ++i)
            put_block_byte(program_rom, base, o + i, bytes[i]);
    };
    // The 21 spaces match the length of the notice checked above, so the text is blanked without
    // touching the bytes after it.
    patch(p.free_play_text, std::vector<uint8_t>(21, ' '));
    // 0x60000000 is the PowerPC no-operation instruction, so execution passes straight over the
    // former call.
    patch(p.free_play_call, {0x60, 0x00, 0x00, 0x00});
    return free_play_patches.size();
}

void Halden::show_free_play_text()
{
    const uint64_t base = profile->program_offset;
    for (const FreePlayPatch& rec : free_play_patches)
        for (size_t i = 0; i < rec.old_bytes.size(); ++i)
            if (base + rec.offset + i < program_rom.size())
                put_block_byte(program_rom, base, rec.offset + i, rec.old_bytes[i]);
    // With the list empty, hide_free_play_text will check and patch again.
    free_play_patches.clear();
}

size_t Halden::set_zelvra(bool on, bool extra, bool short_, bool clear_ram)
{
    const ZelvraPatches* table = profile->zelvra;
    const uint64_t base = profile->program_offset;
    auto take_back = [&] {
        if (!zelvra_patches.empty()) {
            // Restoring in reverse means that if two patches touched one word, the oldest saved
            // value is written last and wins.
            for (auto it = zelvra_patches.rbegin(); it != zelvra_patches.rend(); ++it)
                put_block_word(program_rom, base, it->offset, it->old_word);
            // RAM is cleared only when patches were really in place and the table's range is
            // non-empty and fits. ram_written then reports the change, since std::fill bypasses
            // the write methods.
            if (clear_ram && table && table->clear_end <= ram.size() && table->clear_end > table->clear_begin) {
                std::fill(ram.begin() + table->clear_begin, ram.begin() + table->clear_end, 0);
                ram_written(table->clear_begin, table->clear_end - table->clear_begin);
            }
        }
        zelvra_patches.clear();
        zelvra_extra = zelvra_short = false;
    };
    if (!on) {
        take_back();
        return 0;
    }
    // Asking for the variant already in place just returns its count. Another variant is taken
    // back first, which empties the list and lets the code below start from the original words.
    if (!zelvra_patches.empty()) {
        if (extra != zelvra_extra || short_ != zelvra_short)
            take_back();
        if (!zelvra_patches.empty())
            return zelvra_patches.size();
    }
    if (!table || !loaded() || program_rom.size() < base + profile->program_size)
        return 0;
    uint32_t w;
    // Both this loop and the next finish before anything is written, so a mismatch returns 0 with
    // the ROM unchanged.
    for (size_t i = 0; i < table->check_count; ++i)
        if (!block_word(program_rom, base, table->checks[i][0], w) || w != table->checks[i][1])
            return 0;
    // The short variant uses the leading patches, capped by the table: a short_count of 5 with 3
    // patches gives 3.
    size_t n = short_ ? std::min<size_t>(table->short_count, table->patch_count) : table->patch_count;
    for (size_t i = 0; i < n; ++i)
        if (!block_word(program_rom, base, table->patches[i][0], w) || w != table->patches[i][1])
            return 0;
    for (size_t i = 0; i < n; ++i) {
        zelvra_patches.push_back({table->patches[i][0], table->patches[i][1]});
        put_block_word(program_rom, base, table->patches[i][0], table->patches[i][2]);
    }
    zelvra_short = short_;
    if (extra) {
        // The extras go in all together or not at all; if one does not match, the main patches
        // still stay.
        bool all = true;
        for (size_t i = 0; i < table->extra_count && all; ++i)
            all = block_word(program_rom, base, table->extras[i][0], w) && w == table->extras[i][1];
        if (all)
            for (size_t i = 0; i < table->extra_count; ++i) {
                zelvra_patches.push_back({table->extras[i][0], table->extras[i][1]});
                put_block_word(program_rom, base, table->extras[i][0], table->extras[i][2]);
            }
        // This records the request, not whether the extras matched. Otherwise each repeated call
        // with extra set would take the patches back and apply them again.
        zelvra_extra = true;
    }
    return zelvra_patches.size();
}

}  // namespace hdn
