// PNG files of pictures: 8-bit RGB, one unfiltered zlib stream in one IDAT
// chunk. Pictures are 32-bit words in RGBA byte order (red in the low byte);
// alpha is dropped, not composited.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace host {

// The whole file for a width x height picture; empty when the sizes are not
// positive or the picture is too large to compress in one call.
std::vector<uint8_t> encode_png(const uint32_t* pixels, int width, int height);

// Appends one chunk: its length, type, data and the CRC-32 over type and data.
void png_chunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, uint32_t length);

// Writes the picture to `path` whole or not at all: it goes to `path` +
// ".tmp" first and is renamed over `path` only when every byte was written.
// False with the reason in `error` (when given) on any failure.
bool write_png(const std::string& path, const uint32_t* pixels, int width, int height, std::string* error = nullptr);

}  // namespace host
