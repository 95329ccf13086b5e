#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("usage: kx3dazura [options] [game zip]\n");
        return 0;
    }
    std::fprintf(stderr, "kx3dazura: the game host is not built yet\n");
    return 1;
}
