// Demo boards for the adapter's tests and benchmark: the demo's set (which
// carries the game's free-play notice that a match's boot hides), and a base
// edition whose match boot runs 60 frames in place of 960 (the demo is ready
// long before).
#pragma once

#include <memory>
#include <string>

#include "board/halden.h"
#include "board/profile.h"
#include "demo_set.h"
#include "kit.h"

namespace kx3test {

// The image, built once; `error` is set when the demo could not be built.
inline const kit::RomImage& demo_image(std::string& error)
{
    static std::string failed;
    static const kit::RomImage image = [] {
        kit::RomImage im;
        demo::image(im, failed);
        return im;
    }();
    error = failed;
    return image;
}

inline const hdn::Profile* quick_profile()
{
    static const hdn::Profile p = [] {
        hdn::Profile q = *hdn::KX3_TAV;
        q.versus_boot_frames = 60;
        return q;
    }();
    return &p;
}

// A loaded, powered-on demo board; null with `error` set when it cannot load.
inline std::unique_ptr<hdn::Halden> demo_board(const hdn::Profile* profile, std::string& error)
{
    auto b = std::make_unique<hdn::Halden>();
    b->profile = profile;
    const kit::RomImage& image = demo_image(error);
    if (!error.empty() || !kit::load(*b, image, error))
        return nullptr;
    return b;
}

}  // namespace kx3test
