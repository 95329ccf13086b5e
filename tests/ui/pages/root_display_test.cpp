// The root menu's two forms, the update row, and the Display and Sound pages'
// rows against the values the pages are meant to show and store.
#include "fixture.h"
#include "ui/menu/rml_state.h"

namespace pages_test {
namespace {

using Rows = std::vector<std::string>;

// Two separate conditions give the short match form: an online mode of 3 or 4, or the match_board
// flag with the mode at 0. Mode 1 still gets the full list, so a nonzero mode alone does not
// shorten the menu.
TEST_F(PagesFixture, RootFormsFollowTheOnlineModeAndTheMatchBoard) {
    const Rows usual = {"Resume", "Display", "Sound", "Game", "Arcade settings", "Online", "Controls", "Cheats", "Quit"};
    const Rows match = {"Resume", "Display", "Sound", "Controls"};
    struct Case {
        int mode;
        bool match_board;
        Rows want;
    } cases[] = {{0, false, usual}, {1, false, usual}, {3, false, match}, {4, false, match}, {0, true, match}};
    for (const Case& c : cases) {
        w.online = c.mode;
        w.match_board = c.match_board;
        const menu_page root = pages->root_page();
        EXPECT_EQ(labels(root), c.want) << "mode " << c.mode << " match_board " << c.match_board;
        // A selected index of -1 means the page asks for no particular row. The new-release test
        // below is the case where the same call returns a real index.
        EXPECT_EQ(root.selected, -1);
        // The lists compare by content, so this branch runs for the last three cases. Controls is
        // the last row there, which is why back() reaches it.
        if (c.want == match) {
            EXPECT_EQ(root.rows.back().help, std::string(tr::M_CONTROLS_MATCH_HELP));
        }
    }
}

// Every page below the root ends with Back, which goes back a page.
TEST_F(PagesFixture, EveryPageBelowTheRootEndsWithBack) {
    w.board.zelvra = true;
    for (const NamedPage& p : pages_below_root()) {
        // The root is put underneath first, so the stack is two deep after the push and one Back
        // must leave exactly one page.
        m->open(pages->root_page());
        m->push(p.build());
        // This reference points into the menu's page stack. It must not be used once activate()
        // has taken the page off, so the checks after that read only the stack's size.
        const menu_page& shown = m->pages.back();
        ASSERT_FALSE(shown.rows.empty()) << p.name;
        EXPECT_EQ(shown.rows.back().label, "Back") << p.name;
        m->select(int(shown.rows.size()) - 1);
        m->activate();
        EXPECT_EQ(m->pages.size(), 1u) << p.name;
        m->close();
    }
}

// The two settings act differently: a settings_base of 0 removes the Arcade settings row
// altogether, while online_ready being false keeps the Online row but leaves it without any
// action.
TEST_F(PagesFixture, RootWithoutSettingsBlockOrOnlineHasNoArcadeRowAndADeadOnlineRow) {
    w.board.settings_base = 0;
    w.board.online_ready = false;
    const menu_page root = pages->root_page();
    EXPECT_EQ(labels(root), (Rows{"Resume", "Display", "Sound", "Game", "Online", "Controls", "Cheats", "Quit"}));
    const menu_item& online = row(root, "Online");
    // Both members are callables, and an empty one tests false. With neither set, the row can't be
    // chosen or stepped, so its help text has to tell the player why.
    EXPECT_FALSE(online.activate);
    EXPECT_FALSE(online.change);
    EXPECT_NE(online.help.find("Ostrand 3"), std::string::npos) << online.help;
}

TEST_F(PagesFixture, OnlineRowFillsTheIdentityThenShowsTheOnlinePage) {
    // Both hooks append to one list, so the comparison below checks their order as well as the
    // fact that each ran once.
    std::vector<std::string> calls;
    state->set_online_identity = [&] { calls.push_back("identity"); };
    state->online_page = [&] {
        calls.push_back("page");
        menu_page p;
        p.title = "Online";
        return p;
    };
    show(pages->root_page());
    row(top(), "Online").activate();
    EXPECT_EQ(calls, (Rows{"identity", "page"}));
    EXPECT_EQ(top().title, "Online");
}

// Building the root page has a side effect. While update_tag differs from update_seen it selects
// the update row, copies the tag into update_seen and marks the settings dirty. The second build
// then finds "v1.2.0" in both and returns -1, so an extra root_page() call before the checks would
// use up the notice.
TEST_F(PagesFixture, NewReleaseIsBroughtForwardOnce) {
    w.settings.update_tag = "v1.2.0";
    w.settings.update_seen = "v1.1.0";
    state->update_note_due = [] { return true; };
    const menu_page first = pages->root_page();
    // This must stop the test on failure: a selected index of -1 cast to size_t would read far
    // outside the rows.
    ASSERT_GE(first.selected, 0);
    EXPECT_EQ(first.rows[size_t(first.selected)].label, "Version 1.2.0 is out");
    EXPECT_EQ(first.rows[size_t(first.selected)].value(), "Get it");
    EXPECT_EQ(w.settings.update_seen, "v1.2.0");
    EXPECT_TRUE(w.dirty);
    // The update row sits directly before Quit, so the index one past it is still inside the list.
    EXPECT_EQ(first.rows[size_t(first.selected) + 1].label, "Quit");
    EXPECT_EQ(pages->root_page().selected, -1);
}

// Choosing Quit only clears the running flag; the menu is left open, and ending the program is up
// to the loop that reads the flag.
TEST_F(PagesFixture, QuitStopsTheLoopWithoutClosingTheMenu) {
    m->open(pages->root_page());
    row(top(), "Quit").activate();
    EXPECT_FALSE(w.running);
    EXPECT_TRUE(m->is_open);
}

// The pause menu's title and form by the online mode, and the audio device
// paused while the menu is open outside online play (never during a match or
// a watch), resumed once the menu has closed.
TEST_F(PagesFixture, PauseMenuTitleFormAndAudioFollowTheOnlineMode) {
    // The dummy driver opens a device without sound hardware. The hint has to be set before the
    // audio subsystem starts, because the driver is picked at that point.
    SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy");
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_AUDIO)) << SDL_GetError();
    const SDL_AudioSpec spec{SDL_AUDIO_S16LE, 2, 44100};
    SDL_AudioStream* stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, nullptr, nullptr);
    ASSERT_NE(stream, nullptr) << SDL_GetError();
    // SDL opens such a stream with its device paused. Without this resume the first "paused" check
    // would hold even if opening the menu did nothing.
    ASSERT_TRUE(SDL_ResumeAudioStreamDevice(stream));  // as the start-up leaves it
    state->audio = [stream] { return stream; };
    // The title is read back from the menu's document, so the checks see the text that was put on
    // the page and not just a stored string.
    auto title = [this] { return std::string(m->rml->menu("title")->GetInnerRML()); };
    // The form and the sound follow different rules. With match_board set in mode 0 the short form
    // appears, yet the title stays PAUSED and the device is paused; only modes 3 and 4 keep the
    // sound running.
    struct Case {
        int mode;
        bool match_board;
        const char* title;
        bool paused;
    } cases[] = {{0, false, "PAUSED", true}, {3, false, "ONLINE MATCH", false}, {4, false, "WATCHING", false},
                 {0, true, "PAUSED", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        w.online = c.mode;
        w.match_board = c.match_board;
        pages->open_pause_menu();
        ASSERT_TRUE(m->is_open);
        EXPECT_EQ(title(), c.title);
        // The match form ends on Controls with its own help; the usual one on Quit.
        EXPECT_EQ(top().rows.back().label, c.mode == 0 && !c.match_board ? "Quit" : "Controls");
        // Opening the menu pauses the device by itself, with no pass of the loop in between, so
        // the state is checked before sync_audio_pause() is called.
        EXPECT_EQ(SDL_AudioStreamDevicePaused(stream), c.paused);
        // Closed: the next pass of the loop resumes the device.
        m->close();
        // In the cases for modes 3 and 4 the device was running all along, and this call must
        // leave it so; in the others it has to undo the pause.
        pages->sync_audio_pause();
        EXPECT_FALSE(SDL_AudioStreamDevicePaused(stream));
    }
    // Opening again while open changes the title only: the pages stay.
    w.online = 0;
    w.match_board = false;
    pages->open_pause_menu();
    // The extra page is the evidence for the next step: had the second open rebuilt the menu, the
    // stack would be back to one page and the Sound title gone.
    m->push(pages->sound_page());
    w.online = 4;
    pages->open_pause_menu();
    EXPECT_EQ(title(), "WATCHING");
    EXPECT_EQ(m->pages.size(), 2u);
    EXPECT_EQ(top().title, std::string(tr::P_SOUND));
    // A watch under the open menu: the device plays on.
    EXPECT_FALSE(SDL_AudioStreamDevicePaused(stream));
    m->close();
    // The hook hands out the raw stream pointer, so it is cleared before the stream is destroyed;
    // a later call would otherwise return a dead stream.
    state->audio = nullptr;
    SDL_DestroyAudioStream(stream);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// Here the mode stays the same between the two opens, unlike in the test above, so keeping the
// pages doesn't depend on a change of title.
TEST_F(PagesFixture, OpeningWhileOpenKeepsThePages) {
    pages->open_pause_menu();
    ASSERT_TRUE(m->is_open);
    m->push(pages->sound_page());
    pages->open_pause_menu();
    EXPECT_EQ(m->pages.size(), 2u);
}

TEST_F(PagesFixture, JoinListSkipsEmptyTexts) {
    EXPECT_EQ(join_list({}), "");
    EXPECT_EQ(join_list({"", ""}), "");
    // The separator goes only between texts that are kept, so the empty second entry leaves no
    // doubled comma behind.
    EXPECT_EQ(join_list({"a", "", "b", "c"}), "a, b, c");
}

// The page is built once and its value() calls read the world's state afresh each time. That is
// why the settings can change below without a rebuild, and the row texts must not be fixed when
// the page is made.
TEST_F(PagesFixture, DisplaySummaries) {
    w.settings.picture_shape = 3;
    w.settings.window_scale = 2;
    w.scale_in_use = 2;
    w.aa_level = 2;
    w.r3d.gpu_draws = true;
    w.settings.screen_filter = 1;
    w.settings.crt_colours = 2;
    const menu_page page = pages->display_page();
    EXPECT_EQ(labels(page), (Rows{"Picture", "Quality", "Screen filter and colours", "Free camera", "Back"}));
    EXPECT_EQ(page.rows[0].value(), "16:9, Window 2x");
    // The quality summary shows what is in force, taken from scale_in_use, aa_level and gpu_draws.
    // An aa_level of 1 means none and drops the middle part, which gives "2x, CPU" further down.
    EXPECT_EQ(page.rows[1].value(), "2x, AA 2x, GPU");
    EXPECT_EQ(page.rows[2].value(), "Scanlines, CRT colours");
    w.settings.crt_colours = 1;
    // Settings 1 and 2 share one short text here; only 0 removes the colours from the summary.
    EXPECT_EQ(page.rows[2].value(), "Scanlines, CRT colours");
    w.settings.crt_colours = 0;
    EXPECT_EQ(page.rows[2].value(), "Scanlines");
    // Fullscreen takes the place of the window size in the summary although window_scale still
    // holds 2.
    w.fullscreen = true;
    w.settings.picture_shape = 0;
    EXPECT_EQ(page.rows[0].value(), "Fit, Fullscreen");
    w.aa_level = 1;
    w.r3d.gpu_draws = false;
    EXPECT_EQ(page.rows[1].value(), "2x, CPU");
}

// Sizes are whole multiples of the 1x size, whose width is cut to a whole number first. Shape 3 at
// 1x is 384 x 16 / 9 = 682, and 2x doubles that to 1364; working from 768 lines directly would
// give 1365.
TEST_F(PagesFixture, WindowSizeTextsAndCycle) {
    struct Case {
        int shape, n;
        const char* want;
    } cases[] = {{0, 1, "1x (512 x 384)"},    {1, 2, "2x (1024 x 768)"}, {2, 2, "2x (1228 x 768)"},
                 {3, 1, "1x (682 x 384)"},    {3, 2, "2x (1364 x 768)"}, {4, 1, "1x (910 x 384)"},
                 {3, 0, "Free"}};
    const menu_page page = pages->picture_page();
    // The row is held by reference, so the page has to outlive it, and each value() call below
    // picks up the settings of the current case.
    const menu_item& size = row(page, "Window size");
    for (const Case& c : cases) {
        w.settings.picture_shape = c.shape;
        w.settings.window_scale = c.n;
        EXPECT_EQ(size.value(), c.want) << c.shape << " " << c.n;
    }
    w.settings.picture_shape = 3;
    w.settings.window_scale = 2;
    // In fullscreen the row still shows the stored window size, with a note that it applies to a
    // window.
    w.fullscreen = true;
    EXPECT_EQ(size.value(), "2x (1364 x 768) in a window");

    // Three sizes fit: Free, 1x, 2x, 3x and round; left from Free is 3x.
    w.settings.window_scale = 0;
    std::vector<int> seen;
    for (int i = 0; i < 4; ++i) {
        size.change(+1);
        seen.push_back(w.settings.window_scale);
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 0}));
    size.change(-1);
    EXPECT_EQ(w.settings.window_scale, 3);

    // A screen too small for 1x leaves Free alone, either way.
    w.largest = 0;
    for (int dir : {+1, -1}) {
        // Free is set again for each direction, so the second step is judged from the same start
        // as the first.
        w.settings.window_scale = 0;
        size.change(dir);
        EXPECT_EQ(w.settings.window_scale, 0) << dir;
    }
}

// The five shapes, 0 to 4, form a ring in both directions: up from 4 gives 0 and down from 0 gives
// 4.
TEST_F(PagesFixture, PictureShapeWrapsAndShowFpsClearsTheRate) {
    const menu_page page = pages->picture_page();
    const menu_item& shape = row(page, "Picture shape");
    w.settings.picture_shape = 4;
    EXPECT_EQ(shape.value(), "21:9");
    shape.change(+1);
    EXPECT_EQ(w.settings.picture_shape, 0);
    EXPECT_TRUE(w.dirty);
    EXPECT_EQ(shape.value(), "Fit the window");
    shape.change(-1);
    EXPECT_EQ(w.settings.picture_shape, 4);

    // A rate is already on show when the switch goes off. Turning it off has to clear that text as
    // well, or the last figure would stay on the screen.
    m->set_fps("60 fps");
    w.settings.show_fps = true;
    row(page, "Show FPS").change(+1);
    EXPECT_FALSE(w.settings.show_fps);
    EXPECT_EQ(m->fps_text, "");
}

TEST_F(PagesFixture, RenderScaleAndAntialiasingValues) {
    int asked = -1;
    // The row doesn't apply a scale itself but asks for one through this hook, so the test records
    // the number asked for and sets the stored scale by hand.
    state->display.set_render_scale = [&](int n) { asked = n; };
    const menu_page page = pages->quality_page();
    const menu_item& scale = row(page, "Render scale");
    // A stored scale of 0 means none was chosen, and the row falls back to start_scale. It shows
    // 3x, and a step up asks for 4.
    w.settings.scale = 0;
    w.start_scale = 3;
    EXPECT_EQ(scale.value(), "3x");
    scale.change(+1);
    EXPECT_EQ(asked, 4);
    w.settings.scale = 1;  // the lowest is a scale as any other
    EXPECT_EQ(scale.value(), "1x");
    scale.change(+1);
    EXPECT_EQ(asked, 2);
    // The setting and the scale in use differ here. With scale_cut set the row shows both, so the
    // player's choice isn't lost from view.
    w.settings.scale = 5;
    w.scale_cut = true;
    w.scale_in_use = 3;
    EXPECT_EQ(scale.value(), "5x (lowered to 3x)");

    const menu_item& aa = row(page, "Antialiasing");
    // The setting is what the player chose and the level is what is drawn, with 1 meaning off.
    // When they differ, a cut of 0 blames the render scale and a cut of 1 says "for now"; then a
    // cut_text selects the CPU wording and an empty one the busy wording. When they agree there is
    // no note.
    struct Case {
        int setting, level, cut;
        const char* cut_text;
        const char* want;
    } cases[] = {
        {3, 2, 0, "", "3x (2x at this render scale)"},
        {3, 1, 0, "", "3x (off at this render scale)"},
        {2, 1, 1, "the 3D moved", "2x (off for now: the 3D's on the CPU)"},
        {3, 2, 1, "", "3x (2x for now: the computer is busy)"},
        {2, 2, 0, "", "2x"},
        {1, 1, 0, "", "Off"},
    };
    for (const Case& c : cases) {
        w.settings.antialiasing = c.setting;
        w.aa_level = c.level;
        w.aa_cut = c.cut;
        w.aa_cut_text = c.cut_text;
        EXPECT_EQ(aa.value(), c.want) << c.setting << " " << c.level;
    }
    int lifts = 0;
    state->display.lift_governor_cuts = [&] { ++lifts; };
    const menu_page again = pages->quality_page();
    w.settings.antialiasing = 3;
    row(again, "Antialiasing").change(+1);
    // The setting is already at its top and stays at 3, yet the cuts are lifted once. A press at
    // the limit still counts as a request to try the full level again.
    EXPECT_EQ(w.settings.antialiasing, 3);
    EXPECT_EQ(lifts, 1);
}

// The quality page's switches: each change flips its setting, is saved and
// reaches the renderer at once.
TEST_F(PagesFixture, QualitySwitchesAreSavedAndReachTheRenderer) {
    // The recorders start at -1 because a hook's bool is stored as 0 or 1; a hook that was never
    // called therefore can't pass for one called with false.
    int filter = -1, arcade_lod = -1, lifts = 0;
    bool busy = false;
    DisplayHooks& d = state->display;
    d.set_background_filter = [&](bool on) { filter = on; };
    d.set_arcade_lod = [&](bool on) { arcade_lod = on; };
    d.lift_governor_cuts = [&] { ++lifts; };
    d.smooth_held = [&] { return busy; };
    const menu_page page = pages->quality_page();
    w.settings.background_filter = false;
    w.settings.sharp_textures = false;
    w.settings.smooth_motion = false;
    EXPECT_EQ(row(page, "Background filter").value(), "Off");
    EXPECT_EQ(row(page, "Distant textures").value(), "Arcade");
    EXPECT_EQ(row(page, "Smooth motion").value(), "Off");

    row(page, "Background filter").change(+1);
    EXPECT_TRUE(w.settings.background_filter);
    EXPECT_EQ(filter, 1);
    EXPECT_EQ(row(page, "Background filter").value(), "Smooth");
    EXPECT_TRUE(w.dirty);

    // The flag is cleared before each switch, so every check shows that this row marked the
    // settings itself.
    w.dirty = false;
    row(page, "Distant textures").change(-1);
    EXPECT_TRUE(w.settings.sharp_textures);
    // The setting and the hook run opposite ways: sharp textures on means the arcade level of
    // detail goes off, so the hook must get false.
    EXPECT_EQ(arcade_lod, 0);
    EXPECT_EQ(row(page, "Distant textures").value(), "Sharp");
    EXPECT_TRUE(w.dirty);

    w.dirty = false;
    row(page, "Smooth motion").change(+1);
    EXPECT_TRUE(w.settings.smooth_motion);
    // The count is 1 after three switches have changed, so only Smooth motion lifts the governor's
    // cuts here.
    EXPECT_EQ(lifts, 1);
    EXPECT_EQ(row(page, "Smooth motion").value(), "On");
    // Being held back changes only the text. The setting stays on, and the row reports it as on
    // with the reason added.
    busy = true;
    EXPECT_EQ(row(page, "Smooth motion").value(), "On (60 a second for now: the computer is busy)");
    EXPECT_TRUE(w.dirty);
}

// Every settings row's change is saved: the settings are marked to be written.
TEST_F(PagesFixture, EverySettingsRowsChangeIsSaved) {
    w.board.zelvra = true;
    // Each case names a page builder and a row label, so a new settings row is covered by one more
    // entry. Only builders without arguments fit this pointer type, which is why player_page is
    // checked separately at the end.
    const struct Case {
        menu_page (MenuPages::*page)();
        tr::text label;
    } cases[] = {
        {&MenuPages::picture_page, tr::D_SHAPE},          {&MenuPages::picture_page, tr::D_WINDOW_SIZE},
        {&MenuPages::picture_page, tr::D_FULLSCREEN},     {&MenuPages::picture_page, tr::D_HUD},
        {&MenuPages::picture_page, tr::D_SHOW_FPS},       {&MenuPages::quality_page, tr::D_SCALE},
        {&MenuPages::quality_page, tr::D_AA},             {&MenuPages::quality_page, tr::D_RENDERER},
        {&MenuPages::quality_page, tr::D_BG_FILTER},      {&MenuPages::quality_page, tr::D_TEXTURES},
        {&MenuPages::quality_page, tr::D_SMOOTH_MOTION},  {&MenuPages::quality_page, tr::D_VSYNC},
        {&MenuPages::quality_page, tr::D_FRAME_LIMIT},    {&MenuPages::screen_page, tr::D_SCREEN_FILTER},
        {&MenuPages::screen_page, tr::D_CRT_COLOURS},     {&MenuPages::screen_page, tr::D_BRIGHTNESS},
        {&MenuPages::screen_page, tr::D_GAMMA},           {&MenuPages::sound_page, tr::S_VOLUME},
        {&MenuPages::sound_page, tr::S_MUSIC},            {&MenuPages::sound_page, tr::S_EFFECTS},
        {&MenuPages::game_page, tr::G_PLAY_STYLE},        {&MenuPages::game_page, tr::G_LOG},
        {&MenuPages::game_page, tr::G_UPDATES},           {&MenuPages::arcade_page, tr::A_CPU_ORDER},
        {&MenuPages::cheats_page, tr::C_ZELVRA},          {&MenuPages::cheats_page, tr::C_ZELVRA_STAGE},
    };
    for (const Case& c : cases) {
        // The operator ->* needs a plain pointer on its left, hence get(). The page is rebuilt for
        // each case and lives until both steps are done.
        const menu_page page = (pages.get()->*c.page)();
        const menu_item& r = row(page, c.label);
        ASSERT_TRUE(r.change) << std::string(c.label);
        // Down comes before up, so a row that stops at its limits and starts at the top has room
        // to move both times.
        for (int dir : {-1, +1}) {
            w.dirty = false;
            r.change(dir);
            EXPECT_TRUE(w.dirty) << std::string(c.label) << " " << dir;
        }
    }
    // Rows chosen rather than stepped save alike.
    const menu_page game = pages->game_page();
    for (tr::text label : {tr::G_LOG, tr::G_UPDATES}) {
        w.dirty = false;
        row(game, label).activate();
        EXPECT_TRUE(w.dirty) << std::string(label);
    }
    const menu_page player = pages->player_page(0);
    w.dirty = false;
    row(player, tr::CTL_PAD).change(+1);
    EXPECT_TRUE(w.dirty);
}

TEST_F(PagesFixture, RendererRowAfterACrashAsksForARetryFirst) {
    bool removed = false;
    state->display.remove_crash_marker = [&] { removed = true; };
    // The flags are positional. The fourth one goes with the crash wording here, and the third
    // with the "failed" wording further down.
    w.r3d = Renderer3d{2, false, false, true, false};
    w.settings.renderer_3d = 2;
    w.settings.gpu_3d_failed = "lavapipe";
    const menu_page page = pages->quality_page();
    const menu_item& r = row(page, "3D renderer");
    EXPECT_EQ(r.value(), "CPU (GPU crashed: choose to retry)");
    // The first press doesn't step the setting, which stays at 2. It clears the stored failure and
    // removes the crash marker, so that the GPU can be tried at the next start; only later presses
    // move through the choices.
    r.change(+1);
    EXPECT_EQ(w.settings.renderer_3d, 2);
    EXPECT_EQ(r.value(), "Auto (from the next start)");
    EXPECT_TRUE(removed);
    EXPECT_EQ(w.settings.gpu_3d_failed, "");
    // From here the row steps round three values: up goes 2, 0, 1, and two steps down go 0 and
    // back to 2. The note about the next start stays because the running renderer isn't swapped.
    r.change(+1);
    EXPECT_EQ(w.settings.renderer_3d, 0);
    EXPECT_EQ(r.value(), "CPU (from the next start)");
    r.change(+1);
    EXPECT_EQ(w.settings.renderer_3d, 1);
    r.change(-1);
    r.change(-1);
    EXPECT_EQ(w.settings.renderer_3d, 2);

    w.r3d = Renderer3d{1, false, true, false, false};
    w.settings.renderer_3d = 1;
    EXPECT_EQ(r.value(), "GPU (failed: CPU)");
    w.r3d = Renderer3d{2, true, false, false, false};
    w.settings.renderer_3d = 2;
    EXPECT_EQ(r.value(), "Auto (GPU)");

    // The renderer in force as chosen, nothing pending.
    const struct {
        Renderer3d r3d;
        const char* want;
    } in_force[] = {{{0, false, false, false, false}, "CPU"}, {{1, true, false, false, false}, "GPU"}, {{2, false, false, false, false}, "Auto (CPU)"}};
    for (const auto& c : in_force) {
        w.r3d = c.r3d;
        // Setting the choice equal to the one in force leaves nothing pending, so no note about
        // the next start may appear.
        w.settings.renderer_3d = c.r3d.in_force;
        EXPECT_EQ(r.value(), c.want);
    }
}

TEST_F(PagesFixture, FrameLimitCycle) {
    // A screen rate of 0 stands for an unknown one; the row then shows 60 Hz, as checked below.
    state->display.screen_rate = [] { return 0; };
    const menu_page page = pages->quality_page();
    const menu_item& limit = row(page, "Frame limit");
    // The ring runs from -1 to 0, then 30 and on up to 144, and back to -1. A value outside the
    // list, such as 75, steps as if it were -1: up gives 0 and down gives 144.
    struct Case {
        int from, dir, to;
    } cases[] = {{144, +1, -1}, {-1, +1, 0}, {0, -1, -1}, {0, +1, 30}, {75, +1, 0}, {75, -1, 144}};
    for (const Case& c : cases) {
        w.settings.frame_limit = c.from;
        limit.change(c.dir);
        EXPECT_EQ(w.settings.frame_limit, c.to) << c.from << " " << c.dir;
    }
    w.settings.frame_limit = -1;
    EXPECT_EQ(limit.value(), "Screen's (60 Hz)");
    w.settings.frame_limit = 0;
    EXPECT_EQ(limit.value(), "Off");
    // This line comes from the last case, 75 stepped down to 144. The log holds the raw number, so
    // it explains the two special values itself.
    EXPECT_NE(w.log_text().find("Display > Frame limit: 144 (0 none, -1 the screen's)\n"), std::string::npos);
}

TEST_F(PagesFixture, VsyncRefusalIsLoggedAndKept) {
    // The hook refuses and gives a reason. The row must keep the player's choice all the same and
    // put the reason at the end of its log line.
    state->display.set_vsync = [](bool, std::string& error) {
        error = "no vsync here";
        return false;
    };
    w.settings.vsync = false;
    row(pages->quality_page(), "V-Sync").change(+1);
    EXPECT_TRUE(w.settings.vsync);
    EXPECT_EQ(w.log.back(), "Display > V-Sync: on (not taken: no vsync here)\n");
}

TEST_F(PagesFixture, ScreenRowsClampWrapAndShowTheColourStatus) {
    bool failed = false;
    state->display.colour_failed = [&] { return failed; };
    const menu_page page = pages->screen_page();
    // Brightness and gamma move by 5 and stop at their ends, 50 to 150 and 50 to 200. The CRT
    // colours (0 to 5) and the screen filter (0 to 2) wrap instead, so 5 stepped up gives 0.
    struct Case {
        const char* row;
        int settings::Settings::*field;
        int from, dir, to;
    } cases[] = {{"Brightness", &settings::Settings::brightness, 150, +1, 150},
                 {"Brightness", &settings::Settings::brightness, 95, +1, 100},
                 {"Brightness", &settings::Settings::brightness, 55, -1, 50},
                 {"Brightness", &settings::Settings::brightness, 50, -1, 50},
                 {"Gamma", &settings::Settings::gamma, 200, +1, 200},
                 {"Gamma", &settings::Settings::gamma, 50, -1, 50},
                 {"Gamma", &settings::Settings::gamma, 195, +1, 200},
                 {"CRT colours", &settings::Settings::crt_colours, 5, +1, 0},
                 {"CRT colours", &settings::Settings::crt_colours, 0, -1, 5},
                 {"Screen filter", &settings::Settings::screen_filter, 2, +1, 0}};
    for (const Case& c : cases) {
        w.settings.*c.field = c.from;
        w.dirty = false;
        row(page, c.row).change(c.dir);
        EXPECT_EQ(w.settings.*c.field, c.to) << c.row << " " << c.from;
        EXPECT_TRUE(w.dirty || c.to == c.from) << c.row << " " << c.from;  // a change is saved
    }
    // With all three values neutral there is nothing for the renderer to apply, so a failure isn't
    // reported. Gamma at 105 is enough to bring the message up, and it goes again once the failure
    // clears.
    w.settings.crt_colours = 0;
    w.settings.brightness = 100;
    w.settings.gamma = 100;
    failed = true;
    EXPECT_EQ(row(page, "Gamma").status(), "");
    w.settings.gamma = 105;
    EXPECT_EQ(row(page, "Gamma").status(), "Not with this renderer");
    failed = false;
    EXPECT_EQ(row(page, "Gamma").status(), "");
    w.settings.crt_colours = 1;
    EXPECT_EQ(row(page, "CRT colours").value(), "Marrik arcade (ARI, 9300 K)");
}

// The row writes a request to w.freecam, 1 for on, 0 for off and -1 for none, and doesn't touch
// the camera. Its value shows the request if there is one and the camera's real state otherwise.
TEST_F(PagesFixture, FreeCameraIsARequestAndNotDuringAMatch) {
    bool on = false;
    state->display.freecam_on = [&] { return on; };
    const menu_page page = pages->display_page();
    const menu_item& cam = row(page, "Free camera");
    EXPECT_EQ(cam.value(), "Off");
    cam.change(+1);
    EXPECT_EQ(w.freecam, 1);
    EXPECT_EQ(cam.value(), "On");
    cam.change(-1);
    EXPECT_EQ(w.freecam, 0);
    // The camera on: a pending request to turn it off, not the camera,
    // is what the next change turns round.
    on = true;
    w.freecam = -1;
    EXPECT_EQ(cam.value(), "On");
    cam.change(+1);
    EXPECT_EQ(w.freecam, 0);
    EXPECT_EQ(cam.value(), "Off");
    cam.change(+1);
    EXPECT_EQ(w.freecam, 1);
    w.freecam = -1;
    // In mode 3 the press is refused: the request stays at -1 and a toast tells the player why.
    w.online = 3;
    cam.change(+1);
    EXPECT_EQ(w.freecam, -1);
    EXPECT_EQ(cam.value(), "Not while playing online");
    EXPECT_EQ(m->toast_text, "Free camera: not while playing online");
}

TEST_F(PagesFixture, SoundLevelsStepByTenAndReachTheSoundBoard) {
    const menu_page page = pages->sound_page();
    EXPECT_EQ(labels(page), (Rows{"Volume", "Music", "Effects and voices", "Back"}));
    // A step is 10, held between 0 and 100, so 95 stepped up gives 100 and not 105. The board's
    // master level is the percentage of 4.0: 85 gives 3.4.
    struct Case {
        int from, dir, to;
        double master;
    } cases[] = {{100, +1, 100, 4.0}, {0, -1, 0, 0.0}, {95, +1, 100, 4.0}, {95, -1, 85, 3.4}};
    for (const Case& c : cases) {
        w.settings.volume = c.from;
        page.rows[0].change(c.dir);
        EXPECT_EQ(w.settings.volume, c.to);
        EXPECT_DOUBLE_EQ(w.master, c.master);
    }
    // The volume is still 85 from the last case above.
    EXPECT_EQ(page.rows[0].value(), "85%");
    w.settings.music_volume = 10;
    w.settings.effects_volume = 70;
    page.rows[1].change(-1);
    EXPECT_FLOAT_EQ(w.music, 0.0f);
    // Only the Music row was changed, yet the effects level arrives too: one change sends both
    // levels to the board.
    EXPECT_FLOAT_EQ(w.effects, 0.7f);
    // Choosing a row steps it up: it has a change and no activate.
    EXPECT_FALSE(page.rows[2].activate);
    EXPECT_TRUE(w.dirty);
}

} // namespace
} // namespace pages_test
