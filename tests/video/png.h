#pragma once
// A small PNG writer and reader for 8-bit RGBA pictures (tests and tools).
#include <cstdint>
#include <string>
#include <vector>

namespace video::png {

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;  // rows of width x 4 bytes
};

bool write(const std::string& path, const Image& image, std::string& error);
bool read(const std::string& path, Image& image, std::string& error);

}  // namespace video::png
