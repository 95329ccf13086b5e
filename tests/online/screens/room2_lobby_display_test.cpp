// The Rooms 2 room page of members of one room at the stand-in lobby (the
// owner at the table, a member called from the line, one waiting behind it
// and one that only watches), each record as the lobby's states made it,
// drawn on the real menu documents and fonts in a window under a virtual X
// server in every language at every checked window size (one of them under
// ThreadSanitizer) with each button selected in turn: the layout self-checks
// find nothing.
#include "online/rooms2/room2_fixture.h"

#include "online/screens/online_menu.h"
#include "ui/menu/fixture.h"

#include <filesystem>
#include <iterator>
#include <span>
#include <sstream>
#include "support/strict.h"
#include "support/under_tsan.h"

namespace {

using namespace room2test;

std::string joined(const std::vector<std::string>& v)
{
    std::ostringstream out;
    for (const auto& s : v)
        out << "\n  " << s;
    return out.str();
}

bool in_room(Member& m)
{
    return m.until([&] { return m.online.rooms2().room2 && m.online.rooms2().room2->have_state && !m.online.rooms2().room2->mid.empty(); });
}

TEST_F(Room2Lobby, EveryMembersRoomPageFitsInEveryLanguage)
{
    KX_NEED(menu_test::fonts_present(), "fonts missing: run tools/fetch-assets.sh");
    ASSERT_TRUE(lobby.configure("{\"room2_ready_check\":true}"));
    // Names at the limit of 10 characters, of the widest letters.
    Member& owner = member("BRENNIK-ZW");
    tr::line err;
    ASSERT_TRUE(owner.online.room2_create(owner.settings, err) && owner.entered() && in_room(owner));
    const std::string code = owner.online.rooms2().room2->code;
    // The call stays open while the pages are drawn.
    ASSERT_TRUE(lobby.set_clock(0));
    Member& called = member("WWWWWWWWWW");
    Member& waiting = member("MMMMMMMMMM");
    Member& watcher = member("OSTRA WATC");
    for (Member* m : {&called, &waiting, &watcher})
        ASSERT_TRUE(m->online.room2_enter(m->settings, code, err, false) && m->entered() && in_room(*m));
    watcher.online.room2_line(false);
    ASSERT_TRUE(watcher.until([&] { return watcher.online.rooms2().room2->watcher; }));
    ASSERT_TRUE(called.until([&] { return called.online.room2_ready_left() >= 0; }));
    ASSERT_TRUE(waiting.until([&] { return waiting.online.rooms2().room2->pos == 2 && waiting.online.rooms2().room2->ready_on; }));
    ASSERT_TRUE(owner.until([&] { return owner.online.rooms2().room2->line.size() == 2 && owner.online.rooms2().room2->watchers == 1; }));

    struct Seen {
        const char* what;
        Member& m;
        size_t rows;
    };
    const Seen seen[] = {{"owner", owner, 4}, {"called", called, 4}, {"waiting", waiting, 3}, {"watcher", watcher, 2}};
    bool pictured = false;
    // Under ThreadSanitizer one window size: the pages read the members'
    // room state alike at every size while the lobby's threads run; the
    // release tree checks the layout at all of them.
    const size_t sizes = kxtest::under_tsan ? 1 : std::size(menu_test::kCheckedSizes);
    for (const menu_test::WindowSize& size : std::span(menu_test::kCheckedSizes).first(sizes)) {
        menu_test::Host host;
        ASSERT_TRUE(host.start(size.w, size.h)) << SDL_GetError();
        game_menu& menu = *host.menu;
        for (int lang = 0; lang < tr::LANG_COUNT; ++lang) {
            tr::set(lang);
            menu.set_language();
            for (const Seen& s : seen) {
                menu.open(online_menu::room2_page(s.m.online, s.m.settings, menu, [] {}));
                const int rows = int(menu.pages.back().rows.size());
                EXPECT_EQ(size_t(rows), s.rows) << s.what;
                for (int sel = 0; sel < rows; ++sel) {
                    menu.select(sel);
                    host.frame();
                    const std::string where = menu_test::size_name(size) + " " + tr::code(lang) + " " + s.what +
                                              " row " + std::to_string(sel);
                    EXPECT_EQ(joined(menu_test::layout_findings(menu, where)), "");
                    if (::testing::Test::HasFailure() && !pictured) {
                        // The first page that fails, for a person to look at.
                        pictured = true;
                        const std::string out = std::string(KX3_SHOTS_DIR) + "/room2-lobby-first-fault.png";
                        std::filesystem::create_directories(KX3_SHOTS_DIR);
                        if (SDL_Surface* got = SDL_RenderReadPixels(host.renderer, nullptr)) {
                            SDL_SavePNG(got, out.c_str());
                            SDL_DestroySurface(got);
                        }
                        ADD_FAILURE() << where << ": the page is pictured in " << out;
                    }
                }
                menu.close();
            }
        }
    }
}

}  // namespace
