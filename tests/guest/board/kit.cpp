#include "kit.h"

#include <malloc.h>
#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <vector>

namespace kit {
namespace {

// Boards are big (over 250 MB of ROM regions and memories) and tests make
// them one after another: keep freed blocks in the heap so that the next
// board reuses pages already mapped instead of faulting in new ones.
const bool heap_kept = [] {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    return true;
}();

// The zips packed so far in this process, one folder each (so that no set
// finds another as its parent), removed when the process ends. An image is
// packed once however many boards are made from it.
class PackedSets {
public:
    ~PackedSets()
    {
        std::error_code ec;
        if (!folder_.empty())
            std::filesystem::remove_all(folder_, ec);
    }

    std::string zip_for(const RomImage& image, const hdn::Profile& profile, std::string& error)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Packed& p : packed_)
            if (p.profile == &profile && same_image(p.image, image))
                return p.path;
        if (folder_.empty()) {
            char tmpl[] = "/tmp/kx3_kit_XXXXXX";
            if (!mkdtemp(tmpl)) {
                error = "cannot make a folder for the packed sets";
                return {};
            }
            folder_ = tmpl;
        }
        namespace fs = std::filesystem;
        const fs::path dir = folder_ / std::to_string(packed_.size());
        std::error_code ec;
        fs::create_directory(dir, ec);
        const std::string path = (dir / (std::string(profile.set) + ".zip")).string();
        if (ec || !write_file(path, zip_bytes(set_items(image, profile, 0, profile.rom_count)))) {
            error = "cannot write " + path;
            return {};
        }
        packed_.push_back({&profile, image, path});
        return path;
    }

private:
    struct Packed {
        const hdn::Profile* profile;
        RomImage image;
        std::string path;
    };
    static bool same_image(const RomImage& a, const RomImage& b)
    {
        for (int i = 0; i < 5; ++i)
            if (a.stage[i] != b.stage[i])
                return false;
        return true;
    }

    std::mutex mutex_;
    std::filesystem::path folder_;
    std::vector<Packed> packed_;
};

PackedSets packed_sets;

}  // namespace

bool load(hdn::Halden& board, const RomImage& image, std::string& error)
{
    const std::string zip = packed_sets.zip_for(image, *board.profile, error);
    if (zip.empty() || !board.load(zip, error))
        return false;
    board.power_on();
    return true;
}

std::unique_ptr<hdn::Halden> boot(const std::string& elf_path, std::string& error, const hdn::Profile* profile)
{
    RomImage image;
    if (!load_elf(image, elf_path, error))
        return nullptr;
    auto board = std::make_unique<hdn::Halden>();
    board->profile = profile;
    if (!load(*board, image, error))
        return nullptr;
    return board;
}

std::unique_ptr<hdn::Halden> blank_board(const hdn::Profile* profile)
{
    RomImage image;
    image.poke32(0xFFF00100, 0x48000000);  // b .
    auto board = std::make_unique<hdn::Halden>();
    board->profile = profile;
    std::string error;
    if (!load(*board, image, error))
        return nullptr;
    return board;
}

}  // namespace kit
