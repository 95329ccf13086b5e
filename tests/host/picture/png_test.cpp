// PNG files read back by SDL's own PNG loader, their fixed bytes, and a
// write that fails half way leaving nothing behind.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <SDL3/SDL_pixels.h>
#include <SDL3/SDL_surface.h>
#include <zlib.h>

#include "host/picture/png.h"
#include "host/temp_folder.h"
#include "host/png_pixels.h"

namespace {

// Red goes in the lowest byte and alpha in the highest, so rgba(1, 2, 3, 255) is 0xFF030201. Each
// byte is widened before its shift, because a byte of 128 or more moved up by 24 as a plain int
// would run into the sign bit.
uint32_t rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}

// PNG stores its integers with the highest byte first. There is no bounds check here: the caller
// must know that at + 3 lies inside the file.
uint32_t be32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

TEST(Png, OnePixelFileHasTheFixedLayout)
{
    const uint32_t pixel = rgba(204, 102, 51, 255);
    std::vector<uint8_t> file = host::encode_png(&pixel, 1, 1);
    // 57 is everything but the compressed data: 8 bytes of signature, 25 of the IHDR chunk, 12
    // around the IDAT data and 12 of IEND. This has to be an ASSERT, as the reads at fixed offsets
    // below would run past the end of a shorter file.
    ASSERT_GT(file.size(), 57u);
    const std::vector<uint8_t> signature = {137, 80, 78, 71, 13, 10, 26, 10};
    EXPECT_TRUE(std::equal(signature.begin(), signature.end(), file.begin()));
    EXPECT_EQ(be32(file, 8), 13u);
    EXPECT_EQ(std::string(file.begin() + 12, file.begin() + 16), "IHDR");
    EXPECT_EQ(be32(file, 16), 1u);
    EXPECT_EQ(be32(file, 20), 1u);
    // Eight bits a channel, colour type 2 (red, green and blue without alpha), then the standard
    // compression and filter methods and no interlacing.
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 24, file.begin() + 29), (std::vector<uint8_t>{8, 2, 0, 0, 0}));
    // A chunk's CRC covers its type and its data but not its length field: 4 + 13 = 17 bytes from
    // offset 12.
    EXPECT_EQ(be32(file, 29), uint32_t(crc32(0, file.data() + 12, 17)));
    uint32_t n = be32(file, 33);
    EXPECT_EQ(std::string(file.begin() + 37, file.begin() + 41), "IDAT");
    // With n bytes of data the file must end at 57 + n, so there is one IDAT chunk with IEND right
    // behind it. It also makes the offsets built from n below safe to read.
    ASSERT_EQ(file.size(), 57u + n);
    // The raw data: filter byte 0, then red, green and blue.
    std::vector<uint8_t> raw(16);
    // On the way in this is the room in the buffer, on the way out the number of bytes unpacked.
    // One row of one pixel needs 4, so 16 leaves room to notice a longer result.
    uLongf raw_size = raw.size();
    ASSERT_EQ(uncompress(raw.data(), &raw_size, file.data() + 41, n), Z_OK);
    raw.resize(raw_size);
    EXPECT_EQ(raw, (std::vector<uint8_t>{0, 204, 102, 51}));
    EXPECT_EQ(be32(file, 41 + n), uint32_t(crc32(0, file.data() + 37, 4 + n)));
    EXPECT_EQ(be32(file, 45 + n), 0u);
    EXPECT_EQ(std::string(file.begin() + 49 + n, file.begin() + 53 + n), "IEND");
    // IEND carries no data, so its CRC is the same in every PNG file.
    EXPECT_EQ(std::vector<uint8_t>(file.end() - 4, file.end()), (std::vector<uint8_t>{0xAE, 0x42, 0x60, 0x82}));
}

TEST(Png, PicturesReadBackByAnotherDecoder)
{
    kxtest::TempFolder dir;
    struct Case {
        const char* name;
        int width, height;
        std::vector<uint32_t> pixels;
    };
    std::vector<Case> cases;
    // A gradient with odd sizes (rows of 3 x 37 + 1 bytes).
    Case gradient{"gradient", 37, 11, {}};
    // The factors keep each channel inside a byte: 36 * 7 = 252 and 10 * 23 = 230. Every channel
    // changes from pixel to pixel or row to row, so swapped channels or shifted rows would show.
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 37; ++x)
            gradient.pixels.push_back(rgba(uint8_t(x * 7), uint8_t(y * 23), uint8_t(x ^ y), 255));
    cases.push_back(gradient);
    // Alpha 0 everywhere: red, green and blue are written as they are.
    Case clear{"clear", 4, 2, {}};
    for (int i = 0; i < 8; ++i)
        clear.pixels.push_back(rgba(uint8_t(10 * i), 200, uint8_t(255 - i), 0));
    cases.push_back(clear);
    cases.push_back({"single", 1, 1, {rgba(204, 102, 51, 255)}});

    for (const Case& c : cases) {
        std::string path = dir / (std::string(c.name) + ".png");
        std::string error;
        ASSERT_TRUE(host::write_png(path, c.pixels.data(), c.width, c.height, &error)) << error;
        int w = 0, h = 0;
        std::vector<uint32_t> back = kxtest::png_pixels(path, w, h);
        EXPECT_EQ(w, c.width) << c.name;
        EXPECT_EQ(h, c.height) << c.name;
        ASSERT_EQ(back.size(), c.pixels.size()) << c.name;
        for (size_t i = 0; i < back.size(); ++i)
            EXPECT_EQ(back[i], c.pixels[i] | 0xFF000000u) << c.name << " pixel " << i;  // opaque, colours kept
    }
    // The list is in name order, not in the order written, and it is complete: a temporary file
    // left behind by a successful write would fail here too.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"clear.png", "gradient.png", "single.png"}));
}

TEST(Png, FailuresLeaveNoFileAndSayWhy)
{
    kxtest::TempFolder dir;
    const uint32_t pixel = rgba(1, 2, 3, 255);
    std::string error;
    EXPECT_FALSE(host::write_png(dir / "missing/folder/a.png", &pixel, 1, 1, &error));
    EXPECT_FALSE(error.empty());
    // Emptied so that the next check proves the second failure wrote its own reason.
    error.clear();
    EXPECT_FALSE(host::write_png(dir / "empty.png", &pixel, 0, 1, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(dir.names().empty());
}

// A file size limit makes the write stop part way (as a full disk would):
// the short write is seen, and neither the picture nor its temporary file stays.
TEST(Png, ShortWriteIsReportedAndRemoved)
{
    kxtest::TempFolder dir;
    // Noise hardly compresses: 256 x 256 pixels are 196,608 bytes of colour, so the file is sure
    // to pass the 4096 byte limit set below.
    std::vector<uint32_t> noise(256 * 256);
    uint32_t x = 12345;
    for (uint32_t& p : noise) {
        x = x * 1103515245u + 12345u;
        p = x;
    }
    struct rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Going over the file size limit raises SIGXFSZ, which ends the process by default. Ignored,
    // it lets the write come back short or with an error instead.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit goes down. The hard one stays, so the process may raise the limit again
    // afterwards.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    bool written = host::write_png(dir / "big.png", noise.data(), 256, 256, &error);
    // The limit holds for the whole process, so it is lifted before the checks, whose own output
    // may go to a file.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(written);
    EXPECT_NE(error.find("bytes written"), std::string::npos) << error;
    EXPECT_TRUE(dir.names().empty());
}

}  // namespace
