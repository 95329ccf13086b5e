// Preloaded into the sanitizer tree's runners: a library, once loaded, stays
// mapped until the process ends. LeakSanitizer looks for pointers in the
// loaded libraries' data when the process exits; a library let go before
// then (the Vulkan loader unloads its drivers with the instance) leaves the
// blocks its globals held looking leaked, from "<unknown module>", which no
// suppression can name. Kept mapped, what a library still holds is found,
// and what it really loses is reported with the library's name.
#include <dlfcn.h>

int dlclose(void* handle)
{
    (void)handle;
    return 0;
}
