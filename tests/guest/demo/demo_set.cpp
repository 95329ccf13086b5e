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
