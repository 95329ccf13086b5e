// The window's icon from the assets folder, on a window of the X server:
// taken when "icon/icon.png" loads, nothing when it is missing or broken;
// the program's own icon, which the X server then holds as the window's.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>
#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "host/app/folders.h"
#include "host/temp_folder.h"

namespace {

namespace fs = std::filesystem;

TEST(WindowIcon, TakenFromTheAssetsWhenItLoads)
{
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("icon", 320, 240, SDL_WINDOW_HIDDEN);
    ASSERT_TRUE(window) << SDL_GetError();
    kxtest::TempFolder assets;
    fs::create_directories(assets.path / "icon");
    const std::string icon = (assets.path / "icon" / "icon.png").string();

    EXPECT_FALSE(host::set_window_icon(window, assets.path.string())) << "no icon file";
    std::ofstream(icon, std::ios::binary) << "not a PNG at all";
    EXPECT_FALSE(host::set_window_icon(window, assets.path.string())) << "a broken file";

    SDL_Surface* picture = SDL_CreateSurface(64, 64, SDL_PIXELFORMAT_RGBA32);
    ASSERT_TRUE(picture);
    SDL_FillSurfaceRect(picture, nullptr, SDL_MapSurfaceRGBA(picture, 200, 40, 40, 255));
    ASSERT_TRUE(SDL_SavePNG(picture, icon.c_str())) << SDL_GetError();
    SDL_DestroySurface(picture);
    EXPECT_TRUE(host::set_window_icon(window, assets.path.string())) << SDL_GetError();
    EXPECT_FALSE(host::set_window_icon(nullptr, assets.path.string()));

    SDL_DestroyWindow(window);
    SDL_Quit();
}

// The window's icon as the X server holds it (_NET_WM_ICON: the width, the
// height, then the pixels), read through the X library SDL's own X11 driver
// loads; empty when there is none.
std::vector<unsigned long> x11_icon(SDL_Window* window)
{
    using InternAtom = unsigned long (*)(void*, const char*, int);
    using GetProperty = int (*)(void*, unsigned long, unsigned long, long, long, int, unsigned long, unsigned long*,
                                int*, unsigned long*, unsigned long*, unsigned char**);
    using Free = int (*)(void*);
    using Sync = int (*)(void*, int);
    void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        ADD_FAILURE() << "no libX11.so.6: " << dlerror();
        return {};
    }
    auto intern = reinterpret_cast<InternAtom>(dlsym(lib, "XInternAtom"));
    auto get = reinterpret_cast<GetProperty>(dlsym(lib, "XGetWindowProperty"));
    auto release = reinterpret_cast<Free>(dlsym(lib, "XFree"));
    auto sync = reinterpret_cast<Sync>(dlsym(lib, "XSync"));
    const SDL_PropertiesID props = SDL_GetWindowProperties(window);
    void* display = SDL_GetPointerProperty(props, SDL_PROP_WINDOW_X11_DISPLAY_POINTER, nullptr);
    const auto id = static_cast<unsigned long>(SDL_GetNumberProperty(props, SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
    std::vector<unsigned long> words;
    if (intern && get && release && sync && display && id) {
        sync(display, 0);
        unsigned long type = 0, count = 0, after = 0;
        int format = 0;
        unsigned char* data = nullptr;
        const unsigned long cardinal = 6;  // XA_CARDINAL
        if (get(display, id, intern(display, "_NET_WM_ICON", 0), 0, 1L << 20, 0, cardinal, &type, &format, &count,
                &after, &data) == 0 && data) {
            // Format 32 comes as longs, whatever their size.
            const unsigned long* w = reinterpret_cast<const unsigned long*>(data);
            if (format == 32)
                words.assign(w, w + count);
            release(data);
        }
    } else {
        ADD_FAILURE() << "not a window of the X server (SDL's video driver: " << SDL_GetCurrentVideoDriver() << ")";
    }
    dlclose(lib);
    return words;
}

// The program's own icon: 256 x 256, a rounded square (its corners clear, its
// middle opaque), taken by SDL and held by the X server as the window's icon.
TEST(WindowIcon, TheProgramsOwnIconIsTheWindowsOnTheXServer)
{
    const std::string assets = KX3_ASSETS_DIR;
    SDL_Surface* icon = SDL_LoadPNG((assets + "/icon/icon.png").c_str());
    ASSERT_TRUE(icon) << SDL_GetError();
    EXPECT_EQ(icon->w, 256);
    EXPECT_EQ(icon->h, 256);
    Uint8 r = 0, g = 0, b = 0, a = 0;
    ASSERT_TRUE(SDL_ReadSurfacePixel(icon, 0, 0, &r, &g, &b, &a));
    EXPECT_EQ(a, 0) << "a corner";
    ASSERT_TRUE(SDL_ReadSurfacePixel(icon, 128, 128, &r, &g, &b, &a));
    EXPECT_EQ(a, 255) << "the middle";
    SDL_DestroySurface(icon);

    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("icon", 320, 240, 0);
    ASSERT_TRUE(window) << SDL_GetError();
    EXPECT_TRUE(host::set_window_icon(window, assets)) << SDL_GetError();
    const std::vector<unsigned long> held = x11_icon(window);
    ASSERT_GE(held.size(), 2u);
    EXPECT_EQ(held[0], 256u);
    EXPECT_EQ(held[1], 256u);
    EXPECT_EQ(held.size(), 2u + 256u * 256u);
    SDL_DestroyWindow(window);
    SDL_Quit();
}

}  // namespace
