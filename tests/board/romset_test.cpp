#include "board/romset.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "cpu/ppcrec/maps.h"
#include "packer.h"

namespace fs = std::filesystem;

namespace {

// A fresh folder for each test, removed afterwards.
struct Folder {
    fs::path path;
    Folder()
    {
        char tmpl[] = "/tmp/kx3_romset_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~Folder() { fs::remove_all(path); }
    std::string operator/(const char* name) const { return (path / name).string(); }
};

// A program area with a recognisable pattern and a small CROM.
kit::RomImage sample_image(uint32_t seed)
{
    kit::RomImage img;
    for (uint32_t a = 0xFFF00000; a < 0xFFF20000; a += 4)
        img.poke32(a, a * 2654435761u ^ seed);
    img.stage[1].resize(0x10000);
    for (size_t i = 0; i < img.stage[1].size(); ++i)
        img.stage[1][i] = uint8_t(i * 7 + seed);
    return img;
}

uint32_t host_word(const std::vector<uint8_t>& v, size_t at)
{
    uint32_t w;
    std::memcpy(&w, v.data() + at, 4);
    return w;
}

TEST(CrcFix, ReachesEveryTarget)
{
    std::mt19937 rng(1);
    for (uint32_t target : {0u, 0xFFFFFFFFu, 0x43C08240u, 0x00091722u, 0x12345678u}) {
        for (size_t len : {0u, 1u, 3u, 1000u}) {
            std::vector<uint8_t> d(len);
            for (auto& b : d)
                b = uint8_t(rng());
            kit::append_crc_fix(d, target);
            ASSERT_EQ(d.size(), len + 4);
            EXPECT_EQ(uint32_t(crc32(0, d.data(), uInt(d.size()))), target) << len;
        }
    }
}

TEST(Profiles, FindProfileMatchesExactSetNames)
{
    EXPECT_EQ(hdn::find_profile("kx3"), hdn::KX3_TAV);
    EXPECT_EQ(hdn::find_profile("kx3bn"), hdn::KX3_BN);
    for (const char* bad : {"KX3", "kx3.zip", "", "kx3b"})
        EXPECT_EQ(hdn::find_profile(bad), nullptr) << bad;
    EXPECT_EQ(hdn::find_profile(nullptr), nullptr);
    int n = 0;
    for (const hdn::Profile* const* p = hdn::PROFILES; *p; ++p)
        ++n;
    EXPECT_EQ(n, 2);
    // Brennik shares the parent's rows 8-38 and has its own 0-7.
    for (size_t i = 0; i < 39; ++i)
        EXPECT_EQ(hdn::KX3_TAV->roms[i].crc == hdn::KX3_BN->roms[i].crc, i >= 8) << i;
    // Entry tables: sorted, word-aligned, inside the program block.
    for (const hdn::Profile* p : {hdn::KX3_TAV, hdn::KX3_BN}) {
        ASSERT_GT(p->rec_map_count, 0u);
        EXPECT_EQ(p->rec_map[0], 0x100u);
        for (size_t i = 0; i < p->rec_map_count; ++i) {
            EXPECT_EQ(p->rec_map[i] % 4, 0u);
            EXPECT_LT(p->rec_map[i], p->program_size);
            if (i) {
                EXPECT_LT(p->rec_map[i - 1], p->rec_map[i]);
            }
        }
    }
    // The profiles carry the recompiler's own entry tables, not copies.
    EXPECT_EQ(hdn::KX3_TAV->rec_map, ppcrec::kx3_map);
    EXPECT_EQ(hdn::KX3_TAV->rec_map_count, ppcrec::kx3_map_count);
    EXPECT_EQ(hdn::KX3_BN->rec_map, ppcrec::kx3bn_map);
    EXPECT_EQ(hdn::KX3_BN->rec_map_count, ppcrec::kx3bn_map_count);
    EXPECT_EQ(hdn::KX3_TAV->rec_map[hdn::KX3_TAV->rec_map_count - 1], 0x6E234u);
    EXPECT_EQ(hdn::KX3_BN->rec_map[1], 0x1540u);
    EXPECT_EQ(hdn::KX3_TAV->zelvra, nullptr);
    EXPECT_EQ(hdn::KX3_BN->zelvra, nullptr);
}

TEST(RomSet, TavrinLoadsAndLaysOutItsRegions)
{
    Folder dir;
    kit::RomImage img = sample_image(0);
    std::string error;
    ASSERT_TRUE(kit::write_sets(dir.path.string(), img, nullptr, error)) << error;
    romset::Roms r = romset::load(dir / "kx3.zip", *hdn::KX3_TAV);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.error.empty());
    ASSERT_EQ(r.program_rom.size(), 0x800000u);
    ASSERT_EQ(r.crom.size(), 0x8000000u);
    EXPECT_EQ(r.model_rom.size(), 0x4000000u);
    EXPECT_EQ(r.sound_rom.size(), 0x80000u);
    EXPECT_EQ(r.sample_rom.size(), 0x1000000u);
    // The program area's words, host order, at their guest addresses.
    for (uint32_t a : {0xFFF00000u, 0xFFF00100u, 0xFFF1FFFCu})
        EXPECT_EQ(host_word(r.program_rom, a - 0xFF800000), a * 2654435761u) << std::hex << a;
    // The first 6 MB repeat the CROM, and the CROM is there twice.
    for (size_t at : {0u, 0x100u, 0xFFE0u}) {
        uint32_t want = uint32_t(img.stage[1][at]) << 24 | img.stage[1][at + 1] << 16 |
                        img.stage[1][at + 2] << 8 | img.stage[1][at + 3];
        EXPECT_EQ(host_word(r.program_rom, at), want);
        EXPECT_EQ(host_word(r.crom, at), want);
        EXPECT_EQ(host_word(r.crom, 0x4000000 + at), want);
    }
    EXPECT_EQ(romset::sets_in(dir / "kx3.zip"), std::vector<const hdn::Profile*>{hdn::KX3_TAV});
}

TEST(RomSet, BrennikReadsItsParentBesideIt)
{
    Folder dir;
    kit::RomImage tav = sample_image(0), bn = sample_image(5);
    std::string error;
    ASSERT_TRUE(kit::write_sets(dir.path.string(), tav, &bn, error)) << error;
    romset::Roms r = romset::load(dir / "kx3bn.zip", *hdn::KX3_BN);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(host_word(r.program_rom, 0xFFF00100 - 0xFF800000), (0xFFF00100u * 2654435761u) ^ 5);
    EXPECT_EQ(romset::sets_in(dir / "kx3bn.zip"), std::vector<const hdn::Profile*>{hdn::KX3_BN});
    EXPECT_EQ(romset::sets_in(dir / "kx3.zip"), std::vector<const hdn::Profile*>{hdn::KX3_TAV});

    // Without the parent, Brennik lists the 31 shared files as missing.
    fs::remove(dir / "kx3.zip");
    r = romset::load(dir / "kx3bn.zip", *hdn::KX3_BN);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.program_rom.empty());
    std::string want = "This isn't a complete Ostrand 3 Brennik set, \"kx3bn\". Not usable:";
    for (size_t i = 8; i < 39; ++i)
        want += std::string(" ") + hdn::KX3_BN->roms[i].name;
    EXPECT_EQ(r.error, want);
    EXPECT_TRUE(romset::sets_in(dir / "kx3bn.zip").empty());
}

// A row with a stride of 0 lays every chunk of its file on the same bytes:
// the last whole chunk is what stays, its bytes reversed when the row says
// so (two-byte chunks take a path of their own). Bytes after the last whole
// chunk are no chunk.
TEST(RomSet, AStrideOfZeroLeavesTheLastChunk)
{
    Folder dir;
    kit::RomImage img = sample_image(0);
    const std::vector<uint8_t> four = {'A', 'A', 'A', 'A', 'B', 'B', 'B', 'B', 'C', 'C', 'C', 'C', 'D', 'D'};
    const std::vector<uint8_t> two = {1, 2, 3, 4, 5, 6};
    const std::vector<uint8_t> three = {7, 8, 9, 10, 11, 12, 13, 14, 15};
    auto crc = [](const std::vector<uint8_t>& d) { return uint32_t(crc32(0, d.data(), uInt(d.size()))); };
    std::vector<hdn::RomFile> rows(hdn::KX3_TAV->roms, hdn::KX3_TAV->roms + hdn::KX3_TAV->rom_count);
    rows.push_back({"four.bin", crc(four), 2, 0x100, 0, 4, false});
    rows.push_back({"two.bin", crc(two), 2, 0x200, 0, 2, true});
    rows.push_back({"three.bin", crc(three), 4, 0x300, 0, 3, true});
    hdn::Profile profile = *hdn::KX3_TAV;
    profile.roms = rows.data();
    profile.rom_count = rows.size();
    auto items = kit::set_items(img, *hdn::KX3_TAV, 0, hdn::KX3_TAV->rom_count);
    items.push_back({"four.bin", four, false});
    items.push_back({"two.bin", two, true});
    items.push_back({"three.bin", three, false});
    ASSERT_TRUE(kit::write_file(dir / "kx3.zip", kit::zip_bytes(items)));
    romset::Roms r = romset::load(dir / "kx3.zip", profile);
    ASSERT_TRUE(r.ok) << r.error;
    struct Laid {
        const std::vector<uint8_t>& region;
        size_t at;
        std::vector<uint8_t> want;
    };
    // The model and sample ROMs hold their staging area twice.
    const Laid laid[] = {
        {r.model_rom, 0x100, {'C', 'C', 'C', 'C'}},
        {r.model_rom, 0x2000100, {'C', 'C', 'C', 'C'}},
        {r.model_rom, 0x200, {6, 5}},
        {r.sample_rom, 0x300, {15, 14, 13}},
        {r.sample_rom, 0x800300, {15, 14, 13}},
    };
    for (const Laid& l : laid)
        EXPECT_EQ(std::vector<uint8_t>(l.region.begin() + long(l.at), l.region.begin() + long(l.at + l.want.size())),
                  l.want)
            << std::hex << l.at;
}

TEST(RomSet, ParentThatIsTheSetItselfIsNotReadTwice)
{
    Folder dir;
    kit::RomImage img = sample_image(0);
    auto items = kit::set_items(img, *hdn::KX3_BN, 0, 8);
    ASSERT_TRUE(kit::write_file(dir / "kx3bn.zip", kit::zip_bytes(items)));
    fs::create_symlink(dir / "kx3bn.zip", dir / "kx3.zip");
    EXPECT_EQ(romset::parent_zip(dir / "kx3bn.zip", *hdn::KX3_BN), "");
    EXPECT_EQ(romset::parent_zip(dir / "kx3.zip", *hdn::KX3_TAV), "");
}

// Builds a Tavrin zip from the rows, letting each case change its items.
struct Case {
    const char* what;
    void (*change)(std::vector<kit::ZipItem>&);
    std::vector<size_t> missing;  // rows the error must list, in order
};

void run_cases(const std::vector<Case>& cases);

TEST(RomSet, FilesAreFoundByCrcWhateverTheirNames)
{
    const std::vector<Case> cases = {
        {"renamed files load by CRC",
         [](std::vector<kit::ZipItem>& it) {
             for (auto& i : it)
                 i.name = "x" + i.name;
         },
         {}},
        {"files in sub-folders",
         [](std::vector<kit::ZipItem>& it) {
             for (auto& i : it)
                 i.name = "roms/deep/" + i.name;
         },
         {}},
    };
    run_cases(cases);
}

TEST(RomSet, BrokenSetsNameEveryUnusableRom)
{
    const std::vector<Case> cases = {
        {"one absent, one damaged",
         [](std::vector<kit::ZipItem>& it) {
             it.erase(it.begin() + 30);
             it[2].data[100] ^= 1;  // now a CRC no row asks for
         },
         {2, 30}},
        {"two absent",
         [](std::vector<kit::ZipItem>& it) {
             it.erase(it.begin() + 38);
             it.erase(it.begin() + 0);
         },
         {0, 38}},
    };
    run_cases(cases);
}

void run_cases(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        Folder dir;
        kit::RomImage img = sample_image(0);
        auto items = kit::set_items(img, *hdn::KX3_TAV, 0, 39);
        c.change(items);
        ASSERT_TRUE(kit::write_file(dir / "kx3.zip", kit::zip_bytes(items)));
        romset::Roms r = romset::load(dir / "kx3.zip", *hdn::KX3_TAV);
        if (c.missing.empty()) {
            EXPECT_TRUE(r.ok) << c.what << ": " << r.error;
            continue;
        }
        std::string want = "This isn't a complete Ostrand 3 (Tavrin) set, \"kx3\". Not usable:";
        for (size_t row : c.missing)
            want += std::string(" ") + hdn::KX3_TAV->roms[row].name;
        EXPECT_EQ(r.error, want) << c.what;
    }
}

// Patches raw zip bytes: the stored sizes or the data behind a right CRC.
TEST(RomSet, EntriesWhoseBytesDisagreeWithTheDirectoryAreMissing)
{
    Folder dir;
    kit::RomImage img = sample_image(0);
    auto items = kit::set_items(img, *hdn::KX3_TAV, 0, 39);
    ASSERT_FALSE(items[0].deflate);
    ASSERT_TRUE(items[1].deflate);
    std::vector<uint8_t> zip = kit::zip_bytes(items);
    // Row 0 is stored at offset 0: damage its data (the directory CRC stays).
    size_t data0 = 30 + items[0].name.size();
    zip[data0 + 10] ^= 0xFF;
    // Row 1 follows: change its local header's name length so its data start
    // moves; inflating from the wrong place fails.
    size_t h1 = data0 + items[0].data.size();
    zip[h1 + 26] += 1;
    ASSERT_TRUE(kit::write_file(dir / "kx3.zip", zip));
    romset::Roms r = romset::load(dir / "kx3.zip", *hdn::KX3_TAV);
    EXPECT_EQ(r.error, "This isn't a complete Ostrand 3 (Tavrin) set, \"kx3\". Not usable: kx3_prog0.bin kx3_prog1.bin");
    // sets_in looks only at the directory: it still lists Tavrin.
    EXPECT_EQ(romset::sets_in(dir / "kx3.zip").size(), 1u);
}

TEST(RomSet, StoredEntryWithUnequalSizesIsMissing)
{
    Folder dir;
    kit::RomImage img = sample_image(0);
    auto items = kit::set_items(img, *hdn::KX3_TAV, 0, 39);
    std::vector<uint8_t> zip = kit::zip_bytes(items);
    // Local header of row 0 at 0; its directory entry says compressed size 1
    // smaller: find the directory through the end record.
    size_t eocd = zip.size() - 22;
    size_t cd = zip[eocd + 16] | zip[eocd + 17] << 8 | zip[eocd + 18] << 16 | size_t(zip[eocd + 19]) << 24;
    zip[cd + 20] -= 1;
    ASSERT_TRUE(kit::write_file(dir / "kx3.zip", zip));
    romset::Roms r = romset::load(dir / "kx3.zip", *hdn::KX3_TAV);
    EXPECT_EQ(r.error, "This isn't a complete Ostrand 3 (Tavrin) set, \"kx3\". Not usable: kx3_prog0.bin");
}

TEST(RomSet, SameCrcPrefersTheTableName)
{
    Folder dir;
    kit::RomImage img = sample_image(0);
    auto items = kit::set_items(img, *hdn::KX3_TAV, 0, 39);
    // A decoy with row 0's CRC but other bytes, listed first under another
    // name; the right file keeps its table name.
    kit::ZipItem decoy{"decoy.bin", std::vector<uint8_t>(12, 0xAB), true};
    kit::append_crc_fix(decoy.data, hdn::KX3_TAV->roms[0].crc);
    items.insert(items.begin(), decoy);
    ASSERT_TRUE(kit::write_file(dir / "kx3.zip", kit::zip_bytes(items)));
    romset::Roms r = romset::load(dir / "kx3.zip", *hdn::KX3_TAV);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(host_word(r.program_rom, 0xFFF00100 - 0xFF800000), 0xFFF00100u * 2654435761u);
}

TEST(RomSet, FilesThatAreNotZipsAreRefused)
{
    Folder dir;
    std::vector<uint8_t> small(21, 0), no_record(100000, 0);
    ASSERT_TRUE(kit::write_file(dir / "small.zip", small));
    ASSERT_TRUE(kit::write_file(dir / "none.zip", no_record));
    // An end record further back than the longest comment allows.
    std::vector<uint8_t> far = kit::zip_bytes({});
    far.resize(far.size() + 65536, 0);
    ASSERT_TRUE(kit::write_file(dir / "far.zip", far));
    for (const char* name : {"small.zip", "none.zip", "far.zip", "absent.zip"}) {
        romset::Roms r = romset::load(dir / name, *hdn::KX3_TAV);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "Couldn't read " + (dir / name) + " as a zip file.");
        EXPECT_TRUE(romset::sets_in(dir / name).empty());
    }
    // An empty zip reads with no entries.
    ASSERT_TRUE(kit::write_file(dir / "empty.zip", kit::zip_bytes({})));
    romset::ZipDir z;
    EXPECT_TRUE(romset::read_zip(z, dir / "empty.zip", false));
    EXPECT_TRUE(z.entries.empty());
    // A directory entry running past the end of the file fails the read.
    std::vector<uint8_t> cut = kit::zip_bytes({{"a.bin", {1, 2, 3}, false}});
    size_t eocd = cut.size() - 22;
    cut[eocd + 16] = uint8_t(cut.size() - 30);  // directory offset near the end
    ASSERT_TRUE(kit::write_file(dir / "cut.zip", cut));
    EXPECT_FALSE(romset::read_zip(z, dir / "cut.zip", false));
}

TEST(RomSet, TailModeReadsTheHeadWhenTheDirectoryStartsThere)
{
    Folder dir;
    // A directory that begins more than 1 MiB before the end: many entries
    // with long names, after a big stored file.
    std::vector<kit::ZipItem> items;
    items.push_back({"big.bin", std::vector<uint8_t>(0x180000, 7), false});
    for (int i = 0; i < 6000; ++i)
        items.push_back({std::string(200, 'n') + std::to_string(i), {uint8_t(i)}, false});
    ASSERT_TRUE(kit::write_file(dir / "long.zip", kit::zip_bytes(items)));
    romset::ZipDir z;
    ASSERT_TRUE(romset::read_zip(z, dir / "long.zip", true));
    ASSERT_EQ(z.entries.size(), items.size());
    EXPECT_EQ(z.entries[0].name, "big.bin");
    EXPECT_EQ(z.entries[0].size, 0x180000u);
    // Only from the directory on: the big file's data before it is not held.
    const uint64_t size = fs::file_size(dir / "long.zip");
    EXPECT_GT(z.base, 0x180000u);
    EXPECT_LT(z.base, size - 0x100000);
    EXPECT_EQ(z.bytes.size(), size - z.base);
}

}  // namespace
