// The text of the recompiler's kept entries: what the writer makes reads
// back, and every damaged or foreign file is refused with its reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpu/ppcrec/kept.h"

namespace {

constexpr uint64_t kHash = 0x1F2E3D4C5B6A7988ull;
constexpr uint32_t kBytes = 0x10000;

const std::string kHead = "KX3 recompiler entries 1\nimage 1F2E3D4C5B6A7988 65536\n";

TEST(RecKept, WhatTheWriterMakesReadsBack) {
    ppcrec::Kept kept;
    kept.image_hash = kHash;
    kept.image_bytes = kBytes;
    kept.entries = {0x100, 0x1A2C, 0xFFFC};
    kept.written = {0x4000};
    const std::string text = ppcrec::kept_text(kept);
    EXPECT_EQ(text, kHead + "entry 00000100\nentry 00001A2C\nentry 0000FFFC\nwritten 00004000\nend 4\n");
    ppcrec::Kept back;
    std::string why;
    ASSERT_TRUE(ppcrec::read_kept(text, kHash, kBytes, back, why)) << why;
    EXPECT_EQ(back.entries, kept.entries);
    EXPECT_EQ(back.written, kept.written);
    // Written on another system: line ends of two bytes, lower-case digits.
    ASSERT_TRUE(ppcrec::read_kept("KX3 recompiler entries 1\r\nimage 1f2e3d4c5b6a7988 65536\r\nentry 1a2c\r\nend 1\r\n",
                                  kHash, kBytes, back, why))
        << why;
    EXPECT_EQ(back.entries, std::vector<uint32_t>{0x1A2C});
}

TEST(RecKept, DamagedAndForeignFilesAreRefused) {
    const struct {
        const char* what;
        std::string text;
        const char* why;
    } cases[] = {
        {"empty", "", "not a file of recompiler entries"},
        {"another file", "[settings]\nscale = 2\n", "not a file of recompiler entries"},
        {"another version", "KX3 recompiler entries 2\nimage 1F2E3D4C5B6A7988 65536\nend 0\n",
         "not a file of recompiler entries"},
        {"no image line", "KX3 recompiler entries 1\nentry 00000100\nend 1\n", "no image line"},
        {"a damaged image line", "KX3 recompiler entries 1\nimage 1F2E3D4C5B6A79880 65536\nend 0\n",
         "a damaged image line"},
        {"another image", "KX3 recompiler entries 1\nimage 1F2E3D4C5B6A7989 65536\nend 0\n",
         "the entries of another program"},
        {"another size", "KX3 recompiler entries 1\nimage 1F2E3D4C5B6A7988 65540\nend 0\n",
         "the entries of another program"},
        {"cut short", kHead + "entry 00000100\n", "cut short"},
        {"cut in a line", kHead + "entry 00000100\nend", "a damaged line"},
        {"a count too high", kHead + "entry 00000100\nend 2\n", "a count that does not match its lines"},
        {"a count that is no number", kHead + "end x\n", "a count that does not match its lines"},
        {"lines after the end", kHead + "end 0\nentry 00000100\n", "lines after the end"},
        {"an empty line", kHead + "\nend 0\n", "a damaged line"},
        {"an unknown line", kHead + "entries 00000100\nend 1\n", "an unknown line"},
        {"a bad digit", kHead + "entry 0000010G\nend 1\n", "an address outside the program"},
        {"nine digits", kHead + "entry 000000100\nend 1\n", "an address outside the program"},
        {"past the image", kHead + "entry 00010000\nend 1\n", "an address outside the program"},
        {"misaligned", kHead + "written 00000102\nend 1\n", "an address outside the program"},
        {"out of order", kHead + "entry 00000200\nentry 00000100\nend 2\n", "addresses out of order"},
        {"twice", kHead + "entry 00000100\nentry 00000100\nend 2\n", "addresses out of order"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ppcrec::Kept out;
        out.entries = {4};  // whatever it held is gone
        std::string why;
        EXPECT_FALSE(ppcrec::read_kept(c.text, kHash, kBytes, out, why));
        EXPECT_EQ(why, c.why);
        EXPECT_TRUE(out.entries.empty());
        EXPECT_TRUE(out.written.empty());
    }
}

TEST(RecKept, EveryWordAndTheLengthMakeTheFingerprint) {
    const std::vector<uint32_t> image = {0x7C0802A6, 0x9421FFF0, 0x4E800020, 0};
    std::vector<uint32_t> changed = image;
    changed[1] ^= 0x100;
    std::vector<uint32_t> longer = image;
    longer.push_back(0);
    const uint64_t h = ppcrec::image_hash(image);
    EXPECT_EQ(ppcrec::image_hash(image), h);
    EXPECT_NE(ppcrec::image_hash(changed), h);
    EXPECT_NE(ppcrec::image_hash(longer), h);
    EXPECT_NE(ppcrec::image_hash({}), ppcrec::image_hash({0}));
}

}  // namespace
