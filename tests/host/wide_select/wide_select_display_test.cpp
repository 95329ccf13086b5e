// The wide select screen in a real window (Xvfb, SDL's software renderer, its
// own draws and the picture composed on the CPU): a
// select screen's published frame built here (a plate picture of plain
// textured background with gaps where the fighters' panels stand, the panels
// on the back layer, thin lines and an edge decoration on the front layer)
// drawn and composed at 16:9 through the picture drawing's hooks, with the
// fill synthesised on the calling thread; the test series of window shots,
// and the reviewed goldens (KX3_UPDATE_GOLDEN=1 writes them instead).
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/picture/compose.h"
#include "host/picture/draw_picture.h"
#include "host/picture/picture.h"
#include "host/wide_select/wide_select_link.h"
#include "wide_select_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace wstest;

// ARGB words as the tile layers hold them; the fixture's channels are only
// numbers, so c2 is red here.
struct SelectScreen {
    Pic plate, front, back;
    video::Scene scene;
    std::vector<uint16_t> texture;
    std::vector<hdn::Halden::TexUpload> uploads;

    SelectScreen()
    {
        plate = textured(150, 60, 30);  // a deep blue, lighter towards the top
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                uint32_t& p = plate.at(y, x);
                p = rgb(c(p, 0) - y / 6, c(p, 1) - y / 12, c(p, 2));
            }
        // The fighters' panels: not plate.
        for (int col = 0; col < 4; ++col)
            plate.fill(100 + col * 76, 168 + col * 76, 80, 250, 0);
        back = plate;
        for (int col = 0; col < 4; ++col)
            back.fill(100 + col * 76, 168 + col * 76, 80, 250, rgb(40 + col * 50, 160, 200 - col * 40));
        // The repeated columns and rows, as the tile generator makes them.
        for (Pic* p : {&plate, &back})
            for (int y = 0; y < H; ++y) {
                p->at(y, 494) = p->at(y, 493);
                p->at(y, 495) = p->at(y, 493);
                if (y >= 382)
                    for (int x = 0; x < W; ++x)
                        p->at(y, x) = p->at(381, x);
            }
        // A title band, two thin gold lines reaching both edges, and an edge
        // decoration on the left.
        front.fill(40, 456, 16, 48, rgb(20, 200, 240));
        front.fill(0, W, 60, 62, rgb(40, 200, 250));
        front.fill(0, W, 300, 301, rgb(40, 200, 250));
        front.fill(0, 3, 320, 350, rgb(30, 30, 220));
    }

    void publish(host::PublishedFrame& f, int sub_state, uint64_t frame)
    {
        f.newest = &scene;
        f.texture = &texture;
        f.uploads = &uploads;
        f.front = &front.px;
        f.back = &back.px;
        f.plate = &plate.px;
        f.select = true;
        f.plates = true;
        f.sub_state = sub_state;
        f.frame_number = frame;
    }
};

// The parameter: the picture composed on the CPU.
class WideSelectWindow : public ::testing::TestWithParam<bool> {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError(); }
    static void TearDownTestSuite() { SDL_Quit(); }

    void SetUp() override
    {
        window = SDL_CreateWindow("wide select", W_WIN, H_WIN, 0);
        ASSERT_TRUE(window) << SDL_GetError();
        renderer = SDL_CreateRenderer(window, "software");
        ASSERT_TRUE(renderer) << SDL_GetError();
        state.renderer = renderer;
        state.compose_on_cpu = GetParam();
        state.assets = KX3_ASSETS_DIR;
        state.picture_aspect = [] { return 16.0f / 9.0f; };
        wide_select::Switches sw;
        sw.option = 2;
        sw.shots = true;
        sw.sync = true;
        sw.log = true;
        host::link_wide_select(state, sw, "", [this](const std::string& l) { lines.push_back(l); });
        state.options.wide_select = state.wide_select_option;
    }
    void TearDown() override
    {
        host::release_picture(state);
        if (renderer)
            SDL_DestroyRenderer(renderer);
        if (window)
            SDL_DestroyWindow(window);
    }

    std::vector<uint32_t> picture()
    {
        host::draw_picture(state, true, 1.0);
        host::compose_picture(state, true);
        std::vector<uint32_t> out;
        SDL_Surface* raw = SDL_RenderReadPixels(renderer, nullptr);
        if (!raw) {
            ADD_FAILURE() << SDL_GetError();
            return out;
        }
        SDL_Surface* argb = SDL_ConvertSurface(raw, SDL_PIXELFORMAT_ARGB8888);
        SDL_DestroySurface(raw);
        out.resize(size_t(argb->w) * size_t(argb->h));
        for (int y = 0; y < argb->h; ++y)
            std::memcpy(out.data() + size_t(y) * size_t(argb->w),
                        static_cast<uint8_t*>(argb->pixels) + size_t(y) * size_t(argb->pitch), size_t(argb->w) * 4);
        SDL_DestroySurface(argb);
        SDL_RenderPresent(renderer);
        return out;
    }

    void save(const std::vector<uint32_t>& px, const fs::path& path)
    {
        SDL_Surface* shot =
            SDL_CreateSurfaceFrom(W_WIN, H_WIN, SDL_PIXELFORMAT_ARGB8888, const_cast<uint32_t*>(px.data()), W_WIN * 4);
        ASSERT_TRUE(shot);
        fs::create_directories(path.parent_path());
        EXPECT_TRUE(SDL_SavePNG(shot, path.string().c_str())) << SDL_GetError();
        SDL_DestroySurface(shot);
    }

    // A golden's pixels may differ by 4 per channel at one pixel in 1,000.
    // The picture composed on the CPU reads the layers at the pixels' centres,
    // as a GPU does, where SDL's software renderer steps through whole pixels:
    // goldens of its own.
    void matches_golden(const std::string& shot, const std::vector<uint32_t>& px)
    {
        const std::string name = shot + (state.compose_on_cpu ? "_cpu" : "");
        const fs::path golden = fs::path(KX3_GOLDEN) / (name + ".png");
        if (std::getenv("KX3_UPDATE_GOLDEN")) {
            save(px, golden);
            return;
        }
        SDL_Surface* raw = SDL_LoadPNG(golden.string().c_str());
        ASSERT_TRUE(raw) << golden << ": " << SDL_GetError();
        SDL_Surface* want = SDL_ConvertSurface(raw, SDL_PIXELFORMAT_ARGB8888);
        SDL_DestroySurface(raw);
        int off = W_WIN * H_WIN;
        if (want->w == W_WIN && want->h == H_WIN) {
            off = 0;
            for (int y = 0; y < H_WIN; ++y)
                for (int x = 0; x < W_WIN; ++x) {
                    const uint32_t g = *reinterpret_cast<const uint32_t*>(static_cast<uint8_t*>(want->pixels) +
                                                                          size_t(y) * size_t(want->pitch) + size_t(x) * 4);
                    const uint32_t p = px[size_t(y) * W_WIN + size_t(x)];
                    for (int k = 0; k < 3; ++k)
                        if (std::abs(int((g >> (8 * k)) & 255) - int((p >> (8 * k)) & 255)) > 4) {
                            ++off;
                            break;
                        }
                }
        }
        SDL_DestroySurface(want);
        EXPECT_LE(off, W_WIN * H_WIN / 1000) << name << ": pixels unlike the golden picture";
        if (off > W_WIN * H_WIN / 1000) {
            save(px, fs::temp_directory_path() / (name + ".png"));
            ADD_FAILURE() << "this run's picture: " << fs::temp_directory_path() / (name + ".png");
        }
    }

    uint32_t at(const std::vector<uint32_t>& px, int x, int y) const { return px[size_t(y) * W_WIN + size_t(x)]; }

    static constexpr int W_WIN = 1280, H_WIN = 720;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    host::PictureState state;
    SelectScreen screen;
    std::vector<std::string> lines;
};

TEST_P(WideSelectWindow, TheSeriesOfShotsShowsEachWayOfMakingTheSides)
{
    // Four frames of a steady screen: the fill is made on the fourth.
    std::vector<uint32_t> px;
    for (uint64_t f = 1; f <= 4; ++f) {
        screen.publish(state.frame, 20, f);
        px = picture();
    }
    ASSERT_FALSE(px.empty());
    ASSERT_TRUE(state.wide_select_shown);
    bool made = false;
    for (const std::string& l : lines)
        made = made || l.rfind("(wide select) fill for screen 20: ", 0) == 0;
    EXPECT_TRUE(made);

    // 16:9 in 1280 x 720: the 4:3 picture spans x 160 to 1119; the sides are
    // the bands, in the plate's blue (c0 the largest channel), not black.
    for (int x : {20, 100, 1180, 1260})
        for (int y : {100, 400, 700}) {
            const uint32_t p = at(px, x, y);
            EXPECT_GT(p & 0xff, 30u) << x << " " << y;
            EXPECT_GT(p & 0xff, (p >> 16) & 0xff) << x << " " << y;
        }
    // The thin gold line (arcade rows 60 and 61: window row 113 or so)
    // continues across the band.
    EXPECT_EQ(at(px, 40, 114) & 0xffffff, 0xfac828u);
    EXPECT_EQ(at(px, 1240, 114) & 0xffffff, 0xfac828u);

    const fs::path folder = fs::temp_directory_path() / "kx3_wide_select";
    std::vector<std::string> saved;
    std::vector<std::vector<uint32_t>> pictures;
    const bool series = state.wide_select_series(state, "select_grid", [&](const std::string& path) {
        pictures.push_back(picture());
        if (path.empty())
            return;
        saved.push_back(path);
        save(pictures.back(), folder / fs::path(path).filename());
    });
    ASSERT_TRUE(series);
    const std::vector<std::string> expected{
        "build/host_win_select_grid_o1.png",   "build/host_win_select_grid_o2.png",
        "build/host_win_select_grid_o2v0.png", "build/host_win_select_grid_o2v55.png",
        "build/host_win_select_grid_o2v40.png", "build/host_win_select_grid_o2v25.png",
        "build/host_win_select_grid_o3.png",   "build/host_win_select_grid_o4.png",
        "build/host_win_select_grid_o5.png",   "build/host_win_select_grid_o6.png"};
    EXPECT_EQ(saved, expected);
    ASSERT_EQ(pictures.size(), expected.size() + 1);
    EXPECT_EQ(state.wide_select_option, 2);
    // Option 4 without the wide plate picture: black sides.
    EXPECT_EQ(at(pictures[7], 40, 400) & 0xffffff, 0u);
    // Option 6 leaves the grid screen's middle rows (arcade 68 to 261) to
    // the base, after the fill has faded in as well.
    EXPECT_GT(at(pictures[9], 40, 300) & 0xff, 30u);
    // The last picture is option 2 again, as before the series.
    EXPECT_EQ(pictures.back(), pictures[1]);
    matches_golden("wide_select_o2", pictures[1]);
    matches_golden("wide_select_o1", pictures[0]);
    matches_golden("wide_select_o5", pictures[8]);
    matches_golden("wide_select_o6", pictures[9]);

    // Without the switch the series does nothing.
    host::PictureState plain;
    wide_select::Switches off;
    host::link_wide_select(plain, off, "", {});
    screen.publish(plain.frame, 20, 5);
    EXPECT_FALSE(plain.wide_select_series(plain, "x", [](const std::string&) {}));
}

INSTANTIATE_TEST_SUITE_P(Painters, WideSelectWindow, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "cpu" : "renderer"); });

}  // namespace
