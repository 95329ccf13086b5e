// What composing on the CPU keeps between pictures: the window-sized
// texture the picture is written into, the CPU's 3D picture, the panorama as
// last taken, and the screen filter's and the CRT colours' tables.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

struct SDL_Texture;

namespace host {

struct CpuCanvas {
    SDL_Texture* window = nullptr;  // the composed picture, XRGB8888, drawn as it is
    int window_w = 0, window_h = 0;
    bool window_failed = false;  // said once in the log
    // The CPU's 3D as premultiplied RGBA bytes (ABGR words), picture_w x picture_h.
    std::vector<uint32_t> picture;
    int picture_w = 0, picture_h = 0;
    std::vector<uint32_t> panorama;  // the panorama's words as last taken (its version)
    uint64_t panorama_version = ~0ull;
    // The screen filter's factors as the overlay holds them (ARGB words).
    std::vector<uint32_t> overlay;
    int overlay_w = 0, overlay_h = 0, overlay_kind = 0;
    // The CRT colours for the preset, brightness and gamma they were made for.
    int colour_preset = -1, colour_brightness = 0, colour_gamma = 0;
    std::array<float, 256> decode{};     // a channel's byte in linear light
    std::array<float, 9> matrix{};       // rows give red, green and blue
    std::vector<uint8_t> encode;         // linear light in ENCODE_STEPS steps, as sRGB bytes
    static constexpr int ENCODE_STEPS = 16384;
    // What the window's texture was painted from: the picture drawn (its
    // PictureState::picture_number) and the draws, as bytes.
    uint64_t painted_picture = ~0ull;
    std::vector<unsigned char> painted_ops;
    uint64_t paints = 0;  // times the texture was painted
};

}  // namespace host
