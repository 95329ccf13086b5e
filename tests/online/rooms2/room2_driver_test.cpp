// The room's connection on a clock the case moves: the socket's reconnect
// schedule (refused, dropped at once, steady, gone quiet), the HTTPS polls
// while it is down, the room ended by the lobby's word; the owner's requests
// sent again, given up, superseded and refused.
#include "room2_fixture.h"

#include "network/links/loopback_udp.h"

namespace {

using namespace room2test;

// A room made by `m` at the stand-in; false when it could not be made.
bool create(Member& m)
{
    tr::line err;
    return m.online.room2_create(m.settings, err) && m.entered();
}

// The delay chosen after the current socket closed: frames until it has.
double next_attempt(Member& m)
{
    m.until([&] { return !m.online.rooms2().room2 || !m.online.rooms2().room2->socket; });
    return m.online.rooms2().room2 ? m.online.rooms2().room2->ws_next_ms - m.now : -1;
}

TEST_F(Room2Lobby, RefusedSocketRetriedSlowerEachTimeWhilePollsGoOn)
{
    lobby.inject({.path = "/v2/room/ws", .status = 503, .times = -1});
    Member& ana = member("ANA");
    ASSERT_TRUE(create(ana));
    const double t0 = ana.now;
    std::vector<double> delays, polls;
    double last_poll = -1;
    // Seconds: 15, 30, 60, 120, 240, then 300 from there on.
    while (delays.size() < 7) {
        const double d = next_attempt(ana);
        ASSERT_GT(d, 0);
        delays.push_back(d / 1000);
        const double next = ana.online.rooms2().room2->ws_next_ms;
        for (double t = ana.now; t < next; t += 1000) {
            step_to(ana, t);
            if (ana.online.rooms2().room2->poll_last_ms != last_poll) {
                last_poll = ana.online.rooms2().room2->poll_last_ms;
                polls.push_back(last_poll - t0);
            }
        }
        step_to(ana, next);
    }
    EXPECT_EQ(delays, (std::vector<double>{15, 30, 60, 120, 240, 300, 300}));
    EXPECT_TRUE(logged_line("Rooms 2: the room's socket closed (") && logged_line(", 503): polling, the socket again in 15 s"))
        << log();
    // A poll at once when the socket failed, then every 4 s (this member sits
    // at the table), and at once again when the next socket fails.
    ASSERT_GT(polls.size(), 10u);
    EXPECT_EQ(std::vector<double>(polls.begin(), polls.begin() + 5),
              (std::vector<double>{0, 4000, 8000, 12000, 15000}));
    EXPECT_GE(lobby.requests("/v2/room/poll").size(), polls.size());
    // The states came by poll.
    EXPECT_TRUE(ana.online.rooms2().room2->have_state);
}

// With the socket down, the room follows the states the lobby's answers to
// its polls carry: the owner's new settings show once a poll has brought them.
TEST_F(Room2Lobby, APolledRoomFollowsTheStatesOfThePollsAnswers)
{
    Member& ana = member("ANA");
    ASSERT_TRUE(create_polled(lobby, ana));
    Online::Room2& r = *ana.online.rooms2().room2;
    ASSERT_NE(r.name, "DEN");
    tr::line err;
    ASSERT_TRUE(ana.online.room2_settings("den", true, 15000, err));
    ana.settled();
    const size_t polls = lobby.requests("/v2/room/poll").size();
    step_to(ana, ana.now + 4000);
    ASSERT_GT(lobby.requests("/v2/room/poll").size(), polls);
    EXPECT_EQ(r.name, "DEN");
    EXPECT_TRUE(r.listed);
}

TEST_F(Room2Lobby, DroppedSocketRetriedQuicklyFiveTimesThenSlowly)
{
    Member& ana = member("ANA");
    ASSERT_TRUE(create(ana));
    const std::string code = ana.online.rooms2().room2->code;
    auto open_then_drop = [&] {
        EXPECT_TRUE(ana.until([&] { return ana.socket_open() && ana.online.rooms2().room2->open_ms > 0; }));
        EXPECT_TRUE(wait_until([&] { return room(code)["members"].items[0]["sockets"].number == 1; }));
        lobby.room2("{\"code\":\"" + code + "\",\"drop\":true}");
        const double d = next_attempt(ana);
        step_to(ana, ana.online.rooms2().room2->ws_next_ms);
        return d / 1000;
    };
    std::vector<double> delays;
    for (int i = 0; i < 6; i++)
        delays.push_back(open_then_drop());
    EXPECT_EQ(delays, (std::vector<double>{2, 2, 2, 2, 2, 15}));

    // The first state of a new socket is taken whatever its number.
    ASSERT_TRUE(ana.until([&] { return ana.socket_open() && ana.online.rooms2().room2->open_ms > 0; }));
    ana.online.rooms2().room2->seq = 1e12;
    lobby.room2("{\"code\":\"" + code + "\",\"drop\":true}");
    next_attempt(ana);
    step_to(ana, ana.online.rooms2().room2->ws_next_ms);
    EXPECT_TRUE(ana.until([&] { return ana.online.rooms2().room2->seq < 1e12; }));

    // A socket open for a minute restarts the count.
    ASSERT_TRUE(ana.until([&] { return ana.socket_open() && ana.online.rooms2().room2->open_ms > 0; }));
    step_to(ana, ana.now + 30000);
    step_to(ana, ana.now + 30000);
    ASSERT_TRUE(ana.socket_open());
    lobby.room2("{\"code\":\"" + code + "\",\"drop\":true}");
    EXPECT_EQ(next_attempt(ana), 2000);
}

TEST_F(Room2Lobby, QuietSocketAskedOnceThenTakenAsClosed)
{
    Member& ana = member("ANA");
    ASSERT_TRUE(create(ana));
    const std::string code = ana.online.rooms2().room2->code;
    ASSERT_TRUE(ana.until([&] { return ana.socket_open() && ana.online.rooms2().room2->open_ms > 0; }));
    ASSERT_TRUE(ana.until([&] { return ana.online.rooms2().room2->heard_ms > 0; }));
    lobby.room2("{\"code\":\"" + code + "\",\"mute\":true}");  // "pong" alone from now on
    const double open = ana.now;
    step_to(ana, open + 44000);
    EXPECT_EQ(ana.online.rooms2().room2->poll_sent_ms, 0);
    step_to(ana, open + 45000);
    EXPECT_EQ(ana.online.rooms2().room2->poll_sent_ms, open + 45000);
    step_to(ana, open + 89000);
    EXPECT_TRUE(ana.online.rooms2().room2->socket);
    ana.now = open + 90000;
    ASSERT_TRUE(lobby.clear_requests());
    ana.frame();
    EXPECT_FALSE(ana.online.rooms2().room2->socket);
    EXPECT_EQ(ana.online.rooms2().room2->ws_next_ms, ana.now + 2000);
    EXPECT_TRUE(logged_line("Rooms 2: the room's socket quiet for 90 s, its poll unanswered: taken as closed: "
                            "polling, the socket again in 2 s"))
        << log();
    // The poll goes out in the same frame. On a slow scheduler its answer can
    // be in before the frame reads the answers, so the lobby is asked what came.
    EXPECT_EQ(ana.online.rooms2().room2->poll_last_ms, ana.now);
    EXPECT_TRUE(wait_until([&] { return lobby.requests("/v2/room/poll").size() == 1; }, 8000));
}

TEST_F(Room2Lobby, TheLobbysWordEndsTheRoom)
{
    struct Case {
        const char* what;
        std::string path;
        int32_t status;
        std::string body;
        std::string end_log;  // empty: the room goes on
    };
    const std::vector<Case> cases = {
        {"not a member", "/v2/room/poll", 404, "{\"error\":\"not_member\"}", ": gone (You were away too long"},
        {"no room", "/v2/room/poll", 404, "{\"error\":\"no_room\"}", ": closed (The room was closed.)"},
        {"off", "/v2/room/poll", 404, "{\"error\":\"off\"}", ": closed (The room was closed.)"},
        {"removed", "/v2/room/poll", 410, "{\"why\":\"ready\"}", ": ready (You missed your turn three times"},
        {"closed", "/v2/room/poll", 200, "{\"closed\":true}", ": closed (The room was closed.)"},
        {"another 404", "/v2/room/poll", 404, "{\"error\":\"what\"}", ""},
        {"busy", "/v2/room/poll", 429, "{}", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lobby.inject({.path = "/v2/room/ws", .status = 503, .times = -1});
        Member& m = member("ANA");
        ASSERT_TRUE(create(m));
        ASSERT_TRUE(m.until([&] { return m.online.rooms2().room2->ws_next_ms > m.now; }));  // the socket refused
        m.settled();
        lobby.inject({.path = c.path, .status = c.status, .body = c.body});
        step_to(m, m.now + 4000);
        step_to(m, m.now + 1);
        if (c.end_log.empty()) {
            EXPECT_TRUE(m.online.rooms2().room2);
            EXPECT_TRUE(logged_line(c.status == 429 ? "Rooms 2: poll: the lobby's busy: later"
                                                    : "Rooms 2: poll: the lobby said 404"))
                << log();
        } else {
            EXPECT_FALSE(m.online.rooms2().room2);
            EXPECT_TRUE(logged_line(c.end_log)) << log();
        }
        m.online.stop();
        lobby.clear_faults();
        logged.clear();
    }
    // The socket's own word.
    Member& m = member("BO");
    ASSERT_TRUE(create(m));
    ASSERT_TRUE(m.until([&] { return m.socket_open() && m.online.rooms2().room2->heard_ms > 0; }));
    lobby.room2("{\"code\":\"" + m.online.rooms2().room2->code + "\",\"send\":\"{\\\"error\\\":\\\"off\\\",\\\"op\\\":\\\"ready\\\"}\"}");
    EXPECT_TRUE(m.until([&] { return !m.online.rooms2().room2; }));
    EXPECT_TRUE(logged_line("Rooms 2: the lobby said off to ready")) << log();
    // Its word that the room closed, or that this member was removed: the
    // room ends there, and the pass reads nothing more of it.
    struct Word {
        const char* name;
        const char* word;
        const char* end_log;
    };
    const Word words[] = {
        {"CY", "{\"closed\":true}", ": closed (The room was closed.)"},
        {"DI", "{\"removed\":\"ready\"}", ": ready (You missed your turn three times"},
    };
    for (const auto& [name, word, end_log] : words) {
        SCOPED_TRACE(word);
        Member& w = member(name);
        ASSERT_TRUE(create(w));
        ASSERT_TRUE(w.until([&] { return w.socket_open() && w.online.rooms2().room2->heard_ms > 0; }));
        lobby.room2("{\"code\":\"" + w.online.rooms2().room2->code + "\",\"send\":" + kxtest::json_text(word) + "}");
        EXPECT_TRUE(w.until([&] { return !w.online.rooms2().room2; }));
        EXPECT_TRUE(logged_line(end_log)) << log();
        logged.clear();
    }
}

// Getting ready fails before anything is asked of the room: the lobby not
// reached for the relay's answer, or Hide my IP with a relay that never
// answers. Either drops the room with a notice that says why.
TEST_F(Room2Lobby, TheLobbyUnreachedWhileGettingReadyDropsTheRoom)
{
    lobby.inject({.path = "/v1/turn", .drop = true, .times = -1});
    Member& ana = member("ANA");
    tr::line err;
    ASSERT_TRUE(ana.online.room2_create(ana.settings, err)) << err.en();
    ASSERT_TRUE(ana.until([&] { return !ana.online.rooms2().room2; }));
    const std::string why =
        "Can't reach the online service right now. On the same network you can still play by address (More).";
    EXPECT_EQ(ana.online.activity().failure.en(), why);
    Online::Notice n;
    ASSERT_TRUE(ana.online.next_notice(n));
    EXPECT_EQ(n.kind, 2);
    EXPECT_EQ(n.text.en(), why);
    EXPECT_TRUE(logged_line("online: Rooms 2: the lobby wasn't reached (")) << log();
    EXPECT_TRUE(lobby.requests("/v2/room/create").empty());
}

TEST_F(Room2Lobby, HideMyIpWithASilentRelayDropsTheRoomOnceGathered)
{
    nettest::SilentRelay relay;
    ASSERT_NE(relay.port, 0);
    ASSERT_TRUE(lobby.use_turn("127.0.0.1", relay.port, "u", "p"));
    Member& ana = member("ANA");
    ana.settings.hide_ip = true;
    tr::line err;
    ASSERT_TRUE(ana.online.room2_create(ana.settings, err)) << err.en();
    // The relay is given up about 4 s after its first ask.
    ASSERT_TRUE(ana.until([&] { return !ana.online.rooms2().room2; }, 20000));
    const std::string why = "Hide my IP address is on, but the relay couldn't be reached. A firewall may be blocking "
                            "the game (allow it), or try again, or turn Hide my IP address off (Online > Settings).";
    EXPECT_EQ(ana.online.activity().failure.en(), why);
    Online::Notice n;
    ASSERT_TRUE(ana.online.next_notice(n));
    EXPECT_EQ(n.kind, 2);
    EXPECT_EQ(n.text.en(), why);
    EXPECT_TRUE(logged_line("online: Rooms 2: Hide my IP: the relay didn't answer\n")) << log();
    EXPECT_TRUE(lobby.requests("/v2/room/create").empty());
}

// While the socket is down the room is polled every 4 s for a member at the
// table, called to play, or next to play (ready, with nobody ready ahead);
// every 10 s otherwise.
TEST_F(Room2Lobby, PollsComeOftenOnlyForAMemberWhoPlaysSoon)
{
    Member& ana = member("ANA");
    ASSERT_TRUE(create_polled(lobby, ana));
    // The room's state is set by hand from here: polls are answered but bring none.
    lobby.inject({.path = "/v2/room/poll", .status = 503, .times = -1});
    Online::Room2& r = *ana.online.rooms2().room2;
    r.ws_next_ms = 1e18;  // no socket tries in between
    struct Row {
        const char* what;
        int32_t pos;
        bool ready, ready_you, first_ready;
        double every;
    };
    const Row rows[] = {
        {"at the table", 0, true, false, true, 4000},
        {"called from the line", 2, true, true, true, 4000},
        {"next: nobody ready ahead", 2, true, false, false, 4000},
        {"someone ready ahead", 2, true, false, true, 10000},
        {"away in line", 1, false, false, false, 10000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        r.pos = row.pos;
        r.ready = r.you_ready = row.ready;  // as shown and as the lobby has it
        r.ready_you = row.ready_you;
        r.ready_deadline_ms = row.ready_you ? ana.now + 1e9 : 0;
        r.line = {Online::Room2Member{"BEA", "", row.first_ready}, Online::Room2Member{"ANA", "", row.ready},
                  Online::Room2Member{"CID", "", true}};
        r.ops.clear();
        std::vector<double> polls;
        double last = r.poll_last_ms;
        for (int i = 0; i < 32; ++i) {
            step_to(ana, ana.now + 1000);
            ASSERT_TRUE(ana.online.rooms2().room2);
            if (r.poll_last_ms != last) {
                last = r.poll_last_ms;
                polls.push_back(last);
            }
        }
        ASSERT_GE(polls.size(), 3u);
        for (size_t i = 1; i < polls.size(); ++i)
            EXPECT_EQ(polls[i] - polls[i - 1], row.every) << "poll " << i;
    }
}

TEST(Room2OwnerSeq, NumbersRiseAcrossKindsAndANewerRequestDropsRetries)
{
    Online::Room2OwnerSeq seq;
    EXPECT_EQ(room2_owner_seq_next(seq, "rules"), 1);
    EXPECT_EQ(room2_owner_seq_next(seq, "settings"), 2);
    // The first "rules" is no longer the newest: it is not sent again.
    EXPECT_TRUE(room2_retry_later(seq, "settings", "s", 2, 1, 0));
    EXPECT_EQ(room2_owner_seq_next(seq, "rules"), 3);
    EXPECT_FALSE(room2_retry_later(seq, "rules", "r", 1, 1, 0));
    EXPECT_TRUE(room2_retry_later(seq, "rules", "r", 3, 1, 0));
    ASSERT_EQ(seq.retries.size(), 2u);
    EXPECT_EQ(room2_owner_seq_next(seq, "rules"), 4);
    ASSERT_EQ(seq.retries.size(), 1u);
    EXPECT_EQ(seq.retries[0].kind, "settings");
    // 3 s, doubled with each try made; none after the fifth.
    struct Try {
        int32_t tries;
        bool queued;
        double at;
    };
    for (const Try t : {Try{1, true, 3000}, Try{2, true, 6000}, Try{3, true, 12000}, Try{4, true, 24000},
                        Try{5, false, 0}}) {
        SCOPED_TRACE(t.tries);
        EXPECT_EQ(room2_retry_later(seq, "settings", "s", 2, t.tries, 0), t.queued);
        if (t.queued) {
            ASSERT_EQ(seq.retries.size(), 1u);
            EXPECT_EQ(seq.retries[0].at, t.at);
        }
    }
    Online::Room2OwnerSeq::Retry r;
    EXPECT_FALSE(room2_retry_due(seq, r, 23999));
    EXPECT_TRUE(room2_retry_due(seq, r, 24000));
    EXPECT_EQ(r.body, "s");
    EXPECT_TRUE(seq.retries.empty());
}

TEST_F(Room2Lobby, OwnerSettingsSentAgainGivenUpAndRefused)
{
    Member& ana = member("ANA");
    ASSERT_TRUE(create(ana));
    const std::string code = ana.online.rooms2().room2->code;
    tr::line err;

    // The ready check's time is kept to 5..60 s; the log shows what was given.
    for (const auto& [given, sent] : {std::pair{3000, 5000}, std::pair{4999, 5000}, std::pair{5000, 5000},
                                      std::pair{60000, 60000}, std::pair{60001, 60000}, std::pair{90000, 60000}}) {
        lobby.clear_requests();
        ASSERT_TRUE(ana.online.room2_settings("MY ROOM", true, given, err));
        ASSERT_TRUE(ana.settled());
        const auto got = lobby.requests("/v2/room/settings");
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].body, "{\"code\":\"" + code + "\",\"owner_key\":\"" + ana.online.rooms2().room2->owner_key +
                                   "\",\"room\":\"MY ROOM\",\"listed\":true,\"ready_ms\":" + std::to_string(sent) + "}");
        EXPECT_TRUE(logged_line("Rooms 2: the room's settings: listed, the ready check " +
                                std::to_string(given / 1000) + " s"));
    }

    // Answered 500 every time: sent again 3, 6, 12, 24 s later, then given up.
    lobby.inject({.path = "/v2/room/settings", .status = 500, .error = "oops", .times = -1});
    lobby.clear_requests();
    ASSERT_TRUE(ana.online.room2_settings("MY ROOM", false, 15000, err));
    ana.settled();
    double t = ana.now;
    for (const double wait : {3000, 6000, 12000, 24000}) {
        step_to(ana, t + wait - 1);
        step_to(ana, t + wait);
        t += wait;
    }
    step_to(ana, t + 100000);
    EXPECT_EQ(lobby.requests("/v2/room/settings").size(), 5u);
    EXPECT_TRUE(logged_line("Rooms 2: the room's settings not taken (the lobby said 500): sent again in 3 s"));
    EXPECT_TRUE(logged_line("Rooms 2: the room's settings not taken (the lobby said 500): sent again in 24 s"));
    EXPECT_TRUE(logged_line("Rooms 2: the room's settings not taken (the lobby said 500): given up")) << log();

    // An older request failing after a newer one went out is not sent again.
    lobby.clear_faults();
    lobby.inject({.path = "/v2/room/settings", .status = 500, .error = "oops"});
    ASSERT_TRUE(ana.online.room2_settings("MY ROOM", false, 15000, err));
    ASSERT_TRUE(wait_until([&] { return ana.online.rooms2().room2_requests.back().fetch->done.load(); }));
    ASSERT_TRUE(ana.online.room2_settings("MY ROOM", true, 15000, err));
    ana.settled();
    EXPECT_TRUE(logged_line("(the lobby said 500): a newer one went after it")) << log();
    EXPECT_TRUE(ana.online.rooms2().room2_owner_seq.retries.empty());

    // Rules the lobby refuses as not the owner's: shown as the lobby has them,
    // a toast, never sent again.
    ASSERT_TRUE(ana.online.rooms2().room2->lobby_rules.known);
    const Online::Room2Rules lobbys = ana.online.rooms2().room2->lobby_rules;
    lobby.inject({.path = "/v2/room/settings", .status = 403, .error = "owner"});
    OnlineSettings s = ana.settings;
    s.room_zelvra = !lobbys.zelvra;
    s.room_max = 0;
    ana.online.activity().notices.clear();
    ana.online.room2_rules(s);
    EXPECT_EQ(ana.online.rooms2().room2->rules.zelvra, s.room_zelvra);  // shown at once
    EXPECT_TRUE(logged_line("players at most no limit, the challenger's stage select"));
    ana.settled();
    EXPECT_EQ(ana.online.rooms2().room2->rules.zelvra, lobbys.zelvra);
    EXPECT_TRUE(logged_line("Rooms 2: the room's rules not taken (the lobby said 403): given up"));
    EXPECT_TRUE(logged_line("Rooms 2: the room's rules shown as the lobby has them again"));
    ASSERT_EQ(ana.online.activity().notices.size(), 1u);
    EXPECT_EQ(ana.online.activity().notices[0].kind, 6);
    EXPECT_EQ(ana.online.activity().notices[0].text.id, int(tr::ROOM2_RULES_OWNER_ONLY.id));
    EXPECT_TRUE(ana.online.rooms2().room2_owner_seq.retries.empty());
}

// Every answer in by a pass is taken on that pass, not one a pass. (The
// rules sent are logged with their limit of players, or none.)
TEST_F(Room2Lobby, EveryAnswerInIsTakenOnTheSamePass)
{
    Member& ana = member("ANA");
    ASSERT_TRUE(create(ana));
    ASSERT_TRUE(ana.settled());
    OnlineSettings s = ana.settings;
    s.room_side = true;
    s.room_change = false;
    s.room_zelvra = true;
    s.room_stage = false;
    for (const auto& [max, said] : {std::pair{6, "6"}, std::pair{0, "no limit"}}) {
        s.room_max = max;
        ana.online.room2_rules(s);
        EXPECT_TRUE(logged_line(std::string("Rooms 2: the room's rules: the winner may change side yes, character no, "
                                            "Zelvra yes, players at most ") +
                                said + ", the challenger's stage select no\n"))
            << log();
    }
    const auto& requests = ana.online.rooms2().room2_requests;
    ASSERT_EQ(requests.size(), 2u);
    ASSERT_TRUE(wait_until([&] { return requests[0].fetch->done.load() && requests[1].fetch->done.load(); }));
    ana.frame();
    for (const auto& q : requests)
        EXPECT_NE(q.kind, "rules");
}

TEST_F(Room2Lobby, OnlyTheOwnerChangesSettingsOrRules)
{
    Member& ana = member("ANA");
    ASSERT_TRUE(create(ana));
    Member& bo = member("BO");
    tr::line err;
    ASSERT_TRUE(bo.online.room2_enter(bo.settings, ana.online.rooms2().room2->code, err, false));
    ASSERT_TRUE(bo.entered());
    lobby.clear_requests();
    EXPECT_FALSE(bo.online.room2_settings("MINE", true, 15000, err));
    EXPECT_EQ(err.id, int(tr::ROOM2_SETTINGS_OWNER_ONLY.id));
    const Online::Room2Rules before = bo.online.rooms2().room2->rules;
    const int32_t changes = bo.online.rooms2().room2->changes;
    OnlineSettings s = bo.settings;
    s.room_zelvra = !before.zelvra;
    bo.online.activity().notices.clear();
    bo.online.room2_rules(s);
    EXPECT_EQ(bo.online.rooms2().room2->rules.zelvra, before.zelvra);
    EXPECT_EQ(bo.online.rooms2().room2->changes, changes);
    ASSERT_EQ(bo.online.activity().notices.size(), 1u);
    EXPECT_EQ(bo.online.activity().notices[0].kind, 6);
    EXPECT_EQ(bo.online.activity().notices[0].text.id, int(tr::ROOM2_RULES_OWNER_ONLY.id));
    bo.settled();
    EXPECT_TRUE(lobby.requests("/v2/room/settings").empty());
    EXPECT_TRUE(logged_line("Rooms 2: the room's rules not changed: only its creator can"));
}

}  // namespace
