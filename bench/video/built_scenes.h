#pragma once
// The named sample scenes and their textures, built once per benchmark
// program and kept: building the crowd takes far longer than drawing it, and
// every case of a run draws the same scene.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "video/sample_scenes.h"

namespace video::samples {

struct Built {
    Sample sample;
    Scene scene;
};

inline Built& built(const std::string& name) {
    static std::map<std::string, std::unique_ptr<Built>> cache;
    auto& b = cache[name];
    if (!b) {
        b = std::make_unique<Built>();
        make(name, b->sample);
        b->scene = b->sample.kit.build();
    }
    return *b;
}

inline const std::vector<uint16_t>& textures() {
    static const std::vector<uint16_t> tex = [] {
        std::vector<uint16_t> t;
        write_textures(t);
        return t;
    }();
    return tex;
}

}  // namespace video::samples
