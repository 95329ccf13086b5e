// Fuzz target: the 3D chip's memories, as a state or a peer may hand them
// over, through the scene builder, the CPU rasteriser and the in-between
// step. The input, as little-endian words, fills four windows of 256 words:
// culling RAM (high) from the root viewport at 0x800000, culling RAM from 0,
// polygon RAM from 0 and model ROM from 0x100000; every address outside them
// resolves to nothing. The builder keeps its caches from input to input, and
// each scene is blended with the one before, as frames are.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "video/interp/interpolate.h"
#include "video/raster/raster.h"
#include "video/raster/row_pool.h"
#include "video/scene/scene_builder.h"

namespace {

constexpr size_t window = 256;

struct State {
    std::vector<uint32_t> high = std::vector<uint32_t>(window);
    std::vector<uint32_t> culling = std::vector<uint32_t>(window);
    std::vector<uint32_t> polygon = std::vector<uint32_t>(window);
    std::vector<uint32_t> rom = std::vector<uint32_t>(0x100000 + window);
    std::vector<uint16_t> texture = std::vector<uint16_t>(2048 * 2048);
    video::SceneBuilder builder;
    video::Interpolator interp{[] {
        video::InterpSwitches s;
        s.pair_near = false;
        return s;
    }()};
    row_pool pool{0};
    video::Raster raster;
    video::Scene previous, scene, between;
    State() {
        raster.pool = &pool;
        raster.resize(64, 48, 0);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static State s;
    uint32_t* windows[4] = {s.high.data(), s.culling.data(), s.polygon.data(), s.rom.data() + 0x100000};
    for (size_t w = 0; w < 4; ++w)
        for (size_t i = 0; i < window; ++i) {
            const size_t at = (w * window + i) * 4;
            uint8_t b[4] = {};
            if (at < size) std::memcpy(b, data + at, std::min<size_t>(4, size - at));
            windows[w][i] = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        }
    video::SceneMemory memory{s.culling, s.high, s.polygon, s.rom};
    s.builder.build(memory, s.scene);
    s.raster.render(s.scene, s.texture.data());
    // The in-between step gets scenes of at most 4,096 instances: its
    // nearest-first pairing costs the product of a crowd's sizes in the two
    // frames, which the builder's budget alone does not hold down.
    size_t instances = 0;
    for (const video::Viewport& vp : s.scene.viewports) instances += vp.models.size();
    if (instances <= 4096) {
        s.interp.interpolate(s.previous, s.scene, 0.5f, s.between, nullptr);
        s.raster.render(s.between, s.texture.data());
    }
    std::swap(s.previous, s.scene);
    return 0;
}
