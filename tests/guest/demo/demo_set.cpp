#include "demo_set.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "demo_world.h"

namespace demo {
namespace {

// Model ROM words are stored as host-order words at word index = model
// address (the ROM's first 0x100000 words are never read as models).
void put_model_rom(void* ctx, uint32_t address, uint32_t word)
{
    auto& stage = *static_cast<std::vector<uint8_t>*>(ctx);
    const size_t at = size_t(address) * 4;
    if (at + 4 <= stage.size())
        std::memcpy(stage.data() + at, &word, 4);
}

// The game's free-play notice where each edition's program block keeps it:
// the three texts of its attract screen, the word its check compares and the
// call that shows the notice. A match's boot hides the notice (both players
// play on free play) and refuses a program that lacks it; the demo has none
// of its own, so its sets carry the game's words at the game's places, in
// a part of the block the demo's own program leaves empty.
bool lay_free_play_notice(kit::RomImage& image, const hdn::Profile& p, std::string& error)
{
    std::vector<uint8_t>& rom = image.stage[0];
    const uint32_t block = 0xFF800000u + p.program_offset;
    auto put = [&](uint32_t o, uint8_t v) {
        const size_t at = size_t(block + o - kit::RomImage::PROGRAM_BASE);
        if (at >= rom.size() || rom[at] != 0) {
            error = std::string(p.set) + ": the demo's program lies where the free-play notice goes";
            return;
        }
        rom[at] = v;
    };
    auto text = [&](uint32_t o, const char* t) {
        for (size_t i = 0; t[i]; ++i)
            put(o + uint32_t(i), uint8_t(t[i]));
    };
    auto word = [&](uint32_t o, uint32_t w) {
        for (uint32_t i = 0; i < 4; ++i)
            put(o + i, uint8_t(w >> (24 - 8 * i)));
    };
    text(p.press_start_text, "PRESS START BUTTON   ");
    text(p.free_play_text, "     FREE PLAY       ");
    text(p.credit_text, "CREDIT");
    word(p.free_play_check, p.free_play_check_word);
    word(p.free_play_call, p.free_play_call_word);
    return error.empty();
}

}  // namespace

bool image(kit::RomImage& image, std::string& error)
{
    if (!kit::load_elf(image, PROGRAM, error))
        return false;

    std::ifstream f(SOUND_DRIVER, std::ios::binary);
    std::vector<uint8_t> bin((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<uint8_t>& sound = image.stage[3];
    sound.assign(romset::STAGING_SIZES[3], 0);
    if (bin.empty() || bin.size() > sound.size()) {
        error = std::string(SOUND_DRIVER) + ": no sound program, or larger than the sound ROM";
        return false;
    }
    // The sound board reads each 68000 word low-order byte first.
    for (size_t i = 0; i < bin.size(); i += 2) {
        sound[i] = i + 1 < bin.size() ? bin[i + 1] : 0;
        sound[i + 1] = bin[i];
    }

    std::vector<uint8_t>& models = image.stage[2];
    models.assign(romset::STAGING_SIZES[2], 0);
    demo_box(put_model_rom, &models, DEMO_GEM_MODEL, 30, 18, 30, DEMO_TEX_CHECKER, 0xFFD080);
    demo_box(put_model_rom, &models, DEMO_PLAYER_MODEL, 12, 12, 12, DEMO_TEX_STRIPES, 0xFFFFFF);

    // One program serves both editions' sets: it carries both places.
    for (const hdn::Profile* p : {hdn::KX3_TAV, hdn::KX3_BN})
        if (!lay_free_play_notice(image, *p, error))
            return false;
    return true;
}

bool write_sets(const std::string& folder, std::string& error)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    kit::RomImage set;
    if (!image(set, error))
        return false;
    // Brennik's program files are the same program: it reads the rest from
    // the parent set.
    return kit::write_sets(folder, set, &set, error);
}

}  // namespace demo
