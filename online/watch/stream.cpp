// The viewer's live stream (the lobby's WebSocket, or a long HTTPS answer
// when the socket will not open) and the snapshot a late viewer jumps to.
// Main thread only; the stream thread and the snapshot thread share their
// records with it through shared pointers and publish them by `done`.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <system_error>
#include <thread>

#include "network/web/http.h"
#include "online/core/text.h"
#include "online/watch/spectator.h"
#include "online/watch/view.h"
#include "online/watch/watch.h"

namespace {

using kxnet::watch::Spectator;

// A snapshot must lie this many frames ahead of the replay to be worth it.
constexpr uint32_t snap_ahead = 600;
constexpr uint64_t snap_body_limit = 16781312;  // 16 MiB + 4 KiB

// Runs `fn` on a counted detached thread; `failed` runs here when no thread
// can start.
template <class Fn, class Failed>
void spawn_detached(Fn fn, Failed failed)
{
    online_core::spawn(std::move(fn), std::move(failed));
}

// Clamped while still a double, since casting a number outside int32_t's range is undefined.
int32_t watchers_of(const kxnet::json::Value& v)
{
    return int32_t(std::clamp(v.number, 0.0, 10000000.0));
}

}  // namespace

namespace online_watch {

// Runs on the snapshot thread and writes only to the shared record. min and max are the state
// sizes the game accepts, read beforehand on the main thread.
void snap_get_thread(std::shared_ptr<SnapGet> get, std::string url, uint64_t min, uint64_t max)
{
    const kxnet::http::Reply r = kxnet::http::request("GET", url, "", 60000, snap_body_limit);
    get->status = r.status;
    get->size = r.body.size();
    get->ok = r.status == 200 &&
              kxnet::watch::decode_snap(std::vector<uint8_t>(r.body.begin(), r.body.end()), get->snap, min, max);
    // Stored last, so a main thread that sees it set may read the other fields.
    get->done.store(true);
}

// Closes whichever transport is open. Clearing live makes want ask for frames again. The stream's
// thread holds its own pointer to the record, so the record outlives the reset here.
void Watch::stream_stop()
{
    if (!view)
        return;
    View& v = *view;
    if (v.watch_socket) {
        online_detail::drop_later(std::move(v.watch_socket));
        v.watch_socket.reset();
        if (spectator)
            spectator->live = false;
    }
    if (v.stream) {
        v.stream->stop.store(true);
        v.stream.reset();
        if (spectator)
            spectator->live = false;
    }
}

// Keeps at most one transport: an open socket is served first, then an HTTPS stream, and a new one
// is opened when neither exists. Decoded replies go to the spectator, whose live flag tells want
// whether it still has to ask.
void Watch::stream_poll()
{
    if (!view || !spectator)
        return;
    View& v = *view;
    const double now = act.now_ms;
    // from is the number of frames held, so a reopened stream continues where the list ends, also
    // after a snapshot has moved that end.
    const std::string query = "?w=" + watch_code + "&m=" + online_detail::hex(v.watch_match) +
                              "&from=" + std::to_string(spectator->held()) + "&s=" + v.viewer_id;

    if (v.watch_socket) {
        bool any = false;
        kxnet::http::Socket::Message m;
        while (v.watch_socket && v.watch_socket->take(m)) {
            any = true;
            // Binary messages carry frames and text ones JSON news. Only a decoded reply moves
            // socket_heard_ms, so news alone doesn't keep the socket counted as live.
            if (m.binary) {
                kxnet::watch::Reply r;
                if (kxnet::watch::decode_reply(std::vector<uint8_t>(m.text.begin(), m.text.end()), r)) {
                    spectator->reply(r, now);
                    v.watch_watchers = int32_t(std::min<uint32_t>(r.watchers, 10000000));
                    v.socket_heard_ms = now;
                }
                continue;
            }
            kxnet::json::Value a;
            if (!kxnet::json::parse(m.text, a) || a.kind != 5)
                continue;
            if (a["error"].kind == 3 && a["error"].text == "off") {
                v.lobby_heard_ms = now;
                watch_failed(tr::line(tr::WATCH_OFF));
                return;
            }
            if (a["watchers"].kind == 2)
                v.watch_watchers = watchers_of(a["watchers"]);
            v.watch_random = a["random"].kind == 1 && a["random"].truth;
            if (const uint64_t id = match_id_of(a["match"]))
                v.lobby_match = id;
        }
        if (any)
            v.lobby_heard_ms = now;
        const int32_t state = v.watch_socket->state();
        if (state == 1) {
            // An open socket that has brought no reply for 45 s stops counting as live, so polling
            // resumes beside it until the next reply.
            spectator->live = now - v.socket_heard_ms < 45000;
            // The open socket keeps this viewer counted, so "seen" waits;
            // once the match is over it is "seen" that names the next one.
            if (!watch_ended())
                v.seen_next_ms = std::max(v.seen_next_ms, now + 15000);
        } else if (state == 2) {
            const int32_t status = v.watch_socket->status();
            online_detail::log("watching: the WebSocket " +
                               (status == 429 ? std::string("wasn't taken (busy)")
                                              : "ended (" + v.watch_socket->error() + ")") +
                               ": asking over HTTPS meanwhile");
            online_detail::drop_later(std::move(v.watch_socket));
            v.watch_socket.reset();
            // Status 101 means the handshake had succeeded, so the socket is tried again after 3
            // s. Any other status marks it as refused, and the next attempt uses the HTTPS stream.
            if (status == 101)
                v.stream_next_ms = now + 3000;
            else
                v.socket_refused = true;
            spectator->live = false;
        }
        return;
    }

    if (v.stream) {
        bool any = false;
        for (std::vector<uint8_t> f; take_frame(*v.stream, f);) {
            any = true;
            kxnet::watch::Reply r;
            if (!f.empty() && kxnet::watch::decode_reply(f, r)) {
                spectator->reply(r, now);
                v.watch_watchers = int32_t(std::min<uint32_t>(r.watchers, 10000000));
            }
        }
        if (any)
            v.lobby_heard_ms = now;
        if (v.stream->done.load()) {
            const int32_t status = v.stream->status.load();
            v.stream_next_ms = now + (status == 429 ? 60000 : 3000);
            online_detail::log("watching: the stream ended (" + std::to_string(status) +
                               "): asking for the frames meanwhile");
            stream_stop();
        }
        return;
    }

    const uint32_t st = spectator->state;
    // loaded is left out: a first reply or a snapshot has to move the replay to catching before a
    // stream is opened.
    const bool flowing = st == Spectator::catching || st == Spectator::playing || st == Spectator::buffering;
    if (!v.live_ok || now < v.stream_next_ms || !flowing || v.lobby_done)
        return;
    if (!v.socket_refused) {
        v.watch_socket = std::make_shared<kxnet::http::Socket>(act.lobby_url_of("/v1/watch/ws" + query));
        // Gives the new socket its full 45 s. live is not set until a later poll finds the socket
        // open, so polling covers the handshake.
        v.socket_heard_ms = now;
        return;
    }
    auto s = std::make_shared<online_core::Stream>();
    const std::string url = act.lobby_url_of("/v1/watch/live" + query);
    // The thread outlives this call, hence the copies. If it can't start, done is set so that the
    // next poll handles it as an ended stream and retries later.
    spawn_detached([s, url] { online_detail::live_stream_thread(s, url); },
                            [s] { s->done.store(true); });
    v.stream = s;
    spectator->live = true;
}

// Makes one snapshot attempt, tracked by snap_step: 0 asks the lobby, 1 awaits the first answer, 4
// asks again while the snapshot is pending, 2 downloads, and 3 is the end whatever the outcome.
// The replay from the start goes on meanwhile.
void Watch::snap_poll()
{
    if (!view || !spectator)
        return;
    View& v = *view;
    Spectator& sp = *spectator;
    const double now = act.now_ms;
    const uint32_t st = sp.state;
    if (v.snap_step == 3 || st == Spectator::fresh || st == Spectator::ended || st == Spectator::failed ||
        st == Spectator::no_start)
        return;
    const std::string question =
        act.lobby_url_of("/v1/watch/snap?w=" + watch_code + "&m=" + online_detail::hex(v.watch_match));
    auto download = [&](int64_t frame) {
        v.snap_step = 2;
        auto get = std::make_shared<SnapGet>();
        v.snap_get = get;
        kxnet::Game& g = watch_game ? *watch_game : match.game;
        const std::pair<uint64_t, uint64_t> range = g.snap_state_bytes();
        const std::string url = question + "&f=" + std::to_string(frame);
        spawn_detached([get, url, range] { snap_get_thread(get, url, range.first, range.second); },
                                [get] { get->done.store(true); });
    };
    auto from_start = [&](const std::string& why) {
        v.snap_step = 3;
        online_detail::log("watching: " + why + ": the match from its start");
    };

    if (v.snap_step == 0) {
        if (v.watch_meta.snap && !v.snap_failed) {
            v.snap_step = 1;
            v.snap_asked_ms = now;
            v.snap_fetch = online_core::fetch("GET", question, "", 5000, 4096);
        } else {
            v.snap_step = 3;
        }
        return;
    }
    if (v.snap_step == 4 && !v.snap_fetch && now >= v.snap_next_ms)
        v.snap_fetch = online_core::fetch("GET", question, "", 5000, 4096);
    if ((v.snap_step == 1 || v.snap_step == 4) && v.snap_fetch && v.snap_fetch->done.load()) {
        // Moving it out empties the slot, so the answer is handled once and step 4 can ask again.
        const std::shared_ptr<online_core::Fetch> f = std::move(v.snap_fetch);
        kxnet::json::Value a;
        if (f->status != 200 || !kxnet::json::parse(f->body, a) || a.kind != 5) {
            from_start("no snapshot (the lobby has none)");
            return;
        }
        const int64_t frame = a["frame"].kind == 2 ? int64_t(std::clamp(a["frame"].number, -1.0, 1e9)) : -1;
        const bool pending = a["pending"].kind == 1 && a["pending"].truth;
        // With played at 1000, frame 1601 is fetched and 1600 isn't: replaying covers so short a
        // distance by itself.
        if (frame >= 0 && frame > int64_t(sp.played) + snap_ahead && !pending) {
            download(frame);
        } else if (!pending) {
            // The 90 s count from the first question, not the latest one, so a snapshot that stays
            // pending can't hold this step open.
            from_start("no snapshot needed");
        } else if (!v.caught_up && now - v.snap_asked_ms < 90000) {
            v.snap_pending_frame = frame;
            v.snap_step = 4;
            v.snap_next_ms = now + 1000;
        } else if (v.snap_pending_frame >= 0 && v.snap_pending_frame > int64_t(sp.played) + snap_ahead) {
            download(v.snap_pending_frame);
        } else {
            from_start("caught up from the start before the snapshot came");
        }
        return;
    }
    if (v.snap_step == 2 && v.snap_get && v.snap_get->done.load()) {
        const std::shared_ptr<SnapGet> get = std::move(v.snap_get);
        // Set before the result is looked at, so each way out below leaves the attempt finished.
        v.snap_step = 3;
        if (!get->ok) {
            online_detail::log("watching: the snapshot couldn't be had (" + std::to_string(get->status) +
                               "): the match from its start");
            return;
        }
        if (v.caught_up) {
            online_detail::log("watching: caught up from the start before the snapshot came");
            return;
        }
        const uint32_t before = sp.played;
        if (!sp.snapshot(get->snap)) {
            online_detail::log("watching: the host's snapshot wasn't taken (" + sp.note + ")" +
                               (sp.state == Spectator::failed ? std::string() : std::string(": the match from its start")));
            // A snapshot refused before loading leaves the replay from the start running; failed
            // means loading had begun and this replay is over.
            if (sp.state == Spectator::failed)
                v.from_snapshot = true;
            return;
        }
        v.from_snapshot = true;
        char line[300];
        std::snprintf(line, sizeof line,
                      "watching: from the host's snapshot at frame %u (%.2f MB, %.1f s after asking): the match from "
                      "there, not from its start (this one was at frame %u)",
                      get->snap.frame, double(get->size) / 1000000.0, (now - v.snap_asked_ms) / 1000, before);
        online_detail::log(line);
        // The open stream was asked for frames from the old position. Closing it and clearing the
        // wait lets the next poll open one from the snapshot's frame.
        stream_stop();
        v.stream_next_ms = 0;
    }
}

}  // namespace online_watch
