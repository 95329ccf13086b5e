/*
 * Takes the game from playing alone into an online match and back, and keeps the menu's cards in
 * step with the controller. online_pass polls the controller, drains its notices, some of which
 * start a match, hands the HUD its names again when the mask changes, ends a match that is over,
 * then sets the banner, notice card and network line. The helpers share OnlinePassContext, which
 * refers to the loop's own state, and OnlinePassState, which carries timers and last shown values
 * between passes. match_frame stands apart: it polls and steps the controller for one match frame.
 */
#include "host/online_pass.h"

#include <algorithm>
#include <cstring>

#include "board/halden.h"
#include "host/app.h"
#include "host/cmdline.h"
#include "host/game.h"
#include "online/online.h"
#include "settings/online_text.h"
#include "settings/settings.h"
#include "ui/tr/tr.h"
#include "video/hud.h"

namespace host {

namespace {

// The countries whose flags the HUD and the versus card know.
constexpr const char flag_list[] =
    "ad ae af ag ai al am ao aq ar as at au aw ax az ba bb bd be bf bg bh bi bj bl bm bn bo bq br bs bt bv bw by bz ca "
    "cc cd cf cg ch ci ck cl cm cn co cp cr cu cv cw cx cy cz de dg dj dk dm do dz ec ee eg eh er es et eu fi fj fk fm "
    "fo fr ga gb gd ge gf gg gh gi gl gm gn gp gq gr gs gt gu gw gy hk hm hn hr ht hu ic id ie il im in io iq ir is it "
    "je jm jo jp ke kg kh ki km kn kp kr kw ky kz la lb lc li lk lr ls lt lu lv ly ma mc md me mf mg mh mk ml mm mn mo "
    "mp mq mr ms mt mu mv mw mx my mz na nc ne nf ng ni nl no np nr nu nz om pa pc pe pf pg ph pk pl pm pn pr ps pt pw "
    "py qa re ro rs ru rw sa sb sc sd se sg sh si sj sk sl sm sn so sr ss st sv sx sy sz tc td tf tg th tj tk tl tm tn "
    "to tr tt tv tw tz ua ug um un us uy uz va vc ve vg vi vn vu wf ws xk xx ye yt za zm zw";

bool versus_showing(const game_menu* menu)
{
    return menu && menu->vs_until > SDL_GetTicks();
}

// Moves the card's deadline to the present. versus_showing asks for a deadline strictly later than
// now, so it turns false at once; a deadline of 0 is left alone.
void end_versus(game_menu* menu)
{
    if (menu && menu->vs_until)
        menu->vs_until = SDL_GetTicks();
}

bool plays_or_watches(const Online& on)
{
    return on.mode == 3 || on.mode == 4;
}

// The stretch between waiting for someone and the match itself: the mode is still 1 or 2, but the
// session has begun. match_end keeps the match's memory during it, and notice_card shows the
// starting notice.
bool begun_connecting(const Online& on)
{
    return (on.mode == 1 || on.mode == 2) && on.session && on.session->begun;
}

// Both pointers are passed even when a side has no known flag; that side's HudFlag then keeps its
// default values. They point at locals, so they hold only during the call.
void show_hud(OnlinePassContext& ctx, OnlinePassState& st, const std::string names[2])
{
    video::HudFlag flags[2];
    const video::HudFlag* shown[2] = {&flags[0], &flags[1]};
    for (int side = 0; side < 2; ++side)
        if (has_flag(st.hud_countries[side]))
            flags[side] = {12, 9, {}};
    ctx.game.set_hud_names(names, shown, st.hud_mask, false);
}

void play_match_chime(OnlinePassContext& ctx)
{
    if (!ctx.settings.online.chime)
        return;
    std::vector<int16_t> samples;
    if (ctx.game.chime.valid())
        samples = ctx.game.chime.get();
    // A hidden run or one without a sound stream gets volume 0, and play_chime is called all the
    // same. Otherwise the setting is a percentage: 80 gives 0.8.
    const float volume =
        ctx.game_stream && !ctx.hidden_run ? float(ctx.settings.volume) / 100.0f : 0.0f;
    play_chime(ctx.chime_stream, ctx.window, samples, 44100, volume);
}

// Runs from the notice loop, with kind 0 for a played match and 4 for a watched one. The kind
// changes only the versus card; the sound hook, names, frame count and clock are set alike.
// Without a menu it stops before the card.
void match_start(OnlinePassContext& ctx, OnlinePassState& st, int kind)
{
    Online& on = ctx.online;
    ctx.match_running = true;
    // Emptied before the hook is installed, so that commands left from an earlier match don't
    // sound in this one.
    ctx.pending_sound.bytes.clear();
    PendingCommands* pending = &ctx.pending_sound;
    kx3net::Adapter* adapter = &on.game;
    // The hook holds plain pointers to the loop's queue and the controller's adapter, so both must
    // outlive it. match_end removes it once the game is idle.
    ctx.game.sound_commands = [pending, adapter](std::vector<uint8_t>& v) {
        pending->merge_into(v, [adapter](std::vector<uint8_t>& out) { adapter->take_midi(out); });
    };
    ctx.frames_run = ctx.versus_boot_frames;
    std::string names[2];
    for (int side = 0; side < 2; ++side) {
        names[side] = on.player_name(side);
        st.hud_countries[side] = on.player_country(side);
    }
    // Starts with no bits set; online_pass sets them as the players show up in the game.
    st.hud_mask = 0;
    show_hud(ctx, st, names);
    if (ctx.menu && ctx.menu->is_open) {
        ctx.menu->close();
        ctx.menu_closed = true;
    }
    ctx.restart_clock = true;
    if (!ctx.menu)
        return;
    // Rounded to the nearest millisecond: 41.6 becomes 42. Without a session, or below half a
    // millisecond, it is 0, and the card then names the kind of connection without a time.
    const int ping = on.session ? int(on.session->stats.ping_ms + 0.5) : 0;
    const bool relay = on.room_link && on.room_link->via_relay();
    game_menu::versus v;
    v.left_name = names[0];
    v.right_name = names[1];
    v.left_country = st.hud_countries[0];
    v.right_country = st.hud_countries[1];
    v.right_label = tr::VS_PLAYER_2;
    if (kind == 4) {
        v.left_label = tr::VS_PLAYER_1;
        v.line = tr::WATCHING_BEHIND;
        v.sub = tr::WATCHING_HOW_TO_STOP;
    } else {
        v.left_label = tr::VS_PLAYER_1_HOST;
        if (ping > 0)
            v.line = tr::fill(relay ? tr::VS_RELAY_MS : tr::VS_DIRECT_MS, {{"ms", std::to_string(ping)}});
        else
            v.line = relay ? tr::VS_RELAY : tr::VS_DIRECT;
        v.sub = on.relay_blocked ? std::string(tr::VS_MAC_LOCAL) : std::string(tr::VS_BOTH_PRESS_START);
        v.relay = relay;
    }
    ctx.menu->show_versus(v, 3.5);
}

// Back to playing alone once the controller neither plays nor watches.
void match_end(OnlinePassContext& ctx, OnlinePassState& st)
{
    Online& on = ctx.online;
    if (plays_or_watches(on) || on.room2)
        return;
    // Besides a running match, memory still held from one is a reason to go on, as after a
    // connection that was given up. While a session has begun connecting, that memory stays.
    if (!ctx.match_running && !(ctx.match_memory_held && !begun_connecting(on)))
        return;
    // The frame under way must finish first, since the sound hook and the board's memory are
    // changed below.
    ctx.game.wait_idle();
    ctx.frame_in_flight = false;
    if (ctx.match_running)
        logf("online: the match ended at frame %llu; back to playing alone\n", (unsigned long long)ctx.frames_run);
    ctx.match_running = false;
    ctx.game.sound_commands = nullptr;
    st.hud_countries[0].clear();
    st.hud_countries[1].clear();
    st.hud_mask = 3;
    ctx.game.set_hud_names(nullptr, nullptr, 3, false);
    if (ctx.menu) {
        ctx.menu->set_notice("", "", "");
        ctx.menu->set_banner("", "", "", false);
        end_versus(ctx.menu);
        ctx.menu->set_net("", 0);
    }
    // Start or coin bits still waiting for a match frame must not reach the game played alone.
    ctx.held_inputs = 0;
    hdn::Halden& board = ctx.game.board;
    board.rtc_time = -1;
    if (ctx.match_memory_held) {
        board.backup = ctx.kept_backup;
        // Copied only when the kept size matches the board's array exactly, so the copy can't run
        // past either one.
        if (ctx.kept_eeprom.size() == sizeof board.eeprom.words)
            std::memcpy(board.eeprom.words, ctx.kept_eeprom.data(), sizeof board.eeprom.words);
        ctx.match_memory_held = false;
    }
    if (ctx.menu)
        ctx.menu->set_title(tr::TITLE_PAUSED);
    // Comes after the memory is put back, so that the game restarts on the player's own.
    if (ctx.restart_game)
        ctx.restart_game();
}

int start_wait_now(OnlinePassContext& ctx, OnlinePassState& st, uint64_t now)
{
    Online& on = ctx.online;
    const bool playing = plays_or_watches(on);
    // dropped_shown latches. An interruption sets it once 6 seconds or fewer are left and the
    // versus card is gone, and it stays set until the interruption or the match ends. With more
    // time left, neither branch changes it.
    if (!playing || !on.session || !on.session->interrupted)
        st.dropped_shown = false;
    else if (on.session->quiet_left_s() <= 6 && !versus_showing(ctx.menu))
        st.dropped_shown = true;
    int wait = 0;
    if (playing && !(ctx.menu && ctx.menu->is_open) && !st.dropped_shown && !versus_showing(ctx.menu))
        wait = on.start_wait();
    // The wait for the other's rematch shows for 8 seconds. First seen at 20000, it still shows at
    // 28000 and is dropped from 28001 on. The start time is kept while the code stays 4, so the
    // banner doesn't return; another code, or the menu opening, resets it. As 0 means no start
    // time, a tick of 0 is stored as 1.
    if (wait == 4) {
        if (!st.other_rematch_since)
            st.other_rematch_since = now ? now : 1;
        else if (now - st.other_rematch_since > 8000)
            wait = 0;
    } else {
        st.other_rematch_since = 0;
    }
    if (wait != st.last_start_wait && playing)
        logf("online: to press Start: %s\n", start_wait_name(wait));
    st.last_start_wait = wait;
    return wait;
}

// Codes 1 and 3 ask this player and pass the button's name; 2 and 4 name the opponent and pass no
// button. Other codes clear the banner, which is how a wait that start_wait_now has set to 0
// disappears.
void banner(OnlinePassContext& ctx, int wait)
{
    if (!ctx.menu)
        return;
    const std::string opponent = ctx.online.opponent();
    switch (wait) {
    case 1:
        ctx.menu->set_banner(tr::BANNER_PRESS, "", "START", false);
        break;
    case 3:
        ctx.menu->set_banner(tr::BANNER_PRESS, tr::BANNER_FOR_REMATCH, "START", false);
        break;
    case 2:
        ctx.menu->set_banner(tr::fill(tr::BANNER_WAITING_FOR, {{"name", opponent}}), tr::BANNER_TO_PRESS_START, "",
                             false);
        break;
    case 4:
        ctx.menu->set_banner(tr::fill(tr::BANNER_WAITING_FOR, {{"name", opponent}}), tr::BANNER_TO_PRESS_REMATCH,
                             "", false);
        break;
    default:
        ctx.menu->set_banner("", "", "", false);
        break;
    }
}

// Set anew on each call while there is a menu, so the countdown follows the session and an
// outdated card is cleared. A dropped connection comes before the starting notice.
void notice_card(OnlinePassContext& ctx, const OnlinePassState& st)
{
    if (!ctx.menu)
        return;
    Online& on = ctx.online;
    if (st.dropped_shown) {
        const int left = on.session ? on.session->quiet_left_s() : 0;
        ctx.menu->set_notice(tr::fill(tr::BANNER_WAITING_FOR, {{"name", on.opponent()}}),
                             tr::fill(tr::NOTICE_DROPPED, {{"n", std::to_string(left)}}), tr::NOTICE_CARRIES_ON);
    } else if (begun_connecting(on)) {
        ctx.menu->set_notice(tr::NOTICE_STARTING, on.status(), "");
    } else {
        ctx.menu->set_notice("", "", "");
    }
}

// Shows cells during a match and a line of text while waiting for one. Connection setting 0 hides
// both, except that a watched match shows its cells regardless. Setting 2 asks for the other form
// of the cells, in a played match only.
void network_line(OnlinePassContext& ctx, OnlinePassState& st, uint64_t now)
{
    if (!ctx.menu)
        return;
    Online& on = ctx.online;
    const int setting = ctx.settings.online.connection;
    const bool watching = on.mode == 4;
    if (plays_or_watches(on) && (watching || setting != 0) && !versus_showing(ctx.menu)) {
        const bool interrupted = on.session && on.session->interrupted;
        // Cells are kept for up to 249 ms: read at 1000, they are next read at 1250. An
        // interruption that begins or ends has them read at once, and a failed read is tried again
        // on the next pass.
        if (st.cells_valid && now - st.cells_at <= 249 && interrupted == st.cells.interrupted)
            return;
        st.cells_valid = on.connection(st.cells, !watching && setting == 2);
        st.cells_at = now;
        if (st.cells_valid)
            ctx.menu->set_net(st.cells);
        else
            ctx.menu->set_net("", 0);
        return;
    }
    std::string text;
    if (setting != 0 && (on.mode == 1 || on.mode == 2) && !begun_connecting(on) && !versus_showing(ctx.menu)) {
        if (on.mode == 1 && !on.lobby) {
            const std::string where = on.host_addresses_text.empty()
                                          ? std::string(tr::LINE_NO_NETWORK)
                                          : tr::fill(tr::LINE_HOSTING_AT, {{"address", on.host_addresses_text}});
            text = where + "   " + on.status();
        } else if (on.mode == 1 && !on.quick) {
            const std::string code = on.room_code_text();
            text = (code.empty() ? std::string(tr::LINE_HOSTING_A_ROOM)
                                 : tr::fill(tr::LINE_HOSTING_ROOM, {{"code", code}})) +
                   "   " + on.status();
        } else {
            text = on.status();
        }
    }
    // Dropping the cells here makes the next match read fresh ones on its first turn. The text is
    // empty when nothing applies, which clears the line.
    st.cells_valid = false;
    ctx.menu->set_net(text, 0);
}

}  // namespace

const char* start_wait_name(int code)
{
    switch (code) {
    case 1:
        return "this player (the match's start)";
    case 2:
        return "the other (the match's start)";
    case 3:
        return "this player (a rematch)";
    case 4:
        return "the other (a rematch)";
    default:
        return "no one";
    }
}

bool has_flag(const std::string& code)
{
    if (code.size() != 2)
        return false;
    // Setting bit 0x20 turns an ASCII capital into its small letter: "DE" is looked up as "de".
    const char lower[3] = {char(code[0] | 0x20), char(code[1] | 0x20), 0};
    // Entries are two letters and a space, so the step is 3. The last has no space after it, and a
    // step of 2 lands on the closing zero instead of beyond it.
    for (const char* p = flag_list; *p; p += p[2] ? 3 : 2)
        if (p[0] == lower[0] && p[1] == lower[1])
            return true;
    return false;
}

void online_pass(OnlinePassContext& ctx, OnlinePassState& st)
{
    Online& on = ctx.online;
    on.poll(double(SDL_GetTicksNS()) / 1e6);
    const uint64_t now = SDL_GetTicks();

    Online::Notice n;
    // Drained before match_end and the cards, so a match that starts in this pass already counts
    // for them. Each notice is logged after it has been acted on.
    while (on.next_notice(n)) {
        switch (n.kind) {
        case 0:
            play_match_chime(ctx);
            match_start(ctx, st, 0);
            break;
        case 4:
            match_start(ctx, st, 4);
            break;
        case 6:
        case 7:
            if (ctx.menu)
                ctx.menu->toast(n.text.str(), 8);
            break;
        default:
            break;
        }
        logf("online: %s\n", Online::log_masked(n.text.en()).c_str());
    }

    // The HUD paints the names of the players in the game only.
    int mask = 3;
    // Bit 0 is the left side, bit 1 the right. A played match joins two sources: seen[2] of 1 and
    // players of 2 give 3, both names. A watched match keeps 0.
    if (ctx.match_running) {
        mask = 0;
        if (on.mode == 3 && on.session)
            mask = (on.score.seen[2] | on.score.players) & 3;
    }
    if (mask != st.hud_mask && ctx.match_running) {
        st.hud_mask = mask;
        std::string names[2] = {on.player_name(0), on.player_name(1)};
        show_hud(ctx, st, names);
    }

    match_end(ctx, st);
    const int wait = start_wait_now(ctx, st, now);
    // Outside online play the cards are cleared once and then left alone.
    const bool active = on.mode != 0 || ctx.match_running;
    if (!active && !st.cards_shown)
        return;
    st.cards_shown = active;
    banner(ctx, wait);
    notice_card(ctx, st);
    network_line(ctx, st, now);
}

void install_online_hooks(Online& online, const LoopHooks& hooks)
{
    // Assigned field by field: a hook missing from this list would leave the adapter with what it
    // held before.
    kx3net::Adapter& a = online.game;
    a.wait_idle = hooks.wait_idle;
    a.recompile = hooks.recompile;
    a.busy_frame = hooks.busy_frame;
    a.run_frame = hooks.run_frame;
    a.reset_av = hooks.reset_av;
    a.sound_out = hooks.sound_out;
    a.sound_push = hooks.sound_push;
    a.sound_count = hooks.sound_count;
    a.skip_dsp = hooks.skip_dsp;
}

void start_from_options(Online& online, const Options& o, const settings::Settings& s, OnlinePassState& st)
{
    if (!o.host && o.join_address.empty())
        return;
    online.set_online_identity(st.identity_done, s);
    // A copy, so the port and address from the command line stay out of the settings. When both
    // options are given, hosting wins.
    OnlineSettings os = s.online;
    if (o.port > 0)
        os.port = o.port;
    tr::line error;
    bool ok;
    if (o.host) {
        ok = online.host(os, error);
    } else {
        os.address = settings::clean_address(o.join_address);
        ok = online.join(os, error);
    }
    if (!ok)
        logf("online: couldn't %s: %s\n", o.host ? "host" : "join", Online::log_masked(error.en()).c_str());
}

bool online_match_frames(const Online& online)
{
    return plays_or_watches(online);
}

bool match_frame(Online& online, uint16_t word, uint16_t& held_inputs)
{
    word |= held_inputs;
    online.poll(double(SDL_GetTicksNS()) / 1e6);
    const bool ran = online.step(word);
    // Keeps Start and coin presses until a step advances. With word 0x0105 and held 0x0200, the
    // step gets 0x0305; if it doesn't run, 0x0300 is held for the next try and the other bits are
    // read afresh.
    held_inputs = ran ? 0 : uint16_t(word & 0x300);
    return ran;
}

}  // namespace host
