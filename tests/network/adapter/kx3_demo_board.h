// Demo boards for the adapter's tests and benchmark: the demo's set with the
// game's free-play notice laid into its program block where each edition
// keeps it (the demo has none of its own, and a match's boot needs the
// notice's patch to apply), and a base edition whose match boot runs 60
// frames in place of 960 (the demo is ready long before).
#pragma once

#include <memory>
#include <string>

#include "board/halden.h"
#include "board/profile.h"
#include "demo_set.h"
#include "kit.h"

namespace kx3test {

// The image, built once; `error` is set when the demo could not be built or
// its own program lies where the notice goes.
inline const kit::RomImage& demo_image(std::string& error)
{
    static std::string failed;
    static const kit::RomImage image = [] {
        kit::RomImage im;
        if (!demo::image(im, failed))
            return im;
        for (const hdn::Profile* p : {hdn::KX3_TAV, hdn::KX3_BN}) {
            auto at = [&](uint32_t o) -> uint8_t& {
                return im.stage[0].at(0xFF800000u + p->program_offset + o - kit::RomImage::PROGRAM_BASE);
            };
            auto put = [&](uint32_t o, uint8_t v) {
                if (at(o) != 0)
                    failed = "the demo's own program lies where the free-play notice goes";
                at(o) = v;
            };
            auto text = [&](uint32_t o, const char* t) {
                for (size_t i = 0; t[i]; ++i)
                    put(o + uint32_t(i), uint8_t(t[i]));
            };
            auto word = [&](uint32_t o, uint32_t w) {
                for (uint32_t i = 0; i < 4; ++i)
                    put(o + i, uint8_t(w >> (24 - 8 * i)));
            };
            text(p->press_start_text, "PRESS START BUTTON   ");
            text(p->free_play_text, "     FREE PLAY       ");
            text(p->credit_text, "CREDIT");
            word(p->free_play_check, p->free_play_check_word);
            word(p->free_play_call, p->free_play_call_word);
        }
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
