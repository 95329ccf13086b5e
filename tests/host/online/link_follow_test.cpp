// A link handed to the program, as the main loop follows it once the menu is
// ready: what is toasted, what is logged, and whether the Online page is
// opened for it, on a real controller and a menu that is not shown.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "board/profile.h"
#include "host/online/link_follow.h"
#include "kit.h"
#include "online/online.h"
#include "ui/menu/game_menu.h"
#include "ui/tr/tr.h"

namespace {

struct Fixture {
    std::unique_ptr<hdn::Halden> board = kit::blank_board(hdn::KX3_TAV);
    Online online{*board};
    OnlineSettings settings;
    game_menu menu;
    std::vector<std::pair<std::string, double>> toasts;
    std::vector<std::string> lines;
    int opened = 0;

    Fixture()
    {
        tr::set(tr::ENGLISH);
        settings.lobby = "none";
        settings.name = "ME";
    }
    bool follow(const std::string& text)
    {
        host::LinkHooks h;
        h.toast = [this](const std::string& t, double s) { toasts.emplace_back(t, s); };
        h.log = [this](const std::string& l) { lines.push_back(l); };
        h.open_menu = [this] { ++opened; };
        return host::follow_link_text(online, settings, menu, "kx3", text, h);
    }
};

TEST(LinkFollow, EveryRefusalIsToastedAndLogged)
{
    struct Case {
        const char* link;
        int mode;            // the activity running
        bool followed;       // the Online page was asked to carry it out
        const char* toast;   // empty: none
        const char* line;    // empty: none
    };
    const std::string finish = tr::get(tr::LINK_FINISH_FIRST);
    const std::string brennik = tr::get(tr::LINK_IS_BRENNIK);
    const Case cases[] = {
        // A verb that is neither join nor watch is no link of this program,
        // whatever runs: its code is never blamed, and nothing is toasted.
        {"kx3dazura://kx3/play/ABCDEF", 0, false, "",
         "links: not a link this game takes: kx3dazura://kx3/play/ABCDEF\n"},
        {"kx3dazura://kx3/play/ABCDEF", 3, false, "",
         "links: not a link this game takes: kx3dazura://kx3/play/ABCDEF\n"},
        // A link of this program that may not be followed now.
        {"kx3dazura://kx3/join/ABCDEF", 3, false, finish.c_str(),
         "links: join ABCDEF: not now (Finish this match first: then open the link again.)\n"},
        {"kx3dazura://kx3/watch/ABC-DEF", 1, false, finish.c_str(),
         "links: watch ABCDEF: not now (Finish this match first: then open the link again.)\n"},
        {"kx3dazura://kx3bn/join/ABCDEF", 0, false, brennik.c_str(), ""},
        {"kx3dazura://kx3/join/ABCDE", 0, false, "", "links: not a link this game takes: kx3dazura://kx3/join/ABCDE\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        Fixture f;
        f.online.activity().mode = c.mode;
        EXPECT_EQ(f.follow(c.link), c.followed);
        EXPECT_EQ(f.opened, c.followed ? 1 : 0);
        if (*c.toast) {
            ASSERT_EQ(f.toasts.size(), 1u);
            EXPECT_EQ(f.toasts[0].first, c.toast);
            EXPECT_EQ(f.toasts[0].second, 4);
        } else {
            EXPECT_TRUE(f.toasts.empty());
        }
        if (*c.line)
            EXPECT_EQ(f.lines, std::vector<std::string>{c.line});
        else
            EXPECT_TRUE(f.lines.empty());
    }
}

TEST(LinkFollow, AWatchTheControllerRefusesIsToastedWithItsReason)
{
    // A controller without this side's identity does not start a watch.
    Fixture f;
    EXPECT_TRUE(f.follow("kx3dazura://kx3/watch/ABC-DEF"));
    EXPECT_EQ(f.opened, 1);
    const std::string why = tr::get(tr::ONLINE_NOT_READY);
    ASSERT_EQ(f.toasts.size(), 1u);
    EXPECT_EQ(f.toasts[0].first, why);
    EXPECT_EQ(f.lines, std::vector<std::string>{"links: watch ABCDEF: " + why + "\n"});
    EXPECT_EQ(f.online.activity().mode, 0);
}

}  // namespace
