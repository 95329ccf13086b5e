#include "host/loop/main_loop.h"
#include "host/loop/loop_events.h"
#include "host/loop/menu_close.h"
#include "host/loop/match_sound.h"
#include "host/loop/menu_hooks.h"
#include "host/loop/own_keys.h"
#include "host/loop/story_online.h"
#include "host/loop/title.h"
#include "host/loop/update_note.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <thread>

#include "board/guest_memory.h"
#include "board/profile.h"
#include "host/app/app.h"
#include "host/picture/compose.h"
#include "host/picture/draw_picture.h"
#include "host/common/env.h"
#include "host/loop/freecam_run.h"
#include "host/loop/frame_rules.h"
#include "host/testing/input_script_run.h"
#include "host/game/inputs.h"
#include "host/app/links.h"
#include "host/app/system_info.h"
#include "host/picture/screenshot.h"
#include "host/testing/stories.h"
#include "host/app/update_check.h"
#include "host/game/pads.h"
#include "host/testing/recording.h"
#include "host/picture/picture.h"
#include "host/picture/picture_link.h"
#include "host/picture/renderer_choice.h"
#include "host/picture/window_shape.h"
#include "host/game/bindings.h"
#include "host/game/boot.h"
#include "host/game/game.h"
#include "host/game/nvram.h"
#include "host/online/link_follow.h"
#include "host/online/match_cheat.h"
#include "host/loop/renderer_notice.h"
#include "host/online/online_pass.h"
#include "host/testing/room2_player.h"
#include "host/online/online_switches.h"
#include "host/game/saver.h"
#include "host/game/watchdog.h"
#include "network/adapter/input_pack.h"
#include "network/adapter/start_blob.h"
#include "online/online.h"
#include "online/screens/online_menu.h"
#include "ui/menu/game_menu.h"
#include "ui/tr/tr.h"
#include "video/raster/raster.h"

namespace host {

uint64_t ram_log_hash(const uint8_t* bytes, size_t size)
{
    uint64_t h = 0x14650fb0739d0383ull;
    for (size_t i = 0; i < size; ++i) {
        h ^= bytes[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

namespace {

void mark(const char* where)
{
    pass_marker.exchange(where);
}

// The pause menu until the menu pages take over: back to the game, or quit.
menu_page pause_page(App& app)
{
    menu_page page;
    page.title = tr::TITLE_PAUSED;
    menu_item resume;
    resume.label = tr::M_RESUME;
    resume.help = tr::M_RESUME_HELP;
    resume.activate = [&app] { app.menu->close(); };
    resume.key = "resume";
    menu_item quit;
    quit.label = tr::M_QUIT;
    quit.help = tr::M_QUIT_HELP;
    quit.activate = [&app] { app.running = false; };
    quit.key = "quit";
    page.rows = {resume, quit};
    return page;
}

// What a picture is drawn with that the menu's Display pages change: a
// change while the game stands still (paused, or under the menu) draws the
// picture again, so that it shows at once.
struct DrawnWith {
    PictureOptions options;
    int render_scale = 0, aa_cut = 0, antialiasing = 0;
    bool arcade_lod = false;
    float aspect = 0;
    bool operator==(const DrawnWith&) const = default;
};

class Loop {
public:
    explicit Loop(App& app) : app_(app), game_(*app.game) {}

    void run()
    {
        s_.no_emu_thread = env_set("KX3_NO_EMU_THREAD");
        s_.no_halves = env_set("KX3_NO_HALVES");
        s_.no_even_pace = env_set("KX3_NO_EVEN_PACE");
        s_.no_pictures = env_set("KX3_TEST_NO_PICTURES");
        s_.ram_log_wanted = env_set("KX3_TEST_RAM_LOG");
        if (app_.pace_log_set)
            s_.pace_interval_ns = 2000000000ull;
        install_hooks();
        freecam_ = std::make_unique<freecam::Run>(app_, s_);
        if (app_.script)
            script_ = std::make_unique<ScriptRun>(*app_.script, log_line);
        install_test_drivers();
        if (app_.online) {
            install_online_hooks(*app_.online, app_.hooks);
            online_ctx_ = std::make_unique<OnlinePassContext>(OnlinePassContext{
                *app_.online, game_, app_.settings, app_.menu, app_.chime_stream, app_.window, app_.audio,
                app_.hidden, s_.match_running, s_.pending_commands, app_.frames_shown,
                uint64_t(std::max(0, int(game_.board.profile->versus_boot_frames))), s_.menu_closed,
                s_.clock_restart, app_.match_board, app_.kept_backup, app_.kept_eeprom, s_.frame_in_flight,
                s_.held_inputs, [this] { restart_game(); }});
            online_ctx_->start_pad = [this] { return app_.pads ? app_.pads->player[0] : nullptr; };
            online_ctx_->zelvra_countdown = &zelvra_countdown_;
            online_ctx_->zelvra_not_now_until = &zelvra_not_now_until_;
            if (app_.choice) {
                online_ctx_->renderer_notice_text = &app_.choice->note.text;
                online_ctx_->renderer_notice = &app_.choice->note;
            }
        }
        pages_ = make_menu_pages(app_, menu_locals_, menu_state_,
                                 {[this] { restart_game(); }, [this] { s_.paused = s_.pause_pending = false; }});
        if (online_ctx_ && pages_ && menu_state_) {
            online_ctx_->sync_sound_pause = [this] { pages_->sync_audio_pause(); };
            online_ctx_->open_online_page = [this] { open_online_page(*app_.menu, *pages_, *menu_state_); };
            online_ctx_->online_page = &menu_state_->online_page;
            online_ctx_->online_row = online_row(*menu_state_);
        }
        if (app_.online)
            install_online_switches();
        if (app_.boot) {
            app_.boot->before_restart = [this] {
                if (app_.menu)
                    app_.menu->close();
                SDL_SetRenderDrawColor(app_.renderer, 0, 0, 0, 255);
                SDL_RenderClear(app_.renderer);
                SDL_RenderPresent(app_.renderer);
            };
            app_.boot->after_restart = [this] {
                app_.frames_shown = 0;
                s_.clock_restart = true;
            };
        }
        const uint64_t now = now_ns();
        app_.clock.restart(now);
        s_.budget.time_ns = now;
        s_.pace_start_ns = now;
        s_.nvram_at_ns = s_.settings_at_ns = now;
        while (pass()) {
        }
        mark("quitting");
        // A run of frames in flight calls back into this loop between its
        // frames: it ends before the loop does.
        game_.wait_idle();
        if (s_.ram_log)
            std::fclose(s_.ram_log);
    }

private:
    bool menu_open() const { return app_.menu && app_.menu->is_open; }

    void install_hooks()
    {
        MatchReset reset{&s_.frame_in_flight, &s_.pause_pending, &s_.paused, &inputs_,
                         [this] { return online_plays_boss(app_.online); }};
        install_game_hooks(app_.hooks, game_, app_.match_board, app_.kept_backup, app_.kept_eeprom, std::move(reset),
                           s_.pending_commands, pass_marker, read_test_frame_ms());
        app_.hooks.busy_frame = [this] {
            SDL_PumpEvents();
            if (app_.menu && app_.menu->vs_until > SDL_GetTicks()) {
                app_.menu->vs_until = std::max<uint64_t>(app_.menu->vs_until, SDL_GetTicks() + 1000);
                SDL_SetRenderDrawColor(app_.renderer, 0, 0, 0, 255);
                SDL_RenderClear(app_.renderer);
                app_.menu->render(false);
                SDL_RenderPresent(app_.renderer);
            }
        };
    }

    void install_test_drivers()
    {
        tests_.read_environment();
        TestDrivers::Hooks& h = tests_.hooks;
        h.menu_open = [this] { return menu_open(); };
        h.close_menu = [this] {
            if (app_.menu)
                app_.menu->close();
        };
        h.open_online = [this] {
            if (pages_ && menu_state_ && app_.menu->ready())
                open_online_page(*app_.menu, *pages_, *menu_state_);
        };
        h.press = push_key_press;
        h.text_input = [](const char* text) {
            SDL_Event e{};
            e.type = SDL_EVENT_TEXT_INPUT;
            e.text.timestamp = SDL_GetTicksNS();
            e.text.text = text;
            SDL_PushEvent(&e);
        };
        h.log = log_line;
        h.stick_attached = [this] { return app_.test_stick != nullptr; };
        h.attach_stick = [this] { app_.test_stick = attach_test_stick(log_line); };
        h.drive_stick = [this](char kind, int value, bool on) { drive_test_stick(app_.test_stick, kind, value, on); };
        h.quit = [] {
            SDL_Event e{};
            e.type = SDL_EVENT_QUIT;
            e.quit.timestamp = SDL_GetTicksNS();
            SDL_PushEvent(&e);
        };
        if (!app_.online)
            return;
        Online& online = *app_.online;
        h.online_mode = [&online] { return int(online.activity().mode); };
        h.banner_kind = [&online] {
            std::string text;
            return online.room2_banner(text);
        };
        h.room = [&online] { return story_room(online); };
        h.room_step = [&online](const std::string& step) { return story_room_step(online, step); };
        h.selects_ended = [&online] { return int(online.match().selects_ended); };
    }

    void install_online_switches()
    {
        OnlineSwitches::Hooks h;
        h.fill_identity = [this] {
            if (menu_state_ && menu_state_->set_online_identity)
                menu_state_->set_online_identity();
            else
                app_.online->set_online_identity(s_.online.identity_done, app_.settings);
        };
        h.build_page = [this] {
            if (menu_state_ && menu_state_->online_page)
                menu_state_->online_page();
        };
        h.log = log_line;
        OnlineSwitches::CommandLine c;
        c.host = app_.options.host;
        c.join = app_.options.join_address;
        c.port = app_.options.port;
        const hdn::Profile* profile = game_.board.profile;
        c.online_ready = profile && profile->online_ready;
        c.title = profile && profile->title ? profile->title : "";
        c.open_online_page = [this] {
            if (app_.menu && app_.menu->ready() && pages_ && menu_state_)
                open_online_page(*app_.menu, *pages_, *menu_state_);
        };
        online_switches_ =
            std::make_unique<OnlineSwitches>(*app_.online, app_.settings, std::move(h), std::move(c));
    }

    // The test drivers' window pictures of this pass, over the menu, before
    // the present; and a test run's last pictures as it ends.
    void test_shots()
    {
        for (const std::string& path : tests_.window_shots(s_.passes, app_.frames_shown)) {
            window_to_png(app_.renderer, path, nullptr);
            // What a menu picture shows, for the test that walked there.
            if (path.starts_with("build/host_window_menu_") && app_.menu) {
                if (app_.menu->is_open)
                    logf("(test) %s shows the page \"%s\"\n", path.c_str(), app_.menu->top_name().c_str());
                else
                    logf("(test) %s shows no menu\n", path.c_str());
            }
        }
        const std::string select_end = tests_.select_shot();
        if (!select_end.empty())
            window_to_png(app_.renderer, select_end, nullptr);
        if (s_.online.room2_shot) {
            s_.online.room2_shot = false;
            window_to_png(app_.renderer, "build/host_room2_ready.png", nullptr);
            logf("(test) the ready check's banner: build/host_room2_ready.png\n");
        }
        for (const std::string& name : take_due_shots(s_.online, SDL_GetTicks())) {
            const std::string path = "build/online_" + name + ".png";
            if (window_to_png(app_.renderer, path, nullptr))
                logf("(test) the online picture: %s\n", path.c_str());
        }
        if (tests_.window_log && s_.passes % 20 == 0) {
            int ww = 0, wh = 0, ow = 0, oh = 0;
            SDL_GetWindowSizeInPixels(app_.window, &ww, &wh);
            SDL_GetCurrentRenderOutputSize(app_.renderer, &ow, &oh);
            log_line(window_log_line(s_.passes, ww, wh, app_.settings.window_scale, ow, oh,
                                     app_.shape->picture_aspect()));
            logf("(test) pass %llu: the title \"%s\"\n", (unsigned long long)s_.passes,
                 SDL_GetWindowTitle(app_.window));
        }
        if (app_.running || app_.quit_after < 0)
            return;
        game_.wait_idle();
        std::string error;
        if (!shot_raster_)
            shot_raster_ = std::make_unique<video::Raster>();
        frame_to_png("build/host_last.png", game_.drawing, *shot_raster_, &error);
        window_to_png(app_.renderer, "build/host_window.png", nullptr);
    }

    void open_pause_menu()
    {
        if (pages_) {
            pages_->open_pause_menu();
            return;
        }
        if (app_.menu && app_.menu->ready())
            app_.menu->open(pause_page(app_));
    }

    bool pass()
    {
        if (!app_.running)
            return false;
        ++s_.passes;
        pass_count.fetch_add(1);
        mark("a pass's start");
        // The GPU start's crash marker goes once the renderer has run 15 s.
        app_.choice->drop_gpu_marker(false);

        mark("the match's sound");
        match_sound();
        pass_start_ns_ = now_ns();

        mark("waiting for the match's step");
        collect_match_step();
        mark("after the match's step");
        s_.menu_was_open = menu_open();
        links_step();
        if (online_switches_)
            online_switches_->pass_step(s_.passes);
        note_renderer_state(app_, menu_locals_);
        tests_.pass_step(s_.passes, app_.frames_shown);
        window_pass_start(app_, window_events_);
        events();
        if (pages_) {
            pages_->step_button_setup();
            pages_->finish_zip_pick();
            pages_->sync_audio_pause();
        }
        if ((s_.menu_was_open && !menu_open()) || s_.menu_closed) {
            s_.menu_closed = false;
            menu_closed();
        }
        if (s_.clock_restart) {
            s_.clock_restart = false;
            app_.clock.restart(now_ns());
            s_.redraw = true;
        }

        renderer_notice();
        mark("online");
        if (online_ctx_) {
            online_pass(*online_ctx_, s_.online);
            if (app_.menu && menu_state_ && menu_state_->online_page)
                page_upkeep_.step(*app_.online, app_.settings.online, *app_.menu, menu_state_->online_page);
        }
        mark("the frames");
        freecam_->controls_step(menu_open());
        frames();
        draw_and_present();
        periodic();
        s_.first_done = true;
        return true;
    }

    // Why the 3D is on the CPU, once the first picture is up: the window is
    // shown after the first pass's present (a hidden run never shows it).
    void renderer_notice()
    {
        if (!app_.choice || !app_.menu)
            return;
        NoticeMoment now;
        now.picture_up = s_.first_done && !app_.hidden;
        now.online_busy = app_.online && app_.online->activity().mode != 0;
        renderer_notice_step(app_.choice->note, *app_.menu, now, s_.online.renderer_notice_held, log_line);
    }

    // Links: one handed over by another copy every 60th pass; a pending one
    // once the menu is ready, from pass 60 on.
    void links_step()
    {
        std::string link;
        if (s_.passes % 60 == 0 && links::take(app_.data_folder, link))
            app_.pending_link = link.substr(0, 64);
        if (app_.pending_link.empty() || s_.passes < 60 || !app_.menu || !app_.menu->ready())
            return;
        const std::string text = app_.pending_link;
        app_.pending_link.clear();
        if (!app_.online || !pages_ || !menu_state_) {
            links::Link parsed;
            if (links::parse(text, parsed))
                logf("links: %s %s: online play isn't in this build yet\n", parsed.verb.c_str(), parsed.code.c_str());
            else
                logf("links: not a link this game takes: %s\n", Online::log_masked(text.substr(0, 40)).c_str());
            return;
        }
        host::LinkHooks hooks;
        hooks.toast = [this](const std::string& t, double seconds) { app_.menu->toast(t, seconds); };
        hooks.log = [](const std::string& line) { logf("%s", line.c_str()); };
        hooks.open_menu = [this] { open_online_page(*app_.menu, *pages_, *menu_state_); };
        hooks.save = [this] { app_.settings_dirty = true; };
        const bool followed = host::follow_link_text(*app_.online, app_.settings.online, *app_.menu,
                                                     game_.board.profile->set, text, hooks);
        if (followed && app_.window)
            SDL_RaiseWindow(app_.window);
    }

    void toggle_fullscreen()
    {
        app_.shape->apply_fullscreen(!(app_.settings.fullscreen || app_.shape->is_fullscreen()));
    }

    void events()
    {
        SDL_Event e;
        freecam_->begin_events();
        while (SDL_PollEvent(&e)) {
            freecam_->event(e);
            ready_check_start(e);
            window_event(app_, window_events_, e);
            switch (e.type) {
            case SDL_EVENT_QUIT:
                app_.running = false;
                break;
            case SDL_EVENT_RENDER_TARGETS_RESET:
            case SDL_EVENT_RENDER_DEVICE_RESET:
                logf("the renderer's %s reset: its textures made again\n",
                     e.type == SDL_EVENT_RENDER_TARGETS_RESET ? "targets" : "device");
                release_picture(*app_.picture);
                if (app_.menu)
                    app_.menu->textures_lost();
                s_.redraw = true;
                break;
            case SDL_EVENT_GAMEPAD_ADDED:
            case SDL_EVENT_GAMEPAD_REMOVED:
                app_.pads->open_pads(app_.settings.players);
                if (app_.menu)
                    app_.menu->refresh();
                break;
            case SDL_EVENT_DROP_FILE:
                if (e.drop.data && links::is_link(e.drop.data))
                    app_.pending_link = std::string(e.drop.data).substr(0, 64);
                break;
            case SDL_EVENT_JOYSTICK_ADDED:
                app_.pads->map_unknown_joysticks();
                break;
            case SDL_EVENT_RENDER_DEVICE_LOST:
                logf("the graphics device was lost: closing\n");
                app_.running = false;
                break;
            default:
                break;
            }
            if (app_.menu && app_.menu->ready() && app_.menu->handle_event(e))
                continue;
            if (e.type == SDL_EVENT_KEY_DOWN && !e.key.repeat)
                own_key(e.key);
        }
    }

    // While a Rooms 2 ready check counts down, Start (a key or a pad's
    // button) says this player is ready; the event goes on as usual.
    void ready_check_start(const SDL_Event& e)
    {
        if (!app_.online || app_.online->room2_ready_left() < 0)
            return;
        const char* by = host::ready_check_start(e, app_.settings.players);
        if (by && app_.online->room2_ready())
            logf("online: Rooms 2: Start pressed (%s): ready\n", by);
    }

    bool online_play() const { return app_.online && online_match_frames(*app_.online); }

    // The sound thread plays an online match's sound to the real clock
    // itself; otherwise each frame's sound goes to the audio stream from here.
    void match_sound() { match_sound_ = hand_match_sound(game_, app_.audio, online_play(), match_sound_, log_line); }

    // The menu closed, or a page asked for its duties once.
    void menu_closed()
    {
        menu_closed_duties(app_, s_.match_running, inputs_.memory);
        freecam_->menu_closed(menu_locals_.freecam_request);
        if (pages_)
            pages_->arcade_after_close();
    }

    void own_key(const SDL_KeyboardEvent& k)
    {
        if (freecam_->key(k.scancode))
            return;
        const OwnKeyState state{online_play(), app_.match_board, key_bound(app_.settings.players, SDL_SCANCODE_F)};
        switch (host::own_key(k.scancode, k.mod, state)) {
        case OwnKey::fullscreen:
            toggle_fullscreen();
            break;
        case OwnKey::pause_menu:
            open_pause_menu();
            break;
        case OwnKey::restart:
            restart_game();
            break;
        case OwnKey::timings:
            app_.settings.frame_timings = !app_.settings.frame_timings;
            app_.settings_dirty = true;
            title_.forget(now_ns());
            break;
        case OwnKey::render_scale:
            step_render_scale();
            break;
        case OwnKey::picture_shape:
            step_picture_shape();
            break;
        case OwnKey::screenshot:
            take_screenshot(*app_.picture, *app_.shape, app_.data_folder, app_.screenshot_number, log_line);
            break;
        case OwnKey::pause:
            if (s_.paused)
                s_.paused = false;
            else if (s_.frame_in_flight)
                s_.pause_pending = !s_.pause_pending;
            else
                s_.paused = true;
            break;
        case OwnKey::none:
            break;
        }
    }

    // The recording's pacing: -1 when the clock paces this pass.
    int record_pace(bool frozen, uint64_t now)
    {
        Recording& rec = *app_.recording;
        if (!rec.on())
            return -1;
        int w = 0, h = 0;
        SDL_GetCurrentRenderOutputSize(app_.renderer, &w, &h);
        return rec.pace(app_.clock, app_.frames_shown, frozen, now, w, h);
    }

    // The recording's picture of this pass, menus included; the run ends
    // once the end frame is reached.
    void record_picture(bool paused)
    {
        Recording& rec = *app_.recording;
        if (!rec.taking())
            return;
        record_window(rec, app_.renderer, paused);
        if (rec.at_end(app_.frames_shown))
            app_.running = false;
    }

    void restart_game()
    {
        if (app_.boot && host::restart_game(*app_.boot)) {
            s_.frame_in_flight = false;
            // A Service menu asked for before the restart would open on the new boot.
            menu_locals_.service_request = false;
            inputs_.service_request = false;
        }
    }

    // The frames step: the clock, the frames due, then the halves.
    void frames()
    {
        GameClock& clock = app_.clock;
        const uint64_t now = now_ns();
        const bool match = app_.online && online_match_frames(*app_.online);
        // A played match never stands still for the menu: the peer waits on
        // it. A board booted for a match that has not started yet runs no
        // frame of its own: the match starts from that very state.
        const bool frozen = !match && (s_.paused || menu_open() || app_.match_board);
        if (frozen && s_.frame_in_flight) {
            // A frame handed over before the pause or the menu is collected
            // before the still picture is drawn.
            const int ran = collect_in_flight();
            clock.frames += uint64_t(ran);
            after_frame(now, ran);
        }
        const bool fast = fast_forward(SDL_GetKeyboardState(nullptr)[SDL_SCANCODE_TAB], frozen, match);
        ClockPass p;
        p.now_ns = now;
        p.frozen = frozen;
        p.fast_forward = fast;
        p.queued = app_.audio ? SDL_GetAudioStreamQueued(app_.audio) : -1;
        p.picture_ms = cap_time_ms(s_.picture_ms, clock);
        p.screen_hz = s_.screen_hz;
        const double cap = picture_cap(app_.settings.frame_limit, s_.screen_hz, app_.governor.smooth_held);
        const double allowance = app_.governor.smooth_held && cap > 60 ? 63 : cap * 1.05;
        p.even_pace = !s_.no_even_pace && app_.settings.smooth_motion && !app_.hidden && !not_visible() &&
                      allowance >= s_.screen_hz;
        const int recorded = record_pace(frozen, now);
        const int n = recorded >= 0 ? recorded : clock.step(p);
        // A recording runs its frames here, finished before its picture.
        record_paces_ = recorded >= 0;
        s_.pass_kind = 0;
        fast_ = fast;
        if (match) {
            match_frames(n);
            return;
        }
        for (int i = 0; i < n && app_.running; ++i) {
            const uint64_t frame_start = now_ns();
            if (i > 0 && hand_over_allowed() && !s_.frame_in_flight && (i == n - 1 || clock.cheap)) {
                // The time of the frames given back stays owed: they come due
                // again at the next pass, so a slow picture costs pictures,
                // not the game's frames.
                clock.give_back(n - i, true);
                hand_over(1);
                break;
            }
            if (s_.frame_in_flight) {
                const int ran = collect_in_flight();
                s_.pass_kind = std::max(s_.pass_kind, 2);
                after_frame(frame_start, ran);
                if (hand_over_allowed()) {
                    // The frames due beyond the run go to the game thread with
                    // the next run, while this thread draws.
                    clock.collected(ran, n);
                    break;
                }
                // Frames run on here: the run counts as `ran` of those due.
                if (ran > n - i)
                    clock.frames += uint64_t(ran - (n - i));
                i += ran - 1;
                if (s_.pause_pending || menu_open())
                    break;
                continue;
            } else {
                read_inputs();
                game_.timed_frame_start();
                game_.finish_frame(!fast, true);
                s_.pass_kind = 3;
                s_.pace.here_ms_sum += double(now_ns() - frame_start) / 1e6;
            }
            after_frame(frame_start);
            if (s_.pause_pending || menu_open())
                break;
        }
        halves();
    }

    // The frame's inputs into the board; the frame's request is carried out
    // once the frame is done.
    void read_inputs(uint64_t ahead = 0)
    {
        SDL_Gamepad* pads[2] = {app_.pads ? app_.pads->player[0] : nullptr, app_.pads ? app_.pads->player[1] : nullptr};
        const InputSnapshot now = take_snapshot(pads);
        // The online controller's mode: the debug mode and the boss-stage
        // cheat's own play are for offline only.
        const int online_mode = app_.online ? int(app_.online->activity().mode) : 0;
        FrameContext context{game_.board, game_.scene_builder, app_.settings, now, app_.frames_shown + ahead,
                             freecam_->on(), online_mode, app_.shape->picture_aspect(), {}, {}, {}, &zelvra_report_};
        if (script_)
            context.script = [this](hdn::Controls& controls, uint64_t frame) { script_->step(controls, frame); };
        if (pages_)
            context.sync_brennik_mode = [this] { pages_->sync_brennik_mode(); };
        if (menu_locals_.service_request) {
            menu_locals_.service_request = false;
            inputs_.service_request = true;
        }
        const FrameResult result = frame_inputs(inputs_, context, log_line);
        // The inputs of a run's frames are all read before it: the first
        // request among them is the one carried out.
        if (request_ == REQUEST_NONE)
            request_ = result.request;
    }

    void carry_out_request()
    {
        const int request = request_;
        request_ = REQUEST_NONE;
        if (request == REQUEST_MENU)
            open_pause_menu();
        else if (request == REQUEST_RENDER_SCALE)
            step_render_scale();
        else if (request == REQUEST_PICTURE_SHAPE)
            step_picture_shape();
    }

    // F5 and the pad's request: the render scale 1 to 6 and round again,
    // from the automatic scale when the setting leaves it to the program.
    void step_render_scale()
    {
        const int scale = app_.settings.scale > 0 ? app_.settings.scale : app_.shape->auto_scale;
        app_.shape->set_render_scale(scale % 6 + 1);
    }

    // F6 and the pad's request: fit, 4:3, 16:10, 16:9, 21:9 and round again.
    void step_picture_shape() { app_.shape->set_picture_shape((app_.settings.picture_shape + 1) % 5); }

    // Frames may go to the game thread this pass.
    bool hand_over_allowed() const
    {
        return !s_.no_emu_thread && !s_.pause_pending && !fast_ && !record_paces_ && app_.settings.smooth_motion;
    }

    // The longest run of frames one hand-over may carry: one while anything
    // needs each frame to itself (an input script and its shots, the RAM
    // log, a test key list, a recording), and never past the quit-after
    // count; else what the frame cap allows.
    int longest_run() const
    {
        if (script_ || s_.ram_log_wanted || !tests_.keys.empty() || app_.recording->on() || fast_)
            return 1;
        int most = frame_cap(cap_time_ms(s_.picture_ms, app_.clock));
        if (app_.quit_after >= 0)
            most = int(std::clamp<int64_t>(app_.quit_after - int64_t(app_.frames_shown), 1, most));
        return most;
    }

    // `frames` frames to the game thread, as one run: each one's inputs are
    // read now (the board is idle); between two frames of the run the game
    // thread gives the CPU opponents' order its chance and takes the next
    // frame's inputs.
    void hand_over(int frames)
    {
        frames = std::max(frames, 1);
        read_inputs();
        std::function<void(int)> between;
        if (frames > 1) {
            std::vector<hdn::Controls> inputs(static_cast<size_t>(frames));
            inputs[0] = game_.board.controls;
            for (int j = 1; j < frames; ++j) {
                read_inputs(uint64_t(j));
                inputs[size_t(j)] = game_.board.controls;
            }
            game_.board.controls = inputs[0];
            const bool reseed = reseed_allowed();
            between = [this, inputs = std::move(inputs), reseed](int j) {
                cpu_opponents_order(reseed);
                game_.board.controls = inputs[size_t(j)];
            };
        }
        const uint64_t t = now_ns();
        game_.kick(!fast_, frames, std::move(between));
        s_.frame_in_flight = true;
        s_.frames_in_flight = frames;
        s_.kick_ns = now_ns() - t;
    }

    // The frames of an online match: each is this side's word, a poll and a
    // step; the last of the pass runs on the game thread as a job.
    void match_frames(int n)
    {
        Online& online = *app_.online;
        for (int i = 0; i < n && app_.running; ++i) {
            const uint64_t frame_start = now_ns();
            if (s_.frame_in_flight)
                collect_in_flight();
            const uint16_t keys = local_match_word(game_.board.controls, [this] { read_inputs(); });
            const Room2View view{online.start_wait(), bool(online.rooms2().room2), online.rooms2().room2 && online.rooms2().room2->seated,
                                 online.activity().mode, s_.passes};
            uint16_t word = room2_player_.online_frame(keys, view, SDL_GetTicks(), SDL_GetTicksNS());
            if (online.activity().mode == 3) {
                // The boss-stage cheat sees the word as the session gets it,
                // the Start and coin a step did not take included.
                word = match_cheat_word(online, inputs_.zelvra, app_.settings.cheat_zelvra_stage, game_.board,
                                        uint16_t(word | s_.held_inputs), &zelvra_report_);
                s_.held_inputs = 0;
            }
            if (i == n - 1 && !s_.no_emu_thread && online.activity().mode == 3) {
                online.poll(double(SDL_GetTicksNS()) / 1e6);
                const uint16_t with_held = uint16_t(word | s_.held_inputs);
                s_.match_step.word = with_held;
                s_.match_step.ran = false;
                s_.match_step.handed = true;
                match_step_start_ns_ = frame_start;
                game_.set_job(match_step_job(s_.match_step, [&online](uint16_t w) { return online.step(w); },
                                             with_held));
                s_.pass_kind = 1;
                break;
            }
            if (match_frame(online, word, s_.held_inputs)) {
                after_frame(frame_start);
                s_.pass_kind = 3;
            }
        }
    }

    // The match step handed to the game thread last pass, collected before
    // the controller is called again.
    void collect_match_step()
    {
        if (host::collect_match_step(s_.match_step, s_.held_inputs, [this] { game_.wait_idle(); }))
            after_frame(match_step_start_ns_);
    }

    // The frame (or run of frames) in flight, waited for; returns how many.
    int collect_in_flight()
    {
        const uint64_t t = now_ns();
        if (s_.no_emu_thread)
            game_.finish_frame(!fast_, true);
        else
            game_.wait_idle();
        s_.frame_in_flight = false;
        s_.pace.wait_ms_sum += double(now_ns() - t) / 1e6;
        const int ran = s_.no_emu_thread ? 1 : std::max(s_.frames_in_flight, 1);
        s_.frames_in_flight = 1;
        return ran;
    }

    // What follows every finished frame (or run of `frames` frames, of which
    // only the last is published) on the main thread.
    void after_frame(uint64_t frame_start, int frames = 1)
    {
        game_.publish_frame(frames > 1);
        point_at(app_.picture->frame, game_.drawing);
        // The select screen's plate pictures are made only while the picture
        // is drawn wide enough to want them (the game thread is idle here).
        game_.plate_switch =
            app_.picture->wide_select_option > 0 && app_.picture->wide_select_wanted.load(std::memory_order_relaxed);
        app_.frames_shown += uint64_t(frames);
        app_.frames_run += uint64_t(frames);
        s_.redraw = true;
        if (app_.boot)
            seed_seen_boot(game_.board, app_.boot->boot_frames == 0, app_.boot->scripted, app_.boot->switches,
                           app_.frames_shown - uint64_t(frames), app_.frames_shown,
                           [] { return uint32_t(std::random_device{}()); });
        if (app_.online) {
            const uint32_t mode_addr = game_.board.profile ? game_.board.profile->mode_addr : 0;
            const int mode = mode_addr ? hdn::guest_byte(game_.board.ram, mode_addr) : -1;
            if (idle_select_.step(app_.online->rooms2().room2 && !online_play(), mode))
                logf("online: Rooms 2: the board alone at the character select between the room's matches (a "
                     "match nobody seated)\n");
        }
        ram_log();
        if (script_ && script_->after_frame(game_.drawing, app_.frames_shown))
            app_.running = false;
        cpu_opponents_order(reseed_allowed());
        const double ms = double(now_ns() - frame_start + s_.kick_ns) / 1e6 / frames;
        s_.kick_ns = 0;
        s_.pace.frame_ms_sum += ms * frames;
        s_.pace.frames += uint64_t(frames);
        for (int j = 0; j < frames; ++j)
            title_.frame(ms);
        double& cost = app_.governor.frame_cost;
        for (int j = 0; j < frames; ++j)
            cost += 0.02 * (std::min(4 * cost + 1, ms) - cost);
        app_.recording->sound(game_.pending_samples.data(), game_.pending_samples.size(), app_.frames_shown);
        if (app_.audio && !game_.pending_samples.empty() && !fast_)
            SDL_PutAudioStreamData(app_.audio, game_.pending_samples.data(),
                                   int(game_.pending_samples.size() * sizeof(int16_t)));
        game_.pending_samples.clear();
        for (uint64_t f = app_.frames_shown + 1 - uint64_t(frames); f <= app_.frames_shown; ++f)
            tests_.frame_step(f);
        if (app_.quit_after >= 0 && app_.frames_shown >= uint64_t(app_.quit_after))
            app_.running = false;
        carry_out_request();
    }

    void ram_log()
    {
        if (!s_.ram_log_tried) {
            s_.ram_log_tried = true;
            if (const char* path = std::getenv("KX3_TEST_RAM_LOG"))
                s_.ram_log = std::fopen(path, "w");
        }
        if (!s_.ram_log || app_.frames_shown % 30 != 0)
            return;
        const std::vector<uint8_t>& ram = game_.board.ram;
        std::fprintf(s_.ram_log, "%llu %016llx\n", (unsigned long long)app_.frames_shown,
                     (unsigned long long)ram_log_hash(ram.data(), ram.size()));
        std::fflush(s_.ram_log);
    }

    // Tavrin draws its CPU opponents' order when bit 2 of the byte at
    // 0x106008 rises; the arcade_random_order setting gives the game a fresh
    // seed from the system then, so the order differs from run to run.
    // It also runs on the game thread between the frames of a run, so what
    // it reads of the settings comes in as `allowed`, taken when the run was
    // handed over.
    void cpu_opponents_order(bool allowed)
    {
        const bool bit = hdn::guest_byte(game_.board.ram, 0x106008, 0) & 4;
        const bool rose = bit && !order_bit_;
        order_bit_ = bit;
        if (rose && allowed)
            kx3net::set_random_seed(game_.board, order_seed(app_.script != nullptr, app_.boot->switches,
                                                            [] { return uint32_t(std::random_device{}()); }));
    }

    bool reseed_allowed() const
    {
        return app_.boot && order_reseed_allowed(game_.board.profile == hdn::KX3_TAV, app_.settings.arcade_random_order,
                                                 app_.online ? int(app_.online->activity().mode) : 0,
                                                 s_.match_running, app_.match_board);
    }

    // The next frame starts early so that it runs while this pass draws.
    void halves()
    {
        GameClock& clock = app_.clock;
        const bool ran = s_.pass_kind >= 2;
        if (!s_.frame_in_flight && !s_.pause_pending && !s_.no_halves && !(s_.no_emu_thread && ran) &&
            app_.running && !clock.frozen && !fast_ && !record_paces_ && app_.settings.smooth_motion && !menu_open() &&
            s_.first_done && !app_.match_board &&
            (s_.no_emu_thread ? clock.half_due() : clock.run_ahead(longest_run()) >= 1)) {
            if (s_.no_emu_thread) {
                read_inputs();
                game_.timed_frame_start();
                s_.frame_in_flight = true;
            } else {
                // The frames due by the next pass run on the game thread
                // while this one draws (as one run when there are several).
                hand_over(clock.run_ahead(longest_run()));
            }
            s_.pass_kind = std::max(s_.pass_kind, 1);
        }
        if (s_.pause_pending && !s_.frame_in_flight) {
            s_.pause_pending = false;
            s_.paused = true;
            freecam_->pause_took_effect();
        }
    }

    // The picture key of this pass against the last one: a still picture
    // drawn at other settings is drawn again.
    bool picture_key_changed(bool frozen)
    {
        const WindowShape& shape = *app_.shape;
        const float aspect = shape.picture_aspect();
        const PictureSize size = picture_size_for(shape.render_scale, aspect);
        const PictureKey key = {size.width, size.height, shape.antialiasing_level(),
                                app_.choice && app_.choice->state.on, app_.settings.sharp_textures,
                                app_.settings.smooth_motion};
        StillFacts f;
        f.key_changed = key != picture_key_;
        picture_key_ = key;
        f.frozen = frozen;
        f.first_pass = !s_.first_done;
        f.wide = wide_factor(aspect);
        f.built_wide = game_.scene_builder.wide;
        f.frame_in_flight = s_.frame_in_flight;
        f.online_match = online_play();
        f.free_camera = freecam_->on();
        const StillPicture still = still_picture(f);
        if (still.rebuild_scene) {
            game_.wait_idle();
            game_.scene_builder.wide = f.wide;
            game_.rebuild_scene();
        }
        return still.draw_again;
    }

    // KX3_TEST_LOAD ("ms:seconds"): until that many seconds and 5 more after
    // the start, each picture takes ms x the render scale squared longer, as
    // on a slower machine.
    void test_load(int scale)
    {
        if (!test_load_read_) {
            test_load_read_ = true;
            if (const char* v = std::getenv("KX3_TEST_LOAD"))
                if (std::sscanf(v, "%lf:%lf", &test_load_ms_, &test_load_s_) != 2)
                    test_load_ms_ = test_load_s_ = 0;
        }
        if (test_load_ms_ <= 0 || double(now_ns() - app_.start_ns) / 1e9 >= test_load_s_ + 5)
            return;
        SDL_DelayNS(uint64_t(test_load_ms_ * scale * scale * 1e6));
    }

    bool not_visible() const
    {
        if (app_.hidden)
            return false;
        return SDL_GetWindowFlags(app_.window) & (SDL_WINDOW_OCCLUDED | SDL_WINDOW_MINIMIZED);
    }

    // The rate pictures are shown at: what the present-rate tracker learnt
    // the screen takes, else the display's own.
    double shown_rate() const { return present_rate_.paced_rate > 0 ? present_rate_.paced_rate : s_.display_hz; }

    void read_screen_rate(uint64_t now)
    {
        if (s_.rate_known && now - s_.rate_read_ns < 1000000000ull)
            return;
        s_.rate_read_ns = now;
        double hz = 60;
        // The test screen (KX3_TEST_SCREEN_HZ "rate[,display]"): presents held
        // to a fake refresh of `rate` on a display that says 120 Hz, or the
        // rate after the comma.
        const std::string& test = present_rate_.test_rate;
        if (!test.empty()) {
            const size_t comma = test.find(',');
            hz = comma == std::string::npos ? 120 : std::atof(test.c_str() + comma + 1);
            if (!(hz > 0))
                hz = 60;
        } else if (const SDL_DisplayMode* mode = SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(app_.window))) {
            if (mode->refresh_rate > 0)
                hz = mode->refresh_rate;
        }
        if (!s_.rate_known || hz != s_.display_hz) {
            logf("screen: %.2f Hz%s\n", hz, !app_.hidden && hz <= 126 ? " (a picture each refresh)" : "");
            s_.display_hz = hz;
            s_.rate_known = true;
            // What the tracker learnt was of the display before.
            present_rate_.paced_rate = 0;
            present_rate_.count = 0;
        }
        s_.screen_hz = shown_rate();
        int vsync = 0;
        const bool on = !test.empty() || (SDL_GetRenderVSync(app_.renderer, &vsync) && vsync != 0);
        if (!s_.vsync_known || on != s_.vsync_on) {
            logf("vsync: %s\n", on ? "on" : "off (pictures by the budget, not a picture each refresh)");
            s_.vsync_on = on;
            s_.vsync_known = true;
        }
    }

    void draw_and_present()
    {
        const uint64_t now = now_ns();
        const settings::Settings& set = app_.settings;
        const bool frozen = app_.clock.frozen;
        const double cap = picture_cap(set.frame_limit, s_.screen_hz, app_.governor.smooth_held);
        s_.budget.grow(now, cap);
        const bool hidden_or_covered = not_visible();
        read_screen_rate(now);
        s_.each_refresh = !app_.hidden && s_.vsync_on && cap * 1.05 >= s_.screen_hz;
        const bool in_between = in_between_pictures(set.smooth_motion, fast_, online_play());
        const bool still_again = picture_key_changed(frozen);

        freecam_->before_picture(in_between && !frozen ? app_.clock.fraction() : 1.0);
        // Every pass, drawn or not: the composing below reads the colours,
        // the brightness and the screen filter, which a menu page may change
        // while the game is paused and no new picture is drawn; what the
        // drawing reads, changed, asks for the picture again.
        PictureState& picture = *app_.picture;
        WindowShape& shape = *app_.shape;
        const DrawnWith with{picture_options(set, picture.wide_select_option),
                             // The governor's cuts reach the picture here; the
                             // run's cut after a GPU fall-back caps them.
                             std::min(app_.governor.scale, shape.max_render_scale()),
                             app_.governor.antialiasing_cut,
                             set.antialiasing,
                             video::Raster::arcade_lod,
                             shape.picture_aspect()};
        picture.options = with.options;
        if (!(with == drawn_with_))
            s_.redraw = true;
        DrawCase c;
        c.first_pass = !s_.first_done;
        c.still_again = still_again;
        c.sparse = s_.no_pictures || app_.recording->waiting(app_.frames_shown);
        c.recording = app_.recording->taking();
        c.pass = s_.passes;
        c.in_between = in_between;
        c.frozen = frozen;
        c.not_visible = hidden_or_covered;
        c.redraw = s_.redraw;
        c.free_camera = freecam_->on();
        c.each_refresh = s_.each_refresh;
        c.budget = s_.budget.value;
        c.cap = cap;
        bool drew = false;
        if (decide_draw(c)) {
            drew = true;
            s_.budget.value -= 1;
            mark("drawing");
            const uint64_t t0 = now_ns();
            shape.render_scale = with.render_scale;
            shape.aa_cut = with.aa_cut;
            drawn_with_ = with;
            const double fraction = in_between && !frozen ? app_.clock.fraction() : 1.0;
            // The picture's times add up over the run; the pace line wants this picture's.
            const PictureTimes times_before = picture.times;
            const double uploads_before = picture.times.upload_ms;
            const double gpu_setup_before = picture.times.prepare_ms + picture.times.submit_ms;
            draw_picture(picture, s_.redraw, fraction);
            const double cpu_ms = picture.times.picture_cpu_ms;
            mark("drawn");
            test_load(shape.render_scale);
            const double t = double(now_ns() - t0) / 1e6;
            s_.pace.picture_ms_sum += t;
            title_.picture(t);
            s_.pace.upload_ms_sum += picture.times.upload_ms - uploads_before;
            s_.pace.gpu_setup_ms_sum += picture.times.prepare_ms + picture.times.submit_ms - gpu_setup_before;
            s_.pace.interp_ms_sum += picture.times.interp_ms - times_before.interp_ms;
            s_.pace.prepare_ms_sum += picture.times.prepare_ms - times_before.prepare_ms;
            s_.pace.gpu_ms_sum += picture.times.gpu_ms - times_before.gpu_ms;
            s_.pace.submit_ms_sum += picture.times.submit_ms - times_before.submit_ms;
            ++s_.pace.pictures;
            if (!frozen)
                s_.picture_ms += 0.1 * (std::min(200.0, t) - s_.picture_ms);
            s_.budget.value = std::max(s_.budget.value, 0.0);
            GovernorView view;
            view.antialiasing = set.antialiasing;
            view.aspect = shape.picture_aspect();
            view.smooth_motion = set.smooth_motion;
            view.display_hz = s_.display_hz;
            view.in_between = in_between;
            view.fast_forward = fast_;
            view.frozen = frozen;
            view.not_visible = hidden_or_covered;
            app_.governor.measure(now_ns(), t, cpu_ms, view);
            s_.redraw = false;
            if (set.show_fps && !frozen)
                ++s_.fps_count;
        }
        const uint64_t compose_start = now_ns();
        compose_picture(*app_.picture, true);
        if (app_.menu && app_.menu->ready()) {
            if (set.show_fps && now - s_.last_fps_ns >= 500000000ull) {
                char text[32];
                std::snprintf(text, sizeof text, "%.0f FPS", s_.fps_count * 1e9 / double(now - s_.last_fps_ns));
                app_.menu->set_fps(text);
                s_.fps_count = 0;
                s_.last_fps_ns = now;
            }
            // The pages read the online controller, which the match step
            // handed to the game thread may still be changing: it finishes
            // first (its result is taken at the next pass's start).
            if (s_.match_step.handed && menu_open())
                game_.wait_idle();
            app_.menu->render(set.show_fps && !frozen);
        }
        freecam_->after_picture();
        if (script_)
            script_->window_shots(app_.renderer, app_.frames_shown, [this](const std::string& name) {
                // KX3_WIDE_SELECT_SHOTS: on a select screen, one picture for
                // each way of making the sides instead.
                PictureState& p = *app_.picture;
                return p.wide_select_series && p.wide_select_series(p, name, [this, &p](const std::string& path) {
                    draw_picture(p, true, 1.0);
                    compose_picture(p, true);
                    if (!path.empty())
                        window_to_png(app_.renderer, path, nullptr);
                });
            }, app_.picture->wide_select_shown ? &app_.picture->wide_select_picture : nullptr);
        test_shots();
        record_picture(frozen);
        mark("presenting");
        const uint64_t before = now_ns();
        present_start_ns_ = before;
        SDL_RenderPresent(app_.renderer);
        bound_present_backlog(app_.picture->backlog, app_.renderer);
        app_.picture->texture_uploads.presented();
        mark("presented");
        present_rate_.sleep_after_present();
        present_rate_.note_present(before, s_.vsync_on && !app_.hidden, s_.display_hz);
        s_.screen_hz = shown_rate();
        const uint64_t after = now_ns();
        s_.pace.compose_ms_sum += double(before - compose_start) / 1e6;
        s_.pace.present_ms_sum += double(after - before) / 1e6;
        app_.governor.note_present(after,
                                   app_.quit_after < 0 && s_.each_refresh && drew && in_between && !frozen &&
                                       !hidden_or_covered,
                                   before - pass_start_ns_, s_.screen_hz);
        if (!s_.first_done) {
            if (!app_.hidden) {
                SDL_ShowWindow(app_.window);
                SDL_RaiseWindow(app_.window);
                // The fullscreen the window was made with is taken or
                // refused only once it is shown.
                if (app_.settings.fullscreen && !app_.shape->borderless.on) {
                    SDL_SyncWindow(app_.window);
                    app_.shape->settle_fullscreen(true);
                }
            }
            logf("first picture %.2f s after the start\n", double(after - app_.start_ns) / 1e9);
        }
        // Keyboard focus: raised now and then for the first 300 passes until it comes.
        if (s_.keyboard_check > 0 && !app_.hidden) {
            --s_.keyboard_check;
            const bool ours = SDL_GetWindowFlags(app_.window) & SDL_WINDOW_INPUT_FOCUS;
            if (!ours && s_.keyboard_check % 30 == 0)
                SDL_RaiseWindow(app_.window);
            if (ours || s_.keyboard_check == 0) {
                logf("keyboard: %s\n", ours ? "ours" : "not ours (click the window)");
                s_.keyboard_check = 0;
            }
        }
        if (app_.hidden)
            SDL_Delay(1);
        else if (hidden_or_covered)
            SDL_Delay(2);
        if (!app_.hidden && s_.last_pass_end_ns && after - s_.last_pass_end_ns < 2000000ull)
            SDL_DelayNS(2000000ull - (after - s_.last_pass_end_ns));
        s_.last_pass_end_ns = now_ns();
    }

    void periodic()
    {
        const uint64_t now = now_ns();
        const settings::Settings& set = app_.settings;
        const WindowShape& shape = *app_.shape;
        WindowTitle::Facts facts;
        facts.title = game_.board.profile ? game_.board.profile->title : "Ostrand 3";
        facts.scale = shape.render_scale;
        facts.shape = set.picture_shape;
        facts.aspect = shape.picture_aspect();
        facts.timings = set.frame_timings;
        bool log_title = false;
        const std::string title = title_.step(now, facts, log_title);
        if (!title.empty()) {
            SDL_SetWindowTitle(app_.window, title.c_str());
            if (log_title)
                log_line(title + "\n");
        }
        ++s_.pace.passes;
        s_.pace.pass_ms_sum += double(now - pass_start_ns_) / 1e6;
        // A running clock's pass longer than a refresh and a half, by what it did.
        if (!app_.clock.frozen && double(now - pass_start_ns_) > 1.5e9 / std::max(s_.screen_hz, 60.0)) {
            ++s_.pace.over[std::clamp(s_.pass_kind, 0, 3)];
            s_.pace.over_work_ms_sum += double(present_start_ns_ - pass_start_ns_) / 1e6;
        }
        if (now - s_.pace_start_ns >= s_.pace_interval_ns) {
            PaceFigures& f = s_.pace;
            const PictureState& picture = *app_.picture;
            f.between = picture.between_pictures - s_.pace_between_at_start;
            f.at_cut = picture.cut_pictures - s_.pace_cut_at_start;
            const GameClock::Lost& lost = app_.clock.lost;
            f.lost_hand_over = lost.hand_over - s_.pace_lost_at_start.hand_over;
            f.lost_cap = lost.cap - s_.pace_lost_at_start.cap;
            f.lost_backlog = lost.backlog - s_.pace_lost_at_start.backlog;
            f.lost_full = lost.full - s_.pace_lost_at_start.full;
            // The game's own sums are written by whichever thread runs a frame.
            game_.wait_idle();
            f.game_frames = game_.frames_done - s_.pace_game_frames_at_start;
            f.game_board_ms = game_.times.board;
            f.game_sound_ms = game_.times.sound_wait;
            f.game_scene_ms = game_.times.scene;
            f.game_layers_ms = game_.times.layers;
            f.game_sky_ms = game_.times.sky;
            game_.times = {};
            s_.pace_game_frames_at_start = game_.frames_done;
            f.elapsed_s = double(now - s_.pace_start_ns) / 1e9;
            f.still_s = app_.clock.still_s - s_.pace_still_at_start;
            const PictureSize size = picture_size_for(shape.render_scale, shape.picture_aspect());
            f.scale = shape.render_scale;
            f.width = size.width;
            f.height = size.height;
            f.antialiasing = shape.antialiasing_level();
            f.gpu_3d = app_.choice->state.on;
            f.smooth_held = app_.governor.smooth_held;
            f.queued = app_.audio ? SDL_GetAudioStreamQueued(app_.audio) : -1;
            f.placement = sysinfo::placement();
            // Taken every line, so a match's line counts only its own.
            f.match_dry = game_.sound_underruns.exchange(0);
            f.match_sound = match_sound_;
            log_line(pace_line(f));
            f = PaceFigures{};
            s_.pace_start_ns = now;
            s_.pace_still_at_start = app_.clock.still_s;
            s_.pace_between_at_start = picture.between_pictures;
            s_.pace_cut_at_start = picture.cut_pictures;
            s_.pace_lost_at_start = lost;
        }
        if (app_.updates && now - s_.update_look_ns >= 1000000000ull) {
            s_.update_look_ns = now;
            const std::string line = update_check::take_answer(*app_.updates, app_.settings, app_.settings_dirty);
            if (!line.empty())
                log_line(line);
            update_note_look(app_, now);
        }
        if (now - s_.nvram_at_ns >= 60000000000ull) {
            s_.nvram_at_ns = now;
            game_.save_nvram(false);
        }
        if (now - s_.settings_at_ns >= 3000000000ull) {
            s_.settings_at_ns = now;
            if (app_.settings_dirty && !menu_open() && app_.quit_after < 0)
                save_settings(app_);
        }
    }

    App& app_;
    Game& game_;
    LoopState s_;
    MenuLocals menu_locals_;
    std::unique_ptr<MenuState> menu_state_;
    std::unique_ptr<MenuPages> pages_;
    FrameInputs inputs_;
    // The boss-stage cheat's countdown and the deadline of its not-now
    // notice (SDL ticks, ms), which the online pass's banner shows.
    std::atomic<int> zelvra_countdown_{0};
    std::atomic<int64_t> zelvra_not_now_until_{0};
    // Where the boss-stage cheat's events go: the log and, for a stage
    // without the boss's version and Brennik's cave, a toast.
    const ZelvraReport zelvra_report_{log_line,
                                      [this](int event) {
                                          if (app_.menu)
                                              app_.menu->toast(event == ZELVRA_CAVE ? tr::ZELVRA_STAGE_BN_CAVE
                                                                                    : tr::ZELVRA_STAGE_NONE,
                                                               6.0);
                                      },
                                      &zelvra_not_now_until_, [] { return int64_t(SDL_GetTicks()); },
                                      &zelvra_countdown_};
    std::unique_ptr<freecam::Run> freecam_;
    TestDrivers tests_;
    std::unique_ptr<video::Raster> shot_raster_;  // the last frame's picture at 1x, made when needed
    WindowEvents window_events_;
    WindowTitle title_;
    PresentRate present_rate_{"KX3_TEST_SCREEN_HZ", log_line};
    PictureKey picture_key_{};
    IdleSelect idle_select_;
    bool test_load_read_ = false;
    double test_load_ms_ = 0, test_load_s_ = 0;
    bool match_sound_ = false;  // the sound thread plays an online match's sound
    int request_ = REQUEST_NONE;
    bool order_bit_ = false;
    bool fast_ = false;
    bool record_paces_ = false;
    std::unique_ptr<ScriptRun> script_;
    uint64_t pass_start_ns_ = 0;
    uint64_t present_start_ns_ = 0;
    uint64_t match_step_start_ns_ = 0;
    DrawnWith drawn_with_;  // what the last picture was drawn with
    std::unique_ptr<OnlinePassContext> online_ctx_;
    std::unique_ptr<OnlineSwitches> online_switches_;
    online_menu::PageUpkeep page_upkeep_;
    // The Rooms 2 test player (KX3_ROOM2_FIGHT and its companions).
    Room2Player room2_player_{[](const char* name) { return std::getenv(name); }};
};

}  // namespace

void run_main_loop(App& app)
{
    Loop(app).run();
}

}  // namespace host
