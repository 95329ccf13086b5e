// Loads the holding library, lets it go and, when asked, loses a block of its
// own; LeakSanitizer's report at exit tells what the sanitizer tree sees.
//   leak_probe HOLDER held   the library's block is still held: no report
//   leak_probe HOLDER lost   one block of ours is lost: a report naming it
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

void* volatile sink;

[[gnu::noinline]] void lose_a_block()
{
    sink = std::malloc(100);
    sink = nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: leak_probe HOLDER held|lost\n");
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "leak_probe: %s\n", dlerror());
        return 2;
    }
    const auto hold = reinterpret_cast<void (*)()>(dlsym(library, "kx_hold_a_block"));
    if (!hold) {
        std::fprintf(stderr, "leak_probe: no kx_hold_a_block in %s\n", argv[1]);
        return 2;
    }
    // On a thread of its own, as a driver's start-up often is: no copy of the
    // pointers stays behind on this thread's stack for the leak check to find.
    std::thread(hold).join();
    dlclose(library);
    if (std::strcmp(argv[2], "lost") == 0)
        lose_a_block();
    return 0;
}
