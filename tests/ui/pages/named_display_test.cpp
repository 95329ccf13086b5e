// Pictures of the menu pages a review found faults on, in the language and
// at the window size it saw them, in a real window (under Xvfb): the
// player's Pad row in Japanese and German, the Russian arcade settings, the
// key hints in German, Russian and the pseudo-language, the pseudo-language's
// arcade crumb, the cheats of an edition without a boss. The self-checks
// find nothing on each, and each picture is compared with a reviewed golden
// one (KX3_UPDATE_GOLDEN=1 writes the goldens instead).
#include "fixture.h"
#include "ui/menu/photo.h"

#include <filesystem>

namespace pages_test {
namespace {

namespace fs = std::filesystem;

struct Named {
    const char* name;
    const char* lang;
    int w, h;
    int select;
    std::function<menu_page(MenuPages&, World&)> build;
};

const Named kNamed[] = {
    {"player1-pad-ja", "ja", 1280, 720, 0, [](MenuPages& p, World&) { return p.player_page(0); }},
    {"player1-pad-de", "de", 1280, 720, 0, [](MenuPages& p, World&) { return p.player_page(0); }},
    {"player1-pad-ja-small", "ja", 1024, 600, 0, [](MenuPages& p, World&) { return p.player_page(0); }},
    {"arcade-ru", "ru", 1280, 720, 5, [](MenuPages& p, World&) { return p.arcade_page(); }},
    {"arcade-pseudo", "pseudo", 1280, 720, 0, [](MenuPages& p, World&) { return p.arcade_page(); }},
    {"quality-de", "de", 1280, 720, 1, [](MenuPages& p, World&) { return p.quality_page(); }},
    {"screen-ru-small", "ru", 1024, 600, 1, [](MenuPages& p, World&) { return p.screen_page(); }},
    {"cheats-no-boss-pseudo", "pseudo", 1280, 720, 0,
     [](MenuPages& p, World& w) {
         w.board.zelvra = false;
         return p.cheats_page();
     }},
};

class NamedPages : public PagesFixture, public ::testing::WithParamInterface<Named> {
protected:
    void SetUp() override { start(GetParam().w, GetParam().h); }
};

TEST_P(NamedPages, FitAndMatchTheirPicture) {
    if (IsSkipped() || HasFatalFailure()) return;
    const Named& n = GetParam();
    w.backup[0x1E000 + 2] = 3;  // rounds to win and energy in range: live rows
    w.backup[0x1E000 + 3] = 2;
    w.backup[0x1E000 + 8 + 2] = 1;
    w.backup[0x1E000 + 8 + 3] = 0x2C;
    w.backup[0x1E000 + 12 + 2] = 1;
    w.backup[0x1E000 + 12 + 3] = 0x2C;
    tr::set(menu_test::lang_of(n.lang));
    m->set_language();
    m->set_title(tr::TITLE_PAUSED);
    m->set_footer("Ostrand 3 Devodi v1.0.0");
    m->open(pages->root_page());
    m->push(n.build(*pages, w));
    m->select(n.select);
    menu_test::settle(host, [&](SDL_Renderer* r) { menu_test::draw_sky(r, n.w, n.h); });
    EXPECT_EQ(menu_test::joined(menu_test::layout_findings(*m, n.name)), "");
    const menu_test::Picture got = menu_test::photograph(host.renderer);
    ASSERT_NE(got, nullptr) << SDL_GetError();
    menu_test::match_golden(got.get(), fs::path(KX3_GOLDEN) / (std::string(n.name) + ".png"), n.name);
    tr::set(tr::ENGLISH);
}

INSTANTIATE_TEST_SUITE_P(Pages, NamedPages, ::testing::ValuesIn(kNamed), [](const auto& info) {
    std::string s = info.param.name;
    for (char& c : s)
        if (c == '-') c = '_';
    return s;
});

} // namespace
} // namespace pages_test
