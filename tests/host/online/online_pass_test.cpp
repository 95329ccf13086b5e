// The online pass of the main loop with the menu not ready (no documents):
// the banner, notice and Rooms 2 cards chosen from the controller's state,
// the notices' log lines, the HUD's win streaks, and a match's end in and out
// of a Rooms 2 room.
#include <SDL3/SDL_timer.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "host/game/game.h"
#include "host/online/online_cards.h"
#include "host/online/online_pass.h"
#include "host/pass_locals.h"
#include "network/adapter/input_pack.h"
#include "online/null_link.h"
#include "online/online.h"
#include "online/watch/spectator.h"
#include "online/watch/view.h"
#include "settings/settings.h"
#include "ui/tr/tr.h"
#include "support/session_door.h"

namespace {

using kxtest::NullLink;

std::string captured(const std::function<void()>& fn)
{
    ::testing::internal::CaptureStderr();
    fn();
    return ::testing::internal::GetCapturedStderr();
}

// A controller on a board of its own, for the pure choices.
struct Controller {
    hdn::Halden board;
    Online online{board};
    NullLink link;
    Controller() { tr::set(tr::ENGLISH); }
    kxnet::Session& session(bool host = true)
    {
        online.match().session = std::make_unique<kxnet::Session>(link, online.match().game, kxnet::Identity{}, kxnet::Config{},
                                                          host, std::vector<uint8_t>{});
        kxnet::SessionTestDoor::peer_name(*online.match().session) = "RIVAL";
        online.match().hosting = host;
        return *online.match().session;
    }
    Online::Room2& room()
    {
        if (!online.rooms2().room2) {
            online.rooms2().room2 = std::make_unique<Online::Room2>();
            online.rooms2().room2->have_state = true;
        }
        return *online.rooms2().room2;
    }
};

TEST(OnlineCards, TheBannerTakesTheFirstCaseThatApplies)
{
    struct Case {
        const char* what;
        std::function<void(Controller&, host::BannerFacts&)> set;
        const char *title, *sub, *key;
        bool high;
    };
    const Case cases[] = {
        {"a make-way while playing",
         [](Controller& c, host::BannerFacts& f) {
             c.session();
             c.online.activity().mode = 3;
             c.online.lobby().line_state.make_way_ms = 5;
             f.wait = 1;
         },
         "NEXT IN LINE", "RIVAL makes way for the next player in your room's line", "", false},
        {"the ready check, the holder seated",
         [](Controller& c, host::BannerFacts& f) {
             Online::Room2& r = c.room();
             r.ready_you = true;
             c.online.activity().now_ms = 1000;
             r.ready_deadline_ms = 5200;  // 4.2 s: 5 as the seconds are rounded up
             r.holder = "b";
             r.has_b = true;
             r.seat_b.name = "ZED";
             f.wait = 3;
         },
         "GET READY — 5", "Now: you play ZED", "", false},
        {"the ready check, no one seated",
         [](Controller& c, host::BannerFacts&) {
             Online::Room2& r = c.room();
             r.ready_you = true;
             r.ready_deadline_ms = 0;
         },
         "GET READY — 0", "YOUR TURN", "", false},
        {"this member plays next",
         [](Controller& c, host::BannerFacts&) {
             Online::Room2& r = c.room();
             r.banner = 3;
             r.banner_until_ms = 1e9;
         },
         "YOU PLAY AFTER THIS MATCH", "", "", false},
        {"this member lost",
         [](Controller& c, host::BannerFacts&) {
             Online::Room2& r = c.room();
             r.banner = 1;
             r.banner_text = "ZED";
             r.banner_until_ms = 1e9;
         },
         "YOU LOST: NEXT IS ZED", "Back to the end of the line, watching the room", "", false},
        {"a room's banner whose time has passed",
         [](Controller& c, host::BannerFacts&) {
             Online::Room2& r = c.room();
             r.banner = 1;
             r.banner_until_ms = 10;
             c.online.activity().now_ms = 10;
         },
         "", "", "", false},
        {"a win by forfeit",
         [](Controller& c, host::BannerFacts&) {
             Online::Room2& r = c.room();
             r.banner = 5;
             r.banner_text = "ZED";
             r.streak = 3;
             r.banner_until_ms = 1e9;
         },
         "3 WINS IN A ROW", "ZED left: you win by forfeit", "", false},
        {"the boss stage's countdown",
         [](Controller&, host::BannerFacts& f) {
             f.zelvra_countdown = 4;
             f.wait = 1;
         },
         "Zelvra's stage in 4", "Start is held for you: online the game allows it only at certain seconds.", "",
         true},
        {"the countdown's last second",
         [](Controller&, host::BannerFacts& f) {
             f.zelvra_countdown = 1;
             f.wait = 1;
         },
         "Zelvra's stage in 1", "Start is held for you: online the game allows it only at certain seconds.", "",
         true},
        {"the countdown under an open menu",
         [](Controller&, host::BannerFacts& f) {
             f.zelvra_countdown = 4;
             f.menu_open = true;
             f.wait = 1;
         },
         "PRESS", "", "START", false},
        {"no boss stage this time",
         [](Controller&, host::BannerFacts& f) { f.zelvra_not_now = true; },
         "No Zelvra's stage this time",
         "Online the game allows it only at certain seconds, and none is left for this pick.", "", true},
        {"this player to press Start", [](Controller&, host::BannerFacts& f) { f.wait = 1; }, "PRESS", "", "START",
         false},
        {"this player for a rematch, on a pad",
         [](Controller&, host::BannerFacts& f) {
             f.wait = 3;
             f.start_key = "MENU";
         },
         "PRESS", "for a rematch", "MENU", false},
        {"the other to press Start",
         [](Controller& c, host::BannerFacts& f) {
             c.session();
             f.wait = 2;
         },
         "WAITING FOR RIVAL", "to press Start", "", false},
        {"the other for a rematch",
         [](Controller& c, host::BannerFacts& f) {
             c.session();
             f.wait = 4;
         },
         "WAITING FOR RIVAL", "to press Start for a rematch", "", false},
        {"a room decides who plays: no start wait",
         [](Controller& c, host::BannerFacts& f) {
             c.room();
             f.wait = 1;
         },
         "", "", "", false},
        {"but a rematch is still this player's",
         [](Controller& c, host::BannerFacts& f) {
             c.room();
             f.wait = 3;
         },
         "PRESS", "for a rematch", "START", false},
        {"nothing to say", [](Controller&, host::BannerFacts&) {}, "", "", "", false},
    };
    for (const Case& c : cases) {
        Controller k;
        host::BannerFacts f;
        c.set(k, f);
        const host::BannerText b = host::choose_banner(k.online, f);
        EXPECT_EQ(b.title, c.title) << c.what;
        EXPECT_EQ(b.sub, c.sub) << c.what;
        EXPECT_EQ(b.key, c.key) << c.what;
        EXPECT_EQ(b.high, c.high) << c.what;
    }
}

TEST(OnlineCards, TheNoticeCard)
{
    Controller k;
    host::NoticeText n = host::choose_notice(k.online, true);
    EXPECT_EQ(n.title, "WAITING FOR ");  // no session: no name, and no time left
    EXPECT_EQ(n.sub, "The connection dropped. Holding the match for 0 s...");
    EXPECT_EQ(n.small, "It carries on from right here if it comes back");

    // Hosting or joining, once the session's game has begun.
    for (const bool hosting : {true, false}) {
        kxnet::SessionTestDoor::begun(k.session(hosting)) = true;
        k.online.activity().mode = hosting ? 1 : 2;
        n = host::choose_notice(k.online, false);
        EXPECT_EQ(n.title, "STARTING THE MATCH") << hosting;
        EXPECT_EQ(n.sub, k.online.status()) << hosting;
    }
    kxnet::SessionTestDoor::begun(*k.online.match().session) = false;
    n = host::choose_notice(k.online, false);
    EXPECT_EQ(n.title, "");

    // Watching: "STARTING THE MATCH" until the replay has started, nothing
    // while it plays, "MATCH OVER" once the watched match has ended; but
    // nothing for an ended match when this side no longer watches, nor in a
    // Rooms 2 room, whose table card tells.
    k.online.match().session.reset();
    k.online.activity().mode = 4;
    n = host::choose_notice(k.online, false);
    EXPECT_EQ(n.title, "STARTING THE MATCH");
    EXPECT_EQ(n.sub, k.online.status());
    k.online.watching().spectator = std::make_unique<kxnet::watch::Spectator>(&k.online.match().game);
    k.online.watching().spectator->started = true;
    k.online.watching().spectator->state = kxnet::watch::Spectator::playing;
    EXPECT_EQ(host::choose_notice(k.online, false).title, "");
    k.online.watching().spectator->state = kxnet::watch::Spectator::ended;
    n = host::choose_notice(k.online, false);
    EXPECT_EQ(n.title, "MATCH OVER");
    EXPECT_EQ(n.sub, k.online.watch_status());
    EXPECT_EQ(n.small, "");
    for (int mode : {0, 2}) {
        k.online.activity().mode = mode;
        EXPECT_EQ(host::choose_notice(k.online, false).title, "") << mode;
    }
    k.online.activity().mode = 4;
    k.room();
    n = host::choose_notice(k.online, false);
    EXPECT_EQ(n.title, "");
    EXPECT_EQ(n.sub, "");
}

TEST(OnlineCards, ARoomsIdleCardShowsTheTableAndTheCode)
{
    Controller k;
    k.online.activity().room_code = "ABCDEF";
    Online::Room2& r = k.room();
    r.pos = 0;
    r.has_a = true;
    r.seat_a = {"ZED", "DE", true};
    game_menu::versus v = host::room2_idle_card(k.online);
    EXPECT_EQ(v.left_label, "PLAYER 1");
    EXPECT_EQ(v.right_label, "PLAYER 2");
    EXPECT_EQ(v.left_name, "ZED");
    EXPECT_EQ(v.right_name, "?");
    EXPECT_EQ(v.left_country, "DE");
    EXPECT_EQ(v.right_country, "");
    EXPECT_EQ(v.line, "Waiting for a challenger");
    EXPECT_EQ(v.sub, "Room code ABC-DEF  ·  Esc: the room's page");
    EXPECT_FALSE(v.relay);

    r.has_b = true;
    r.seat_b = {"AMY", "FR", true};
    v = host::room2_idle_card(k.online);
    EXPECT_EQ(v.right_name, "AMY");
    EXPECT_EQ(v.line, "YOUR TURN · Connecting to your opponent...");
    r.pos = 3;
    EXPECT_EQ(host::room2_idle_card(k.online).line, "");
}

TEST(OnlineCards, TheTableCardShowsWhileASeatedMatchSetsUp)
{
    Controller k;
    EXPECT_FALSE(host::table_card_due(k.online, false));
    Online::Room2& r = k.room();
    r.has_a = r.has_b = true;
    r.phase = "CONNECTING";
    k.online.activity().mode = 1;
    EXPECT_FALSE(host::table_card_due(k.online, false)) << "not seated, no game begun";
    r.in_session = true;
    EXPECT_TRUE(host::table_card_due(k.online, false));
    EXPECT_FALSE(host::table_card_due(k.online, true)) << "the dropped notice takes the place";
    r.phase = "DECIDED";
    EXPECT_FALSE(host::table_card_due(k.online, false));
    r.phase = "PLAYING";
    r.has_b = false;
    EXPECT_FALSE(host::table_card_due(k.online, false));

    // Watching the table: until the replay has started, and again once the
    // replay has stood still for more than 700 ms while the next pair connects.
    r.has_b = true;
    r.in_session = false;
    k.online.activity().mode = 4;
    k.online.activity().now_ms = 50000;
    k.online.watching().view = std::make_shared<online_watch::View>();
    EXPECT_TRUE(host::table_card_due(k.online, false)) << "no replay yet";
    k.online.watching().spectator = std::make_unique<kxnet::watch::Spectator>(&k.online.match().game);
    k.online.watching().spectator->started = true;
    k.online.watching().spectator->state = kxnet::watch::Spectator::playing;
    struct Row {
        const char* phase;
        double still_ms;
        bool due;
    };
    for (const Row& row : {Row{"PLAYING", 5000, false}, Row{"CONNECTING", 700, false}, Row{"CONNECTING", 701, true},
                           Row{"CONNECTING", 0, false}}) {
        r.phase = row.phase;
        k.online.watching().view->progress_ms = k.online.activity().now_ms - row.still_ms;
        EXPECT_EQ(host::table_card_due(k.online, false), row.due) << row.phase << " " << row.still_ms;
    }
    k.online.watching().spectator->state = kxnet::watch::Spectator::ended;
    r.phase = "PLAYING";
    EXPECT_TRUE(host::table_card_due(k.online, false)) << "the watched match is over";
}

// The whole pass on a game host that loaded nothing and a menu with no
// documents: what reaches the board, the HUD and the log.
struct Pass : kxtest::PassLocals {
    game_menu menu;
    int reopened = 0, sound_syncs = 0;
    host::OnlinePassState st;

    Pass() : PassLocals(&menu, 960)
    {
        tr::set(tr::ENGLISH);
        frames_run = 777;
        in_flight = true;
        held = 0x100;
        ctx.open_online_page = [this] { ++reopened; };
        ctx.sync_sound_pause = [this] { ++sound_syncs; };
        settings.online.chime = false;
    }
    std::string run()
    {
        return captured([this] { host::online_pass(ctx, st); });
    }
};

// The "PRESS" banner names the Start of the local player's own controls
// (player 1's): their key's name in capitals while no pad is open, whatever
// pad button is bound.
// A flag is drawn for a known two-letter country code, in either case; a
// code sharing one letter with a known one is not known.
TEST(OnlinePass, OnlyAKnownTwoLetterCountryCodeHasAFlag)
{
    const std::pair<const char*, bool> cases[] = {{"us", true},  {"GB", true},  {"Jp", true},  {"zw", true},
                                                  {"ab", false}, {"uq", false}, {"zz", false}, {"u", false},
                                                  {"usa", false}, {"", false}};
    for (const auto& [code, known] : cases)
        EXPECT_EQ(host::has_flag(code), known) << code;
}

TEST(OnlinePass, ThePressBannerNamesTheLocalPlayersStartKey)
{
    struct Row {
        int key;
        int pad_button;
        const char* shown;
    };
    const Row rows[] = {
        {SDL_SCANCODE_RETURN, -1, "RETURN"},
        {SDL_SCANCODE_F, -1, "F"},
        {SDL_SCANCODE_SPACE, SDL_GAMEPAD_BUTTON_START, "SPACE"},
        {SDL_SCANCODE_KP_ENTER, SDL_GAMEPAD_BUTTON_SOUTH, "KEYPAD ENTER"},
    };
    for (const Row& r : rows) {
        Pass p;
        p.settings.players[0].key[settings::START] = r.key;
        p.settings.players[0].pad[settings::START] = r.pad_button;
        p.settings.players[1].key[settings::START] = SDL_SCANCODE_2;  // not this side's
        p.ctx.start_pad = [] { return static_cast<SDL_Gamepad*>(nullptr); };
        EXPECT_EQ(host::banner_facts(p.ctx, 1, 0).start_key, r.shown) << r.shown;
    }
}

TEST(OnlinePass, EveryNoticeIsOneLogLine)
{
    Pass p;
    const int kinds[] = {1, 2, 3, 5, 6, 7, 9};
    for (int kind : kinds)
        p.online.activity().notices.push_back({kind, tr::line::plain("kind " + std::to_string(kind))});
    const std::string log = p.run();
    EXPECT_EQ(log,
              "online: kind 1\nonline: kind 2\nonline: kind 3\nonline: kind 5\nonline: kind 6\nonline: kind 7\n"
              "online: kind 9\n");
    EXPECT_EQ(p.reopened, 0) << "the menu has no documents: no page is opened";
}

// The match-found chime (a notice of kind 5) plays the game's chime on its
// own stream at the game's volume, only with the chime setting on, in a
// run that shows a window and has sound.
TEST(OnlinePass, TheMatchFoundChimePlaysOnlyWhenAskedInARunWithSound)
{
    const SDL_AudioSpec spec{SDL_AUDIO_S16LE, 2, 44100};
    SDL_AudioStream* game_sound = SDL_CreateAudioStream(&spec, &spec);
    ASSERT_TRUE(game_sound) << SDL_GetError();
    struct Case {
        const char* what;
        bool setting, hidden, sound;
        std::vector<int16_t> queued;
    } cases[] = {
        {"asked for", true, false, true, {500, -500, 1500, -1500}},
        {"not asked for", false, false, true, {}},
        {"a hidden run", true, true, true, {}},
        {"a run without sound", true, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pass p;
        std::promise<std::vector<int16_t>> chime;
        chime.set_value({1000, -1000, 3000, -3000});
        p.game.chime = chime.get_future().share();
        p.chime = SDL_CreateAudioStream(&spec, &spec);
        ASSERT_TRUE(p.chime) << SDL_GetError();
        p.settings.online.chime = c.setting;
        p.settings.volume = 50;
        p.ctx.hidden_run = c.hidden;
        p.ctx.game_stream = c.sound ? game_sound : nullptr;
        p.online.activity().notices.push_back({5, tr::line::plain("found")});
        EXPECT_EQ(p.run(), "online: found\n");
        std::vector<int16_t> queued(size_t(SDL_GetAudioStreamAvailable(p.chime)) / sizeof(int16_t));
        if (!queued.empty())
            SDL_GetAudioStreamData(p.chime, queued.data(), int(queued.size() * sizeof(int16_t)));
        EXPECT_EQ(queued, c.queued);
        SDL_DestroyAudioStream(p.chime);
    }
    SDL_DestroyAudioStream(game_sound);
}

// Who has to press Start is one log line at each change, while playing.
TEST(OnlinePass, WhoHasToPressStartIsLoggedAtEachChange)
{
    Pass p;
    NullLink link;
    p.online.activity().mode = 3;
    p.online.match().session = std::make_unique<kxnet::Session>(link, p.online.match().game, kxnet::Identity{},
                                                                kxnet::Config{}, true, std::vector<uint8_t>{});
    EXPECT_NE(p.run().find("online: to press Start: this player (the match's start)\n"), std::string::npos);
    EXPECT_EQ(p.run().find("to press Start"), std::string::npos) << "no change, no line";
    p.online.match().session.reset();
    EXPECT_NE(p.run().find("online: to press Start: no one\n"), std::string::npos);
}

// The wait for the other player's Start for a rematch is given up after 8 s
// by the pass's clock: nobody has to press Start then.
TEST(OnlinePass, TheWaitForTheOthersRematchStartEndsAfterEightSeconds)
{
    Pass p;
    NullLink link;
    p.online.activity().mode = 3;
    online_match::Match& m = p.online.match();
    m.session = std::make_unique<kxnet::Session>(link, m.game, kxnet::Identity{}, kxnet::Config{}, true,
                                                 std::vector<uint8_t>{});
    m.hosting = true;
    m.begin("P2");
    auto& mine = kxnet::SessionTestDoor::local_inputs(*m.session);
    auto& theirs = kxnet::SessionTestDoor::remote_inputs(*m.session);
    mine.assign(210, 0);
    theirs.assign(210, 0);
    mine[5] = theirs[5] = 0x100;  // both pressed Start at the match's start
    m.versus_seen = true;         // then player 2 went out at frame 200 and has not pressed since
    m.after_versus_players = 1;
    m.score.players = 1;
    m.score.seen[2] = 1;
    m.out_frame[1] = 200;
    const std::string first = p.run();
    EXPECT_NE(first.find("online: to press Start: the other (a rematch)\n"), std::string::npos) << first;
    // The wait began more than 8 s ago (0 would mean no wait; the tick
    // before it serves).
    p.st.other_rematch_since = SDL_GetTicks() - 8001;
    if (p.st.other_rematch_since == 0)
        p.st.other_rematch_since = ~uint64_t(0);
    EXPECT_NE(p.run().find("online: to press Start: no one\n"), std::string::npos);
    m.session.reset();
}

// A match's start, played (kind 0) or watched (kind 4): the match runs on
// the board, the frame count starts at the versus boot's, the loop's clock
// starts again and the game sound's pause rule is applied; the loop is told
// when an open menu was closed for it; the sound queued before it is dropped, and
// the match's sound hook puts what is queued from now on before each
// frame's own sound-port bytes.
TEST(OnlinePass, AMatchsStartReadiesTheLoopForIt)
{
    for (const auto& [kind, menu_open] : {std::pair{0, false}, {0, true}, {4, false}, {4, true}}) {
        SCOPED_TRACE("kind " + std::to_string(kind) + (menu_open ? ", the menu open" : ""));
        Pass p;
        p.online.activity().mode = kind == 0 ? 3 : 4;
        p.menu.is_open = menu_open;
        p.pending.bytes = {0x11, 0x22};
        p.online.activity().notices.push_back({kind, tr::line::plain("the match starts")});
        p.run();
        EXPECT_TRUE(p.match_running);
        EXPECT_EQ(p.menu_closed, menu_open) << "the loop told the menu closed";
        EXPECT_EQ(p.frames_run, 960u);
        EXPECT_TRUE(p.restart_clock);
        EXPECT_EQ(p.sound_syncs, 1);
        EXPECT_TRUE(p.pending.bytes.empty()) << "sound queued before the match";
        ASSERT_TRUE(p.game.sound_commands);
        p.pending.bytes = {0x33};
        std::vector<uint8_t> frame;
        p.game.sound_commands(frame);
        EXPECT_EQ(frame, (std::vector<uint8_t>{0x33}));
        EXPECT_TRUE(p.pending.bytes.empty());
    }
}

TEST(OnlinePass, AMatchEndOutsideARoomPutsThePlayersMemoryBack)
{
    Pass p;
    p.match_running = true;
    p.memory_held = true;
    p.kept_backup = {1, 2, 3};
    p.kept_eeprom.assign(sizeof p.game.board.eeprom.words, 0x5A);
    p.game.board.backup = {9, 9, 9, 9};
    p.game.board.rtc_time = 1234;
    p.game.hud_names[0] = "HOSTY";
    const std::string log = p.run();
    EXPECT_NE(log.find("online: the match ended at frame 777; back to playing alone\n"), std::string::npos) << log;
    EXPECT_FALSE(p.match_running);
    EXPECT_FALSE(p.memory_held);
    EXPECT_FALSE(p.in_flight);
    EXPECT_EQ(p.held, 0);
    EXPECT_EQ(p.game.board.backup, p.kept_backup);
    const uint8_t* e = reinterpret_cast<const uint8_t*>(p.game.board.eeprom.words);
    EXPECT_EQ(std::vector<uint8_t>(e, e + sizeof p.game.board.eeprom.words), p.kept_eeprom);
    EXPECT_EQ(p.game.board.rtc_time, -1);
    EXPECT_EQ(p.restarts, 1);
    EXPECT_EQ(p.game.hud_names[0], "");
    EXPECT_GE(p.sound_syncs, 1);
    EXPECT_EQ(p.reopened, 0) << "the menu has no documents: it is not reopened";
    // Nothing more at the next pass.
    EXPECT_EQ(p.run(), "");
    EXPECT_EQ(p.restarts, 1);
}

TEST(OnlinePass, AMatchEndInARoomKeepsTheMatchsMemory)
{
    Pass p;
    p.match_running = true;
    p.memory_held = true;
    p.kept_backup = {1, 2, 3};
    p.game.board.backup = {9, 9, 9, 9};
    p.online.rooms2().room2 = std::make_unique<Online::Room2>();
    p.online.rooms2().room2->stage = 1;  // no link, socket or request: the room's driver waits
    const std::string log = p.run();
    EXPECT_NE(log.find("online: Rooms 2: the room's match over for this player at frame 777; still in the room\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("back to playing alone"), std::string::npos) << log;
    EXPECT_FALSE(p.match_running);
    EXPECT_TRUE(p.memory_held);
    EXPECT_EQ(p.game.board.backup, (std::vector<uint8_t>{9, 9, 9, 9}));
    EXPECT_EQ(p.restarts, 0);
    EXPECT_EQ(p.held, 0);
}

// FNV-1a, 64 bits, over the pieces in turn.
uint64_t fnv1a(std::initializer_list<std::vector<uint8_t>> pieces)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (const std::vector<uint8_t>& piece : pieces)
        for (const uint8_t b : piece)
            h = (h ^ b) * 0x100000001b3ull;
    return h;
}

std::string hex16(uint64_t v)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", (unsigned long long)v);
    return text;
}

// A match's start and its end outside a room log the player's own memory
// (the backup memory and then the EEPROM) by its FNV-1a hash, so a run shows
// it came back unchanged; the match's own memory at the start too. A start
// with no memory set aside says nothing of it.
TEST(OnlinePass, AMatchsStartAndEndLogTheHashOfThePlayersOwnMemory)
{
    EXPECT_EQ(fnv1a({{'a'}}), 0xaf63dc4c8601ec8cull) << "the published value for \"a\"";
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "memory set aside" : "no memory set aside");
        Pass p;
        p.memory_held = held;
        p.kept_backup = {1, 2, 3};
        p.kept_eeprom.assign(sizeof p.game.board.eeprom.words, 0x5A);
        p.game.board.backup = {9, 9, 9, 9};
        const uint8_t* e = reinterpret_cast<const uint8_t*>(p.game.board.eeprom.words);
        const std::vector<uint8_t> match_eeprom(e, e + sizeof p.game.board.eeprom.words);
        const std::string own = hex16(fnv1a({p.kept_backup, p.kept_eeprom}));
        p.online.activity().mode = 3;
        p.online.activity().notices.push_back({0, tr::line::plain("the match starts")});
        const std::string start = p.run();
        ASSERT_TRUE(p.match_running);
        const std::string aside = "online: the player's own memory set aside for the match (" + own +
                                  "); the match's (" + hex16(fnv1a({{9, 9, 9, 9}, match_eeprom})) + ")\n";
        EXPECT_EQ(start.find(aside) != std::string::npos, held) << start;
        EXPECT_EQ(start.find("set aside") != std::string::npos, held) << start;
        p.online.activity().mode = 0;
        const std::string end = p.run();
        EXPECT_FALSE(p.match_running);
        EXPECT_EQ(end.find("online: the player's own memory back on the board (" + own + ")\n") != std::string::npos,
                  held)
            << end;
    }
}

// A room's player who loses while the next challenger sits down is unseated
// and watches the table within one poll: the controller goes from playing
// straight to watching. The played match still ends for this player, once,
// whether the table's replay starts at a later pass or in that very pass.
TEST(OnlinePass, APlayedMatchThatGivesWayToWatchingTheTableEnds)
{
    const std::string over = "online: Rooms 2: the room's match over for this player at frame 1500; still in the room\n";
    for (const bool replay_at_once : {false, true}) {
        SCOPED_TRACE(replay_at_once ? "the replay starts in the same pass" : "the replay starts later");
        Pass p;
        p.memory_held = true;
        p.game.board.backup = {9, 9, 9, 9};
        Online::Room2& r = *(p.online.rooms2().room2 = std::make_unique<Online::Room2>());
        r.stage = 1;  // no link, socket or request: the room's driver waits
        p.online.activity().mode = 3;
        p.online.activity().notices.push_back({0, tr::line::plain("the match starts")});
        p.run();
        ASSERT_TRUE(p.match_running);

        p.frames_run = 1500;
        p.in_flight = true;
        p.held = 0x100;
        p.game.hud_names[0] = "ANA";
        p.online.activity().mode = 4;  // lost, unseated, watching: all in one poll
        if (replay_at_once)
            p.online.activity().notices.push_back({4, tr::line::plain("the replay starts")});
        std::string log = p.run();
        const size_t at = log.find(over);
        EXPECT_NE(at, std::string::npos) << log;
        EXPECT_EQ(log.find("back to playing alone"), std::string::npos) << log;
        EXPECT_FALSE(p.in_flight);
        EXPECT_EQ(p.held, 0);
        EXPECT_TRUE(p.memory_held) << "the room's board keeps the match's memory";
        EXPECT_EQ(p.game.board.backup, (std::vector<uint8_t>{9, 9, 9, 9}));
        EXPECT_EQ(p.restarts, 0);
        if (replay_at_once) {
            EXPECT_TRUE(p.match_running) << "the watched match runs on";
            EXPECT_LT(at, log.find("online: the replay starts\n")) << log;
        } else {
            EXPECT_FALSE(p.match_running);
            EXPECT_EQ(p.game.hud_names[0], "");
            p.online.activity().notices.push_back({4, tr::line::plain("the replay starts")});
            log += p.run();
            EXPECT_TRUE(p.match_running) << "the watched match starts";
        }
        // Watching on: nothing more ends.
        p.frames_run = 1600;
        log += p.run();
        EXPECT_EQ(log.find("match over for this player", at + over.size()), std::string::npos) << log;
        EXPECT_TRUE(p.match_running);
    }
}

TEST(OnlinePass, TheHudShowsTheRoomsWinStreaks)
{
    Pass p;
    p.match_running = true;
    p.online.activity().mode = 3;
    Online::Room2& r = *(p.online.rooms2().room2 = std::make_unique<Online::Room2>());
    r.have_state = true;
    r.stage = 1;  // no link, socket or request: the room's driver waits
    r.in_session = true;
    r.shown_n = r.seat_n = 2;
    struct Case {
        const char* side;  // the seat whose player holds the streak
        int streak;
        const char* left;
        const char* right;
    };
    for (const Case c : {Case{"a", 1, "1 WIN", ""}, Case{"a", 0, "", ""}, Case{"b", 1, "", "1 WIN"},
                         Case{"b", 2, "", "2 WINS"}, Case{"b", 0, "", ""}}) {
        SCOPED_TRACE(std::string(c.side) + " " + std::to_string(c.streak));
        r.shown_side = c.side;
        r.shown_streak = c.streak;
        p.run();
        std::lock_guard lock(p.game.hud_mutex);
        EXPECT_EQ(p.game.hud_streaks[0], c.left);
        EXPECT_EQ(p.game.hud_streaks[1], c.right);
    }
    r.shown_side = "b";
    EXPECT_TRUE(p.game.hud_streak_shown) << "a room's match shows the streaks";
    // The match over for this player, still in the room: the streaks go.
    r.shown_streak = 2;
    p.run();
    p.online.activity().mode = 0;
    p.run();
    EXPECT_FALSE(p.match_running);
    std::lock_guard lock(p.game.hud_mutex);
    EXPECT_EQ(p.game.hud_streaks[1], "");
}

TEST(OnlinePass, TheHudNamesOnlyThePlayersInTheGame)
{
    enum Replay { NO_SPECTATOR, NOT_STARTED, STARTED };
    struct Case {
        bool session;
        uint8_t seen, settled;
        int mask;
        int mode = 3;  // playing; 4 watching
        Replay replay = NO_SPECTATOR;
    };
    const Case cases[] = {
        {true, 1, 0, 1},
        {true, 1, 2, 3},
        {true, 0, 2, 2},
        {true, 4, 0, 0},   // only the two low bits are players
        {false, 3, 3, 0},  // no session yet: no names
        {false, 1, 2, 3, 4, STARTED},
        {false, 2, 0, 2, 4, STARTED},
        {false, 3, 3, 0, 4, NOT_STARTED},  // the watched replay not begun: no names
        {false, 3, 3, 0, 4, NO_SPECTATOR},
    };
    for (const Case& c : cases) {
        Pass p;
        NullLink link;
        p.match_running = true;
        p.online.activity().mode = c.mode;
        if (c.session)
            p.online.match().session = std::make_unique<kxnet::Session>(link, p.online.match().game, kxnet::Identity{},
                                                                kxnet::Config{}, true, std::vector<uint8_t>{});
        if (c.replay != NO_SPECTATOR) {
            p.online.watching().spectator = std::make_unique<kxnet::watch::Spectator>(&p.online.match().game);
            p.online.watching().spectator->started = c.replay == STARTED;
        }
        p.online.match().score.seen[2] = c.seen;
        p.online.match().score.players = c.settled;
        p.run();
        EXPECT_EQ(p.game.hud_mask, c.mask) << "mode " << c.mode << " " << int(c.seen) << " " << int(c.settled);
        p.online.match().session.reset();
    }
}

// The HUD's names by side, once the game has seen a player: the host plays
// the left, so a guest's own name is on the right.
TEST(OnlinePass, TheHudNamesEachSideByItsPlayer)
{
    for (const bool hosting : {true, false}) {
        SCOPED_TRACE(hosting ? "the host" : "the guest");
        Pass p;
        NullLink link;
        p.match_running = true;
        p.online.activity().mode = 3;
        p.online.match().identity.name = "ME";
        p.online.match().hosting = hosting;
        p.online.match().session = std::make_unique<kxnet::Session>(link, p.online.match().game, kxnet::Identity{},
                                                            kxnet::Config{}, hosting, std::vector<uint8_t>{});
        kxnet::SessionTestDoor::peer_name(*p.online.match().session) = "RIVAL";
        p.online.match().score.seen[2] = 1;
        p.run();
        EXPECT_EQ(p.game.hud_mask, 1);
        p.online.match().score.seen[2] = 3;
        p.run();
        EXPECT_EQ(p.game.hud_mask, 3);
        EXPECT_EQ(p.game.hud_names[0], hosting ? "ME" : "RIVAL");
        EXPECT_EQ(p.game.hud_names[1], hosting ? "RIVAL" : "ME");
        p.online.match().session.reset();
    }
}

// A match frame advances the controller (its poll, on the poll clock) before
// its step; the Start and coin of a word that no step took are held for the
// next frame, with the held ones of before.
TEST(OnlinePass, AMatchFramePollsBeforeItsStepAndHoldsStartAndCoinNoStepTook)
{
    Controller k;
    k.online.activity().now_ms = 0;
    const double before = double(SDL_GetTicksNS()) / 1e6;
    uint16_t held = 0x200;
    EXPECT_FALSE(host::match_frame(k.online, 0x0105, held)) << "no session: no step";
    EXPECT_GE(k.online.activity().now_ms, before);
    EXPECT_EQ(held, 0x300);
}

}  // namespace

// The board's controls are saved with its state, which the two sides hash and
// compare: this side's keys (player 1's and player 2's alike: either
// player's devices play this side's fighter) make its word and leave the
// board's controls as the match left them, so two sides whose players press
// different keys hold alike.
TEST(OnlinePass, ThisSidesKeysMakeItsWordAndStayOutOfTheSavedState)
{
    hdn::Halden here, there;
    for (hdn::Halden* b : {&here, &there}) {
        kx3net::unpack(0x100, 0, b->controls);  // the last frame's inputs, alike on both sides
        kx3net::unpack(0x020, 1, b->controls);
    }
    hdn::Controls keys;
    keys.at(hdn::Controls::UP, 0) = 1;
    keys.at(hdn::Controls::PUNCH, 0) = 1;
    keys.at(hdn::Controls::START, 1) = 1;  // player 2's keys on this machine play this side's fighter too
    keys.at(hdn::Controls::PUNCH, 1) = 1;
    const uint16_t word = host::local_match_word(here.controls, [&] { here.controls = keys; });
    hdn::Controls both;
    both.at(hdn::Controls::UP, 0) = 1;
    both.at(hdn::Controls::PUNCH, 0) = 1;
    both.at(hdn::Controls::START, 0) = 1;
    EXPECT_EQ(word, kx3net::pack(both, 0));
    EXPECT_EQ(host::local_match_word(there.controls, [] {}), 0x100 | 0x020) << "no keys read: the board's own, both players'";
    const auto bytes = [](const hdn::Controls& c) { return std::vector<uint8_t>(c.bytes, c.bytes + sizeof c.bytes); };
    EXPECT_EQ(bytes(here.controls), bytes(there.controls));
}
