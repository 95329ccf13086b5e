// Watching a match by its watch code: asking the lobby which match runs under
// the code, taking up its Start and frames, moving on to the players' next
// match, restarting once after the replay went out of step, and giving up
// with a message when watching cannot go on. Main thread only: every request
// runs on a detached thread and is read once its done flag is set.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <thread>

#include "board/halden.h"
#include "online/core/codes.h"
#include "online/core/text.h"
#include "online/watch/spectator.h"
#include "online/watch/view.h"
#include "online/watch/watch.h"

namespace {

using kxnet::watch::Spectator;

constexpr double seen_gone_ms = 20000;    // lobby silence that ends watching
constexpr double none_started_ms = 120000;
constexpr double ended_wait_ms = 45000;   // a next match may still come
constexpr uint64_t start_limit = 4202496;
constexpr uint64_t frames_limit = 65536;

bool json_bool(const kxnet::json::Value& v, bool& out)
{
    if (v.kind != 1)
        return false;
    out = v.truth;
    return true;
}

std::string error_of(const std::string& body)
{
    kxnet::json::Value v;
    if (!kxnet::json::parse(body, v) || v.kind != 5 || v["error"].kind != 3)
        return {};
    return v["error"].text;
}

}  // namespace

namespace online_watch {

uint64_t match_id_of(const kxnet::json::Value& v)
{
    if (v.kind != 3 || v.text.size() != 16)
        return 0;
    uint64_t id = 0;
    for (char c : v.text) {
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0)
            return 0;
        id = id << 4 | uint64_t(d);
    }
    return id;
}

bool Watch::watch(const OnlineSettings& s, const std::string& code, tr::line& error)
{
    const std::string clean = online_menu::clean_code(code);
    if (clean.size() != 6) {
        error = tr::line(tr::WATCH_CODE_BAD);
        return false;
    }
    if (match.identity.game.empty()) {
        error = tr::line(tr::ONLINE_NOT_READY);
        return false;
    }
    hooks.stop();
    act.last = online_core::LastMatch{};
    act.failure = {};
    act.kind = 6;
    if (!view)
        view = std::make_shared<View>();
    view->again_code = clean;
    act.settings = s;
    if (!act.lobby_address(error))
        return false;
    watch_begin(clean);
    return true;
}

void Watch::watch_begin(const std::string& code)
{
    if (act.mode != 0 || match.session)
        hooks.stop_activity(false, 0);
    if (!view)
        view = std::make_shared<View>();
    View& v = *view;
    const std::string again = v.again_code.empty() ? code : v.again_code;
    v = View{};
    v.again_code = again;
    watch_code = code;
    v.viewer_id = online_detail::hex(kxnet::watch::new_match_id());
    v.progress_ms = act.now_ms;
    v.lobby_heard_ms = v.watch_since_ms = act.now_ms;
    match.score = kx3net::Score{};
    act.mode = 4;
    online_detail::log("watching " + watch_code_text());
}

bool Watch::watch_start(const kxnet::watch::Start& start, tr::line& error)
{
    const kxnet::watch::Meta& m = start.meta;
    if (m.game != match.identity.game) {
        error = tr::line(m.game == "kx3bn" ? tr::WATCH_IS_BRENNIK : tr::WATCH_IS_TAVRIN);
        return false;
    }
    if (m.content != online_detail::hex(match.identity.content)) {
        error = tr::line(tr::WATCH_OTHER_ROM);
        return false;
    }
    if (!match.use_terms(m.terms, "")) {
        error = tr::line(tr::WATCH_OTHER_VERSION, {{"version", tr::line::plain(online_menu::clean_name(m.build))}});
        return false;
    }
    view->watch_meta = m;
    if (in_room())
        hooks.room_watch_started();
    match.score = kx3net::Score{};
    // Until the replay has caught up its frames' sound goes to the sound
    // board unheard, so that the board's sound is in step when play begins.
    match.game.sound_queue = true;
    if (match.game.wait_idle)
        match.game.wait_idle();
    if (!spectator || !spectator->start(start)) {
        error = tr::line(tr::WATCH_START_BAD);
        return false;
    }
    watched_names[0] = online_menu::clean_name(m.p1);
    watched_names[1] = online_menu::clean_name(m.p2);
    watched_countries[0] = online_detail::country(m.c1);
    watched_countries[1] = online_detail::country(m.c2);
    online_detail::log("watching " + watched_names[0] + " vs " + watched_names[1] + " (" + m.terms + ")");
    return true;
}

void Watch::watch_failed(const tr::line& line)
{
    const std::string code = watch_code;
    online_detail::log("watching " + watch_code_text() + ": " + line.en());
    if (in_room()) {
        hooks.stop_activity(false, 0);
        hooks.room_watch_again(5000);
        return;
    }
    ++act.serial;
    hooks.stop_activity(false, 0);
    act.last.reason = line;
    act.failure = line;
    act.kind = 6;
    if (view)
        view->again_code = code;
    act.notices.push_back({2, line});
}

void Watch::watch_over(const tr::line& line)
{
    const std::string code = watch_code;
    const std::string text = "watching " + watch_code_text() + ": " + line.en();
    if (in_room()) {
        online_detail::log(text + " (still in the room's line)");
        hooks.stop_activity(false, 0);
        hooks.room_watch_again(1000);
        return;
    }
    online_core::LastMatch m;
    m.valid = true;
    m.watched = true;
    m.reason = line;
    m.names[0] = online_menu::clean_name(view->watch_meta.p1);
    m.names[1] = online_menu::clean_name(view->watch_meta.p2);
    m.countries[0] = online_detail::country(view->watch_meta.c1);
    m.countries[1] = online_detail::country(view->watch_meta.c2);
    if (spectator) {
        m.wins[0] = spectator->score[0];
        m.wins[1] = spectator->score[1];
    }
    m.seconds = int32_t((act.now_ms - view->watch_since_ms) / 1000);
    m.watch_code = code;
    online_detail::log(text);
    ++act.serial;
    hooks.stop_activity(false, 0);
    act.last = m;
    view->again_code = code;
    act.notices.push_back({1, line});
}

// ---- status ----

namespace {
// The replay ran dry after the lobby said it holds no more of the match.
bool dry(const View& v, const Spectator& sp, double now)
{
    return v.ran_dry(sp.buffer_ms, now);
}
}  // namespace

bool Watch::watch_ended() const
{
    return spectator && view && (spectator->state == Spectator::ended || dry(*view, *spectator, act.now_ms));
}

int Watch::watch_progress() const
{
    if (!spectator || spectator->total == 0)
        return 0;
    return int(std::min<uint64_t>(100, uint64_t(spectator->played) * 100 / spectator->total));
}

int Watch::watch_step() const
{
    if (!spectator)
        return 0;
    if (spectator->state < Spectator::catching)
        return 1;
    return view && view->caught_up ? 3 : 2;
}

uint32_t Watch::watch_behind() const
{
    if (!spectator || spectator->played >= spectator->total)
        return 0;
    return spectator->total - spectator->played;
}

bool Watch::watch_catching() const
{
    return spectator && view && spectator->state == Spectator::catching && spectator->total > 0 &&
           !dry(*view, *spectator, act.now_ms);
}

std::string Watch::watch_status() const
{
    if (act.mode != 4)
        return {};
    const tr::line code{tr::line::plain(watch_code_text())};
    if (!spectator)
        return tr::line(view && view->watch_match ? tr::WATCH_GETTING : tr::WATCH_LOOKING, {{"code", code}}).str();
    if (watch_ended())
        return tr::line(tr::WATCH_BETWEEN).str();
    switch (spectator->state) {
    case Spectator::fresh:
    case Spectator::loaded:
        return tr::line(tr::WATCH_STARTING).str();
    case Spectator::catching:
        if (spectator->total == 0)
            return tr::line(tr::WATCH_STARTING).str();
        return tr::line(tr::WATCH_CATCHING_UP, {{"pct", tr::line::plain(std::to_string(watch_progress()))}}).str();
    case Spectator::buffering:
        return tr::line(tr::WATCH_BUFFERING).str();
    default:
        return tr::line(tr::WATCH_ON).str();
    }
}

// ---- the poll ----

namespace {

// What the steps of one watch_poll share: the viewer's state, the clock and
// the watch code as they were when the poll began.
struct WatchPass {
    Watch& w;
    View& v;
    const double now;
    const std::string code;
};

// A 200 answer of "seen": whether the match is live, how often to ask for
// frames, the watcher count, a random pick, the match under the code.
void read_seen(WatchPass& p, const online_core::Fetch& f)
{
    Watch& s = p.w;
    View& v = p.v;
    kxnet::json::Value a;
    if (f.status != 200 || !kxnet::json::parse(f.body, a) || a.kind != 5)
        return;
    v.live_ok = true;
    json_bool(a["live"], v.live_ok);
    if (a["poll_ms"].kind == 2 && s.spectator)
        s.spectator->poll_ms = std::clamp(a["poll_ms"].number, 500.0, 10000.0);
    if (!v.live_ok)
        s.stream_stop();
    if (a["watchers"].kind == 2)
        v.watch_watchers = int32_t(std::clamp(a["watchers"].number, 0.0, 10000000.0));
    v.watch_random = false;
    json_bool(a["random"], v.watch_random);
    if (const uint64_t id = match_id_of(a["match"]))
        v.lobby_match = id;
}

// 1. The "seen" answer. False when watching gave up: the lobby silent too
// long, watching off, the lobby full or busy, nothing under the code.
bool take_seen_answer(WatchPass& p)
{
    Watch& s = p.w;
    View& v = p.v;
    if (!v.seen_fetch || !v.seen_fetch->done.load())
        return true;
    const std::shared_ptr<online_core::Fetch> f = std::move(v.seen_fetch);
    if (f->status == 0) {
        if (p.now - v.lobby_heard_ms > seen_gone_ms) {
            s.watch_failed(tr::line(tr::WATCH_LOBBY_GONE));
            return false;
        }
        return true;
    }
    if (f->status >= 400) {
        const std::string e = error_of(f->body);
        if ((f->status == 503 && e == "off") || (f->status == 404 && e == "bad")) {
            s.watch_failed(tr::line(tr::WATCH_OFF));
            return false;
        }
        if (f->status == 429 && (e == "full" || e == "busy")) {
            s.watch_failed(tr::line(e == "full" ? tr::WATCH_FULL : tr::WATCH_BUSY));
            return false;
        }
        if (f->status == 404 && v.watch_match == 0) {
            s.watch_failed(tr::line(tr::WATCH_NOTHING, {{"code", tr::line::plain(s.watch_code_text())}}));
            return false;
        }
        v.lobby_heard_ms = p.now;
        return true;
    }
    v.lobby_heard_ms = p.now;
    read_seen(p, *f);
    return true;
}

// 2. The next "seen" request: soon while no replay runs, else seldom.
void ask_seen_when_due(WatchPass& p)
{
    Watch& s = p.w;
    View& v = p.v;
    if (v.seen_fetch || p.now < v.seen_next_ms)
        return;
    const bool idle = !s.spectator || s.spectator->state == Spectator::ended || dry(v, *s.spectator, p.now);
    v.seen_next_ms = p.now + (idle ? 2000 : 15000);
    v.seen_fetch = online_core::fetch("POST", s.act.lobby_url_of("/v1/watch/seen?w=" + p.code + "&s=" + v.viewer_id),
                                      "", 5000, 4096);
}

// 3. Growth: when the replay last got more frames.
void note_growth(WatchPass& p)
{
    Watch& s = p.w;
    View& v = p.v;
    if (s.spectator && s.spectator->held() != v.held_count) {
        v.held_count = s.spectator->held();
        v.grew_ms = p.now;
    }
}

// The players' next match is taken once the last one is over: ended,
// run dry, or no frames of it for a while.
bool next_match_due(const WatchPass& p)
{
    const Watch& s = p.w;
    const View& v = p.v;
    if (!s.spectator || s.spectator->state == Spectator::ended)
        return true;
    return v.lobby_done ? dry(v, *s.spectator, p.now)
                        : p.now - v.grew_ms > 3000 && p.now - v.grew_ms > s.spectator->buffer_ms + 1000;
}

// 4. The players' next match under the code: a new replay from its start.
void take_next_match(WatchPass& p)
{
    Watch& s = p.w;
    View& v = p.v;
    if (v.lobby_match == 0 || v.lobby_match == v.watch_match || !next_match_due(p))
        return;
    std::string why;
    if (!s.spectator)
        why = v.lobby_done ? " (the lobby has no more of the last)" : " (no more frames of the last)";
    else if (!(s.spectator->state == Spectator::ended || dry(v, *s.spectator, p.now)))
        why = " (no more frames of the last)";
    online_detail::log("watching " + s.watch_code_text() + ": their next match" + why);
    v.watch_match = v.lobby_match;
    s.stream_stop();
    s.spectator.reset(new Spectator(s.watch_game ? s.watch_game : &s.match.game));
    // The frames a catch-up runs are unheard; once caught up, the
    // frames played in step are heard again.
    s.spectator->on_run = [w = &s](bool burst) { w->watch_sound(burst); };
    v.ask_fetch.reset();
    v.snap_fetch.reset();
    v.snap_get.reset();
    v.snap_step = 0;
    v.snap_pending_frame = -1;
    v.caught_up = v.lobby_done = v.near_end = v.from_snapshot = false;
    v.held_count = 0;
    v.spectator_ms = v.grew_ms = p.now;
    v.ended_ms = 0;
    v.catch_ms = 0;
}

// 6. No replay yet: the DSP runs, and watching gives up when no match
// started under the code for a long while.
void no_replay_yet(WatchPass& p)
{
    Watch& s = p.w;
    if (s.match.game.skip_dsp)
        s.match.game.skip_dsp(false);
    if (!s.in_room() && p.now - p.v.watch_since_ms > none_started_ms)
        s.watch_failed(tr::line(tr::WATCH_NONE_STARTED, {{"code", tr::line::plain(s.watch_code_text())}}));
}

// A replay that went out of step: once from the start again, then given up.
void replay_failed(WatchPass& p)
{
    Watch& s = p.w;
    View& v = p.v;
    if (v.from_snapshot)
        v.snap_failed = true;
    if (v.restarts == 0) {
        online_detail::log("watching: " + s.spectator->note + " From the start again");
        s.stream_stop();
        s.spectator.reset();
        v.ask_fetch.reset();
        v.watch_match = 0;
        v.restarts += 1;
        return;
    }
    v.restarts += 1;
    s.watch_failed(tr::line(tr::WATCH_OUT_OF_STEP));
}

// 7. By the replay's state: a Start that never came, a failed replay, and
// the wait for a next match once this one is over. False when the poll
// stops here.
bool follow_replay_state(WatchPass& p)
{
    Watch& s = p.w;
    View& v = p.v;
    Spectator& sp = *s.spectator;
    bool over_wait = false;
    if (sp.state == Spectator::fresh || sp.state == Spectator::loaded) {
        if (!v.lobby_done && p.now - v.spectator_ms > none_started_ms) {
            s.watch_failed(tr::line(tr::WATCH_NONE_STARTED, {{"code", tr::line::plain(s.watch_code_text())}}));
            return false;
        }
        over_wait = dry(v, sp, p.now);
    } else if (sp.state == Spectator::catching || sp.state == Spectator::playing || sp.state == Spectator::buffering) {
        over_wait = dry(v, sp, p.now);
    } else if (sp.state == Spectator::ended) {
        over_wait = true;
    } else if (sp.state == Spectator::failed) {
        replay_failed(p);
        return false;
    } else {
        s.watch_failed(tr::line::plain(sp.note));
        return false;
    }
    if (over_wait) {
        if (v.ended_ms == 0)
            v.ended_ms = p.now;
        if (p.now - v.ended_ms > ended_wait_ms) {
            s.watch_over(tr::line(tr::WATCH_MATCH_OVER));
            return false;
        }
    }
    return true;
}

// 8. Snapshot and live stream; the stream waits while a snapshot is asked
// for or downloaded. False when watching stopped or the replay went.
bool snapshot_and_stream(WatchPass& p)
{
    Watch& s = p.w;
    const View& v = p.v;
    s.snap_poll();
    if (s.act.mode != 4 || !s.spectator)
        return false;
    if (v.snap_step != 1 && v.snap_step != 2 && v.snap_step != 4)
        s.stream_poll();
    return s.act.mode == 4 && s.spectator;
}

// 9a. The answer of the Start or frames request. False when the Start
// could not be taken and watching gave up.
bool take_ask_answer(WatchPass& p)
{
    Watch& s = p.w;
    View& v = p.v;
    if (!v.ask_fetch || !v.ask_fetch->done.load())
        return true;
    const std::shared_ptr<online_core::Fetch> f = std::move(v.ask_fetch);
    if (f->status != 0)
        v.lobby_heard_ms = p.now;
    if (f->status == 404 && error_of(f->body) == "no_match" && !v.lobby_done) {
        v.lobby_done = true;
        online_detail::log("watching " + s.watch_code_text() + ": the lobby has no more of this match");
    }
    const std::vector<uint8_t> body(f->body.begin(), f->body.end());
    if (v.asked_kind == "start") {
        kxnet::watch::Start st;
        if (f->status == 200 && kxnet::watch::decode(body, st)) {
            tr::line why;
            if (!s.watch_start(st, why)) {
                s.watch_failed(why);
                return false;
            }
        }
    } else {
        kxnet::watch::Reply r;
        if (f->status == 200 && kxnet::watch::decode_reply(body, r)) {
            s.spectator->reply(r, p.now);
            v.watch_watchers = int32_t(std::min<uint32_t>(r.watchers, 10000000));
        }
    }
    s.spectator->answered(p.now);
    return true;
}

// 9b. The next Start or frames request, as the replay wants; no frames
// while a snapshot is asked for or downloaded.
void ask_when_due(WatchPass& p)
{
    Watch& s = p.w;
    View& v = p.v;
    if (v.ask_fetch || v.lobby_done)
        return;
    Spectator& sp = *s.spectator;
    const std::string kind = sp.want(p.now);
    if (kind.empty() || (kind == "frames" && (v.snap_step == 1 || v.snap_step == 2)))
        return;
    sp.asked_at = p.now;
    sp.asking = true;
    sp.held_at_ask = sp.held();
    sp.got_reply = false;
    v.asked_kind = kind;
    const std::string m = online_detail::hex(v.watch_match);
    if (kind == "start")
        v.ask_fetch = online_core::fetch("GET", s.act.lobby_url_of("/v1/watch/start?w=" + p.code + "&m=" + m), "",
                                         10000, start_limit);
    else
        v.ask_fetch = online_core::fetch("GET",
                                         s.act.lobby_url_of("/v1/watch/frames?w=" + p.code + "&m=" + m +
                                                            "&from=" + std::to_string(sp.held())),
                                         "", 3000, frames_limit);
}

// 10. The status line, every ten seconds once caught up.
void log_status(WatchPass& p)
{
    View& v = p.v;
    if (!v.caught_up || p.now - v.status_ms < 10000)
        return;
    const Spectator& sp = *p.w.spectator;
    v.status_ms = p.now;
    char line[256];
    std::snprintf(line, sizeof line,
                  "watching: frame %u of the lobby's %u, %.1f s behind, %u of the players' hashes matched, %d "
                  "watching, %llu frames run unseen",
                  sp.played, sp.total, sp.behind_s(), sp.hashes_matched, v.watch_watchers,
                  static_cast<unsigned long long>(sp.frames_unseen));
    online_detail::log(line);
}

}  // namespace

void Watch::watch_poll()
{
    if (!view)
        return;
    WatchPass p{*this, *view, act.now_ms, watch_code};
    if (!take_seen_answer(p))
        return;
    ask_seen_when_due(p);
    note_growth(p);
    take_next_match(p);
    // 5. Inside a Rooms 2 room.
    if (in_room() && !watch_room2())
        return;
    if (!spectator) {
        no_replay_yet(p);
        return;
    }
    if (!follow_replay_state(p))
        return;
    if (!snapshot_and_stream(p))
        return;
    if (!take_ask_answer(p))
        return;
    ask_when_due(p);
    log_status(p);
}

// ---- the step ----

void Watch::watch_sound(bool burst)
{
    match.game.sound_queue = burst || !(view && view->caught_up);
}

bool Watch::watch_step(bool)
{
    if (!spectator || !view)
        return false;
    View& v = *view;
    Spectator& sp = *spectator;
    sp.now = act.now_ms;
    double budget = 10;
    if (!(v.caught_up && sp.state != Spectator::catching)) {
        if (match.game.sound_count) {
            // Catching up runs many frames a pass: their sound must not pile up.
            const uint64_t most = sp.total > sp.played + 600 ? 120 : 0;
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
            while (match.game.sound_count() > most && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            if (match.game.sound_count() > most) {
                v.sound_waits += 1;
                return false;
            }
        }
        budget = 40;
    }
    bool far = false;
    if (!v.caught_up) {
        if (sp.total != 0 && sp.total <= sp.played + 720)
            v.near_end = true;
        far = !v.near_end && sp.total > sp.played + 720;
    }
    if (match.game.skip_dsp)
        match.game.skip_dsp(far);
    if (!v.caught_up && v.catch_ms == 0) {
        v.catch_ms = act.now_ms;
        v.catch_frame = sp.played;
        v.sound_waits = 0;
    }
    bool in_step = false;
    const uint32_t ran = sp.tick(&in_step, budget);
    if (ran != 0 && match.board && !watch_game)
        match.score.frame(*match.board);
    if (in_step && !v.caught_up) {
        v.caught_up = true;
        match.game.sound_queue = false;
        if (v.catch_ms != 0) {
            const double s = (act.now_ms - v.catch_ms) / 1000;
            char line[200];
            std::snprintf(line, sizeof line, "watching: caught up %u frames in %.1f s (%.0f a second), %d passes held for the sound",
                          sp.played - v.catch_frame, s, double(sp.played - v.catch_frame) / std::max(s, 0.001),
                          v.sound_waits);
            online_detail::log(line);
        }
        v.catch_ms = 0;
        act.notices.push_back({4, tr::line(tr::WATCHING_P1_VS_P2,
                                       {{"p1", tr::line::plain(online_menu::clean_name(v.watch_meta.p1))},
                                        {"p2", tr::line::plain(online_menu::clean_name(v.watch_meta.p2))}})});
    }
    return ran != 0;
}

}  // namespace online_watch
