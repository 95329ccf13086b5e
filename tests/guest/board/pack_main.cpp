// kx3_pack FOLDER TAVRIN.elf [BRENNIK.elf]: writes "kx3.zip" (and "kx3bn.zip")
// holding our own guest programs in place of the game's.
// kx3_pack demo FOLDER: writes the demo game's "kx3.zip" and "kx3bn.zip".
#include <cstdio>
#include <cstring>

#include "demo_set.h"
#include "packer.h"

int main(int argc, char** argv)
{
    std::string error;
    if (argc == 3 && std::strcmp(argv[1], "demo") == 0) {
        if (!demo::write_sets(argv[2], error)) {
            std::fprintf(stderr, "kx3_pack: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: kx3_pack FOLDER TAVRIN.elf [BRENNIK.elf]\n       kx3_pack demo FOLDER\n");
        return 2;
    }
    kit::RomImage tav, bn;
    if (!kit::load_elf(tav, argv[2], error) || (argc == 4 && !kit::load_elf(bn, argv[3], error)) ||
        !kit::write_sets(argv[1], tav, argc == 4 ? &bn : nullptr, error)) {
        std::fprintf(stderr, "kx3_pack: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
