// Hostile and foreign zips: cut files, sizes past the end or over the limits,
// a deflate bomb, repeated names, and sets written by Info-ZIP and Python's
// zipfile (with and without data descriptors) rather than by our packer.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "board/romset.h"
#include "packer.h"
#include "support/process.h"

namespace fs = std::filesystem;

namespace {

struct Folder {
    fs::path path;
    Folder()
    {
        char tmpl[] = "/tmp/kx3_zip_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~Folder() { fs::remove_all(path); }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}
void put16(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

// A Tavrin image with a program and a little of every other region, and its
// files as our packer names them.
kit::RomImage sample_image()
{
    kit::RomImage img;
    for (uint32_t a = 0xFFF00000; a < 0xFFF08000; a += 4)
        img.poke32(a, a * 2654435761u);
    for (int r = 1; r < 5; ++r) {
        img.stage[r].resize(0x1000);
        for (size_t i = 0; i < img.stage[r].size(); ++i)
            img.stage[r][i] = uint8_t(i * 7 + r);
    }
    return img;
}

const std::string INCOMPLETE = "This isn't a complete Ostrand 3 (Tavrin) set, \"kx3\". Not usable:";

std::string missing(std::initializer_list<size_t> rows)
{
    std::string s = INCOMPLETE;
    for (size_t r : rows)
        s += std::string(" ") + hdn::KX3_TAV->roms[r].name;
    return s;
}

// Offset of the central directory entry of item n (our packer writes no
// extra fields or comments).
size_t directory_entry(const std::vector<uint8_t>& zip, const std::vector<kit::ZipItem>& items, size_t n)
{
    size_t p = le32(zip, zip.size() - 22 + 16);
    for (size_t i = 0; i < n; ++i)
        p += 46 + items[i].name.size();
    return p;
}

// ---- cut and bent zips ----

struct Bend {
    const char* what;
    std::function<void(std::vector<uint8_t>& zip, const std::vector<kit::ZipItem>& items)> change;
    std::string error;  // empty: the load succeeds
};

TEST(HostileZip, CutAndBentFilesFailCleanly)
{
    Folder dir;
    const std::string path = dir / "kx3.zip";
    const std::string unreadable = "Couldn't read " + path + " as a zip file.";
    const std::vector<Bend> cases = {
        {"untouched", [](auto&, auto&) {}, ""},
        {"cut by one byte: the end record is no longer whole", [](auto& z, auto&) { z.pop_back(); }, unreadable},
        {"cut inside the directory", [](auto& z, auto&) { z.resize(z.size() - 60); }, unreadable},
        {"cut to the first local header", [](auto& z, auto&) { z.resize(30); }, unreadable},
        {"more entries than the directory holds",
         [](auto& z, auto&) {
             put16(z, z.size() - 22 + 8, 40);
             put16(z, z.size() - 22 + 10, 40);
         },
         unreadable},
        {"directory offset past the end", [](auto& z, auto&) { put32(z, z.size() - 22 + 16, uint32_t(z.size())); },
         unreadable},
        {"a name running past the end",
         [](auto& z, auto& it) { put16(z, directory_entry(z, it, 38) + 28, 0xFFFF); }, unreadable},
        {"compressed size past the end",
         [](auto& z, auto& it) { put32(z, directory_entry(z, it, 3) + 20, 0xFFFFFFF0); }, missing({3})},
        {"local header offset past the end",
         [](auto& z, auto& it) { put32(z, directory_entry(z, it, 5) + 42, uint32_t(z.size() + 100)); },
         missing({5})},
        {"local header offset at the last 29 bytes",
         [](auto& z, auto& it) { put32(z, directory_entry(z, it, 6) + 42, uint32_t(z.size() - 29)); },
         missing({6})},
        {"local extra length moving the data elsewhere",
         [](auto& z, auto& it) { put16(z, le32(z, directory_entry(z, it, 7) + 42) + 28, 0xFFFF); }, missing({7})},
        {"uncompressed size over 64 MB",
         [](auto& z, auto& it) { put32(z, directory_entry(z, it, 1) + 24, 0x4000001); }, missing({1})},
        {"uncompressed size 64 MB, data far shorter",
         [](auto& z, auto& it) { put32(z, directory_entry(z, it, 9) + 24, 0x4000000); }, missing({9})},
        {"an unknown method", [](auto& z, auto& it) { put16(z, directory_entry(z, it, 2) + 10, 12); },
         missing({2})},
    };
    const kit::RomImage img = sample_image();
    const auto items = kit::set_items(img, *hdn::KX3_TAV, 0, 39);
    const std::vector<uint8_t> good = kit::zip_bytes(items);
    for (const Bend& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> zip = good;
        c.change(zip, items);
        ASSERT_TRUE(kit::write_file(path, zip));
        const romset::Roms r = romset::load(path, *hdn::KX3_TAV);
        EXPECT_EQ(r.ok, c.error.empty());
        EXPECT_EQ(r.error, c.error);
        if (!r.ok) {
            EXPECT_TRUE(r.program_rom.empty() && r.crom.empty() && r.model_rom.empty());
        }
    }
}

// Cut at every 1/64th of its length, a set never loads and never crashes.
TEST(HostileZip, TruncatedAnywhere)
{
    Folder dir;
    const kit::RomImage img = sample_image();
    const std::vector<uint8_t> good = kit::zip_bytes(kit::set_items(img, *hdn::KX3_TAV, 0, 39));
    for (size_t k = 0; k < 64; ++k) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + long(good.size() * k / 64));
        ASSERT_TRUE(kit::write_file(dir / "kx3.zip", cut));
        const romset::Roms r = romset::load(dir / "kx3.zip", *hdn::KX3_TAV);
        EXPECT_FALSE(r.ok) << cut.size();
        EXPECT_EQ(r.error, "Couldn't read " + (dir / "kx3.zip") + " as a zip file.") << cut.size();
        EXPECT_TRUE(romset::sets_in(dir / "kx3.zip").empty());
    }
}

// A deflate stream of 1 GiB of zeros in about a megabyte: the same flushed
// block of 1 MiB repeated, then an empty final block.
std::vector<uint8_t> gigabyte_of_zeros()
{
    std::vector<uint8_t> zeros(0x100000, 0), block(0x2000), out;
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    z.next_in = zeros.data();
    z.avail_in = uInt(zeros.size());
    z.next_out = block.data();
    z.avail_out = uInt(block.size());
    deflate(&z, Z_FULL_FLUSH);
    block.resize(block.size() - z.avail_out);
    deflateEnd(&z);
    for (int i = 0; i < 1024; ++i)
        out.insert(out.end(), block.begin(), block.end());
    out.push_back(0x03);  // a final fixed-Huffman block holding only its end code
    out.push_back(0x00);
    return out;
}

TEST(HostileZip, DeflateBombStopsAtTheDeclaredSize)
{
    Folder dir;
    const kit::RomImage img = sample_image();
    auto items = kit::set_items(img, *hdn::KX3_TAV, 0, 39);
    // Check the stream is what it claims: it inflates to 1 GiB.
    const std::vector<uint8_t> bomb = gigabyte_of_zeros();
    {
        z_stream z{};
        inflateInit2(&z, -15);
        std::vector<uint8_t> sink(0x100000);
        z.next_in = const_cast<uint8_t*>(bomb.data());
        z.avail_in = uInt(bomb.size());
        int rc = Z_OK;
        while (rc == Z_OK) {
            z.next_out = sink.data();
            z.avail_out = uInt(sink.size());
            rc = inflate(&z, Z_NO_FLUSH);
        }
        ASSERT_EQ(rc, Z_STREAM_END);
        ASSERT_EQ(z.total_out, 0x40000000u);
        inflateEnd(&z);
    }
    // Row 0's entry keeps its name, CRC and declared size; its data becomes
    // the bomb. A second copy declares the largest size taken (64 MB).
    std::vector<uint8_t> zip = kit::zip_bytes(items);
    const size_t cd = le32(zip, zip.size() - 22 + 16);
    std::vector<uint8_t> head(zip.begin(), zip.begin() + long(cd));
    std::vector<uint8_t> directory(zip.begin() + long(cd), zip.end() - 22);
    std::vector<uint8_t> end(zip.end() - 22, zip.end());
    // Append two local headers with the bomb behind the existing data.
    auto add_bomb = [&](const std::string& name, uint32_t declared) {
        const uint32_t offset = uint32_t(head.size());
        std::vector<uint8_t> h(30, 0);
        put32(h, 0, 0x04034B50);
        put16(h, 4, 20);
        put16(h, 8, 8);
        put32(h, 14, hdn::KX3_TAV->roms[0].crc);
        put32(h, 18, uint32_t(bomb.size()));
        put32(h, 22, declared);
        put16(h, 26, uint32_t(name.size()));
        head.insert(head.end(), h.begin(), h.end());
        head.insert(head.end(), name.begin(), name.end());
        head.insert(head.end(), bomb.begin(), bomb.end());
        std::vector<uint8_t> d(46, 0);
        put32(d, 0, 0x02014B50);
        put16(d, 4, 20);
        put16(d, 6, 20);
        put16(d, 10, 8);
        put32(d, 16, hdn::KX3_TAV->roms[0].crc);
        put32(d, 20, uint32_t(bomb.size()));
        put32(d, 24, declared);
        put16(d, 28, uint32_t(name.size()));
        put32(d, 42, offset);
        // In front of the real entry, so that the bombs are found first.
        d.insert(d.end(), name.begin(), name.end());
        directory.insert(directory.begin(), d.begin(), d.end());
    };
    add_bomb(hdn::KX3_TAV->roms[0].name, 0x4000000);
    add_bomb(hdn::KX3_TAV->roms[0].name, uint32_t(items[0].data.size()));
    put16(end, 8, uint32_t(items.size() + 2));
    put16(end, 10, uint32_t(items.size() + 2));
    put32(end, 12, uint32_t(directory.size()));
    put32(end, 16, uint32_t(head.size()));
    zip = head;
    zip.insert(zip.end(), directory.begin(), directory.end());
    zip.insert(zip.end(), end.begin(), end.end());
    ASSERT_TRUE(kit::write_file(dir / "kx3.zip", zip));
    // The first entry with the row's name and CRC is the one taken; it fails
    // to inflate into its declared size, so the row is missing.
    const romset::Roms r = romset::load(dir / "kx3.zip", *hdn::KX3_TAV);
    EXPECT_EQ(r.error, missing({0}));
    // Read on its own, each bomb stops at its declared size.
    romset::ZipDir z;
    ASSERT_TRUE(romset::read_zip(z, dir / "kx3.zip", false));
    std::vector<uint8_t> out;
    EXPECT_FALSE(romset::read_entry(z, z.entries[0], out));
    EXPECT_LE(out.size(), items[0].data.size());
    EXPECT_FALSE(romset::read_entry(z, z.entries[1], out));
    EXPECT_LE(out.size(), 0x4000000u);
    EXPECT_TRUE(romset::read_entry(z, z.entries[2], out));
    EXPECT_EQ(out, items[0].data);
}

// A zip of one deflated entry with the CRC-32 and size it declares.
std::vector<uint8_t> one_entry_zip(const std::string& name, const std::vector<uint8_t>& stream, uint32_t crc,
                                   uint32_t declared)
{
    std::vector<uint8_t> local(30, 0), central(46, 0), end(22, 0);
    // The two headers share their fields from the version needed on; the
    // central one has them two bytes further in.
    auto fields = [&](std::vector<uint8_t>& h, size_t at) {
        put16(h, at + 4, 20);
        put16(h, at + 8, 8);
        put32(h, at + 14, crc);
        put32(h, at + 18, uint32_t(stream.size()));
        put32(h, at + 22, declared);
        put16(h, at + 26, uint32_t(name.size()));
    };
    put32(local, 0, 0x04034B50);
    fields(local, 0);
    put32(central, 0, 0x02014B50);
    put16(central, 4, 20);
    fields(central, 2);
    std::vector<uint8_t> zip = local;
    zip.insert(zip.end(), name.begin(), name.end());
    zip.insert(zip.end(), stream.begin(), stream.end());
    const size_t cd = zip.size();
    zip.insert(zip.end(), central.begin(), central.end());
    zip.insert(zip.end(), name.begin(), name.end());
    put32(end, 0, 0x06054B50);
    put16(end, 8, 1);
    put16(end, 10, 1);
    put32(end, 12, uint32_t(zip.size() - cd));
    put32(end, 16, uint32_t(cd));
    zip.insert(zip.end(), end.begin(), end.end());
    return zip;
}

// An entry is good only when its stream ends exactly at its declared size:
// a stream that ends early, or runs on past it, is refused even where the
// CRC-32 fits what was inflated into the declared size (the early one
// zero-filled, the long one cut).
TEST(HostileZip, AStreamMustEndAtTheDeclaredSize)
{
    const std::string text = "sixteen bytes ok";
    std::vector<uint8_t> stream(64);
    uLongf n = uLongf(stream.size());
    {
        z_stream z{};
        deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        z.avail_in = uInt(text.size());
        z.next_out = stream.data();
        z.avail_out = uInt(n);
        ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
        stream.resize(z.total_out);
        deflateEnd(&z);
    }
    auto crc_of = [](std::vector<uint8_t> bytes) { return uint32_t(crc32(0L, bytes.data(), uInt(bytes.size()))); };
    std::vector<uint8_t> whole(text.begin(), text.end());
    std::vector<uint8_t> padded = whole, cut(whole.begin(), whole.begin() + 10);
    padded.resize(24, 0);
    const struct {
        const char* what;
        uint32_t crc, declared;
        bool good;
    } cases[] = {
        {"as declared", crc_of(whole), 16, true},
        {"ends early", crc_of(padded), 24, false},
        {"runs on", crc_of(cut), 10, false},
    };
    for (const auto& c : cases) {
        Folder dir;
        ASSERT_TRUE(kit::write_file(dir / "one.zip", one_entry_zip("one.bin", stream, c.crc, c.declared)));
        romset::ZipDir z;
        ASSERT_TRUE(romset::read_zip(z, dir / "one.zip", false)) << c.what;
        ASSERT_EQ(z.entries.size(), 1u) << c.what;
        std::vector<uint8_t> out;
        EXPECT_EQ(romset::read_entry(z, z.entries[0], out), c.good) << c.what;
        if (c.good) {
            EXPECT_EQ(out, whole);
        }
    }
}

// The cap on a ROM's declared size holds for an entry whose data is good: a
// file a byte longer than 64 MB is refused before anything is allocated or
// inflated, however sound its stream and its CRC-32.
TEST(HostileZip, NoEntryOver64MBIsRead)
{
    Folder dir;
    {
        std::vector<kit::ZipItem> items = {{"over.bin", std::vector<uint8_t>(0x4000001), true}};
        items[0].data.back() = 0xA5;
        ASSERT_TRUE(kit::write_file(dir / "big.zip", kit::zip_bytes(items)));
    }
    romset::ZipDir z;
    ASSERT_TRUE(romset::read_zip(z, dir / "big.zip", false));
    ASSERT_EQ(z.entries.size(), 1u);
    ASSERT_EQ(z.entries[0].size, 0x4000001u);
    std::vector<uint8_t> out;
    EXPECT_FALSE(romset::read_entry(z, z.entries[0], out));
    EXPECT_TRUE(out.empty());
}

TEST(HostileZip, RepeatedNames)
{
    Folder dir;
    const kit::RomImage img = sample_image();
    const auto items = kit::set_items(img, *hdn::KX3_TAV, 0, 39);
    struct Case {
        const char* what;
        std::function<void(std::vector<kit::ZipItem>&)> change;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"a copy of each file", [](auto& it) { it.insert(it.end(), it.begin(), it.end()); }, ""},
        {"a same-named file of other bytes first",
         [](auto& it) { it.insert(it.begin(), kit::ZipItem{it[4].name, {1, 2, 3, 4}, true}); }, ""},
        {"every file under one name",
         [](auto& it) {
             for (auto& i : it)
                 i.name = "same.bin";
         },
         ""},
        {"a damaged copy with the row's name and CRC first",
         [](auto& it) {
             kit::ZipItem bad = it[10];
             bad.data[0] ^= 1;
             it.insert(it.begin(), bad);
         },
         "crc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto it = items;
        c.change(it);
        std::vector<uint8_t> zip = kit::zip_bytes(it);
        if (c.error == "crc") {
            // The damaged copy keeps row 10's CRC in its directory entry.
            put32(zip, directory_entry(zip, it, 0) + 16, hdn::KX3_TAV->roms[10].crc);
        }
        ASSERT_TRUE(kit::write_file(dir / "kx3.zip", zip));
        const romset::Roms r = romset::load(dir / "kx3.zip", *hdn::KX3_TAV);
        EXPECT_EQ(r.error, c.error == "crc" ? missing({10}) : "");
        EXPECT_EQ(romset::sets_in(dir / "kx3.zip"), std::vector<const hdn::Profile*>{hdn::KX3_TAV});
    }
}

// ---- sizes of the file itself ----

TEST(HostileZip, QuickScanReadsOnlyTheTail)
{
    Folder dir;
    // A sparse file of exactly 512 MiB whose last 22 bytes are an empty
    // zip's end record: readable, and the scan reads no more than 1 MiB (an
    // empty directory is not looked for, wherever it says it starts).
    const std::vector<uint8_t> empty = kit::zip_bytes({});
    ASSERT_EQ(empty.size(), 22u);
    const std::string big = dir / "big.zip";
    {
        std::FILE* f = std::fopen(big.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fclose(f);
    }
    fs::resize_file(big, 0x20000000 - 22);
    {
        std::FILE* f = std::fopen(big.c_str(), "ab");
        ASSERT_TRUE(f);
        ASSERT_EQ(std::fwrite(empty.data(), 1, empty.size(), f), empty.size());
        std::fclose(f);
    }
    ASSERT_EQ(fs::file_size(big), 0x20000000u);
    romset::ZipDir z;
    ASSERT_TRUE(romset::read_zip(z, big, true));
    EXPECT_TRUE(z.entries.empty());
    EXPECT_EQ(z.bytes.size(), 0x100000u);
    EXPECT_EQ(z.base, 0x20000000u - 0x100000u);
    EXPECT_TRUE(romset::sets_in(big).empty());
    // One byte more is over the limit, in either mode.
    fs::resize_file(big, 0x20000001);
    EXPECT_FALSE(romset::read_zip(z, big, true));
    EXPECT_FALSE(romset::read_zip(z, big, false));

    // A set of over 1 MiB whose directory lies in its last MiB: the scan
    // reads only that MiB and still finds the set.
    kit::RomImage img = sample_image();
    img.stage[2].resize(0x400000);
    for (size_t i = 0; i < img.stage[2].size(); ++i)
        img.stage[2][i] = uint8_t((i * 2654435761u) >> 13);
    const std::vector<uint8_t> set = kit::zip_bytes(kit::set_items(img, *hdn::KX3_TAV, 0, 39));
    ASSERT_GT(set.size(), 0x200000u);
    ASSERT_TRUE(kit::write_file(dir / "kx3.zip", set));
    ASSERT_TRUE(romset::read_zip(z, dir / "kx3.zip", true));
    EXPECT_EQ(z.entries.size(), 39u);
    EXPECT_EQ(z.bytes.size(), 0x100000u);
    EXPECT_EQ(romset::sets_in(dir / "kx3.zip"), std::vector<const hdn::Profile*>{hdn::KX3_TAV});
    // Entries whose data lies before the part read cannot be had.
    std::vector<uint8_t> out;
    EXPECT_FALSE(romset::read_entry(z, z.entries[0], out));
    // A full read holds the whole file.
    ASSERT_TRUE(romset::read_zip(z, dir / "kx3.zip", false));
    EXPECT_EQ(z.bytes.size(), set.size());
    EXPECT_EQ(z.base, 0u);
}

// ---- zips from other tools ----

// The set's files in a folder, as another tool would find them.
void write_files(const Folder& dir, const std::vector<kit::ZipItem>& items)
{
    fs::create_directory(dir.path / "files");
    for (const auto& it : items)
        ASSERT_TRUE(kit::write_file((dir.path / "files" / it.name).string(), it.data));
}

// True when the zip's first local header has flag bit 3: sizes and CRC follow
// the data in a data descriptor.
bool has_descriptors(const std::string& path)
{
    romset::ZipDir z;
    if (!romset::read_zip(z, path, false) || z.entries.empty())
        return false;
    return (z.bytes[z.entries[0].header_offset + 6] & 0x08) != 0;
}

TEST(ForeignZip, SetsWrittenByOtherToolsLoadAlike)
{
    Folder dir;
    const kit::RomImage img = sample_image();
    const auto items = kit::set_items(img, *hdn::KX3_TAV, 0, 39);
    write_files(dir, items);
    ASSERT_TRUE(kit::write_file(dir / "ours.zip", kit::zip_bytes(items)));
    const romset::Roms want = romset::load(dir / "ours.zip", *hdn::KX3_TAV);
    ASSERT_TRUE(want.ok) << want.error;

    const std::string files = (dir.path / "files").string();
    // Python's zipfile on an output it cannot seek: every entry streamed,
    // with data descriptors; an archive comment as well.
    const std::string python_streamed = R"(
import os, sys, zipfile
class Pipe:
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
src, out = sys.argv[1], sys.argv[2]
with open(out, 'wb') as f:
    with zipfile.ZipFile(Pipe(f), 'w', zipfile.ZIP_DEFLATED) as z:
        for i, name in enumerate(sorted(os.listdir(src))):
            method = zipfile.ZIP_DEFLATED if i % 3 else zipfile.ZIP_STORED
            info = zipfile.ZipInfo('roms/' + name)
            info.compress_type = method
            with open(os.path.join(src, name), 'rb') as s, z.open(info, 'w') as e:
                e.write(s.read())
        z.comment = b'written by a pipe' * 100
)";
    const std::string python_plain = R"(
import os, sys, zipfile
src, out = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    for name in sorted(os.listdir(src)):
        z.write(os.path.join(src, name), name)
)";
    struct Tool {
        const char* what;
        std::vector<std::string> argv;
        bool descriptors;
    };
    const std::string out = dir / "kx3.zip";
    const std::vector<Tool> tools = {
        {"Info-ZIP to a file", {"sh", "-c", "cd '" + files + "' && zip -q -X -9 '" + out + "' *"}, false},
        {"Info-ZIP stored", {"sh", "-c", "cd '" + files + "' && zip -q -X -0 '" + out + "' *"}, false},
        {"Info-ZIP to a pipe", {"sh", "-c", "cd '" + files + "' && zip -q -X - * | cat > '" + out + "'"}, true},
        {"Python's zipfile to a file", {"python3", "-c", python_plain, files, out}, false},
        {"Python's zipfile streamed", {"python3", "-c", python_streamed, files, out}, true},
    };
    for (const Tool& t : tools) {
        SCOPED_TRACE(t.what);
        fs::remove(out);
        const kxtest::ProcessResult p = kxtest::run_process(t.argv);
        ASSERT_TRUE(p.started) << p.error;
        ASSERT_EQ(p.exit_code, 0);
        EXPECT_EQ(has_descriptors(out), t.descriptors);
        EXPECT_EQ(romset::sets_in(out), std::vector<const hdn::Profile*>{hdn::KX3_TAV});
        const romset::Roms r = romset::load(out, *hdn::KX3_TAV);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_TRUE(r.program_rom == want.program_rom && r.crom == want.crom && r.model_rom == want.model_rom &&
                    r.sound_rom == want.sound_rom && r.sample_rom == want.sample_rom);
    }
}

}  // namespace
