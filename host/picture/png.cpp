/*
 * Builds a PNG in memory, then puts it on the disk. `encode_png` lays the pixels out as rows,
 * compresses them in one call and has `png_chunk` wrap the result; `write_png` encodes before it
 * opens a file, so a refused picture leaves nothing behind. An empty vector is the encoder's only
 * sign of failure.
 */
#include "host/picture/png.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <zlib.h>

namespace host {

namespace {

// PNG numbers are big-endian: 13 becomes 0, 0, 0, 13.
void put32(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

}  // namespace

void png_chunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, uint32_t length)
{
    put32(out, length);
    out.insert(out.end(), type, type + 4);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    // IEND passes null data. zlib's `crc32` returns its start value for a null buffer, which would
    // lose the CRC of the type.
    if (length != 0) {
        out.insert(out.end(), data, data + length);
        crc = crc32(crc, data, length);
    }
    put32(out, uint32_t(crc));
}

std::vector<uint8_t> encode_png(const uint32_t* pixels, int width, int height)
{
    if (width <= 0 || height <= 0 || !pixels)
        return {};
    // Three colour bytes a pixel and one filter byte a row: 496 x 384 gives rows of 1489 bytes,
    // 571776 in all.
    size_t row = size_t(width) * 3 + 1;
    size_t raw_size = row * size_t(height);
    // One chunk holds at most 2^31 - 1 bytes; zlib's sizes are uLong.
    if (raw_size / row != size_t(height) || raw_size > (1ull << 30))
        return {};
    std::vector<uint8_t> raw(raw_size);
    uint8_t* p = raw.data();
    for (int y = 0; y < height; ++y) {
        *p++ = 0;  // filter type: none
        const uint32_t* src = pixels + size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x) {
            uint32_t v = src[x];
            *p++ = uint8_t(v);
            *p++ = uint8_t(v >> 8);
            *p++ = uint8_t(v >> 16);
        }
    }
    // This is the worst case; `compress2` replaces it with the real size, so later code must use
    // `packed_size`, not `packed.size()`.
    uLongf packed_size = compressBound(uLong(raw_size));
    std::vector<uint8_t> packed(packed_size);
    if (compress2(packed.data(), &packed_size, raw.data(), uLong(raw_size), 6) != Z_OK)
        return {};

    std::vector<uint8_t> out = {137, 80, 78, 71, 13, 10, 26, 10};
    // IHDR takes 13 bytes of data plus 12 of length, type and CRC; IDAT and IEND add 12 each.
    out.reserve(out.size() + 25 + packed_size + 12 + 12);
    // The last three bytes stay 0: deflate, standard filtering, no interlacing.
    uint8_t header[13] = {};
    for (int i = 0; i < 4; ++i) {
        header[i] = uint8_t(uint32_t(width) >> (24 - 8 * i));
        header[4 + i] = uint8_t(uint32_t(height) >> (24 - 8 * i));
    }
    header[8] = 8;  // bits per channel
    header[9] = 2;  // truecolour
    png_chunk(out, "IHDR", header, sizeof header);
    png_chunk(out, "IDAT", packed.data(), uint32_t(packed_size));
    png_chunk(out, "IEND", nullptr, 0);
    return out;
}

bool write_png(const std::string& path, const uint32_t* pixels, int width, int height, std::string* error)
{
    auto fail = [&](std::string why) {
        if (error)
            *error = std::move(why);
        return false;
    };
    std::vector<uint8_t> file = encode_png(pixels, width, height);
    if (file.empty())
        return fail("a picture of " + std::to_string(width) + " x " + std::to_string(height) + " can't be written");
    std::string temporary = path + ".tmp";
    std::FILE* f = std::fopen(temporary.c_str(), "wb");
    if (!f)
        return fail(std::strerror(errno));
    size_t written = std::fwrite(file.data(), 1, file.size(), f);
    // `errno` is saved at once, as the flush and the close may overwrite it.
    int write_errno = errno;
    bool flushed = std::fflush(f) == 0;
    if (!flushed)
        write_errno = errno;
    // The close runs even after a failed flush, to free the handle; its error is kept only if the
    // flush succeeded.
    bool closed = std::fclose(f) == 0;
    if (!closed && flushed)
        write_errno = errno;
    if (written != file.size() || !flushed || !closed) {
        std::remove(temporary.c_str());
        return fail(written != file.size()
                        ? "only " + std::to_string(written) + " of " + std::to_string(file.size()) + " bytes written (" +
                              std::strerror(write_errno) + ")"
                        : std::string(std::strerror(write_errno)));
    }
    // The temporary file lies in the target's folder, so the rename doesn't cross filesystems.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        int rename_errno = errno;
        std::remove(temporary.c_str());
        return fail(std::strerror(rename_errno));
    }
    return true;
}

}  // namespace host
