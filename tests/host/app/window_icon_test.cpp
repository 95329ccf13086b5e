// The window's icon from the assets folder, on a window of the X server:
// taken when "icon/icon.png" loads, nothing when it is missing or broken.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <filesystem>
#include <fstream>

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

}  // namespace
