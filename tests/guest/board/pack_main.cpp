// kx3_pack FOLDER TAVRIN.elf [BRENNIK.elf]: writes "kx3.zip" (and "kx3bn.zip")
// holding our own guest programs in place of the game's.
#include <cstdio>

#include "packer.h"

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: kx3_pack FOLDER TAVRIN.elf [BRENNIK.elf]\n");
        return 2;
    }
    std::string error;
    kit::RomImage tav, bn;
    if (!kit::load_elf(tav, argv[2], error) || (argc == 4 && !kit::load_elf(bn, argv[3], error)) ||
        !kit::write_sets(argv[1], tav, argc == 4 ? &bn : nullptr, error)) {
        std::fprintf(stderr, "kx3_pack: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
