/*
 * Brings the game, the HUD and the menu's cards in step with the online controller. Each
 * `online_pass` polls the controller, works through its notices and then compares its state with
 * what the last pass left in `OnlinePassState`. Notices of kind 0 and 4 start a match through
 * `match_start`; no notice ends one, so `match_end` finds the end by comparing the controller's
 * mode with `match_running`. Starts are handled before ends, which is why a played match that
 * turns into a replay is closed inside `match_start`. The functions at the end give the controller
 * its hooks and the match its input words.
 */
#include "host/online/online_pass.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "board/halden.h"
#include "host/app/app.h"
#include "host/game/game.h"
#include "host/online/online_cards.h"
#include "network/adapter/input_pack.h"
#include "online/online.h"
#include "online/screens/online_menu.h"
#include "online/watch/spectator.h"
#include "settings/online_text.h"
#include "settings/settings.h"
#include "ui/tr/tr.h"
#include "video/hud/hud.h"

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

// FNV-1a over the backup memory and then the EEPROM: a match's start and end
// log it, so a run shows the player's own memory came back unchanged.
uint64_t memory_hash(const std::vector<uint8_t>& backup, const uint8_t* eeprom, size_t eeprom_size)
{
    uint64_t h = 0xcbf29ce484222325ull;
    auto add = [&h](const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i)
            h = (h ^ p[i]) * 0x100000001b3ull;
    };
    add(backup.data(), backup.size());
    add(eeprom, eeprom_size);
    return h;
}

// Hashes the live board the same way as the kept copy, so that the numbers in the log can be
// compared.
uint64_t board_memory_hash(const hdn::Halden& board)
{
    return memory_hash(board.backup, reinterpret_cast<const uint8_t*>(board.eeprom.words), sizeof board.eeprom.words);
}

// A test picture of what the match shows, asked for once a run.
void ask_shot(OnlinePassState& st, const std::string& name, uint64_t delay_ms)
{
    if (st.shots_wanted != 1)
        return;
    if (std::find(st.shots_asked.begin(), st.shots_asked.end(), name) != st.shots_asked.end())
        return;
    st.shots_asked.push_back(name);
    st.shots.push_back({name, SDL_GetTicks() + delay_ms});
}

// `vs_until` is a tick in milliseconds; 0 or a tick gone by means that no card shows.
bool versus_showing(const game_menu* menu)
{
    return menu && menu->vs_until > SDL_GetTicks();
}

// Ends a card by moving its end to the present tick; a 0, where no end is set, stays 0.
void end_versus(game_menu* menu)
{
    if (menu && menu->vs_until)
        menu->vs_until = SDL_GetTicks();
}

// The pass opening the Online page by itself in a Rooms 2 room: the room's
// page then starts on WATCH, else LEAVE ROOM, not on the row a player would
// want after choosing the page.
void open_room_page(Online& on, const std::function<void()>& open)
{
    // The flag is up only during the call, so a page the player opens later does not start on that
    // row.
    on.page_memory().room2_start_on_leave = true;
    open();
    on.page_memory().room2_start_on_leave = false;
}

bool plays_or_watches(const Online& on)
{
    return on.activity().mode == 3 || on.activity().mode == 4;
}

// True from the session's beginning until the mode turns to a played match. `match_end` relies on
// it to leave the match's memory on the board during that stretch.
bool begun_connecting(const Online& on)
{
    return (on.activity().mode == 1 || on.activity().mode == 2) && on.match().session && on.match().session->begun();
}

void show_hud(OnlinePassContext& ctx, OnlinePassState& st, const std::string names[2])
{
    // These flags live only as long as this call, so `set_hud_names` must take what it needs
    // before it returns. A side without a known flag passes a default one.
    video::HudFlag flags[2];
    const video::HudFlag* shown[2] = {&flags[0], &flags[1]};
    for (int side = 0; side < 2; ++side)
        if (has_flag(st.hud_countries[side]))
            flags[side] = {12, 9, {}};
    ctx.game.set_hud_names(names, shown, st.hud_mask, st.room2_match);
}

void play_match_chime(OnlinePassContext& ctx)
{
    if (!ctx.settings.online.chime)
        return;
    std::vector<int16_t> samples;
    if (ctx.game.chime.valid())
        samples = ctx.game.chime.get();
    // In a hidden run or without a game stream the chime is still handed on, at volume 0;
    // otherwise a setting of 50 gives 0.5.
    const float volume =
        ctx.game_stream && !ctx.hidden_run ? float(ctx.settings.volume) / 100.0f : 0.0f;
    play_chime(ctx.chime_stream, ctx.window, samples, 44100, volume);
}

void room_match_over(OnlinePassContext& ctx, OnlinePassState& st);
bool played_match_now_watched(const OnlinePassContext& ctx, const OnlinePassState& st);

// Turns a start notice into a running match: it sets the sound hook, the HUD names and the versus
// card, which `room_match_over` or `match_end` take back later. Kind 4 is a watched match, any
// other kind a played one.
void match_start(OnlinePassContext& ctx, OnlinePassState& st, int kind)
{
    Online& on = ctx.online;
    // The replay of the table starts in the very pass the played match gave
    // way to it: that match ends first.
    if (kind == 4 && played_match_now_watched(ctx, st))
        room_match_over(ctx, st);
    // Tested before `match_running` is set below, so a second start during a running match does
    // not log the hashes again.
    if (ctx.match_memory_held && !ctx.match_running)
        logf("online: the player's own memory set aside for the match (%016llx); the match's (%016llx)\n",
             (unsigned long long)memory_hash(ctx.kept_backup, ctx.kept_eeprom.data(), ctx.kept_eeprom.size()),
             (unsigned long long)board_memory_hash(ctx.game.board));
    ctx.match_running = true;
    st.match_mode = kind == 4 ? 4 : 3;
    // Bytes still queued from before the match would otherwise be merged into its first sound
    // commands.
    ctx.pending_sound.bytes.clear();
    PendingCommands* pending = &ctx.pending_sound;
    kx3net::Adapter* adapter = &on.match().game;
    // The hook copies the two pointers and runs long after this call, so what they point at must
    // outlive it. `clear_hud` takes the hook off again at the match's end.
    ctx.game.sound_commands = [pending, adapter](std::vector<uint8_t>& v) {
        pending->merge_into(v, [adapter](std::vector<uint8_t>& out) { adapter->take_midi(out); });
    };
    ctx.frames_run = ctx.versus_boot_frames;
    std::string names[2];
    for (int side = 0; side < 2; ++side) {
        names[side] = on.player_name(side);
        st.hud_countries[side] = on.player_country(side);
    }
    st.hud_mask = 0;
    st.room2_match = bool(on.rooms2().room2);
    show_hud(ctx, st, names);
    if (ctx.menu && ctx.menu->is_open) {
        ctx.menu->close();
        ctx.menu_closed = true;
    }
    ctx.restart_clock = true;
    if (ctx.sync_sound_pause)
        ctx.sync_sound_pause();
    if (!ctx.menu)
        return;
    // Adding 0.5 rounds to the nearest whole number: 12.6 ms gives 13, while 0.4 ms gives 0, and
    // the line then names the route without a figure.
    const int ping = on.match().session ? int(on.match().session->stats().ping_ms + 0.5) : 0;
    const bool relay = on.match().room_link && on.match().room_link->via_relay();
    game_menu::versus v;
    v.left_name = names[0];
    v.right_name = names[1];
    v.left_country = st.hud_countries[0];
    v.right_country = st.hud_countries[1];
    v.right_label = tr::VS_PLAYER_2;
    if (kind == 4) {
        if (on.rooms2().room2)
            on.room2_next_on();
        v.left_label = tr::VS_PLAYER_1;
        v.line = tr::WATCHING_BEHIND;
        v.sub = tr::WATCHING_HOW_TO_STOP;
    } else {
        v.left_label = tr::VS_PLAYER_1_HOST;
        if (ping > 0)
            v.line = tr::fill(relay ? tr::VS_RELAY_MS : tr::VS_DIRECT_MS, {{"ms", std::to_string(ping)}});
        else
            v.line = relay ? tr::VS_RELAY : tr::VS_DIRECT;
        // The text for a blocked relay comes first, even in a room; otherwise a room shows no text
        // here, and a match outside a room tells both players to press Start.
        v.sub = on.match().relay_blocked ? std::string(tr::VS_MAC_LOCAL)
                : on.rooms2().room2       ? std::string()
                                 : std::string(tr::VS_BOTH_PRESS_START);
        v.relay = relay;
    }
    ctx.menu->show_versus(v, 3.5);
    ask_shot(st, "versus", 1000);
}

void clear_hud(OnlinePassContext& ctx, OnlinePassState& st)
{
    ctx.game.sound_commands = nullptr;
    st.hud_countries[0].clear();
    st.hud_countries[1].clear();
    // 3, with both player bits set, is also what `online_pass` computes while no match runs.
    st.hud_mask = 3;
    st.room2_match = false;
    ctx.game.set_hud_names(nullptr, nullptr, 3, false);
    st.streaks[0].clear();
    st.streaks[1].clear();
    ctx.game.set_hud_streaks("", "");
}

// A Rooms 2 room's match over for this player, who stays in the room: the
// board keeps the match's memory and the menu is left as it is.
void room_match_over(OnlinePassContext& ctx, OnlinePassState& st)
{
    // The game must stand still before the sound hook and the HUD names are taken away, or a frame
    // still running could use them while they change.
    ctx.game.wait_idle();
    ctx.frame_in_flight = false;
    logf("online: Rooms 2: the room's match over for this player at frame %llu; still in the room\n",
         (unsigned long long)ctx.frames_run);
    ctx.match_running = false;
    st.match_mode = 0;
    clear_hud(ctx, st);
    if (ctx.menu) {
        ctx.menu->set_notice("", "", "");
        end_versus(ctx.menu);
        ctx.menu->set_net("", 0);
    }
    ctx.held_inputs = 0;
}

// A room's player who lost while the next challenger sat down is unseated
// and starts watching the table within one poll of the controller: the
// played match is over though the controller never stood idle in between.
bool played_match_now_watched(const OnlinePassContext& ctx, const OnlinePassState& st)
{
    // `match_mode` is still 3 from the played match while the controller already watches.
    // `match_start` sets it to 4 for the replay, and from then on this is false.
    return ctx.online.rooms2().room2 && ctx.match_running && st.match_mode == 3 &&
           ctx.online.activity().mode == 4;
}

// A match's end: in a Rooms 2 room the player stays in the room with the
// match's memory; otherwise back to playing alone on their own memory.
void match_end(OnlinePassContext& ctx, OnlinePassState& st)
{
    Online& on = ctx.online;
    // A controller that still plays or watches has ended nothing, except when a played match has
    // just turned into a watched one.
    if (plays_or_watches(on) && !played_match_now_watched(ctx, st))
        return;
    if (on.rooms2().room2) {
        if (ctx.match_running)
            room_match_over(ctx, st);
        return;
    }
    // Besides a running match this also ends a set-up that came to nothing: the player's memory is
    // set aside, but no begun session is connecting any more.
    if (!ctx.match_running && !(ctx.match_memory_held && !begun_connecting(on)))
        return;
    ctx.game.wait_idle();
    ctx.frame_in_flight = false;
    // Read here because giving the memory back below clears the flag; it decides whether the
    // Online page opens at the end.
    bool reopen = ctx.match_memory_held;
    if (ctx.match_running) {
        logf("online: the match ended at frame %llu; back to playing alone\n", (unsigned long long)ctx.frames_run);
        reopen = true;
    }
    ctx.match_running = false;
    st.match_mode = 0;
    clear_hud(ctx, st);
    if (ctx.menu) {
        ctx.menu->set_notice("", "", "");
        ctx.menu->set_banner("", "", "", false);
        end_versus(ctx.menu);
        ctx.menu->set_net("", 0);
    }
    ctx.held_inputs = 0;
    hdn::Halden& board = ctx.game.board;
    board.rtc_time = -1;
    if (ctx.match_memory_held) {
        board.backup = ctx.kept_backup;
        // The EEPROM goes back only when the kept copy has exactly the board's size, which keeps
        // the copying inside both buffers.
        if (ctx.kept_eeprom.size() == sizeof board.eeprom.words)
            std::memcpy(board.eeprom.words, ctx.kept_eeprom.data(), sizeof board.eeprom.words);
        ctx.match_memory_held = false;
        logf("online: the player's own memory back on the board (%016llx)\n",
             (unsigned long long)board_memory_hash(board));
    }
    if (ctx.menu)
        ctx.menu->set_title(tr::TITLE_PAUSED);
    // The restart comes after the memory is back, so that the game starts on the player's own
    // backup and EEPROM.
    if (ctx.restart_game)
        ctx.restart_game();
    if (reopen && ctx.menu && ctx.menu->ready() && ctx.open_online_page) {
        ctx.open_online_page();
        ask_shot(st, "after", 1000);
    }
    if (ctx.sync_sound_pause)
        ctx.sync_sound_pause();
}

// Gives the controller's start wait, or 0 while the menu is open, the versus card shows or the
// dropped notice is up. It also settles `dropped_shown`, which the cards read later in the same
// pass.
int start_wait_now(OnlinePassContext& ctx, OnlinePassState& st, uint64_t now)
{
    Online& on = ctx.online;
    const bool playing = plays_or_watches(on);
    // The dropped notice comes up at 6 s or less of quiet time left. After that it stays until the
    // interruption or the match is over, even if the time left rises above 6 s again.
    if (!playing || !on.match().session || !on.match().session->interrupted())
        st.dropped_shown = false;
    else if (on.match().session->quiet_left_s() <= 6 && !versus_showing(ctx.menu))
        st.dropped_shown = true;
    int wait = 0;
    if (playing && !(ctx.menu && ctx.menu->is_open) && !st.dropped_shown && !versus_showing(ctx.menu))
        wait = on.start_wait();
    if (wait == 4) {
        // 0 means that the timer is not running, so a start at tick 0 is stored as 1. After more
        // than 8000 ms the wait reads 0, and as the timer is kept, it stays 0 for as long as 4
        // keeps coming in.
        if (!st.other_rematch_since)
            st.other_rematch_since = now ? now : 1;
        else if (now - st.other_rematch_since > 8000)
            wait = 0;
    } else {
        st.other_rematch_since = 0;
    }
    // Only a change is logged; otherwise each pass of a match would write a line.
    if (wait != st.last_start_wait && playing)
        logf("online: to press Start: %s\n", start_wait_name(wait));
    st.last_start_wait = wait;
    return wait;
}

bool has_page(const OnlinePassContext& ctx)
{
    // Both the pointer and the function behind it can be empty, so both are tested before the page
    // is built.
    return ctx.online_page && *ctx.online_page;
}

bool top_is_online(const game_menu& menu)
{
    if (!menu.is_open)
        return false;
    // The top page is recognised by comparing its title with the translated one. An open menu
    // without pages gives an empty title instead of reading past the list.
    const std::string top = menu.pages.empty() ? std::string() : menu.pages.back().title;
    return top == std::string(tr::P_ONLINE);
}

void banner(OnlinePassContext& ctx, OnlinePassState& st, int wait, uint64_t now)
{
    if (!ctx.menu)
        return;
    BannerText b = choose_banner(ctx.online, banner_facts(ctx, wait, now));
    if (b.ready) {
        if (!st.ready_since)
            st.ready_since = now ? now : 1;
        // The environment is read at the first ready banner only; the static keeps that answer for
        // the rest of the run.
        static const bool shot_wanted = std::getenv("KX3_ROOM2_SHOT") != nullptr;
        if (shot_wanted && !st.shot_done && now - st.ready_since >= 1001) {
            st.shot_done = true;
            st.room2_shot = true;
        }
    }
    // A room's banner stays off the menu.
    if (ctx.online.rooms2().room2 && ctx.menu->is_open)
        b = BannerText{};
    ctx.menu->set_banner(b.title, b.sub, b.key, b.high);
    // `b` may have been emptied just above, so a banner kept off the menu asks for no picture
    // either.
    if (wait > 0 && !b.title.empty() && !b.ready)
        ask_shot(st, "banner_" + std::to_string(wait), 700);
}

// Shows either the table card or a notice: a table card that is due clears the notice and returns
// before `choose_notice` is asked.
void notice_card(OnlinePassContext& ctx, OnlinePassState& st, uint64_t now)
{
    if (!ctx.menu)
        return;
    Online& on = ctx.online;
    if (table_card_due(on, st.dropped_shown)) {
        if (!st.table_card_since)
            st.table_card_since = now ? now : 1;
        if (ctx.menu->is_open) {
            end_versus(ctx.menu);
        } else {
            const bool watching = on.activity().mode == 4;
            std::string line;
            // A player connecting sees the bare card at first, and the status joins it only after
            // more than 2999 ms, so a quick connection does not flash it. A watcher gets the
            // status at once.
            if (watching)
                line = on.watch_status();
            else if (now - st.table_card_since > 2999)
                line = on.status();
            // The card is given a short time and renewed on each pass, so it runs out by itself
            // once the passes stop asking for it.
            ctx.menu->show_versus(room2_table_card(on, line), 1.0);
        }
        ctx.menu->set_notice("", "", "");
        return;
    }
    st.table_card_since = 0;
    const NoticeText n = choose_notice(on, st.dropped_shown);
    ctx.menu->set_notice(n.title, n.sub, n.small);
}

// A Rooms 2 room with no match: the room's idle card, and the room's page
// opened for a member left alone at the table.
void room2_idle(OnlinePassContext& ctx, OnlinePassState& st, uint64_t now)
{
    Online& on = ctx.online;
    game_menu* menu = ctx.menu;
    const bool open = menu && menu->is_open;
    if (on.rooms2().room2 && on.activity().mode == 0 && on.rooms2().room2->have_state) {
        const Online::Room2& r = *on.rooms2().room2;
        // The two seats differ only when exactly one is taken; both taken or both free does not
        // count as alone.
        const bool alone = r.pos == 0 && (r.has_a != r.has_b);
        // Counts from the start of the idle stretch, whether the member is alone or not; the else
        // branch below resets it.
        if (!st.alone_since)
            st.alone_since = now ? now : 1;
        const bool ready = menu && menu->ready();
        // The held match memory limits this to a member for whom a match was set up before, so a
        // freshly made room does not bring up the page by itself.
        if (alone && !st.alone_shown && ctx.match_memory_held && now - st.alone_since > 3000 && ready) {
            st.alone_shown = true;
            if (!open && ctx.open_online_page) {
                st.page_opened = true;
                // Marks the page as opened by the pass. Only such a page is closed again below
                // when the next match connects; one the player opened stays until `match_start`
                // closes the menu.
                st.page_by_pass = true;
                logf("online: Rooms 2: alone at the table: the room's page\n");
                open_room_page(ctx.online, ctx.open_online_page);
            }
        } else if (open && !st.menu_was_open && !st.page_opened && menu->pages.size() == 1 && !menu->capturing() &&
                   ready && has_page(ctx)) {
            // The player has just opened the menu on its root page, so the room's page is put on
            // top of it. Setting `page_opened` keeps it from coming back during this idle stretch
            // when they return to the root.
            st.page_opened = true;
            menu->select(ctx.online_row);
            open_room_page(ctx.online, [&] { menu->push((*ctx.online_page)()); });
        }
        // The menu is asked again instead of using `open`, because the branch above can have
        // opened it in this very call.
        if (menu && !menu->is_open)
            menu->show_versus(room2_idle_card(on), 1.0);
    } else {
        if (st.page_by_pass && open && menu->pages.size() <= 2 && top_is_online(*menu) && !menu->capturing() &&
            (plays_or_watches(on) || begun_connecting(on)))
            menu->close();
        st.alone_since = 0;
        st.page_opened = st.page_by_pass = st.alone_shown = false;
    }
    // Read after the changes above, so that a menu opened by the pass does not look newly opened
    // by the player next time.
    st.menu_was_open = menu && menu->is_open;
}

// The renderer's notice is held back while an activity runs and shown again
// once the controller is idle. Only its own toast is taken away: the
// activity's toasts (a room's messages) are what the player needs then.
void renderer_notice(OnlinePassContext& ctx, OnlinePassState& st)
{
    if (!ctx.menu || !ctx.renderer_notice_text || !ctx.renderer_notice)
        return;
    game_menu& menu = *ctx.menu;
    const CpuNote& note = *ctx.renderer_notice;
    const tr::line line = notice_line(note.cut, note.why, note.todo);
    if (ctx.online.activity().mode != 0) {
        // The toast is taken to be the renderer's only when it is still up and its text equals the
        // notice. A notice that had already run out is therefore not shown a second time.
        if (!ctx.renderer_notice_text->empty() && (menu.toast_until || menu.toast_left > 0) &&
            menu.toast_text == line.str()) {
            menu.toast("", 4);
            st.renderer_notice_held = true;
        }
    } else if (st.renderer_notice_held) {
        st.renderer_notice_held = false;
        menu.toast(line.str(), 12);
        logf("the notice: %s\n", line.en().c_str());
    }
}

void network_line(OnlinePassContext& ctx, OnlinePassState& st, uint64_t now)
{
    if (!ctx.menu)
        return;
    Online& on = ctx.online;
    const int setting = ctx.settings.online.connection;
    const bool watching = on.activity().mode == 4;
    // A watcher gets the connection cells at any setting; a player gets them only when the setting
    // is not 0.
    if (plays_or_watches(on) && (watching || setting != 0) && !versus_showing(ctx.menu)) {
        const bool interrupted = on.match().session && on.match().session->interrupted();
        // The cells are fetched anew once 250 ms have passed, but at once when the interruption
        // begins or ends, so that a drop is not shown late.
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
    if (setting != 0 && (on.activity().mode == 1 || on.activity().mode == 2) && !begun_connecting(on) && !versus_showing(ctx.menu)) {
        // Hosting without the lobby shows this side's addresses, a room hosted through the lobby
        // shows its code once there is one, and the other cases, quick matches among them, show
        // the status alone.
        if (on.activity().mode == 1 && !on.activity().lobby) {
            const std::string where = on.match().host_addresses_text.empty()
                                          ? std::string(tr::LINE_NO_NETWORK)
                                          : tr::fill(tr::LINE_HOSTING_AT, {{"address", on.match().host_addresses_text}});
            text = where + "   " + on.status();
        } else if (on.activity().mode == 1 && !on.activity().quick) {
            const std::string code = on.room_code_text();
            text = (code.empty() ? std::string(tr::LINE_HOSTING_A_ROOM)
                                 : tr::fill(tr::LINE_HOSTING_ROOM, {{"code", code}})) +
                   "   " + on.status();
        } else {
            text = on.status();
        }
    }
    // Dropping the cells here makes the next match fetch fresh ones in its first pass instead of
    // waiting out the 250 ms.
    st.cells_valid = false;
    ctx.menu->set_net(text, 0);
}

}  // namespace

BannerFacts banner_facts(const OnlinePassContext& ctx, int wait, uint64_t now)
{
    BannerFacts f;
    f.wait = wait;
    f.menu_open = ctx.menu && ctx.menu->is_open;
    // The countdown and the time limit are optional; without them the banner sees 0 seconds and no
    // notice due. The limit is compared as a signed value in the same ticks as `now`.
    f.zelvra_countdown = ctx.zelvra_countdown ? ctx.zelvra_countdown->load() : 0;
    f.zelvra_not_now = ctx.zelvra_not_now_until && int64_t(now) < ctx.zelvra_not_now_until->load();
    // This side plays with player 1's controls.
    const settings::PlayerBindings& mine = ctx.settings.players[0];
    f.start_key = start_button_name(mine.key[settings::START], mine.pad[settings::START],
                                    ctx.start_pad ? ctx.start_pad() : nullptr);
    return f;
}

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
    // Setting bit 0x20 turns a capital into a small letter, 'D' (0x44) into 'd' (0x64), so "DE"
    // finds "de" in the list.
    const char lower[3] = {char(code[0] | 0x20), char(code[1] | 0x20), 0};
    // An entry is two letters and a blank, so the step is 3. The last entry has no blank: there
    // p[2] is the terminator, and a step of 2 lands exactly on it and ends the loop.
    for (const char* p = flag_list; *p; p += p[2] ? 3 : 2)
        if (p[0] == lower[0] && p[1] == lower[1])
            return true;
    return false;
}

std::vector<std::string> take_due_shots(OnlinePassState& st, uint64_t now_ms)
{
    std::vector<std::string> due;
    // The index moves on only when nothing was erased, because erasing brings the next entry to
    // the same place.
    for (size_t i = 0; i < st.shots.size();) {
        if (now_ms >= st.shots[i].due_ms) {
            due.push_back(st.shots[i].name);
            st.shots.erase(st.shots.begin() + long(i));
        } else {
            ++i;
        }
    }
    return due;
}

void online_pass(OnlinePassContext& ctx, OnlinePassState& st)
{
    Online& on = ctx.online;
    // A negative value means that the environment was not read yet; the first pass turns it into 0
    // or 1 for good.
    if (st.shots_wanted < 0)
        st.shots_wanted = std::getenv("KX3_TEST_ONLINE_SHOTS") ? 1 : 0;
    on.poll(double(SDL_GetTicksNS()) / 1e6);
    const uint64_t now = SDL_GetTicks();

    Online::Notice n;
    // The queue is emptied within one pass, and the notices take effect in the order they come.
    // Kinds 0 and 4 start a match, the other handled kinds only sound the chime or show a toast,
    // and 7 also opens the Online page when the menu is closed. A kind not listed is just logged.
    while (on.next_notice(n)) {
        switch (n.kind) {
        case 0:
            play_match_chime(ctx);
            match_start(ctx, st, 0);
            break;
        case 3:
            if (on.rooms2().room2 && ctx.menu)
                ctx.menu->toast(n.text.str(), 6);
            break;
        case 4:
            match_start(ctx, st, 4);
            break;
        case 5:
            play_match_chime(ctx);
            break;
        case 6:
            if (ctx.menu)
                ctx.menu->toast(n.text.str(), 8);
            break;
        case 7:
            if (ctx.menu) {
                ctx.menu->toast(n.text.str(), 8);
                end_versus(ctx.menu);
                if (ctx.menu->ready() && !ctx.menu->is_open && ctx.open_online_page)
                    open_room_page(ctx.online, ctx.open_online_page);
            }
            break;
        default:
            break;
        }
        logf("online: %s\n", Online::log_masked(n.text.en()).c_str());
    }

    // The HUD paints the names of the players in the game only.
    int mask = 3;
    if (ctx.match_running) {
        mask = 0;
        const bool replaying = on.activity().mode == 4 && on.watching().spectator && on.watching().spectator->started;
        // Joins two sets of player bits and keeps the low two: 1 from one and 2 from the other
        // give 3, the value at which the "hud" picture is asked for.
        if ((on.activity().mode == 3 && on.match().session) || replaying)
            mask = (on.match().score.seen[2] | on.match().score.players) & 3;
    }
    const bool room2_match = on.rooms2().room2 && ctx.match_running;
    // The HUD is set again only on a change. `match_start` leaves the kept mask at 0, so the first
    // player bit that appears gets through.
    if ((mask != st.hud_mask || room2_match != st.room2_match) && ctx.match_running) {
        st.hud_mask = mask;
        st.room2_match = room2_match;
        std::string names[2] = {on.player_name(0), on.player_name(1)};
        show_hud(ctx, st, names);
        if (mask == 3)
            ask_shot(st, "hud", 1500);
    }
    // The room's win streaks under the names.
    std::string streaks[2];
    // Without a running match the loop does nothing and both texts stay empty, which takes old
    // streaks off the HUD. 1 gives "1 WIN", 3 gives "3 WINS", and 0 shows nothing.
    for (int side = 0; side < 2 && ctx.match_running; ++side) {
        const int wins = on.room2_streak(side);
        if (wins > 0)
            streaks[side] = std::to_string(wins) + (wins == 1 ? " WIN" : " WINS");
    }
    if (streaks[0] != st.streaks[0] || streaks[1] != st.streaks[1]) {
        st.streaks[0] = streaks[0];
        st.streaks[1] = streaks[1];
        ctx.game.set_hud_streaks(streaks[0], streaks[1]);
    }

    // The order counts: `match_end` settles whether a match still runs before the room's idle part
    // looks, and `start_wait_now` sets the wait and `dropped_shown` before the banner and the
    // cards read them.
    match_end(ctx, st);
    room2_idle(ctx, st, now);
    const int wait = start_wait_now(ctx, st, now);
    renderer_notice(ctx, st);
    // Outside online play the cards are cleared once and then left alone.
    const bool active = on.activity().mode != 0 || ctx.match_running || on.rooms2().room2;
    if (active || st.cards_shown) {
        st.cards_shown = active;
        banner(ctx, st, wait, now);
        notice_card(ctx, st, now);
        network_line(ctx, st, now);
    }
}

void install_online_hooks(Online& online, const LoopHooks& hooks)
{
    // The adapter keeps these functions beyond this call, so whatever they capture must live for
    // as long as the controller may call them.
    kx3net::Adapter& a = online.match().game;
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

bool online_match_frames(const Online& online)
{
    return plays_or_watches(online);
}

uint16_t local_match_word(hdn::Controls& board_controls, const std::function<void()>& read_keys)
{
    // Reading the keys writes into the board's own controls, so these are saved first and put back
    // after the word is packed. Local keys left in them would reach this board outside the
    // session, and the two boards would no longer play the same input.
    const hdn::Controls synced = board_controls;
    read_keys();
    // Either player's keys and pads play this side's fighter.
    const uint16_t word = uint16_t(kx3net::pack(board_controls, 0) | kx3net::pack(board_controls, 1));
    board_controls = synced;
    return word;
}

bool match_frame(Online& online, uint16_t word, uint16_t& held_inputs)
{
    // Bits kept from a frame that did not run are joined to this word, so that a short press in
    // between is not lost.
    word |= held_inputs;
    online.poll(double(SDL_GetTicksNS()) / 1e6);
    const bool ran = online.step(word);
    // A word that was not taken keeps only bits 8 and 9: 0x0110 leaves 0x0100, and the other bits
    // are read anew next time. A frame that ran clears them, so that one press is not played
    // twice.
    held_inputs = ran ? 0 : uint16_t(word & 0x300);
    return ran;
}

}  // namespace host
