// Renders the sample scenes to PNG files so a person can look at them:
//   video_render_png OUT_FOLDER [name ...]
// Each picture is written at 496 x 384 ("NAME.png") and at render scale 2
// with antialiasing 2 ("NAME-x2.png"). The goldens of the tests are made
// with this tool.
#include <cstdio>
#include <string>
#include <vector>

#include "video/png.h"
#include "video/raster/render_sample.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT_FOLDER [stage|crowd|translucent|shadow|fill ...]\n", argv[0]);
        return 2;
    }
    std::vector<std::string> names(argv + 2, argv + argc);
    if (names.empty()) names = {"stage", "crowd", "translucent", "shadow", "fill"};
    for (const std::string& name : names)
        for (int scale : {1, 2}) {
            video::png::Image image;
            if (!video::samples::render_png(name, scale, image)) {
                std::fprintf(stderr, "unknown scene: %s\n", name.c_str());
                return 2;
            }
            std::string path = std::string(argv[1]) + "/" + name + (scale == 2 ? "-x2" : "") + ".png";
            std::string error;
            if (!video::png::write(path, image, error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return 1;
            }
            std::printf("%s\n", path.c_str());
        }
    return 0;
}
