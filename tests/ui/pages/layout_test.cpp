// The menu's layout self-checks over every page in every language, at each
// of the checked window sizes (the smallest window, 512 x 384, among them),
// with the longest values the rows can show and every row selected in turn.
#include "fixture.h"

#include <sstream>

namespace pages_test {
namespace {

using menu_test::layout_findings;
using menu_test::WindowSize;

std::string joined(const std::vector<std::string>& v) {
    std::ostringstream out;
    for (const auto& s : v) out << "\n  " << s;
    return out.str();
}

class PagesLayout : public PagesFixture, public ::testing::WithParamInterface<WindowSize> {
protected:
    void SetUp() override { start(GetParam().w, GetParam().h); }
};

// Every row of the shown page selected in turn (its help shows in the note),
// each time with every self-check.
void check_each_row(game_menu& m, const std::string& where, std::vector<std::string>& found) {
    const size_t rows = m.pages.back().rows.size();
    for (size_t i = 0; i < rows; ++i) {
        if (m.pages.back().rows[i].info) continue;
        menu_test::select_row(m, int(i));
        for (std::string& f : layout_findings(m, where + " row " + std::to_string(i))) found.push_back(std::move(f));
    }
}

TEST_P(PagesLayout, EveryPageFitsInEveryLanguage) {
    if (IsSkipped() || HasFatalFailure()) return;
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
    std::vector<NamedPage> all = {
        {"root", [this] { return pages->root_page(); }},
        {"root (match)", [this] { w.match_board = true; menu_page p = pages->root_page(); w.match_board = false; return p; }},
    };
    for (NamedPage& p : pages_below_root()) all.push_back(std::move(p));
    all.insert(all.end(), {
        {"cheats (no boss)", [this] { w.board.zelvra = false; menu_page p = pages->cheats_page(); w.board.zelvra = true; return p; }},
        {"arcade (Tavrin, a block not yet written)", [this] {
             const BoardInfo was = w.board;
             const std::vector<uint8_t> backup = w.backup;
             w.board = tavrin();
             std::fill(w.backup.begin(), w.backup.end(), uint8_t(0));
             menu_page p = pages->arcade_page();
             w.board = was;
             w.backup = backup;
             return p;
         }},
    });
    std::vector<std::string> found;
    for (int lang = 0; lang < tr::LANG_COUNT; ++lang) {
        tr::set(lang);
        m->set_language();
        for (const NamedPage& p : all) {
            m->open(pages->root_page());
            m->push(p.build());
            check_each_row(*m, std::string(tr::code(lang)) + " " + p.name, found);
            m->close();
        }
        // The version switch's question, and a capture's prompt on the keys.
        m->open(pages->root_page());
        pages->version_switch_page();
        check_each_row(*m, std::string(tr::code(lang)) + " switch", found);
        m->close();
        m->open(pages->root_page());
        m->push(pages->pad_buttons_page(1, 1));
        m->select(9);
        m->activate();
        host.frame();
        for (std::string& f : layout_findings(*m, std::string(tr::code(lang)) + " pad capture")) found.push_back(std::move(f));
        m->close();
    }
    tr::set(tr::ENGLISH);
    EXPECT_EQ(found.size(), 0u) << joined(found);
}

INSTANTIATE_TEST_SUITE_P(Pages, PagesLayout, ::testing::ValuesIn(menu_test::kCheckedSizes),
                         [](const auto& info) { return menu_test::size_name(info.param); });

} // namespace
} // namespace pages_test
