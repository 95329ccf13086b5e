/*
 * Turns an RGBA buffer into a PNG file and back, leaving compression and checksums to zlib.
 * Writing filters the rows, deflates them as one stream and wraps the result in chunks. Reading
 * walks the chunks, joins the compressed pieces, inflates them and undoes the row filters. Both
 * directions signal failure by returning false with a message in error.
 */
#include "video/png.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace video::png {

namespace {

const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Most significant byte first, as PNG stores integers: 360 becomes 0, 0, 1, 104.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The length counts the data alone, while the CRC covers the type and the data. The start is kept
// as an offset because the inserts may reallocate the buffer.
void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    put32(out, static_cast<uint32_t>(data.size()));
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(out, static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// Picks the neighbour closest to a + b - c, with ties going to a, then b. For a = 10, b = 20, c =
// 15 the estimate is 15, so c wins.
int paeth(int a, int b, int c) {
    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

}  // namespace

bool write(const std::string& path, const Image& image, std::string& error) {
    const size_t stride = size_t(image.width) * 4;
    std::vector<uint8_t> raw;
    raw.reserve((stride + 1) * size_t(image.height));
    for (int y = 0; y < image.height; ++y) {
        // Filter "up" compresses smooth pictures well and is simple.
        raw.push_back(y == 0 ? 0 : 2);
        const uint8_t* row = image.rgba.data() + size_t(y) * stride;
        // The difference wraps modulo 256: 5 below a 10 is stored as 251, and the reader's 251 +
        // 10 wraps back to 5.
        for (size_t i = 0; i < stride; ++i) raw.push_back(static_cast<uint8_t>(row[i] - (y ? row[i - stride] : 0)));
    }
    // The worst-case size goes in, and compress2 replaces it with the real length, to which the
    // buffer is then cut.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(size);
    if (compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) {
        error = "deflate failed";
        return false;
    }
    packed.resize(size);
    std::vector<uint8_t> out(signature, signature + 8), header;
    put32(header, static_cast<uint32_t>(image.width));
    put32(header, static_cast<uint32_t>(image.height));
    // Bit depth 8, colour type 6 (RGBA), then default compression and filtering, no interlacing.
    header.insert(header.end(), {8, 6, 0, 0, 0});
    chunk(out, "IHDR", header);
    chunk(out, "IDAT", packed);
    chunk(out, "IEND", {});
    const std::string tmp = path + ".tmp";
    std::ofstream f(tmp, std::ios::binary);
    f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    // Closing flushes, so the stream state tested next covers opening, writing and flushing. Only
    // a complete file is renamed to the final path.
    f.close();
    if (!f || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        error = "cannot write " + path;
        return false;
    }
    return true;
}

// The picture is meaningful only when this returns true, as its size is set before the later
// checks.
bool read(const std::string& path, Image& image, std::string& error) {
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> in((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (in.size() < 8 || std::memcmp(in.data(), signature, 8) != 0) {
        error = "not a PNG: " + path;
        return false;
    }
    std::vector<uint8_t> packed;
    size_t pos = 8;
    bool header = false;
    while (pos + 12 <= in.size()) {
        uint32_t len = get32(&in[pos]);
        // The loop condition keeps this subtraction from going below zero, and comparing this way
        // avoids overflow with a huge length.
        if (len > in.size() - pos - 12) break;
        const uint8_t* type = &in[pos + 4];
        const uint8_t* data = &in[pos + 8];
        if (std::memcmp(type, "IHDR", 4) == 0 && len >= 13) {
            image.width = static_cast<int>(get32(data));
            image.height = static_cast<int>(get32(data + 4));
            if (data[8] != 8 || data[9] != 6 || data[12] != 0 || image.width <= 0 || image.height <= 0 ||
                image.width > 16384 || image.height > 16384) {
                error = "only 8-bit RGBA PNGs without interlacing are read";
                return false;
            }
            header = true;
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            // The compressed stream may be split between IDAT chunks at any byte, so the pieces
            // are joined before inflating.
            packed.insert(packed.end(), data, data + len);
        }
        pos += 12 + len;
    }
    if (!header) {
        error = "no PNG header: " + path;
        return false;
    }
    const size_t stride = size_t(image.width) * 4;
    std::vector<uint8_t> raw((stride + 1) * size_t(image.height));
    uLongf size = static_cast<uLongf>(raw.size());
    if (uncompress(raw.data(), &size, packed.data(), static_cast<uLong>(packed.size())) != Z_OK || size != raw.size()) {
        error = "broken PNG data: " + path;
        return false;
    }
    image.rgba.assign(stride * size_t(image.height), 0);
    for (int y = 0; y < image.height; ++y) {
        const uint8_t filter = raw[size_t(y) * (stride + 1)];
        const uint8_t* src = &raw[size_t(y) * (stride + 1) + 1];
        uint8_t* row = &image.rgba[size_t(y) * stride];
        const uint8_t* up = y ? row - stride : nullptr;
        for (size_t i = 0; i < stride; ++i) {
            // Neighbours are read from rows already restored, which is why decoding runs top down
            // and left to right. Four bytes back is the same channel of the previous pixel;
            // outside the picture counts as 0.
            int a = i >= 4 ? row[i - 4] : 0, b = up ? up[i] : 0, c = (up && i >= 4) ? up[i - 4] : 0;
            int pred = filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) / 2 : filter == 4 ? paeth(a, b, c) : 0;
            if (filter > 4) {
                error = "bad PNG filter: " + path;
                return false;
            }
            row[i] = static_cast<uint8_t>(src[i] + pred);
        }
    }
    return true;
}

}  // namespace video::png
