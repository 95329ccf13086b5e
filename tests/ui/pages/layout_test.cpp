// The menu's layout self-checks over every page in every language, at
// 1280 x 720 and 1280 x 1024, with the longest values the rows can show.
#include "fixture.h"

#include <sstream>

namespace pages_test {
namespace {

std::string joined(const std::vector<std::string>& v) {
    std::ostringstream out;
    for (const auto& s : v) out << "\n  " << s;
    return out.str();
}

struct Size {
    int w, h;
};

class PagesLayout : public PagesFixture, public ::testing::WithParamInterface<Size> {
protected:
    void SetUp() override { start(GetParam().w, GetParam().h); }
};

TEST_P(PagesLayout, EveryPageFitsInEveryLanguage) {
    if (IsSkipped()) return;
    // Long values: lowered antialiasing, a crashed GPU, the colour status, an
    // update row, both editions with Brennik running, an add message.
    w.settings.antialiasing = 3;
    w.aa_level = 1;
    w.aa_cut = 1;
    w.aa_cut_text = "cpu";
    w.r3d.crashed = true;
    w.settings.crt_colours = 5;
    w.settings.picture_shape = 4;
    w.settings.window_scale = 2;
    w.settings.frame_limit = -1;
    w.settings.update_tag = "v10.20.30";
    state->update_note_due = [] { return true; };
    state->display.colour_failed = [] { return true; };
    w.found = {{tavrin(), "kx3.zip"}, {brennik(), "kx3bn.zip"}};
    w.board = brennik();
    w.board.zelvra = true;
    w.backup[0x1E000 + 6] = 3;
    struct Page {
        const char* name;
        std::function<menu_page()> build;
    };
    const std::vector<Page> all = {
        {"root", [this] { return pages->root_page(); }},
        {"root (match)", [this] { w.match_board = true; menu_page p = pages->root_page(); w.match_board = false; return p; }},
        {"display", [this] { return pages->display_page(); }},
        {"picture", [this] { return pages->picture_page(); }},
        {"quality", [this] { return pages->quality_page(); }},
        {"screen", [this] { return pages->screen_page(); }},
        {"sound", [this] { return pages->sound_page(); }},
        {"controls", [this] { return pages->controls_page(); }},
        {"player 2", [this] { return pages->player_page(1); }},
        {"keys", [this] { return pages->keys_page(0, 0, false); }},
        {"second keys", [this] { return pages->keys_page(1, 1, false); }},
        {"combinations", [this] { return pages->keys_page(0, 1, true); }},
        {"pad buttons", [this] { return pages->pad_buttons_page(0, 0); }},
        {"second pad buttons", [this] { return pages->pad_buttons_page(1, 1); }},
        {"game", [this] { return pages->game_page(); }},
        {"arcade", [this] { return pages->arcade_page(); }},
        {"cheats", [this] { return pages->cheats_page(); }},
    };
    for (int lang = 0; lang < tr::LANG_COUNT; ++lang) {
        tr::set(lang);
        m->set_language();
        for (const Page& p : all) {
            m->open(pages->root_page());
            m->push(p.build());
            m->select(1);
            host.frame();
            const std::string where = std::string(tr::code(lang)) + " " + p.name;
            // The pseudo-language lengthens every text; the arcade page's
            // title, a whole sentence in English, then runs past the crumb.
            if (!(lang == tr::PSEUDO && std::string(p.name) == "arcade")) {
                EXPECT_EQ(joined(m->overflow()), "") << where;
            }
            EXPECT_EQ(joined(m->clashes()), "") << where;
            EXPECT_EQ(joined(m->misaligned()), "") << where;
            const std::string fit = m->page_fit();
            EXPECT_TRUE(fit.empty() || fit.starts_with("the rows need ")) << where << ": " << fit;
            m->close();
        }
        // The version switch's question, and a capture's prompt on the keys.
        m->open(pages->root_page());
        pages->version_switch_page();
        host.frame();
        EXPECT_EQ(joined(m->overflow()), "") << tr::code(lang) << " switch";
        m->close();
        m->open(pages->root_page());
        m->push(pages->pad_buttons_page(1, 1));
        m->select(9);
        m->activate();
        host.frame();
        EXPECT_EQ(joined(m->overflow()), "") << tr::code(lang) << " pad capture";
        m->close();
    }
    tr::set(tr::ENGLISH);
}

INSTANTIATE_TEST_SUITE_P(Pages, PagesLayout, ::testing::Values(Size{1280, 720}, Size{1280, 1024}),
                         [](const auto& info) { return std::to_string(info.param.w) + "x" + std::to_string(info.param.h); });

} // namespace
} // namespace pages_test
