// The renderer's notice, why the 3D is on the CPU, on a real menu in a window
// of SDL's dummy video driver: its toast once the first picture is up, after
// a toast already showing, held back while an online activity runs; and the
// online pass taking its toast away during an activity (the activity's own
// toasts stay) and giving it back once the controller is idle.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <memory>
#include <string>
#include <vector>

#include "host/game/game.h"
#include "host/loop/renderer_notice.h"
#include "host/online/online_pass.h"
#include "host/pass_locals.h"
#include "host/picture/renderer_choice.h"
#include "online/online.h"
#include "settings/settings.h"
#include "support/strict.h"
#include "ui/menu/fixture.h"
#include "ui/menu/game_menu.h"
#include "ui/tr/tr.h"

namespace {

// The notice of a start that found the GPU start's crash marker of this very
// build, as the renderer's choice makes it.
const std::string CLOSED =
    "The 3D is on the CPU: the graphics driver closed the game the last time the GPU started. Press left or "
    "right on Display > Quality > 3D renderer to try it again from the next start.";

host::CpuNote closed_note(bool cut = false)
{
    host::CpuNote note;
    note.why = tr::line(tr::CPU_WHY_CLOSED);
    note.todo = tr::line(tr::CPU_TODO_RETRY);
    note.text = note.why.en();
    note.pending = true;
    note.cut = cut;
    return note;
}

// A real menu in a window (menu_test::Host) and the notice's log lines.
class RendererNotice : public menu_test::MenuFixture {
protected:
    std::vector<std::string> log;
    host::InputLog logger = [this](const std::string& line) { log.push_back(line); };

    void SetUp() override
    {
        tr::set(tr::ENGLISH);
        MenuFixture::SetUp();
    }
};

TEST_F(RendererNotice, ItsToastComesOnceTheFirstPictureIsUp)
{
    const std::string cut = CLOSED +
                            " Drawn at 1x without antialiasing for this run, as the CPU can keep up (Display's "
                            "settings are kept).";
    struct Case {
        const char* what;
        bool made, picture_up, online_busy, cut;
        const char* other_toast;  // showing before; empty: none
        std::string toast;        // showing after
        bool held, pending;
    };
    const Case cases[] = {
        {"before the first picture", true, false, false, false, "", "", false, true},
        {"the first picture up", true, true, false, false, "", CLOSED, false, false},
        {"with the run's cut of the picture", true, true, false, true, "", cut, false, false},
        {"another toast says its piece first", true, true, false, false, "The data folder can't be written",
         "The data folder can't be written", false, true},
        {"an online activity: held for the online pass", true, true, true, false, "", "", true, false},
        {"no note made", false, true, false, false, "", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m->toast(c.other_toast, 10);
        log.clear();
        host::CpuNote note = c.made ? closed_note(c.cut) : host::CpuNote{};
        bool held = false;
        host::NoticeMoment now;
        now.picture_up = c.picture_up;
        now.online_busy = c.online_busy;
        // True when it took the note: shown, or held for the online pass.
        EXPECT_EQ(host::renderer_notice_step(note, *m, now, held, logger), c.made && !c.pending);
        EXPECT_EQ(m->toast_text, c.toast);
        EXPECT_EQ(held, c.held);
        EXPECT_EQ(note.pending, c.pending);
        if (c.toast == CLOSED || c.toast == cut) {
            EXPECT_EQ(m->toast_left, 12.0);
            EXPECT_EQ(log, (std::vector<std::string>{"the notice: " + c.toast + "\n"}));
        } else {
            EXPECT_TRUE(log.empty());
        }
        // Once shown, a later pass says nothing more.
        if (!note.pending) {
            m->toast("", 4);
            host::renderer_notice_step(note, *m, now, held, logger);
            EXPECT_EQ(m->toast_text, "");
        }
    }
    // The other toast gone, the waiting notice follows.
    m->toast("The data folder can't be written", 10);
    host::CpuNote note = closed_note();
    bool held = false;
    host::renderer_notice_step(note, *m, {true, false}, held, logger);
    m->toast("", 4);
    host::renderer_notice_step(note, *m, {true, false}, held, logger);
    EXPECT_EQ(m->toast_text, CLOSED);
}

// The online pass: while an activity runs, the notice's toast is taken away
// and waits; a room's message toasted meanwhile stays; once the controller
// is idle the notice shows again for 12 s.
TEST_F(RendererNotice, OnlinePlayHoldsItsToastAndGivesItBack)
{
    kxtest::PassLocals locals(m);
    locals.settings.online.chime = false;
    host::OnlinePassContext& ctx = locals.ctx;
    Online& online = locals.online;
    host::CpuNote note = closed_note();
    ctx.renderer_notice_text = &note.text;
    ctx.renderer_notice = &note;
    host::OnlinePassState st;
    auto pass = [&] {
        ::testing::internal::CaptureStderr();
        host::online_pass(ctx, st);
        return ::testing::internal::GetCapturedStderr();
    };

    bool held = false;
    host::renderer_notice_step(note, *m, {true, false}, held, logger);
    ASSERT_EQ(m->toast_text, CLOSED);
    EXPECT_EQ(pass(), "") << "idle: the toast stays";
    EXPECT_EQ(m->toast_text, CLOSED);

    online.activity().mode = 1;  // hosting by address: waiting for a player
    pass();
    EXPECT_EQ(m->toast_text, "") << "taken away while the activity runs";
    EXPECT_TRUE(st.renderer_notice_held);
    m->toast("ZED left the room.", 6);
    pass();
    EXPECT_EQ(m->toast_text, "ZED left the room.") << "the activity's own toast stays";

    online.activity().mode = 0;
    const std::string said = pass();
    EXPECT_EQ(m->toast_text, CLOSED);
    EXPECT_EQ(m->toast_left, 12.0);
    EXPECT_FALSE(st.renderer_notice_held);
    EXPECT_NE(said.find("the notice: " + CLOSED + "\n"), std::string::npos) << said;
    EXPECT_EQ(pass().find("the notice: "), std::string::npos) << "given back once";
}

}  // namespace
